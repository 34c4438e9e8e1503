#pragma once
// The user's automation scripts: executables with fixed names (".scpt" kept) in the scripts
// folder. A handler call runs [path, handler, text] with no shell, standard input from /dev/null
// and "/" as working folder. A file that another user owns, or that others may write, is refused:
// running it would run someone else's code as this user.

#include "platform/dispatch.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

struct ScriptResult {
    bool ok = false;      // started, finished in time, exit status 0
    bool started = false; // the process ran at all
    bool timedOut = false;
    int exitCode = -1;
    QString output; // standard output, UTF-8
    QString error;  // the failure's description when not ok
};

class UserScripts {
public:
    explicit UserScripts(QString folder);
    ~UserScripts();

    // The scripts folder, created (private to the user) when missing; "" when it cannot be made.
    QString folder(QString* error = nullptr) const;
    QString scriptPath(const QString& name) const;

    // Whether the file may be run: a regular executable file of this user that neither the
    // group nor others may write.
    static bool isRunnable(const QString& path, QString* error);

    // Runs the handler on the caller's thread and waits, at most timeoutMs (then the script is
    // ended and the result says so). A stop that answers true ends it early too.
    ScriptResult callHandler(const QString& name, const QString& handler, const QString& text, int timeoutMs,
                             const std::function<bool()>& stop = {}) const;
    // The same with several texts, each an argument of its own after the handler.
    ScriptResult callHandler(const QString& name, const QString& handler, const QStringList& texts,
                             int timeoutMs, const std::function<bool()>& stop = {}) const;

    // Ends running scripts and refuses later calls, as the owner going away does (a quit).
    void cancel() { cancelled_.store(true); }

    // The same on the scripts' own queue; the completion runs there.
    void callHandlerAsync(const QString& name, const QString& handler, const QString& text, int timeoutMs,
                          std::function<void(const ScriptResult&)> completion);

    // Runs the program and waits, at most timeoutMs (-1: no limit); a raised cancel flag ends it
    // early.
    static ScriptResult run(const QString& path, const QStringList& arguments, int timeoutMs,
                            const std::atomic<bool>* cancel = nullptr);
    static ScriptResult run(const QString& path, const QStringList& arguments, int timeoutMs,
                            const std::function<bool()>& cancel);

private:
    SerialQueue& queue();

    QString folder_;
    std::mutex mutex_;
    std::unique_ptr<SerialQueue> queue_;
    // Raised when the owner goes away, so a quit never waits for a running script.
    std::atomic<bool> cancelled_{false};
};

} // namespace platform
