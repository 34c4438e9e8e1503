// The settings window's tests drive real widgets: a full widget application, offscreen, with the
// interface port strict: a word a control cannot take, or an outlet no window has, fails the test.
#include "app/qtuiport.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app::QtUiPort::setStrictHandler([](const QString& failure) { ADD_FAILURE() << failure.toStdString(); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
