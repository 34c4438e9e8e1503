#pragma once
// Runs command lines in one aft-mtp-cli process per attempt on the "mtp" queue: a deadline that
// the waiting worker checks itself (the watchdog), growing limits and retries after timeouts with
// a USB reset, the not-responding alert, copy progress, the error-line filter and the statistics.
// Also the quick runner for "storage-list" and "device-info": one attempt, a fixed short limit.

#include "core/appcontext.h"
#include "player/mtp/mtpreply.h"
#include "player/mtp/mtpshared.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>

namespace player::mtp {

class MtpRunner {
public:
    MtpRunner(core::AppContext& ctx, MtpShared& shared, DapConnectionReset* reset);

    // The entry point of every caller. Waits for the command; any thread may call. endsOnStop: a
    // sync's copy or delete, which a stop request of the sync ends at once (its client ended, no
    // further attempt, nothing sent after it): the reply is then Stopped.
    MtpReply executeMTPCommand(const QStringList& lines, double timeout, int retries, bool isCopy,
                               bool endsOnStop = false);

    // "storage-list" or "device-info": one attempt with the quick limit, no retries, no statistics.
    MtpReply runQuickMTPCommand(const QString& line);

    // Shows the statistics line in the main window.
    void updateMTPStatistics();
    static QString statisticsText(qint64 success, qint64 timeouts, qint64 consecutive);

    qint64 mtpSuccessCount() const { return successCount_.load(); }
    qint64 mtpTimeoutCount() const { return timeoutCount_.load(); }
    qint64 mtpConsecutiveTimeouts() const { return consecutiveTimeouts_.load(); }

    // When the last attempt of the latest command launched its client, and when that command ended;
    // the copy learns transfer speeds from the difference.
    std::chrono::steady_clock::time_point mtpCommandStart() const;
    std::chrono::steady_clock::time_point mtpCommandEnd() const;

    // Whether an error line of the client is kept out of the log window.
    static bool errorLineHidden(const QString& text, bool mtpdevice);
    // The amount done and the total of the last complete progress line in a chunk of copy output.
    static std::optional<std::pair<qint64, qint64>> copyProgress(const QString& chunk);

    // Puts the client's error lines into the log window, all but the ones known to mean nothing.
    void filterErrorLines(const QString& text);

private:
    MtpReply run(const QStringList& arguments, double timeout, int retries, bool isCopy, bool endsOnStop);
    int askNotResponding();
    // Waits; a command that ends on a stop request waits only until one comes. False when it came.
    bool pause(double seconds, bool endsOnStop);
    bool stopRequested(bool endsOnStop) const;

    core::AppContext& ctx_;
    MtpShared& shared_;
    DapConnectionReset* reset_;
    std::atomic<qint64> successCount_{0};
    std::atomic<qint64> timeoutCount_{0};
    std::atomic<qint64> consecutiveTimeouts_{0};
    std::atomic<std::chrono::steady_clock::rep> commandStart_{0};
    std::atomic<std::chrono::steady_clock::rep> commandEnd_{0};
};

} // namespace player::mtp
