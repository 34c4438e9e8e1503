#include "core/workqueues.h"

namespace core {

void WorkQueues::initTasks() {
    std::lock_guard lock(mutex_);
    auto make = [](std::unique_ptr<platform::SerialQueue>& q, const char* suffix) {
        if (!q)
            q = std::make_unique<platform::SerialQueue>(QString::fromLatin1(labelPrefix) +
                                                        QString::fromLatin1(suffix));
    };
    make(variables_, "variables");
    make(mtp_, "mtp");
    make(scanItunes_, "scan.itunes");
    make(scanAdditional_, "scan.additional");
    make(scanDrive1_, "scan.drive1");
    make(scanDrive2_, "scan.drive2");
    make(task1_, "task1");
    make(task2_, "task2");
    make(task3_, "task3");
    make(bcalc_, "bcalc");
    make(stats_, "stats");
    make(dwnld_, "dwnld");
    make(montr_, "montr");
    make(lockr_, "lockr");
}

bool WorkQueues::initialized() const {
    std::lock_guard lock(mutex_);
    return variables_ != nullptr;
}

platform::SerialQueue& WorkQueues::get(std::unique_ptr<platform::SerialQueue>& q) {
    if (!q) {
        // Work queued before start-up made the queues is a programming error; make them now
        // rather than crash.
        initTasks();
    }
    return *q;
}

} // namespace core
