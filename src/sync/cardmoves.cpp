// Moves: a file of the card that holds a track under another name takes the track's name, so
// that the track is not copied again. Mounted cards only.
#include "sync/cardchanges.h"

#include "core/helpers.h"
#include "platform/logging.h"
#include "player/playerfiles.h"
#include "sync/cardloop.h"
#include "sync/samecontent.h"

#include <cerrno>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using platform::SqliteConnection;
using platform::SqliteResult;
using namespace cardloop;

namespace {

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

} // namespace

void CardChanges::makeChangesOnDrive(const QString& drive, int onSide, int withSide) {
    if (flag(core::keys::Mtpdevice))
        return;
    if (flag(core::keys::NeverDeleteFiles)) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Settings set to never delete files from dap... skipping"));
        return;
    }
    if (mustStop())
        return;
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Moving or renaming files on the DAP that must be modified"));
    if (!cardConnected(drive, withSide, false,
                       QStringLiteral("Drive is not connected: Aborting move changes from %{public}@"),
                       QStringLiteral("moves")))
        return;
    const bool trial = flag(core::keys::Trialrun);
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
        QString lastMade;
        stopped = stepRows(
            db, kListMoves, pattern, totals.count, o, QStringLiteral("Muststop flag is set - aborting moves"),
            [&](SqliteResult& r, qint64 number) {
                const QString destination = r.text(2);
                const QString source = r.text(3);
                const QString key = r.text(4);
                const QString trackSource = r.text(5);
                logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%lld/%lld Move %{public}@"),
                      number - 1, totals.count, destination);
                o.detail(platform::fmt(QStringLiteral("Moving \"%@\"..."), lastComponent(destination)));
                if (trial)
                    return true;
                files->beginItem(destination);
                const QString operation =
                    platform::fmt(QStringLiteral("Moving %@ to %@"), source, destination);
                CardStat st;
                int err = files->status(source, &st);
                qint64 size = 0;
                const bool sourceGone = err == ENOENT;
                if (err == 0 && st.isFolder)
                    err = EISDIR; // rows to move are files: a folder there is not what was found
                // The pairing went by size alone: the card's file takes the track's name only when it
                // holds the track's music.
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
                    return false;
                }
                if (sourceGone) {
                    // Nothing left to move: the move counts as done, with nothing moved, and the row
                    // goes, as no file will be at its path.
                    databases_.setOffDap(key, withSide, db);
                    ctx_.syncState().incrimentNumberDeleted();
                    ctx_.syncState().incrimentDeletedBy(0);
                } else if (err == 0 && match != ContentMatch::Same) {
                    // The track is copied from the library instead. Another track's file, or the
                    // person's own of that size, goes as every file of the music folder the library
                    // does not know goes; a file that could not be read stays where it is.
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
                            return false;
                    }
                } else if (made && made != EPERM) {
                    // The folder the file would go to cannot be made (a name the card refuses, a full
                    // card, a file in its place): the file stays, and the track's copy, which makes the
                    // folder again, reports the failure if it lasts.
                    logTo(LogChannel::Sync, LogLevel::Error,
                          QStringLiteral("Unable to create a directory: %{public}@"),
                          platform::fmt(QStringLiteral("%@: %@"), parentOf(destination), errorText(made)));
                    db.executeUpdate(kMoveToCopy, {key});
                } else if (err) {
                    // A name taken (also by a case variant), a path outside the card (its folder too),
                    // the file gone between its check and its move: the file stays where it is, the
                    // failure is counted, and the track is copied from the library instead.
                    logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Error moving: %{public}@"),
                          platform::fmt(QStringLiteral("%@: %@"), operation, errorText(err)));
                    reports_.reportError(err, operation);
                    db.executeUpdate(kMoveToCopy, {key});
                } else {
                    ctx_.syncState().incrimentNumberDeleted();
                    ctx_.syncState().incrimentDeletedBy(size);
                    // The track is on the card at its place now: the record of the sync reads it
                    // from the row.
                    databases_.setOnDap(key, QVariant(size), withSide, db);
                }
                return true;
            });
    });
    // Emptying runs a unit on each side's queue, which must not be started from inside one: in
    // the parallel sync the two cards' units would wait for each other.
    if (stopped) {
        endChangesBeforeEmptying();
        databases_.emptyDatabases();
    }
    endDisplay(o, true, 0, 0);
}

} // namespace syncengine
