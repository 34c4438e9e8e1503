#pragma once
// The user's choice of the storage behind card 1 and card 2: an MTP storage of the connected
// player, or a mounted card picked in an open panel. The choice is stored in the per-player
// settings, under the card's file-system UUID in the user defaults, and in the saved-drives file,
// which in multi-player mode turns the mount and unmount of a known card into the arrival and
// removal of its player. Main thread only.

#include "core/appcontext.h"
#include "platform/mounts.h"
#include "player/driveinterfaces.h"
#include "player/drivenames.h"
#include "player/mountchecks.h"
#include "player/saveddrives.h"

#include <atomic>

namespace player {

namespace mtp {
class MtpStorages;
}

class DriveSelection {
public:
    DriveSelection(core::AppContext& ctx, DriveNames& names, platform::MountTable& mounts, SavedDrives& saved,
                   mtp::MtpStorages* storages, const DriveLinks& links);

    static const QString kUnknownMtpLocation; // "_unknown+mtp+location_selected"

    // The two drive buttons.
    void selectFirstDriveName();
    void selectSecondDriveName();
    void selectDrive(int side);

    // What the drive panel says of a card's select prompt: nothing for "none", "skip" or no prompt.
    static QString panelHint(const QString& prompt);

    // The open panel's filter.
    bool panelShouldEnableURL(const QString& path) const;
    bool isValidQuivenVolume(const QString& path) const;
    void removeSavedDriveDataFor(const QString& mountPath);

    // The mount notices. The mount ID lets an unmount still be matched by the card's UUID.
    void mediaMounted(const QString& devicePath, int mountId = -1);
    void mediaUnmounted(const QString& devicePath, int mountId = -1);

    // Whether the panel lets only volume roots be picked; the additional-folder chooser clears it
    // while its own panel is open.
    bool folderPickerRestricted() const { return folderPickerRestricted_.load(); }
    void setFolderPickerRestricted(bool on) { folderPickerRestricted_.store(on); }

private:
    void chooseMtpStorage(int side);
    void chooseVolume(int side);
    void giveUpSide(int side, bool mtp);
    void refreshSplit(bool slider, bool images);
    bool savedCardMatches(const SavedDrives::Entry& entry, const std::optional<platform::VolumeIdentity>& id,
                          const QString& path) const;
    std::optional<UsbIdentity> savedPlayer(const QString& devicePath,
                                           const std::optional<platform::VolumeIdentity>& id) const;

    core::AppContext& ctx_;
    DriveNames& names_;
    platform::MountTable& mounts_;
    SavedDrives& saved_;
    mtp::MtpStorages* storages_;
    const DriveLinks& links_;
    std::atomic<bool> folderPickerRestricted_{true};
    bool choosing_ = false;
};

} // namespace player
