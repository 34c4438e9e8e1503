#pragma once
// What a run of the MTP client gives back: the text it printed and, beside it, how the run
// ended, so that a caller can tell a refused or abandoned command from a real reply.

#include "platform/dispatch.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace player::mtp {

enum class MtpStatus {
    Ok,           // the client ran to its end and exited with status 0
    Failed,       // the client ended by itself but with a non-zero status or by a crash
    Refused,      // another client process holds the slot; nothing was run
    NoClient,     // the client's folder is unknown; nothing was run
    LaunchFailed, // the client could not be started
    Busy,         // the batch run is feeding the client; nothing was run
    NoStorage,    // the storage name is not in the storage table; nothing was run
    Invalid,      // a command line would not reach the client as written (a line break)
    TimedOut,     // ended at its time limit; the text is what it had printed
    GaveUp,       // every retry timed out; the text is what the last attempt printed
    Stopped,      // the user chose Stop in the not-responding alert
};

struct MtpReply {
    MtpStatus status = MtpStatus::Ok;
    QString text;         // the client's standard output
    QString errors;       // the client's standard error
    int attempts = 0;     // processes started
    QList<double> limits; // the time limit each attempt started with, in seconds
    // How the last client ended; meaningful once a client has run (attempts > 0).
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = 0;

    static MtpReply of(MtpStatus status) {
        MtpReply r;
        r.status = status;
        return r;
    }
    bool ok() const { return status == MtpStatus::Ok; }
    // Whether a client ran and its output is in text, whatever became of it; a refused or
    // unstarted command has no output, and its empty text must not pass for an empty player.
    bool present() const {
        return status == MtpStatus::Ok || status == MtpStatus::Failed || status == MtpStatus::TimedOut ||
               status == MtpStatus::GaveUp || status == MtpStatus::Stopped;
    }
    // Takes the exit of a client that ended by itself: Ok only for a normal exit with status 0.
    void takeExit(const QProcess& process);
};

// A path or name as one word of a command line: between double quotes, with "\" and "\""
// escaped as the client reads them. A line break cannot be carried: nullopt.
std::optional<QString> quotedMtpWord(const QString& text);

// True when the text holds a line break (CR or LF), which would split a command line.
bool holdsLineBreak(const QString& text);

// Asks the client to end and waits for it; kills it after the grace time.
void endClient(QProcess& process, double graceSeconds);

// Runs the work on the queue and waits for its result. On the main thread the wait keeps the
// event loop turning, so that work on the queue which needs the main thread (the not-responding
// alert, progress) goes on instead of waiting forever for a blocked main thread.
void runAndWait(platform::SerialQueue& queue, const std::function<void()>& work);

template <typename F> auto waitOnQueue(platform::SerialQueue& queue, F&& f) -> decltype(f()) {
    decltype(f()) result{};
    runAndWait(queue, [&] { result = f(); });
    return result;
}

} // namespace player::mtp
