// The tutorial's window tests need a full widget application (offscreen); the walks through the
// whole program mount cards, in a private mount namespace entered before any thread starts.
#include "support/cards.h"
#include "support/isolation.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testsupport::enterPrivateMountNamespace();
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
