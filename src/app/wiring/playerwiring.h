#pragma once
// The player connection's collaborators as the program gives them: each adapter forwards the
// calls of one interface of src/player to the objects that answer them. The services build the
// adapters as those objects come to exist and attach the ones the player parts were built
// before.

#include "app/wiring/servicesshell.h"
#include "core/appcontext.h"
#include "library/library.h"
#include "player/driveinterfaces.h"
#include "player/mtp/mtpbatch.h"
#include "player/mtp/mtpstorages.h"
#include "player/mtp/mtptransfers.h"
#include "player/playerimages.h"
#include "player/playermenu.h"
#include "player/playerprofiles.h"
#include "player/usbevents.h"
#include "services/scriptspresence.h"
#include "services/settingswindowcalls.h"
#include "services/webservices.h"
#include "sync/cardsplit.h"
#include "sync/sizecalculation.h"
#include "sync/syncengine.h"

#include <functional>
#include <memory>

namespace app {

// The desktop, as the drives and the USB hand-overs see it.
class DesktopAdapter final : public player::DriveDesktop, public player::UsbDesktop {
public:
    DesktopAdapter(core::AppContext& ctx, ServicesShell& shell) : ctx_(ctx), shell_(shell) {}
    bool tutorialShowing() override { return shell_.tutorialShowing(); }
    // Only ever a folder, never a file to open.
    void showFolder(const QString& path) override;
    bool isSyncMateRunning() override;
    bool AFTIsRunning() override;
    void openUrl(const QString& url) override;

private:
    core::AppContext& ctx_;
    ServicesShell& shell_;
};

// The music library, for the drives.
class DriveLibraryAdapter final : public player::DriveLibrary {
public:
    explicit DriveLibraryAdapter(library::Library& library) : library_(library) {}
    QString libraryXmlPath() override { return library_.source.libraryXmlPath(); }
    qint64 libraryTracksOn(const QString& root) override { return library_.source.libraryTracksOn(root); }
    void unlockiTunesXML() override { library_.access.unlockiTunesXML(); }
    void lockItunesXML() override { library_.access.lockItunesXML(); }
    QString libraryLoaded() override { return library_.source.libraryLoaded(); }
    QUrl additionalFolderURL() override { return library_.access.additionalFolderURL(); }
    void setAdditionalFolderURL(const QUrl& url) override { library_.access.setAdditionalFolderURL(url); }

private:
    library::Library& library_;
};

// The USB hand-over and the player active in multi-player mode, for the drives: a saved card's
// player mounting or unmounting is handed over as if plugged in or out.
class DriveUsbAdapter final : public player::DriveUsb {
public:
    DriveUsbAdapter(player::UsbEvents& usb, player::PlayerProfiles& profiles)
        : usb_(usb), profiles_(profiles) {}
    void usbDeviceArrived(const player::UsbIdentity& identity) override;
    void usbDeviceRemoved(const player::UsbIdentity& identity) override;
    bool connectedPlayerKnown() override { return usb_.connectedDevice().has_value(); }
    int usbCountdownTicks() override { return usb_.usbCountdownTicks(); }
    qint64 activeDapVendorID() override { return profiles_.activeDapVendorID(); }
    qint64 activeDapProductID() override { return profiles_.activeDapProductID(); }

private:
    player::UsbEvents& usb_;
    player::PlayerProfiles& profiles_;
};

// The main window's pictures and split display, for the drives.
class DriveScreenAdapter final : public player::DriveScreen {
public:
    DriveScreenAdapter(player::PlayerImages& images, syncengine::CardSplit& split)
        : images_(images), split_(split) {}
    void updateDapIcon() override { images_.updateDapIcon(); }
    void updateDistributionWithValue(int cutoff) override { split_.updateDistributionWithValue(cutoff); }

private:
    player::PlayerImages& images_;
    syncengine::CardSplit& split_;
};

// The volume monitor's automatic start, and the GO button it keeps in step with the drives.
class DriveSyncAdapter final : public player::DriveSync {
public:
    explicit DriveSyncAdapter(syncengine::SyncEngine& engine) : engine_(engine) {}
    void getiTunesData() override { engine_.getiTunesDataSync(); }
    void updateGoButtonWith(const QString& title, bool hidden, bool enabled, const QString& reason) override {
        engine_.goButton().updateGoButtonWith(title, hidden, enabled, reason);
    }

private:
    syncengine::SyncEngine& engine_;
};

// The USB hand-over, for the player pictures and the player menu.
class UsbHandOverAdapter final : public player::ImageUsb, public player::MenuUsb {
public:
    explicit UsbHandOverAdapter(player::UsbEvents& usb) : usb_(usb) {}
    std::optional<player::ConnectedDevice> connectedDevice() override { return usb_.connectedDevice(); }
    int usbCountdownTicks() override { return usb_.usbCountdownTicks(); }

private:
    player::UsbEvents& usb_;
};

// The web service's telemetry, for the storages and the profiles.
class TelemetryAdapter final : public player::mtp::StorageTelemetry {
public:
    explicit TelemetryAdapter(WebServices& web) : web_(web) {}
    void sendTelemetry(const QString& listing, bool force) override { web_.sendTelemetry(listing, force); }

private:
    WebServices& web_;
};

// The main window, for the profiles.
class ProfileWindowAdapter final : public player::ProfileWindow {
public:
    ProfileWindowAdapter(core::AppContext& ctx, player::PlayerImages& images) : ctx_(ctx), images_(images) {}
    void bringMainWindowToFront() override;
    void updateDapIcon() override { images_.updateDapIcon(); }

private:
    core::AppContext& ctx_;
    player::PlayerImages& images_;
};

// The user's scripts, for the profiles. The installation's alerts are modal: shown from the main
// loop, whoever applies the profile.
class ProfileScriptsAdapter final : public player::ProfileScripts {
public:
    explicit ProfileScriptsAdapter(ScriptsPresence& scripts) : scripts_(scripts) {}
    void installScripts() override;

private:
    ScriptsPresence& scripts_;
    // The installation posted to the main loop looks at it: none runs once the adapter is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The sync's sizes, split display and pending changes, for the profiles.
class ProfileSyncAdapter final : public player::ProfileSync {
public:
    ProfileSyncAdapter(syncengine::SizeCalculation& sizes, syncengine::CardSplit& split,
                       syncengine::SyncEngine& engine)
        : sizes_(sizes), split_(split), engine_(engine) {}
    void calculateAllSizes() override { sizes_.calculateAllSizes(); }
    void updateDistributionWithValue(int cutoff) override { split_.updateDistributionWithValue(cutoff); }
    bool areChangesIniTunes() override { return engine_.end().areChangesIniTunes(); }

private:
    syncengine::SizeCalculation& sizes_;
    syncengine::CardSplit& split_;
    syncengine::SyncEngine& engine_;
};

// The profiles, as the known-player matching of the USB events and of the connected players.
class PlayerMatchingAdapter final : public player::PlayerMatching {
public:
    explicit PlayerMatchingAdapter(player::PlayerProfiles& profiles) : profiles_(profiles) {}
    void checkDAPConfigViaInternet(const QString& name, int vendor, int product, bool force,
                                   const QString& serial) override {
        profiles_.checkDAPConfigViaInternet(name, vendor, product, force, serial);
    }
    void checkDAPRemovedViaInternet(const QString& name, int vendor, int product, bool force) override {
        profiles_.checkDAPRemovedViaInternet(name, vendor, product, force);
    }
    void usbThingChangedStateFor(const QString& name, int vendor, int product, const QString& serial,
                                 bool didConnect) override {
        profiles_.usbThingChangedStateFor(name, vendor, product, serial, didConnect);
    }

private:
    player::PlayerProfiles& profiles_;
};

// The player configurations window and the main window's pictures, for the player menu.
class MenuWindowsAdapter final : public player::MenuWindows {
public:
    MenuWindowsAdapter(ServicesShell& shell, player::PlayerImages& images) : shell_(shell), images_(images) {}
    void popMultiDapSelection() override { shell_.popMultiDapSelection(); }
    void updateDapIcon() override { images_.updateDapIcon(); }

private:
    ServicesShell& shell_;
    player::PlayerImages& images_;
};

// The music a batch run sends: the client reads it itself, so the folder all of it lies in must
// be readable.
class BatchMusicAdapter final : public player::mtp::BatchMusic {
public:
    BatchMusicAdapter(syncengine::SizeCalculation& sizes, library::Library& library)
        : sizes_(sizes), library_(library) {}
    QString commonMusicRoot() override { return sizes_.commonMusicRoot(); }
    void askForLibraryPermissionOverride(const QString& folder) override {
        library_.access.askForLibraryPermissionOverride(folder);
    }

private:
    syncengine::SizeCalculation& sizes_;
    library::Library& library_;
};

// The speed-cache notice sits at the settings window's button that clears the cache.
class TransferNoticesAdapter final : public player::mtp::TransferNotices {
public:
    explicit TransferNoticesAdapter(core::AppContext& ctx) : ctx_(ctx) {}
    void popOver(const QString& text, const QString& button) override;

private:
    core::AppContext& ctx_;
};

// No settings window yet (or any more): the lock and the emptying are logged as skipped, and the
// window is closed through the interface port.
class NoSettingsWindow final : public SettingsWindowCalls {
public:
    explicit NoSettingsWindow(core::AppContext& ctx) : ctx_(ctx) {}
    void setConfig() override { none_.setConfig(); }
    void clearConfig() override { none_.clearConfig(); }
    void closeSettings() override;

private:
    core::AppContext& ctx_;
    player::NoProfileSettingsWindow none_;
};

// Every adapter above, made by the services as their objects come to exist. The services keep it
// longer than anything that calls it.
struct PlayerWiring {
    std::unique_ptr<DesktopAdapter> desktop;
    std::unique_ptr<TransferNoticesAdapter> transferNotices;
    std::unique_ptr<DriveLibraryAdapter> driveLibrary;
    std::unique_ptr<TelemetryAdapter> telemetry;
    std::unique_ptr<UsbHandOverAdapter> usbHandOver;
    std::unique_ptr<ProfileWindowAdapter> profileWindow;
    std::unique_ptr<ProfileScriptsAdapter> profileScripts;
    std::unique_ptr<PlayerMatchingAdapter> matching;
    std::unique_ptr<DriveUsbAdapter> driveUsb;
    std::unique_ptr<MenuWindowsAdapter> menuWindows;
    std::unique_ptr<BatchMusicAdapter> batchMusic;
    std::unique_ptr<DriveScreenAdapter> driveScreen;
    std::unique_ptr<DriveSyncAdapter> driveSync;
    std::unique_ptr<ProfileSyncAdapter> profileSync;
    std::unique_ptr<NoSettingsWindow> noSettingsWindow;
};

} // namespace app
