/*
 * Turns what a player holds into rows of one side's database, either by walking a mounted card
 * entry by entry or by going through a finished MTP listing. buildDatabaseFromDrive picks the path
 * from the MTP setting, and both paths feed a RowBatch and report done only after its flush. The
 * stop request in the sync state ties the parts together: the card walk reads it before each entry
 * and during pauses, while halt and a cancelled warning set it. Read failures go through halt,
 * which turns them into a stopped sync, a log line and a failed outcome.
 */
#include "sync/playerscan.h"

#include "core/log.h"
#include "library/transcoderules.h"
#include "platform/cardwalker.h"
#include "platform/dispatch.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/drives.h"
#include "player/mtp/mtplisting.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "sync/cardpanel.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <cstring>
#include <sys/statvfs.h>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using Clock = std::chrono::steady_clock;

namespace {

// One second serves three purposes in the card walk: the least time between slow-machine pauses,
// the least time between remaining-time texts, and the limit past which a single entry counts as
// slow.
constexpr auto kOneSecond = std::chrono::seconds(1);
// During the first two seconds of a card walk no remaining time is worked out, because a rate
// taken from so short a run would say little.
constexpr auto kQuietStart = std::chrono::seconds(2);
// The slice bounds how long a pause can go on after a stop request: about 100 ms, whatever length
// the pause was asked for.
constexpr auto kPauseSlice = std::chrono::milliseconds(100);

// strerror gives bytes in the locale's encoding, hence the local 8-bit conversion. The argument is
// a saved error number, so calls made since the failure cannot change the text.
QString errnoText(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

// The duration is converted to a double before it is counted, so fractions survive: 1500 ms gives
// 1.5, not 1.
double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Why an MTP listing gave nothing to go on, in the words of the log window.
QString listingFailure(player::mtp::MtpStatus status) {
    using player::mtp::MtpStatus;
    // There is no default branch, so a compiler that checks switches over enums can point out a
    // status added later. Ok leaves the switch for the general text, but the MTP scan asks for a
    // text only when the status is something else.
    switch (status) {
    case MtpStatus::Failed:
        return QStringLiteral("the MTP client ended with an error before the listing was complete");
    case MtpStatus::TimedOut:
    case MtpStatus::GaveUp:
        return QStringLiteral("the player stopped answering during the listing");
    case MtpStatus::TooLarge:
        return QStringLiteral("the listing went on far beyond what any player holds, so nothing was deleted");
    case MtpStatus::Refused:
        return QStringLiteral("another MTP command was still running");
    case MtpStatus::Busy:
        return QStringLiteral("an MTP batch was running");
    case MtpStatus::NoStorage:
        return QStringLiteral("the player has no storage of that name");
    case MtpStatus::NoClient:
        return QStringLiteral("the MTP client was not found");
    case MtpStatus::LaunchFailed:
        return QStringLiteral("the MTP client could not be started");
    case MtpStatus::Invalid:
        return QStringLiteral("the storage name cannot be given to the MTP client");
    case MtpStatus::Stopped:
        return QStringLiteral("the listing was cut short");
    case MtpStatus::Ok:
        break;
    }
    return QStringLiteral("the listing failed");
}

// The extension of the last component of an MTP path, upper-cased; empty when it has none.
QString upperExtension(const QString& path) {
    // lastIndexOf gives -1 when nothing is found, and the test below relies on it. A dot counts
    // only if at least one character stands between it and the last slash. "Music/a.flac" has its
    // slash at 5 and its dot at 7 and gives "FLAC"; "Music/.nomedia" has its dot at 6, which is
    // not above 5 + 1, and gives nothing. The dot in "a.b/c" lies before the slash and is ignored
    // too.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return QString();
    return path.mid(dot + 1).toUpper();
}

// "yyyy-MM-dd HH:mm:ss" in this machine's time zone, as seconds since 1970; none when the text
// is not of that form.
std::optional<double> listingDate(const QString& text) {
    // The length is tested first, because at() needs an index inside the text; with 19 characters,
    // index 16 exists.
    if (text.size() != 19 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-') ||
        text.at(10) != QLatin1Char(' ') || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':'))
        return std::nullopt;
    // Each field has its own flag, since one shared flag would be overwritten by the next
    // conversion and hide an earlier failure.
    bool ok[6] = {};
    const int y = QStringView(text).mid(0, 4).toInt(&ok[0]);
    const int mo = QStringView(text).mid(5, 2).toInt(&ok[1]);
    const int d = QStringView(text).mid(8, 2).toInt(&ok[2]);
    const int h = QStringView(text).mid(11, 2).toInt(&ok[3]);
    const int mi = QStringView(text).mid(14, 2).toInt(&ok[4]);
    const int s = QStringView(text).mid(17, 2).toInt(&ok[5]);
    for (bool b : ok)
        if (!b)
            return std::nullopt;
    // Digits in the right places can still name no real day: "2023-02-30 10:00:00" passes the
    // checks above, but its QDate is invalid and so is the date-time built from it.
    const QDateTime when(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    if (!when.isValid())
        return std::nullopt;
    return double(when.toSecsSinceEpoch());
}

// The whole text has to be a decimal number: "4096" gives 4096, while "4 KB" or an empty text
// gives none. Keeping none apart from 0 lets an unknown size differ from an empty file.
std::optional<qint64> listingSize(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// The rows of one scan, handed to the side database in transactions: full at kBatchRows rows,
// or when its first row is older than kBatchAge, so a slow card still sees its rows written. A
// batch is written on the side's queue while the walk goes on, and the scan's end waits until
// every batch is in; a stop or a failure empties the databases behind the batches already handed
// over, on the same queue, so none of them lands after the emptying.
class PlayerScan::RowBatch {
public:
    // The inner batch gets the same limit of kBatchRows that add() counts to, so the two agree on
    // when a batch is full.
    RowBatch(core::SideDatabases& databases, int side) : batch_(databases, kBatchRows), side_(side) {}
    void add(const core::DapRow& row) {
        // The age runs from the first row of a batch, so the clock is restarted only while nothing
        // is gathered. It is checked only when a row arrives: if the first row came at 0 ms and
        // the next at 120 ms, that second row triggers the send. With no further row, the batch
        // waits for flush().
        if (gathered_ == 0)
            opened_ = Clock::now();
        // A row the batch does not take leaves the count as it was, so gathered_ stays in step
        // with what the batch holds.
        if (!batch_.insertItemFromDap(row, side_))
            return;
        // The batch hands itself over when full.
        if (++gathered_ >= kBatchRows)
            gathered_ = 0;
        else if (Clock::now() - opened_ >= kBatchAge) {
            // Sending early has to reset the count as well, otherwise the next batch would be
            // taken for full too soon and its age would be measured from the old start.
            batch_.send();
            gathered_ = 0;
        }
    }
    // Returns once every row is written.
    void flush() {
        batch_.flush();
        gathered_ = 0;
    }
    // A scan that stops or fails writes nothing more.
    void discard() {
        batch_.discard();
        gathered_ = 0;
    }

private:
    core::SideDatabases::UpsertBatch batch_;
    int side_;
    // Rows taken since the last hand-over; opened_ has a meaning only while this is above zero.
    int gathered_ = 0;
    Clock::time_point opened_;
};

// Apart from the text function, which is moved in, the scan keeps references to its collaborators,
// so they must outlive it.
PlayerScan::PlayerScan(core::AppContext& ctx, core::SideDatabases& databases, player::Drives& drives,
                       player::mtp::MtpShared& mtpShared, player::mtp::MtpStorages& mtpStorages,
                       player::mtp::MtpDirectoryListing& mtpListing, RemainingTimeText remainingTimeText)
    : ctx_(ctx), databases_(databases), drives_(drives), mtpShared_(mtpShared), mtpStorages_(mtpStorages),
      mtpListing_(mtpListing), remainingTimeText_(std::move(remainingTimeText)) {}

QString PlayerScan::unreadableText(const QString& where, const QString& why) {
    return platform::fmt(QStringLiteral("Could not read the files on %@: %@. The sync was stopped."), where,
                         why);
}

// The stop request is raised before anything else, so other sync work that reads it can end while
// the message is logged. emptyBoth is true for card failures, where rows may already have been
// handed over; the MTP scan passes false because it halts only before it has added a row.
StepOutcome PlayerScan::halt(const QString& where, const QString& why, bool emptyBoth) {
    ctx_.syncState().setMustStop(true);
    core::logToWindowMessage(ctx_.logWindow(), unreadableText(where, why));
    if (emptyBoth)
        databases_.emptyDatabases();
    return StepOutcome::failed(why);
}

// A stop raised before the scan begins ends it here as stopped, not failed, with no message and
// without touching the databases.
StepOutcome PlayerScan::buildDatabaseFromDrive(const QString& drive, int onSide, int withSide) {
    if (ctx_.syncState().mustStop())
        return StepOutcome::stopped();
    platform::systemLog(QStringLiteral("Building database from %@"), drive);
    if (ctx_.settings().get(core::keys::Mtpdevice))
        return buildDatabaseFromMTPDrive(drive, onSide, withSide);
    return buildDatabaseFromPhysicalDrive(drive, onSide, withSide);
}

// The length is cut to whole milliseconds, so 0.25 seconds becomes a timer of 250 ms. Without a
// stop request the pause lasts until the main loop runs that timer, which can be later than asked
// when the main thread is busy.
bool PlayerScan::pause(float seconds) {
    ++pauses_;
    if (pauseHook_)
        pauseHook_();
    // Released by its own timer alone. The timer is posted, not waited for: the main thread may
    // itself be waiting (for the sync, or for a quit), and a stop request must end the pause then.
    auto released = std::make_shared<platform::Semaphore>(0);
    platform::mainAfter(int(seconds * 1000), [released] { released->signal(); });
    while (!released->wait(kPauseSlice))
        if (ctx_.syncState().mustStop())
            return false;
    return true;
}

StepOutcome PlayerScan::buildDatabaseFromPhysicalDrive(const QString& drive, int onSide, int withSide) {
    logTo(LogChannel::Sync, LogLevel::Info, "Begin scanning the actual DAP drive for all files there");
    const Clock::time_point start = Clock::now();

    // A card pulled out leaves its empty mount folder behind, on the system disk: its attributes
    // read fine, and a walk of it would report an empty card.
    if (!drives_.checks.isVolumeMounted(drive)) {
        logTo(LogChannel::Sync, LogLevel::Error,
              "Drive is not connected: Aborting database build from card: %{public}@", drive);
        return halt(drive, QStringLiteral("the card is not mounted"), true);
    }
    struct statvfs fs = {};
    if (::statvfs(QFile::encodeName(drive).constData(), &fs) != 0) {
        // errno is copied at once, since the logging call that follows may change it.
        const int err = errno;
        logTo(LogChannel::Sync, LogLevel::Error,
              "Drive is not connected: Aborting database build from card: %{public}@", drive);
        return halt(drive, errnoText(err), true);
    }
    // POSIX counts f_blocks and f_bavail in units of f_frsize. With 1000 blocks of 4096 bytes and
    // 250 available, total is 4096000, free 1024000 and used 3072000. Because f_bavail leaves out
    // reserved blocks, these count as used. The widening to qint64 comes before the
    // multiplication, so large cards do not overflow a narrower type.
    const qint64 total = qint64(fs.f_blocks) * qint64(fs.f_frsize);
    const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    const qint64 used = total - free;
    logTo(LogChannel::Sync, LogLevel::Info, "Disk information for scan on %{public}@ %{public}@ %{public}@",
          drive, drive, platform::fmt(QStringLiteral("size %lld, free %lld"), total, free));
    logTo(LogChannel::Sync, LogLevel::Info, "%lld bytes in disk we are scanning", used);

    core::StatusBoard& board = ctx_.board();
    const core::StatusRow row = core::StatusBoard::cardRow(onSide);
    if (offMainThread(__LINE__)) {
        // The used bytes are the full length of the bar, so the running sum of entry sizes can be
        // shown on it directly.
        board.showBar(row, 0, double(used), 0);
        board.setDetail(row, QStringLiteral("Scanning DAP Storage..."));
    }
    Clock::time_point lastEstimate = Clock::now();

    logTo(LogChannel::Sync, LogLevel::Info, "Building a database based on files in card %{public}@", drive);
    platform::CardWalker walker;
    // open() answers with an error number, and zero means the walk can start.
    if (const int err = walker.open(drive)) {
        logTo(LogChannel::Sync, LogLevel::Error, "Could not build a directory enumerator");
        return halt(drive, errnoText(err), true);
    }
    logTo(LogChannel::Sync, LogLevel::Info, "Directory enumerator for %{public}@ is ok", drive);

    const bool slowMachine = ctx_.launch().cpuCount < 3;
    const float slowWait = float(ctx_.settings().get(core::keys::SlowWaitTimer));
    const bool detailed = ctx_.settings().get(core::keys::DetailedTimeDisplay);
    Clock::time_point lastPause = Clock::now();
    // Rows go to the database of withSide, while the progress row above follows onSide; the two
    // numbers need not be equal.
    RowBatch batch(databases_, withSide);
    qint64 counted = 0;
    qint64 entries = 0;
    platform::CardEntry entry;
    for (;;) {
        // Only machines with fewer than three processors and a positive wait setting pause here.
        // The pause comes before the stop check, so a stop that ends it is seen before another
        // entry is read, and its return value is not needed.
        if (slowMachine && slowWait > 0 && Clock::now() - lastPause > kOneSecond) {
            lastPause = Clock::now();
            pause(slowWait);
        }
        // Taken after the pause, so that the waiting time does not make the next entry look slow.
        const Clock::time_point entryStart = Clock::now();
        if (ctx_.syncState().mustStop()) {
            // Discard comes before the emptying: rows still gathered here are dropped first, and
            // the emptying then deals with those already handed over.
            batch.discard();
            databases_.emptyDatabases();
            logTo(LogChannel::Sync, LogLevel::Info, "Must stop. Aborting");
            return StepOutcome::stopped();
        }
        const platform::CardWalker::Step step = walker.next(entry);
        if (step == platform::CardWalker::Step::End)
            break;
        if (step == platform::CardWalker::Step::Failed) {
            // The gathered rows are dropped before halt empties the databases, in the same order
            // as for a stop.
            batch.discard();
            logTo(LogChannel::Sync, LogLevel::Error, "Unable to stat file at %{public}@", walker.errorPath());
            return halt(drive, errnoText(walker.error()), true);
        }
        ++entries;
        if (step == platform::CardWalker::Step::Skipped) {
            logTo(LogChannel::Sync, LogLevel::Error, "Unable to stat file at %{public}@", entry.path);
        } else {
            // The format texts of the two lines per entry are not even built without debug logging.
            const bool logging = platform::debugLoggingEnabled();
            if (logging)
                logTo(LogChannel::Sync, LogLevel::Debug, "Looking at %{public}@", entry.path);
            counted += entry.size;
            const Clock::time_point now = Clock::now();
            // This matters during the quiet start, when the regular update below is not reached
            // yet. An entry that takes 1.2 seconds, 1.5 seconds into the scan, still moves the
            // bar, so a slow card does not look stuck.
            if (now - entryStart > kOneSecond && offMainThread(__LINE__))
                board.setBarValue(row, double(counted));
            if (logging)
                logTo(LogChannel::Sync, LogLevel::Debug,
                      "Adding item %{public}@ with size %lld on date %0.0f", entry.path, entry.size,
                      entry.date);
            batch.add(core::DapRow{entry.path, entry.size, entry.date, entry.isDirectory ? 1 : 0});
            if (now - start > kQuietStart) {
                // Text and path change at most once a second, while the bar value below is set for
                // each entry once the quiet start is over.
                if (now - lastEstimate > kOneSecond) {
                    lastEstimate = now;
                    const QString text =
                        remainingTimeText_
                            ? remainingTimeText_(secondsBetween(start, now), counted, used, detailed, true)
                            : QString();
                    const QString shown = drives_.names.displayPath(entry.path);
                    if (offMainThread(__LINE__)) {
                        board.setBarText(row, text);
                        board.setDetail(row, shown);
                    }
                }
                // The board merges the values of one turn of the main loop: the window draws the
                // latest, not each.
                if (offMainThread(__LINE__))
                    board.setBarValue(row, double(counted));
            }
        }
        // Called once for each entry the walker returned, skipped ones included, but not for the
        // end or a failure, which leave the loop earlier.
        if (entryHook_)
            entryHook_(entries);
    }
    // The flush has to come before the outcome: a caller told done may read the side's rows at
    // once.
    batch.flush();
    logTo(LogChannel::Sync, LogLevel::Info, "Done enumerating directory");
    const QString done = onSide == 1 ? QStringLiteral("Done reading DAP left drive")
                                     : QStringLiteral("Done reading DAP right drive");
    if (offMainThread(__LINE__)) {
        board.setProgressText(QStringLiteral("Done scanning the DAP drive..."));
        // The sum of entry sizes need not meet the used bytes reported by the file system, so the
        // bar is set to a full 100 of 100 instead of being left where the walk ended.
        board.showBar(row, 0, 100, 100);
        board.setBarText(row, QString());
        board.setDetail(row, done);
    }
    return StepOutcome::done();
}

StepOutcome PlayerScan::buildDatabaseFromMTPDrive(const QString& drive, int onSide, int withSide) {
    Q_UNUSED(drive);
    Q_UNUSED(onSide);
    if (ctx_.syncState().mustStop())
        return StepOutcome::stopped();
    core::Settings& settings = ctx_.settings();
    // In this path withSide chooses the storage name, the stored count and the progress row as
    // well as the database. Any side other than 1 is treated as the second card.
    const int side = withSide;
    const core::CardKeys card = core::cardKeys(side == 1 ? 1 : 2);
    const QString storage = settings.get(card.mtpName);
    const core::NumberKey countKey = card.itemCountReadFromMTP;
    logTo(LogChannel::Mtp, LogLevel::Info,
          "Begin scanning the actual DAP using MTP for all files there        ***");

    // The storages are fetched first, because the check that follows looks at the resulting list.
    mtpStorages_.getMTPStorages();
    if (mtpStorages_.getMTPStorageAreas().isEmpty()) {
        logTo(LogChannel::Mtp, LogLevel::Error, "No MTP storage areas found");
        return halt(storage, QStringLiteral("no storage of the player could be listed"), false);
    }

    core::UiPort* ui = ctx_.ui();
    core::StatusBoard& board = ctx_.board();
    const core::StatusRow row = core::StatusBoard::cardRow(side);
    if (offMainThread(__LINE__)) {
        board.setDetail(row, platform::fmt(QStringLiteral("Reading data from %@"), storage));
        board.showBar(row, 0, 100, 0);
    }
    const player::mtp::MtpListing listing = mtpListing_.getMTPDirectoryOnStorage(storage, side);
    // Only a listing that ran to its end says what the player holds; a part of one would read as
    // a player without the rest.
    if (listing.status != player::mtp::MtpStatus::Ok)
        return halt(storage, listingFailure(listing.status), false);
    if (offMainThread(__LINE__)) {
        board.setDetail(row, platform::fmt(QStringLiteral("Parsing file information from %@..."), storage));
        board.showBar(row, 0, 100, 0);
    }

    // The count covers only entries whose extension is in the music set, so it is smaller than the
    // number of rows when the storage holds other files or folders. Extensions are compared in
    // upper case. Without a set the count stays 0.
    const std::optional<QSet<QString>> music = library::validExtensionsFor(2);
    qint64 count = 0;
    if (music)
        for (const player::mtp::MtpDirectoryEntry& e : listing.entries)
            if (const QString ext = upperExtension(e.fileName); !ext.isEmpty() && music->contains(ext))
                ++count;
    // The count is a divisor below, for the logged ratio and for the progress value, so it must
    // not be 0.
    if (count == 0)
        count = 1;

    const QVariant previous = settings.value(countKey);
    // Without a stored count, as on a first scan, there is nothing to compare with and no question
    // is asked.
    if (previous.isValid()) {
        const qint64 before = previous.toLongLong();
        if (count < before) {
            // The ratio is only logged; the decision rests on the absolute drop. With 1200 files
            // before, 1100 now is a drop of 100 and passes silently, while 1099 is a drop of 101
            // and asks, at a ratio of about 1.09.
            const float ratio = float(before) / float(count);
            logTo(LogChannel::Mtp, LogLevel::Info,
                  "Ratio of last number of scanned files to this current number of scanned files is %0.2f",
                  double(ratio));
            const qint64 drop = before - count;
            if (drop > 100) {
                core::Alert alert;
                alert.message = QStringLiteral("MTP Device Sync Warning");
                alert.informativeText = platform::fmt(
                    side == 1 ? QStringLiteral("The number of files your DAP first card has reported to "
                                               "Quiven is %lld less than last "
                                               "time. If you just powered it on, it may not be done indexing "
                                               "your music.\n\nIf you "
                                               "have deleted stuff from your DAP since the last sync, or "
                                               "cleaned up any apps or caches "
                                               "it may be fine. Of not, you may want to give it some more "
                                               "time to finish...\n\nDo you "
                                               "want to continue to sync, or would you like to cancel and "
                                               "wait a few minutes for your "
                                               "DAP to finish indexing your music befoee trying again?")
                              : QStringLiteral("The number of files your DAP second card has reported to "
                                               "Quiven is %lld less than "
                                               "last time. If you just powered it on, it may not be done "
                                               "indexing your music.\n\nIf "
                                               "you have deleted stuff from your DAP since the last sync, it "
                                               "may be fine. Of not, you "
                                               "may want to give it some more time to finish...\n\nDo you "
                                               "want to continue to sync, or "
                                               "would you like to cancel and wait a few minutes for your DAP "
                                               "to finish indexing your "
                                               "music befoee trying again?"),
                    drop);
                // The order matters: the answer is read as an index, with 0 for Continue and 1 for
                // Cancel, and 1 is also the fallback.
                alert.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
                // No interface, or one that no longer answers (a quit): the cautious answer.
                const int pressed =
                    ui ? platform::mainSyncResult([ui, &alert] { return ui->runAlert(alert); }, 1) : 1;
                const long answer = pressed == 0 ? 1 : 0;
                logTo(LogChannel::Mtp, LogLevel::Info, "Return from Sync Warning is %ld", answer);
                // Returning here, before the new count is stored, keeps the old one as the
                // measure, so a later scan that still finds too few files asks again.
                if (answer == 0) {
                    ctx_.syncState().setMustStop(true);
                    return StepOutcome::stopped();
                }
            }
        }
    }
    // Reached when the count did not fall by more than 100 or the user chose to go on. The new
    // count becomes the measure for the next scan, so an accepted drop is not asked about twice.
    settings.set(countKey, count);
    settings.saveDef();

    RowBatch batch(databases_, withSide);
    qint64 processed = 0;
    for (const player::mtp::MtpDirectoryEntry& e : listing.entries) {
        ++processed;
        // The row's path is the storage name, a slash and the listed path. If that begins with two
        // slashes, one is removed: storage "/" with "Music/a.flac" first gives "//Music/a.flac"
        // and is stored as "/Music/a.flac".
        QString path = storage + QLatin1Char('/') + e.fileName;
        if (path.startsWith(QLatin1String("//")))
            path.remove(0, 1);
        // A size that cannot be read stays unknown in the row, while an unreadable date becomes 0,
        // the start of 1970.
        batch.add(
            core::DapRow{path, listingSize(e.fileSize), listingDate(e.fileDate).value_or(0), e.isDirectory});
        // progressDue() limits how often the board is touched; the rows themselves are added
        // regardless of it.
        if (mtpShared_.progressDue()) {
            const double value = double((processed * 100) / count);
            if (offMainThread(__LINE__)) {
                board.setDetail(row, e.fileName);
                board.setBarValue(row, value);
            }
        }
    }
    // As in the card scan, the rows must be written before the outcome says done.
    batch.flush();
    const QString done = side == 1 ? QStringLiteral("Finished building database from MTP left drive.")
                                   : QStringLiteral("Finished building database from MTP right drive.");
    if (offMainThread(__LINE__)) {
        board.showBar(row, 0, 100, 100);
        board.setBarText(row, QString());
        board.setDetail(row, done);
        board.setProgressText(QString());
    }
    return StepOutcome::done();
}

} // namespace syncengine
