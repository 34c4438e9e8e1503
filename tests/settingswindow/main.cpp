// The settings window's tests drive real widgets: a full widget application, offscreen.
#include "support/isolation.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As in the program: a test's last window closing inside an event loop must not post a quit
    // of the application, which the next test's event loop would receive.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::isolateTests();
    return RUN_ALL_TESTS();
}
