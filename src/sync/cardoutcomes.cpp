// The card's share of the sync's record of what became of each track (core::TrackOutcomes): what
// the card holds of the library's tracks, read from the side's rows as its changes begin and once
// its copies have ended. A copy done (or a move made) marks its row as on the card, so the rows
// then say where each track is; a track meant for the card that is not there, and whose failure
// nothing reported (a row of no size, a move a setting held back, what no step foresaw), is an
// error of its own, so that no track goes missing from the card while the sync counts as a
// success.
#include "sync/cardchanges.h"

#include "platform/format.h"
#include "sync/cardloop.h"

namespace syncengine {

using platform::SqliteConnection;
using platform::SqliteResult;

namespace cardoutcomes {
namespace {

// The library's rows of the card (the additional folder's and the covers' have no UUID): where
// each lies, whether its file is there, whether its music could be read.
const QString kTrackRows = QStringLiteral(
    "select sourceFile, filePath, isOnDAP, OSXsize is NULL, trackName, UUID, MustUpdate, key from `items` where "
    "sourceFile<>'' and isDirectory=0 and UUID is not NULL and filePath like ?");
// Only those that may not be placed: off the card, or over a file that may hold other music.
const QString kUnplacedRows = kTrackRows + QStringLiteral(" and (isOnDAP<>1 or MustUpdate=1)");
// Every row the connection has written so far: unchanged, the rows say what they said before.
const QString kTotalChanges = QStringLiteral("select total_changes()");


// The path below the root, as a playlist line names it ("/Music/..."); empty when the path does
// not lie below the root.
QString belowRoot(const QString& path, const QString& root, const QString& sanitisedRoot) {
    for (const QString& r : {root, sanitisedRoot})
        if (!r.isEmpty() && path.size() > r.size() && path.startsWith(r) && path.at(r.size()) == QLatin1Char('/'))
            return path.mid(r.size());
    return QString();
}

} // namespace
} // namespace cardoutcomes

std::optional<core::TrackOutcomes::Placements> CardChanges::readPlacements(const QString& drive, int side,
                                                                          QList<Unplaced>* unplaced,
                                                                          qint64* changesSince) {
    core::TrackOutcomes::Placements placed;
    bool any = false;
    bool unchanged = false;
    const QString sanitisedRoot = databases_.sanitised(drive);
    databases_.inDatabase(side, [&](SqliteConnection& db) {
        if (changesSince) {
            SqliteResult c = db.executeQuery(cardoutcomes::kTotalChanges);
            const qint64 total = c.next() ? c.longLongInt(0) : -1;
            c.close();
            unchanged = total >= 0 && total == *changesSince;
            *changesSince = total;
        }
        // Nothing written since the last read: what the card holds is what that read found, and
        // only the tracks that may not be placed are looked at again.
        if (unchanged && !unplaced)
            return;
        SqliteResult r = db.executeQuery(unchanged ? cardoutcomes::kUnplacedRows : cardoutcomes::kTrackRows,
                                         {cardloop::rootPattern(drive)});
        while (r.next()) {
            any = true;
            const QString source = r.text(0);
            const QString path = r.text(1);
            const bool otherMusic = r.longLongInt(2) == 1 && r.longLongInt(6) == 1 &&
                                    databases_.holdsOtherMusic(side, db, r.text(7), source);
            if (r.longLongInt(2) == 1 && !otherMusic) {
                const QString below = cardoutcomes::belowRoot(path, drive, sanitisedRoot);
                if (!below.isEmpty()) {
                    placed.insert(source, below);
                    // Only a row without a size can be kept under a source the library no longer
                    // names (a Location that names no file any more): only it is looked up by ID.
                    if (const QString id = r.text(5); r.longLongInt(3) == 1 && !id.isEmpty())
                        placed.insert(core::TrackOutcomes::byPersistentId(id), below);
                }
            } else if (unplaced && r.longLongInt(3) == 0) {
                unplaced->append({source, path, r.text(4)});
            }
        }
        r.close();
    });
    if (!any || unchanged)
        return std::nullopt;
    return placed;
}

void CardChanges::changesBegin(const QString& drive, int side) {
    if (side != 1 && side != 2)
        return;
    qint64 changes = -1;
    ctx_.trackOutcomes().changesBegin(side, readPlacements(drive, side, nullptr, &changes).value_or(
                                                core::TrackOutcomes::Placements()));
    std::lock_guard lock(changingMutex_);
    changingRoots_[side - 1] = drive;
    changesAtBegin_[side - 1] = changes;
}

void CardChanges::changesEnded(const QString& drive, int side) {
    core::TrackOutcomes& outcomes = ctx_.trackOutcomes();
    // A stop, a dry run or a card gone leaves tracks off the card for a reason already known.
    const bool mtp = flag(core::keys::Mtpdevice);
    const bool judged = !mustStop() && !flag(core::keys::Trialrun) && (mtp || drives_.isVolumeMounted(drive));
    QList<Unplaced> unplaced;
    // A card its changes left as it was (a sync that changes nothing) is not read whole again.
    qint64 changes = -1;
    if (side == 1 || side == 2) {
        std::lock_guard lock(changingMutex_);
        changes = changesAtBegin_[side - 1];
    }
    outcomes.changesEnded(side, readPlacements(drive, side, judged ? &unplaced : nullptr, &changes));
    if (unplaced.isEmpty())
        return;
    const QHash<QString, QString> noted = outcomes.notedOn(side);
    const QString why = QStringLiteral("The sync could not place it.");
    for (const Unplaced& u : unplaced) {
        if (noted.contains(u.source))
            continue;
        reports_.reportFileError(why, platform::fmt(QStringLiteral("The track %@ (%@) is not on card %d at %@"),
                                                    u.name, u.source, side, u.path));
        outcomes.notPlaced(side, u.source, why);
    }
}

void CardChanges::endChangesBeforeEmptying() {
    for (int side : {1, 2}) {
        QString root;
        {
            std::lock_guard lock(changingMutex_);
            root = changingRoots_[side - 1];
        }
        if (!root.isEmpty() && ctx_.trackOutcomes().changing(side))
            changesEnded(root, side);
    }
}

void CardChanges::changesRedone(const QString& drive, int side) {
    ctx_.trackOutcomes().changesRedone(side, readPlacements(drive, side, nullptr, nullptr));
}

} // namespace syncengine
