#pragma once
// The one way to write, move or delete anything on a mounted card. Work on a side takes a guard
// for that side's root when it begins; every path it then changes must pass the guard:
//   - the root is an absolute, clean path whose last component is a plain name, and it is a mount
//     point (a card pulled out leaves its empty folder on the system disk, which is no card);
//   - the mount at the root is still the one that was there when the guard was taken (the mount
//     table's serial of it, see MountEntry::serial), so a card swapped or pulled mid-loop is never
//     written through its old path;
//   - the path is absolute and clean (no "." or ".." components, no doubled or trailing "/") and
//     lies strictly below the root;
//   - for the file operations, the real path of the path's folder lies under the root too, so a
//     link on the card cannot lead a write or a delete elsewhere, and the last component is never
//     followed.
// A refusal answers EPERM (outside the root) or ENODEV (the root is not, or no longer, the card
// the guard was taken on); other failures answer the system's errno.
//
// An MTP player has no mount: its guard holds the storage's name, and a path passes when it is that
// name, "/", then a path without "." or ".." components. The client makes the changes; the guard
// only decides which paths may be handed to it.

#include "platform/mounts.h"
#include "player/drivenames.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace player {

class SideGuard;

// A folder of the card held open while work goes on in it: operations on the names in it walk no
// path (on a card reached through FUSE every step of a walk may be a round trip to its driver),
// and the folder's real path was checked once, when it was opened, on the folder itself, so
// nothing done to its path later can turn the operations elsewhere. Each still checks that the
// card is the one the guard was taken on. Names are single components: no "/", ".", "..".
class SideFolder {
public:
    SideFolder() = default;
    ~SideFolder();
    SideFolder(SideFolder&& other) noexcept;
    SideFolder& operator=(SideFolder&& other) noexcept;
    SideFolder(const SideFolder&) = delete;
    SideFolder& operator=(const SideFolder&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const QString& path() const { return path_; }

    int createFile(const QString& name, int* fd) const;
    int makeFolder(const QString& name) const;
    int status(const QString& name, struct ::stat* st) const;
    int removeFile(const QString& name) const;
    int rename(const QString& from, const QString& to) const;
    int renameNoReplace(const QString& from, const QString& to) const;

private:
    friend class SideGuard;
    int checkName(const QString& name) const;
    int checkNames(const QString& from, const QString& to) const;

    const SideGuard* guard_ = nullptr;
    int fd_ = -1;
    QString path_;
};

class SideGuard {
public:
    SideGuard() = default;

    int side() const { return side_; }
    const QString& root() const { return root_; }
    int mountId() const { return mountId_; }
    // Whether the root was a mounted card (or is an MTP storage's name) when the guard was taken;
    // else refusal() says why.
    bool isValid() const { return serial_ != 0 || mtp_; }
    bool isMtp() const { return mtp_; }
    const QString& refusal() const { return refusal_; }

    // Whether the path may be changed now (the lexical and mount tests; no file system access).
    bool allows(const QString& path, QString* why = nullptr) const;
    // The same, as an errno value: 0, EPERM or ENODEV.
    int check(const QString& path, QString* why = nullptr) const;
    // Whether the root is still the mount the guard was taken on: 0 or ENODEV.
    int checkMount() const;

    // 0 or an errno value. Missing files are reported as ENOENT; callers that do not care ignore it.
    int removeFile(const QString& path) const;
    // Creates a new file (never through an existing name or a link) holding the data.
    int createFile(const QString& path, const QByteArray& data) const;
    int makeFolder(const QString& path) const;
    int removeFolder(const QString& path) const;
    int rename(const QString& from, const QString& to) const;
    // Moves without ever replacing: EEXIST when anything answers to the new name, also a name that
    // differs only in case on a card that folds case (the card's driver finds the other file).
    int renameNoReplace(const QString& from, const QString& to) const;
    // Opens a new file for writing, never through an existing name or a link; *fd is the
    // descriptor (close-on-exec), which the caller closes.
    int openNewFile(const QString& path, int* fd) const;
    // lstat() of a path the guard allows.
    int status(const QString& path, struct ::stat* st) const;
    // Opens a folder below the root (or the root itself) for work on the names in it. The folder
    // must not outlive the guard.
    int openFolder(const QString& path, SideFolder* folder) const;
    // Clears the immutable attribute of the file at the path (never through a link), so that it
    // can be replaced. ENOTTY (or EOPNOTSUPP) where the file system has no such attribute.
    int clearImmutableFlag(const QString& path) const;

private:
    friend class PlayerFiles;
    int checkParent(const QString& path) const;

    platform::MountTable* mounts_ = nullptr;
    int side_ = 0;
    QString root_;
    int mountId_ = -1;
    quint64 serial_ = 0;
    QString refusal_;
    bool mtp_ = false;
};

class PlayerFiles {
public:
    PlayerFiles(DriveNames& names, platform::MountTable& mounts) : names_(names), mounts_(mounts) {}

    // A guard on the side's current root (outside MTP mode).
    SideGuard guard(int side) const;
    // A guard on a root a caller already holds (for example the one a loop was given).
    SideGuard guardRoot(int side, const QString& root) const;
    // A guard on an MTP storage of that name (MTP mode).
    static SideGuard guardMtp(int side, const QString& storage);

    // Whether the text is an absolute path without ".", ".." or empty components or a trailing "/".
    static bool isCleanAbsolute(QStringView path);
    // Whether the path lies strictly below the root, both clean.
    static bool isBelow(QStringView root, QStringView path);

private:
    DriveNames& names_;
    platform::MountTable& mounts_;
};

} // namespace player
