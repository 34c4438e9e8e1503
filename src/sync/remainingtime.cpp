#include "sync/remainingtime.h"

#include "platform/format.h"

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
    const double remaining = elapsed / static_cast<double>(done) * static_cast<double>(total) - elapsed;
    constexpr double most = std::numeric_limits<qint32>::max();
    if (!(remaining > 0.0)) // below 0, and NaN
        return 0;
    if (remaining >= most)
        return static_cast<qint64>(most);
    return static_cast<qint64>(std::trunc(remaining));
}

QString RemainingTime::remainingTimeText(double elapsed, qint64 done, qint64 total, bool detailed,
                                         bool addOneSecond) {
    if (done == 0)
        return QString();
    qint64 secs = remainingSeconds(elapsed, done, total);
    if (addOneSecond)
        ++secs;
    const int h = static_cast<int>(secs / 3600);
    const qint64 rest = secs % 3600;
    const int m = static_cast<int>(rest / 60);
    const int s = static_cast<int>(rest % 60);

    if (detailed) {
        QString t;
        if (h > 0)
            t = platform::fmt(QStringLiteral("%d:"), h);
        if (m > 0)
            t = platform::fmt(QStringLiteral("%@%02d:"), t, m);
        return platform::fmt(QStringLiteral("~%@%02ds to complete"), t, s);
    }

    // Each later rule replaces what an earlier one gave.
    QString text;
    if (h > 0)
        text = platform::fmt(QStringLiteral("About %d hours remaining"), h);
    if (h > 8)
        text = QStringLiteral("More than 8 hours remaining");
    if (h == 0) {
        if (m < 5)
            text = platform::fmt(QStringLiteral("Less than %d minutes remaining"), m + 1);
        if (m == 0) {
            text = QStringLiteral("About a minute remaining");
            if (s < 40)
                text = QStringLiteral("Less than a minute remaining");
            if (s < 10)
                text = QStringLiteral("A few seconds remaining");
        }
        if (m >= 5)
            text = platform::fmt(QStringLiteral("About %d minutes remaining"), m);
        if (m > 50)
            text = QStringLiteral("About an hour remaining");
    }
    return text;
}

} // namespace syncengine
