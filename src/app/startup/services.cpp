#include "app/startup/services.h"

#include "core/pageopener.h"
#include "core/quitdrain.h"
#include "library/destinations.h"
#include "library/location.h"
#include "library/nativelibrary.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "platform/runningapps.h"
#include "sync/changemarking.h"
#include "sync/remainingtime.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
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

Services::Services(core::AppContext& ctx, ShellHooks shell) : ctx_(ctx) {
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
    // The known-player matching of the profiles, made further down; USB hand-overs come only once
    // the program runs.
    player::PlayerMatching matching;
    matching.checkDAPConfigViaInternet = [this](const QString& name, int vendor, int product, bool force,
                                                const QString& serial) {
        playerProfiles_->checkDAPConfigViaInternet(name, vendor, product, force, serial);
    };
    matching.checkDAPRemovedViaInternet = [this](const QString& name, int vendor, int product, bool force) {
        playerProfiles_->checkDAPRemovedViaInternet(name, vendor, product, force);
    };
    matching.usbThingChangedStateFor = [this](const QString& name, int vendor, int product,
                                              const QString& serial, bool didConnect) {
        playerProfiles_->usbThingChangedStateFor(name, vendor, product, serial, didConnect);
    };
    auto readStoragesRaw = [this] { mtpStorages_->ReadStoragesRaw(); };
    connectedPlayers_ = std::make_unique<player::ConnectedPlayers>(ctx, *usbBus_, matching, readStoragesRaw);
    // The MTP client is looked for beside our own executable unless told otherwise.
    mtpShared_ = std::make_unique<player::mtp::MtpShared>(
        shell.mtpClientFolder.isEmpty() ? mtpClientFolderBesideUs() : shell.mtpClientFolder, shell.mtpTiming);
    mtpRunner_ = std::make_unique<player::mtp::MtpRunner>(ctx, *mtpShared_, connectedPlayers_.get());
    mtpStorages_ = std::make_unique<player::mtp::MtpStorages>(ctx, *mtpShared_, *mtpRunner_);
    mtpListing_ = std::make_unique<player::mtp::MtpDirectoryListing>(ctx, *mtpShared_, *mtpStorages_);
    player::mtp::MtpBatchHooks batchHooks;
    // The batch client reads the music itself: the folder all of it lies in must be readable.
    batchHooks.commonMusicRoot = [this] {
        return sizeCalculation_ ? sizeCalculation_->commonMusicRoot() : QString();
    };
    batchHooks.askForLibraryPermissionOverride = [this](const QString& folder) {
        library_->access.askForLibraryPermissionOverride(folder);
    };
    mtpBatch_ = std::make_unique<player::mtp::MtpBatch>(ctx, *mtpShared_, *mtpRunner_, std::move(batchHooks));
    // The speed-cache notice sits at the settings window's button that clears the cache.
    player::mtp::MtpTransferHooks transferHooks;
    transferHooks.popOver = [&ctx](const QString& text, const QString& button) {
        if (core::UiPort* ui = ctx.ui())
            ui->popOver(QStringLiteral("clearMTPSpeedCache"), text, button, {});
    };
    mtpTransfers_ = std::make_unique<player::mtp::MtpTransfers>(ctx, *mtpShared_, *mtpRunner_, *mtpStorages_,
                                                                *mtpBatch_, std::move(transferHooks));
    player::UsbEventHooks usbHooks;
    usbHooks.matching = matching;
    usbHooks.readStoragesRaw = readStoragesRaw;
    usbHooks.openUrl = [&ctx](const QString& url) { core::openWebPage(ctx.ui(), url); };
    usbEvents_ = std::make_unique<player::UsbEvents>(ctx, *usbBus_, std::move(usbHooks));

    player::DriveHooks driveHooks;
    driveHooks.libraryXmlPath = [this] { return library_->source.libraryXmlPath(); };
    driveHooks.libraryLoaded = [this] { return library_->source.libraryLoaded(); };
    driveHooks.libraryTracksOn = [this](const QString& root) {
        return library_->source.libraryTracksOn(root);
    };
    driveHooks.unlockiTunesXML = [this] { library_->access.unlockiTunesXML(); };
    driveHooks.lockItunesXML = [this] { library_->access.lockItunesXML(); };
    driveHooks.additionalFolderURL = [this] { return library_->access.additionalFolderURL(); };
    driveHooks.setAdditionalFolderURL = [this](const QUrl& url) {
        library_->access.setAdditionalFolderURL(url);
    };
    // The base folder of the cards, in the file manager; only ever a folder, never a file to open.
    driveHooks.tutorialShowing = shell.tutorialShowing;
    driveHooks.showFolder = [](const QString& path) {
        if (QFileInfo(path).isDir())
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    // A saved card's player mounting or unmounting is handed over as if plugged in or out.
    auto identity = [](const player::UsbIdentity& id) {
        return player::UsbDeviceIdentity{id.productName, static_cast<int>(id.vendorId),
                                         static_cast<int>(id.productId), id.serial};
    };
    driveHooks.usbDeviceArrived = [this, identity](const player::UsbIdentity& id) {
        usbEvents_->setPendingUsbDevice(identity(id));
        usbEvents_->delayedUSBDeviceAdded();
    };
    driveHooks.usbDeviceRemoved = [this, identity](const player::UsbIdentity& id) {
        usbEvents_->setPendingUsbDevice(identity(id));
        usbEvents_->delayedUSBDeviceRemoved();
    };
    driveHooks.connectedPlayerKnown = [this] { return connectedDevice().has_value(); };
    driveHooks.usbCountdownTicks = [this] { return usbEvents_->usbCountdownTicks(); };
    driveHooks.activeDapVendorID = [this] { return playerProfiles_->activeDapVendorID(); };
    driveHooks.activeDapProductID = [this] { return playerProfiles_->activeDapProductID(); };
    driveHooks.updateDistributionWithValue = [this](int cutoff) { updateDistributionWithValue(cutoff); };
    driveHooks.updateDapIcon = [this] { updateDapIcon(); };
    // The volume monitor's automatic start, and the GO button it keeps in step with the drives.
    driveHooks.getiTunesData = [this] {
        if (syncEngine_)
            syncEngine_->getiTunesDataSync();
    };
    driveHooks.updateGoButtonWith = [this](const QString& title, bool hidden, bool enabled,
                                           const QString& reason) {
        if (syncEngine_)
            syncEngine_->goButton().updateGoButtonWith(title, hidden, enabled, reason);
    };
    driveHooks.isSyncMateRunning = [] { return platform::isSyncMateRunning(); };
    drives_ = std::make_unique<player::Drives>(ctx, mtpStorages_.get(), std::move(driveHooks));

    sanitiserRoots_ = std::make_unique<SanitiserCardRootsAdapter>(drives_->names);
    sanitiser_->attachCardRoots(*sanitiserRoots_);
    // The sync and the size calculation, built on the library, are attached once they exist.
    libraryVolumes_ = std::make_unique<LibraryVolumeCheckAdapter>(drives_->monitor);
    librarySettings_ = std::make_unique<LibrarySettingsAdapter>(settings);
    libraryShell_ = std::make_unique<LibraryShellAdapter>(
        ctx, LibraryShellCalls{std::move(shell.chooseFolder), shell.quitTheAppOutright, shell.tutorialStage,
                               shell.setTutorialStage});
    // Native mode on Linux reads a library file through the same calls: the one the user chose,
    // or on a first run the one the search for library files found.
    auto nativeFile = [this] { return library_->location.nativeLibraryFile(); };
    library_ = std::make_unique<library::Library>(
        ctx, library::LibraryCollaborators{*libraryVolumes_, *librarySettings_, *libraryShell_},
        library::XmlNativeLibrary::factory(nativeFile));
    library_->source.setNativeLocator(library::XmlNativeLibrary::locator(nativeFile));

    webClient_ = std::make_unique<platform::WebClient>();
    webService_ = std::make_unique<core::WebService>(ctx.launch(), *webClient_);
    webStorages_ = std::make_unique<WebStoragesAdapter>(*mtpStorages_);
    webShell_ = std::make_unique<WebShellAdapter>(shell.quitTheAppOutright);
    webServices_ = std::make_unique<WebServices>(ctx, *webService_, *webStorages_, *webShell_);
    // The scripts' upgrade runs under the same busy flag as the playlist scripts.
    scriptRuns_ = std::make_unique<core::ScriptRuns>(ctx.locations().scripts());
    scriptsPresence_ = std::make_unique<ScriptsPresence>(
        ctx, *webServices_, [&runs = *scriptRuns_](const std::function<void()>& upgrade) {
            return runs.upgradeScriptsScript(upgrade);
        });
    emailReports_ = std::make_unique<EmailReports>(ctx);
    mtpStorages_->setTelemetry([this](const QString& listing, bool force) {
        if (webServices_)
            webServices_->sendTelemetry(listing, force);
    });
    knownPlayers_ = std::make_unique<player::KnownPlayers>(ctx, *webService_);
    player::PlayerImageHooks imageHooks;
    imageHooks.connectedDevice = [this] { return connectedDevice(); };
    imageHooks.usbCountdownTicks = [this] { return usbEvents_->usbCountdownTicks(); };
    imageHooks.downloadImageForDAP = [this](const QString& name) {
        knownPlayers_->downloadImageForDAP(name);
    };
    playerImages_ = std::make_unique<player::PlayerImages>(ctx, std::move(imageHooks));
    // The lock and the telemetry come with the subsystems that own them; until then those steps
    // do nothing. The images, the sizes and the split display are wired here.
    player::ProfileHooks profileHooks;
    profileHooks.calculateAllSizes = [this] { calculateAllSizes(); };
    profileHooks.updateDistributionWithValue = [this](int cutoff) { updateDistributionWithValue(cutoff); };
    profileHooks.updateDapIcon = [this] { updateDapIcon(); };
    profileHooks.sendTelemetry = [this](const QString& listing, bool force) {
        if (webServices_)
            webServices_->sendTelemetry(listing, force);
    };
    // Its alerts are modal: shown from the main loop, whoever applies the profile.
    profileHooks.installScripts = [this, alive = std::weak_ptr<int>(alive_)] {
        platform::mainAsync([this, alive] {
            if (alive.lock() && scriptsPresence_)
                scriptsPresence_->installScripts();
        });
    };
    profileHooks.areChangesIniTunes = [this] {
        return !syncEngine_ || syncEngine_->end().areChangesIniTunes();
    };
    profileHooks.bringMainWindowToFront = [&ctx] {
        if (ctx.ui())
            ctx.ui()->bringMainWindowToFront();
    };
    profileHooks.setConfig = [this] {
        if (settingsWindow_.setConfig)
            settingsWindow_.setConfig();
        else
            platform::logTo(platform::LogChannel::General, platform::LogLevel::Debug,
                            QStringLiteral("setConfig skipped"));
    };
    profileHooks.clearConfig = [this] {
        if (settingsWindow_.clearConfig)
            settingsWindow_.clearConfig();
        else
            platform::logTo(platform::LogChannel::General, platform::LogLevel::Debug,
                            QStringLiteral("clearConfig skipped"));
    };
    playerProfiles_ = std::make_unique<player::PlayerProfiles>(
        ctx, *sideDatabases_, *knownPlayers_, *mtpRunner_, *mtpStorages_, std::move(profileHooks));
    player::MenuHooks menuHooks;
    menuHooks.connectedDevice = [this] { return connectedDevice(); };
    menuHooks.updateDapIcon = [this] { updateDapIcon(); };
    menuHooks.popMultiDapSelection = [this, pop = std::move(shell.popMultiDapSelection)] {
        if (pop)
            pop();
        else
            platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                            QStringLiteral("The player configurations window skipped: no window"));
    };
    playerMenu_ =
        std::make_unique<player::PlayerMenu>(ctx, *knownPlayers_, *playerProfiles_, std::move(menuHooks));

    scanThrottle_ = std::make_unique<library::ScanThrottle>(
        [&ctx] { return ctx.launch().cpuCount; },
        [&settings] { return settings.real(QStringLiteral("slowWaitTimer")); });
    thumbnails_ = std::make_unique<media::Thumbnails>(ctx.locations().scripts());
    keepAlive_ = std::make_unique<player::DriveKeepAlive>(drives_->access);
    scanDrives_ = std::make_unique<ScanDrivesAdapter>(*drives_, *keepAlive_);
    scanPicture_ = std::make_unique<ScanPlayerPictureAdapter>(*playerImages_);
    // The writer copies to cards itself, through the path guard; its failures count as the sync's.
    media::PlaylistHooks playlistHooks;
    playlistHooks.reportError = [this](int error, const QString& operation, int side) {
        // The reports exist whenever a sync, the only caller, runs.
        if (syncengine::isNoRoom(error))
            cardReports_->cardFull(side);
        cardReports_->reportError(error, operation);
    };
    // A playlist file goes onto a card the way the sync's own copies do (its failures reported by
    // the copy); the copy exists whenever a sync, the only caller, runs.
    playlistHooks.copyFileUsingFinderFunctionFrom = [this](const QString& source, const QString& destination,
                                                           int side) {
        cardFileCopy_->copyFileUsingFinderFunctionFrom(source, destination, side);
    };
    playlistHooks.copyFileUsingMTPFrom = [this](const QString& source, const QString& destination, int side) {
        return mtpTransfers_->copyFileUsingMTPFrom(source, destination, side);
    };
    playlistHooks.libraryFilesBelow = [this](int side, const QString& folder) {
        return syncengine::libraryFilesBelow(*sideDatabases_, libraryFilesOnCards_.get(), side, folder);
    };
    playlistWriter_ =
        std::make_unique<media::PlaylistWriter>(ctx, library_->playlists, library_->tracks, *drives_,
                                                sanitiser_, *scriptRuns_, std::move(playlistHooks));
    libraryScan_ =
        std::make_unique<library::LibraryScan>(*library_, *sideDatabases_, sanitiser_, *scanThrottle_,
                                               *scanDrives_, *scanPicture_, thumbnails_.get());

    // The playlist tables the end of a size calculation reloads exist before it.
    sortOrderTables_ = std::make_unique<media::SortOrderTables>(ctx, library_->playlists, library_->tracks);
    sizeDrives_ = std::make_unique<SizeDrivesAdapter>(*drives_);
    sizeWindow_ =
        std::make_unique<SizeWindowAdapter>(ctx, *sortOrderTables_, *webServices_, shell.tutorialShowing);
    sizeCalculation_ = std::make_unique<syncengine::SizeCalculation>(ctx, *library_, drives_->names,
                                                                     *sizeDrives_, *sizeWindow_);
    librarySizes_ = std::make_unique<LibrarySizesAdapter>(*sizeCalculation_, ctx.syncState());
    library_->source.attachSizes(*librarySizes_);
    cardSplit_ = std::make_unique<syncengine::CardSplit>(ctx, *sizeCalculation_, drives_->names);
    // The split reads the calculation's totals, so it comes after it; the calculation reaches the
    // split's display from here until the destructor detaches it.
    splitDisplay_ = std::make_unique<SplitDisplayAdapter>(*cardSplit_);
    sizeCalculation_->attachSplit(*splitDisplay_);
    changeReport_ = std::make_unique<syncengine::ChangeReport>(ctx, *sideDatabases_, drives_->names);

    albumArtCache_ = std::make_unique<media::AlbumArtCache>(ctx);
    embeddingScan_ = std::make_unique<EmbeddingScanAdapter>(*libraryScan_);
    artworkEmbedding_ = std::make_unique<media::ArtworkEmbedding>(ctx, *sideDatabases_, *embeddingScan_);
    // Until the settings window's controller gives its calls, the window is closed through the port.
    settingsWindowByPort_ = std::make_unique<SettingsWindowThroughPort>(ctx);
    settingsWindowByController_ =
        std::make_unique<SettingsWindowThroughController>(settingsWindow_.closeSettings);
    artworkEmbedding_->attachSettingsWindow(*settingsWindowByPort_);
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
    driveNamesPort_ = std::make_unique<DriveNamesAdapter>(*drives_);
    driveAccessPort_ = std::make_unique<DriveAccessAdapter>(ctx, *drives_);
    libraryScanPort_ = std::make_unique<LibraryScanAdapter>(*libraryScan_);
    playerScanPort_ = std::make_unique<PlayerScanAdapter>(*playerScan_);
    cardFinishPort_ = std::make_unique<CardFinishAdapter>(*driveFinish_);
    musicAccessPort_ = std::make_unique<MusicAccessAdapter>(*library_, *sizeCalculation_);
    shellPort_ = std::make_unique<ShellAdapter>(*usbEvents_, *scriptsPresence_, *emailReports_, *webServices_,
                                                shell.quitTheAppOutright);
    playlistPort_ = std::make_unique<PlaylistAdapter>(*playlistWriter_);
    mtpBatchPort_ = std::make_unique<MtpBatchAdapter>(ctx, *mtpBatch_);
    engineStop_ = std::make_shared<EngineStop>(ctx);
    changeMarking_ = std::make_unique<syncengine::ChangeMarking>(ctx, *sideDatabases_, drives_->names,
                                                                 *libraryFilesOnCards_);
    changeMarking_->setPlaylistFiles(
        [this](const QString& root, int side) { return playlistWriter_->playlistFiles(root, side); });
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
    cardDisplay_ = std::make_unique<CardDisplayAdapter>(*playerImages_);
    cardFileCopy_ = std::make_unique<syncengine::CardFileCopy>(
        ctx, *cardDrives_, *cardReports_, transcoder_.get(), *cardMusic_, cardScripts_.get());
    cardTransfers_ = std::make_unique<CardTransfersAdapter>(*mtpTransfers_);
    cardChanges_ = std::make_unique<syncengine::CardChanges>(
        ctx, *sideDatabases_, *cardDrives_, *cardReports_, *cardFileCopy_, cardTransfers_.get(), *cardMusic_,
        *cardDisplay_);
    cardChanges_->setLibraryFilesOnCards(libraryFilesOnCards_.get());
    syncengine::SyncPorts ports{*driveNamesPort_, *driveAccessPort_, *libraryScanPort_, *playerScanPort_,
                                *changePlanPort_, *cardChanges_,     *playlistPort_,    *mtpBatchPort_,
                                *cardFinishPort_, *powerInhibitor_,  *shellPort_,       *musicAccessPort_};
    syncengine::SyncDeps deps{ctx, *sideDatabases_, *library_, *mtpStorages_, ports};
    deps.sizesBusy = [&sizes = *sizeCalculation_] { return sizes.busy(); };
    syncEngine_ = std::make_unique<syncengine::SyncEngine>(std::move(deps));
    // GO is the engine's, made last: the end of a size calculation reaches it from here until the
    // destructor detaches it.
    goButton_ = std::make_unique<GoButtonAdapter>(syncEngine_->goButton());
    sizeCalculation_->attachGoButton(*goButton_);
    engineStop_->connect(syncEngine_.get());
    libraryLastSync_ = std::make_unique<LibraryLastSyncAdapter>(*syncEngine_);
    library_->source.attachLastSync(*libraryLastSync_);
    // A card pulled in card-reader mode halts the sync: the alert says which card the reader holds.
    syncErrors_->setHaltNotes([engine = syncEngine_.get()] {
        const QString note = engine->swap().readerNote();
        return note.isEmpty() ? QStringList() : QStringList{note};
    });
}

void Services::setSettingsWindowCalls(SettingsWindowCalls calls) {
    settingsWindow_ = std::move(calls);
    // The embedding job's button closes the window through its controller while it has one.
    artworkEmbedding_->attachSettingsWindow(
        settingsWindow_.closeSettings
            ? static_cast<media::EmbeddingSettingsWindow&>(*settingsWindowByController_)
            : *settingsWindowByPort_);
}

void Services::calculateAllSizes() {
    if (sizeCalculation_)
        sizeCalculation_->calculateAllSizes();
}

void Services::updateDapIcon() {
    // The drives' hooks reach here before the images exist.
    if (playerImages_)
        playerImages_->updateDapIcon();
}

void Services::updateDistributionWithValue(int cutoff) {
    if (cardSplit_)
        cardSplit_->updateDistributionWithValue(cutoff);
}

Services::~Services() {
    // The sync goes first: it waits for its work, which uses everything else. A stop the question
    // handed to the "stats" queue no longer reaches it.
    engineStop_->cutOff();
    // Waits for a halt that is asking the engine where the cards stand.
    syncErrors_->setHaltNotes({});
    sizeCalculation_->detachGoButton();
    library_->source.detachLastSync();
    syncEngine_.reset();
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
    cardSplit_.reset();
    library_->source.detachSizes();
    sizeCalculation_.reset();
    thumbnails_->cancel();
    libraryScan_.reset();
    // The side databases, which sanitise through the sanitiser, outlive the drives.
    sanitiser_->detachCardRoots();
}

std::optional<player::ConnectedDevice> Services::connectedDevice() const {
    const player::UsbDeviceIdentity device = usbEvents_->connectedUsbDevice();
    if (!device.usbVendorID || !device.usbProductID)
        return std::nullopt;
    return player::ConnectedDevice{device.usbProductName.value_or(QString()), *device.usbVendorID,
                                   *device.usbProductID};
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
