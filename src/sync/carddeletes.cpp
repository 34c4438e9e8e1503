// Deletes: the files the library no longer sends to the card, on a mounted card or over MTP; and
// the one delete every loop uses, removeFromPlayer.
#include "sync/cardchanges.h"

#include "core/helpers.h"
#include "platform/logging.h"
#include "player/playerfiles.h"
#include "sync/cardloop.h"

#include <cerrno>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqliteConnection;
using platform::SqliteResult;
using namespace cardloop;

namespace {

const QString kCountDeletes =
    QStringLiteral("select count(*),sum(OSXOSize) from `items` where MustDelete = 1 and filePath like ?");
const QString kListDeletes =
    QStringLiteral("select UUID, OSXSize,filePath from `items` where MustDelete = 1 and filePath like ?");

} // namespace

bool CardChanges::removeFromPlayer(CardFiles* files, const player::SideGuard& mtpGuard, bool mtp,
                                   const QString& path, int withSide, SqliteConnection& db, bool folder) {
    if (mtp) {
        QString why;
        if (mtpGuard.check(path, &why) != 0) {
            logTo(LogChannel::Sync, LogLevel::Error,
                  QStringLiteral("Refusing to delete %{public}@: %{public}@"), path, why);
        } else if (transfers_) {
            const TransferOutcome outcome = transfers_->deleteFileUsingMTPFrom(path, withSide);
            reportMtpOutcome(outcome, QStringLiteral("delete"),
                             platform::fmt(folder ? QStringLiteral("Removing the folder %@")
                                                  : QStringLiteral("Deleting %@"),
                                           path));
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
    if (flag(core::keys::NeverDeleteFiles)) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Settings set to never delete files from dap... skipping"));
        return;
    }
    if (mustStop())
        return;
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Delete unnecessary files on the DAP that arent supposed to exist"));
    const bool mtp = flag(core::keys::Mtpdevice);
    if (!cardConnected(drive, withSide, mtp,
                       QStringLiteral("Drive is not connected: Aborting delete changes from %{public}@"),
                       QStringLiteral("deletes")))
        return;
    const bool trial = flag(core::keys::Trialrun);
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
        stepRows(db, kListDeletes, pattern, totals.count, o,
                 QStringLiteral("Muststop flag is set - aborting deletes"),
                 [&](SqliteResult& r, qint64 number) {
                     const QString path = r.text(2);
                     logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%lld/%lld Delete %@"),
                           number - 1, totals.count, path);
                     o.detail(platform::fmt(QStringLiteral("Removing %lld \"%@\"..."), number,
                                            lastComponent(path)));
                     return trial || removeFromPlayer(files.get(), mtpGuard, mtp, path, withSide, db, false);
                 });
    });
    endDisplay(o, false, 100, 100);
}

} // namespace syncengine
