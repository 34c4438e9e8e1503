#pragma once
// What carrying out a card's changes needs of the rest of the program: the card's files, the
// drives, the error reports, the MTP transfers and read access to the music. The application
// supplies each; tests put fakes in their place (a file layer that fails on demand, recording
// transfers).

#include "core/sourcestamp.h"
#include "player/mtp/mtpfiletransfers.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <memory>

#include <sys/types.h>

namespace syncengine {

// openSource's answer for a source that is no regular file (a FIFO, a device, a socket): no
// errno says that, and none may be taken for a card's failure.
constexpr int kNotARegularFile = -2;

// What lstat() tells the loops about a path.
struct CardStat {
    bool isFolder = false;
    bool isLink = false;
    qint64 size = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The card's file operations one loop makes, bound to the side's root when the loop begins: every
// change passes the path guard (the path below the root, its folder's real path too, the mount
// still the one the loop began on). Each answers 0 or an errno value: EPERM for a path the guard
// refuses, ENODEV once the card is gone.
class CardFiles {
public:
    virtual ~CardFiles() = default;

    virtual const QString& root() const = 0;
    // The guard's verdict on a path, without touching the card.
    virtual int check(const QString& path) = 0;

    // The loop is about to handle the item at this path (a seam for tests; nothing by default).
    virtual void beginItem(const QString& path) { Q_UNUSED(path); }

    // A second layer on the same guard, for a second thread to change the card at the same
    // time (each layer is one thread's at a time); none where the layer cannot be shared out.
    virtual std::unique_ptr<CardFiles> twin() { return nullptr; }

    virtual int status(const QString& path, CardStat* out) = 0;
    virtual int removeFile(const QString& path) = 0;   // unlink: never a folder
    virtual int removeFolder(const QString& path) = 0; // rmdir: only an empty folder
    virtual int makeFolder(const QString& path) = 0;   // one level
    virtual int moveNoReplace(const QString& from, const QString& to) = 0;
    virtual int replace(const QString& from, const QString& to) = 0; // rename(2) over `to`
    virtual int createNew(const QString& path, int* fd) = 0;
    // One write(2): *written is what the system took (a short count is no error).
    virtual int write(int fd, const char* data, qint64 size, qint64* written) = 0;
    // Asks that the file's writes go past the page cache, straight to the card's file system
    // (whole blocks from a buffer aligned to kUncachedAlignment; a write it refuses so, as the
    // file's last part, goes through the cache). False when the file system does not take it: the
    // writes stay as they were.
    static constexpr qint64 kUncachedAlignment = 4096;
    virtual bool writeUncached(int fd) {
        (void)fd;
        return false;
    }
    virtual int closeFile(int fd) = 0;
    // Free bytes of the card's file system (statvfs at the root).
    virtual int freeSpace(qint64* bytes) = 0;

    // The source of a copy, a local file: opened read-only without waiting (a FIFO or a device
    // would block the open, and the sync with it) and read in blocks. Anything but a regular
    // file is refused with kNotARegularFile (a folder with EISDIR). *found: its size and time.
    virtual int openSource(const QString& path, int* fd, core::SourceStamp* found) = 0;
    virtual int read(int fd, char* buffer, qint64 size, qint64* got) = 0;
    // The open source's size and time now (fstat), to see whether it changed while it was read.
    virtual int statSource(int fd, core::SourceStamp* found) = 0;
};

// The drives as the loops see them.
class CardDrives {
public:
    virtual ~CardDrives() = default;
    // The mount test: the root is the base folder and a volume name, and a mount point.
    virtual bool isVolumeMounted(const QString& root) = 0;
    // Whether the card mounted at the side's root is the one chosen for it.
    virtual bool isChosenCard(int side) = 0;
    // The root of a side (a card's mount path; the storage's name in MTP mode).
    virtual QString dapMountedDrive(int side) = 0;
    // The file layer of a mounted card, its guard taken now.
    virtual std::unique_ptr<CardFiles> filesOn(int side, const QString& root) = 0;
};

// Whether a failed write's errno says the card has no room left.
inline bool isNoRoom(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Counting, logging and (at the tenth error, or when the drive is gone) halting the sync.
class CardReports {
public:
    virtual ~CardReports() = default;
    // A failed call with its errno.
    virtual void reportError(int code, const QString& operation) = 0;
    // An error that has only a text.
    virtual void reportErrorString(const QString& error, const QString& operation) = 0;
    // An error of one file that says nothing of the player (a file it will not delete): counted
    // and logged, but never a step towards the tenth-error halt, which would stop every copy
    // for files that fail the same way in every sync.
    virtual void reportFileError(const QString& error, const QString& operation) = 0;
    // The side's card has no room left (before the report of the failure it caused), so that a
    // halt can say which card filled up.
    virtual void cardFull(int side) = 0;
    // A sync begins: no card is full in it yet.
    virtual void newSync() = 0;
};

// What became of an MTP copy or delete: the transfers' own outcome. Only Done and Recorded are
// counted and marked.
using TransferOutcome = player::mtp::MtpTransferOutcome;

// What the copies need of the music's sources: read access to the folders they read, and a
// source file's bookmark resolved to its path.
class CardMusicAccess {
public:
    virtual ~CardMusicAccess() = default;
    // The copies read the additional music folder and, in XML library mode, the music folder.
    virtual void unlockAdditionalFolder() = 0;
    virtual bool isNativeAccess() = 0;
    virtual void unlockiTunesXML() = 0;
    virtual void lockItunesXML() = 0;
    // Asks the user for read access to a music folder (main thread; the copy never waits for it).
    virtual void askForLibraryPermissionOverride(const QString& folder) = 0;
    // Resolves a source file's bookmark to its path; empty, with the reason, when it cannot.
    virtual QString resolveBookmark(const QByteArray& bookmark, QString* error) = 0;
};

} // namespace syncengine
