#pragma once
// What the sync needs of the rest of the program, one small interface per service, and what it
// offers its variants. The application (and a test) supplies each; none has a default that would
// pretend to have done its work, so a missing wiring shows up as a build error rather than as a
// sync that quietly does the wrong thing.
//
// The sync folder's namespace is syncengine: one named sync would clash with POSIX sync() in
// every file that also sees <unistd.h>.

#include <QString>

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

} // namespace syncengine
