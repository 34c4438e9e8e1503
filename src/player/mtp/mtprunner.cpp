/*
 * Drives the MTP client as a child process, one command at a time, and turns what it prints and
 * how it ends into an MtpReply. Both public runners hand their work to the mtp queue and claim the
 * shared task slot before they start a client, so a second client is refused while one holds the
 * slot. The full runner watches each client in short cycles, ends it at a deadline or a stop
 * request, and after a timeout pauses and tries again with a longer limit. The quick runner makes
 * a single blocking wait and leaves the counters and command times alone. Those are atomics,
 * because other threads may read them while a command runs.
 */
#include "player/mtp/mtprunner.h"
#include "platform/childprocess.h"

#include "core/log.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QProcess>
#include <QStringDecoder>
#include <QThread>

namespace player::mtp {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using Clock = std::chrono::steady_clock;

namespace {

const QString kNoScriptsFolder =
    QStringLiteral("Could not execute MTP command because we couldnt get to the scripts directory.");
const QString kSlotTaken = QStringLiteral("Attempt to run mtp task failed - task is already running");
const QString kInterfaceOpenError =
    QStringLiteral("Device::Find(*_interface)->USBInterfaceOpen(_interface): error 0xe00002c5");

// Negative once t has passed, so callers clamp the result before they use it as a wait.
double secondsUntil(Clock::time_point t) {
    return std::chrono::duration<double>(t - Clock::now()).count();
}

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Removes a line only together with its line break: "a\nX\nb" without X becomes "a\nb", while an X
// at the very end with no break after it stays.
void removeLines(QString& text, const QString& line) {
    text.remove(line + QLatin1Char('\n'));
}

void logCompletion(const QStringList& arguments, const QString& result, const QString& errors) {
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Command %{public}@ completed with status: \"%@\"\nand Errors: \"%@\""), arguments,
          result, errors);
}

} // namespace

MtpRunner::MtpRunner(core::AppContext& ctx, MtpShared& shared, DapConnectionReset* reset)
    : ctx_(ctx), shared_(shared), reset_(reset) {}

// The atomic holds the bare tick count of the steady clock, and the time point is rebuilt from it.
// Before the first launch it is 0, the clock's epoch. Start and end are stored separately, so
// while a command runs the start can be later than the end.
Clock::time_point MtpRunner::mtpCommandStart() const {
    return Clock::time_point(Clock::duration(commandStart_.load()));
}

Clock::time_point MtpRunner::mtpCommandEnd() const {
    return Clock::time_point(Clock::duration(commandEnd_.load()));
}

// Matches by case-sensitive substring, so the "MTP: " prefix that filterErrorLines puts in front
// does not matter.
bool MtpRunner::errorLineHidden(const QString& text, bool mtpdevice) {
    static const char* const always[] = {"IOCreatePlugInInterfaceForService", "vector",
                                         "no interface descriptor found", "0xe00002c5",
                                         "Device::Find failed"};
    for (const char* s : always)
        if (text.contains(QLatin1String(s)))
            return true;
    // Both words must be in the same text; a "could not find" about anything but an m3u is still
    // shown.
    if (text.contains(QLatin1String("could not find")) && text.contains(QLatin1String("m3u")))
        return true;
    // With the setting on, the user is told that no device was found; with it off, that is hidden.
    return !mtpdevice && text.contains(QLatin1String("no mtp device found"));
}

// Works from the line breaks: what follows the last one may be half a line, so the piece before it
// is the last complete line. For "x y 10 80\nx y 40 80\nx y 5" that is "x y 40 80", which gives 40
// and 80.
std::optional<std::pair<qint64, qint64>> MtpRunner::copyProgress(const QString& chunk) {
    const QStringList parts = chunk.split(QLatin1Char('\n'));
    if (parts.size() < 2)
        return std::nullopt;
    const QStringList fields = parts.at(parts.size() - 2).split(QLatin1Char(' '));
    // A line needs at least four fields to count as progress. The last two are not checked for
    // being numbers; toLongLong gives 0 for one that is not.
    if (fields.size() <= 3)
        return std::nullopt;
    return std::make_pair(fields.at(fields.size() - 2).toLongLong(), fields.last().toLongLong());
}

// The percentage sets timeouts against successes, not against all attempts, so it can pass 100: 10
// timeouts with 40 successes give 25%, 3 timeouts with 1 success give 300%.
QString MtpRunner::statisticsText(qint64 success, qint64 timeouts, qint64 consecutive) {
    // Keeps the division below from dividing by zero for any caller of this static method.
    if (success == 0)
        success = 1;
    const float rate =
        static_cast<float>(static_cast<double>(timeouts) * 100.0) / static_cast<float>(success);
    if (consecutive > 2)
        return platform::fmt(
            QStringLiteral("MTP Retries: %lld (%0.0f%%)  Consecutive: %lld    DAP is having serious issues"),
            timeouts, double(rate), consecutive);
    if (consecutive > 1)
        return platform::fmt(
            QStringLiteral("MTP Retries: %lld (%0.0f%%)  Consecutive: %lld    DAP is having issues"),
            timeouts, double(rate), consecutive);
    return platform::fmt(QStringLiteral("MTP: Success %lld  Retries: %lld (%0.0f%%)  Consecutive: %lld "),
                         success, timeouts, double(rate), consecutive);
}

// A success count still at 0 is raised to 1 in the counter itself, not just in the text. The
// exchange does this only if the count is still 0, so it cannot overwrite a count that another
// thread has just raised.
void MtpRunner::updateMTPStatistics() {
    qint64 expected = 0;
    successCount_.compare_exchange_strong(expected, 1);
    const QString text =
        statisticsText(successCount_.load(), timeoutCount_.load(), consecutiveTimeouts_.load());
    ctx_.board().setProgressText(text);
}

// Takes whatever a read of the client's error output returned, which may be empty or hold several
// lines. The window gets the prefixed line and the log the bare one; a hidden line goes to
// neither.
void MtpRunner::filterErrorLines(const QString& text) {
    const bool mtpdevice = ctx_.settings().get(core::keys::Mtpdevice);
    for (const QString& errorLine : text.split(QLatin1Char('\n'))) {
        if (errorLine.isEmpty())
            continue;
        const QString line = QStringLiteral("MTP: ") + errorLine;
        if (errorLineHidden(line, mtpdevice))
            continue;
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("%@"), line);
        logTo(LogChannel::Mtp, LogLevel::Error, QStringLiteral("MTP ERROR: %{public}@"), errorLine);
    }
}

bool MtpRunner::stopRequested(bool endsOnStop) const {
    return endsOnStop && ctx_.syncState().mustStop();
}

// Sleeps in slices of at most 50 ms so that a stop request is noticed soon after it comes. With
// endsOnStop false it waits the full time and returns true. A zero or negative time does not wait
// but still checks for a stop.
bool MtpRunner::pause(double s, bool endsOnStop) {
    const Clock::time_point end = Clock::now() + seconds(std::max(0.0, s));
    while (Clock::now() < end) {
        if (stopRequested(endsOnStop))
            return false;
        QThread::usleep(static_cast<unsigned long>(
            std::min(0.05, std::max(0.0, secondsUntil(end))) * 1e6));
    }
    return !stopRequested(endsOnStop);
}

// Returns the index of the chosen button, 0 for "Try again" and 1 for "Stop", and blocks the
// worker until there is an answer. Without a UI the answer is 0, so the retry limit alone ends the
// command.
int MtpRunner::askNotResponding() {
    core::UiPort* ui = ctx_.ui();
    if (!ui)
        return 0;
    core::Alert alert;
    alert.message = QStringLiteral("DAP is not responding properly.");
    alert.informativeText = QStringLiteral(
        "Your DAP has repeatedly not responded to Quiven trying to copy or change files....\n\n"
        "Please try unplugging and reconnecting your DAP and then click Continue.\n\n"
        "If the issue persists, please select the \"Batch MTP Commands (For slower processors)\" "
        "option in settings and wait a few minutes to let your DAP settle down.");
    alert.buttons = {QStringLiteral("Try again"), QStringLiteral("Stop")};
    // Closed unanswered, or the program quitting so that nobody can answer: that is a Stop,
    // never another try.
    alert.closedAnswer = 1;
    return platform::mainSyncResult([&] { return ui->runAlert(alert); }, 1);
}

MtpReply MtpRunner::executeMTPCommand(const QStringList& lines, double timeout, int retries, bool isCopy,
                                      bool endsOnStop) {
    // One line with a break in it refuses the whole command before anything is queued, so no part
    // of it is sent.
    for (const QString& l : lines) {
        if (holdsLineBreak(l)) {
            logTo(LogChannel::Mtp, LogLevel::Error,
                  QStringLiteral("Refused an MTP command line holding a line break: %@"), l);
            return MtpReply::of(MtpStatus::Invalid);
        }
    }
    // An early answer on the caller's thread, without waiting for the queue. It reserves nothing;
    // the claim in run() is what decides.
    if (shared_.slot().isTaken()) {
        logTo(LogChannel::Mtp, LogLevel::Error, kSlotTaken);
        return MtpReply::of(MtpStatus::Refused);
    }
    // With "quit" as the last argument the client gets an end to its command list and does not
    // wait for more.
    const QStringList arguments = lines + QStringList{QStringLiteral("quit")};
    return waitOnQueue(
        ctx_.queues().mtp(),
        [this, arguments, timeout, retries, isCopy, endsOnStop] {
            return run(arguments, timeout, retries, isCopy, endsOnStop);
        },
        MtpReply::of(MtpStatus::Stopped));
}

// The outer loop makes one attempt per turn, each with a new client process; the inner loop is one
// watching cycle. A client that exits by itself ends both loops, whatever its exit status: only a
// timeout leads to another attempt. The early returns for a missing client, a taken slot and a
// failed launch skip the closing part, so their reply carries no text.
MtpReply MtpRunner::run(const QStringList& arguments, double timeout, int retries, bool isCopy,
                        bool endsOnStop) {
    const MtpTiming& timing = shared_.timing();
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Executing MTP command: %{public}@"), arguments);
    const QString path = shared_.clientPath();
    if (path.isEmpty()) {
        logTo(LogChannel::Sync, LogLevel::Error, kNoScriptsFolder);
        return MtpReply::of(MtpStatus::NoClient);
    }

    MtpReply reply;
    // current is the limit of this attempt and grows; timeout stays as the caller gave it, as the
    // base for the cap on that growth.
    double current = timeout;
    // Counts timed-out attempts, whereas reply.attempts counts launches, including one that
    // failed.
    int attempts = 0;
    std::unique_ptr<QProcess> process;
    QString errorText;
    // The last attempt's standard output. A copy reads it during the cycles for its progress, so
    // every chunk read is kept here to give the caller the whole text.
    QString outText;
    QStringDecoder outDecoder(QStringDecoder::Utf8);
    bool completed = false;

    for (;;) {
        // A stopped sync sends the player nothing more: not this command, queued behind another,
        // and not another attempt of it.
        if (stopRequested(endsOnStop)) {
            logTo(LogChannel::Mtp, LogLevel::Info,
                  QStringLiteral("Not sending %{public}@: the sync is stopping"), arguments);
            reply.status = MtpStatus::Stopped;
            break;
        }
        if (attempts > 0)
            logTo(LogChannel::Mtp, LogLevel::Info, QStringLiteral("Redoing MTP command..."));
        // The slot is claimed anew for each attempt and is free during the pauses between them.
        // Another user can take it then, and the retry ends as Refused.
        const MtpTaskSlot::Token token = shared_.slot().claim();
        if (!token) {
            // A listing took the slot between the caller's check and now.
            logTo(LogChannel::Mtp, LogLevel::Error, kSlotTaken);
            reply.status = MtpStatus::Refused;
            return reply;
        }
        // Replaces the client of the previous attempt. The pointer lives outside the loop because
        // the rest of the last client's output is read after it.
        process = std::make_unique<QProcess>();
        platform::prepareChildProcess(*process, path, arguments);
        commandStart_ = Clock::now().time_since_epoch().count();
        // The limit runs from before the launch, so the time spent in waitForStarted counts
        // against it.
        Clock::time_point deadline = Clock::now() + seconds(current);
        reply.limits << current;
        ++reply.attempts;
        process->start();
        if (!process->waitForStarted()) {
            // This path leaves the method, so the claim must be given back here, or every later
            // command would find the slot taken.
            shared_.slot().release(token);
            logTo(LogChannel::Mtp, LogLevel::Error, QStringLiteral("Could not start the MTP client %@: %@"),
                  path, process->errorString());
            commandEnd_ = Clock::now().time_since_epoch().count();
            reply.status = MtpStatus::LaunchFailed;
            return reply;
        }
        shared_.slot().setProcess(token, process->processId());

        outText.clear();
        // A client ended in the middle of a character may have left half of it in the decoder; a
        // new one keeps that out of the next attempt's text. errorText, in contrast, is not
        // cleared and gathers the errors of all attempts.
        outDecoder = QStringDecoder(QStringDecoder::Utf8);
        QStringDecoder errDecoder(QStringDecoder::Utf8);
        qint64 done = 0, doneAtPush = 0;
        bool timedOut = false, stopped = false;
        for (;;) {
            bool pushed = false;
            if (isCopy) {
                // The decoder keeps an incomplete UTF-8 sequence until the next read, so a
                // character cut in two by a chunk boundary comes out whole.
                const QString chunk = outDecoder.decode(process->readAllStandardOutput());
                outText += chunk;
                if (const auto progress = copyProgress(chunk)) {
                    done = progress->first;
                    const qint64 total = progress->second;
                    // On the main thread, in turn with the batch's own writes of the bar.
                    if (done < total + 1)
                        platform::mainAsync([board = &ctx_.board(), done, total] {
                            board->setBatchBarShown(true);
                            board->setBatchBar(double(done), double(total));
                        });
                }
                // The deadline moves only if more has been done since the last push, so a stalled
                // copy still times out. With the default timings, new data 5 seconds before the
                // deadline moves it to 10 seconds from now.
                if (done > doneAtPush && secondsUntil(deadline) < timing.copyPushWindow) {
                    deadline = Clock::now() + seconds(timing.copyPush);
                    doneAtPush = done;
                    platform::systemLog(QStringLiteral("We are within 8 seconds of a timeout but had data "
                                                       "flow... Pushing timeout by 10 seconds"));
                    pushed = true;
                }
            }
            if (!pushed) {
                platform::systemLog(QStringLiteral("Sleeping android command for 1 second..."));
                // Waits one cycle or what is left of the limit, whichever is shorter: with 0.4
                // seconds left it waits 400 ms. The lower bound of 0 matters because QProcess
                // takes a wait of -1 as no limit at all.
                const double wait = std::max(0.0, std::min(timing.cycle, secondsUntil(deadline)));
                process->waitForFinished(static_cast<int>(wait * 1000));
            }
            // Once reaped, its PID may go to another process: the slot must not signal it.
            if (process->state() == QProcess::NotRunning)
                shared_.slot().clearProcess(token);
            // Read after the wait and before the exit check, so that the last lines of a client
            // that has just ended also pass the filter.
            const QString err = errDecoder.decode(process->readAllStandardError());
            errorText += err;
            filterErrorLines(err);
            // Checked before the stop request and the deadline: a client that ended during the
            // last cycle counts as completed even if its limit has passed meanwhile.
            if (process->state() == QProcess::NotRunning)
                break;
            if (stopRequested(endsOnStop)) {
                // A hung player would hold a stopped sync for the whole limit of the copy.
                logTo(LogChannel::Mtp, LogLevel::Info,
                      QStringLiteral("Ending the MTP client of %{public}@: the sync is stopping"), arguments);
                endClient(*process, timing.terminateGrace);
                shared_.slot().clearProcess(token);
                stopped = true;
                break;
            }
            if (Clock::now() >= deadline) {
                // The watchdog.
                logTo(LogChannel::Mtp, LogLevel::Error,
                      QStringLiteral("MTP Command timed out. Aborting the task."));
                platform::systemLog(QStringLiteral("MTP Timer timeout"));
                endClient(*process, timing.terminateGrace);
                shared_.slot().release(token);
                logTo(LogChannel::Mtp, LogLevel::Error, QStringLiteral("Terminated!"));
                timedOut = true;
                break;
            }
        }
        // Gives the slot back on the paths that have not done so. After a timeout it is already
        // free, and releasing an old token does nothing, even if someone else has claimed the slot
        // since.
        shared_.slot().release(token);

        if (stopped) {
            reply.status = MtpStatus::Stopped;
            break;
        }
        if (!timedOut) {
            completed = true;
            break;
        }

        logTo(LogChannel::Mtp, LogLevel::Error, QStringLiteral("MTP Comamnd timeout was reached."));
        ++timeoutCount_;
        ++consecutiveTimeouts_;
        updateMTPStatistics();
        // With a timeout of 10 and the default growth the limits run 10, 15, 20, 25, 30 and then
        // stay at 30, because 10 + 20 is no longer above the current limit.
        if (timeout + timing.timeoutGrowthLimit > current)
            current += timing.timeoutGrowth;
        ++attempts;
        // The reset is left out when the MultiDAP setting is on, when the runner was built without
        // a reset object, or when the command is to stop.
        if (!ctx_.settings().get(core::keys::MultiDAP) && reset_ && !stopRequested(endsOnStop))
            reset_->rebootDapConnection();
        if (!pause(timing.pauseAfterTimeout, endsOnStop)) {
            reply.status = MtpStatus::Stopped;
            break;
        }
        // Two timeouts in a row, which may come from two different commands, bring up the alert.
        // The count starts again from 0 after either answer, so "Try again" allows two more before
        // the next alert.
        if (consecutiveTimeouts_.load() > 1) {
            const int answer = askNotResponding();
            consecutiveTimeouts_ = 0;
            if (answer == 1) {
                // Stops the whole sync, not just this command: later commands that end on a stop
                // request are then not sent either.
                ctx_.syncState().setMustStop(true);
                reply.status = MtpStatus::Stopped;
                break;
            }
        }
        bool gaveUp = false;
        // retries counts the attempts after the first: 0 allows one launch, and 2 allow three,
        // giving up when attempts reaches 3.
        if (attempts > retries) {
            pause(timing.pauseAfterGiveUp, endsOnStop);
            logTo(LogChannel::Mtp, LogLevel::Error,
                  QStringLiteral("Aborting MTP retries exceeded for %{public}@"), arguments);
            reply.status = MtpStatus::GaveUp;
            gaveUp = true;
        }
        // Giving up takes this pause too, so by default the last timeout is followed by 2 + 2 + 5
        // seconds of waiting. The result can be ignored: the top of the loop checks for a stop
        // again, and a command that gave up keeps that status.
        pause(timing.pauseBeforeRetry, endsOnStop);
        if (gaveUp)
            break;
    }

    // The end of the command.
    commandEnd_ = Clock::now().time_since_epoch().count();
    if (!process) {
        // Stopped before a client was started: nothing was sent.
        logCompletion(arguments, QString(), QString());
        return reply;
    }
    if (completed) {
        // Ended by itself; a non-zero status or a crash is a failure, not a reply to trust. The
        // statistics count it as answered: the player responded.
        if (attempts == 0) {
            consecutiveTimeouts_ = 0;
            ++successCount_;
        } else {
            logTo(LogChannel::Mtp, LogLevel::Info, QStringLiteral("Success after %d retries on %{public}@"),
                  attempts, arguments);
            // Reset before the statistics are built, so that the line goes back from the warning
            // text to the plain form.
            consecutiveTimeouts_ = 0;
            updateMTPStatistics();
            ++successCount_;
        }
        // Only a client that ended by itself has its exit read; the other ways out of the loop
        // have already set the status.
        reply.takeExit(*process);
    }
    // For a copy this is what came after the last cycle's read; for other commands it is the whole
    // output, which QProcess has buffered until now.
    outText += outDecoder.decode(process->readAllStandardOutput());
    reply.text = outText;
    QString rest = QString::fromUtf8(process->readAllStandardError());
    process->close();
    platform::systemLog(QStringLiteral("%@"), reply.text);
    platform::systemLog(QStringLiteral("%@"), rest);
    errorText += rest;
    // From here on only rest is filtered, for the completion log. reply.errors gets the unfiltered
    // errors of all attempts, so a caller can still find the lines removed here.
    removeLines(rest, kInterfaceOpenError);
    const bool mtpdevice = ctx_.settings().get(core::keys::Mtpdevice);
    if (!mtpdevice && rest.contains(QLatin1String("no mtp device found")))
        rest.clear();
    reply.errors = errorText;
    platform::mainAsync([board = &ctx_.board()] { board->setBatchBarShown(false); });
    logCompletion(arguments, reply.text, rest);
    return reply;
}

MtpReply MtpRunner::runQuickMTPCommand(const QString& line) {
    return waitOnQueue(
        ctx_.queues().mtp(),
        [this, line]() -> MtpReply {
            const QStringList arguments{line, QStringLiteral("quit")};
            const QString path = shared_.clientPath();
            if (path.isEmpty()) {
                logTo(LogChannel::Sync, LogLevel::Error, kNoScriptsFolder);
                return MtpReply::of(MtpStatus::NoClient);
            }
            // The quick runner does not take the slot from a running listing: that would start a
            // second client on the player and lose the first one's handle.
            const MtpTaskSlot::Token token = shared_.slot().claim();
            if (!token) {
                logTo(LogChannel::Mtp, LogLevel::Error, kSlotTaken);
                return MtpReply::of(MtpStatus::Refused);
            }
            MtpReply reply;
            reply.attempts = 1;
            reply.limits << shared_.timing().quickLimit;
            QProcess process;
            platform::prepareChildProcess(process, path, arguments);
            process.start();
            if (!process.waitForStarted()) {
                shared_.slot().release(token);
                logTo(LogChannel::Mtp, LogLevel::Error,
                      QStringLiteral("Could not start the MTP client %@: %@"), path, process.errorString());
                reply.status = MtpStatus::LaunchFailed;
                return reply;
            }
            shared_.slot().setProcess(token, process.processId());
            // One wait for the whole limit, 5000 ms by default, with no cycles in between: a stop
            // request of a sync does not cut it short.
            if (process.waitForFinished(static_cast<int>(shared_.timing().quickLimit * 1000))) {
                shared_.slot().clearProcess(token);
                reply.takeExit(process);
            } else {
                logTo(LogChannel::Mtp, LogLevel::Error,
                      QStringLiteral("Error: terminating task, timeout was reached."));
                endClient(process, shared_.timing().terminateGrace);
                reply.status = MtpStatus::TimedOut;
            }
            shared_.slot().release(token);
            // Read after a timeout as well, so a TimedOut reply can carry the part that was
            // printed before the client was ended.
            reply.text = QString::fromUtf8(process.readAllStandardOutput());
            reply.errors = QString::fromUtf8(process.readAllStandardError());
            QString errors = reply.errors;
            const bool mtpdevice = ctx_.settings().get(core::keys::Mtpdevice);
            // These lines are dropped from the logged copy only; reply.errors keeps them.
            if (line == QLatin1String("storage-list")) {
                for (const char* l :
                     {"IOCreatePlugInInterfaceForService(desc, kIOUSBDeviceUserClientTypeID, "
                      "kIOCFPlugInInterfaceID, "
                      "&plugInInterface, &score): error 0xe00002be",
                      "Device::Find failed:(*_interface)->USBInterfaceOpen(_interface): error 0xe00002c5",
                      "Device::Find failed:no interface descriptor found", "Device::Find failed:vector"})
                    removeLines(errors, QString::fromLatin1(l));
            } else {
                removeLines(errors, kInterfaceOpenError);
            }
            if (!mtpdevice && errors.contains(QLatin1String("no mtp device found")))
                errors.clear();
            // A remainder of up to three characters, such as stray line breaks, is not worth a
            // window entry.
            if (line == QLatin1String("storage-list") && errors.size() > 3)
                core::LogToWindow(ctx_.logWindow(), QStringLiteral("%@"), errors);
            logCompletion(arguments, reply.text, errors);
            return reply;
        },
        MtpReply::of(MtpStatus::Stopped));
}

} // namespace player::mtp
