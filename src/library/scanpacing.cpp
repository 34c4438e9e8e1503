/*
 * Turns a scan's elapsed time and item counts into an estimate and its wording, and makes scans
 * rest between stretches of work. A resting scan blocks its own thread on a semaphore made for
 * that one pause, which a main-loop timer or releaseAll signals. The mutex guards the slots, the
 * list of resting pauses and the released flag, and is not held while a scan waits. Once
 * releaseAll has run, the flag stays set and no later step rests.
 */
#include "library/scanpacing.h"

#include "platform/format.h"
#include "platform/mainthread.h"

#include <cmath>

namespace library {

QString timeRemainingText(qint64 seconds, bool detailed) {
    // Hours fit an int for any estimate kept within 32 bits, one second added included.
    const int h = static_cast<int>(seconds / 3600);
    const int r = static_cast<int>(seconds % 3600), m = r / 60, sec = r % 60;
    if (detailed) {
        QString text;
        if (h > 0)
            text = platform::fmt(QStringLiteral("%d:"), h);
        if (m > 0)
            text = platform::fmt(QStringLiteral("%@%02d:"), text, m);
        return platform::fmt(QStringLiteral("~%@%02ds to complete"), text, sec);
    }
    // Each rule that holds replaces what an earlier one set.
    QString text;
    if (h > 0)
        text = platform::fmt(QStringLiteral("About %d hours remaining"), h);
    if (h > 8)
        text = QStringLiteral("More than 8 hours remaining");
    if (h == 0) {
        // Rounded up to the next minute: 150 seconds give m = 2 and "Less than 3 minutes
        // remaining".
        if (m < 5)
            text = platform::fmt(QStringLiteral("Less than %d minutes remaining"), m + 1);
        if (m == 0) {
            text = QStringLiteral("About a minute remaining");
            // The bounds must fall from 40 to 10, as the last match wins: 45 seconds keep "About a
            // minute", 25 become "Less than a minute", 5 "A few seconds".
            if (sec < 40)
                text = QStringLiteral("Less than a minute remaining");
            if (sec < 10)
                text = QStringLiteral("A few seconds remaining");
        }
        if (m >= 5)
            text = platform::fmt(QStringLiteral("About %d minutes remaining"), m);
        if (m > 50)
            text = QStringLiteral("About an hour remaining");
    }
    return text;
}

qint32 remainingSecondsEstimate(double elapsedSeconds, qint64 done, qint64 total) {
    const double d = done < 1 ? 1.0 : double(done);
    // With 10 of 40 items done in 30 seconds, 3 seconds an item make 120 in all, so 90 are left
    // and 91 is returned.
    const double left = elapsedSeconds / d * double(total) - elapsedSeconds;
    // Truncated toward zero into 32 bits; an estimate beyond that range is clamped rather than
    // left to the undefined conversion.
    const double cut = std::trunc(left);
    // The upper bound stops one short of the largest qint32, so that adding 1 below cannot
    // overflow.
    const qint32 whole =
        cut >= 2147483646.0 ? 2147483646 : (cut <= -2147483647.0 ? -2147483647 : qint32(cut));
    return whole + 1;
}

bool progressRefreshDue(ScanClock::time_point last, ScanClock::time_point now) {
    return now - last > std::chrono::seconds(1);
}

ScanThrottle::ScanThrottle(std::function<int()> cpuCount, std::function<double()> slowWaitTimer)
    : cpuCount_(std::move(cpuCount)), slowWaitTimer_(std::move(slowWaitTimer)) {}

ScanThrottle::~ScanThrottle() {
    releaseAll();
}

double ScanThrottle::restLength() const {
    const double pause = slowWaitTimer_ ? slowWaitTimer_() : 0.0;
    const int cpus = cpuCount_ ? cpuCount_() : 1;
    return cpus < 3 && pause > 0.0 ? pause : 0.0;
}

bool ScanThrottle::rests() const {
    return restLength() > 0.0;
}

void ScanThrottle::scanThrottlePause(Side side, ScanClock::time_point& lastPause) {
    const double pause = restLength();
    const auto now = ScanClock::now();
    if (!(pause > 0.0) || !progressRefreshDue(lastPause, now))
        return;
    lastPause = now;
    auto semaphore = std::make_shared<platform::Semaphore>(0);
    {
        std::lock_guard lock(mutex_);
        // Tested under the lock that releaseAll sets it under: a pause is either listed in time to
        // be woken or sees the flag and does not rest.
        if (released_)
            return;
        slots_[side] = semaphore;
        std::erase_if(resting_, [](const auto& w) { return w.expired(); });
        resting_.push_back(semaphore);
    }
    // The timer holds the semaphore of this pause, not the slot: another scan may put its own
    // pause into the slot before this timer fires.
    const int ms = static_cast<int>(std::lround(pause * 1000.0));
    platform::mainAfter(ms, [semaphore] { semaphore->signal(); });
    semaphore->wait();
    std::lock_guard lock(mutex_);
    // The slot may still own this semaphore, so its entry would not expire by itself and resting()
    // would go on counting a finished pause.
    std::erase_if(resting_, [&semaphore](const auto& w) { return w.lock() == semaphore; });
}

void ScanThrottle::signalSlot(Side side) {
    std::shared_ptr<platform::Semaphore> semaphore;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the semaphore alive if another pause replaces it in the slot before the
        // signal.
        semaphore = slots_[side];
    }
    if (semaphore)
        semaphore->signal();
}

int ScanThrottle::resting() {
    std::lock_guard lock(mutex_);
    std::erase_if(resting_, [](const auto& w) { return w.expired(); });
    return static_cast<int>(resting_.size());
}

void ScanThrottle::releaseAll() {
    std::vector<std::weak_ptr<platform::Semaphore>> resting;
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        // Taken out whole so that the signals go out without the lock, which each woken pause
        // needs to remove its entry.
        resting.swap(resting_);
    }
    for (const auto& w : resting)
        if (auto s = w.lock())
            s->signal();
}

} // namespace library
