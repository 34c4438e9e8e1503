#pragma once
// The volume check on each tick of the library monitor ("montr"): refuses to go on while a stale
// duplicate of a card is mounted, switches between card and MTP mode when allowed, notices a side
// arriving or leaving, keeps the GO button and the player icon in step, and starts a sync when the
// drives it needs have just arrived. And the unmount observer, which warns when a card a running
// sync works on disappears.
//
// The check never waits for the main thread: everything it changes on screen is posted there, the
// automatic start too, so a quit that drains "montr" from the main thread cannot wait on it. The
// 2-second settle before an automatic start is cut short by shutDown().

#include "core/appcontext.h"
#include "platform/mounts.h"
#include "player/driveinterfaces.h"
#include "player/drivenames.h"
#include "player/mountchecks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace player {

class VolumeMonitor {
public:
    VolumeMonitor(core::AppContext& ctx, DriveNames& names, MountChecks& checks, platform::MountTable& mounts,
                  const DriveLinks& links);
    ~VolumeMonitor();

    // How long the drives settle before an automatic sync (2 seconds).
    void setSettleWait(std::chrono::milliseconds wait) { settle_ = wait; }
    // The multi-player hand-over of an unmount (the drive choice's mediaUnmounted).
    void setUnmountHandOver(std::function<void(const QString& path, int mountId)> handOver) {
        unmountHandOver_ = std::move(handOver);
    }

    // One check; called by the library monitor on "montr".
    void checkForChangedVolumes();
    // The unmount observer (main thread).
    void gotWorkspaceNotification(const QString& devicePath, int mountId = -1);

    // Ends a settle wait at once, makes later checks do nothing and waits for a running one.
    // Main thread, at quit.
    void shutDown();

    bool driveWasMounted(int side) const { return side == 1 ? wasMounted1_.load() : wasMounted2_.load(); }

private:
    bool duplicateFound(const QString& root1, const QString& root2);
    void warnDuplicate();
    void switchMtp(bool on);
    bool drivesNeeded(bool m1, bool m2) const;
    void post(std::function<void()> work);
    void setStatusDetail(const QString& text);
    bool settle();

    core::AppContext& ctx_;
    DriveNames& names_;
    MountChecks& checks_;
    platform::MountTable& mounts_;
    const DriveLinks& links_;
    std::function<void(const QString&, int)> unmountHandOver_;
    std::chrono::milliseconds settle_{2000};
    std::atomic<bool> wasMounted1_{false}, wasMounted2_{false};
    // Sides whose loss "Drive disconnected." reports and that have not come back since.
    std::atomic<bool> lost1_{false}, lost2_{false};
    std::atomic<bool> stopping_{false};
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    // Work posted to the main thread checks it, so none runs once the monitor is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace player
