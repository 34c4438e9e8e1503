/*
 * Builds the parts of the card drives over shared references, ties access and the volume monitor
 * to the drive choice by callbacks, and sends mount notices to the drive choice and unmount
 * notices to the monitor.
 */
#include "player/drives.h"

namespace player {

Drives::Drives(core::AppContext& ctx, mtp::MtpStorages* storages, DriveDesktop& desktop,
               const QString& mountInfo)
    : links(desktop), mounts(mountInfo), names(ctx.settings(), ctx.locations().removableMediaBase()),
      files(names, mounts), saved(ctx.locations().applicationSupport() + QStringLiteral("/quivenDrives.dat")),
      checks(ctx, names, mounts, files, storages, links), access(ctx, names, checks, mounts, links),
      writeTest(ctx, names, access, files, links), selection(ctx, names, mounts, saved, storages, links),
      monitor(ctx, names, checks, mounts, links), mountInfo_(mountInfo) {
    // Access is built before the drive choice, so its way back to the choice is handed over here,
    // once both exist.
    access.setDriveChooser([this](int side) { selection.selectDrive(side); });
    monitor.setUnmountHandOver([this](const QString& path, int id) { selection.mediaUnmounted(path, id); });
}

void Drives::startWatching() {
    // A second call keeps the watcher that already runs.
    if (watcher_)
        return;
    watcher_ = std::make_unique<platform::MountWatcher>(mountInfo_);
    watcher_->setHandler([this](const platform::MountWatcher::Notice& n) {
        if (n.kind == platform::MountWatcher::Kind::DidMount)
            selection.mediaMounted(n.entry.mountPoint, n.entry.mountId);
        else
            monitor.gotWorkspaceNotification(n.entry.mountPoint, n.entry.mountId);
    });
}

} // namespace player
