#pragma once
// The flags and counters that the threads of a sync share. Each value is atomic, so a read never
// waits behind slow work and an add returns exactly the total it produced.

#include "platform/dispatch.h"

#include <atomic>
#include <memory>

namespace core {

class SyncState {
public:
    bool isSyncing() const { return isSyncing_.load(); }
    // The sync start, end, stop and quit store the flag; there is no other writer.
    void storeIsSyncing(bool value) { isSyncing_.store(value); }

    bool mustStop() const { return mustStop_.load(); }
    void setMustStop(bool value) { mustStop_.store(value); }

    qint64 changed() const { return changed_.load(); }
    qint64 incrimentChangedBy(qint64 amount) { return changed_.fetch_add(amount) + amount; }
    void setChanged(qint64 value) { changed_.store(value); }

    qint64 numberChanged() const { return numberChanged_.load(); }
    qint64 incrimentNumberChangedBy(qint64 amount) { return numberChanged_.fetch_add(amount) + amount; }
    qint64 incrimentNumberChanged() { return incrimentNumberChangedBy(1); }
    void setNumberChanged(qint64 value) { numberChanged_.store(value); }

    qint64 deleted() const { return deleted_.load(); }
    qint64 incrimentDeletedBy(qint64 amount) { return deleted_.fetch_add(amount) + amount; }
    qint64 incrimentDeleted() { return incrimentDeletedBy(1); }
    void setDeleted(qint64 value) { deleted_.store(value); }

    qint64 numberDeleted() const { return numberDeleted_.load(); }
    qint64 incrimentNumberDeletedBy(qint64 amount) { return numberDeleted_.fetch_add(amount) + amount; }
    qint64 incrimentNumberDeleted() { return incrimentNumberDeletedBy(1); }
    void setNumberDeleted(qint64 value) { numberDeleted_.store(value); }

    quint64 overallProgressNumber() const { return overallProgress_.load(); }
    quint64 incrimentOverallProgressNumberBy(quint64 amount) {
        return overallProgress_.fetch_add(amount) + amount;
    }
    // Replaces the counter; it does not add.
    void setOverallProgressNumberBy(quint64 value) { overallProgress_.store(value); }

    // The semaphore on which a sync waits for the change preview's answer. The permission gate
    // makes a fresh one for each question.
    std::shared_ptr<platform::Semaphore> getChangesSemaphore() const {
        return std::atomic_load(&changesSemaphore_);
    }
    void setChangesSemaphore(std::shared_ptr<platform::Semaphore> s) {
        std::atomic_store(&changesSemaphore_, std::move(s));
    }

private:
    std::atomic<bool> isSyncing_{false};
    std::atomic<bool> mustStop_{false};
    std::atomic<qint64> changed_{0};
    std::atomic<qint64> numberChanged_{0};
    std::atomic<qint64> deleted_{0};
    std::atomic<qint64> numberDeleted_{0};
    std::atomic<quint64> overallProgress_{0};
    std::shared_ptr<platform::Semaphore> changesSemaphore_;
};

} // namespace core
