#pragma once
// Whether a side is there and whether it can be written. A side's root is a card's mount path or
// an MTP storage name; the mounted test answers for both. On this system a card counts as mounted
// only when its volume name is one plain path component and its root is a mount point: a folder
// that merely exists (the empty folder a pulled card leaves, or the base of a side without a
// name) lies on the system disk, and a sync must never take it for the card.

#include "core/appcontext.h"
#include "platform/mounts.h"
#include "player/driveinterfaces.h"
#include "player/drivenames.h"
#include "player/playerfiles.h"

#include <QUrl>

#include <atomic>

namespace player {

namespace mtp {
class MtpStorages;
}

// Whether two roots are one volume: the same path, or two mount points of one file system (a bind
// mount shares its device number), of one block device, or of one card (the same volume UUID,
// which a second device over the same card or image also shows). The two sides of a player must
// never be one volume: each side's scan would take the other side's music for files to delete.
bool isSameVolume(platform::MountTable& mounts, const QString& a, const QString& b);

class MountChecks {
public:
    MountChecks(core::AppContext& ctx, DriveNames& names, platform::MountTable& mounts, PlayerFiles& files,
                mtp::MtpStorages* storages, const DriveLinks& links);

    bool isMounted(const QString& path, bool writableCheck) {
        return isMounted(path, writableCheck, false, false);
    }
    bool isMounted(const QString& path, bool writableCheck, bool ignoringMTP) {
        return isMounted(path, writableCheck, ignoringMTP, false);
    }
    // writableCheck does not change the answer; writability is isWritable's business.
    bool isMounted(const QString& path, bool writableCheck, bool ignoringMTP, bool ignoringNormal);

    // The write test of a card's root, run on a sync queue; may wait for the main thread's alert.
    bool isWritable(const QString& root);
    // YES to go on, NO to stop the sync. Shown on the main thread; the caller waits.
    bool warnUnwritableDrive(const QString& problem);

    // The text between the first two of exactly four double quotes; else the empty text.
    static QString descriptionFromNSError(const QString& description);
    // How a failed file operation is described: Error Domain=NSPOSIXErrorDomain Code=N "text" ...
    static QString posixErrorDescription(int error);

    // Whether the path is a mount point.
    bool isMountedRegardlessOfType(const QString& path);
    // The same for a file URL, and only for a volume that can be written and unmounted: a mount
    // point mounted read-write, never the system's root. Offered for callers holding URLs.
    bool isMountedURL(const QUrl& url);
    bool isSyncMateRunning() const;
    void diskToolsClicked() {}

    // The volume test: the path is the base followed by one plain name, and a mount point.
    bool isVolumeMounted(const QString& path);
    // The storage-list test of MTP mode.
    bool isListedMtpStorage(const QString& name) const;

    // Whether the card mounted at the side's root is the one chosen for that side: its file-system
    // UUID is the one recorded with the drive choice. MTP sides and choices that recorded no UUID
    // pass, as before; a side not mounted does not. The automatic start and the sync's deletes ask.
    bool isChosenCard(int side);

    bool unwritableWarnedOnce() const { return unwritableWarnedOnce_.load(); }

private:
    static bool isMissingPath(const QString& path);

    core::AppContext& ctx_;
    DriveNames& names_;
    platform::MountTable& mounts_;
    PlayerFiles& files_;
    mtp::MtpStorages* storages_;
    const DriveLinks& links_;
    std::atomic<bool> unwritableWarnedOnce_{false};
};

} // namespace player
