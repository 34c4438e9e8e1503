// The wording of the remaining time, its estimate, and the throttle's pauses.

#include "library/scanpacing.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Pacing, RemainingTimeTexts) {
    const std::pair<qint32, const char*> plain[] = {
        {0, "A few seconds remaining"},         {1, "A few seconds remaining"},
        {9, "A few seconds remaining"},         {10, "Less than a minute remaining"},
        {39, "Less than a minute remaining"},   {40, "About a minute remaining"},
        {59, "About a minute remaining"},       {60, "Less than 2 minutes remaining"},
        {299, "Less than 5 minutes remaining"}, {300, "About 5 minutes remaining"},
        {3059, "About 50 minutes remaining"},   {3060, "About an hour remaining"},
        {3599, "About an hour remaining"},      {3600, "About 1 hours remaining"},
        {32399, "About 8 hours remaining"},     {32400, "More than 8 hours remaining"},
    };
    for (const auto& [s, text] : plain)
        EXPECT_EQ(library::timeRemainingText(s, false), QString::fromUtf8(text)) << s;
    const std::pair<qint32, const char*> detailed[] = {
        {3725, "~1:02:05s to complete"}, {3605, "~1:05s to complete"}, {59, "~59s to complete"},
        {5, "~05s to complete"},         {1, "~01s to complete"},
    };
    for (const auto& [s, text] : detailed)
        EXPECT_EQ(library::timeRemainingText(s, true), QString::fromUtf8(text)) << s;

    // The last track never leaves 0 seconds.
    EXPECT_EQ(library::remainingSecondsEstimate(10.0, 10, 10), 1);
    EXPECT_EQ(library::remainingSecondsEstimate(10.0, 5, 10), 11);
    EXPECT_EQ(library::remainingSecondsEstimate(0.5, 1, 4), 2);
}

TEST(Pacing, EachPauseEndsOnItsOwnTimer) {
    std::atomic<int> cpus{2};
    std::atomic<double> pause{0.2};
    library::ScanThrottle throttle([&] { return cpus.load(); }, [&] { return pause.load(); });
    std::atomic<int> woke{0};
    auto rest = [&] {
        auto last = library::ScanClock::now() - std::chrono::seconds(2);
        throttle.scanThrottlePause(library::ScanThrottle::Left, last);
        ++woke;
    };
    // Two scans resting on the left side at once: each wakes on its own timer.
    std::thread a(rest), b(rest);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return woke.load() == 2; }, 60000));
    a.join();
    b.join();

    // No pause with three processors, with no pause length, or within a second of the last one:
    // these return although the main loop runs no timer meanwhile.
    auto noRest = [&](int c, double p, std::chrono::seconds ago) {
        cpus = c;
        pause = p;
        auto last = library::ScanClock::now() - ago;
        std::thread t([&] { throttle.scanThrottlePause(library::ScanThrottle::Right, last); });
        t.join();
    };
    noRest(3, 0.2, std::chrono::seconds(2));
    noRest(2, 0.0, std::chrono::seconds(2));
    noRest(2, 0.2, std::chrono::seconds(0));

    // A long pause ends when the throttle is released, without its timer.
    cpus = 1;
    pause = 600.0;
    std::thread longRest(rest);
    while (throttle.resting() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    throttle.releaseAll();
    longRest.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_EQ(throttle.resting(), 0);
}
