#pragma once
// How many bytes of music fall on each letter, so the main window can show how full each card
// would be and suggest a split of the alphabet. The calculation walks the tracks of the synced
// playlists (or of the one "All Quiven Music" playlist) and the files of the additional music
// folder, adds each file's size under the letter the sync files it by, and publishes the 27
// totals. Requests are gathered for a few seconds, so a burst of changes leads to one run.
//
// It runs on the "bcalc" queue and never waits for the main thread: every display change is
// queued there without waiting. It is not part of a sync: it keeps its own count of unreadable
// files and its own stop test (the quit), so a sync's stop request neither empties it nor is it
// raised by it.

#include "core/uiport.h"
#include "library/library.h"
#include "platform/mainthread.h"
#include "player/sideaccess.h"
#include "sync/cardsplit.h"
#include "sync/cardsums.h"
#include "sync/gobutton.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace core {
class AppContext;
class UiPort;
} // namespace core
namespace player {
class DriveNames;
}

namespace syncengine {

// What the calculation (and the split's suggestion) needs of the main window. Main thread.
class SizeWindow {
public:
    virtual ~SizeWindow() = default;
    // Reloads the playlist tables of the main window.
    virtual void bindTableView() = 0;
    // Whether the tutorial window is open (the split suggestion waits meanwhile).
    virtual bool tutorialShowing() = 0;
    // A hint popover below a control of the main window, with an optional button and its action.
    virtual void popOver(core::HintAnchor anchor, const QString& text, const QString& button,
                         std::function<void()> action) = 0;
    // Opens the user manual.
    virtual void showHelp() = 0;
};

// Not attached: the split display and GO are made after the calculation (by the split and the
// sync engine) and go before it; a run that ends outside that time leaves them as they are.
class NoSplitDisplay final : public SplitDisplay {
public:
    void updateDistributionWithValue(int) override {}
};
class NoSizeGoButton final : public SizeGoButton {
public:
    void updateGoButtonWith(const QString&, bool, bool, const QString&) override {}
};

struct SizeDelays {
    int debounceMs = 3000;    // a request waits this long for further requests
    int titleRefreshMs = 500; // the card titles change at most this often during a run
    int errorAlertMs = 1000;  // the missing-files alert follows the run by this much
};

class SizeCalculation {
public:
    SizeCalculation(core::AppContext& ctx, library::Library& library, player::DriveNames& names,
                    player::SideAccess& drives, SizeWindow& window, SizeDelays delays = {});
    // Ends a running calculation and waits for it (see shutDown).
    ~SizeCalculation();
    SizeCalculation(const SizeCalculation&) = delete;
    SizeCalculation& operator=(const SizeCalculation&) = delete;

    SizeWindow& window() const { return window_; }
    // The split display and GO, attached once they exist and detached before they go (main
    // thread); until then the end of a run reaches the null objects above.
    void attachSplit(SplitDisplay& split) { split_ = &split; }
    void detachSplit() { split_ = &noSplit_; }
    void attachGoButton(SizeGoButton& go) { go_ = &go; }
    void detachGoButton() { go_ = &noGo_; }
    SizeGoButton& goButton() const { return *go_; }

    // A request for a new calculation: it starts once no further request came for a while.
    // From any thread (the timer lives on the main thread).
    void calculateAllSizes();
    // The timer's action (main thread): queues the calculation unless one runs, in which case
    // the request is dropped.
    void calculateAllSizesDelayed();
    // Whether a request waits for its timer.
    bool requestPending() const { return requestTimer_.isActive(); }
    // Whether a request waits for its timer or a calculation is queued or running. A run is
    // queued before it marks the sizes as calculating, so that mark alone misses it.
    bool busy() const;

    // The last published totals: none before the first run starts, zeros while a run counts.
    LettersSnapshot c_letters() const;
    // The longest folder path shared by every library file counted since launch; null while none
    // was counted. It only ever narrows.
    QString commonMusicRoot() const;

    // Whether path b lies at or below path a, by path components; false when either is absent.
    static bool path(const QString& a, const QString& b);
    // The leading components two paths share, as a folder path ending in "/"; "/" when nothing
    // is shared or a text is absent.
    static QString commonPathWith(const QString& a, const QString& b);
    // The components of a path: a leading and a trailing "/" each count as one, repeated "/" once.
    static QStringList pathComponents(const QString& path);

    // The alert that files could not be read, a second later on the main thread. Any thread.
    void deferredErrorsStattingAlert(qint64 count);

    // The quit's first step, which waits for nothing: a pending request is dropped, later ones
    // are ignored, and a running calculation ends at its next file or at once from its pause.
    // Nothing is published by a run that was ended.
    void quit();
    // quit(), then waits for the calculation to end (on the main thread it refuses hops meanwhile,
    // so a calculation never waits for it). Call it once the program's queues have drained.
    void shutDown();

    // How many runs are pausing for the throttle right now.
    int pausesResting() const;

    // What one run keeps; the steps below work on it. Public for the tests of single records.
    struct Tally {
        LetterTotals letters{};
        QSet<QString> counted; // the files counted in this run (a Location naming none, as it is)
        qint64 failures = 0;   // files whose size could not be read
        int playlistsBegun = 0;
        qint64 visited = 0; // track records seen, repeats included
        qint64 progressTotal = 0;
        qint64 card1Size = kNoCardSize, card2Size = kNoCardSize;
        std::chrono::steady_clock::time_point lastRefresh;
        bool hintShown = false;
    };
    // Counts one track record of the library.
    void countTrack(Tally& tally, const library::TrackRecord& record);

private:
    void run();
    void pauseForThrottle();
    void countAdditionalFolder(Tally& tally);
    void addToLetter(Tally& tally, int bucket, quint64 size);
    void reportUnreadable(Tally& tally, const QString& name, const QString& path, const QString& reason);
    void narrowCommonRoot(const QString& path);
    void publish(LettersSnapshot letters);
    void refreshTitlesIfDue(Tally& tally);
    // The bar shows the count so far (the board merges the values of one turn).
    void postBarValue(qint64 visited, qint64 total);
    // Queues work on the main thread; dropped once this object is gone.
    void onMain(std::function<void()> work) const;
    bool quitting() const;

    core::AppContext& ctx_;
    library::Library& library_;
    player::DriveNames& names_;
    player::SideAccess& drives_;
    SizeWindow& window_;
    SizeDelays delays_;
    NoSplitDisplay noSplit_;
    NoSizeGoButton noGo_;
    // Read and changed on the main thread only.
    SplitDisplay* split_ = &noSplit_;
    SizeGoButton* go_ = &noGo_;

    platform::OneShotTimer requestTimer_;
    std::atomic<bool> quitting_{false};

    mutable std::mutex mutex_; // guards the four below
    LettersSnapshot letters_;
    QString commonMusicRoot_;
    int pending_ = 0; // runs queued or running
    int resting_ = 0; // runs in the throttle's pause
    std::condition_variable changed_;

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace syncengine
