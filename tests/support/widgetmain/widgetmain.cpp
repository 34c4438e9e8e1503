// The main of every test executable that shows windows (tests/CMakeLists.txt links it through
// quiven_widgettestmain): the same steps as testmain.cpp, on a full widget application.
// The private mount namespace is entered in every one of them, before any thread starts: the
// application's, change-preview and tutorial tests mount exFAT cards there, and the others mount
// nothing, so for them it only keeps the machine's mount table out of reach.
#include "support/cards.h"
#include "support/isolation.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testsupport::enterPrivateMountNamespace();
    // Tests never need a display, also when run by hand or listed at build time.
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
