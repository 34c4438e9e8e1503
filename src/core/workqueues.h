#pragma once
// The serial work queues of the program, created once at start-up, and the two dispatch groups
// of a sync. All work outside the main thread runs on these.

#include "platform/dispatch.h"

#include <memory>
#include <mutex>

namespace core {

class WorkQueues {
public:
    // Creates whatever does not exist yet; a second call keeps the existing queues and their work.
    void initTasks();
    bool initialized() const;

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

private:
    platform::SerialQueue& get(std::unique_ptr<platform::SerialQueue>& q);

    mutable std::mutex mutex_;
    std::unique_ptr<platform::SerialQueue> variables_, mtp_, scanItunes_, scanAdditional_, scanDrive1_,
        scanDrive2_, task1_, task2_, task3_, bcalc_, stats_, dwnld_, montr_, lockr_;
    platform::DispatchGroup syncTaskGroup_, scanTaskGroup_;
};

} // namespace core
