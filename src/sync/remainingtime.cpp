/*
 * Produces the text for a running loop from its counts and the time spent. refresh() asks
 * shouldRefresh() first, so a closed gate builds no string. The static functions below it keep no
 * state; of the two stored times only lastRefresh_ moves, when the gate opens.
 */
#include "sync/remainingtime.h"

#include "library/scanpacing.h"

#include <cmath>
#include <limits>

namespace syncengine {

bool RemainingTime::shouldRefresh(Clock::time_point now, std::chrono::duration<double> interval) {
    const std::chrono::duration<double> sinceStart = now - start_;
    const std::chrono::duration<double> sinceRefresh = now - lastRefresh_;
    if (sinceStart.count() > 2.0 && sinceRefresh > interval) {
        lastRefresh_ = now;
        return true;
    }
    return false;
}

double RemainingTime::elapsed(Clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
}

RemainingTime::Refresh RemainingTime::refresh(Clock::time_point now, qint64 done, qint64 total, bool detailed,
                                              bool addOneSecond) {
    Refresh r;
    if (!shouldRefresh(now))
        return r;
    r.refreshed = true;
    r.text = remainingTimeText(elapsed(now), done, total, detailed, addOneSecond);
    return r;
}

qint64 RemainingTime::remainingSeconds(double elapsed, qint64 done, qint64 total) {
    if (done == 0)
        return 0;
    // 25 of 100 done after 10 s gives 10 / 25 * 100 - 10 = 30 s. Working in doubles avoids an
    // overflowing integer product.
    const double remaining = elapsed / static_cast<double>(done) * static_cast<double>(total) - elapsed;
    constexpr double most = std::numeric_limits<qint32>::max();
    if (!(remaining > 0.0)) // below 0, and NaN
        return 0;
    // Has to precede the cast: converting a double beyond qint64's range is undefined.
    if (remaining >= most)
        return static_cast<qint64>(most);
    return static_cast<qint64>(std::trunc(remaining));
}

QString RemainingTime::remainingTimeText(double elapsed, qint64 done, qint64 total, bool detailed,
                                         bool addOneSecond) {
    if (done == 0)
        return QString();
    qint64 secs = remainingSeconds(elapsed, done, total);
    // At the cap this gives 2147483648, which fits qint64 but not a 32-bit int.
    if (addOneSecond)
        ++secs;
    // The same words as the library scans show.
    return library::timeRemainingText(secs, detailed);
}

} // namespace syncengine
