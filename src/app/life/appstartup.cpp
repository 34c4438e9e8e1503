#include "app/life/appstartup.h"

#include "library/nativelibrary.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace app {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;
using namespace std::chrono_literals;

namespace {

core::Alert launchQuestion(const QString& message, const QString& text, QStringList buttons) {
    core::Alert a;
    a.message = message;
    a.informativeText = text;
    a.buttons = std::move(buttons);
    a.icon = core::AlertIcon::Informational;
    return a;
}

// The session's "die" and the desktop's own quit arrive as the application's quit event; Qt would
// close the windows and end the loop without saving. They take our quit instead.
class QuitEventFilter : public QObject {
public:
    explicit QuitEventFilter(std::function<void()> quit) : quit_(std::move(quit)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
            quit_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> quit_;
};

} // namespace

EarlyLaunch runEarlyLaunchDialogs(core::UiPort& ui, const std::function<KeyState()>& keys, bool hasSelectedDap,
                                  bool debugAnswered, const std::function<bool()>& quitBegan) {
    EarlyLaunch out;
    out.debugLogging = debugAnswered;
    auto read = [&keys] { return keys ? keys() : KeyState{}; };
    auto stop = [&] {
        out.quitBegan = quitBegan && quitBegan();
        return out.quitBegan;
    };
    KeyState k = read();
    if (k.option && k.control && hasSelectedDap) {
        out.openPicker = true;
        return out;
    }
    k = read();
    if (k.option && !k.control && !debugAnswered) {
        const int answer = ui.runAlert(launchQuestion(
            QObject::tr("Turn on Debugging"),
            QObject::tr("Do you want to enable detailed debugging information?\n\nKeep holding down option "
                        "for more options..."),
            {QObject::tr("No"), QObject::tr("Yes")}));
        out.debugLogging = answer == 1;
        if (stop())
            return out;
    }
    k = read();
    if (k.option && !k.control) {
        const int answer = ui.runAlert(launchQuestion(
            QObject::tr("Reset settings"),
            QObject::tr("Do you want to clear all of the Quiven settings?\nIf you select Yes, settings will be "
                        "deleted and you will need to launch Quiven again.\n\nIf Quiven is compressing your "
                        "music, please back up the compression files as described in the Quiven Manual before "
                        "clicking Yes.\n\nKeep holdinfg down option for more options..."),
            {QObject::tr("No"), QObject::tr("Yes")}));
        out.resetSettings = answer == 1;
        stop();
    }
    return out;
}

AppStartup::AppStartup(core::AppContext& ctx, LaunchOptions options, StartupWindows& windows,
                       std::function<void(int)> endProcess, LaunchScheduler scheduler)
    : ctx_(ctx), options_(std::move(options)), windows_(windows), endProcess_(std::move(endProcess)),
      scheduler_(std::move(scheduler)) {
    if (!endProcess_)
        endProcess_ = [](int status) {
            std::fflush(nullptr);
            ::_exit(status);
        };
    ServicesOptions servicesOptions;
    servicesOptions.mtpClientFolder = options_.mtpClientFolder;
    // The services exist before the settings are loaded: the load hands the library's folder to
    // the library and asks whether a player is connected.
    services_ = std::make_unique<Services>(ctx_, shell_, std::move(servicesOptions));

    ctx_.settings().setOwner(&settingsOwner_);

    if (QCoreApplication* app = QCoreApplication::instance()) {
        events_ = new QuitEventFilter([this] { quitTheAppOutright(); });
        app->installEventFilter(events_);
    }
}

void AppStartup::SettingsSide::addGrantedMusicFolder(const QString& folder) {
    startup_.services_->library().access.addGrantedMusicFolder(folder);
}

AppStartup::~AppStartup() {
    alive_.reset();
    delete events_;
    // The settings outlive this object: they must not call into it once it is gone.
    ctx_.settings().setOwner(nullptr);
}

int AppStartup::exec() {
    QTimer::singleShot(0, QCoreApplication::instance(), [this] {
        loopRunning_ = true;
        launch();
    });
    const int status = QCoreApplication::exec();
    loopRunning_ = false;
    return status;
}

void AppStartup::schedule(std::chrono::milliseconds delay, const QString& name, std::function<void()> work) {
    auto guarded = [alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (!alive.expired())
            work();
    };
    if (scheduler_) {
        scheduler_(delay, name, std::move(guarded));
        return;
    }
    platform::mainAfter(static_cast<int>(delay.count()), std::move(guarded));
}

void AppStartup::launch() {
    core::Settings& settings = ctx_.settings();
    platform::systemLog(QStringLiteral("Quiven Debug Build %@"), options_.buildNumber);
    if (options_.resetSettings) {
        // It ends the program by the path that saves nothing.
        settings.resetSettings();
        return;
    }
    if (options_.openPicker) {
        if (windows_.hasPicker()) {
            settings.getDef();
            settingsLoaded_ = true;
            if (quitting())
                return;
            // Nothing else of the launch runs: choosing a configuration relaunches us, and a picker
            // closed without a choice must not leave an invisible process holding the lock.
            windows_.launchPicker([this] { terminateWithoutSaving(); });
            return;
        }
    }
    if (!ctx_.launch().debugLogging)
        platform::systemLog(
            QStringLiteral("IMPORTANT NOTICE: Logging in this version of Quiven is turned OFF. To turn it on, "
                           "hold down the Option key while launching Quiven."));
    settings.getDef();
    settingsLoaded_ = true;
    if (quitting())
        return;
    libraryModeQuestion();
    if (quitting())
        return;
    // Covers made by an older revision of the cover code are made again.
    services_->albumArtCache().clearOnceForCodeRevision();
    library::Library& lib = services_->library();
    lib.location.queueLibrarySearch();
    for (core::StatusRow row : {core::StatusRow::Card1, core::StatusRow::Card2, core::StatusRow::Library,
                                core::StatusRow::Additional})
        ctx_.board().setBarText(row, QObject::tr("Waiting..."));
    if (lib.source.nativeAccess()) {
        // The window does not wait for a large library: the sizes and the title follow the read.
        libraryOpening_ = true;
        lib.access.openNativeLibraryInBackground(false, [this, alive = std::weak_ptr<int>(alive_)](bool) {
            if (!alive.expired())
                nativeLibraryOpened();
        });
    }
    if (quitting())
        return;
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("General Log Message"));
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("General Log Informational Message"));
    services_->usbEvents().initUSBNotifications();
    if (!settings.get(core::keys::HasShownIntro01) && windows_.hasTutorial()) {
        settings.setDockEnabled(true);
        setTutorialStage(1);
        schedule(5000ms, QStringLiteral("downloadDapList"), [this] { services_->knownPlayers().downloadDapList(); });
        schedule(1000ms, QStringLiteral("startAppSecondary"), [this] { startAppSecondary(); });
    } else {
        initialSetup();
        if (quitting())
            return;
    }
    if (settings.get(core::keys::Mtpdevice)) {
        // A slow or hung player must not hold the window back.
        player::mtp::MtpStorages* storages = &services_->mtpStorages();
        ctx_.queues().stats().async([storages] { storages->ReadStoragesRaw(); });
    }
    showTitle();
    services_->sortOrderTables().bindTableView();
    launchTimers();
}

void AppStartup::libraryModeQuestion() {
    const KeyState k = options_.keys ? options_.keys() : KeyState{};
    if (!k.option || k.control)
        return;
    core::UiPort* ui = ctx_.ui();
    if (!ui)
        return;
    core::Alert question = launchQuestion(
        QObject::tr("Switch to using shared XML files from iTunes/Music"),
        QObject::tr("Select NO to have Quiven read your music library file directly, or select YES to use "
                    "the XML files "
                    "shared by iTunes or Exported from the Music App.\nFor large libraries over 1-2TB, we "
                    "suggest selecting YES."),
        {QObject::tr("Ignore this option"), QObject::tr("No - Direct Native Music Mode"),
         QObject::tr("Yes - XML Files Mode")});
    const int answer = ui->runAlert(question);
    if (quitting() || (answer != 1 && answer != 2))
        return;
    core::Settings& settings = ctx_.settings();
    if (answer == 2) {
        settings.setAudiophileMode(true);
    } else {
        settings.setAudiophileMode(false);
        settings.set(core::keys::ManualExport, false);
        settings.notifyValueChanged(core::keys::ManualExport);
    }
    settings.saveDef();
    core::Alert done;
    done.message = QObject::tr("Switched!");
    done.informativeText = QObject::tr("Done! Quiven will now quit so you can restart in the new mode!");
    done.buttons = {QObject::tr("OK")};
    done.icon = core::AlertIcon::Informational;
    ui->runAlert(done);
    quitTheAppOutright();
}

void AppStartup::startAppSecondary() {
    // The desktop is up by the time our event loop turns: there is nothing to wait for.
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Workspace is up"));
    if (core::UiPort* ui = ctx_.ui())
        ui->orderMainWindowOut();
    setTutorialShowing(true);
    windows_.showTutorialWindow();
}

void AppStartup::nativeLibraryOpened() {
    libraryOpening_ = false;
    if (quitting())
        return;
    services_->library().access.showNativeTrackCount();
    services_->sizeCalculation().calculateAllSizes();
    // Read after the launch went past its title: the library's version may change it.
    if (titleShown_)
        showTitle();
}

void AppStartup::showTitle() {
    setTitleFromLibrary();
    titleShown_ = true;
    if (windowTitle_.size() <= 1)
        return;
    ctx_.board().setWindowTitle(windowTitle_);
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("%{public}@"), windowTitle_);
}

void AppStartup::setTitleFromLibrary() {
    windowTitle_ = QStringLiteral("Quiven");
    library::Library& lib = services_->library();
    if (!lib.source.nativeAccess())
        return;
    const library::NativeLibraryPtr native = lib.source.nativeLibrary();
    if (!native)
        return;
    const QString version = native->applicationVersion();
    if (version.isEmpty())
        return;
    const QStringList parts = version.split(QLatin1Char('.'));
    // The log line needs a second part; a version without one logs it empty.
    platform::logMessage(LogChannel::General, LogLevel::Info,
                         platform::fmt(QStringLiteral("iTunes version %@.%@"), parts.value(0), parts.value(1)));
    // Leading digits, as the version's first part is read elsewhere.
    int major = 0;
    for (QChar c : parts.value(0)) {
        if (!c.isDigit())
            break;
        major = major * 10 + c.digitValue();
    }
    if (major < 11)
        windowTitle_ = platform::fmt(QStringLiteral("%@ %@"), QStringLiteral("Quiven"),
                                     QStringLiteral(" (For album artwork, use iTunes 11 or above)"));
}

void AppStartup::launchTimers() {
    core::Settings& settings = ctx_.settings();
    library::Library& lib = services_->library();
    if (!tutorialShowing() && !lib.source.nativeAccess() &&
        !settings.get(core::keys::HasAskedToConvertToNativeB) && ctx_.launch().osVersionNumber >= 101300)
        schedule(4000ms, QStringLiteral("delayedAskToUpgradeToCatalina"),
                 [this] { services_->library().location.delayedAskToUpgradeToCatalina(); });
    LaunchHints hints;
    hints.helpHint = !settings.get(core::keys::HasClickedHelp) &&
                     settings.get(core::keys::TotalSyncs) > 3;
    hints.multiDapSwitchNotify = settings.get(core::keys::MultiDAP);
    if (hints.helpHint || hints.multiDapSwitchNotify) {
        windows_.scheduleLaunchHints(hints);
    }
    if (lib.source.nativeAccess())
        if (core::SettingsWindowPort* window = ctx_.settingsWindow())
            window->setLibraryChoiceEnabled(false);
}

void AppStartup::refreshRows() {
    // The shipped embedding script drives Kid3's command-line program; Kid3's windowed programs
    // alone cannot be driven, and the button would only lead to an error for every album.
    const bool kid3 = !QStandardPaths::findExecutable(QStringLiteral("kid3-cli")).isEmpty();
    core::StatusBoard& board = ctx_.board();
    board.setTopButtonHidden(core::TopButton::Embed, !kid3);
    board.setTopButtonHidden(core::TopButton::Review,
                             ctx_.settings().get(core::keys::TotalSyncs) < 10);
}

bool AppStartup::refreshLibraryAndControls() {
    library::Library& lib = services_->library();
    const QString location = lib.location.getLibraryLocation();
    // The music-folder question may have ended the program ("Good bye...").
    if (quitting())
        return false;
    lib.source.setLibraryXmlPath(location);
    ctx_.settings().setUIFromDefaults();
    services_->knownPlayers().populateDAPPopup();
    refreshRows();
    return true;
}

void AppStartup::initialSetup() {
    library::Library& lib = services_->library();
    core::Settings& settings = ctx_.settings();
    core::UiPort* ui = ctx_.ui();
    if (setUpStarted_) {
        // The tutorial opened again ends by calling us: only what its choices may have changed
        // is refreshed. A second tray icon or a second set of mount observers would double every
        // notice.
        if (refreshLibraryAndControls())
            services_->connectedPlayers().manuallyCheckForDAP();
        return;
    }
    setUpStarted_ = true;
    lib.monitor.setLibraryXmlModificationDate(QDateTime::currentDateTimeUtc());
    if (core::SettingsWindowPort* window = ctx_.settingsWindow())
        window->showSettingsTab(core::SettingsTab::General);
    ctx_.board().setProgressText(
        platform::fmt(QStringLiteral("V%@ (%@)"), options_.version, options_.buildNumber));
    lib.monitor.startMonitoringForITunes();
    windows_.createMenuBar();
    if (settings.get(core::keys::ShowInDock)) {
        windows_.becomeForegroundApp();
        ctx_.board().setProgress(-1.0);
    }
    if (!refreshLibraryAndControls())
        return;
    services_->knownPlayers().scheduleDapListDownloadIfDue();
    windows_.checkVersion();
    // Card mounts and unmounts reach the drive choice and the volume monitor from here on.
    services_->drives().startWatching();
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Running..."));
    const bool minimized = settings.get(core::keys::MinimizeOnStartup);
    ctx_.board().setShowHideTitle(minimized ? QObject::tr("Open Quiven...") : QObject::tr("Hide Quiven..."));
    if (!minimized) {
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Showing window"));
        windows_.showMainWindow();
    } else {
        windows_.showMainWindowOutOfSight();
    }
    windows_.heartMode(false);
    windows_.checkScripts();
    // A player plugged in before the launch sends no USB notice.
    services_->connectedPlayers().manuallyCheckForDAP();
    if (quitting())
        return;
    if (!minimized && ui)
        ui->bringMainWindowToFront();
    setUpRan_ = true;
    if (reopenPending_) {
        reopenPending_ = false;
        reopen();
    }
}

void AppStartup::reopen() {
    if (!setUpRan_ && !tutorialShowing()) {
        reopenPending_ = true;
        return;
    }
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Reopen asked by another launch"));
    core::UiPort* ui = ctx_.ui();
    if (tutorialShowing()) {
        if (ui)
            ui->orderMainWindowOut();
        windows_.frontAndCenterTutorial();
        return;
    }
    windows_.showMainWindow();
    if (ui)
        ui->bringMainWindowToFront();
    ctx_.board().setShowHideTitle(QObject::tr("Hide window..."));
}

void AppStartup::quitTheApp() {
    core::Settings& settings = ctx_.settings();
    if (settings.get(core::keys::NoAskToQuit)) {
        quitTheAppOutright();
        return;
    }
    core::UiPort* ui = ctx_.ui();
    if (!ui) {
        quitTheAppOutright();
        return;
    }
    core::Alert ask;
    ask.message = QObject::tr("Quit Quiven");
    ask.informativeText = QObject::tr("Are you sure you want to quit Quiven?");
    ask.buttons = {QObject::tr("Yes"), QObject::tr("No")};
    // Closing the question is no answer to it: nothing quits.
    ask.closedAnswer = 1;
    if (ui->runAlert(ask) != 0)
        return;
    ctx_.syncState().setMustStop(true);
    if (services_->mtpShared().slot().isTaken()) {
        core::Alert mtp;
        mtp.message = QObject::tr("Media Transfer");
        mtp.informativeText = QObject::tr(
            "The Media Transfer Protocol task is still communicating to the DAP.\nQuiven will attempt to stop it.");
        mtp.buttons = {QObject::tr("OK")};
        ui->runAlert(mtp);
    }
    quitTheAppOutright();
}

void AppStartup::quitTheAppOutright() {
    if (!platform::isMainThread()) {
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired())
                quitTheAppOutright();
        });
        return;
    }
    if (quitState_ == QuitState::Quitting)
        return;
    if (!settingsLoaded_) {
        // Saving now would write the defaults over the user's settings.
        terminateWithoutSaving();
        return;
    }
    const bool first = quitState_ == QuitState::Running;
    if (first) {
        windows_.closeWindows();
        // An alert left open would hold the quit in its own loop until someone answered it.
        windows_.endAlerts();
    }
    // A quit with its own bound (the machine shutting down) cannot spend it waiting: the drain
    // itself lets the sync wind down within the bound.
    if (first && !quitBound_ && services_->syncEngine().syncInFlight()) {
        // The sync's workers see the stop at their next step and wind down themselves; the quit
        // goes on after a grace period whether or not they have.
        quitState_ = QuitState::Grace;
        ctx_.syncState().setMustStop(true);
        ctx_.queues().variables().sync([this] { ctx_.syncState().storeIsSyncing(false); });
        platform::systemLog(QStringLiteral("Quit signal received but syncing...."));
        schedule(syncGrace, QStringLiteral("quitTheAppOutright"), [this] { finishQuit(); });
        return;
    }
    finishQuit();
}

void AppStartup::quitWithinBound(std::chrono::milliseconds bound) {
    quitBound_ = bound;
    quitTheAppOutright();
}

void AppStartup::finishQuit() {
    if (quitState_ == QuitState::Quitting)
        return;
    quitState_ = QuitState::Quitting;
    // Whatever the services do not end themselves is let go here: the scoped accesses.
    const bool rested = services_->shutDown(quitBound_);
    ctx_.bookmarks().lockAllBookmarks();
    if (!rested) {
        // Work did not wind down in time: what it holds cannot be let go, so nothing is torn
        // down; the settings are saved and the process ends here.
        endProcess_(0);
        return;
    }
    end(0);
}

void AppStartup::terminateWithoutSaving() {
    if (quitState_ == QuitState::Quitting)
        return;
    quitState_ = QuitState::Quitting;
    end(0);
}

void AppStartup::end(int status) {
    if (loopRunning_) {
        // Never the loop's quit(): it first closes the windows, and one that refuses cancels it.
        QCoreApplication::exit(status);
        return;
    }
    // No loop runs that a quit could end: nothing else would ever end the process.
    endProcess_(status);
}

void AppStartup::shutDown() {
    if (!services_->shutDown(quitBound_))
        endProcess_(0);
    ctx_.bookmarks().lockAllBookmarks();
}

void StartupWindows::popMultiDapSelection() {
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("The player configurations window skipped: no window"));
}

} // namespace app
