/*
 * Checks that one click on the log button runs the callback given to the window's constructor
 * once.
 */
#include "app/mainwindow/mainwindow.h"
#include "support/qtprint.h"

#include <QPushButton>

#include <gtest/gtest.h>

TEST(MainWindow, ViewLogButtonRunsItsAction) {
    int clicks = 0;
    app::MainWindow window([&] { ++clicks; });
    // Found by object name, so a renamed button gives null here.
    auto* button = window.findChild<QAbstractButton*>(QStringLiteral("viewLogButton"));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(clicks, 1);
}
