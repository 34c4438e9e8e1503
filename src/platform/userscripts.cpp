/*
 * Runs executables from one folder as child processes and turns each outcome into a ScriptResult.
 * A handler call makes sure the folder exists, checks the file, looks at the cancel flag and then
 * hands over to the static run, which starts the process and polls it until it ends, is stopped or
 * runs out of time. Calls made in the background take the same path on a serial queue created at
 * first use. The atomic flag links them all: once raised, it ends waiting runs and turns new
 * handler calls away.
 */
#include "platform/userscripts.h"
#include "platform/childprocess.h"

#include "platform/format.h"
#include "platform/logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

UserScripts::UserScripts(QString folder) : folder_(std::move(folder)) {}
UserScripts::~UserScripts() {
    // Raised before the queue goes, or the reset below would wait for the running script's full
    // timeout. Queued jobs hold a plain pointer to this object, so the queue has to end while the
    // other members still exist.
    cancelled_.store(true);
    std::unique_ptr<SerialQueue> queue;
    {
        // The lock covers only the move, so the wait for the queue's thread happens without
        // holding the mutex.
        std::lock_guard lock(mutex_);
        queue = std::move(queue_);
    }
    // The queue's thread ends the running script at its next look at the flag, then drains.
    queue.reset();
}

QString UserScripts::folder(QString* error) const {
    if (!QDir().mkpath(folder_)) {
        if (error)
            *error = fmt(QStringLiteral("Could not create the scripts folder %@"), folder_);
        return {};
    }
    return folder_;
}

QString UserScripts::scriptPath(const QString& name) const {
    return folder_ + QLatin1Char('/') + name;
}

bool UserScripts::isRunnable(const QString& path, QString* error) {
    // stat follows symbolic links, so the owner and mode checked below are those of the link's
    // target.
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0) {
        if (error)
            *error = fmt(QStringLiteral("The script %@ does not exist."), path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = fmt(QStringLiteral("The script %@ is not a file."), path);
        return false;
    }
    if (st.st_uid != ::getuid()) {
        if (error)
            *error = fmt(QStringLiteral("The script %@ belongs to another user and is not run."), path);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (error)
            *error = fmt(QStringLiteral("The script %@ may be changed by other users and is not run."), path);
        return false;
    }
    if (!(st.st_mode & S_IXUSR)) {
        if (error)
            *error = fmt(QStringLiteral("The script %@ is not executable."), path);
        return false;
    }
    return true;
}

ScriptResult UserScripts::run(const QString& path, const QStringList& arguments, int timeoutMs,
                              const std::atomic<bool>* cancel) {
    // A null flag gives a test that always answers false, so only the timeout can end the run.
    return run(path, arguments, timeoutMs, [cancel] { return cancel && cancel->load(); });
}

ScriptResult UserScripts::run(const QString& path, const QStringList& arguments, int timeoutMs,
                              const std::function<bool()>& cancel) {
    ScriptResult result;
    // A program's arguments end at their first NUL: the script would get a shortened text (a
    // shorter path, a cut report line) and the call would look like a success.
    for (const QString& argument : arguments)
        if (argument.contains(QChar(u'\0'))) {
            result.error =
                fmt(QStringLiteral("The script %@ was not run: its text holds a NUL character, which no "
                                   "program's argument can carry."),
                    path);
            logTo(LogChannel::General, LogLevel::Error, QStringLiteral("%{public}@"), result.error);
            return result;
        }
    QProcess p;
    prepareChildProcess(p, path, arguments);
    p.start();
    if (!p.waitForStarted(10000)) {
        result.error = fmt(QStringLiteral("The script %@ could not be started: %@"), path, p.errorString());
        return result;
    }
    result.started = true;
    // Asks first, then forces: up to 2 s after terminate and 2 s more after kill, so a run may
    // return about 4 s past its timeout.
    const auto endScript = [&p] {
        p.terminate();
        if (!p.waitForFinished(2000)) {
            p.kill();
            p.waitForFinished(2000);
        }
    };
    // Wait in short slices so that a cancel is seen within a fraction of a second.
    QDeadlineTimer deadline(timeoutMs);
    bool finished = false;
    while (!finished) {
        if (cancel && cancel()) {
            endScript();
            result.error = fmt(QStringLiteral("The script %@ was stopped."), path);
            return result;
        }
        // A timeout of -1 makes a deadline that never expires, with -1 as its remaining time, so
        // only 0 means that time is up. With 500 ms the slices are at most 200, 200 and 100.
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            break;
        finished = p.waitForFinished(left < 0 ? 200 : int(std::min<qint64>(left, 200)));
        // waitForFinished also answers false for a process that has already ended; without this
        // look at the state, the loop would go on until the deadline, or forever without one.
        if (!finished && p.state() == QProcess::NotRunning)
            finished = true;
    }
    if (!finished) {
        endScript();
        result.timedOut = true;
        result.error =
            fmt(QStringLiteral("The script %@ did not finish within %d seconds."), path, timeoutMs / 1000);
        return result;
    }
    // Output and exit code are filled in for failed scripts too, so a caller can still read what
    // was printed before the failure.
    result.output = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    result.exitCode = p.exitCode();
    // Tested before the exit code, which means nothing after a crash.
    if (p.exitStatus() != QProcess::NormalExit) {
        result.error = fmt(QStringLiteral("The script %@ crashed."), path);
    } else if (p.exitCode() != 0) {
        result.error = err.isEmpty()
                           ? fmt(QStringLiteral("The script %@ ended with status %d."), path, p.exitCode())
                           : err;
    } else {
        result.ok = true;
    }
    return result;
}

ScriptResult UserScripts::callHandler(const QString& name, const QString& handler, const QString& text,
                                      int timeoutMs, const std::function<bool()>& stop) const {
    return callHandler(name, handler, QStringList{text}, timeoutMs, stop);
}

ScriptResult UserScripts::callHandler(const QString& name, const QString& handler, const QStringList& texts,
                                      int timeoutMs, const std::function<bool()>& stop) const {
    QString error;
    if (folder(&error).isEmpty()) {
        ScriptResult r;
        r.error = error;
        return r;
    }
    const QString path = scriptPath(name);
    if (!isRunnable(path, &error)) {
        ScriptResult r;
        r.error = error;
        return r;
    }
    // Needed although run polls the same flag: run starts the process before its first look, so a
    // late call would briefly launch the script.
    if (cancelled_.load()) {
        ScriptResult r;
        r.error = fmt(QStringLiteral("The script %@ was stopped."), path);
        return r;
    }
    // The handler's name is the script's first argument and the texts follow. Capturing stop by
    // reference works because run returns only after its last use.
    return run(path, QStringList{handler} + texts, timeoutMs,
               [this, &stop] { return cancelled_.load() || (stop && stop()); });
}

SerialQueue& UserScripts::queue() {
    std::lock_guard lock(mutex_);
    if (!queue_)
        queue_ = std::make_unique<SerialQueue>(QStringLiteral("com.kel-vor.Quiven.scripts"));
    return *queue_;
}

void UserScripts::callHandlerAsync(const QString& name, const QString& handler, const QString& text,
                                   int timeoutMs, std::function<void(const ScriptResult&)> completion) {
    // The job keeps its own copies of the arguments, as the caller has moved on by the time it
    // runs. Refusals and failures reach the completion as well, through the same result.
    queue().async([this, name, handler, text, timeoutMs, completion = std::move(completion)] {
        const ScriptResult r = callHandler(name, handler, text, timeoutMs);
        if (completion)
            completion(r);
    });
}

} // namespace platform
