/*
 * Joins the sync code's ports to the services that do the work, so the sync classes need not know
 * the drives, the library, the web or the windows. Most methods forward to a referenced service
 * and keep nothing; the exceptions turn a batch's outcome into sync errors, move a window call to
 * the main thread, route a stop request and widen the map of placed tracks. Playlists pass through
 * twice: PlaylistAdapter starts the writer, whose copies to a card come back through
 * PlaylistCardWritesAdapter. EngineStop has to be connected to an engine before a stop can reach
 * one.
 */
#include "app/wiring/syncadapters.h"

#include "core/log.h"
#include "library/library.h"
#include "media/playlistwriter.h"
#include "media/sortordertables.h"
#include "platform/bookmarkdata.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/drives.h"
#include "player/mtp/mtpbatch.h"
#include "player/mtp/mtptransfers.h"
#include "player/usbevents.h"
#include "services/emailreports.h"
#include "services/scriptspresence.h"
#include "services/webservices.h"
#include "sync/cardfilecopy.h"
#include "sync/changemarking.h"
#include "sync/changesummary.h"
#include "sync/libraryfilesoncards.h"
#include "sync/permissiongate.h"
#include "sync/sizecalculation.h"

#include <QFile>

namespace app {

bool DriveAccessAdapter::unlockSandboxDrive(int side) {
    return drives_.access.unlockSandboxDrive(side);
}

void DriveAccessAdapter::quivenLockSandboxDrive(int side) {
    drives_.access.quivenLockSandboxDrive(side);
}

bool DriveAccessAdapter::isWritable(const QString& root) {
    return drives_.checks.isWritable(root);
}

bool DriveAccessAdapter::isMounted(const QString& root) {
    return drives_.checks.isMounted(root, false);
}

// Tells one mount at a root from a later one at the same path. With the Mtpdevice setting on there
// is no identity to give, so callers must take an empty answer as "cannot tell", not as "changed".
std::optional<quint64> DriveAccessAdapter::mountIdentity(const QString& root) {
    if (ctx_.settings().get(core::keys::Mtpdevice))
        return std::nullopt;
    // The table's serial: the kernel hands a freed mount ID to the next mount at once.
    return drives_.mounts.mountSerialAt(root);
}

// Judged by the same mount table that mountIdentity() reads, so the two answers rest on one
// source.
bool DriveAccessAdapter::sameVolume(const QString& a, const QString& b) {
    return player::isSameVolume(drives_.mounts, a, b);
}

QString MusicAccessAdapter::commonMusicRoot() {
    return sizes_.commonMusicRoot();
}

void MusicAccessAdapter::askForLibraryPermission(const QString& folder, const QString& message) {
    // It asks on the main thread itself and waits there when called from a worker.
    library_.access.askForLibraryPermission(folder, message);
}

void PlaylistAdapter::savePlaylistsToDrive(const QString& root, int side) {
    writer_.savePlaylistsToDrive(root, side);
}

// Runs the collected commands and turns what was lost into the sync's error count. With 10 actions
// of which 3 were not carried out, the count rises by 3 and one line is logged, whatever the
// batch's own outcome was.
void MtpBatchAdapter::executeCachedMTP() {
    using player::mtp::MtpBatchOutcome;
    const MtpBatchOutcome outcome = batch_.executeCachedMTP();
    // A batch that never ran or was stopped counts as no error, and its undone figure is not even
    // read.
    if (outcome == MtpBatchOutcome::NotRun || outcome == MtpBatchOutcome::Stopped)
        return;
    // Each copy and delete the batch did not carry out is an error, as each would be in the
    // per-file mode; a batch that failed beside them is one more only when nothing else was lost.
    const qint64 undone = batch_.lastBatchUndone();
    // Checked before the Completed case, so a batch that reached its end but left 2 actions undone
    // still adds 2.
    if (undone > 0) {
        ctx_.syncState().syncErrorCount().fetch_add(static_cast<int>(undone));
        core::LogToWindow(
            ctx_.logWindow(),
            QStringLiteral(
                "The batch of commands for the player did not carry out %lld of its %lld copies and "
                "deletes."),
            undone, batch_.lastBatchActions());
        return;
    }
    if (outcome == MtpBatchOutcome::Completed)
        return;
    // Reached only with nothing undone and an outcome other than Completed: one error, so that the
    // failure still shows in the count.
    ctx_.syncState().syncErrorCount().fetch_add(1);
    core::LogToWindow(ctx_.logWindow(),
                      QStringLiteral("The batch of commands for the player did not run to its end."));
}

void MtpBatchAdapter::discardBatchFile() {
    batch_.discardBatchFile();
}

void ShellAdapter::checkForScripts() {
    scripts_.checkForScripts();
}

// Both USB IDs must be present and nonzero; a vendor without a product, or an ID reported as 0,
// counts as unknown.
bool ShellAdapter::connectedPlayerKnown() {
    const player::UsbDeviceIdentity device = usb_.connectedUsbDevice();
    return device.usbVendorID.value_or(0) != 0 && device.usbProductID.value_or(0) != 0;
}

void ShellAdapter::quitTheAppOutright() {
    shell_.quitTheAppOutright();
}

void ShellAdapter::sendEmailStatus(bool synced) {
    email_.sendEmailStatus(synced);
}

void ShellAdapter::sendEmailSwitch(const QString& cardName) {
    email_.sendEmailSwitch(cardName);
}

void ShellAdapter::checkVersion() {
    web_.checkVersion();
}

void ShellAdapter::requestReview() {
    // There is no store to ask: the heart button asks instead.
    web_.requestReview();
}

// May be called from any thread: off the main thread it queues itself there and returns at once,
// so the window may still be open when the caller goes on.
void ShellAdapter::closeSettingsWindow() {
    if (!platform::isMainThread()) {
        // The adapter may be gone by the time the queued call runs. The weak pointer to alive_ is
        // tested before this is touched; without it the call could reach a destroyed adapter.
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock())
                closeSettingsWindow();
        });
        return;
    }
    // Null while no settings window is attached; the request is then dropped.
    if (settingsWindow_)
        settingsWindow_->closeSettings();
}

void SizeWindowAdapter::bindTableView() {
    tables_.bindTableView();
}

bool SizeWindowAdapter::tutorialShowing() {
    return shell_.tutorialShowing();
}

// Without a UI the hint is dropped, and its action is never run from here.
void SizeWindowAdapter::popOver(core::HintAnchor anchor, const QString& text, const QString& button,
                                std::function<void()> action) {
    if (core::UiPort* ui = ctx_.ui())
        ui->popOver(anchor, text, button, std::move(action));
}

void SizeWindowAdapter::showHelp() {
    web_.showHelp();
}

// Whether the unlock succeeded is not passed on.
void CardMusicAdapter::unlockAdditionalFolder() {
    drives_.access.unlockSandboxDrive(100);
}

bool CardMusicAdapter::isNativeAccess() {
    return library_.access.isNativeAccess();
}

// No guard or count is kept here, so matching this with lockItunesXML() is up to the caller.
void CardMusicAdapter::unlockiTunesXML() {
    library_.access.unlockiTunesXML();
}

void CardMusicAdapter::lockItunesXML() {
    library_.access.lockItunesXML();
}

void CardMusicAdapter::askForLibraryPermissionOverride(const QString& folder) {
    library_.access.askForLibraryPermissionOverride(folder);
}

// A bookmark that cannot be resolved gives an empty string; the reason, if any, comes through
// error.
QString CardMusicAdapter::resolveBookmark(const QByteArray& bookmark, QString* error) {
    return platform::resolveBookmarkData(bookmark, error).value_or(QString());
}

// Takes the same lock as stopSync(), so replacing the engine, or clearing it with null, waits for
// a stop request already under way. Once this returns, no later request goes to the former engine.
void EngineStop::connect(syncengine::StopSyncPort* engine) {
    std::lock_guard lock(mutex_);
    engine_ = engine;
}

// The engine is called with the lock held, which keeps the pointer from being changed during the
// call. With no engine connected, the stop flag is raised directly, so the request is not lost.
void EngineStop::stopSync() {
    std::lock_guard lock(mutex_);
    if (engine_)
        engine_->stopSync();
    else
        ctx_.syncState().setMustStop(true);
}

// The marking methods each work on one side and keep no state here; their order is the caller's to
// choose.
void ChangePlanAdapter::markNewItemsInDatabase(int side) {
    marking_.markNewItemsInDatabase(side);
}
void ChangePlanAdapter::markDeletedItemsInDatabase(int side) {
    marking_.markDeletedItemsInDatabase(side);
}
void ChangePlanAdapter::markMovedItemsInDatabase(int side) {
    marking_.markMovedItemsInDatabase(side);
}
void ChangePlanAdapter::removeIrrelevantItemsFromDatabase(int side) {
    marking_.removeIrrelevantItemsFromDatabase(side);
}
void ChangePlanAdapter::keepLibraryFiles(int side) {
    marking_.keepLibraryFiles(side);
}
void ChangePlanAdapter::updateDeleteEmptyFolders(int side) {
    marking_.updateDeleteEmptyFolders(side);
}
QString ChangePlanAdapter::howManyMovesOnDrive(const QString& root, int onSide, int withSide) {
    return summary_.howManyMovesOnDrive(root, onSide, withSide);
}
QString ChangePlanAdapter::howManyDeletesFromDrive(const QString& root, int onSide, int withSide) {
    return summary_.howManyDeletesFromDrive(root, onSide, withSide);
}
QString ChangePlanAdapter::howManyChangesToDrive(const QString& root, int onSide, int withSide) {
    return summary_.howManyChangesToDrive(root, onSide, withSide);
}
void ChangePlanAdapter::askForPermission() {
    gate_.askForPermission();
}

void PlaylistCardWritesAdapter::copyFileUsingFinderFunctionFrom(const QString& source,
                                                                const QString& destination, int side) {
    copy_.copyFileUsingFinderFunctionFrom(source, destination, side);
}

// A full card is reported twice on purpose: first with its side, so that the card is known, then
// as an ordinary error, which carries no side.
void PlaylistCardWritesAdapter::reportError(int error, const QString& operation, int side) {
    if (syncengine::isNoRoom(error))
        reports_.cardFull(side);
    reports_.reportError(error, operation);
}

media::MtpPlacement PlaylistCardWritesAdapter::copyFileUsingMTPFrom(const QString& source,
                                                                    const QString& destination, int side) {
    return transfers_.copyFileUsingMTPFrom(source, destination, side);
}

// The kept files are handed in along with the databases; an empty optional is passed on as it is
// and differs from a count of 0.
std::optional<qint64> PlaylistCardWritesAdapter::libraryFilesBelow(int side, const QString& folder) {
    return syncengine::libraryFilesBelow(databases_, &kept_, side, folder);
}

QString PlaylistCardWritesAdapter::numberMarkOf(const QString& source) {
    return databases_.numberMarkOf(source);
}

// Maps each source to where it was placed on the card, with other names for the same track added.
// An empty optional means no record for this card and is passed on, unlike an empty map.
std::optional<QHash<QString, QString>> PlaylistCardWritesAdapter::placedTracks(int card) {
    std::optional<QHash<QString, QString>> placed = outcomes_.placedOn(card);
    if (!placed)
        return placed;
    // Each entry leads from another source to the one that may have been placed. If A was placed
    // at X and the entry is B to A, B is added with X too, replacing any value B had; if A was not
    // placed, B is left alone.
    const QHash<QString, QString> elsewhere = databases_.sourcesFoundElsewhere();
    for (auto it = elsewhere.cbegin(); it != elsewhere.cend(); ++it)
        if (const auto at = placed->constFind(it.value()); at != placed->constEnd())
            placed->insert(it.key(), *at);
    return placed;
}

} // namespace app
