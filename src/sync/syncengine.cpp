#include "sync/syncengine.h"

#include "buildinfo.h"
#include "core/appcontext.h"
#include "core/log.h"
#include "core/sidedatabases.h"
#include "library/library.h"
#include "library/libraryscan.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/drivenames.h"

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {

void log(const QString& text) {
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%@"), text);
}

const QString kStars = QStringLiteral("*************************************************************");

} // namespace

QString phaseName(SyncPhase phase) {
    switch (phase) {
    case SyncPhase::LibraryScans:
        return QStringLiteral("library scans");
    case SyncPhase::CardScan:
        return QStringLiteral("card scan");
    case SyncPhase::Marking:
        return QStringLiteral("marking");
    case SyncPhase::Permission:
        return QStringLiteral("permission");
    case SyncPhase::Moves:
        return QStringLiteral("moves");
    case SyncPhase::Deletes:
        return QStringLiteral("deletes");
    case SyncPhase::Copies:
        return QStringLiteral("copies");
    case SyncPhase::EmptyFolders:
        return QStringLiteral("empty folders");
    case SyncPhase::Playlists:
        return QStringLiteral("playlists");
    case SyncPhase::MtpBatch:
        return QStringLiteral("MTP batch");
    case SyncPhase::Finish:
        return QStringLiteral("finish");
    case SyncPhase::Eject:
        return QStringLiteral("eject");
    case SyncPhase::WaitForCard:
        return QStringLiteral("wait for card");
    }
    return QString();
}

SyncEngine::SyncEngine(SyncDeps deps)
    : deps_(std::move(deps)), go_(deps_.ctx), workers_(deps_), swap_(deps_, workers_), end_(deps_, go_),
      stopQueue_(std::make_unique<platform::SerialQueue>(QString::fromLatin1(core::WorkQueues::labelPrefix) +
                                                         QStringLiteral("stop"))) {
    end_.setSyncInFlight([this] { return syncInFlight(); });
}

SyncEngine::~SyncEngine() {
    if (syncInFlight()) {
        deps_.ctx.syncState().setMustStop(true);
        // The sync's unit and the stop refer to this object; they may be waiting for the main
        // thread, so it keeps answering meanwhile.
        while (!platform::serveMainThreadUntil([this] { return !syncInFlight(); }, std::chrono::seconds(1))) {
        }
    }
    alive_.reset();
    stopQueue_.reset();
}

bool SyncEngine::quitting() const {
    return !deps_.ctx.queues().acceptingWork();
}

void SyncEngine::clearStop() {
    if (!quitting())
        deps_.ctx.syncState().setMustStop(false);
}

bool SyncEngine::sizesBusy() const {
    return deps_.ctx.syncState().sizesCalculating().load() || (deps_.sizesBusy && deps_.sizesBusy());
}

bool SyncEngine::syncInFlight() const {
    return inFlight_.load() > 0 || !stopQueue_->isIdle();
}

bool SyncEngine::startWaiting() const {
    return startRetryPending_.load() || handedBack_.load() > 0 || libraryWaitPending_.load();
}

void SyncEngine::setObserver(PhaseObserver observer) {
    if (syncInFlight()) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("The sync observer is not changed during a sync"));
        return;
    }
    deps_.observer = std::move(observer);
}

// ---- start ----

void SyncEngine::getiTunesData(GoModifiers modifiers) {
    getiTunesDataSync(modifiers);
}

void SyncEngine::getiTunesDataSync(GoModifiers modifiers) {
    start(modifiers, false);
}

void SyncEngine::start(GoModifiers modifiers, bool libraryWaited) {
    core::SyncState& state = deps_.ctx.syncState();
    if (sizesBusy()) {
        // One retry at a time: GO still reads "GO" while the start waits, so a person presses it
        // again, and a second retry would find the first one's sync running and stop it.
        if (startRetryPending_.exchange(true)) {
            log(QStringLiteral("A sync already waits for calculating to finish"));
            return;
        }
        log(QStringLiteral("Delaying sync for calculating to finish"));
        platform::mainAfter(static_cast<int>(deps_.timing.sizesRetry.count()),
                            [this, alive = std::weak_ptr<int>(alive_)] {
                                if (!alive.lock())
                                    return;
                                startRetryPending_.store(false);
                                getiTunesDataSync();
                            });
        return;
    }
    if (state.profileQuestionOpen().load()) {
        log(QStringLiteral(
            "Aborted a sync because there are errors in the config, and we are still asking the "
            "user if they want to fix them"));
        return;
    }
    if (state.isSyncing()) {
        log(QStringLiteral("We are syncing... sending abort"));
        stopSync();
        return;
    }
    if (state.databaseClaim() == core::DatabaseClaim::ArtworkEmbedding) {
        core::LogToWindow(deps_.ctx.logWindow(),
                          QStringLiteral("A sync does not start while artwork is being embedded."));
        return;
    }
    if (!libraryReadyForStart(libraryWaited))
        return;
    go_.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In GetItunesSyncData()"));
    if (platform::isMainThread() && modifiers.option && !modifiers.control)
        askExpertQuestions();
    log(QStringLiteral("Dispatching primary Sync task."));
    dispatchSync();
    log(QStringLiteral("Primary Sync Tsk dispatched."));
}

bool SyncEngine::libraryReadyForStart(bool libraryWaited) {
    library::LibraryAccess& access = deps_.library.access;
    const bool reading = access.readingLibrary();
    // The native mode opens its snapshot afresh at the start of every sync (and ends the sync when
    // it cannot); it only waits for a read still running, so that two reads do not race.
    if (!reading && (access.libraryInPlace() || access.isNativeAccess()))
        return true;
    // Nothing read yet is not a library without playlists: a sync now would find none and take
    // every synced track off the player.
    const bool onMain = platform::isMainThread();
    if (reading || !onMain) {
        waitForLibraryRead(onMain);
        return false;
    }
    if (!libraryWaited) {
        // Nobody reads it yet (a start before the monitor's first look at the file, or after a
        // read that failed): this start reads it, and goes on once the read has ended.
        library::LibrarySource& source = deps_.library.source;
        access.loadItunesDataFromLocation(source.libraryXmlPath(), [&source](bool loaded) {
            if (loaded)
                source.setLibraryLoaded(QStringLiteral("YES"));
        });
        if (access.readingLibrary()) {
            waitForLibraryRead(true);
            return false;
        }
    }
    libraryUnreadable(access.libraryReadError());
    return false;
}

void SyncEngine::waitForLibraryRead(bool onMain) {
    // GO says so (the progress text below it may be taken by the read and the sizes meanwhile).
    go_.setWaitTitle(QStringLiteral("Loading library..."));
    deps_.ctx.board().setProgressText(
        QStringLiteral("Waiting for the music library to load before syncing..."));
    // One waiting start at a time: GO stays pressable while the start waits, and each further
    // press (or automatic start) would start a sync of its own once the read ends.
    if (libraryWaitPending_.exchange(true)) {
        log(QStringLiteral("A sync already waits for the music library to be read"));
        return;
    }
    log(QStringLiteral("Delaying sync for the music library to be read"));
    auto resume = [this, alive = std::weak_ptr<int>(alive_)](bool waited) {
        if (!alive.lock())
            return;
        libraryWaitPending_.store(false);
        go_.setWaitTitle(QString());
        if (!quitting())
            start({}, waited);
    };
    if (onMain) {
        deps_.library.access.whenLibraryRead([resume] { resume(true); });
        return;
    }
    // The automatic start off the main thread: the wait (and a read of its own) is arranged there.
    platform::mainAsync([resume] { resume(false); });
}

void SyncEngine::libraryUnreadable(QString reason) {
    core::AppContext& ctx = deps_.ctx;
    if (reason.isEmpty())
        reason = QStringLiteral("No library file was read.");
    log(QStringLiteral("Abort sync because the music library could not be read"));
    core::LogToWindow(
        ctx.logWindow(),
        QStringLiteral("#ERROR:  The music library could not be read: %@. The sync did not start; "
                       "nothing on the DAP was changed."),
        reason);
    auto tell = [this, &ctx, &reason] {
        ctx.board().setProgressText(QStringLiteral("Sync not started: the music library could not be read."));
        if (!ctx.ui())
            return;
        core::Alert alert;
        alert.message = QStringLiteral("Can not read the iTunes Library");
        alert.informativeText = platform::fmt(
            QStringLiteral("Quiven could not read your music library, so the sync did not start and nothing "
                           "on your DAP was changed.\n\n%@\n\nPlease check your iTunes library"),
            reason);
        alert.buttons = {QStringLiteral("OK")};
        alert.icon = core::AlertIcon::Critical;
        ctx.ui()->runAlert(alert);
    };
    if (platform::isMainThread())
        tell();
    else
        platform::mainSync(tell);
}

bool SyncEngine::askExpertQuestions() {
    core::UiPort* ui = deps_.ctx.ui();
    if (!ui)
        return false;
    core::Alert clean;
    clean.message = QStringLiteral("Do a clean Sync?");
    clean.informativeText = QStringLiteral("Would you like to do a full scan of iTunes and your DAP?");
    clean.buttons = {QStringLiteral("No"), QStringLiteral("Yes")};
    if (ui->runAlert(clean) == 1)
        clearDatabase(true);
    core::Alert moved;
    moved.message = QStringLiteral("Re-copy Moved Files?");
    moved.informativeText =
        QStringLiteral("Would you like to delete and re-copy files which appear to have moved?");
    moved.buttons = {QStringLiteral("No"), QStringLiteral("Yes")};
    // "Yes" deletes moved files and copies them again rather than moving them.
    deps_.ctx.settings().set(core::keys::FindMovedFiles, ui->runAlert(moved) != 1);
    return true;
}

void SyncEngine::doSyncMain() {
    dispatchSync();
}

void SyncEngine::dispatchSync() {
    const quint64 generation = ++dispatched_;
    inFlight_.fetch_add(1);
    end_.cancelPendingClear();
    if (!deps_.ctx.queues().task1().async([this, generation] { runSyncUnit(generation); }))
        inFlight_.fetch_sub(1);
}

void SyncEngine::runSyncUnit(quint64 generation) {
    core::SyncState& state = deps_.ctx.syncState();
    const bool claimed = state.tryClaimDatabases(core::DatabaseClaim::Sync);
    reachedTheCards_.store(false);
    putOff_.store(false);
    if (claimed) {
        running_.store(generation);
        doSync();
        // Every worker of this sync has ended: no card is in use any more, also after a stop
        // (a card pulled out then is no loss to warn about).
        state.cardInUse(1).store(false);
        state.cardInUse(2).store(false);
    } else {
        // The artwork embedding walks the databases the sync would rebuild: this sync does not run,
        // and its end must not count it as a success.
        state.setMustStop(true);
        core::LogToWindow(deps_.ctx.logWindow(),
                          QStringLiteral("A sync does not start while artwork is being embedded."));
    }
    if (putOff_.exchange(false)) {
        // Nothing began: no access opened, no flag set, nothing to report. The start waits for
        // the calculation and dispatches anew; the button keeps its "STOP" meanwhile.
        ended_.store(generation);
        state.releaseDatabases(core::DatabaseClaim::Sync);
        // Counted before the unit leaves the flight, so that no moment shows neither.
        handedBack_.fetch_add(1);
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            handedBack_.fetch_sub(1);
            if (!quitting())
                getiTunesDataSync();
        });
        inFlight_.fetch_sub(1);
        return;
    }
    end_.finishSync(reachedTheCards_.load(), [this, generation] { ended_.store(generation); });
    if (claimed)
        state.releaseDatabases(core::DatabaseClaim::Sync);
    inFlight_.fetch_sub(1);
}

void SyncEngine::onInterface(std::function<void(core::UiPort&)> work) {
    core::UiPort* ui = deps_.ctx.ui();
    if (!ui)
        return;
    if (platform::isMainThread()) {
        work(*ui);
        return;
    }
    platform::mainAsync([alive = std::weak_ptr<int>(alive_), ui, work = std::move(work)] {
        if (alive.lock())
            work(*ui);
    });
}

// ---- stop ----

void SyncEngine::stopSync() {
    deps_.ctx.syncState().setMustStop(true);
    const quint64 target = running_.load();
    stopQueue_->async([this, target] { stopSyncNow(target); });
}

void SyncEngine::stopSyncNow(quint64 target) {
    core::AppContext& ctx = deps_.ctx;
    ctx.syncState().setMustStop(true);
    // Each hand-over checks that its sync has not ended meanwhile: texts of a stop arriving after
    // the end's "GO" would leave the button disabled for good.
    auto afterEndOf = [this, target] { return ended_.load() >= target; };
    platform::mainAsync([this, alive = std::weak_ptr<int>(alive_), afterEndOf] {
        if (!alive.lock() || afterEndOf())
            return;
        core::StatusBoard& board = deps_.ctx.board();
        for (int side : {1, 2}) {
            const core::StatusRow row = core::StatusBoard::cardRow(side);
            board.setDetail(row, QStringLiteral("Stopping..."));
            board.setBarText(row, QString());
            board.setBarValue(row, 0.0);
        }
        go_.updateGoButtonWith(QStringLiteral("Stopping..."), false, false,
                               QStringLiteral("Stop Sync Selected"));
    });
    log(QStringLiteral("Waiting for secondary and tertiary tasks to complete..."));
    platform::DispatchGroup& group = ctx.queues().syncTaskGroup();
    if (!group.wait(deps_.timing.stopWait)) {
        platform::systemLog(QStringLiteral("A cancel operation timed out"));
        int left = 5;
        while (left > 0 && !group.wait(std::chrono::milliseconds(0))) {
            --left;
            platform::systemLog(QStringLiteral("Waiting for cancel: %d"), left);
            if (group.wait(deps_.timing.stopWait))
                break;
        }
    }
    library::LibraryMonitor& monitor = deps_.library.monitor;
    if (monitor.reloadLibraryAfterSync()) {
        monitor.setReloadLibraryAfterSync(false);
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock())
                deps_.library.access.loadItunesDataFromLocation(deps_.library.source.libraryXmlPath());
        });
    }
    platform::mainAsync([this, alive = std::weak_ptr<int>(alive_), afterEndOf] {
        if (!alive.lock() || afterEndOf())
            return;
        for (int side : {1, 2})
            deps_.ctx.board().setDetail(core::StatusBoard::cardRow(side), QStringLiteral("Stopped."));
        deps_.ctx.board().setSpinner(false);
        go_.updateGoButtonWith(QStringLiteral("STOPPED"), false, false, QStringLiteral("stopSync()"));
        deps_.ctx.syncState().storeIsSyncing(false);
    });
    log(QStringLiteral("End of DoSync"));
}

void SyncEngine::clearDatabase(bool sender) {
    if (!syncInFlight() && !deps_.ctx.syncState().isSyncing() && platform::isMainThread()) {
        deps_.databases.clearDatabase(sender);
        return;
    }
    // Behind the sync on its queue: its workers and its end are done with the databases by then.
    deps_.ctx.queues().task1().async([this, sender] { deps_.databases.clearDatabase(sender); });
}

// ---- doSync ----

void SyncEngine::earlyExit(bool releasePower) {
    donePrimaryTask();
    if (releasePower)
        deps_.ports.power.deassertPowerRequirement();
    deps_.ctx.syncState().storeIsSyncing(false);
}

void SyncEngine::doSync() {
    core::AppContext& ctx = deps_.ctx;
    core::SyncState& state = ctx.syncState();
    core::Settings& settings = ctx.settings();
    if (quitting()) {
        // The quit's stop holds: a sync queued before it must not start now.
        log(QStringLiteral("Abort sync because we are quitting"));
        return;
    }
    if (sizesBusy()) {
        // A calculation queued after the start's check: ending here would still tell the user
        // the sync completed. It is put off instead, behind the calculation.
        log(QStringLiteral("Abort sync because we are calcularting sizes"));
        putOff_.store(true);
        return;
    }
    if (state.isSyncing()) {
        log(QStringLiteral("Abort sync because we are already syncing..."));
        return;
    }

    clearStop();
    core::StatusBoard& board = ctx.board();
    for (core::StatusRow row : {core::StatusRow::Card1, core::StatusRow::Card2, core::StatusRow::Library,
                                core::StatusRow::Additional})
        board.setBarText(row, QString());
    // The card details outlive the end of a sync so that they can be read; a new sync starts
    // them afresh, or a card this sync does not serve would keep the last sync's "Stopped.".
    for (int side : {1, 2})
        board.setDetail(core::StatusBoard::cardRow(side), QString());
    state.storeIsSyncing(true);

    deps_.ports.shell.checkForScripts();
    deps_.library.access.setExportErrorText(QString());
    if (!exportLibrary())
        return;

    if (settings.get(core::keys::MultiDAP) && !deps_.ports.shell.connectedPlayerKnown()) {
        platform::mainSync([&ctx] {
            if (!ctx.ui())
                return;
            core::Alert alert;
            alert.message = QStringLiteral("Please reconnect before Sync");
            alert.informativeText = QStringLiteral(
                "Quiven was launched after you connected your DAP.\nPlease disconnect and reconnect your DAP "
                "in order to confirm which DAP you want to sync.");
            alert.buttons = {QStringLiteral("OK")};
            ctx.ui()->runAlert(alert);
        });
        state.storeIsSyncing(false);
        return;
    }

    if (!checkSeparateCards() || !checkWritable())
        return;

    platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock())
            return;
        deps_.library.monitor.stopMonitoringForITunes();
        deps_.ctx.board().setSpinner(true);
        go_.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    });

    // A stop asked for during the checks is discarded.
    ctx.queues().stats().sync([this] { clearStop(); });

    if (!openLibrary())
        return;

    bool changed = end_.areChangesIniTunes();
    if (settings.get(core::keys::Mtpdevice)) {
        // An Android player is always synced by one worker at a time.
        settings.set(core::keys::SingleThreaded, true);
        changed = true;
    }
    if (!changed) {
        const core::StatusRow detail = core::StatusRow::Card1;
        board.setDetail(detail, QStringLiteral("No new changes in iTunes..."));
        const bool eject = settings.get(core::keys::Autodisconnect);
        const bool clean = settings.get(core::keys::RemoveOSXGarbage);
        if (eject)
            board.setDetail(detail,
                            clean ? QStringLiteral("No new changes in iTunes... Cleaning/Ejecting Drives.")
                                  : QStringLiteral("No new changes in iTunes... Ejecting Drives."));
        else if (clean)
            board.setDetail(detail, QStringLiteral("No new changes in iTunes... Cleaning Drives."));
        onInterface([](core::UiPort& ui) {
            ui.notify(QStringLiteral("Nothing new"),
                      QStringLiteral("Quiven is ignoring the connected DAP: No changes in iTunes"));
        });
    }

    deps_.databases.deleteDB();
    state.setChanged(0);
    state.setDeleted(0);
    state.setNumberChanged(0);
    state.setNumberDeleted(0);
    state.syncErrorCount().store(0);
    state.fileErrorCount().store(0);
    state.changeTotals().reset();
    state.duplicatesFound().store(false);
    state.libraryScanActive().store(false);
    state.playlistsCopiedCount().store(0);
    state.cardsEjected().store(0);

    if (settings.get(core::keys::Trialrun))
        log(QStringLiteral("Test operation only"));

    deps_.ports.shell.closeSettingsWindow();
    onInterface([](core::UiPort& ui) {
        ui.notify(QStringLiteral("Starting Sync"),
                  QStringLiteral("Quiven is starting to sync your music library with your DAP"));
    });
    deps_.ports.power.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));

    board.setBarText(core::StatusRow::Card1, QString());
    board.setTrayLine(QStringLiteral("Syncing..."), QStringLiteral("menuicongreen"));
    go_.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync() 2"));

    const std::optional<QStringList> playlistIDs = deps_.library.playlists.playlistIDs(true);
    if (settings.get(core::keys::ZoomOnSync))
        onInterface([](core::UiPort& ui) { ui.bringMainWindowToFront(); });

    log(kStars);
    log(QStringLiteral("************  S T A R T I N G   A   S Y N C  ****************"));
    log(kStars);
    const QString defaultLibrary = settings.get(core::keys::DefaultLibrary);
    if (!defaultLibrary.isEmpty())
        deps_.library.source.setLibraryXmlPath(defaultLibrary);

    const bool mtp = settings.get(core::keys::Mtpdevice);
    if (mtp && settings.get(core::keys::BatchMTPCommands)) {
        const QString root = deps_.ports.music.commonMusicRoot();
        if (!root.isEmpty())
            deps_.ports.music.askForLibraryPermission(
                root, QStringLiteral("MTP Batch Mode needs Access to all your Music"));
    }

    if (!checkPlaylists(playlistIDs))
        return;
    if (!rebuildDatabases())
        return;

    board.setStatusBoxShown(true);
    board.setProgress(0.0);

    // Music folders asked about in an earlier sync may be asked about again.
    deps_.ports.cardChanges.newSync();
    deps_.ctx.trackOutcomes().newSync();
    if (mtp) {
        // Whatever an earlier sync left in the batch file (a stopped one's deletes included) must
        // never run with this one's commands.
        deps_.ports.mtpBatch.discardBatchFile();
    }

    reachedTheCards_.store(true);
    if (runVariant())
        endOfDoSync();
}

bool SyncEngine::exportLibrary() {
    core::AppContext& ctx = deps_.ctx;
    library::LibraryAccess& access = deps_.library.access;
    if (ctx.settings().get(core::keys::ManualExport)) {
        library::ConditionLock& lock = access.exportLock();
        lock.setCondition(0);
        const bool started = platform::mainSync([this, &access] {
            deps_.ctx.board().setProgressText(QStringLiteral("Exporting music library data file...."));
            access.saveMusicAppLibrary();
        });
        bool ended = started;
        while (ended && !lock.waitForCondition(1, deps_.timing.exportPoll)) {
            if (quitting())
                ended = false;
        }
        lock.setCondition(0);
        if (!ended) {
            ctx.syncState().storeIsSyncing(false);
            return false;
        }
    }
    QString error = access.exportErrorText();
    if (error.isEmpty())
        return true;
    if (error.contains(QStringLiteral("Accessibility Access Denied")))
        error = QStringLiteral("Quiven was not granted access to control this computer.\n\nPlease open your "
                               "desktop's settings\nFind the privacy or accessibility settings\nMake sure "
                               "Quiven is allowed to control other programs.");
    platform::mainSync([this, &ctx, &error] {
        ctx.board().setProgressText(QStringLiteral("Exporting music library data file failed."));
        if (!ctx.ui())
            return;
        core::Alert alert;
        alert.message = QStringLiteral("Error Exporting your Music Library");
        alert.informativeText =
            platform::fmt(QStringLiteral("Quiven was unable to export your music library:\n%@"), error);
        alert.buttons = {QStringLiteral("OK")};
        ctx.ui()->runAlert(alert);
    });
    ctx.syncState().storeIsSyncing(false);
    stopSync();
    return false;
}

bool SyncEngine::checkSeparateCards() {
    const core::Settings& settings = deps_.ctx.settings();
    const qint64 cutoff = settings.get(core::keys::Cutoff);
    // One reader takes each card in turn at the same place; an MTP player's storages are names;
    // a split that puts every track on one card uses that card alone.
    if (settings.get(core::keys::Mtpdevice) || cutoff < 1 || cutoff > 25 ||
        (settings.get(core::keys::SingleDriveSyncMode) &&
         settings.get(core::keys::SingleThreaded)))
        return true;
    const QString first = deps_.ports.names.dapMountedDrive(1);
    const QString second = deps_.ports.names.dapMountedDrive(2);
    if (!deps_.ports.drives.sameVolume(first, second))
        return true;
    // Each side's scan would find the other side's tracks, which that side does not want, and
    // mark them for deletion: the sync would delete the music it had just copied.
    core::AppContext& ctx = deps_.ctx;
    ctx.syncState().syncErrorCount().store(1);
    core::LogToWindow(
        ctx.logWindow(),
        QStringLiteral("#ERROR:  Card 1 (%@) and card 2 (%@) are the same card: the sync did not "
                       "start."),
        first, second);
    platform::mainSync([&ctx, &first, &second] {
        if (!ctx.ui())
            return;
        core::Alert alert;
        alert.message = QStringLiteral("Card 1 and card 2 are the same card");
        alert.informativeText = platform::fmt(
            QStringLiteral("Card 1 (%@) and card 2 (%@) are one volume. Syncing both onto it would delete "
                           "the music of each card as the other's.\n\nChoose another card for one of the "
                           "sides, or move the split so that one card takes every track."),
            first, second);
        alert.buttons = {QStringLiteral("OK")};
        alert.icon = core::AlertIcon::Critical;
        ctx.ui()->runAlert(alert);
    });
    log(QStringLiteral("Abort sync because card 1 and card 2 are the same card..."));
    earlyExit(false);
    return false;
}

bool SyncEngine::checkWritable() {
    const core::Settings& settings = deps_.ctx.settings();
    const qint64 cutoff = settings.get(core::keys::Cutoff);
    // In card-reader mode one card at most is in the reader now; the other is asked for when its
    // turn comes, and a test of its absent root could only fail.
    const bool reader = settings.get(core::keys::SingleDriveSyncMode) &&
                        settings.get(core::keys::SingleThreaded) &&
                        !settings.get(core::keys::Mtpdevice);
    auto test = [this, reader](int side) {
        const QString root = deps_.ports.names.dapMountedDrive(side);
        if (reader && !deps_.ports.drives.isMounted(root))
            return true;
        deps_.ports.drives.unlockSandboxDrive(side);
        return deps_.ports.drives.isWritable(root);
    };
    bool ok = false;
    if (cutoff == 26)
        ok = test(1);
    else if (cutoff == 0)
        ok = test(2);
    else if (cutoff >= 1 && cutoff <= 25)
        ok = test(1) && test(2);
    if (ok)
        return true;
    log(QStringLiteral("Abort sync because not all drives are writable..."));
    earlyExit(false);
    return false;
}

bool SyncEngine::openLibrary() {
    library::LibraryAccess& access = deps_.library.access;
    if (!access.isNativeAccess()) {
        log(QStringLiteral("Syncing using Audophile Mode."));
        // The start waited for the library, but a read may have begun since (the monitor's, before
        // it was stopped): it would swap the library under the scans. The sync takes what it leaves.
        if (!access.waitForLibraryRead([this] { return quitting() || deps_.ctx.syncState().mustStop(); })) {
            log(QStringLiteral("Sync stopped while getting ready"));
            earlyExit(false);
            return false;
        }
        // A library never read, or whose every read failed, holds no playlists: syncing it would
        // empty the player. A sync started without the start's checks ends here.
        if (access.libraryInPlace())
            return true;
        libraryUnreadable(access.libraryReadError());
        earlyExit(false);
        return false;
    }
    access.dropNativeLibrary();
    if (!access.openNativeLibrary(true)) {
        earlyExit(false);
        deps_.ports.shell.quitTheAppOutright();
        return false;
    }
    onInterface([&ctx = deps_.ctx](core::UiPort&) {
        if (core::SettingsWindowPort* window = ctx.settingsWindow())
            window->setSelectedLibraryName(QStringLiteral("Default Music Library"));
    });
    access.loadItunesDataFromLocation(deps_.library.source.libraryXmlPath());
    log(QStringLiteral("Syncing using native Apple iTunes calls"));
    access.dropNativeLibrary();
    QString reason;
    if (!access.openNativeLibrary(true, &reason)) {
        // The snapshot was dropped: without a new one the library holds no playlists, and the
        // sync would take every synced track off the player.
        if (reason.isEmpty())
            log(QStringLiteral("Sync stopped while getting ready"));
        else
            libraryUnreadable(reason);
        earlyExit(false);
        return false;
    }
    return true;
}

bool SyncEngine::checkPlaylists(const std::optional<QStringList>& playlistIDs) {
    if (playlistIDs && !playlistIDs->isEmpty())
        return true;
    // The library answers nothing once a stop has been asked for: that is the stop, not a library
    // without playlists.
    if (deps_.ctx.syncState().mustStop()) {
        log(QStringLiteral("Sync stopped while getting ready"));
        earlyExit(true);
        return false;
    }
    if (deps_.ports.libraryScan.sizeOfAdditionalMusic() > 0)
        return true;
    core::AppContext& ctx = deps_.ctx;
    const core::Settings& settings = ctx.settings();
    const QString selected = settings.get(core::keys::MultiDapSelectedDap);
    QString folder = QStringLiteral("Quiven");
    if (!selected.isEmpty() && selected != QStringLiteral("DefaultDigitalAudioPlayer"))
        folder = platform::fmt(QStringLiteral("Quiven %@"), selected);
    else if (settings.get(core::keys::MultiDAP))
        folder = platform::fmt(QStringLiteral("Quiven %@"), settings.dapCode());
    QString text = platform::fmt(
        QStringLiteral(
            "Quiven is unable to read your Quiven playlists from iTunes.\n\nEither you have no playlists "
            "in a playlist folder named \"%@\"\n\nor\n\nQuiven can not find an iTunes Library in the "
            "location selected\n\nPlease check your iTunes library"),
        folder);
    const std::optional<QStringList> found = deps_.library.location.spotLightLibraries();
    if (found && !found->isEmpty()) {
        QString path = deps_.library.source.libraryXmlPath();
        for (const char* part : {"/Volumes", "/iTunes Music Library.xml", "/iTunes Library.xml"})
            path.remove(QString::fromLatin1(part));
        text = platform::fmt(
            QStringLiteral(
                "%@\n\nQuiven is currently set to use the library located at:\n%@\n\nThe search found "
                "shared iTunes libraries in the locations below... please make sure you are selecting "
                "the right location of your current iTunes library:\n\n%@"),
            text, path, found->join(QLatin1Char('\n')));
    }
    platform::mainSync([&ctx, &text] {
        if (!ctx.ui())
            return;
        core::Alert alert;
        alert.message = QStringLiteral("Can not load iTunes Library Playlists");
        alert.informativeText = text;
        alert.buttons = {QStringLiteral("Continue")};
        ctx.ui()->runAlert(alert);
    });
    deps_.library.location.queueLibrarySearch();
    earlyExit(true);
    return false;
}

bool SyncEngine::rebuildDatabases() {
    log(QStringLiteral("Found playlists..."));
    core::SideDatabases& databases = deps_.databases;
    core::Settings& settings = deps_.ctx.settings();
    databases.openDB(1);
    databases.openDB(2);
    // The files are deleted and made afresh just below: compacting them first would rewrite them
    // for nothing.
    databases.emptyDatabases(false);
    auto rebuild = [&] {
        databases.closeDB(1);
        databases.closeDB(2);
        databases.deleteDB();
        const bool opened1 = databases.openDB(1);
        const bool opened2 = databases.openDB(2);
        settings.set(core::keys::DbVersion, static_cast<qint64>(QUIVEN_BUILD_NUMBER));
        settings.set(core::keys::DbInUse, false);
        settings.saveDef();
        return opened1 && opened2 ? 0 : !opened1 ? 1 : 2;
    };
    int failedSide = rebuild();
    if (failedSide == 0 && !(databases.zeroDatabase(1) & databases.zeroDatabase(2))) {
        log(QStringLiteral("Database is corrupted... rebuilding"));
        failedSide = rebuild();
        if (failedSide == 0 && !databases.zeroDatabase(1))
            failedSide = 1;
        if (failedSide == 0 && !databases.zeroDatabase(2))
            failedSide = 2;
    }
    if (failedSide == 0)
        return true;
    // Nothing could be entered: a sync going on would scan nothing and still count as a success.
    core::AppContext& ctx = deps_.ctx;
    ctx.syncState().syncErrorCount().fetch_add(1);
    core::LogToWindow(ctx.logWindow(),
                      QStringLiteral("The database of card %d could not be opened. Nothing was synced."),
                      failedSide);
    earlyExit(true);
    return false;
}

bool SyncEngine::runVariant() {
    core::AppContext& ctx = deps_.ctx;
    core::SyncState& state = ctx.syncState();
    const core::Settings& settings = ctx.settings();
    const qint64 cutoff = settings.get(core::keys::Cutoff);
    const bool single = settings.get(core::keys::SingleThreaded);
    const bool reader = settings.get(core::keys::SingleDriveSyncMode);
    log(single ? QStringLiteral("Starting single threaded...")
               : QStringLiteral("Starting multi threaded copy"));
    core::WorkQueues& queues = ctx.queues();
    if (cutoff == 0 || cutoff == 26) {
        const int card = cutoff == 0 ? 2 : 1;
        state.cardInUse(card).store(true);
        if (single)
            queues.task2().sync([this, card] { workers_.singleCardSyncTask(card); });
        else
            queues.syncTaskGroup().async(queues.task2(), [this, card] { workers_.singleCardSyncTask(card); });
        return true;
    }
    state.cardInUse(1).store(true);
    state.cardInUse(2).store(true);
    if (single && reader) {
        queues.task2().sync([this] { swap_.cardReaderSwapTask(); });
        return true;
    }
    if (single) {
        queues.task2().sync([this] { workers_.twoCardSequentialTask(); });
        return true;
    }
    return workers_.twoCardParallel();
}

void SyncEngine::endOfDoSync() {
    donePrimaryTask();
    deps_.ports.power.deassertPowerRequirement();
    // Workers and scans still winding down after a stop write into the databases: the rows go
    // only once they have ended.
    core::WorkQueues& queues = deps_.ctx.queues();
    queues.syncTaskGroup().wait();
    queues.scanTaskGroup().wait();
    deps_.databases.emptyDatabases();
    log(kStars);
    log(QStringLiteral("************  D O N E   W I T H    S Y N C  *****************"));
    log(kStars);
}

void SyncEngine::donePrimaryTask() {
    core::AppContext& ctx = deps_.ctx;
    core::SyncState& state = ctx.syncState();
    log(QStringLiteral("Primary task has completed..."));
    if (state.mustStop())
        return;
    ctx.queues().syncTaskGroup().wait();
    log(QStringLiteral("All subtasks completed..."));
    if (ctx.settings().get(core::keys::WaitForAllBeforeEject)) {
        log(QStringLiteral("Waited for all syncing to finish before cleaning and ejecting all cards.... "
                           "Cleaning/Ejecting..."));
        state.cardInUse(1).store(false);
        state.cardInUse(2).store(false);
        for (int side : {1, 2}) {
            workers_.phase(side, SyncPhase::Eject);
            if (deps_.ports.finish.ejectedDrive(workers_.root(side), side))
                state.cardsEjected().fetch_add(1);
        }
        // The end of the sync tells the user, once, whether anything was disconnected.
        log(state.cardsEjected().load() > 0 ? QStringLiteral("Ejected the card(s)...")
                                            : QStringLiteral("No card was ejected..."));
    }
    log(QStringLiteral("All done...."));
    state.cardInUse(1).store(false);
    state.cardInUse(2).store(false);
}

} // namespace syncengine
