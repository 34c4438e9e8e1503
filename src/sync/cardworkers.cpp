#include "sync/cardworkers.h"

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "library/libraryscan.h"
#include "platform/logging.h"
#include "player/drivenames.h"
#include "player/mtp/mtpstorages.h"

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

// Other sources of this library, compiled with this one as a single unit, define helpers of the
// same names: this file's own live in a namespace of their own.
namespace cardworkers {
namespace {
void log(const QString& text) {
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%@"), text);
}
} // namespace
} // namespace cardworkers

CardWorkers::CardWorkers(SyncDeps& deps) : deps_(deps) {}

QString CardWorkers::root(int side) const {
    return deps_.ports.names.dapMountedDrive(side);
}

bool CardWorkers::mustStop() const {
    return deps_.ctx.syncState().mustStop();
}

bool CardWorkers::setting(const core::FlagKey& key) const {
    return deps_.ctx.settings().get(key);
}

void CardWorkers::phase(int side, SyncPhase phase) const {
    if (deps_.observer)
        deps_.observer(side, phase);
}

void CardWorkers::setDbInUse(bool inUse) {
    deps_.ctx.settings().set(core::keys::DbInUse, inUse);
    deps_.ctx.settings().saveDef();
}

void CardWorkers::readStorages() {
    if (setting(core::keys::Mtpdevice))
        deps_.storages.ReadStoragesRaw();
}

void CardWorkers::scanCard(int side) {
    phase(side, SyncPhase::CardScan);
    deps_.ports.drives.unlockSandboxDrive(side);
    deps_.ports.playerScan.buildDatabaseFromDrive(root(side), side, side);
}

void CardWorkers::scans(int firstSide, const QList<int>& cards, bool cardsTogether) {
    core::WorkQueues& queues = deps_.ctx.queues();
    platform::DispatchGroup& group = queues.scanTaskGroup();
    deps_.databases.deferIndex();
    group.async(queues.scanItunes(), [this, firstSide] {
        phase(0, SyncPhase::LibraryScans);
        deps_.ports.libraryScan.buildDatabaseFromiTunes(firstSide, firstSide, true);
    });
    group.async(queues.scanAdditional(), [this, firstSide] {
        deps_.ports.libraryScan.buildDatabaseFromAdditionalMusicOnSide(firstSide, firstSide, true);
    });
    if (cardsTogether) {
        // One queue for both cards: an MTP player is never listed twice at once.
        group.async(queues.scanDrive1(), [this, cards] {
            for (int side : cards)
                scanCard(side);
        });
        return;
    }
    for (int side : cards)
        group.async(side == 2 ? queues.scanDrive2() : queues.scanDrive1(), [this, side] { scanCard(side); });
}

bool CardWorkers::waitForScans() {
    cardworkers::log(QStringLiteral("Waiting for all the scanning to be done...."));
    if (mustStop())
        return false;
    deps_.ctx.queues().scanTaskGroup().wait();
    // The marking goes on without the index (see SideDatabases::deferIndex); it is built again
    // for the list of changes, or with the emptying.
    if (mustStop())
        return false;
    // Both scans have entered every track: tracks that want one file on a card get one each now.
    deps_.databases.resolveSharedNames(1);
    deps_.databases.resolveSharedNames(2);
    // One playlist naming both cards' tracks alike tells two files of one path apart by nothing.
    const core::Settings& settings = deps_.ctx.settings();
    const int cutoff = settings.get(core::keys::Cutoff);
    if (cutoff > 0 && cutoff < 26 && !settings.get(core::keys::SplitPlaylists) &&
        settings.get(core::keys::Card1InternalName) == settings.get(core::keys::Card2InternalName))
        deps_.databases.separateCardsPaths(root(1), root(2));
    return !mustStop();
}

void CardWorkers::mark(int side) {
    phase(side, SyncPhase::Marking);
    ChangePlanPort& changes = deps_.ports.changes;
    changes.markNewItemsInDatabase(side);
    changes.markDeletedItemsInDatabase(side);
    changes.markMovedItemsInDatabase(side);
    changes.removeIrrelevantItemsFromDatabase(side);
    changes.keepLibraryFiles(side);
}

void CardWorkers::askForCards(const QList<int>& sides) {
    ChangePlanPort& changes = deps_.ports.changes;
    const bool neverDelete = setting(core::keys::NeverDeleteFiles);
    for (int side : sides) {
        phase(side, SyncPhase::Permission);
        deps_.databases.restoreIndexForChanges(side);
        const QString r = root(side);
        changes.howManyMovesOnDrive(r, side, side);
        if (!neverDelete)
            changes.howManyDeletesFromDrive(r, side, side);
        changes.howManyChangesToDrive(r, side, side);
    }
    changes.askForPermission();
}

void CardWorkers::stopAtPermission() {
    deps_.databases.emptyDatabases();
    setDbInUse(false);
    deps_.ports.power.deassertPowerRequirement();
    deps_.ctx.syncState().storeIsSyncing(false);
}

void CardWorkers::execute(int side) {
    deps_.ports.drives.unlockSandboxDrive(side);
    const QString r = root(side);
    CardLoopsPort& loops = deps_.ports.cardChanges;
    // What the card holds before its changes: the playlists of either card wait for its changes
    // from here on (the parallel sync has begun both cards' record before either worker runs).
    if (!deps_.ctx.trackOutcomes().changesBegan(side))
        loops.changesBegin(r, side);
    phase(side, SyncPhase::Moves);
    loops.makeChangesOnDrive(r, side, side);
    phase(side, SyncPhase::Deletes);
    loops.deleteChangesFromDrive(r, side, side);
    phase(side, SyncPhase::Copies);
    loops.copyChangesToDrive(r, side, side);
    // Where each track is, once nothing more is placed: the removal of empty folders places
    // nothing, and a stop there empties the databases.
    loops.changesEnded(r, side);
    phase(side, SyncPhase::EmptyFolders);
    deps_.ports.changes.updateDeleteEmptyFolders(side);
    loops.deleteDirectoryChangesFromDrive(r, side, side);
}

void CardWorkers::deliverBatchBeforePlaylists() {
    if (!setting(core::keys::Mtpdevice) || !setting(core::keys::BatchMTPCommands) || mustStop() ||
        !deps_.ports.mtpBatch.hasCommands())
        return;
    mtpBatch();
    const QStringList undelivered = deps_.ports.mtpBatch.undeliveredCopies();
    if (undelivered.isEmpty())
        return;
    for (int side : {1, 2}) {
        // A side's copies lie below its root.
        const QString prefix = root(side) + QLatin1Char('/');
        QStringList mine;
        for (const QString& path : undelivered)
            if (path.startsWith(prefix))
                mine << path;
        if (mine.isEmpty())
            continue;
        deps_.databases.markNotDelivered(side, mine);
        deps_.ports.cardChanges.changesRedone(root(side), side);
    }
}

void CardWorkers::playlists(int side) {
    deliverBatchBeforePlaylists();
    phase(side, SyncPhase::Playlists);
    deps_.ports.playlists.savePlaylistsToDrive(root(side), side);
}

void CardWorkers::mtpBatch() {
    if (setting(core::keys::Mtpdevice) && setting(core::keys::BatchMTPCommands)) {
        phase(0, SyncPhase::MtpBatch);
        deps_.ports.mtpBatch.executeCachedMTP();
    }
}

void CardWorkers::ejectCard(int side) {
    phase(side, SyncPhase::Eject);
    deps_.ctx.syncState().cardInUse(side).store(false);
    if (deps_.ports.finish.ejectedDrive(root(side), side))
        deps_.ctx.syncState().cardsEjected().fetch_add(1);
}

void CardWorkers::finish(int side) {
    phase(side, SyncPhase::Finish);
    deps_.ports.drives.unlockSandboxDrive(side);
    const QString r = root(side);
    if (setting(core::keys::RemoveOSXGarbage))
        deps_.ports.finish.cleanDrive(r, side);
    deps_.ports.finish.saveDriveSize(r, side);
    if (!setting(core::keys::WaitForAllBeforeEject))
        ejectCard(side);
}

void CardWorkers::singleCardSyncTask(int card) {
    setDbInUse(true);
    scans(card, {card});
    if (!waitForScans())
        return;
    mark(card);
    askForCards({card});
    if (mustStop()) {
        stopAtPermission();
        return;
    }
    execute(card);
    playlists(card);
    mtpBatch();
    setDbInUse(false);
    finish(card);
    cardworkers::log(QStringLiteral("Secondary task has shut down"));
}

void CardWorkers::twoCardSequentialTask() {
    setDbInUse(true);
    readStorages();
    const bool card1 = deps_.ports.drives.isMounted(root(1));
    if (card1) {
        scans(1, {1, 2}, true);
        if (!waitForScans())
            return;
        mark(1);
        mark(2);
        setDbInUse(false);
        askForCards({1, 2});
        if (mustStop()) {
            stopAtPermission();
            return;
        }
        setDbInUse(true);
        execute(1);
        if (!setting(core::keys::WaitForAllBeforeEject) && setting(core::keys::SplitPlaylists)) {
            playlists(1);
            finish(1);
        }
    }
    // Without card 1 nothing was scanned or asked: the steps below find nothing to change in the
    // emptied databases, and card 2 is only cleaned, measured and ejected.
    execute(2);
    // Card 1's playlists name card 2's tracks unless they are split: written once card 2's copies
    // have ended, they leave out what card 2 did not take.
    if (card1 && !setting(core::keys::WaitForAllBeforeEject) && !setting(core::keys::SplitPlaylists)) {
        playlists(1);
        finish(1);
    }
    setDbInUse(false);
    const bool waitForAll = setting(core::keys::WaitForAllBeforeEject);
    if (waitForAll) {
        deps_.ports.drives.unlockSandboxDrive(1);
        phase(1, SyncPhase::Finish);
        if (setting(core::keys::RemoveOSXGarbage))
            deps_.ports.finish.cleanDrive(root(1), 1);
        playlists(1);
        deps_.ports.finish.saveDriveSize(root(1), 1);
    }
    deps_.ports.drives.unlockSandboxDrive(2);
    phase(2, SyncPhase::Finish);
    if (setting(core::keys::RemoveOSXGarbage))
        deps_.ports.finish.cleanDrive(root(2), 2);
    if (setting(core::keys::SplitPlaylists))
        playlists(2);
    deps_.ports.finish.saveDriveSize(root(2), 2);
    if (!waitForAll)
        ejectCard(2);
    mtpBatch();
    cardworkers::log(QStringLiteral("Secondary task has shut down"));
}

bool CardWorkers::twoCardParallel() {
    core::WorkQueues& queues = deps_.ctx.queues();
    queues.stats().sync([this] { setDbInUse(true); });
    scans(1, {1, 2});
    if (!waitForScans())
        return true;
    mark(1);
    mark(2);
    askForCards({1, 2});
    if (mustStop()) {
        stopAtPermission();
        return false;
    }
    // Card 1's playlists may name card 2's tracks: from here they wait for card 2's changes.
    for (int side : {1, 2})
        deps_.ports.cardChanges.changesBegin(root(side), side);
    platform::DispatchGroup& group = queues.syncTaskGroup();
    group.async(queues.task2(), [this] { cardChangesTask(1); });
    group.async(queues.task3(), [this] { cardChangesTask(2); });
    cardworkers::log(QStringLiteral("Primary task is waiting for files to be updated on the two DAP drives"));
    if (mustStop())
        return true;
    group.wait();
    cardworkers::log(QStringLiteral("Primary task resuming"));
    setDbInUse(false);
    return true;
}

void CardWorkers::cardChangesTask(int card) {
    execute(card);
    if (card == 1) {
        playlists(1);
        phase(1, SyncPhase::Finish);
        if (setting(core::keys::RemoveOSXGarbage))
            deps_.ports.finish.cleanDrive(root(1), 1);
        deps_.ports.finish.saveDriveSize(root(1), 1);
        if (!setting(core::keys::WaitForAllBeforeEject))
            ejectCard(1);
        cardworkers::log(QStringLiteral("Secondary task has shut down"));
        return;
    }
    phase(2, SyncPhase::Finish);
    if (setting(core::keys::RemoveOSXGarbage))
        deps_.ports.finish.cleanDrive(root(2), 2);
    if (setting(core::keys::SplitPlaylists))
        playlists(2);
    deps_.ports.finish.saveDriveSize(root(2), 2);
    deps_.ports.drives.unlockSandboxDrive(2);
    if (!setting(core::keys::WaitForAllBeforeEject))
        ejectCard(2);
    cardworkers::log(QStringLiteral("Tertiary task has shut down"));
}

} // namespace syncengine
