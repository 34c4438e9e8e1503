// Folder removals: the folders left empty on the card, deepest first, on a mounted card or over
// MTP. Only an empty folder goes.
#include "sync/cardchanges.h"

#include "platform/logging.h"
#include "player/playerfiles.h"
#include "sync/cardloop.h"

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqliteConnection;
using platform::SqliteResult;
using namespace cardloop;

namespace {

// Same condition as the listing below, so the bar's total matches the rows walked. It has one
// column, so readTotals() leaves the bytes at 0.
const QString kCountFolders =
    QStringLiteral("select count(*) from `items` where MustDelete = 1 and filePath like ?");
// Descending path order puts a folder's subfolders before it, since its path is a prefix of
// theirs: "/Music/A/B" comes before "/Music/A", which can then be empty when its own turn comes.
const QString kListFolders = QStringLiteral("select UUID, OSXSize,filePath from `items` where MustDelete = 1 "
                                            "and filePath like ? ORDER BY filePath DESC");

} // namespace

// withSide picks the database and the card; onSide picks only the display row. The two early
// returns come before that row exists, so they have nothing to end.
void CardChanges::deleteDirectoryChangesFromDrive(const QString& drive, int onSide, int withSide) {
    if (flag(core::keys::NeverDeleteFiles)) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Settings set to never delete files from dap... skipping"));
        return;
    }
    if (mustStop())
        return;
    const bool trial = flag(core::keys::Trialrun);
    const bool mtp = flag(core::keys::Mtpdevice);
    CardRow o(ctx_.board(), onSide, __LINE__);
    bool stopped = false;
    // A return inside this unit leaves only the unit: stopped stays false and the display is still
    // ended below.
    databases_.inDatabase(withSide, [&](SqliteConnection& db) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Delete unnecessary directories on the DAP that arent supposed to exist"));
        if (!cardConnected(drive, withSide, mtp,
                           QStringLiteral("Drive is not connected: Aborting delete changes from %{public}@"),
                           QStringLiteral("empty-folder removals")))
            return;
        const QString pattern = rootPattern(drive);
        const Totals totals = readTotals(db, kCountFolders, pattern);
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Must delete %lld empty folders on %{public}@"), totals.count, drive);
        o.startBar(double(totals.count));
        o.detail(QStringLiteral("Removing empty directories from DAP..."));

        std::unique_ptr<CardFiles> files;
        const player::SideGuard mtpGuard = player::PlayerFiles::guardMtp(withSide, drive);
        // The file layer is opened only for a real run on a mounted card with rows to remove;
        // otherwise files stays null.
        if (!trial && !mtp && totals.count > 0 && !(files = openCard(withSide, drive)))
            return;
        stopped = stepRows(
            db, kListFolders, pattern, totals.count, o,
            QStringLiteral("Muststop flag is set - aborting deletes"), [&](SqliteResult& r, qint64 number) {
                const QString path = r.text(2);
                logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%lld/%lld Delete %{public}@"),
                      number - 1, totals.count, path);
                o.detail(platform::fmt(QStringLiteral("Removing \"%@\"..."), lastComponent(path)));
                // A dry run answers true before removeFromPlayer() is reached, so the rows are
                // shown and nothing is removed.
                return trial || removeFromPlayer(files.get(), mtpGuard, mtp, path, withSide, db, true);
            });
    });
    if (stopped) {
        // Must precede the emptying: it reads from the rows what each card holds. Both calls wait
        // until the unit above has ended, as they start units of their own.
        endChangesBeforeEmptying();
        databases_.emptyDatabases();
    }
    endDisplay(o, true, 100, 100);
}

} // namespace syncengine
