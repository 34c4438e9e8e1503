/*
 * Runs the user's argument-less script and the scripts' upgrade one at a time. A call that takes
 * the turn sets running_ under mutex_, works with the mutex released, then clears it and wakes
 * changed_, on which waiting calls and the destructor sleep. inside_ also counts calls still
 * waiting for the turn, so the object outlives them.
 */
#include "core/scriptruns.h"

#include "platform/logging.h"

#include <chrono>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace core {

namespace {
// Nothing signals changed_ when a caller's stopRequested turns true, so a waiting call wakes this
// often to ask it.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
}

const QString ScriptRuns::kPostPlaylistScript = QStringLiteral("processplaylists.scpt");

ScriptRuns::ScriptRuns(QString scriptsFolder) : scripts_(std::move(scriptsFolder)) {}

ScriptRuns::~ScriptRuns() {
    cancelAll();
    // A call still inside reads this object; its script ends within a poll of the cancel.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inside_ == 0; });
}

void ScriptRuns::cancelAll() {
    cancelled_.store(true);
    // With the mutex taken after the store, a waiting call has either seen cancelled_ or is
    // already asleep, so the notify reaches it.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

ScriptRuns::RunEnd ScriptRuns::runPostPlaylistScript(const std::function<bool()>& stopRequested) {
    return runAlone(kPostPlaylistScript, stopRequested);
}

bool ScriptRuns::upgradeScriptsScript(const std::function<void()>& upgrade) {
    {
        std::lock_guard lock(mutex_);
        if (running_ || cancelled_.load())
            return false;
        running_ = true;
        busy_.store(true);
        ++inside_;
    }
    // Runs without the mutex, so cancelAll need not wait for it; the destructor does.
    if (upgrade)
        upgrade();
    std::lock_guard lock(mutex_);
    running_ = false;
    busy_.store(false);
    --inside_;
    changed_.notify_all();
    return true;
}

ScriptRuns::RunEnd ScriptRuns::runAlone(const QString& name, const std::function<bool()>& stopRequested) {
    // Asked with mutex_ held during the wait for the turn, so stopRequested must not call anything
    // here that locks it.
    const auto stopped = [this, &stopRequested] {
        return cancelled_.load() || (stopRequested && stopRequested());
    };
    {
        std::unique_lock lock(mutex_);
        ++inside_;
        // The turn: a run in progress (the other card's) is waited for, with the stop asked.
        while (running_ && !stopped())
            changed_.wait_for(lock, kPollInterval);
        if (stopped()) {
            // running_ stays as it is, since it may belong to another run.
            --inside_;
            changed_.notify_all();
            return RunEnd::Stopped;
        }
        running_ = true;
        busy_.store(true);
    }

    RunEnd end = RunEnd::Finished;
    QString error;
    if (scripts_.folder(&error).isEmpty()) {
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("No post Playlists Script"));
        end = RunEnd::NoScript;
    } else {
        const QString path = scripts_.scriptPath(name);
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Going to execute %{public}@"), path);
        if (!platform::UserScripts::isRunnable(path, &error)) {
            logTo(LogChannel::General, LogLevel::Info,
                  QStringLiteral("Error initting applescript: %{public}@"), error);
            end = RunEnd::NoScript;
        } else {
            const platform::ScriptResult r = platform::UserScripts::run(path, {}, -1, std::function(stopped));
            // A script that started and then failed is only logged; without a stop it still counts
            // as Finished.
            if (!r.ok) {
                logTo(LogChannel::General, LogLevel::Info,
                      QStringLiteral("Script execution failed with error: %{public}@"), r.error);
            }
            // A stop that came while the script ran ends the caller's work either way.
            if (stopped())
                end = RunEnd::Stopped;
            else if (!r.started)
                end = RunEnd::Failed;
        }
    }

    std::lock_guard lock(mutex_);
    running_ = false;
    busy_.store(false);
    --inside_;
    // Notified before the lock is released, so the destructor cannot destroy changed_ during the
    // call.
    changed_.notify_all();
    return end;
}

} // namespace core
