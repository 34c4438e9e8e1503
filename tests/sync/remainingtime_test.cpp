// The time-remaining texts under a card's bar and the gate that paces them.

#include "support/qtprint.h"
#include "sync/remainingtime.h"

#include <gtest/gtest.h>

#include <limits>

using syncengine::RemainingTime;

namespace {

// One row of the text table. Rows with done 1 and total 2 have as much left as is finished, so the
// estimate equals elapsed and that column reads directly as seconds remaining.
struct TextCase {
    const char* what;
    double elapsed;
    qint64 done, total;
    // Adds one second to a finished estimate before the wording is chosen: 39 s becomes 40 s and
    // moves to "About a minute". With done at 0 there is no estimate to add to, so the text stays
    // empty.
    bool addOneSecond;
    const char* words;
    const char* detailed;
};

} // namespace

TEST(RemainingTime, TextsInWordsAndInDetail) {
    // One byte in one second leaves 2^40 - 1 seconds, far above the 32-bit limit of 2147483647.
    // The extra second comes after the clamp and must not wrap, hence 14:08 after 14:07.
    const qint64 huge = qint64(1) << 40;
    // Neighbouring rows pin both sides of a wording limit: 9 and 10 s, 39 and 40 s, 299 and 300 s,
    // 50 and 51 min, 8 h 59 min and 9 h.
    const TextCase cases[] = {
        {"no estimate yet", 10, 0, 100, false, "", ""},
        {"card scan, no bytes yet", 10, 0, 100, true, "", ""},
        {"done equals total", 30, 50, 50, false, "A few seconds remaining", "~00s to complete"},
        {"125 s", 125, 1, 2, false, "Less than 3 minutes remaining", "~02:05s to complete"},
        {"1 h 0 min 5 s", 3605, 1, 2, false, "About 1 hours remaining", "~1:05s to complete"},
        {"8 h 59 min", 32340, 1, 2, false, "About 8 hours remaining", "~8:59:00s to complete"},
        {"9 h", 32400, 1, 2, false, "More than 8 hours remaining", "~9:00s to complete"},
        {"40 s", 40, 1, 2, false, "About a minute remaining", "~40s to complete"},
        {"39 s", 39, 1, 2, false, "Less than a minute remaining", "~39s to complete"},
        {"10 s", 10, 1, 2, false, "Less than a minute remaining", "~10s to complete"},
        {"9 s", 9, 1, 2, false, "A few seconds remaining", "~09s to complete"},
        {"4 min 59 s", 299, 1, 2, false, "Less than 5 minutes remaining", "~04:59s to complete"},
        {"5 min", 300, 1, 2, false, "About 5 minutes remaining", "~05:00s to complete"},
        {"50 min", 3000, 1, 2, false, "About 50 minutes remaining", "~50:00s to complete"},
        {"51 min", 3060, 1, 2, false, "About an hour remaining", "~51:00s to complete"},
        // The card scan shows one second more than the same figures give elsewhere.
        {"card scan 39 s", 39, 1, 2, true, "About a minute remaining", "~40s to complete"},
        {"card scan 9 s", 9, 1, 2, true, "Less than a minute remaining", "~10s to complete"},
        // A few bytes read of a big card: clamped to INT32_MAX seconds, 596523:14:07.
        {"beyond 2^31 s", 1, 1, huge, false, "More than 8 hours remaining", "~596523:14:07s to complete"},
        {"beyond 2^31 s, card scan", 1, 1, huge, true, "More than 8 hours remaining",
         "~596523:14:08s to complete"},
        // Done above total: no time left rather than a negative one.
        {"done above total", 100, 100, 10, false, "A few seconds remaining", "~00s to complete"},
        {"done above total, card scan", 100, 100, 10, true, "A few seconds remaining", "~01s to complete"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The fourth argument picks the form: false gives words, true the clock-like detail.
        EXPECT_EQ(RemainingTime::remainingTimeText(c.elapsed, c.done, c.total, false, c.addOneSecond),
                  QString::fromUtf8(c.words));
        EXPECT_EQ(RemainingTime::remainingTimeText(c.elapsed, c.done, c.total, true, c.addOneSecond),
                  QString::fromUtf8(c.detailed));
    }
}

TEST(RemainingTime, EstimateIsClampedToThe32BitRange) {
    constexpr qint64 most = std::numeric_limits<qint32>::max();
    EXPECT_EQ(RemainingTime::remainingSeconds(1, 1, qint64(1) << 40), most);
    // Multiplying these figures would exceed the range of a double, so the limit has to hold
    // before any conversion to an integer.
    EXPECT_EQ(RemainingTime::remainingSeconds(1e300, 1, std::numeric_limits<qint64>::max()), most);
    // The plain formula would give 100 * (10 - 100) / 100 = -90 here.
    EXPECT_EQ(RemainingTime::remainingSeconds(100, 100, 10), 0);
    // The fraction is dropped, not rounded.
    EXPECT_EQ(RemainingTime::remainingSeconds(12.9, 1, 2), 12);
}

TEST(RemainingTime, GateWaitsTwoSecondsThenOpensAtMostOnceASecond) {
    using namespace std::chrono;
    // Times are passed in, so the test needs no sleeping and can probe single microseconds.
    const RemainingTime::Clock::time_point t0{seconds(1000)};
    RemainingTime gate(t0);
    EXPECT_FALSE(gate.shouldRefresh(t0 + milliseconds(500)));
    // Strictly more than 2 s after the start.
    EXPECT_FALSE(gate.shouldRefresh(t0 + seconds(2)));
    // Opening records this moment as the last refresh; the next second counts from 2.000001 s.
    EXPECT_TRUE(gate.shouldRefresh(t0 + seconds(2) + microseconds(1)));
    // Strictly more than 1 s after the last refresh.
    EXPECT_FALSE(gate.shouldRefresh(t0 + seconds(3) + microseconds(1)));
    // The refusal one microsecond earlier did not move the mark, or this call would be refused
    // too.
    EXPECT_TRUE(gate.shouldRefresh(t0 + seconds(3) + microseconds(2)));
    // Only 0.999998 s after the last opening.
    EXPECT_FALSE(gate.shouldRefresh(t0 + seconds(4)));
}

TEST(RemainingTime, RefreshGivesTheTextOnlyWhenTheGateOpens) {
    using namespace std::chrono;
    const RemainingTime::Clock::time_point t0{seconds(50)};
    RemainingTime loop(t0);
    // A loop that ends within 2 seconds shows nothing.
    EXPECT_FALSE(loop.refresh(t0 + milliseconds(1900), 1, 2, false).refreshed);
    // Elapsed time runs from the constructor's t0, not from the refused call at 1.9 s: 125 s for
    // half the work leaves 125 s, or 02:05.
    const auto r = loop.refresh(t0 + seconds(125), 1, 2, true);
    EXPECT_TRUE(r.refreshed);
    EXPECT_EQ(r.text, QStringLiteral("~02:05s to complete"));
    EXPECT_FALSE(loop.refresh(t0 + seconds(125) + milliseconds(999), 1, 2, true).refreshed);
}
