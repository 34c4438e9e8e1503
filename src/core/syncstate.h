#pragma once
// The flags and counters that the threads of a sync share. Each value is atomic, so a read never
// waits behind slow work and an add returns exactly the total it produced.

#include "platform/dispatch.h"

#include <QtGlobal>

#include <atomic>
#include <memory>

namespace core {

// The pending changes of the running sync, summed over the cards it covers. The permission gate
// asks when any of the six is above 0, so files whose size is unknown (0 bytes) are asked for too.
struct ChangeTotals {
    std::atomic<qint64> bytesToCopy{0};
    std::atomic<qint64> bytesToDelete{0};
    std::atomic<qint64> bytesToMove{0};
    std::atomic<qint64> filesToCopy{0};
    std::atomic<qint64> filesToDelete{0};
    std::atomic<qint64> filesToMove{0};

    void reset() {
        for (auto* v :
             {&bytesToCopy, &bytesToDelete, &bytesToMove, &filesToCopy, &filesToDelete, &filesToMove})
            v->store(0);
    }
    bool nothingToChange() const {
        return bytesToCopy.load() == 0 && bytesToDelete.load() == 0 && bytesToMove.load() == 0 &&
               filesToCopy.load() == 0 && filesToDelete.load() == 0 && filesToMove.load() == 0;
    }
};

// Who holds the side databases for a long job. A sync and the artwork-embedding job both walk
// them; each refuses to start while the other holds the claim.
enum class DatabaseClaim { None, Sync, ArtworkEmbedding };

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

    ChangeTotals& changeTotals() { return changeTotals_; }
    const ChangeTotals& changeTotals() const { return changeTotals_; }

    // Errors of the running sync; the tenth halts it.
    std::atomic<int>& syncErrorCount() { return syncErrorCount_; }
    // Of those, the errors of single files that never halt (a file the player will not delete):
    // the halt counts the rest. Reset and set aside with the count.
    std::atomic<int>& fileErrorCount() { return fileErrorCount_; }

    // One flag per card (1 and 2), set while a sync works on that card; the unmount observer
    // warns only about a card in use.
    std::atomic<bool>& cardInUse(int side) { return cardInUse_[side == 2 ? 2 : 1]; }

    // Set while the player-profile check asks the user; a sync start is refused meanwhile.
    std::atomic<bool>& profileQuestionOpen() { return profileQuestionOpen_; }

    // The size calculation: a run requested or running, the worker busy, totals published once.
    std::atomic<bool>& sizesCalculating() { return sizesCalculating_; }
    std::atomic<bool>& sizeTaskRunning() { return sizeTaskRunning_; }
    std::atomic<bool>& sizesReady() { return sizesReady_; }

    // Playlist files written in this sync over both sides; the sync start resets it, writers add.
    std::atomic<int>& playlistsCopiedCount() { return playlistsCopiedCount_; }
    // Cards this sync let go of at their end; the end of the sync tells of a disconnect only when
    // one happened. The sync start resets it.
    std::atomic<int>& cardsEjected() { return cardsEjected_; }

    // Set while an MTP batch run feeds the client; the device and storage listings answer nothing.
    std::atomic<bool>& mtpBatchBusy() { return mtpBatchBusy_; }
    // When the MTP progress was last refreshed, in ms since the epoch; 0 = never.
    std::atomic<qint64>& lastProgressRefresh() { return lastProgressRefresh_; }

    // The library scan's running guard and its duplicate-file finding; the sync start clears both.
    std::atomic<bool>& libraryScanActive() { return libraryScanActive_; }
    std::atomic<bool>& duplicatesFound() { return duplicatesFound_; }

    // `panelVolumesOnly`: the open-panel filter of the drive selection lets only volume roots
    // and player folders be picked while it is set; the additional-folder panel clears it for
    // its own run and sets it again afterwards.
    std::atomic<bool>& panelVolumesOnly() { return panelVolumesOnly_; }

    // The long-job claim on the side databases: true when taken (or already held by the same owner).
    bool tryClaimDatabases(DatabaseClaim owner) {
        DatabaseClaim expected = DatabaseClaim::None;
        if (databaseClaim_.compare_exchange_strong(expected, owner))
            return true;
        return expected == owner;
    }
    void releaseDatabases(DatabaseClaim owner) {
        DatabaseClaim expected = owner;
        databaseClaim_.compare_exchange_strong(expected, DatabaseClaim::None);
    }
    DatabaseClaim databaseClaim() const { return databaseClaim_.load(); }

private:
    std::atomic<bool> isSyncing_{false};
    std::atomic<bool> mustStop_{false};
    std::atomic<qint64> changed_{0};
    std::atomic<qint64> numberChanged_{0};
    std::atomic<qint64> deleted_{0};
    std::atomic<qint64> numberDeleted_{0};
    std::atomic<quint64> overallProgress_{0};
    std::shared_ptr<platform::Semaphore> changesSemaphore_;
    ChangeTotals changeTotals_;
    std::atomic<int> syncErrorCount_{0};
    std::atomic<int> fileErrorCount_{0};
    std::atomic<bool> cardInUse_[3] = {false, false, false};
    std::atomic<bool> profileQuestionOpen_{false};
    std::atomic<bool> sizesCalculating_{false};
    std::atomic<bool> sizeTaskRunning_{false};
    std::atomic<bool> sizesReady_{false};
    std::atomic<int> playlistsCopiedCount_{0};
    std::atomic<int> cardsEjected_{0};
    std::atomic<bool> mtpBatchBusy_{false};
    std::atomic<qint64> lastProgressRefresh_{0};
    std::atomic<bool> libraryScanActive_{false};
    std::atomic<bool> duplicatesFound_{false};
    std::atomic<bool> panelVolumesOnly_{false};
    std::atomic<DatabaseClaim> databaseClaim_{DatabaseClaim::None};
};

} // namespace core
