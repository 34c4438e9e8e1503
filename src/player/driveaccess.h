#pragma once
// Access to each side's drive, opened and closed per side: 1 and 2 (the cards) and 100 (the
// additional music folder). Linux grants nothing, but the bookmarks still decide whether a side is
// the one the user chose: a card's bookmark resolves only while its path is a mount point holding
// the chosen file system, so a formatted, swapped or absent card is met with the access-denied
// warning and the drive choice, as a refused grant would be.
//
// Opens and closes run on the "lockr" queue and never wait for the main thread there: an unlock
// that must warn ends its unit on "lockr", shows the warning and the drive choice from the calling
// thread, then resolves again in a second unit. Otherwise a worker's warning and a main-thread
// music-folder unlock (which also waits for "lockr") would wait for each other for ever.

#include "core/appcontext.h"
#include "platform/mounts.h"
#include "player/driveinterfaces.h"
#include "player/drivenames.h"
#include "player/keepalive.h"
#include "player/mountchecks.h"

#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>

namespace player {

class DriveAccess : public PlayerDrives {
public:
    DriveAccess(core::AppContext& ctx, DriveNames& names, MountChecks& checks, platform::MountTable& mounts,
                const DriveLinks& links);

    // The drive choice the warning ends in (main thread).
    void setDriveChooser(std::function<void(int side)> selectDrive) { selectDrive_ = std::move(selectDrive); }

    bool unlockSandboxDrive(int side) override;
    void quivenLockSandboxDrive(int side);
    // The access-denied alert and then the drive choice; on the main thread (a caller elsewhere
    // waits for it there).
    void warnAboutSandboxAccessForSide(int side);
    // The reason the data does not resolve; empty when it does. Opens nothing.
    QString cachedUnlock(const QByteArray& data);

    QUrl sideAccessURL(int side) const;
    int sideUnlockCount(int side) const;

    // What the keep-alive poll asks.
    QString dapMountedDrive(int side) override { return names_.dapMountedDrive(side); }
    int driveUnlockCount(int side) override { return sideUnlockCount(side); }
    bool isMountedVolumeRoot(const QString& path) override { return checks_.isVolumeMounted(path); }

private:
    struct Step {
        bool answer = false;
        bool warn = false;  // show the access-denied warning after the unit
        bool again = false; // then resolve once more in a second unit
    };
    Step firstUnit(int side);
    Step secondUnit(int side);
    Step openStoredURL(int side);
    QByteArray storedData(int side) const;
    void setURL(int side, const QUrl& url);
    std::optional<QUrl> resolve(const QByteArray& data, QString* error);
    void warnFromCaller(int side);

    core::AppContext& ctx_;
    DriveNames& names_;
    MountChecks& checks_;
    platform::MountTable& mounts_;
    const DriveLinks& links_;
    std::function<void(int)> selectDrive_;
    mutable std::mutex mutex_;
    QUrl url1_, url2_; // side 100's is the library's additional-folder URL
    std::atomic<int> count1_{0}, count2_{0}, count100_{0};
};

} // namespace player
