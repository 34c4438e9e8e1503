#include "sync/cardchanges.h"

#include "core/log.h"
#include "platform/logging.h"
#include "player/playerfiles.h"
#include "sync/cardloop.h"
#include "sync/remainingtime.h"

#include <cerrno>

namespace syncengine {

using cardloop::parentOf;
using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqliteConnection;
using platform::SqliteResult;

namespace {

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
    std::unique_ptr<CardFiles> twin() override {
        std::unique_ptr<CardFiles> inner = inner_->twin();
        return inner ? std::make_unique<KeepingCardFiles>(std::move(inner), kept_) : nullptr;
    }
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
                         CardReports& reports, CardFileCopy& fileCopy,
                         player::mtp::MtpFileTransfers* transfers, CardMusicAccess& music,
                         player::PictureRefresh& pictures)
    : ctx_(ctx), databases_(databases), drives_(drives), reports_(reports), fileCopy_(fileCopy),
      transfers_(transfers), music_(music), pictures_(pictures) {}

bool CardChanges::flag(const core::FlagKey& key) const {
    return ctx_.settings().get(key);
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
    o.barText(RemainingTime::remainingTimeText(elapsed, done, total, flag(core::keys::DetailedTimeDisplay)));
}

void CardChanges::updateDapIcon(const CardRow& o) {
    // The player's and the cards' pictures put back (the album covers of the copies), in order
    // with what the loop shows; the pictures hand themselves to the main thread.
    if (o.on())
        pictures_.updateDapIcon();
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

bool CardChanges::reportMtpOutcome(player::mtp::MtpTransferOutcome outcome, const QString& verb,
                                   const QString& operation) {
    using player::mtp::MtpTransferOutcome;
    switch (outcome) {
    case MtpTransferOutcome::Done:
    case MtpTransferOutcome::Recorded:
        return true;
    case MtpTransferOutcome::Stopped:
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Stopped: %{public}@"), operation);
        return false;
    case MtpTransferOutcome::Gone:
        reports_.reportErrorString(QStringLiteral("The player is gone."), operation);
        return false;
    case MtpTransferOutcome::Refused:
        // The player answered: this file's error alone.
        reports_.reportFileError(platform::fmt(QStringLiteral("The player refused the %@."), verb), operation);
        return false;
    case MtpTransferOutcome::Failed:
        reports_.reportErrorString(platform::fmt(QStringLiteral("The player refused the %@."), verb), operation);
        return false;
    case MtpTransferOutcome::Skipped:
        reports_.reportErrorString(platform::fmt(QStringLiteral("The %@ could not be sent."), verb), operation);
        return false;
    }
    return false;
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

void CardChanges::newSync() {
    reports_.newSync();
    fileCopy_.newSync();
    if (kept_)
        kept_->newSync();
}

bool CardChanges::cardConnected(const QString& drive, int side, bool mtp, const QString& abortLog,
                                const QString& phase) {
    if (mtp || drives_.isVolumeMounted(drive))
        return true;
    logTo(LogChannel::Sync, LogLevel::Info, abortLog, drive);
    cardNotConnected(drive, side, phase);
    return false;
}

bool CardChanges::stepRows(SqliteConnection& db, const QString& list, const QString& pattern, qint64 total,
                           CardRow& o, const QString& stopLog,
                           const std::function<bool(SqliteResult& row, qint64 number)>& item) {
    RemainingGate gate;
    bool stopped = false;
    qint64 done = 0;
    SqliteResult r = db.executeQuery(list, {pattern});
    while (r.next()) {
        if (mustStop()) {
            logTo(LogChannel::Sync, LogLevel::Info, stopLog);
            stopped = true;
            break;
        }
        ++done;
        o.bar(double(done));
        if (!item(r, done))
            break;
        o.bar(double(done));
        showRemaining(o, gate, done, total);
        logTo(LogChannel::Sync, LogLevel::Debug, QStringLiteral("Next file..."));
    }
    r.close();
    return stopped;
}

} // namespace syncengine
