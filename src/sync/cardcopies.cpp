// Copies: the tracks new or changed since the card was last synced, from the library to a mounted
// card (through the card's file copy, converting where the settings say) or to an MTP player.
#include "sync/cardchanges.h"

#include "core/helpers.h"
#include "core/log.h"
#include "platform/dispatch.h"
#include "platform/logging.h"
#include "player/playerfiles.h"
#include "sync/cardloop.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqliteConnection;
using platform::SqliteResult;
using namespace cardloop;

namespace {

// A file copied ahead of its turn on one of the loop's lanes (see CopyLoop::sendAhead): what its
// first pass did, written by the lane before `done` is signalled.
struct AheadCopy {
    syncengine::CardFileCopy::FirstPass first;
    int made = 0; // the folders' answer; the first pass runs only when they are there
    QUrl opened;  // the source's bookmark, opened when the copy was handed on
    QString from, to, folder;
    std::optional<core::SourceStamp> scanned;
    std::chrono::steady_clock::time_point began;
    std::atomic<bool> ended{false}; // the lane is free for the next
    platform::Semaphore done;
};

// A row of the copy list, read ahead of its copy.
struct CopyRow {
    QString source;
    quint64 size = 0;
    QString path;
    QByteArray bookmark;
    QString key;
    core::SourceStamp scanned;        // the source as the library scan found it
    std::shared_ptr<AheadCopy> ahead; // set once the row is handed to a lane
};
// How many rows past the one being copied are read, and their sources named to the transcoder: at
// least as many as it converts ahead of a side.
constexpr size_t kRowsAhead = 8;
// How many files are copied ahead at once, each on a lane of its own. An exFAT card's FUSE driver
// answers one request at a time and sleeps between them whenever no other request is waiting: in a
// run of 5,000 small files it went to sleep for want of a request some 10,000 times with three
// lanes beside the loop (about a fifth of the run), some 4,000 with five, and its own processor
// time became most of the run; eight gained nothing more and cost a little where the driver and
// the lanes share two cores.
constexpr int kLanes = 5;
// At most so many files of one folder go to a lane together: each hand-over wakes the lane's
// thread, which a whole album's files share.
constexpr size_t kFilesPerHandOver = 16;
// With lanes, so far that later albums' files are among them, one album for each lane (see
// sendAhead).
constexpr size_t kRowsAheadOfLane = kFilesPerHandOver * kLanes;

// A lane: a thread with a file layer of its own on the loop's guard, the folder it made last and
// the file it copies or copied last.
struct Lane {
    std::unique_ptr<syncengine::CardFiles> files;
    QString lastMade;
    std::shared_ptr<AheadCopy> copying;
    // Last: its thread ends before what its work touches.
    std::unique_ptr<platform::SerialQueue> queue;
    bool idle() const { return !copying || copying->ended; }
};

// The rows of copied files, committed a batch at a time instead of one commit per file. A row is
// written only once its file is whole on the card; whatever ends the loop (its end, a stop, a
// card pulled out) commits the rows written so far, so the database says no more and no less
// than what arrived. A failed commit leaves rows out: the next sync copies those files again.
class CopiedRows {
public:
    explicit CopiedRows(SqliteConnection& db) : db_(db) {}
    ~CopiedRows() { commit(); }
    CopiedRows(const CopiedRows&) = delete;
    CopiedRows& operator=(const CopiedRows&) = delete;

    // Before a row is written.
    void begin() {
        if (!open_)
            open_ = db_.executeUpdate(QStringLiteral("BEGIN"));
    }
    // After it was written.
    void written() {
        if (++rows_ >= kRowsPerCommit)
            commit();
    }
    void commit() {
        if (open_ && !db_.executeUpdate(QStringLiteral("COMMIT")))
            logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Recording %d copied files failed: %@"),
                  rows_, db_.lastErrorMessage());
        open_ = false;
        rows_ = 0;
    }

private:
    static constexpr int kRowsPerCommit = 100;
    SqliteConnection& db_;
    bool open_ = false;
    int rows_ = 0;
};

const QString kCountCopies =
    QStringLiteral("select count(*),sum(OSXOSize) from `items` where MustUpdate = 1 and filePath like ?");
const QString kListCopies =
    QStringLiteral("select UUID,sourceFile, OSXOSize,filePath,SandBoxBookMark,key,scannedSize,scannedTime "
                   "from `items` where MustUpdate = 1 and filePath like ?");

// The free space of the card, read once and then kept as an estimate: each file copied takes its
// size off, and the card is asked again only when the estimate comes near what a file needs.
class FreeSpace {
public:
    explicit FreeSpace(CardFiles* files) : files_(files) {}

    // -1 when it cannot be read (then every file is tried).
    qint64 before(qint64 need) {
        if (!files_)
            return -1;
        if (!known_ || estimate_ < 0 || estimate_ < need + CardChanges::kFreeSpaceMargin) {
            qint64 bytes = -1;
            if (files_->freeSpace(&bytes) != 0)
                bytes = -1;
            estimate_ = bytes;
            known_ = true;
        }
        return estimate_;
    }
    void copied(qint64 size) {
        if (estimate_ >= 0)
            estimate_ = std::max<qint64>(0, estimate_ - size);
    }
    // After a failed copy nobody knows what the card holds: read it afresh next time.
    void forget() { known_ = false; }

private:
    CardFiles* files_;
    qint64 estimate_ = -1;
    bool known_ = false;
};

} // namespace

// One run of the copy loop, inside its unit on the side database's queue: the set-up, then one
// row at a time (read ahead, its conversion asked for ahead, its bookmark opened, its file copied
// to the card or over MTP, counted and marked once it arrived), then the end.
class CardChanges::CopyLoop {
public:
    CopyLoop(CardChanges& changes, SqliteConnection& db, CardRow& o, const QString& drive, int side)
        : c_(changes), db_(db), o_(o), drive_(drive), side_(side), trial_(c_.flag(core::keys::Trialrun)),
          mtp_(c_.flag(core::keys::Mtpdevice)), batch_(mtp_ && c_.flag(core::keys::BatchMTPCommands)),
          state_(c_.ctx_.syncState()), copiedRows_(db),
          mtpGuard_(player::PlayerFiles::guardMtp(side, drive)) {}

    // False when the card is not there: nothing was shown.
    bool run() {
        if (!begin())
            return false;
        while (auto row = next()) {
            if (!copyRow(*row))
                break;
        }
        end();
        return true;
    }

private:
    // The count and size of the rows shown, the music unlocked, the card's file layer opened and
    // the rows selected.
    bool begin() {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Copy new or updated files from OSX to the DAP "));
        if (!c_.cardConnected(drive_, side_, mtp_,
                              QStringLiteral("Drive is not connected: Aborting copy to card %{public}@"),
                              QStringLiteral("copies")))
            return false;
        const QString pattern = rootPattern(drive_);
        totals_ = readTotals(db_, kCountCopies, pattern);
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Must update %lld items with size of %{public}@ on %{public}@"), totals_.count,
              core::sizeAsString(totals_.bytes), drive_);
        o_.startBar(double(totals_.bytes));
        o_.detail(QStringLiteral("Saving tracks and cover art to DAP..."));
        o_.barText(QStringLiteral("Copying changes..."));

        c_.music_.unlockAdditionalFolder();
        xmlMode_ = !c_.music_.isNativeAccess();
        if (xmlMode_)
            c_.music_.unlockiTunesXML();

        bool open = true;
        if (!trial_ && !mtp_ && totals_.count > 0) {
            open = static_cast<bool>(files_ = c_.openCard(side_, drive_));
            // Only a run that converts nothing copies ahead: a converted file is the side's one
            // work file, and the conversions of a side are made one after another.
            if (open && totals_.count > 1 && !c_.flag(core::keys::CompressTarget)) {
                for (int i = 0; i < kLanes; ++i) {
                    std::unique_ptr<CardFiles> twin = files_->twin();
                    if (!twin)
                        break;
                    auto lane = std::make_unique<Lane>();
                    lane->files = std::move(twin);
                    lane->queue = std::make_unique<platform::SerialQueue>(
                        QStringLiteral("card%1.ahead%2").arg(side_).arg(i + 1));
                    lanes_.push_back(std::move(lane));
                }
            }
        }
        freeSpace_ = FreeSpace(files_.get());
        artFolder_ = c_.ctx_.cacheFolders().tempArtLocation();
        toCopy_ = state_.changeTotals().bytesToCopy.load();
        left_ = quint64(totals_.count);
        loopStart_ = std::chrono::steady_clock::now();
        if (open)
            rowsLeft_ = db_.executeQuery(kListCopies, {pattern});
        more_ = open;
        // The next files convert while this one converts or copies (see next()).
        transcoder_ = trial_ || !c_.flag(core::keys::CompressTarget) ? nullptr
                      : mtp_                                         ? c_.ctx_.transcoder()
                                                                     : c_.fileCopy_.transcoder();
        return true;
    }

    // The next row to copy, the rows after it read ahead; none at the end or on a stop.
    std::optional<CopyRow> next() {
        while (more_ && rows_.size() <= (lanes_.empty() ? kRowsAhead : kRowsAheadOfLane)) {
            if (!(more_ = rowsLeft_.next()))
                break;
            SqliteResult& r = rowsLeft_;
            rows_.push_back(
                {r.text(1), quint64(r.longLongInt(2)), r.text(3), r.blob(4), r.text(5),
                 r.isNull(6) ? core::SourceStamp() : core::SourceStamp{r.longLongInt(6), r.longLongInt(7)},
                 nullptr});
        }
        if (rows_.empty() || c_.mustStop())
            return std::nullopt;
        CopyRow row = std::move(rows_.front());
        rows_.pop_front();
        convertAhead(row);
        return row;
    }

    // The transcoder is told the sources of this row and the rows read ahead: only a conversion
    // ahead is affected; each file is still converted when its copy asks for it, if not done yet.
    void convertAhead(const CopyRow& row) {
        if (!transcoder_)
            return;
        // This file first, as the one asked for next; a file of no size is never copied.
        QStringList next;
        if (row.size > 0)
            next << withoutFileScheme(row.source);
        for (const CopyRow& later : rows_)
            if (later.size > 0)
                next << withoutFileScheme(later.source);
        transcoder_->convertAhead(side_, next);
    }

    // The source's bookmark resolved and opened; an invalid URL when it has none or it fails.
    QUrl openBookmark(const CopyRow& row) {
        QUrl opened;
        if (row.bookmark.isEmpty())
            return opened;
        QString error;
        const QString resolved = c_.music_.resolveBookmark(row.bookmark, &error);
        if (resolved.isEmpty()) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Unable to resolve bookmark data to URL: %@"), error);
        } else {
            opened = QUrl::fromLocalFile(resolved);
            c_.ctx_.bookmarks().unlockBookmark(opened);
        }
        return opened;
    }

    // One row: false when the card has gone and the loop ends.
    bool copyRow(const CopyRow& row) {
        const QUrl opened = row.ahead ? row.ahead->opened : openBookmark(row);
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("%lld Copy %{public}@ to %{public}@ size %lld of %lld"), qint64(left_),
              row.source, row.path, qint64(row.size), qint64(totals_.bytes));
        bytesBegun_ += row.size;
        --left_;
        ++begun_;
        o_.bar(double(bytesBegun_));

        bool gone = false;
        if (!trial_)
            gone = !copyFile(row);
        if (!gone)
            c_.showRemaining(o_, gate_, qint64(begun_), totals_.count);
        if (opened.isValid())
            c_.ctx_.bookmarks().quivenLockBookmark(opened);
        return !gone;
    }

    // The row's file to the card or the player, counted and marked when it arrived. False when
    // the card has gone.
    bool copyFile(const CopyRow& row) {
        const QString from = withoutFileScheme(row.source);
        const QString to = withoutFileScheme(row.path);
        if (files_)
            files_->beginItem(row.path);
        o_.detail(lastComponent(row.path));
        showArt(from);
        // Over MTP nothing about space is known before the copy: -1, which never counts as too
        // little. A file copied ahead had its room taken off the estimate when it was handed on.
        const qint64 free = mtp_ || row.ahead ? -1 : freeSpace_.before(qint64(row.size));
        bool ok = false, gone = false;
        if (quint64(free) <= row.size) {
            c_.reports_.cardFull(side_);
            c_.reports_.reportErrorString(
                QStringLiteral("Out of space"),
                platform::fmt(QStringLiteral("Out of space copying %@ to %@"), row.source, row.path));
        } else if (row.size == 0) {
            // Nothing is copied for a row of no size (a conversion's size record that says
            // nothing), so the track is not on the card: an error of that track, as every file
            // that fails to arrive is.
            c_.reports_.reportFileError(QStringLiteral("The size to copy is 0."), copying(row.source, row.path));
        } else if (mtp_) {
            ok = copyOverMtp(row, from, to);
        } else {
            sendAhead(row);
            ok = copyToCard(row, from, to, &gone);
        }
        if (ok) {
            recordCopied(row, !row.ahead);
        } else {
            freeSpace_.forget();
            // Reported where it failed; the record of the sync says the track is not placed.
            c_.ctx_.trackOutcomes().changeFailed(side_, row.source, QStringLiteral("its copy failed"));
        }
        return !gone;
    }

    // The cover is decoded by the window only when the album changes.
    void showArt(const QString& from) {
        const QString art = albumArtPath(artFolder_, from);
        if (art == lastArt_)
            return;
        lastArt_ = art;
        if (!art.isEmpty() && QFileInfo::exists(art))
            o_.image(QUrl::fromLocalFile(art));
    }

    static QString copying(const QString& from, const QString& to) {
        return platform::fmt(QStringLiteral("Copying %@ to %@"), from, to);
    }

    void logSpeed(quint64 size, std::chrono::steady_clock::time_point t0, const QString& path) {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (took > 0)
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%0.05f MB/s to copy %{public}@"),
                  double(float(double(size) / took / 1024 / 1024)), lastComponent(path));
    }

    bool copyOverMtp(const CopyRow& row, const QString& from, const QString& to) {
        QString why;
        if (mtpGuard_.check(to, &why) != 0) {
            logTo(LogChannel::Sync, LogLevel::Error,
                  QStringLiteral("Refusing to copy to %{public}@: %{public}@"), to, why);
            c_.reports_.reportError(EPERM, copying(from, to));
            return false;
        }
        // The client reads the source when it runs: it gets only the file the scan found.
        if (!c_.transfers_ || !c_.fileCopy_.checkTrackSource(from, row.scanned, copying(from, to)))
            return false;
        const auto t0 = std::chrono::steady_clock::now();
        const TransferOutcome outcome = c_.transfers_->copyFileUsingMTPFrom(from, to, side_);
        // A track that did not reach the player is an error, as in the batch.
        const bool ok = c_.reportMtpOutcome(outcome, QStringLiteral("copy"), copying(from, to));
        state_.incrimentOverallProgressNumberBy(row.size);
        logSpeed(row.size, t0, row.path);
        return ok;
    }

    // A file copied ahead is ended here, at its turn; one whose folders the lane could not make is
    // copied as if it had not gone ahead (its folders tried again and reported).
    bool copyToCard(const CopyRow& row, const QString& from, const QString& to, bool* gone) {
        const AheadCopy* ahead = nullptr;
        if (row.ahead) {
            row.ahead->done.wait();
            if (row.ahead->made == 0)
                ahead = row.ahead.get();
        }
        const int made = ahead ? 0 : c_.makeFolders(*files_, parentOf(to), &lastMade_);
        if (made)
            core::LogToWindow(c_.ctx_.logWindow(),
                              QStringLiteral("Error creating a directory on the DAP for %@: %@"), row.path,
                              errorText(made));
        const auto t0 = ahead ? ahead->began : std::chrono::steady_clock::now();
        bool ok = false;
        if (made == ENODEV) {
            c_.driveGone(made, copying(from, to));
            *gone = true;
        } else {
            const CopyResult copied = ahead ? c_.fileCopy_.endCopy(*files_, ahead->first, side_)
                                            : c_.fileCopy_.copyFile(*files_, from, to, side_, row.scanned);
            ok = copied.done;
            *gone = copied.error == ENODEV;
            state_.incrimentOverallProgressNumberBy(row.size);
        }
        if (!*gone)
            logSpeed(row.size, t0, row.path);
        return ok;
    }

    // The lanes. While the loop copies the file of its turn, each lane copies rows read ahead,
    // through a file layer of its own on the same guard: the card's driver answers one request at
    // a time, and each of a file's requests waits on a round trip through the kernel and the
    // driver, which other files' requests fill. A lane's files go to a folder other than the
    // current file's and the other lanes', so that none waits for another's hold on a folder while
    // it creates or renames a name in it (a parent folder two of them make at once is made by one,
    // the other finding it there). Only a file's first pass runs ahead (its bytes under a
    // temporary name, then the rename); at its turn the loop ends it as any other copy (a failure
    // reported and tried again slowly, the file counted and marked once there), in the rows'
    // order. Each lane copies one file at a time; each file's room comes off the estimate when it
    // is handed on.
    void sendAhead(const CopyRow& current) {
        if (lanes_.empty() || c_.mustStop() || c_.flag(core::keys::CompressTarget))
            return;
        const QString folder = parentOf(withoutFileScheme(current.path));
        for (const std::unique_ptr<Lane>& lane : lanes_) {
            if (!lane->idle())
                continue;
            if (!sendAhead(current, folder, *lane))
                return;
        }
    }

    // Hands the first row ahead that no lane has taken to the lane, with the rows after it in the
    // same folder, unless that folder is one being written. False when no more goes ahead now.
    bool sendAhead(const CopyRow& current, const QString& folder, Lane& lane) {
        for (auto it = rows_.begin(); it != rows_.end(); ++it) {
            if (it->ahead || it->size == 0)
                continue;
            const QString laterFolder = parentOf(withoutFileScheme(it->path));
            if (laterFolder == folder || std::any_of(lanes_.begin(), lanes_.end(), [&](const auto& other) {
                    return !other->idle() && other->copying->folder == laterFolder;
                }))
                continue;
            // Room for these and the current file; not knowing the room, the copy is tried, as at
            // its own turn.
            qint64 need = current.ahead ? 0 : qint64(current.size);
            std::vector<std::shared_ptr<AheadCopy>> batch;
            for (auto row = it; row != rows_.end() && batch.size() < kFilesPerHandOver; ++row) {
                const QString to = withoutFileScheme(row->path);
                if (row->ahead || row->size == 0 || parentOf(to) != laterFolder)
                    break;
                need += qint64(row->size);
                const qint64 free = freeSpace_.before(need);
                if (free >= 0 && free <= need)
                    break;
                auto ahead = std::make_shared<AheadCopy>();
                ahead->from = withoutFileScheme(row->source);
                ahead->to = to;
                ahead->folder = laterFolder;
                ahead->scanned = row->scanned;
                batch.push_back(std::move(ahead));
            }
            if (batch.empty())
                return false;
            // The sources' bookmarks are opened before they are read.
            auto row = it;
            for (const std::shared_ptr<AheadCopy>& ahead : batch)
                ahead->opened = openBookmark(*row++);
            Lane* on = &lane;
            if (!lane.queue->async([this, batch, on] {
                    // The folder the lane keeps as made last is text of the lane's own, shared
                    // with nothing the loop's thread lets go of.
                    const QString folder(batch.front()->folder.constData(), batch.front()->folder.size());
                    for (const std::shared_ptr<AheadCopy>& ahead : batch) {
                        ahead->began = std::chrono::steady_clock::now();
                        // After a stop, the rest are left for turns that will not come.
                        ahead->made =
                            c_.mustStop() ? ECANCELED : c_.makeFolders(*on->files, folder, &on->lastMade);
                        if (ahead->made == 0)
                            ahead->first =
                                c_.fileCopy_.copyAhead(*on->files, ahead->from, ahead->to, ahead->scanned);
                        ahead->ended = true;
                        ahead->done.signal();
                    }
                })) {
                // Refused (the program is quitting): the rows are copied at their turns.
                for (const std::shared_ptr<AheadCopy>& ahead : batch)
                    if (ahead->opened.isValid())
                        c_.ctx_.bookmarks().quivenLockBookmark(ahead->opened);
                return false;
            }
            row = it;
            for (const std::shared_ptr<AheadCopy>& ahead : batch) {
                row->ahead = ahead;
                freeSpace_.copied(qint64(row->size));
                ++row;
            }
            lane.copying = batch.back();
            return true;
        }
        return false;
    }

    // Files copied ahead whose turn will not come, the loop having ended first (a stop, the
    // tenth error, a card gone). Once its first pass has ended, a file that is on the card is
    // counted and marked as any other; one that is not left nothing behind and says nothing, as
    // a file the loop never reached.
    void settleAhead() {
        for (const CopyRow& row : rows_) {
            if (!row.ahead)
                continue;
            row.ahead->done.wait();
            if (row.ahead->made == 0 && CardFileCopy::arrived(row.ahead->first))
                recordCopied(row, false);
            if (row.ahead->opened.isValid())
                c_.ctx_.bookmarks().quivenLockBookmark(row.ahead->opened);
        }
        for (const std::unique_ptr<Lane>& lane : lanes_)
            lane->copying.reset();
    }

    // Counted and marked only once it is on the card (or in the MTP batch). takeRoom: its size
    // is still to come off the free-space estimate.
    void recordCopied(const CopyRow& row, bool takeRoom = true) {
        const qint64 changed = state_.incrimentChangedBy(qint64(row.size));
        state_.incrimentNumberChanged();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart_).count();
        const float average = seconds > 0 ? float(double(changed) / seconds / 1024 / 1024) : 0.0f;
        if (toCopy_ > 0 && !batch_) {
            const float fraction = float(changed) / float(toCopy_);
            o_.overall(platform::fmt(QStringLiteral("Copied %@ of %@ (%0.2f %%) at %0.2f MB/s"),
                                     core::sizeAsString(quint64(changed)),
                                     core::sizeAsString(quint64(toCopy_)), double(100 * fraction),
                                     double(average)),
                       double(fraction));
        }
        copiedRows_.begin();
        c_.databases_.setOnDap(row.key, QVariant(qint64(row.size)), side_, db_);
        copiedRows_.written();
        if (takeRoom)
            freeSpace_.copied(qint64(row.size));
    }

    // The rows closed, conversions ahead of a loop that stopped or ended called off, the copied
    // rows committed, the music locked again.
    void end() {
        settleAhead();
        rowsLeft_.close();
        if (transcoder_)
            transcoder_->convertAhead(side_, {});
        copiedRows_.commit();
        if (xmlMode_)
            c_.music_.lockItunesXML();
    }

    CardChanges& c_;
    SqliteConnection& db_;
    CardRow& o_;
    const QString drive_;
    const int side_;
    const bool trial_, mtp_;
    // Batch mode only records MTP copies; a mounted card's copies are real whatever it says.
    const bool batch_;
    core::SyncState& state_;
    CopiedRows copiedRows_;
    const player::SideGuard mtpGuard_;
    RemainingGate gate_;
    Totals totals_;
    bool xmlMode_ = false;
    std::unique_ptr<CardFiles> files_;
    FreeSpace freeSpace_{nullptr};
    QString artFolder_, lastArt_, lastMade_;
    qint64 toCopy_ = 0;
    quint64 left_ = 0, begun_ = 0, bytesBegun_ = 0;
    std::chrono::steady_clock::time_point loopStart_;
    SqliteResult rowsLeft_;
    bool more_ = false;
    std::deque<CopyRow> rows_;
    core::Transcoder* transcoder_ = nullptr;
    // The lanes, last: their threads end before what their work touches goes.
    std::vector<std::unique_ptr<Lane>> lanes_;
};

void CardChanges::copyChangesToDrive(const QString& drive, int onSide, int withSide) {
    if (mustStop())
        return;
    CardRow o(ctx_.board(), onSide, __LINE__);
    bool shown = false;
    databases_.inDatabase(withSide, [&](SqliteConnection& db) {
        CopyLoop loop(*this, db, o, drive, withSide);
        shown = loop.run();
    });
    if (!shown || mustStop())
        return;
    o.bar(100);
    o.range(100);
    o.barText(QString());
    o.detail(onSide == 1 ? QStringLiteral("Done copying files to left card")
                         : QStringLiteral("Done copying files to right card"));
    updateDapIcon(o);
}

} // namespace syncengine
