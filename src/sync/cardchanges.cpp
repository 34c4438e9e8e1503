#include "sync/cardchanges.h"

#include "core/helpers.h"
#include "core/log.h"
#include "platform/logging.h"
#include "player/playerfiles.h"
#include "sync/samecontent.h"

#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <deque>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqliteConnection;
using platform::SqliteResult;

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

const QString kCountMoves =
    QStringLiteral("select count(*),sum(OSXOSize) from `items` where MustMove = 1 and filePath like ?");
// The rows also give their key: a converted track's key carries the converted extension, not its
// path's, so the row is found by the key it has; and the track's source, which the card's file
// must match before it takes the track's name.
const QString kListMoves =
    QStringLiteral("select UUID, OSXOSize,filePath,moveSource,key,sourceFile from `items` "
                   "where MustMove = 1 and filePath like ?");
// A move that failed becomes a copy from the library in the same sync: the copies come later.
const QString kMoveToCopy =
    QStringLiteral("update `items` set MustMove=0, MustUpdate=1 where key=? and sourceFile<>''");
const QString kCountDeletes =
    QStringLiteral("select count(*),sum(OSXOSize) from `items` where MustDelete = 1 and filePath like ?");
const QString kListDeletes =
    QStringLiteral("select UUID, OSXSize,filePath from `items` where MustDelete = 1 and filePath like ?");
const QString kCountCopies =
    QStringLiteral("select count(*),sum(OSXOSize) from `items` where MustUpdate = 1 and filePath like ?");
const QString kListCopies =
    QStringLiteral("select UUID,sourceFile, OSXOSize,filePath,SandBoxBookMark,key,scannedSize,scannedTime "
                   "from `items` where MustUpdate = 1 and filePath like ?");
const QString kCountFolders =
    QStringLiteral("select count(*) from `items` where MustDelete = 1 and filePath like ?");
const QString kListFolders = QStringLiteral("select UUID, OSXSize,filePath from `items` where MustDelete = 1 "
                                            "and filePath like ? ORDER BY filePath DESC");

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file URL's text as the path it names: every "file://" removed.
QString withoutFileScheme(QString text) {
    return text.remove(QStringLiteral("file://"));
}

QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Contains the root anywhere, as the rows have always been selected: "%" and "_" in the root
// act as wildcards, which the guard makes harmless (a row of another root is refused).
QString rootPattern(const QString& root) {
    return QLatin1Char('%') + root + QLatin1Char('%');
}

struct Totals {
    qint64 count = 0;
    quint64 bytes = 0;
};

Totals readTotals(SqliteConnection& db, const QString& sql, const QString& pattern) {
    Totals t;
    SqliteResult r = db.executeQuery(sql, {pattern});
    if (r.next()) {
        t.count = r.longLongInt(0);
        if (r.columnCount() > 1)
            t.bytes = quint64(r.longLongInt(1));
    }
    r.close();
    return t;
}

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

// The card's file layer with the library's own files on the card out of reach: whatever the rows
// say, no change removes one, moves one away or writes over one. The marking has taken such
// changes off already; this is the last word before the card is touched.
class KeepingCardFiles : public CardFiles {
public:
    KeepingCardFiles(std::unique_ptr<CardFiles> inner, const LibraryFilesOnCards& kept)
        : inner_(std::move(inner)), kept_(kept) {}

    const QString& root() const override { return inner_->root(); }
    int check(const QString& path) override { return inner_->check(path); }
    void beginItem(const QString& path) override { inner_->beginItem(path); }
    int status(const QString& path, CardStat* out) override { return inner_->status(path, out); }
    int removeFile(const QString& path) override {
        const int refused = refusal(path);
        return refused ? refused : inner_->removeFile(path);
    }
    // Only an empty folder goes: a folder that holds a kept file stays by itself.
    int removeFolder(const QString& path) override { return inner_->removeFolder(path); }
    int makeFolder(const QString& path) override { return inner_->makeFolder(path); }
    // Never over a file: only the file taken away matters.
    int moveNoReplace(const QString& from, const QString& to) override {
        const int refused = refusal(from);
        return refused ? refused : inner_->moveNoReplace(from, to);
    }
    int replace(const QString& from, const QString& to) override {
        const int refused = refusal(to);
        return refused ? refused : inner_->replace(from, to);
    }
    int createNew(const QString& path, int* fd) override { return inner_->createNew(path, fd); }
    int write(int fd, const char* data, qint64 size, qint64* written) override {
        return inner_->write(fd, data, size, written);
    }
    int closeFile(int fd) override { return inner_->closeFile(fd); }
    int freeSpace(qint64* bytes) override { return inner_->freeSpace(bytes); }
    int openSource(const QString& path, int* fd, core::SourceStamp* found) override {
        return inner_->openSource(path, fd, found);
    }
    int read(int fd, char* buffer, qint64 size, qint64* got) override {
        return inner_->read(fd, buffer, size, got);
    }
    int statSource(int fd, core::SourceStamp* found) override { return inner_->statSource(fd, found); }

private:
    int refusal(const QString& path) const {
        if (!kept_.contains(path))
            return 0;
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("Refusing to change %{public}@: it is a music file of the library"), path);
        return EPERM;
    }

    std::unique_ptr<CardFiles> inner_;
    const LibraryFilesOnCards& kept_;
};

} // namespace

CardChanges::CardChanges(core::AppContext& ctx, core::SideDatabases& databases, CardDrives& drives,
                         CardReports& reports, CardFileCopy& fileCopy, CardTransfers* transfers,
                         CardMusicAccess& music, CardDisplay& display)
    : ctx_(ctx), databases_(databases), drives_(drives), reports_(reports), fileCopy_(fileCopy),
      transfers_(transfers), music_(music), display_(display) {}

bool CardChanges::flag(const char* key) const {
    return ctx_.settings().flag(QString::fromLatin1(key));
}

bool CardChanges::mustStop() const {
    return ctx_.syncState().mustStop();
}

bool CardChanges::RemainingGate::due() {
    const auto now = Clock::now();
    if (now - start > std::chrono::seconds(2) && now - last > std::chrono::seconds(1)) {
        last = now;
        return true;
    }
    return false;
}

void CardChanges::showRemaining(CardRow& o, RemainingGate& gate, qint64 done, qint64 total) {
    if (!gate.due())
        return;
    const double elapsed = std::chrono::duration<double>(RemainingGate::Clock::now() - gate.start).count();
    o.barText(display_.remainingTimeText(elapsed, done, total, flag("detailedTimeDisplay")));
}

void CardChanges::updateDapIcon(const CardRow& o) {
    // The player's and the cards' pictures put back (the album covers of the copies), in order
    // with what the loop shows; the pictures hand themselves to the main thread.
    if (o.on())
        display_.updateDapIcon();
}

void CardChanges::endDisplay(CardRow& o, bool updating, double value, double maximum) {
    if (updating)
        o.detail(QStringLiteral("Updating DAP..."));
    updateDapIcon(o);
    o.bar(value);
    o.range(maximum);
    o.detail(QString());
    o.barText(QString());
}

void CardChanges::driveGone(int error, const QString& operation) {
    logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("The card is gone: %{public}@"), operation);
    reports_.reportError(error, operation);
}

void CardChanges::cardNotConnected(const QString& drive, int side, const QString& phase) {
    // The card's work is not done: an error of the sync, whatever the other card received.
    reports_.reportErrorString(
        QStringLiteral("The card is not connected."),
        platform::fmt(QStringLiteral("Card %d (%@): the %@ were not made."), side, drive, phase));
}

std::unique_ptr<CardFiles> CardChanges::openCard(int side, const QString& root) {
    // A card of the same name put in the chosen one's place must not receive its changes.
    if (!drives_.isChosenCard(side)) {
        driveGone(ENODEV, platform::fmt(QStringLiteral("Checking the card at %@"), root));
        return nullptr;
    }
    std::unique_ptr<CardFiles> files = drives_.filesOn(side, root);
    if (files && kept_)
        files = std::make_unique<KeepingCardFiles>(std::move(files), *kept_);
    return files;
}

int CardChanges::makeFolders(CardFiles& files, const QString& folder, QString* lastMade) {
    if (lastMade && *lastMade == folder)
        return 0;
    const QString& root = files.root();
    if (folder == root)
        return 0;
    if (!player::PlayerFiles::isBelow(root, folder))
        return EPERM;
    // Most folders exist already (a new track of a known album): one attempt says so. A missing
    // parent is made first, from the top down, each in a folder whose real path was checked.
    int err = files.makeFolder(folder);
    if (err == ENOENT) {
        err = makeFolders(files, parentOf(folder), nullptr);
        if (err == 0)
            err = files.makeFolder(folder);
    }
    if (err == EEXIST) {
        CardStat st;
        err = files.status(folder, &st);
        if (err == 0 && !st.isFolder)
            err = ENOTDIR;
    }
    if (err == 0 && lastMade)
        *lastMade = folder;
    return err;
}

QString CardChanges::albumArtPath(const QString& artFolder, const QString& source) {
    // The last three components found from the end: this runs once per file copied.
    const qsizetype last = source.lastIndexOf(QLatin1Char('/'));
    const qsizetype album = last > 0 ? source.lastIndexOf(QLatin1Char('/'), last - 1) : -1;
    if (album < 0)
        return QString();
    const qsizetype artist = album > 0 ? source.lastIndexOf(QLatin1Char('/'), album - 1) : -1;
    QString path = artFolder;
    path.append(QStringView(source).mid(artist + 1, last - artist - 1)); // "Artist/Album"
    return path.append(QStringLiteral("/folder.jpg"));
}

// ---------------------------------------------------------------------------------------------
// Moves

void CardChanges::newSync() {
    reports_.newSync();
    fileCopy_.newSync();
    if (kept_)
        kept_->newSync();
}

void CardChanges::makeChangesOnDrive(const QString& drive, int onSide, int withSide) {
    if (flag("mtpdevice"))
        return;
    if (flag("neverDeleteFiles")) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Settings set to never delete files from dap... skipping"));
        return;
    }
    if (mustStop())
        return;
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Moving or renaming files on the DAP that must be modified"));
    if (!drives_.isVolumeMounted(drive)) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Drive is not connected: Aborting move changes from %{public}@"), drive);
        cardNotConnected(drive, withSide, QStringLiteral("moves"));
        return;
    }
    const bool trial = flag("trialrun");
    CardRow o(ctx_.board(), onSide, __LINE__);
    bool stopped = false;
    databases_.inDatabase(withSide, [&](SqliteConnection& db) {
        const QString pattern = rootPattern(drive);
        const Totals totals = readTotals(db, kCountMoves, pattern);
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Must move %lld items with size of %{public}@ on %{public}@"), totals.count,
              core::sizeAsString(totals.bytes), drive);
        o.startBar(double(totals.count));
        o.detail(QStringLiteral("Moving files on the DAP..."));

        std::unique_ptr<CardFiles> files;
        if (!trial && totals.count > 0 && !(files = openCard(withSide, drive)))
            return;
        // Moves are made on mounted cards only; the delete of a file that is not the track's
        // asks for a guard of the other kind all the same.
        const player::SideGuard noMtpGuard = player::PlayerFiles::guardMtp(withSide, drive);
        RemainingGate gate;
        QString lastMade;
        qint64 done = 0;
        SqliteResult r = db.executeQuery(kListMoves, {pattern});
        while (r.next()) {
            if (mustStop()) {
                logTo(LogChannel::Sync, LogLevel::Info,
                      QStringLiteral("Muststop flag is set - aborting moves"));
                stopped = true;
                break;
            }
            const QString destination = r.text(2);
            const QString source = r.text(3);
            const QString key = r.text(4);
            const QString trackSource = r.text(5);
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%lld/%lld Move %{public}@"), done,
                  totals.count, destination);
            ++done;
            o.bar(double(done));
            o.detail(platform::fmt(QStringLiteral("Moving \"%@\"..."), lastComponent(destination)));
            if (!trial) {
                files->beginItem(destination);
                const QString operation =
                    platform::fmt(QStringLiteral("Moving %@ to %@"), source, destination);
                CardStat st;
                int err = files->status(source, &st);
                qint64 size = 0;
                const bool sourceGone = err == ENOENT;
                if (err == 0 && st.isFolder)
                    err = EISDIR; // rows to move are files: a folder there is not what was found
                // The pairing went by size alone: the card's file takes the track's name only when
                // it holds the track's music.
                const ContentMatch match =
                    err == 0 ? sameContent(source, withoutFileScheme(trackSource)) : ContentMatch::Same;
                int made = 0;
                if (err == 0 && match == ContentMatch::Same) {
                    size = st.size;
                    made = makeFolders(*files, parentOf(destination), &lastMade);
                    err = made ? made : files->moveNoReplace(source, destination);
                }
                if (err == ENODEV) {
                    driveGone(err, operation);
                    break;
                }
                if (sourceGone) {
                    // Nothing left to move: the move counts as done, with nothing moved, and the
                    // row goes, as no file will be at its path.
                    databases_.setOffDap(key, withSide, db);
                    ctx_.syncState().incrimentNumberDeleted();
                    ctx_.syncState().incrimentDeletedBy(0);
                } else if (err == 0 && match != ContentMatch::Same) {
                    // The track is copied from the library instead. Another track's file, or the
                    // person's own of that size, goes as every file of the music folder the
                    // library does not know goes; a file that could not be read stays where it is.
                    db.executeUpdate(kMoveToCopy, {key});
                    if (match == ContentMatch::Unreadable) {
                        logTo(LogChannel::Sync, LogLevel::Info,
                              QStringLiteral("%{public}@ could not be compared with %{public}@: the track "
                                             "is copied instead, the file stays"),
                              source, trackSource);
                    } else {
                        logTo(LogChannel::Sync, LogLevel::Info,
                              QStringLiteral("%{public}@ has the size of %{public}@ but other content: "
                                             "the track is copied instead"),
                              source, trackSource);
                        if (!removeFromPlayer(files.get(), noMtpGuard, false, source, withSide, db, false))
                            break;
                    }
                } else if (made && made != EPERM) {
                    // The folder the file would go to cannot be made (a name the card refuses, a full
                    // card, a file in its place): the file stays, and the track's copy, which makes
                    // the folder again, reports the failure if it lasts.
                    logTo(LogChannel::Sync, LogLevel::Error,
                          QStringLiteral("Unable to create a directory: %{public}@"),
                          platform::fmt(QStringLiteral("%@: %@"), parentOf(destination), errorText(made)));
                    db.executeUpdate(kMoveToCopy, {key});
                } else if (err) {
                    // A name taken (also by a case variant), a path outside the card (its folder
                    // too), the file gone between its check and its move: the file stays where it
                    // is, the failure is counted, and the track is copied from the library instead.
                    logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Error moving: %{public}@"),
                          platform::fmt(QStringLiteral("%@: %@"), operation, errorText(err)));
                    reports_.reportError(err, operation);
                    db.executeUpdate(kMoveToCopy, {key});
                } else {
                    ctx_.syncState().incrimentNumberDeleted();
                    ctx_.syncState().incrimentDeletedBy(size);
                }
            }
            o.bar(double(done));
            showRemaining(o, gate, done, totals.count);
            logTo(LogChannel::Sync, LogLevel::Debug, QStringLiteral("Next file..."));
        }
        r.close();
    });
    // Emptying runs a unit on each side's queue, which must not be started from inside one: in
    // the parallel sync the two cards' units would wait for each other.
    if (stopped)
        databases_.emptyDatabases();
    endDisplay(o, true, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Deletes

bool CardChanges::removeFromPlayer(CardFiles* files, const player::SideGuard& mtpGuard, bool mtp,
                                   const QString& path, int withSide, SqliteConnection& db, bool folder) {
    if (mtp) {
        QString why;
        if (mtpGuard.check(path, &why) != 0) {
            logTo(LogChannel::Sync, LogLevel::Error,
                  QStringLiteral("Refusing to delete %{public}@: %{public}@"), path, why);
        } else if (transfers_) {
            const TransferOutcome outcome = transfers_->deleteFileUsingMTPFrom(path, withSide);
            const QString operation = platform::fmt(
                folder ? QStringLiteral("Removing the folder %@") : QStringLiteral("Deleting %@"), path);
            if (outcome == TransferOutcome::Refused)
                reports_.reportFileError(QStringLiteral("The player refused the delete."), operation);
            else if (outcome == TransferOutcome::Failed)
                reports_.reportErrorString(QStringLiteral("The player refused the delete."), operation);
            else if (outcome == TransferOutcome::Skipped)
                reports_.reportErrorString(QStringLiteral("The delete could not be sent."), operation);
        }
        return true;
    }
    files->beginItem(path);
    qint64 size = 0;
    CardStat st;
    int err = files->status(path, &st);
    if (err == 0) {
        size = st.size;
        // Files only are unlinked. Only an empty folder goes: whatever the database does not know
        // of (written since the scan, in a folder the scan could not list, a file whose delete
        // failed) keeps its folder.
        err = folder ? files->removeFolder(path) : files->removeFile(path);
    }
    const auto operation = [&] {
        return platform::fmt(
            folder ? QStringLiteral("Removing the folder %@") : QStringLiteral("Deleting %@"), path);
    };
    if (err == ENODEV) {
        driveGone(err, operation());
        return false;
    }
    if (err == 0 || err == ENOENT) {
        logTo(LogChannel::Sync, LogLevel::Info,
              err ? QStringLiteral("marking file as deleted because its not found.")
                  : QStringLiteral("Marking as deleted"));
        databases_.setOffDap(path, withSide, db);
        ctx_.syncState().incrimentNumberDeleted();
        ctx_.syncState().incrimentDeletedBy(size);
    } else if (folder && (err == ENOTEMPTY || err == EEXIST)) {
        // A folder that holds what the database does not know of (written since the scan, a file
        // whose delete failed) is kept on purpose.
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Keeping %{public}@: it is not empty"), path);
    } else {
        // A folder where a file was expected, a read-only card or folder, a path outside the
        // card: it stays, and so does its row; the sync did not do what it set out to.
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Error deleting: %{public}@"),
              platform::fmt(QStringLiteral("%@: %@"), path, errorText(err)));
        reports_.reportError(err, operation());
    }
    return true;
}

void CardChanges::deleteChangesFromDrive(const QString& drive, int onSide, int withSide) {
    if (flag("neverDeleteFiles")) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Settings set to never delete files from dap... skipping"));
        return;
    }
    if (mustStop())
        return;
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Delete unnecessary files on the DAP that arent supposed to exist"));
    const bool mtp = flag("mtpdevice");
    if (!mtp && !drives_.isVolumeMounted(drive)) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Drive is not connected: Aborting delete changes from %{public}@"), drive);
        cardNotConnected(drive, withSide, QStringLiteral("deletes"));
        return;
    }
    const bool trial = flag("trialrun");
    CardRow o(ctx_.board(), onSide, __LINE__);
    databases_.inDatabase(withSide, [&](SqliteConnection& db) {
        const QString pattern = rootPattern(drive);
        const Totals totals = readTotals(db, kCountDeletes, pattern);
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Must delete %lld items with size of %{public}@ on %{public}@"), totals.count,
              core::sizeAsString(totals.bytes), drive);
        o.startBar(double(totals.count));
        o.detail(QStringLiteral("Removing outdated files from DAP..."));

        std::unique_ptr<CardFiles> files;
        const player::SideGuard mtpGuard = player::PlayerFiles::guardMtp(withSide, drive);
        if (!trial && !mtp && totals.count > 0 && !(files = openCard(withSide, drive)))
            return;
        RemainingGate gate;
        qint64 done = 0;
        SqliteResult r = db.executeQuery(kListDeletes, {pattern});
        while (r.next()) {
            if (mustStop()) {
                logTo(LogChannel::Sync, LogLevel::Info,
                      QStringLiteral("Muststop flag is set - aborting deletes"));
                break;
            }
            const QString path = r.text(2);
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%lld/%lld Delete %@"), done, totals.count,
                  path);
            ++done;
            o.bar(double(done));
            o.detail(platform::fmt(QStringLiteral("Removing %lld \"%@\"..."), done, lastComponent(path)));
            if (!trial && !removeFromPlayer(files.get(), mtpGuard, mtp, path, withSide, db, false))
                break;
            showRemaining(o, gate, done, totals.count);
            o.bar(double(done));
            logTo(LogChannel::Sync, LogLevel::Debug, QStringLiteral("Next file..."));
        }
        r.close();
    });
    endDisplay(o, false, 100, 100);
}

// ---------------------------------------------------------------------------------------------
// Copies

void CardChanges::copyChangesToDrive(const QString& drive, int onSide, int withSide) {
    if (mustStop())
        return;
    const bool trial = flag("trialrun");
    const bool mtp = flag("mtpdevice");
    // Batch mode only records MTP copies; a mounted card's copies are real whatever it says.
    const bool batch = mtp && flag("batchMTPCommands");
    CardRow o(ctx_.board(), onSide, __LINE__);
    bool shown = false;
    databases_.inDatabase(withSide, [&](SqliteConnection& db) {
        RemainingGate gate;
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Copy new or updated files from OSX to the DAP "));
        if (!mtp && !drives_.isVolumeMounted(drive)) {
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("Drive is not connected: Aborting copy to card %{public}@"), drive);
            cardNotConnected(drive, withSide, QStringLiteral("copies"));
            return;
        }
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
        core::Transcoder* transcoder = trial || !flag("compressTarget") ? nullptr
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

// ---------------------------------------------------------------------------------------------
// Empty folders

void CardChanges::deleteDirectoryChangesFromDrive(const QString& drive, int onSide, int withSide) {
    if (flag("neverDeleteFiles")) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Settings set to never delete files from dap... skipping"));
        return;
    }
    if (mustStop())
        return;
    const bool trial = flag("trialrun");
    const bool mtp = flag("mtpdevice");
    CardRow o(ctx_.board(), onSide, __LINE__);
    bool stopped = false;
    databases_.inDatabase(withSide, [&](SqliteConnection& db) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Delete unnecessary directories on the DAP that arent supposed to exist"));
        RemainingGate gate;
        if (!mtp && !drives_.isVolumeMounted(drive)) {
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("Drive is not connected: Aborting delete changes from %{public}@"), drive);
            cardNotConnected(drive, withSide, QStringLiteral("empty-folder removals"));
            return;
        }
        const QString pattern = rootPattern(drive);
        const Totals totals = readTotals(db, kCountFolders, pattern);
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Must delete %lld empty folders on %{public}@"), totals.count, drive);
        o.startBar(double(totals.count));
        o.detail(QStringLiteral("Removing empty directories from DAP..."));

        std::unique_ptr<CardFiles> files;
        const player::SideGuard mtpGuard = player::PlayerFiles::guardMtp(withSide, drive);
        if (!trial && !mtp && totals.count > 0 && !(files = openCard(withSide, drive)))
            return;
        qint64 done = 0;
        SqliteResult r = db.executeQuery(kListFolders, {pattern});
        while (r.next()) {
            if (mustStop()) {
                logTo(LogChannel::Sync, LogLevel::Info,
                      QStringLiteral("Muststop flag is set - aborting deletes"));
                stopped = true;
                break;
            }
            const QString path = r.text(2);
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%lld/%lld Delete %{public}@"), done,
                  totals.count, path);
            ++done;
            o.bar(double(done));
            o.detail(platform::fmt(QStringLiteral("Removing \"%@\"..."), lastComponent(path)));
            if (!trial && !removeFromPlayer(files.get(), mtpGuard, mtp, path, withSide, db, true))
                break;
            showRemaining(o, gate, done, totals.count);
            o.bar(double(done));
            logTo(LogChannel::Sync, LogLevel::Debug, QStringLiteral("Next file..."));
        }
        r.close();
    });
    if (stopped)
        databases_.emptyDatabases();
    endDisplay(o, true, 100, 100);
}

} // namespace syncengine
