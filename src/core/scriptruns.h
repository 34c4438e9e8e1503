#pragma once
// The user's scripts that run without arguments, each as [path] alone: "processplaylists.scpt",
// which may edit the playlist files after they are written and before they are placed, and, with
// the scripts' upgrade, "upgrade.scpt".
//
// `scriptRunBusy` says that such a run has begun and not ended. It used to be the only signal a
// waiting writer had, and one flag cannot tell two runs apart: with both cards written at once,
// the first run to end released the other card's writer while its own script was still editing.
// So every call here waits for the end of its own run (its own completion), runs go one at a
// time, and the flag is kept for the rule that no other argument-less script starts meanwhile.
//
// A run has no time limit (a script may take as long as it needs), so a stop must end it: the
// caller's stop test is asked a few times a second while its call waits for its turn and while
// its script runs, and a stop ends the script. A cancel (the quit, the owner going away) ends
// every run and every later call at once.

#include "platform/userscripts.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace core {

class ScriptRuns {
public:
    explicit ScriptRuns(QString scriptsFolder);
    // Cancels, then waits until no call is inside any more.
    ~ScriptRuns();
    ScriptRuns(const ScriptRuns&) = delete;
    ScriptRuns& operator=(const ScriptRuns&) = delete;

    static const QString kPostPlaylistScript; // "processplaylists.scpt"

    enum class RunEnd {
        NoScript, // nothing to run (no scripts folder, no such script, or one that may not run)
        Finished, // the script ran to its end (its exit status is not looked at)
        Failed,   // it could not be started
        Stopped,  // a stop or a cancel ended the wait or the script
    };

    // Runs "processplaylists.scpt" and returns once it has ended. Waits its turn behind a run in
    // progress. Called on a worker, never on the main thread.
    RunEnd runPostPlaylistScript(const std::function<bool()>& stopRequested);

    // The scripts' upgrade, on the same turn and flag: while another run is under way nothing
    // happens and the answer is false; otherwise the upgrade runs on the caller's thread, holding
    // the flag, and the answer is true.
    bool upgradeScriptsScript(const std::function<void()>& upgrade);

    // A run without arguments has begun and not ended.
    bool scriptRunBusy() const { return busy_.load(); }

    // Ends the running script and makes every call, waiting or later, return Stopped.
    void cancelAll();
    bool cancelled() const { return cancelled_.load(); }

    const platform::UserScripts& scripts() const { return scripts_; }

private:
    RunEnd runAlone(const QString& name, const std::function<bool()>& stopRequested);

    platform::UserScripts scripts_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> busy_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false; // under mutex_: a run holds the turn
    int inside_ = 0;       // under mutex_: calls not yet returned
};

} // namespace core
