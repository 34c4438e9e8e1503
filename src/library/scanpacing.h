#pragma once
// The pacing of the long scans: the wording of the time that remains, its estimate, the test of
// whether a progress display is due, and the throttle that makes a scan rest at regular moments
// on a machine with fewer than three processors when the user asked for it.

#include "platform/dispatch.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace library {

using ScanClock = std::chrono::steady_clock;

// The remaining time as the progress displays word it: the clock form ("~1:02:05s to complete")
// when detailed, else the plain form ("About 5 minutes remaining").
QString timeRemainingText(qint64 seconds, bool detailed);

// Seconds left in a run that has done `done` of `total` items in `elapsed` seconds: the time per
// item times the items, less the time gone, cut toward zero, plus 1 (never 0 at the last item).
qint32 remainingSecondsEstimate(double elapsedSeconds, qint64 done, qint64 total);

// Whether a display last refreshed at `last` is due again: more than one second has passed.
bool progressRefreshDue(ScanClock::time_point last, ScanClock::time_point now);

// The two pause slots of the scans, left (the library scan, the card-1 scan, the size
// calculation) and right (the card-2 scan). A pause rests until the one-shot main-loop timer
// made for it fires; each timer carries the semaphore of its own pause, so two scans resting on
// one side at once both wake up on their own timers.
class ScanThrottle {
public:
    enum Side { Left = 0, Right = 1 };

    // The processor count and the pause length (`slowWaitTimer`, seconds) are asked at each step.
    ScanThrottle(std::function<int()> cpuCount, std::function<double()> slowWaitTimer);
    // Wakes every pause still resting, so no scan waits for a timer that will never fire.
    ~ScanThrottle();
    ScanThrottle(const ScanThrottle&) = delete;
    ScanThrottle& operator=(const ScanThrottle&) = delete;

    // One throttle step: with fewer than three processors, a pause length above 0 and the last
    // pause more than a second back, notes now as the last pause and rests for the pause length.
    // Must not run on the main thread, which the timer needs.
    void scanThrottlePause(Side side, ScanClock::time_point& lastPause);
    // Whether the steps rest now (few processors and a pause length above 0): a scan then keeps
    // to one thread, since work run ahead on others would take the time the rests give back.
    bool rests() const;

    // Wakes every resting pause now and makes later steps return at once (quit and teardown).
    void releaseAll();

    // How many pauses are resting now.
    int resting();

private:
    void signalSlot(Side side);
    // The length of a step's rest in seconds: the pause length with few processors, else 0.
    double restLength() const;

    std::function<int()> cpuCount_;
    std::function<double()> slowWaitTimer_;
    std::mutex mutex_;
    std::shared_ptr<platform::Semaphore> slots_[2];
    std::vector<std::weak_ptr<platform::Semaphore>> resting_;
    bool released_ = false;
};

} // namespace library
