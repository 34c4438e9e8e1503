#pragma once
// What every user of the MTP client shares: the one task slot (`currentMtpTask`), where the
// client lies, the batch-busy flag, the time of the last progress display, and the timings.
// The application builds one at start-up; tests build one around the simulated player.

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace player::mtp {

// The USB reset after a command timed out; the USB layer implements it.
class DapConnectionReset {
public:
    virtual ~DapConnectionReset() = default;
    virtual void rebootDapConnection() = 0;
};

// The waits and limits of the transport, in seconds. The defaults are the program's; tests
// shrink them so that a timeline of retries runs in a moment.
struct MtpTiming {
    double cycle = 1.0;             // how long a runner cycle waits for the client
    double pauseAfterTimeout = 2.0; // after the USB reset
    double pauseAfterGiveUp = 2.0;  // before "Aborting MTP retries exceeded"
    double pauseBeforeRetry = 5.0;
    double timeoutGrowth = 5.0;       // added to the limit after each timeout...
    double timeoutGrowthLimit = 20.0; // ...up to this much over the caller's timeout
    double copyPushWindow = 8.0;      // a copy with data flowing this close to its deadline...
    double copyPush = 10.0;           // ...gets this much more time
    double quickLimit = 5.0;          // the quick runner's limit
    double terminateGrace = 2.0;      // between asking the client to end and killing it
    double storageCache = 15.0;       // how long a "storage-list" reply is reused
    double listingSlotWait = 60.0;    // how long a listing waits for another client to finish
    // How long a listing's client may go without printing before it is taken for hung. Output
    // pushes the deadline on; one slow folder of thousands of files can take most of this.
    double listingSilence = 60.0;
    double progressInterval = 1.0; // the pace of progress texts
    // The most a listing may print, entries and bytes, before it is taken for a client that
    // prints for ever. Far beyond any player: a 1 TB storage full of 3 MB tracks holds about
    // 350,000 files, and a listing line is about 100 bytes. Two million entries take about a
    // gigabyte in memory, which is the most the listing may cost.
    qint64 listingEntryLimit = 2'000'000;
    qint64 listingByteLimit = 256ll * 1024 * 1024;
};

// The slot of the running client process. A holder claims it before it starts its process and
// gives it back afterwards; giving back only ever frees the holder's own claim, so one user can
// never lose another's process.
class MtpTaskSlot {
public:
    using Token = quint64;
    // A new claim, or 0 when the slot is taken.
    Token claim();
    void setProcess(Token token, qint64 pid);
    // The holder's process has ended and been reaped; its PID may already belong to another.
    void clearProcess(Token token) { setProcess(token, 0); }
    void release(Token token);
    bool isTaken() const;
    bool holds(Token token) const;
    // Asks the client process in the slot to end (the application quits). True when there was one.
    bool terminate();

private:
    mutable std::mutex mutex_;
    Token token_ = 0;
    Token next_ = 0;
    qint64 pid_ = 0;
};

class MtpShared {
public:
    // clientFolder: the folder that holds aft-mtp-cli (the application's own folder); empty
    // when it cannot be determined.
    explicit MtpShared(QString clientFolder, MtpTiming timing = {});

    // The client's path, or empty when its folder is unknown.
    QString clientPath() const;

    MtpTaskSlot& slot() { return slot_; }
    const MtpTiming& timing() const { return timing_; }

    // `mtpBatchBusy`: the batch run is feeding the client.
    std::atomic<bool> mtpBatchBusy{false};

    // `mtpProgressTime`, shared by the listing, the player scan, the copy and the batch run.
    // progressDue answers whether more than the progress interval has passed, and if so takes now.
    bool progressDue();
    // The same, but never the first time: before anything showed progress there is nothing to renew.
    bool progressDueIfStarted();
    void startProgressClockIfUnset();
    // Takes now as the time of the last progress display.
    void restartProgressClock();

private:
    QString clientFolder_;
    MtpTiming timing_;
    MtpTaskSlot slot_;
    std::mutex progressMutex_;
    std::optional<std::chrono::steady_clock::time_point> progressTime_;
};

} // namespace player::mtp
