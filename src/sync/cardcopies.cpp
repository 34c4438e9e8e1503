// Copies: the tracks new or changed since the card was last synced, from the library to a mounted
// card (through the card's file copy, converting where the settings say) or to an MTP player.
#include "sync/cardchanges.h"

#include "core/helpers.h"
#include "core/log.h"
#include "platform/logging.h"
#include "player/playerfiles.h"
#include "sync/cardloop.h"

#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <deque>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqliteConnection;
using platform::SqliteResult;
using namespace cardloop;

namespace {

// A row of the copy list, read ahead of its copy.
struct CopyRow {
    QString source;
    quint64 size = 0;
    QString path;
    QByteArray bookmark;
    QString key;
    core::SourceStamp scanned; // the source as the library scan found it
};
// How many rows past the one being copied are read, and their sources named to the transcoder: at
// least as many as it converts ahead of a side.
constexpr size_t kRowsAhead = 8;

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

void CardChanges::copyChangesToDrive(const QString& drive, int onSide, int withSide) {
    if (mustStop())
        return;
    const bool trial = flag(core::keys::Trialrun);
    const bool mtp = flag(core::keys::Mtpdevice);
    // Batch mode only records MTP copies; a mounted card's copies are real whatever it says.
    const bool batch = mtp && flag(core::keys::BatchMTPCommands);
    CardRow o(ctx_.board(), onSide, __LINE__);
    bool shown = false;
    databases_.inDatabase(withSide, [&](SqliteConnection& db) {
        RemainingGate gate;
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Copy new or updated files from OSX to the DAP "));
        if (!cardConnected(drive, withSide, mtp,
                           QStringLiteral("Drive is not connected: Aborting copy to card %{public}@"),
                           QStringLiteral("copies")))
            return;
        const QString pattern = rootPattern(drive);
        const Totals totals = readTotals(db, kCountCopies, pattern);
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Must update %lld items with size of %{public}@ on %{public}@"), totals.count,
              core::sizeAsString(totals.bytes), drive);
        shown = true;
        o.startBar(double(totals.bytes));
        o.detail(QStringLiteral("Saving tracks and cover art to DAP..."));
        o.barText(QStringLiteral("Copying changes..."));

        music_.unlockAdditionalFolder();
        const bool xmlMode = !music_.isNativeAccess();
        if (xmlMode)
            music_.unlockiTunesXML();

        std::unique_ptr<CardFiles> files;
        const player::SideGuard mtpGuard = player::PlayerFiles::guardMtp(withSide, drive);
        bool open = true;
        if (!trial && !mtp && totals.count > 0)
            open = static_cast<bool>(files = openCard(withSide, drive));
        FreeSpace freeSpace(files.get());
        const QString artFolder = ctx_.cacheFolders().tempArtLocation();
        QString lastArt, lastMade;
        core::SyncState& state = ctx_.syncState();
        const qint64 toCopy = state.changeTotals().bytesToCopy.load();
        quint64 left = quint64(totals.count), begun = 0, bytesBegun = 0;
        const auto loopStart = std::chrono::steady_clock::now();
        CopiedRows copiedRows(db);

        SqliteResult r = open ? db.executeQuery(kListCopies, {pattern}) : SqliteResult();
        // The rows are read a few ahead of the copy, and the transcoder is told the sources they
        // name: the next files convert while this one converts or copies. Only a conversion ahead
        // is affected; each file is still converted when its copy asks for it, if not done yet.
        core::Transcoder* transcoder = trial || !flag(core::keys::CompressTarget) ? nullptr
                                       : mtp                            ? ctx_.transcoder()
                                                                        : fileCopy_.transcoder();
        std::deque<CopyRow> rows;
        bool more = open;
        for (;;) {
            while (more && rows.size() <= kRowsAhead) {
                if (!(more = r.next()))
                    break;
                rows.push_back({r.text(1), quint64(r.longLongInt(2)), r.text(3), r.blob(4), r.text(5),
                                r.isNull(6) ? core::SourceStamp()
                                            : core::SourceStamp{r.longLongInt(6), r.longLongInt(7)}});
            }
            if (rows.empty() || mustStop())
                break;
            const CopyRow row = std::move(rows.front());
            rows.pop_front();
            const QString& source = row.source;
            const quint64 size = row.size;
            const QString& path = row.path;
            const QByteArray& bookmark = row.bookmark;
            const QString& key = row.key;
            if (transcoder) {
                // This file first, as the one asked for next; a file of no size is never copied.
                QStringList next;
                if (size > 0)
                    next << withoutFileScheme(source);
                for (const CopyRow& later : rows)
                    if (later.size > 0)
                        next << withoutFileScheme(later.source);
                transcoder->convertAhead(withSide, next);
            }

            QUrl opened;
            if (!bookmark.isEmpty()) {
                QString error;
                const QString resolved = music_.resolveBookmark(bookmark, &error);
                if (resolved.isEmpty()) {
                    logTo(LogChannel::General, LogLevel::Error,
                          QStringLiteral("Unable to resolve bookmark data to URL: %@"), error);
                } else {
                    opened = QUrl::fromLocalFile(resolved);
                    ctx_.bookmarks().unlockBookmark(opened);
                }
            }
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("%lld Copy %{public}@ to %{public}@ size %lld of %lld"), qint64(left),
                  source, path, qint64(size), qint64(totals.bytes));
            bytesBegun += size;
            --left;
            ++begun;
            o.bar(double(bytesBegun));

            bool gone = false;
            if (!trial) {
                const QString from = withoutFileScheme(source);
                const QString to = withoutFileScheme(path);
                // Named only when a failure is reported.
                const auto operation = [&] {
                    return platform::fmt(QStringLiteral("Copying %@ to %@"), from, to);
                };
                if (files)
                    files->beginItem(path);
                o.detail(lastComponent(path));
                // The cover is decoded by the window only when the album changes.
                const QString art = albumArtPath(artFolder, from);
                if (art != lastArt) {
                    lastArt = art;
                    if (!art.isEmpty() && QFileInfo::exists(art))
                        o.image(QUrl::fromLocalFile(art));
                }
                // Over MTP nothing about space is known before the copy: -1, which never counts as
                // too little.
                const qint64 free = mtp ? -1 : freeSpace.before(qint64(size));
                bool ok = false;
                if (quint64(free) <= size) {
                    reports_.cardFull(withSide);
                    reports_.reportErrorString(
                        QStringLiteral("Out of space"),
                        platform::fmt(QStringLiteral("Out of space copying %@ to %@"), source, path));
                } else if (size == 0) {
                    // Nothing the library knows the size of is copied, counted or marked.
                } else if (mtp) {
                    QString why;
                    if (mtpGuard.check(to, &why) != 0) {
                        logTo(LogChannel::Sync, LogLevel::Error,
                              QStringLiteral("Refusing to copy to %{public}@: %{public}@"), to, why);
                        reports_.reportError(EPERM, operation());
                    } else if (transfers_ && fileCopy_.checkTrackSource(from, row.scanned, operation())) {
                        // The client reads the source when it runs: it gets only the file the scan found.
                        const auto t0 = std::chrono::steady_clock::now();
                        const TransferOutcome outcome = transfers_->copyFileUsingMTPFrom(from, to, withSide);
                        ok = outcome == TransferOutcome::Done || outcome == TransferOutcome::Recorded;
                        // A track that did not reach the player is an error, as in the batch.
                        if (!ok)
                            reports_.reportErrorString(outcome == TransferOutcome::Failed
                                                           ? QStringLiteral("The player refused the copy.")
                                                           : QStringLiteral("The copy could not be sent."),
                                                       operation());
                        state.incrimentOverallProgressNumberBy(size);
                        const double took =
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                        if (took > 0)
                            logTo(LogChannel::Sync, LogLevel::Info,
                                  QStringLiteral("%0.05f MB/s to copy %{public}@"),
                                  double(float(double(size) / took / 1024 / 1024)), lastComponent(path));
                    }
                } else {
                    const int made = makeFolders(*files, parentOf(to), &lastMade);
                    if (made)
                        core::LogToWindow(ctx_.logWindow(),
                                          QStringLiteral("Error creating a directory on the DAP for %@: %@"),
                                          path, errorText(made));
                    const auto t0 = std::chrono::steady_clock::now();
                    if (made == ENODEV) {
                        driveGone(made, operation());
                        gone = true;
                    } else {
                        const CopyResult copied = fileCopy_.copyFile(*files, from, to, withSide, row.scanned);
                        ok = copied.done;
                        gone = copied.error == ENODEV;
                        state.incrimentOverallProgressNumberBy(size);
                    }
                    const double took =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    if (took > 0 && !gone)
                        logTo(LogChannel::Sync, LogLevel::Info,
                              QStringLiteral("%0.05f MB/s to copy %{public}@"),
                              double(float(double(size) / took / 1024 / 1024)), lastComponent(path));
                }
                if (ok) {
                    // Counted and marked only once it is on the card (or in the MTP batch).
                    const qint64 changed = state.incrimentChangedBy(qint64(size));
                    state.incrimentNumberChanged();
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count();
                    const float average = seconds > 0 ? float(double(changed) / seconds / 1024 / 1024) : 0.0f;
                    if (toCopy > 0 && !batch) {
                        const float fraction = float(changed) / float(toCopy);
                        o.overall(platform::fmt(QStringLiteral("Copied %@ of %@ (%0.2f %%) at %0.2f MB/s"),
                                                core::sizeAsString(quint64(changed)),
                                                core::sizeAsString(quint64(toCopy)), double(100 * fraction),
                                                double(average)),
                                  double(fraction));
                    }
                    copiedRows.begin();
                    databases_.setOnDap(key, QVariant(qint64(size)), withSide, db);
                    copiedRows.written();
                    freeSpace.copied(qint64(size));
                } else {
                    freeSpace.forget();
                }
            }
            if (!gone)
                showRemaining(o, gate, qint64(begun), totals.count);
            if (opened.isValid())
                ctx_.bookmarks().quivenLockBookmark(opened);
            if (gone)
                break;
        }
        r.close();
        // Conversions ahead of a loop that stopped or ended are not wanted any more.
        if (transcoder)
            transcoder->convertAhead(withSide, {});
        copiedRows.commit();
        if (xmlMode)
            music_.lockItunesXML();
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
