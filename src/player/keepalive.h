#pragma once
// Keeps the player's drives awake during the long scans of a sync: an empty file is created at
// the root of each side's drive and removed again at once.

#include "player/sideaccess.h"

#include <QString>

namespace player {

// What the poll needs of the drive side of the player connection, which implements it.
class PlayerDrives : public SideAccess {
public:
    virtual ~PlayerDrives() = default;
    // The root under which the side's files lie: a mounted volume's path, an MTP storage name,
    // "ERROR" or another sentinel.
    virtual QString dapMountedDrive(int side) = 0;
    virtual int driveUnlockCount(int side) = 0;
    // Whether the path is the root of a mounted volume (a mount point, not merely a folder).
    virtual bool isMountedVolumeRoot(const QString& path) = 0;
};

// True when the path is a mount point: it lies on another device than its parent folder.
bool isMountPoint(const QString& path);

class DriveKeepAlive {
public:
    explicit DriveKeepAlive(PlayerDrives& drives) : drives_(drives) {}

    void pollDAPToKeepAlive();

private:
    PlayerDrives& drives_;
};

} // namespace player
