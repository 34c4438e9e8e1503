/*
 * Joins the sync engine's ports to the classes that do the work; many methods just hand their
 * arguments on and return the result. The others add a rule of their own: a batch that broke off
 * becomes a sync error, an unset shell function is passed over, and a phase without a class behind
 * it stops the sync. Errors and the stop are kept in the sync state reached through the shared
 * application context. Apart from the shell's functions, the adapters hold references, so the
 * objects they work on must outlive them.
 */
#include "app/syncadapters.h"

#include "core/log.h"
#include "library/library.h"
#include "library/libraryscan.h"
#include "media/playlistwriter.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/drives.h"
#include "player/mtp/mtpbatch.h"
#include "sync/drivefinish.h"
#include "sync/playerscan.h"
#include "sync/sizecalculation.h"

#include <QFile>

namespace app {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

QString DriveNamesAdapter::dapMountedDrive(int side) {
    return drives_.names.dapMountedDrive(side);
}

QString DriveNamesAdapter::dapMountedShortDrive(int side) {
    return drives_.names.dapMountedShortDrive(side);
}

QString DriveNamesAdapter::displayPath(const QString& path) {
    return drives_.names.displayPath(path);
}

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

std::optional<quint64> DriveAccessAdapter::mountIdentity(const QString& root) {
    // With this setting on, no mount is looked up and the caller gets no identity to compare; it
    // must not take that for a changed mount.
    if (ctx_.settings().flag(QStringLiteral("mtpdevice")))
        return std::nullopt;
    // The table's serial: the kernel hands a freed mount ID to the next mount at once.
    return drives_.mounts.mountSerialAt(root);
}

void LibraryScanAdapter::buildDatabaseFromiTunes(int side, int withSide, bool keepAlive) {
    scan_.buildDatabaseFromiTunes(side, withSide, keepAlive);
}

void LibraryScanAdapter::buildDatabaseFromAdditionalMusicOnSide(int side, int withSide, bool keepAlive) {
    scan_.buildDatabaseFromAdditionalMusicOnSide(side, withSide, keepAlive);
}

quint64 LibraryScanAdapter::sizeOfAdditionalMusic() {
    // The scan's size is signed and the port's is not. Without the test, a result of -1 would turn
    // into 18446744073709551615 bytes; here it becomes 0.
    const qint64 size = scan_.sizeOfAdditionalMusic();
    return size > 0 ? static_cast<quint64>(size) : 0;
}

void PlayerScanAdapter::buildDatabaseFromDrive(const QString& root, int onSide, int withSide) {
    scan_.buildDatabaseFromDrive(root, onSide, withSide);
}

void CardFinishAdapter::cleanDrive(const QString& root, int side) {
    finish_.cleanDrive(root, side);
}

void CardFinishAdapter::saveDriveSize(const QString& root, int side) {
    finish_.saveDriveSize(root, side);
}

void CardFinishAdapter::ejectDrive(const QString& root, int side) {
    finish_.ejectDrive(root, side);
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

void MtpBatchAdapter::executeCachedMTP() {
    using player::mtp::MtpBatchOutcome;
    // The first three outcomes are no error and return at once; the other three leave the switch
    // and are reported below. There is no default label, so a compiler that checks enum switches
    // can point out an outcome added later.
    switch (batch_.executeCachedMTP()) {
    case MtpBatchOutcome::NotRun:
    case MtpBatchOutcome::Completed:
    case MtpBatchOutcome::Stopped:
        return;
    case MtpBatchOutcome::Failed:
    case MtpBatchOutcome::Stalled:
    case MtpBatchOutcome::NotStarted:
        break;
    }
    // Raises the count in one atomic step, so an error counted on another thread at the same
    // moment is not lost.
    ctx_.syncState().syncErrorCount().fetch_add(1);
    core::LogToWindow(ctx_.logWindow(),
                      QStringLiteral("The batch of commands for the player did not run to its end."));
}

void MtpBatchAdapter::discardBatchFile() {
    batch_.discardBatchFile();
}

void ShellAdapter::checkForScripts() {
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("The check for the user's tools is not built yet"));
}

bool ShellAdapter::connectedPlayerKnown() {
    // Without a function the answer is no. The first test also keeps an empty std::function from
    // being called, which would throw.
    return functions_.connectedPlayerKnown && functions_.connectedPlayerKnown();
}

void ShellAdapter::quitTheAppOutright() {
    // When no function was given, the request is dropped and the caller carries on, so it must not
    // rely on this call ending the program.
    if (functions_.quitTheAppOutright)
        functions_.quitTheAppOutright();
}

void ShellAdapter::sendEmailStatus() {
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("E-mail reports are not built yet: none sent"));
}

void ShellAdapter::sendEmailSwitch(const QString& cardName) {
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("E-mail reports are not built yet: none sent for the card %@"), cardName);
}

void ShellAdapter::checkVersion() {
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("The version check is not built yet"));
}

void ShellAdapter::requestReview() {
    // There is no store to ask from on this system.
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("A review would be asked for now"));
}

// Raises the stop, but reports only if no stop was up before. If markNewItemsInDatabase and then
// markDeletedItemsInDatabase are called in one sync, the first counts an error and logs, and the
// second is silent. A sync that was already stopping for another reason gets no extra error
// either.
void PhasesNotBuilt::missing(const char* what) {
    core::SyncState& state = ctx_.syncState();
    // Has to be read before the next line sets the flag; afterwards it would never be the first.
    const bool first = !state.mustStop();
    state.setMustStop(true);
    if (!first)
        return;
    state.syncErrorCount().fetch_add(1);
    // The text fills the gap after "cannot", so callers pass a bare verb phrase, as in "cannot
    // change the files on the player yet".
    core::LogToWindow(ctx_.logWindow(), QStringLiteral("This version cannot %@ yet; the sync was stopped."),
                      QString::fromLatin1(what));
}

// The side is ignored here and in the methods below, since the stop holds for the whole sync.
// Methods that belong to the same piece of work pass the same words.
void PhasesNotBuilt::markNewItemsInDatabase(int) {
    missing("work out the changes");
}
void PhasesNotBuilt::markDeletedItemsInDatabase(int) {
    missing("work out the changes");
}
void PhasesNotBuilt::markMovedItemsInDatabase(int) {
    missing("work out the changes");
}
void PhasesNotBuilt::removeIrrelevantItemsFromDatabase(int) {
    missing("work out the changes");
}
void PhasesNotBuilt::updateDeleteEmptyFolders(int) {
    missing("work out the changes");
}
// The empty text is no count of moves. A caller has to look at the stop flag to tell that nothing
// was worked out; the same goes for the two methods below.
QString PhasesNotBuilt::howManyMovesOnDrive(const QString&, int, int) {
    missing("work out the changes");
    return QString();
}
QString PhasesNotBuilt::howManyDeletesFromDrive(const QString&, int, int) {
    missing("work out the changes");
    return QString();
}
QString PhasesNotBuilt::howManyChangesToDrive(const QString&, int, int) {
    missing("work out the changes");
    return QString();
}
// No question is put to the user, and the method returns nothing; the raised stop is the only
// answer the sync gets.
void PhasesNotBuilt::askForPermission() {
    missing("ask before changing the player");
}
// Neither this method nor the three below touch the player: the root and both sides go unused.
void PhasesNotBuilt::makeChangesOnDrive(const QString&, int, int) {
    missing("change the files on the player");
}
void PhasesNotBuilt::deleteChangesFromDrive(const QString&, int, int) {
    missing("change the files on the player");
}
void PhasesNotBuilt::copyChangesToDrive(const QString&, int, int) {
    missing("change the files on the player");
}
void PhasesNotBuilt::deleteDirectoryChangesFromDrive(const QString&, int, int) {
    missing("change the files on the player");
}
} // namespace app
