#pragma once
// What the sync needs of the rest of the program, one small interface per service, and what it
// offers its variants. The application (and a test) supplies each.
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

} // namespace syncengine
