// The main of every test executable that does not bring its own: a Qt application object, so
// that main-thread hops and timers work, then the tests.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
