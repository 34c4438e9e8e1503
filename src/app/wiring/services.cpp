#include "app/wiring/services.h"

#include "core/pageopener.h"
#include "core/quitdrain.h"
#include "library/destinations.h"
#include "library/location.h"
#include "library/nativelibrary.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "sync/changemarking.h"
#include "sync/remainingtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QUrl>

namespace app {

namespace {

// Beside our own executable in the build tree; installed, under libexec, off PATH.
QString mtpClientFolderBesideUs() {
    const QString own = QCoreApplication::applicationDirPath();
    if (own.isEmpty() || QFileInfo(own + QStringLiteral("/aft-mtp-cli")).isExecutable())
        return own;
    const QString installed = QDir(own + QStringLiteral("/../libexec/quiven")).absolutePath();
    return QFileInfo(installed + QStringLiteral("/aft-mtp-cli")).isExecutable() ? installed : own;
}

} // namespace

Services::Services(core::AppContext& ctx, ServicesOptions options)
    : Services(ctx, noWindows_, std::move(options)) {}

Services::Services(core::AppContext& ctx, ServicesShell& shell, ServicesOptions options)
    : ctx_(ctx), shell_(shell) {
    core::Settings& settings = ctx.settings();
    // Keys and target paths never change a side's root: the card or storage exists under exactly
    // that name. The roots are asked when a path is sanitised, once the drives are attached.
    sanitiser_ = std::make_shared<library::NameSanitiser>(settings);
    sideDatabases_ = std::make_unique<core::SideDatabases>(
        ctx, [&ctx] { ctx.settings().saveDef(); },
        [sanitiser = sanitiser_](const QString& path) {
            return sanitiser->stripSpecialCharacters(path, true);
        });
    syncErrors_ = std::make_unique<core::SyncErrors>(ctx);
    usbBus_ = std::make_unique<platform::UdevUsbBus>();
    playerWiring_.noSettingsWindow = std::make_unique<NoSettingsWindow>(ctx);
    playerWiring_.desktop = std::make_unique<DesktopAdapter>(ctx, shell_);
    playerWiring_.transferNotices = std::make_unique<TransferNoticesAdapter>(ctx);
    // The known-player matching of the profiles is attached once they exist, further down; USB
    // hand-overs come only once the program runs.
    auto readStoragesRaw = [this] { mtpStorages_->ReadStoragesRaw(); };
    connectedPlayers_ = std::make_unique<player::ConnectedPlayers>(ctx, *usbBus_, readStoragesRaw);
    // The MTP client is looked for beside our own executable unless told otherwise.
    mtpShared_ = std::make_unique<player::mtp::MtpShared>(
        options.mtpClientFolder.isEmpty() ? mtpClientFolderBesideUs() : options.mtpClientFolder,
        options.mtpTiming);
    mtpRunner_ = std::make_unique<player::mtp::MtpRunner>(ctx, *mtpShared_, connectedPlayers_.get());
    mtpStorages_ = std::make_unique<player::mtp::MtpStorages>(ctx, *mtpShared_, *mtpRunner_);
    mtpListing_ = std::make_unique<player::mtp::MtpDirectoryListing>(ctx, *mtpShared_, *mtpStorages_);
    usbEvents_ = std::make_unique<player::UsbEvents>(ctx, *usbBus_, readStoragesRaw, *playerWiring_.desktop);

    // The library, the USB hand-over, the pictures and split, and the sync are attached to the
    // drives as each comes to exist.
    drives_ = std::make_unique<player::Drives>(ctx, mtpStorages_.get(), *playerWiring_.desktop);

    sanitiserRoots_ = std::make_unique<SanitiserCardRootsAdapter>(drives_->names);
    sanitiser_->attachCardRoots(*sanitiserRoots_);
    // The sync and the size calculation, built on the library, are attached once they exist.
    libraryVolumes_ = std::make_unique<LibraryVolumeCheckAdapter>(drives_->monitor);
    librarySettings_ = std::make_unique<LibrarySettingsAdapter>(settings);
    libraryShell_ = std::make_unique<LibraryShellAdapter>(ctx, shell_);
    // Native mode on Linux reads a library file through the same calls: the one the user chose,
    // or on a first run the one the search for library files found.
    auto nativeFile = [this] { return library_->location.nativeLibraryFile(); };
    library_ = std::make_unique<library::Library>(
        ctx, library::LibraryCollaborators{*libraryVolumes_, *librarySettings_, *libraryShell_},
        library::XmlNativeLibrary::factory(nativeFile));
    library_->source.setNativeLocator(library::XmlNativeLibrary::locator(nativeFile));
    playerWiring_.driveLibrary = std::make_unique<DriveLibraryAdapter>(*library_);
    drives_->links.attachLibrary(*playerWiring_.driveLibrary);

    webClient_ = std::make_unique<platform::WebClient>();
    webService_ = std::make_unique<core::WebService>(ctx.launch(), *webClient_);
    webShell_ = std::make_unique<WebShellAdapter>(shell_);
    webServices_ = std::make_unique<WebServices>(ctx, *webService_, *mtpStorages_, *webShell_);
    // The scripts' upgrade runs under the same busy flag as the playlist scripts.
    scriptRuns_ = std::make_unique<core::ScriptRuns>(ctx.locations().scripts());
    scriptsPresence_ = std::make_unique<ScriptsPresence>(
        ctx, *webServices_, [&runs = *scriptRuns_](const std::function<void()>& upgrade) {
            return runs.upgradeScriptsScript(upgrade);
        });
    emailReports_ = std::make_unique<EmailReports>(ctx);
    playerWiring_.telemetry = std::make_unique<TelemetryAdapter>(*webServices_);
    mtpStorages_->attachTelemetry(*playerWiring_.telemetry);
    knownPlayers_ = std::make_unique<player::KnownPlayers>(ctx, *webService_);
    playerWiring_.usbHandOver = std::make_unique<UsbHandOverAdapter>(*usbEvents_);
    playerImages_ = std::make_unique<player::PlayerImages>(ctx, *playerWiring_.usbHandOver, *knownPlayers_);
    // The sizes, the split display and the sync are attached once they exist; the settings window
    // attaches itself.
    playerWiring_.profileWindow = std::make_unique<ProfileWindowAdapter>(ctx, *playerImages_);
    playerWiring_.profileScripts = std::make_unique<ProfileScriptsAdapter>(*scriptsPresence_);
    playerProfiles_ = std::make_unique<player::PlayerProfiles>(
        ctx, *sideDatabases_, *knownPlayers_, *mtpRunner_, *mtpStorages_, *playerWiring_.profileWindow,
        *playerWiring_.profileScripts, *playerWiring_.telemetry);
    playerWiring_.matching = std::make_unique<PlayerMatchingAdapter>(*playerProfiles_);
    connectedPlayers_->attachMatching(*playerWiring_.matching);
    usbEvents_->attachMatching(*playerWiring_.matching);
    playerWiring_.driveUsb = std::make_unique<DriveUsbAdapter>(*usbEvents_, *playerProfiles_);
    drives_->links.attachUsb(*playerWiring_.driveUsb);
    playerWiring_.menuWindows = std::make_unique<MenuWindowsAdapter>(shell_, *playerImages_);
    playerMenu_ = std::make_unique<player::PlayerMenu>(
        ctx, *knownPlayers_, *playerProfiles_, *playerWiring_.usbHandOver, *playerWiring_.menuWindows);

    scanThrottle_ = std::make_unique<library::ScanThrottle>(
        [&ctx] { return ctx.launch().cpuCount; },
        [&settings] { return settings.get(core::keys::SlowWaitTimer); });
    thumbnails_ = std::make_unique<media::Thumbnails>(ctx.locations().scripts());
    keepAlive_ = std::make_unique<player::DriveKeepAlive>(drives_->access);
    scanDrives_ = std::make_unique<ScanDrivesAdapter>(*drives_, *keepAlive_);
    scanPicture_ = std::make_unique<ScanPlayerPictureAdapter>(*playerImages_);
    // The sync's card copy, reports and transfers are attached once they exist.
    playlistWriter_ = std::make_unique<media::PlaylistWriter>(ctx, library_->playlists, library_->tracks,
                                                              *drives_, sanitiser_, *scriptRuns_);
    libraryScan_ =
        std::make_unique<library::LibraryScan>(*library_, *sideDatabases_, sanitiser_, *scanThrottle_,
                                               *scanDrives_, *scanPicture_, thumbnails_.get());

    // The playlist tables the end of a size calculation reloads exist before it.
    sortOrderTables_ = std::make_unique<media::SortOrderTables>(ctx, library_->playlists, library_->tracks);
    sizeWindow_ = std::make_unique<SizeWindowAdapter>(ctx, *sortOrderTables_, *webServices_, shell_);
    sizeCalculation_ = std::make_unique<syncengine::SizeCalculation>(ctx, *library_, drives_->names,
                                                                     drives_->access, *sizeWindow_);
    librarySizes_ = std::make_unique<LibrarySizesAdapter>(*sizeCalculation_, ctx.syncState());
    library_->source.attachSizes(*librarySizes_);
    cardSplit_ = std::make_unique<syncengine::CardSplit>(ctx, *sizeCalculation_, drives_->names);
    // The split reads the calculation's totals, so it comes after it; the calculation reaches the
    // split's display from here until the destructor detaches it.
    sizeCalculation_->attachSplit(*cardSplit_);
    changeReport_ = std::make_unique<syncengine::ChangeReport>(ctx, *sideDatabases_, drives_->names);
    playerWiring_.driveScreen = std::make_unique<DriveScreenAdapter>(*playerImages_, *cardSplit_);
    drives_->links.attachScreen(*playerWiring_.driveScreen);
    // The batch client reads the music itself: the folder all of it lies in must be readable.
    playerWiring_.batchMusic = std::make_unique<BatchMusicAdapter>(*sizeCalculation_, *library_);
    mtpBatch_ =
        std::make_unique<player::mtp::MtpBatch>(ctx, *mtpShared_, *mtpRunner_, *playerWiring_.batchMusic);
    mtpTransfers_ = std::make_unique<player::mtp::MtpTransfers>(ctx, *mtpShared_, *mtpRunner_, *mtpStorages_,
                                                                *mtpBatch_, *playerWiring_.transferNotices);

    albumArtCache_ = std::make_unique<media::AlbumArtCache>(ctx);
    artworkEmbedding_ = std::make_unique<media::ArtworkEmbedding>(ctx, *sideDatabases_, *libraryScan_);
    // Until the settings window's controller attaches itself, the window is closed through the port.
    artworkEmbedding_->attachSettingsWindow(*playerWiring_.noSettingsWindow);
    // Every copy to the player, on a card or over MTP, converts through it.
    transcoder_ = std::make_unique<media::Transcoder>(ctx);
    ctx.setTranscoder(transcoder_.get());
    ejector_ = std::make_unique<platform::VolumeEjector>();
    playerScan_ =
        std::make_unique<syncengine::PlayerScan>(ctx, *sideDatabases_, *drives_, *mtpShared_, *mtpStorages_,
                                                 *mtpListing_, &syncengine::RemainingTime::remainingTimeText);
    driveFinish_ = std::make_unique<syncengine::DriveFinish>(ctx, *drives_, *mtpStorages_, *ejector_);
    // Every track of the library counts, synced or not: the cards may hold the library's only
    // copies.
    libraryFilesOnCards_ = std::make_unique<syncengine::LibraryFilesOnCards>(
        [&source = library_->source] { return source.trackFilePaths(); },
        [&settings, &names = drives_->names] { return syncengine::keptFilesCardRoots(settings, names); });
    driveFinish_->setLibraryFilesOnCards(libraryFilesOnCards_.get());
    powerInhibitor_ = std::make_unique<LogindInhibitor>();
    driveAccessPort_ = std::make_unique<DriveAccessAdapter>(ctx, *drives_);
    musicAccessPort_ = std::make_unique<MusicAccessAdapter>(*library_, *sizeCalculation_);
    shellPort_ =
        std::make_unique<ShellAdapter>(*usbEvents_, *scriptsPresence_, *emailReports_, *webServices_, shell_);
    playlistPort_ = std::make_unique<PlaylistAdapter>(*playlistWriter_);
    mtpBatchPort_ = std::make_unique<MtpBatchAdapter>(ctx, *mtpBatch_);
    engineStop_ = std::make_shared<EngineStop>(ctx);
    changeMarking_ = std::make_unique<syncengine::ChangeMarking>(ctx, *sideDatabases_, drives_->names,
                                                                 *libraryFilesOnCards_);
    changeMarking_->setPlaylistFiles(
        [this](const QString& root, int side) { return playlistWriter_->playlistFiles(root, side); });
    // An MTP player's file is fetched to a temporary file to be compared with the track's source,
    // as a mounted card's is compared in place.
    changeMarking_->setContentCheck([this, &ctx](int, const QString& cardPath, const QString& source) {
        if (!ctx.settings().get(core::keys::Mtpdevice))
            return syncengine::sameContent(cardPath, source);
        QTemporaryDir folder;
        const QString local = folder.filePath(QStringLiteral("compared"));
        if (!folder.isValid() ||
            mtpTransfers_->fetchFileUsingMTP(cardPath, local, QFileInfo(source).size()) !=
                player::mtp::MtpTransferOutcome::Done)
            return syncengine::ContentMatch::Unreadable;
        return syncengine::sameContent(local, source);
    });
    changeSummary_ = std::make_unique<syncengine::ChangeSummary>(ctx, *sideDatabases_);
    permissionGate_ = std::make_unique<syncengine::PermissionGate>(ctx, *sideDatabases_, drives_->names,
                                                                   engineStop_, *musicAccessPort_);
    changePlanPort_ = std::make_unique<ChangePlanAdapter>(*changeMarking_, *changeSummary_, *permissionGate_);
    cardDrives_ = std::make_unique<syncengine::PlayerCardDrives>(*drives_);
    cardReports_ = std::make_unique<syncengine::SyncErrorReports>(
        *syncErrors_, [this](int side) { return drives_->names.dapMountedShortDriveForDisplay(side); });
    cardScripts_ = std::make_unique<platform::UserScripts>(ctx.locations().scripts());
    // The copies read the additional music folder, and in library-file mode the music folder the
    // library file names; the sync's end closes what the copies opened.
    cardMusic_ = std::make_unique<CardMusicAdapter>(*drives_, *library_);
    cardFileCopy_ = std::make_unique<syncengine::CardFileCopy>(
        ctx, *cardDrives_, *cardReports_, transcoder_.get(), *cardMusic_, cardScripts_.get());
    // A playlist file goes onto a card the way the sync's own copies do, and its failures count as
    // the sync's.
    playlistWrites_ = std::make_unique<PlaylistCardWritesAdapter>(*cardFileCopy_, *cardReports_,
                                                                  *mtpTransfers_, *sideDatabases_,
                                                                  *libraryFilesOnCards_, ctx.trackOutcomes());
    playlistWriter_->attach(*playlistWrites_);
    cardChanges_ = std::make_unique<syncengine::CardChanges>(
        ctx, *sideDatabases_, *cardDrives_, *cardReports_, *cardFileCopy_, mtpTransfers_.get(), *cardMusic_,
        *playerImages_);
    cardChanges_->setLibraryFilesOnCards(libraryFilesOnCards_.get());
    syncengine::SyncPorts ports{drives_->names, *driveAccessPort_, *libraryScan_, *playerScan_,
                                *changePlanPort_, *cardChanges_,     *playlistPort_,    *mtpBatchPort_,
                                *driveFinish_, *powerInhibitor_,  *shellPort_,       *musicAccessPort_};
    syncengine::SyncDeps deps{ctx, *sideDatabases_, *library_, *mtpStorages_, ports};
    deps.sizesBusy = [&sizes = *sizeCalculation_] { return sizes.busy(); };
    syncEngine_ = std::make_unique<syncengine::SyncEngine>(std::move(deps));
    // GO is the engine's, made last: the end of a size calculation reaches it from here until the
    // destructor detaches it.
    sizeCalculation_->attachGoButton(syncEngine_->goButton());
    engineStop_->connect(syncEngine_.get());
    libraryLastSync_ = std::make_unique<LibraryLastSyncAdapter>(*syncEngine_);
    library_->source.attachLastSync(*libraryLastSync_);
    playerWiring_.driveSync = std::make_unique<DriveSyncAdapter>(*syncEngine_);
    drives_->links.attachSync(*playerWiring_.driveSync);
    playerWiring_.profileSync =
        std::make_unique<ProfileSyncAdapter>(*sizeCalculation_, *cardSplit_, *syncEngine_);
    playerProfiles_->attachSync(*playerWiring_.profileSync);
    // A card pulled in card-reader mode halts the sync: the alert says which card the reader holds.
    syncErrors_->setHaltNotes([engine = syncEngine_.get()] {
        const QString note = engine->swap().readerNote();
        return note.isEmpty() ? QStringList() : QStringList{note};
    });
}

Services::~Services() {
    // The sync goes first: it waits for its work, which uses everything else. A stop the question
    // handed to the "stats" queue no longer reaches it.
    engineStop_->cutOff();
    // Waits for a halt that is asking the engine where the cards stand.
    syncErrors_->setHaltNotes({});
    sizeCalculation_->detachGoButton();
    library_->source.detachLastSync();
    // Nothing calls the engine once it is gone: the drives' GO button and automatic start, and
    // the profiles' sizes and changes, fall back to doing nothing.
    drives_->links.detachSync();
    playerProfiles_->detachSync();
    syncEngine_.reset();
    // Only a sync runs the writer: from here on it works alone, its copy, reports and transfers
    // going before it.
    playlistWriter_->detach();
    // USB hand-overs call the profiles and the menu, which go before the USB events do: from here
    // on none runs.
    usbEvents_->close();
    // The copies find no transcoder from here on; the embedding job, which runs the scan, ends
    // before the scan goes.
    ctx_.setTranscoder(nullptr);
    transcoder_.reset();
    artworkEmbedding_.reset();
    // The report and the size calculation go next and wait for their work (it reads the side
    // databases and the library); then the scan, which waits for its work (waking its pauses);
    // a cover tool is not run to its end meanwhile.
    changeReport_.reset();
    sizeCalculation_->detachSplit();
    drives_->links.detachScreen();
    cardSplit_.reset();
    library_->source.detachSizes();
    sizeCalculation_.reset();
    thumbnails_->cancel();
    libraryScan_.reset();
    // The side databases, which sanitise through the sanitiser, outlive the drives.
    sanitiser_->detachCardRoots();
    // The rest goes in the reverse order of the members, so callers built first outlive what
    // they were attached to: they fall back to their stand-ins before those go.
    usbEvents_->detachMatching();
    connectedPlayers_->detachMatching();
    drives_->links.detachUsb();
    drives_->links.detachLibrary();
    mtpStorages_->detachTelemetry();
}

void Services::attachSettingsWindow(SettingsWindowCalls& window) {
    playerProfiles_->attachSettingsWindow(window);
    artworkEmbedding_->attachSettingsWindow(window);
    shellPort_->attachSettingsWindow(&window);
    ctx_.setSettingsWindow(&window);
}

void Services::detachSettingsWindow() {
    playerProfiles_->detachSettingsWindow();
    artworkEmbedding_->attachSettingsWindow(*playerWiring_.noSettingsWindow);
    shellPort_->attachSettingsWindow(nullptr);
    ctx_.setSettingsWindow(nullptr);
}

std::optional<player::ConnectedDevice> Services::connectedDevice() const {
    return usbEvents_->connectedDevice();
}

void Services::setConnectedDevice(const std::optional<player::ConnectedDevice>& device) {
    player::UsbDeviceIdentity identity;
    if (device) {
        identity.usbProductName = device->productName;
        identity.usbVendorID = static_cast<int>(device->vendorID);
        identity.usbProductID = static_cast<int>(device->productID);
    }
    usbEvents_->setConnectedUsbDevice(identity);
}

bool Services::shutDown(std::optional<std::chrono::milliseconds> bound) {
    if (shutDown_)
        return closedCleanly_;
    shutDown_ = true;
    const bool syncing = syncEngine_->syncInFlight();
    ctx_.syncState().setMustStop(true);
    library_->monitor.stopMonitoringForITunes();
    // A search walking a large home would hold the quit until it has seen every folder. Stopped,
    // it ends within moments, and is waited for: a search tool started while the program ends
    // would keep the instance lock from fork to exec, and run on after us.
    library_->location.stopSearches();
    library_->location.waitForSearches();
    artworkEmbedding_->shutDown();
    // A conversion under way is ended and its output removed; a copy waiting for it fails.
    transcoder_->shutDown();
    // Scans end at their next track (a resting one wakes), and a running cover tool is ended.
    thumbnails_->cancel();
    libraryScan_->shutDown();
    // A size calculation ends at its next file (or its pause), a report at its next row; neither
    // is waited for before the drain, which keeps answering the main thread for queued work.
    sizeCalculation_->quit();
    changeReport_->quit();
    // A playlist script has no time limit of its own: it ends now, and so does the writer waiting
    // for it.
    scriptRuns_->cancelAll();
    // So does a copy the user's copy script is doing.
    cardScripts_->cancel();
    // A volume check waiting for the drives to settle ends now; the quit waits for it, never the
    // other way round.
    drives_->monitor.shutDown();
    usbEvents_->releaseUSBNotifications();
    // A client may run whatever the player setting says now (storage reads run in every mode, and
    // the setting can change during a command); one left behind would hold the player's USB link.
    // Ended before the drain, so no unit waits for it; and after, for one the drain started. The
    // downloads likewise: the drain lets queued work run, not wait for the network.
    mtpShared_->slot().terminate();
    knownPlayers_->cancelDownloads();
    webServices_->cancelRequests();
    // A report script under way ends now; reports are never waited for.
    emailReports_->cancel();
    // A sync holding a database unit may be waiting for the main thread (an alert, a save): the
    // main thread answers until the sync has wound down, and only then are the databases closed.
    const bool rested =
        core::drainForQuit(ctx_, bound.value_or(syncing ? syncQuitBound : core::kQuitDrainBound),
                           [this] { return syncEngine_->syncInFlight(); });
    mtpShared_->slot().terminate();
    if (!rested) {
        // Closing a database a worker still holds, or stopping its queue, would wait for ever.
        ctx_.settings().saveDef();
        closedCleanly_ = false;
        return false;
    }
    // Work still running past the bound ends here, while everything it uses is alive; its calls
    // to the main thread answer at once.
    ctx_.queues().tearDown();
    sizeCalculation_->shutDown();
    changeReport_->shutDown();
    // The log window goes with the program; nothing may hand it a line from here on.
    ctx_.setLogWindow(nullptr);
    ctx_.settings().saveDef();
    sideDatabases_->closeDB(1);
    sideDatabases_->closeDB(2);
    return true;
}

} // namespace app
