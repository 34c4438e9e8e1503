#pragma once
// How long a loop of a sync still needs, as the text under the card's bar: a straight-line
// estimate from the time spent so far, shown in words or, with "detailedTimeDisplay", as hours,
// minutes and seconds. Each loop keeps one RemainingTime; it refreshes the text at most once a
// second and never in its first 2 seconds, when the estimate would only jump about.
//
// The clock is an argument: the loops pass steady_clock::now(), the tests any moment they like.

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace syncengine {

class RemainingTime {
public:
    using Clock = std::chrono::steady_clock;

    // The loop's work begins at `start`; the last refresh counts as that moment too.
    explicit RemainingTime(Clock::time_point start) : start_(start), lastRefresh_(start) {}

    // The gate each loop applies after an item: true (and the refresh time moved to now) when
    // the loop has run for more than 2 seconds and the last refresh is more than `interval` old.
    // Both comparisons are strict.
    bool shouldRefresh(Clock::time_point now,
                       std::chrono::duration<double> interval = std::chrono::seconds(1));

    // Seconds since the start.
    double elapsed(Clock::time_point now) const;

    // The gate and, when it opens, the text for done of total.
    struct Refresh {
        bool refreshed = false;
        QString text;
    };
    Refresh refresh(Clock::time_point now, qint64 done, qint64 total, bool detailed,
                    bool addOneSecond = false);

    // The text for an estimate after `elapsed` seconds with done of total handled. "" when done is
    // 0 (no estimate yet). The card scan adds one second to what the other loops show.
    static QString remainingTimeText(double elapsed, qint64 done, qint64 total, bool detailed,
                                     bool addOneSecond = false);

    // The whole seconds of the estimate, cut towards zero and kept within 0 .. INT32_MAX: an
    // estimate beyond that (a few bytes read of a large card) or below 0 (done above total) would
    // otherwise overflow or read as a negative time.
    static qint64 remainingSeconds(double elapsed, qint64 done, qint64 total);

private:
    Clock::time_point start_;
    Clock::time_point lastRefresh_;
};

} // namespace syncengine
