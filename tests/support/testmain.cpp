// The main of every test executable that shows no window (those that do run on
// widgetmain/widgetmain.cpp): a private mount namespace for the card tests (before any thread
// starts), a Qt application object, so that main-thread hops and timers work, then the tests.
#include "support/cards.h"
#include "support/isolation.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testsupport::enterPrivateMountNamespace();
    // Tests never need a display, also when run by hand or listed at build time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::isolateTests();
    return RUN_ALL_TESTS();
}
