#pragma once
// What the sync needs of the rest of the program, one small interface per service, and what it
// offers its variants. The application (and a test) supplies each; none has a default that would
// pretend to have done its work, so a missing wiring shows up as a build error rather than as a
// sync that quietly does the wrong thing.
//
// The sync folder's namespace is syncengine: one named sync would clash with POSIX sync() in
// every file that also sees <unistd.h>.

#include "sync/stepoutcome.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace syncengine {

// Carrying out a card's changes, as every card worker calls it, in this order: moves, deletes,
// copies, and (after the empty folders are marked) empty folders. Each takes the card's root,
// the side whose progress shows the work and the side whose database is walked (the callers pass
// the same side twice), returns when its loop is done, and ends early on a stop request. Called
// on a card worker, never on the main thread and never from inside a unit of a side database.
class CardLoopsPort {
public:
    virtual ~CardLoopsPort() = default;
    virtual void makeChangesOnDrive(const QString& drive, int onSide, int withSide) = 0;
    virtual void deleteChangesFromDrive(const QString& drive, int onSide, int withSide) = 0;
    virtual void copyChangesToDrive(const QString& drive, int onSide, int withSide) = 0;
    virtual void deleteDirectoryChangesFromDrive(const QString& drive, int onSide, int withSide) = 0;
    // A sync begins: music folders whose access was asked for in the last one may be asked for
    // again.
    virtual void newSync() = 0;
    // The record of what became of the card's tracks (core::TrackOutcomes): what the card holds
    // as its changes begin, and once its copies have ended. At that end each track meant for the
    // card that is not on it, and whose failure nobody reported, is an error of its own.
    virtual void changesBegin(const QString& drive, int side) {
        Q_UNUSED(drive);
        Q_UNUSED(side);
    }
    virtual void changesEnded(const QString& drive, int side) {
        Q_UNUSED(drive);
        Q_UNUSED(side);
    }
    // The card's copies were carried out later (an MTP batch): what it holds read again, when its
    // changes had ended.
    virtual void changesRedone(const QString& drive, int side) {
        Q_UNUSED(drive);
        Q_UNUSED(side);
    }
};

// The stop request of a sync: raises the flag, waits a bounded time for the card workers and
// shows "Stopped.". Called on the "stats" queue.
class StopSyncPort {
public:
    virtual ~StopSyncPort() = default;
    virtual void stopSync() = 0;
};

// Read access to the music folders, which an MTP batch run needs for every file at once.
class MusicAccessPort {
public:
    virtual ~MusicAccessPort() = default;
    // The folder that holds every synced music file, found by the size calculation; empty while
    // unknown.
    virtual QString commonMusicRoot() = 0;
    // Makes sure the folder may be read, asking the user with the message when it may not.
    // Callable from a worker; it does its asking on the main thread.
    virtual void askForLibraryPermission(const QString& folder, const QString& message) = 0;
};

// ---- What the sync engine drives: one port per group of phases ----

// Access to the player's sides beyond their names: opening and closing them, and the checks the
// engine makes before and while it works on a card.
class DriveAccessPort {
public:
    virtual ~DriveAccessPort() = default;
    // Opens access to a side (1, 2, or 100 for the additional music folder) and answers whether
    // the side is usable. Runs on "lockr" and may ask the user: never call it on the main thread.
    virtual bool unlockSandboxDrive(int side) = 0;
    // Closes one opening of the side. Runs on "lockr": never call it on the main thread.
    virtual void quivenLockSandboxDrive(int side) = 0;
    // The write test of a side's root before a sync; warns the user itself (waiting for the main
    // thread) and answers whether the sync may write there.
    virtual bool isWritable(const QString& root) = 0;
    // Whether the root is there now: a mounted card volume, or a listed MTP storage.
    virtual bool isMounted(const QString& root) = 0;
    // What tells one mount at the root from the next (a card taken out and another put in gives
    // another value); nothing while nothing is mounted there. MTP storages give nothing.
    virtual std::optional<quint64> mountIdentity(const QString& root) = 0;
    // Whether two roots are one volume (the same path, or two mount points of one card).
    virtual bool sameVolume(const QString& a, const QString& b) = 0;
};

// What the player holds now: a card or an MTP storage entered into its side database.
class PlayerScanPort {
public:
    virtual ~PlayerScanPort() = default;
    // Raises the stop request itself when the player cannot be read, so the sync reads the stop
    // request rather than the outcome.
    virtual StepOutcome buildDatabaseFromDrive(const QString& root, int onSide, int withSide) = 0;
};

// Deciding what changes: the marking, the change summary and the permission gate.
class ChangePlanPort {
public:
    virtual ~ChangePlanPort() = default;
    virtual void markNewItemsInDatabase(int side) = 0;
    virtual void markDeletedItemsInDatabase(int side) = 0;
    virtual void markMovedItemsInDatabase(int side) = 0;
    virtual void removeIrrelevantItemsFromDatabase(int side) = 0;
    // Takes the actions off the rows whose files must stay (the library's own files on the card,
    // tracks whose music could not be read): the last step of the marking.
    virtual void keepLibraryFiles(int side) = 0;
    // After a card's changes: the folders left without a file.
    virtual void updateDeleteEmptyFolders(int side) = 0;
    // Each adds the card's figures to the change totals and gives back a summary line.
    virtual QString howManyMovesOnDrive(const QString& root, int onSide, int withSide) = 0;
    virtual QString howManyDeletesFromDrive(const QString& root, int onSide, int withSide) = 0;
    virtual QString howManyChangesToDrive(const QString& root, int onSide, int withSide) = 0;
    // Returns once the user has answered (or at once when nothing needs asking); the caller then
    // reads the stop request.
    virtual void askForPermission() = 0;
};

// The playlist files of the synced playlists, written to a side.
class PlaylistPort {
public:
    virtual ~PlaylistPort() = default;
    virtual void savePlaylistsToDrive(const QString& root, int side) = 0;
};

// The batch of MTP commands a sync collects for an Android player.
class MtpBatchPort {
public:
    virtual ~MtpBatchPort() = default;
    // Runs the collected batch through one client and returns when it has ended.
    virtual void executeCachedMTP() = 0;
    // Removes a batch file an earlier sync left behind, so that none of its lines ever runs.
    virtual void discardBatchFile() = 0;
    // Whether the batch holds copies or deletes not yet run.
    virtual bool hasCommands() { return false; }
    // The destinations of the last run's copies that did not reach the player.
    virtual QStringList undeliveredCopies() { return {}; }
};

// The end of a card's work: the clean-up of system metadata, the free-space record, the eject.
class CardFinishPort {
public:
    virtual ~CardFinishPort() = default;
    // Both log what went wrong; the sync goes on to the next step whatever they answer.
    virtual StepOutcome cleanDrive(const QString& root, int side) = 0;
    virtual StepOutcome saveDriveSize(const QString& root, int side) = 0;
    // Ejects only when the settings ask for it; retries while the card is busy. True when a card
    // that was mounted at the root has been let go of.
    virtual bool ejectedDrive(const QString& root, int side) = 0;
};

// Keeps the machine from going to sleep while a sync runs.
class PowerPort {
public:
    virtual ~PowerPort() = default;
    // Takes the one assertion unless it is held; returns without waiting long.
    virtual void assertPowerRequirement(const QString& reason) = 0;
    virtual void deassertPowerRequirement() = 0;
};

// The application shell's services around a sync.
class ShellPort {
public:
    virtual ~ShellPort() = default;
    // Notes whether the user's tools are installed.
    virtual void checkForScripts() = 0;
    // Whether the connected USB player's vendor and product identifiers are known.
    virtual bool connectedPlayerKnown() = 0;
    // Quits the program (callable from any thread).
    virtual void quitTheAppOutright() = 0;
    // The end-of-sync e-mail report and the card-swap e-mail, through the user's scripts. `synced`
    // is this sync's own outcome: ended without error, not stopped, and counted.
    virtual void sendEmailStatus(bool synced) = 0;
    virtual void sendEmailSwitch(const QString& cardName) = 0;
    // Looks for a newer version, off the main thread.
    virtual void checkVersion() = 0;
    // A user who syncs a lot is asked for a review; on this system the request is only logged.
    virtual void requestReview() = 0;
    // The settings window closed for the sync's run (callable from any thread): its changes would
    // not reach a sync that has read the settings already.
    virtual void closeSettingsWindow() = 0;
};

} // namespace syncengine
