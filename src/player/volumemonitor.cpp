/*
 * Compares which of the two card drives are mounted with what the previous check saw, and acts on
 * the difference. One pass of checkForChangedVolumes() goes from reasons to do nothing, through
 * duplicates and the MTP switch, to the status text, the GO button and an automatic sync. Most
 * changes to the screen go to the main thread through post(), while settings and mount state are
 * handled on the calling thread. shutDown() cuts the settling wait short and waits for the check
 * queue to empty.
 */
#include "player/volumemonitor.h"

#include "core/log.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDateTime>

namespace player {

VolumeMonitor::VolumeMonitor(core::AppContext& ctx, DriveNames& names, MountChecks& checks,
                             platform::MountTable& mounts, const DriveLinks& links)
    : ctx_(ctx), names_(names), checks_(checks), mounts_(mounts), links_(links) {}

// After shutDown() no check on the queue can post more work. Dropping alive_ then turns whatever
// is still waiting for the main thread into a no-op.
VolumeMonitor::~VolumeMonitor() {
    shutDown();
    alive_.reset();
}

void VolumeMonitor::shutDown() {
    {
        // stopping_ is atomic, yet it is set under the mutex: otherwise settle() could test it,
        // miss the notification and sleep for its full time.
        std::lock_guard lock(waitMutex_);
        stopping_.store(true);
    }
    waitCv_.notify_all();
    // A check already running finishes (its wait cut short) before the objects it uses may go.
    ctx_.queues().montr().sync([] {});
}

// The work captures a bare this, so it runs only while alive_ exists. The test and the work happen
// in one main-thread step, so the monitor has to be destroyed on that thread for the test to hold.
void VolumeMonitor::post(std::function<void()> work) {
    platform::mainAsync([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (!alive.expired())
            work();
    });
}

void VolumeMonitor::setStatusDetail(const QString& text) {
    ctx_.board().setProgressText(text);
}

// True once the full settling time has passed, false when shutDown() ended it early; the caller
// must then stop.
bool VolumeMonitor::settle() {
    std::unique_lock lock(waitMutex_);
    return !waitCv_.wait_for(lock, settle_, [this] { return stopping_.load(); });
}

// Tells whether the mounted drives are enough for a sync. Cutoffs 1 to 25 need both, 26 needs only
// drive 1 and 0 only drive 2, while in single-drive mode either will do. With cutoff 13 and drive
// 1 alone the answer is false, with cutoff 26 it is true. The values come from one snapshot, so a
// change halfway cannot mix old and new settings.
bool VolumeMonitor::drivesNeeded(bool m1, bool m2) const {
    const core::SettingsSnapshot v =
        ctx_.settings().snapshot();
    const int cutoff = v.get(core::keys::Cutoff);
    return (m1 && m2 && cutoff >= 1 && cutoff <= 25) || (m1 && cutoff == 26) || (m2 && cutoff == 0) ||
           (v.get(core::keys::SingleDriveSyncMode) && (m1 || m2));
}

bool VolumeMonitor::duplicateFound(const QString& root1, const QString& root2) {
    // A second mount of a card's name: the paths " 0" to " 2" beside a root, and (where the desktop
    // names a second "CARD" "CARD1") any other mount beside the roots labelled with a side's name.
    for (const QString& root : {root1, root2})
        for (int n = 0; n <= 2; ++n)
            if (checks_.isMountedRegardlessOfType(root + QLatin1Char(' ') + QString::number(n)))
                return true;
    const QString base = names_.basePath();
    // A trailing slash is taken off so that "/media/" can equal the parent "/media" found below; a
    // base of "/" alone is kept.
    const QString folder = base.endsWith(QLatin1Char('/')) && base.size() > 1 ? base.chopped(1) : base;
    const QString name1 = names_.dapMountedShortDrive(1);
    const QString name2 = names_.dapMountedShortDrive(2);
    const auto table = mounts_.snapshot();
    for (const platform::MountEntry& e : table->entries()) {
        // The cards' own mounts carry these labels rightly and must not count as their own
        // duplicates.
        if (e.mountPoint == root1 || e.mountPoint == root2)
            continue;
        const qsizetype slash = e.mountPoint.lastIndexOf(QLatin1Char('/'));
        // For "/CARD" the last slash is at 0, and cutting there would leave an empty text instead
        // of the root folder.
        const QString parent = slash <= 0 ? QStringLiteral("/") : e.mountPoint.left(slash);
        // Only mounts directly in the base folder and backed by a device node count, so a network
        // share or a mount deeper down with the same label does not block a sync.
        if (parent != folder || !e.source.startsWith(QLatin1String("/dev/")))
            continue;
        const QString label = mounts_.volumeIdentity(e).label;
        if (!label.isEmpty() && ((DriveNames::isPlainName(name1) && label == name1) ||
                                 (DriveNames::isPlainName(name2) && label == name2)))
            return true;
    }
    return false;
}

void VolumeMonitor::warnDuplicate() {
    // The button is set on each check that finds a duplicate; only the alert below is limited to
    // once in 4 hours.
    post([this] {
        links_.sync().updateGoButtonWith(QStringLiteral("Duplicate Drive"), false, false,
                                         QStringLiteral("CheckForChangedVolumes found a dupe"));
    });
    const QDateTime last = ctx_.settings().get(core::keys::LastDupeDriveWarningDate);
    // 14400 seconds are 4 hours: a warning dated 3 hours ago ends the call here, one dated 5 hours
    // ago lets a new alert through.
    if (last.isValid() && last.secsTo(QDateTime::currentDateTimeUtc()) <= 14400)
        return;
    // Dated now, so the next tick does not post a second alert while this one waits to be shown.
    ctx_.settings().set(core::keys::LastDupeDriveWarningDate, QDateTime::currentDateTimeUtc());
    post([this] {
        core::UiPort* ui = ctx_.ui();
        if (ui) {
            core::Alert alert;
            alert.message = QStringLiteral("Can not sync: Zombie Drive Found!");
            alert.informativeText =
                QStringLiteral("It looks like the system has not unmounted your DAP drive properly and there are "
                               "duplicates showing.\n\n"
                               "Please eject your DAP and check that its drive disappears from the Volumes "
                               "folder.\n\nAfter you "
                               "have ejected your DAP if there is still a folder in the Volumes directory "
                               "with the name of your DAP "
                               "drive, please drag it to the trash and empty the trash.\n\nYou will only be "
                               "warned again after 4 "
                               "hours, but you can not sync until the duplicate name is resolved...");
            alert.buttons = {QStringLiteral("Continue"), QStringLiteral("Show me the Volumes folder")};
            if (ui->runAlert(alert) == 1)
                links_.desktop().showFolder(names_.basePath());
        }
        // Dated again once the alert has been answered, so the 4 hours run from the answer and not
        // from when the alert was queued.
        ctx_.settings().set(core::keys::LastDupeDriveWarningDate, QDateTime::currentDateTimeUtc());
        ctx_.settings().saveDef();
    });
}

void VolumeMonitor::switchMtp(bool on) {
    // Both settings change at once on the calling thread, so the rest of the same check already
    // sees the new mode. Their notifications are posted, because the listeners belong on the main
    // thread.
    ctx_.settings().set(core::keys::Mtpdevice, on);
    ctx_.settings().set(core::keys::SingleThreaded, on);
    const bool musicFolderChanged = on && ctx_.settings().useAndroidMusicFolder();
    const int cutoff = static_cast<int>(ctx_.settings().get(core::keys::Cutoff));
    post([this, on, cutoff, musicFolderChanged] {
        ctx_.settings().notifyValueChanged(core::keys::Mtpdevice);
        ctx_.settings().notifyValueChanged(core::keys::SingleThreaded);
        if (musicFolderChanged)
            ctx_.settings().notifyValueChanged(core::keys::DAPDirectory);
        ctx_.board().setMtpShown(on);
        links_.screen().updateDistributionWithValue(cutoff);
    });
    platform::systemLog(on ? QStringLiteral("Turned ON MTP because we found an MTP device mounted")
                           : QStringLiteral("Turned off MTP because we found a device manually mounted"));
}

// The early returns down to step 4 leave wasMounted1_ and wasMounted2_ untouched. A card that
// arrives during a sync, or while a duplicate blocks, is therefore still a new arrival for the
// first check that gets past them.
void VolumeMonitor::checkForChangedVolumes() {
    if (stopping_.load())
        return;
    core::Settings& s = ctx_.settings();
    core::SyncState& state = ctx_.syncState();
    // 1. Nothing while sizes are calculated or a sync runs.
    if (state.sizesCalculating().load() || state.isSyncing())
        return;
    // 2. In multi-player mode nothing goes on until a player is connected.
    if (s.get(core::keys::MultiDAP) && !links_.usb().connectedPlayerKnown()) {
        if (!platform::isMainThread())
            post([this] {
                // Read when the posted work runs, not when it was queued, so that a countdown
                // started in between keeps its text on screen.
                const int ticks = links_.usb().usbCountdownTicks();
                if (ticks < 2)
                    ctx_.board().setProgressText(
                        QStringLiteral("Please reconnect a DAP to load the correct settings."));
            });
        return;
    }
    // 3. Another vendor's sync tool holds the player's MTP session.
    if (s.get(core::keys::Mtpdevice) && checks_.isSyncMateRunning()) {
        // Cleared before step 4, so the duplicate test, which is left out in MTP mode, already
        // applies in this pass.
        s.set(core::keys::Mtpdevice, false);
        post([this] {
            ctx_.settings().notifyValueChanged(core::keys::Mtpdevice);
            ctx_.board().setMtpShown(false);
        });
    }
    // 4. A duplicate of a card blocks everything until it is gone.
    if (!s.get(core::keys::Mtpdevice) &&
        duplicateFound(names_.dapMountedDrive(1), names_.dapMountedDrive(2))) {
        warnDuplicate();
        return;
    }
    // 5. What is there now.
    const QString base = names_.basePath();
    const QString root1 = names_.dapMountedDrive(1);
    const QString root2 = names_.dapMountedDrive(2);
    const bool m1 = checks_.isMounted(root1, false);
    const bool m2 = checks_.isMounted(root2, false);
    // A root equal to the base folder names no card. That folder may itself count as mounted, so
    // it must not hold back the automatic switch.
    const bool a1 = m1 && root1 != base;
    const bool a2 = m2 && root2 != base;
    // 6. The automatic switch between card and MTP mode.
    if (s.get(core::keys::Autoswitchmtpdevice) && !a1 && !a2) {
        if (s.get(core::keys::Mtpdevice)) {
            // In MTP mode the drive names are asked for in their card form here. An empty name or
            // the bare base folder is replaced by a text that is no mount path, so neither can
            // pass for a mounted card.
            QString v1 = names_.dapMountedDrive(1, true);
            QString v2 = names_.dapMountedDrive(2, true);
            if (v1.isEmpty() || v1 == base)
                v1 = QStringLiteral("(null)");
            if (v2.isEmpty() || v2 == base)
                v2 = QStringLiteral("(null)");
            if (checks_.isMounted(v1, false, true) || checks_.isMounted(v2, false, true))
                switchMtp(false);
        }
        // Asked afresh and not as an else, since the branch above may just have turned MTP off;
        // the MTP names are then looked at in the same pass.
        if (!s.get(core::keys::Mtpdevice)) {
            const QString s1 = names_.dapMountedDrive(1, false, true);
            const QString s2 = names_.dapMountedDrive(2, false, true);
            if ((s1 != DriveNames::kNoMtpName || s2 != DriveNames::kNoMtpName) &&
                (checks_.isMounted(s1, false, false, true) || checks_.isMounted(s2, false, false, true)))
                switchMtp(true);
        }
    }
    // 7. Arrivals and departures.
    const bool arrived1 = m1 && !wasMounted1_.load();
    const bool arrived2 = m2 && !wasMounted2_.load();
    const bool left1 = !m1 && wasMounted1_.load();
    const bool left2 = !m2 && wasMounted2_.load();
    // Stored before the settling wait and the sync, so each arrival or departure is acted on once
    // and the next check compares with this one.
    wasMounted1_.store(m1);
    wasMounted2_.store(m2);
    // 8. The drives a sync needs have just arrived.
    const bool trigger = (arrived1 || arrived2) && drivesNeeded(m1, m2);
    // 9. The loss stays on screen only while a lost card is still away: once every card that went
    // has come back, the text would tell of a disconnect that is over.
    if (left1 || left2) {
        // A loss is added to earlier ones. If both cards go and only card 1 returns, lost2_ is
        // still set with m2 false, so the disconnect text stays until card 2 is back as well.
        lost1_.store(lost1_.load() || left1);
        lost2_.store(lost2_.load() || left2);
        setStatusDetail(QStringLiteral("Drive disconnected."));
    } else if ((lost1_.load() || lost2_.load()) && !(lost1_.load() && !m1) && !(lost2_.load() && !m2)) {
        lost1_.store(false);
        lost2_.store(false);
        // With the configuration locked, step 11 says it itself once the drives have settled.
        const bool saidBelow = trigger && s.get(core::keys::ConfigLocked) && !state.isSyncing();
        if (!saidBelow)
            setStatusDetail(drivesNeeded(m1, m2) ? QStringLiteral("Drives Connected!") : QString());
    }
    // 10. The GO button and the player icon follow whether a sync could run now.
    const bool ready = drivesNeeded(m1, m2) && links_.library().libraryLoaded() == QLatin1String("YES");
    post([this, ready] {
        if (ready)
            links_.sync().updateGoButtonWith(QStringLiteral("GO"), false, true,
                                             QStringLiteral("Volumes Changed to Connected"));
        else
            links_.sync().updateGoButtonWith(QStringLiteral("Connect Dap Drives"), false, false,
                                             QStringLiteral("Drives are not connected"));
        // The icon asks for more than the GO button: the sizes must be ready too, and that is read
        // when this work runs.
        ctx_.board().setPlayerEnabled(ready && ctx_.syncState().sizesReady().load());
    });
    // 11. The automatic sync, once the drives have settled.
    if (trigger && s.get(core::keys::ConfigLocked) && !state.isSyncing()) {
        // A false answer means shutdown has begun, so nothing further is posted.
        if (!settle())
            return;
        setStatusDetail(QStringLiteral("Drives Connected!"));
        // Asked again because a sync may have been started by hand during the wait. The posted
        // work below asks once more on the main thread, just before it starts one.
        if (s.get(core::keys::Autosync) && !state.isSyncing()) {
            // A card of the same name that is not the chosen one must never be synced (and
            // emptied of what the library lacks) by itself; the person decides with GO.
            bool chosen = true;
            const int cutoff = static_cast<int>(s.get(core::keys::Cutoff));
            const bool single = s.get(core::keys::SingleDriveSyncMode);
            for (int side = 1; side <= 2; ++side) {
                // Mirrors drivesNeeded() for each side: in single-drive mode every mounted card is
                // checked, otherwise drive 1 unless the cutoff is 0 and drive 2 unless it is 26.
                // With cutoff 26 and both cards in, an unknown card in drive 2 does not stop the
                // sync.
                const bool needed = single ? (side == 1 ? m1 : m2) : side == 1 ? cutoff != 0 : cutoff != 26;
                if (needed && !checks_.isChosenCard(side)) {
                    core::LogToWindow(
                        ctx_.logWindow(),
                        QStringLiteral("The card at %@ is not the card chosen for drive %d, so no sync "
                                       "starts by itself. Press GO to sync it."),
                        names_.dapMountedDrive(side), side);
                    // The loop goes on, so when both cards are wrong each gets its own line in the
                    // log window.
                    chosen = false;
                }
            }
            if (chosen)
                post([this] {
                    if (ctx_.syncState().isSyncing())
                        return;
                    if (core::UiPort* ui = ctx_.ui())
                        ui->notify(
                            QStringLiteral("Quiven is syncing..."),
                            QStringLiteral("Quiven has detected your Digital Audio Player has been connected "
                                           "and is syncing automatically."));
                    links_.sync().getiTunesData();
                });
        }
    }
    // 12.
    post([this] { links_.screen().updateDapIcon(); });
}

// Handles an unmount notice. In multi-player mode the notice is handed over first, whatever the
// path; the alert then follows only for a card in use. The alert is run directly and not through
// post(), so the caller has to be on the main thread. The mount flags are not touched here, and
// the next check finds the departure itself.
void VolumeMonitor::gotWorkspaceNotification(const QString& devicePath, int mountId) {
    if (ctx_.settings().get(core::keys::MultiDAP) && unmountHandOver_)
        unmountHandOver_(devicePath, mountId);
    for (int side = 1; side <= 2; ++side) {
        // The path must equal the side's root exactly, and a card that is not in use goes without
        // an alert, since no sync depends on it.
        if (devicePath != names_.dapMountedDrive(side) || !ctx_.syncState().cardInUse(side).load())
            continue;
        if (core::UiPort* ui = ctx_.ui()) {
            core::Alert alert;
            alert.message = side == 1 ? QStringLiteral("DAP Drive 1 Disconnected!")
                                      : QStringLiteral("DAP Drive 2 Disconnected!");
            alert.informativeText = platform::fmt(
                QStringLiteral("Drive %d on your DAP has disconnected! Quiven may not be able to complete "
                               "the sync.\nQuiven will keep working until it encounters errors syncing."),
                side);
            alert.buttons = {QStringLiteral("OK")};
            ui->runAlert(alert);
        }
    }
}

} // namespace player
