/*
 * Hooks a cleanup into GoogleTest's end-of-test event, resetting state that outlives a single
 * test.
 */
#include "support/isolation.h"

#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

class Isolation : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        platform::setMainLoopEnded(false);
        // Only Quit events addressed to the application are removed; other posted events stay
        // queued. Tests without an application object skip this.
        if (QCoreApplication* app = QCoreApplication::instance())
            QCoreApplication::removePostedEvents(app, QEvent::Quit);
    }
};

} // namespace

void isolateTests() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // GoogleTest owns and deletes the listener.
    ::testing::UnitTest::GetInstance()->listeners().Append(new Isolation);
}

} // namespace testsupport
