#pragma once
// The serial work queues of the program, created once at start-up, and the two dispatch groups
// of a sync. All work outside the main thread runs on these.

#include "platform/dispatch.h"

#include <array>
#include <memory>
#include <mutex>

namespace core {

class WorkQueues {
public:
    WorkQueues() = default;
    // Tears the queues down (see tearDown) before the groups their work may still leave.
    ~WorkQueues();
    WorkQueues(const WorkQueues&) = delete;
    WorkQueues& operator=(const WorkQueues&) = delete;

    // Creates whatever does not exist yet; a second call keeps the existing queues and their work.
    // After the teardown it creates nothing.
    void initTasks();

    platform::SerialQueue& variables() { return get(variables_); }
    platform::SerialQueue& mtp() { return get(mtp_); }
    platform::SerialQueue& scanItunes() { return get(scanItunes_); }
    platform::SerialQueue& scanAdditional() { return get(scanAdditional_); }
    platform::SerialQueue& scanDrive1() { return get(scanDrive1_); }
    platform::SerialQueue& scanDrive2() { return get(scanDrive2_); }
    platform::SerialQueue& task1() { return get(task1_); }
    platform::SerialQueue& task2() { return get(task2_); }
    platform::SerialQueue& task3() { return get(task3_); }
    platform::SerialQueue& bcalc() { return get(bcalc_); }
    platform::SerialQueue& stats() { return get(stats_); }
    platform::SerialQueue& dwnld() { return get(dwnld_); }
    platform::SerialQueue& montr() { return get(montr_); }
    platform::SerialQueue& lockr() { return get(lockr_); }

    platform::DispatchGroup& syncTaskGroup() { return syncTaskGroup_; }
    platform::DispatchGroup& scanTaskGroup() { return scanTaskGroup_; }

    static constexpr const char* labelPrefix = "com.kel-vor.Quiven.";

    // The quit has begun: every queue refuses new work, while what is queued, and callers waiting
    // for an answer, are still served.
    void refuseNewWork();
    // False from the quit's refusal on.
    bool acceptingWork() const;
    // No queue has work queued or running.
    bool idle() const;
    // Stops every queue: each runs what it has queued and its thread ends. The stopped queues are
    // kept, so work handed to one later is refused instead of starting a queue anew. Called on the
    // main thread, hops from the work still running answer at once with a failure.
    void tearDown();
    bool tornDown() const;

private:
    platform::SerialQueue& get(std::unique_ptr<platform::SerialQueue>& q);
    void makeMissingLocked();
    std::array<std::unique_ptr<platform::SerialQueue>*, 14> all();

    mutable std::mutex mutex_;
    bool accepting_ = true;
    bool tornDown_ = false;
    // Declared before the queues, so work that leaves a group while its queue stops finds the
    // group alive.
    platform::DispatchGroup syncTaskGroup_, scanTaskGroup_;
    std::unique_ptr<platform::SerialQueue> variables_, mtp_, scanItunes_, scanAdditional_, scanDrive1_,
        scanDrive2_, task1_, task2_, task3_, bcalc_, stats_, dwnld_, montr_, lockr_;
};

} // namespace core
