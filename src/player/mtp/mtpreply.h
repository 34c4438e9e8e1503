#pragma once
// What a run of the MTP client gives back: the text it printed and, beside it, how the run
// ended, so that a caller can tell a refused or abandoned command from a real reply.

#include "platform/dispatch.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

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
    TooLarge,     // a listing printed more than any player holds; ended, nothing of it kept
    GaveUp,       // every retry timed out; the text is what the last attempt printed
    Stopped,      // the user chose Stop in the not-responding alert, or the program quit while the
                  // caller waited: the command may still be running, nothing of it is known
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
// escaped as the client reads them, and a line feed or carriage return as "\n" or "\r" (a name
// on the player may hold them; a command line cannot). A NUL cannot be carried: nullopt.
std::optional<QString> quotedMtpWord(const QString& text);

// True when the text holds a line break (CR or LF), which would split a command line.
bool holdsLineBreak(const QString& text);

// Asks the client to end and waits for it; kills it after the grace time.
void endClient(QProcess& process, double graceSeconds);

// Runs the work on the queue and waits for it to end. On the main thread the wait keeps the event
// loop turning, so that work on the queue which needs the main thread (the not-responding alert,
// progress) goes on instead of waiting forever for a blocked main thread. A quit of the program
// ends every event loop and none can be entered again, so such a wait can be cut short while the
// work still runs: the work therefore owns everything it touches (it is taken by value and kept on
// the heap with its done flag), and the answer says whether it had ended.
bool runAndWait(platform::SerialQueue& queue, std::function<void()> work);

// The same, giving back what the work returns, or `cutShort` when the wait was cut short. The work
// must capture by value: it may outlive the caller's frame.
template <typename F, typename R> R waitOnQueue(platform::SerialQueue& queue, F work, R cutShort) {
    auto result = std::make_shared<std::optional<R>>();
    const bool ended = runAndWait(queue, [work = std::move(work), result]() mutable { *result = work(); });
    return ended ? std::move(**result) : std::move(cutShort);
}

} // namespace player::mtp
