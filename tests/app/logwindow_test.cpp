#include "app/logwindow.h"
#include "app/mainwindow.h"
#include "core/log.h"
#include "support/qtprint.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(LogWindow, KeepsTheLastLinesAndComesForward) {
    app::LogWindow window;
    EXPECT_FALSE(window.isVisible());
    for (int i = 0; i < app::LogWindow::maxLines + 10; ++i)
        core::LogToWindow(&window, QStringLiteral("line %d"), i);
    EXPECT_TRUE(window.isVisible());
    const QStringList lines = window.lines();
    ASSERT_EQ(lines.size(), app::LogWindow::maxLines + 1);
    EXPECT_EQ(lines.last(), QStringLiteral("line 5009"));
    EXPECT_EQ(lines.first(), QStringLiteral("line 9"));

    // A picture for a person to look at.
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    window.grab().save(shots + QStringLiteral("/logwindow.png"));

    window.close(); // hides and empties, the controller stays
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.lines().isEmpty());
    core::LogToWindow(&window, QStringLiteral("again"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.lines(), QStringList{QStringLiteral("again")});
}

TEST(MainWindow, ViewLogButtonRunsItsAction) {
    int clicks = 0;
    app::MainWindow window([&] { ++clicks; });
    auto* button = window.findChild<QAbstractButton*>(QStringLiteral("viewLogButton"));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(clicks, 1);
}
