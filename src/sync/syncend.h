#pragma once
// The end of every sync, however it went: the access opened for it given back, the outcome told
// (status menu, main window, notifications, log window), the interface back to idle, the library
// monitor running again, the duplicate-tracks warning once, a version check, a successful sync
// counted, the e-mail report. Also the two comparisons of the library with the last sync.

#include "platform/mainthread.h"
#include "sync/syncdeps.h"

#include <atomic>
#include <functional>
#include <memory>

namespace syncengine {

class GoButton;

// How the end of a sync tells its outcome: the one notification and the last progress text.
struct SyncOutcomeTexts {
    QString title;
    QString body;
    QString progress;
};

class SyncEnd {
public:
    SyncEnd(SyncDeps& deps, GoButton& go);

    // The whole end, called by the sync's unit on "task1" once the sync has returned: the access
    // of the sync closed on the calling worker, the rest on the main thread while the worker waits,
    // then every remaining access closed. The main thread itself never waits for "lockr" or
    // "variables" here. `first` runs on the main thread just before the end. A sync that ended
    // before its card work (`reachedTheCards` false: a drive not writable, no playlists, ...) does
    // not count as a successful one. False when the main thread no longer answers (a quit past
    // its bound).
    bool finishSync(bool reachedTheCards, const std::function<void()>& first = {});

    // The main-thread part. Called elsewhere it hands itself to the main thread and returns.
    void doneSync();

    // The full clear of the status area that the end of a sync schedules: a sync that starts in the
    // meantime cancels it, and it does nothing while a sync is in flight (its area and its STOP
    // stay). Set by the engine; callable from any thread.
    void cancelPendingClear();
    void setSyncInFlight(std::function<bool()> inFlight) { syncInFlight_ = std::move(inFlight); }

    // Whether the library (or the additional folder) changed since the last sync.
    bool areChangesIniTunes();
    // Remembers the library's date as that of the last sync. The end calls it only for a sync
    // that reached its cards and was not stopped.
    void syncLastChanges();

private:
    void releaseSyncAccess();
    void warnAboutDuplicates();
    // What the end says: a sync that never reached its cards, one stopped (by the user or by its
    // errors), one completed with errors, one whose cards were ejected, one that simply completed.
    SyncOutcomeTexts outcomeTexts() const;
    // Counts a sync that went well; answers whether this one did.
    bool countSuccess();

    SyncDeps& deps_;
    GoButton& go_;
    std::atomic<bool> reachedTheCards_{true};
    std::function<bool()> syncInFlight_;
    platform::OneShotTimer clearTimer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace syncengine
