#pragma once
// The per-card work of a sync. Every variant runs the same chain for each card it serves: scan
// the library, the additional folder and the card into the side databases; mark what must change;
// sum it up and ask; move, delete and copy; remove the folders left empty; write the playlists;
// run the MTP batch; clean the card, record its free space and eject it. The variants differ in
// which cards they serve, on which queues, when the user is asked and where the playlists go.
//
// Workers run on "task2" and "task3" (the parallel variant's own part on "task1"), the scans on
// the four scan queues inside the scan group. A stop request is polled: a worker tests it before
// waiting for its scans and right after the question, and every phase tests it on its own.

#include "core/settingskeys.h"
#include "sync/syncdeps.h"

#include <QList>
#include <QString>

namespace syncengine {

class CardWorkers {
public:
    explicit CardWorkers(SyncDeps& deps);

    // The variants. singleCardSyncTask and twoCardSequentialTask run on "task2", synchronously
    // from "task1" or as a member of the sync group; twoCardParallel runs on "task1" and answers
    // false when the user stopped at the question, which has then done the end of the sync.
    void singleCardSyncTask(int card);
    void twoCardSequentialTask();
    bool twoCardParallel();
    void cardChangesTask(int card);

    // Building blocks, shared with the card-reader swap.
    QString root(int side) const;
    // The library and additional-folder scans, with the worker's first side as both side
    // arguments, and the scans of the given cards, each on its own queue (or all of them one after
    // the other on "scan.drive1" when `cardsTogether`), all in the scan group.
    void scans(int firstSide, const QList<int>& cards, bool cardsTogether = false);
    // The scan of one card on the calling queue.
    void scanCard(int side);
    // Waits for the scan group unless a stop has been requested; answers false on a stop.
    bool waitForScans();
    void mark(int side);
    // The summaries of the cards in order, then the question (or none).
    void askForCards(const QList<int>& sides);
    // The end of a sync stopped at the question: the databases emptied, the sleep assertion
    // given back, the sync no longer running.
    void stopAtPermission();
    void execute(int side);
    void playlists(int side);
    void mtpBatch();
    // In MTP batch mode, before playlists are written: the changes recorded so far go to the
    // player, and the copies that did not arrive count as not placed, so that no playlist names
    // them.
    void deliverBatchBeforePlaylists();
    // Clean-up, free-space record and, unless the settings wait for every card, the eject.
    void finish(int side);
    void ejectCard(int side);
    // The setting `dbInUse`, saved at once.
    void setDbInUse(bool inUse);
    // For an MTP player, the storage list read again.
    void readStorages();
    void phase(int side, SyncPhase phase) const;
    bool mustStop() const;
    bool setting(const core::FlagKey& key) const;

private:
    SyncDeps& deps_;
};

} // namespace syncengine
