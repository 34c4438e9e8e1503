#include "core/workqueues.h"

#include <array>
#include <vector>

namespace core {

std::array<std::unique_ptr<platform::SerialQueue>*, 14> WorkQueues::all() {
    return {&variables_, &mtp_,   &scanItunes_, &scanAdditional_, &scanDrive1_, &scanDrive2_, &task1_,
            &task2_,     &task3_, &bcalc_,      &stats_,          &dwnld_,      &montr_,      &lockr_};
}

WorkQueues::~WorkQueues() {
    tearDown();
}

void WorkQueues::makeMissingLocked() {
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

void WorkQueues::initTasks() {
    std::lock_guard lock(mutex_);
    if (tornDown_)
        return;
    makeMissingLocked();
    if (!accepting_)
        for (auto* q : all())
            (*q)->refuseNewWork();
}

platform::SerialQueue& WorkQueues::get(std::unique_ptr<platform::SerialQueue>& q) {
    std::lock_guard lock(mutex_);
    if (!q) {
        // Work queued before start-up made the queues is a programming error; make them now
        // rather than crash. After the teardown they are all there, stopped.
        makeMissingLocked();
    }
    return *q;
}

void WorkQueues::refuseNewWork() {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    for (auto* q : all())
        if (*q)
            (*q)->refuseNewWork();
}

bool WorkQueues::acceptingWork() const {
    std::lock_guard lock(mutex_);
    return accepting_;
}

bool WorkQueues::idle() const {
    std::lock_guard lock(mutex_);
    for (auto* q : const_cast<WorkQueues*>(this)->all())
        if (*q && !(*q)->isIdle())
            return false;
    return true;
}

void WorkQueues::tearDown() {
    std::vector<platform::SerialQueue*> order;
    {
        std::lock_guard lock(mutex_);
        if (tornDown_)
            return;
        tornDown_ = true;
        accepting_ = false;
        makeMissingLocked();
        // The queues that drive others stop first, so what they wait for is still served;
        // "variables", which everything may ask, stops last.
        for (auto* q : {&task1_, &scanItunes_, &scanAdditional_, &scanDrive1_, &scanDrive2_, &task2_, &task3_,
                        &bcalc_, &lockr_, &mtp_, &stats_, &dwnld_, &montr_, &variables_}) {
            (*q)->refuseNewWork();
            order.push_back(q->get());
        }
    }
    // Not under the lock: the work still running may ask for a queue.
    for (platform::SerialQueue* q : order)
        q->stop();
}

bool WorkQueues::tornDown() const {
    std::lock_guard lock(mutex_);
    return tornDown_;
}

} // namespace core
