#pragma once
// Player profiles: a connected device is matched against the known-player list, the user is
// shown what its profile would change, and on agreement the profile's values become the player's
// settings. In the automatic multi-player mode the matched player also becomes the current one
// (its code chooses the side databases and the playlist folder) until it is removed.
// Everything here runs on the main thread.

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "core/attached.h"
#include "player/daplist.h"
#include "player/knownplayers.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpstorages.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace player {

// What the profiles ask of the layers above them, one interface per collaborator; the application
// implements them at start-up. The web service's telemetry hears the MTP client's listing with
// the forced-player flag (mtp::StorageTelemetry).

// The main window.
class ProfileWindow {
public:
    virtual ~ProfileWindow() = default;
    virtual void bringMainWindowToFront() = 0;
    // The player and drive pictures.
    virtual void updateDapIcon() = 0;
};

// The user's scripts.
class ProfileScripts {
public:
    virtual ~ProfileScripts() = default;
    virtual void installScripts() = 0;
};

// The sync: its sizes, its split display and the changes it would make. Built after the profiles
// and attached once it exists.
class ProfileSync {
public:
    virtual ~ProfileSync() = default;
    virtual void calculateAllSizes() = 0;
    virtual void updateDistributionWithValue(int cutoff) = 0;
    virtual bool areChangesIniTunes() = 0;
};

// No sync yet: no sizes to calculate, no split to show, no changes known.
class NoProfileSync final : public ProfileSync {
public:
    void calculateAllSizes() override {}
    void updateDistributionWithValue(int) override {}
    bool areChangesIniTunes() override { return false; }
};

// The settings window, attached while it exists.
class ProfileSettingsWindow {
public:
    virtual ~ProfileSettingsWindow() = default;
    // Applies the configuration lock to the controls.
    virtual void setConfig() = 0;
    // Empties the drive and storage names of both cards and their labels.
    virtual void clearConfig() = 0;
};

// No settings window: there are no controls to lock or empty; the step is logged as skipped.
class NoProfileSettingsWindow final : public ProfileSettingsWindow {
public:
    void setConfig() override;
    void clearConfig() override;
};

class PlayerProfiles {
public:
    PlayerProfiles(core::AppContext& ctx, core::SideDatabases& databases, KnownPlayers& known,
                   mtp::MtpRunner& runner, mtp::MtpStorages& storages, ProfileWindow& window,
                   ProfileScripts& scripts, mtp::StorageTelemetry& telemetry);

    // The sync and the settings window come later (main thread, while no profile is applied).
    void attachSync(ProfileSync& sync) { sync_.attach(sync); }
    void detachSync() { sync_.detach(); }
    void attachSettingsWindow(ProfileSettingsWindow& window) { settingsWindow_.attach(window); }
    void detachSettingsWindow() { settingsWindow_.detach(); }

    // The lookup of a device by its USB product name and identifiers: the multi-player
    // activation, the profile dialog and the application. force shows the dialog even for a
    // device seen before or ignored. True when a profile matched; false when no list is stored,
    // nothing matched or a sync runs.
    bool checkDAPConfigViaInternet(const QString& productName, qint64 vendor, qint64 product, bool force,
                                   const QString& serial);
    // The removal of a device: the storage table is emptied and, in multi-player mode, the
    // current player is deactivated when it is the removed one. force is not used.
    void checkDAPRemovedViaInternet(const QString& productName, qint64 vendor, qint64 product, bool force);
    // Called by the USB hand-overs after the lookup and the removal; it has no effect.
    void usbThingChangedStateFor(const QString& productName, qint64 vendor, qint64 product,
                                 const QString& serial, bool didConnect);

    // The records of the last device's vendor when no record had both its identifiers.
    QList<DapProfile> almostMatchedDAPs() const { return almostMatched_; }

    // The identifiers of the profile that made the current player current (0 when none).
    qint64 activeDapVendorID() const { return activeVendor_.load(); }
    qint64 activeDapProductID() const { return activeProduct_.load(); }
    // No player is current any more (the known-player pop-up does this in multi-player mode).
    void clearActivePlayer();

    // What applying the profile would change, in the words shown to the user, and whether it
    // changes nothing.
    struct ChangeList {
        QString text;
        bool alreadyValid = true;
    };
    ChangeList changeListFor(const DapProfile& record) const;

    // The user-defaults key that marks a device as looked up before in a mode.
    static QString dapSeenKey(const QString& productName, const QString& serial, qint64 vendor,
                              qint64 product, bool multiDap);
    // The record with the fallback values in place of absent or empty values of the keys that
    // have one.
    static DapProfile withFallbacks(const DapProfile& record);

    // The program's version as the profiles' minimum versions are compared with it.
    void setApplicationShortVersion(const QString& version) { shortVersion_ = version; }

    // Refreshes the player images three times over the next second, while the files arrive.
    void updateDapIconDelayed();

private:
    int ask(const core::Alert& alert) const;
    void showStatus(const QString& text) const;
    void save() const;
    // The steps after OK, in order, each saved at once so an interruption keeps the earlier ones.
    void applyProfile(const DapProfile& record, qint64 vendor, qint64 product);

    core::AppContext& ctx_;
    core::SideDatabases& databases_;
    KnownPlayers& known_;
    mtp::MtpRunner& runner_;
    mtp::MtpStorages& storages_;
    ProfileWindow& window_;
    ProfileScripts& scripts_;
    mtp::StorageTelemetry& telemetry_;
    core::Attached<ProfileSync, NoProfileSync> sync_;
    core::Attached<ProfileSettingsWindow, NoProfileSettingsWindow> settingsWindow_;
    QString shortVersion_;
    QList<DapProfile> almostMatched_;
    std::atomic<qint64> activeVendor_{0};
    std::atomic<qint64> activeProduct_{0};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace player
