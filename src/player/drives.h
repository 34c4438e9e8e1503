#pragma once
// The card drives of the player as the program holds them: one object per job, built in the
// order they depend on each other and wired together. The links to the collaborators above are
// kept here and every part refers to them, so they live as long as the parts.

#include "platform/mounts.h"
#include "player/driveaccess.h"
#include "player/driveinterfaces.h"
#include "player/drivenames.h"
#include "player/driveselection.h"
#include "player/drivewritetest.h"
#include "player/mountchecks.h"
#include "player/playerfiles.h"
#include "player/saveddrives.h"
#include "player/volumemonitor.h"

#include <memory>

namespace player {

namespace mtp {
class MtpStorages;
}

class Drives {
public:
    // The collaborators other than the desktop are attached to links once they exist.
    Drives(core::AppContext& ctx, mtp::MtpStorages* storages, DriveDesktop& desktop,
           const QString& mountInfo = QStringLiteral("/proc/self/mountinfo"));
    Drives(const Drives&) = delete;
    Drives& operator=(const Drives&) = delete;

    // Watches the mount table from the main thread: mounts go to the drive choice's observer,
    // unmounts to the volume monitor's.
    void startWatching();
    bool watching() const { return watcher_ != nullptr; }

    DriveLinks links;
    platform::MountTable mounts;
    DriveNames names;
    PlayerFiles files;
    SavedDrives saved;
    MountChecks checks;
    DriveAccess access;
    DriveWriteTest writeTest;
    DriveSelection selection;
    VolumeMonitor monitor;

private:
    QString mountInfo_;
    std::unique_ptr<platform::MountWatcher> watcher_;
};

} // namespace player
