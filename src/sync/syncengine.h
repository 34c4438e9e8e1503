#pragma once
// The way into a sync and out of it. A start from the GO button (or the volume monitor's automatic
// start) either waits for the sizes, is refused while the player-profile question is open, stops
// a running sync, waits for the library still being read (or ends with the read's error), or
// hands the whole sync to "task1": the preparation (drives writable, library
// fresh, counters and databases reset, resources held), one of the seven variants of the per-card
// work, the end of the sync (databases emptied), then the end on the main thread.
//
// A stopped sync winds down on its own: its workers poll the stop request. Until it has, and until
// its end has run on the main thread, the sync counts as in flight: a new sync, a database reset
// and a quit all wait behind it (the next unit on "task1" begins only once the previous end has
// run), so nothing ever works on the databases underneath a stopped sync's workers.

#include "sync/cardreaderswap.h"
#include "sync/cardworkers.h"
#include "sync/gobutton.h"
#include "sync/syncdeps.h"
#include "sync/syncend.h"

#include <atomic>
#include <functional>
#include <memory>

namespace core {
class UiPort;
}
namespace platform {
class SerialQueue;
}

namespace syncengine {

// The keys held with the GO click: Alt stands for Option, Ctrl for Control.
struct GoModifiers {
    bool option = false;
    bool control = false;
};

class SyncEngine : public StopSyncPort {
public:
    explicit SyncEngine(SyncDeps deps);
    // Waits (serving the main thread) until no sync is in flight and no stop is running: their
    // work refers to this object.
    ~SyncEngine() override;
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // The GO button.
    void getiTunesData(GoModifiers modifiers = {});
    // The start logic; on the main thread or a worker (the automatic start). Only on the main
    // thread with Option held (and not Control) are the two expert questions asked.
    void getiTunesDataSync(GoModifiers modifiers = {});
    // The sync without the start checks.
    void doSyncMain();

    // The stop request: raises the stop, waits a bounded time for the card workers on a queue of
    // its own and shows "Stopped.". Returns at once.
    void stopSync() override;

    // Resets both side databases. During a sync (or while a stopped one winds down) it waits its
    // turn on "task1" behind it; otherwise it runs here. `sender` shows the confirmation.
    void clearDatabase(bool sender);

    // A sync started and not yet ended on the main thread, or a stop still waiting.
    bool syncInFlight() const;
    // A start that waits for a size calculation (its retry scheduled, or its unit handing it
    // back) or for the library to be read: nothing is in flight yet, but the sync will begin once
    // the wait ends.
    bool startWaiting() const;

    // Hears each phase of a card begin. Set while no sync is in flight.
    void setObserver(PhaseObserver observer);

    // The phases, for tests of the pieces.
    void doSync();
    void donePrimaryTask();
    CardWorkers& workers() { return workers_; }
    CardReaderSwap& swap() { return swap_; }
    SyncEnd& end() { return end_; }
    GoButton& goButton() { return go_; }

private:
    // The start logic; `libraryWaited` once this start has waited for a read of the library.
    void start(GoModifiers modifiers, bool libraryWaited);
    // Whether the start may go on now. Otherwise it waits for the library's read and runs again
    // once the read has ended, or it has ended with the read's error.
    bool libraryReadyForStart(bool libraryWaited);
    void waitForLibraryRead(bool onMain);
    // The library could not be read: the user is told why, and nothing is synced. Any thread.
    void libraryUnreadable(QString reason);
    void dispatchSync();
    void runSyncUnit(quint64 generation);
    void stopSyncNow(quint64 generation);
    // The stop request cleared, unless a quit has begun: a quit's stop holds for good.
    void clearStop();
    bool quitting() const;
    // A size calculation is asked for, queued or running: a sync waits for it.
    bool sizesBusy() const;
    bool askExpertQuestions();
    // doSync's steps after the checks; false on an early exit (which has cleaned up).
    bool exportLibrary();
    // False, with an alert and one error, when both sides of a two-card sync are one volume.
    bool checkSeparateCards();
    bool checkWritable();
    bool openLibrary();
    bool rebuildDatabases();
    bool checkPlaylists(const std::optional<QStringList>& playlistIDs);
    void earlyExit(bool releasePower);
    // The variant, and false when its stop at the question has done the end already.
    bool runVariant();
    void endOfDoSync();
    // Runs the work with the interface on the main thread (at once when already there); dropped
    // once this engine has gone.
    void onInterface(std::function<void(core::UiPort&)> work);

    SyncDeps deps_;
    GoButton go_;
    CardWorkers workers_;
    CardReaderSwap swap_;
    SyncEnd end_;

    std::atomic<int> inFlight_{0};
    std::atomic<quint64> dispatched_{0};
    // The sync whose preparation set the is-syncing flag last, and the last whose end has run on
    // the main thread: a stop's late "STOPPED" is dropped once the end of its sync has run.
    std::atomic<quint64> running_{0};
    std::atomic<quint64> ended_{0};
    // Set by doSync once its preparation is through and the card work begins.
    std::atomic<bool> reachedTheCards_{false};
    // doSync found a size calculation under way and did not begin: its unit hands the start back.
    std::atomic<bool> putOff_{false};
    // A start waiting for a size calculation has its retry scheduled; further presses join it.
    std::atomic<bool> startRetryPending_{false};
    // A put-off unit's hop back to the main thread, counted until it has run.
    std::atomic<int> handedBack_{0};
    // A start waits for the library to be read; further presses join it.
    std::atomic<bool> libraryWaitPending_{false};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so it goes first: its stops use everything above.
    std::unique_ptr<platform::SerialQueue> stopQueue_;
};

} // namespace syncengine
