#pragma once
// The long-lived services of the running program, built once at start-up on top of the context
// and wired to each other here, the one place that knows every layer.

#include "app/wiring/librarywiring.h"
#include "app/wiring/playerwiring.h"
#include "app/wiring/servicesshell.h"
#include "app/wiring/syncadapters.h"
#include "core/appcontext.h"
#include "core/scriptruns.h"
#include "core/sidedatabases.h"
#include "core/syncerrors.h"
#include "core/webservice.h"
#include "library/library.h"
#include "library/libraryscan.h"
#include "library/namesanitiser.h"
#include "library/scanpacing.h"
#include "media/albumartcache.h"
#include "media/artworkembedding.h"
#include "media/playlistwriter.h"
#include "media/sortordertables.h"
#include "media/thumbnails.h"
#include "media/transcoder.h"
#include "platform/usbdevices.h"
#include "platform/userscripts.h"
#include "platform/volumeejector.h"
#include "platform/webclient.h"
#include "player/connectedplayers.h"
#include "player/drives.h"
#include "player/keepalive.h"
#include "player/knownplayers.h"
#include "player/mtp/mtpbatch.h"
#include "player/mtp/mtplisting.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "player/mtp/mtptransfers.h"
#include "player/playerimages.h"
#include "player/playermenu.h"
#include "player/playerprofiles.h"
#include "player/usbevents.h"
#include "services/emailreports.h"
#include "services/powerassertion.h"
#include "services/scriptspresence.h"
#include "services/serviceaccess.h"
#include "services/settingswindowcalls.h"
#include "services/webservices.h"
#include "sync/cardchanges.h"
#include "sync/cardfilecopy.h"
#include "sync/cardsplit.h"
#include "sync/changemarking.h"
#include "sync/changereport.h"
#include "sync/changesummary.h"
#include "sync/drivefinish.h"
#include "sync/guardedcardfiles.h"
#include "sync/permissiongate.h"
#include "sync/playerscan.h"
#include "sync/sizecalculation.h"
#include "sync/syncengine.h"
#include "sync/syncerrorreports.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

// How the services are built where the program's own choice is not wanted (tests).
struct ServicesOptions {
    // The folder the MTP client is looked for in; empty: beside our own executable.
    QString mtpClientFolder;
    // The MTP transport's waits and limits: the program's own unless a test gives others.
    player::mtp::MtpTiming mtpTiming;
};

// The getters the windows call implement ServiceAccess.
class Services : public ServiceAccess {
public:
    // shell: the windows and the program's life, which outlive the services; none: a program
    // without windows (see ServicesShell).
    explicit Services(core::AppContext& ctx, ServicesOptions options = {});
    Services(core::AppContext& ctx, ServicesShell& shell, ServicesOptions options = {});
    ~Services();

    core::SideDatabases& sideDatabases() { return *sideDatabases_; }
    player::mtp::MtpShared& mtpShared() { return *mtpShared_; }
    player::mtp::MtpStorages& mtpStorages() { return *mtpStorages_; }
    player::mtp::MtpTransfers& mtpTransfers() { return *mtpTransfers_; }
    player::UsbEvents& usbEvents() { return *usbEvents_; }
    player::ConnectedPlayers& connectedPlayers() { return *connectedPlayers_; }
    library::Library& library() { return *library_; }
    // The notices, versions, telemetry and the main window's web buttons.
    WebServices& webServices() { return *webServices_; }
    // Whether the user's scripts are installed, their installation and upgrade.
    ScriptsPresence& scriptsPresence() { return *scriptsPresence_; }
    // What the sync engine is given of the shell.
    syncengine::ShellPort& shellPort() { return *shellPort_; }
    player::KnownPlayers& knownPlayers() { return *knownPlayers_; }
    // The USB hand-overs call its lookup and removal.
    player::PlayerProfiles& playerProfiles() { return *playerProfiles_; }
    player::PlayerMenu& playerMenu() { return *playerMenu_; }
    // The player and card pictures, the label and the window title.
    player::PlayerImages& playerImages() { return *playerImages_; }
    player::Drives& drives() { return *drives_; }
    // The sizes per letter, the split of the alphabet over the cards and the change report.
    syncengine::SizeCalculation& sizeCalculation() { return *sizeCalculation_; }
    syncengine::CardSplit& cardSplit() { return *cardSplit_; }
    syncengine::ChangeReport& changeReport() { return *changeReport_; }
    media::SortOrderTables& sortOrderTables() { return *sortOrderTables_; }
    media::AlbumArtCache& albumArtCache() { return *albumArtCache_; }
    media::ArtworkEmbedding& artworkEmbedding() { return *artworkEmbedding_; }
    media::Transcoder& transcoder() { return *transcoder_; }
    syncengine::SyncEngine& syncEngine() { return *syncEngine_; }

    // The USB device the arrival hand-over took over: none before the first arrival after launch
    // and after its removal. The settings load and the player menu ask for it. Setting it stands
    // for a hand-over.
    std::optional<player::ConnectedDevice> connectedDevice() const;
    void setConnectedDevice(const std::optional<player::ConnectedDevice>& device);
    bool isPlayerConnected() const { return connectedDevice().has_value(); }

    // What the player profiles and the artwork job ask of the settings window. Its controller
    // attaches itself once it exists and detaches before it goes (main thread); detached, the
    // first two are logged as skipped and the window is closed through the port.
    void attachSettingsWindow(SettingsWindowCalls& window);
    void detachSettingsWindow();

    // The quit: stop the work (mustStop, new work refused, queued work and a sync in flight let
    // finish while the main thread still answers, for a bounded time, then the queues stopped),
    // end a running MTP client, let go of the log window, save the settings, close both side
    // databases. Past the bound a sync may still hold a database and the queues may not stop: the
    // settings are saved, nothing else is done, and the answer is false; the caller then ends
    // the process at once. bound: how long work may take to come to rest; unset, the bound for
    // the work at hand (longer with a sync in flight).
    bool shutDown(std::optional<std::chrono::milliseconds> bound = std::nullopt);

    // How long a quit lets a running sync wind down.
    static constexpr std::chrono::milliseconds syncQuitBound{30000};

private:
    core::AppContext& ctx_;
    ServicesShell noWindows_;
    ServicesShell& shell_;
    // The player connection's adapters: kept longer than every service that calls them.
    PlayerWiring playerWiring_;
    bool shutDown_ = false;
    bool closedCleanly_ = true;
    // The library's and the scan's collaborators: declared before the library and the scan, so
    // they outlive them.
    std::unique_ptr<SanitiserCardRootsAdapter> sanitiserRoots_;
    std::unique_ptr<LibraryVolumeCheckAdapter> libraryVolumes_;
    std::unique_ptr<LibrarySettingsAdapter> librarySettings_;
    std::unique_ptr<LibraryShellAdapter> libraryShell_;
    std::unique_ptr<LibrarySizesAdapter> librarySizes_;
    std::unique_ptr<LibraryLastSyncAdapter> libraryLastSync_;
    std::unique_ptr<ScanDrivesAdapter> scanDrives_;
    std::unique_ptr<ScanPlayerPictureAdapter> scanPicture_;
    std::unique_ptr<WebShellAdapter> webShell_;
    std::unique_ptr<core::SideDatabases> sideDatabases_;
    std::unique_ptr<core::SyncErrors> syncErrors_;
    std::unique_ptr<platform::UsbBus> usbBus_;
    std::unique_ptr<player::mtp::MtpShared> mtpShared_;
    std::unique_ptr<player::mtp::MtpRunner> mtpRunner_;
    std::unique_ptr<player::mtp::MtpStorages> mtpStorages_;
    std::unique_ptr<player::mtp::MtpDirectoryListing> mtpListing_;
    // Made before the runner, which resets players through it, but declared after the storages:
    // its storage re-reads must end before the storages go.
    std::unique_ptr<player::ConnectedPlayers> connectedPlayers_;
    std::unique_ptr<player::mtp::MtpBatch> mtpBatch_;
    std::unique_ptr<player::mtp::MtpTransfers> mtpTransfers_;
    std::unique_ptr<player::UsbEvents> usbEvents_;
    // Before the library: the library's monitor, which calls the volume check, goes first.
    std::unique_ptr<player::Drives> drives_;
    std::unique_ptr<library::Library> library_;
    // Declared after what they use, so they go first: their work on "dwnld" ends before the
    // web client does.
    std::unique_ptr<platform::WebClient> webClient_;
    std::unique_ptr<core::WebService> webService_;
    std::unique_ptr<WebServices> webServices_;
    // Before the presence, whose upgrade runs through it.
    std::unique_ptr<core::ScriptRuns> scriptRuns_;
    std::unique_ptr<ScriptsPresence> scriptsPresence_;
    std::unique_ptr<EmailReports> emailReports_;
    std::unique_ptr<player::KnownPlayers> knownPlayers_;
    std::unique_ptr<player::PlayerImages> playerImages_;
    std::unique_ptr<player::PlayerProfiles> playerProfiles_;
    std::unique_ptr<player::PlayerMenu> playerMenu_;
    // The sanitiser is shared with the side databases' upserts, which may outlive a scan.
    std::shared_ptr<library::NameSanitiser> sanitiser_;
    std::unique_ptr<library::ScanThrottle> scanThrottle_;
    std::unique_ptr<media::Thumbnails> thumbnails_;
    std::unique_ptr<player::DriveKeepAlive> keepAlive_;
    std::unique_ptr<media::PlaylistWriter> playlistWriter_;
    // Last, so that they go first: they wait for scans and calculations still running or queued.
    std::unique_ptr<library::LibraryScan> libraryScan_;
    // What the size calculation is given of the drives and the main window; declared before it,
    // so they outlive it.
    std::unique_ptr<SizeWindowAdapter> sizeWindow_;
    std::unique_ptr<syncengine::SizeCalculation> sizeCalculation_;
    std::unique_ptr<syncengine::CardSplit> cardSplit_;
    // Attached to the size calculation after the split; detached before the split goes.
    std::unique_ptr<syncengine::ChangeReport> changeReport_;
    std::unique_ptr<media::SortOrderTables> sortOrderTables_;
    std::unique_ptr<media::AlbumArtCache> albumArtCache_;
    // After the databases and the library it walks, so its job has ended before they go.
    std::unique_ptr<media::ArtworkEmbedding> artworkEmbedding_;
    std::unique_ptr<media::Transcoder> transcoder_;
    // The sync's ports and the engine, last: the engine waits for a sync in flight, which uses
    // everything above.
    std::unique_ptr<platform::VolumeEjector> ejector_;
    // The library's own files on the cards, kept by the marking, the card loops and the clean-up.
    std::unique_ptr<syncengine::LibraryFilesOnCards> libraryFilesOnCards_;
    // What the cards' copies failed to place, which the playlists leave out.
    std::unique_ptr<syncengine::PlayerScan> playerScan_;
    std::unique_ptr<syncengine::DriveFinish> driveFinish_;
    std::unique_ptr<LogindInhibitor> powerInhibitor_;
    std::unique_ptr<DriveAccessAdapter> driveAccessPort_;
    std::unique_ptr<MusicAccessAdapter> musicAccessPort_;
    std::unique_ptr<ShellAdapter> shellPort_;
    std::unique_ptr<PlaylistAdapter> playlistPort_;
    std::unique_ptr<MtpBatchAdapter> mtpBatchPort_;
    // Deciding what changes, and asking before the changes.
    std::shared_ptr<EngineStop> engineStop_;
    std::unique_ptr<syncengine::ChangeMarking> changeMarking_;
    std::unique_ptr<syncengine::ChangeSummary> changeSummary_;
    std::unique_ptr<syncengine::PermissionGate> permissionGate_;
    std::unique_ptr<ChangePlanAdapter> changePlanPort_;
    // Carrying out the changes on the card; the playlist writer's copies to a card go through the
    // same file copy.
    std::unique_ptr<syncengine::PlayerCardDrives> cardDrives_;
    std::unique_ptr<syncengine::SyncErrorReports> cardReports_;
    std::unique_ptr<platform::UserScripts> cardScripts_;
    std::unique_ptr<CardMusicAdapter> cardMusic_;
    std::unique_ptr<syncengine::CardFileCopy> cardFileCopy_;
    // Attached to the playlist writer; detached before it goes.
    std::unique_ptr<PlaylistCardWritesAdapter> playlistWrites_;
    std::unique_ptr<syncengine::CardChanges> cardChanges_;
    std::unique_ptr<syncengine::SyncEngine> syncEngine_;
    // The engine's GO, attached to the size calculation; detached before the engine goes.
};

} // namespace app
