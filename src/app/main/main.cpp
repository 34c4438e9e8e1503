// Quiven: keeps a digital audio player in step with the playlists of a music library.

#include "app/appstartup.h"
#include "app/hints.h"
#include "app/launchkeys.h"
#include "app/logwindow.h"
#include "app/mainshell.h"
#include "app/mainwindow.h"
#include "app/multidapwindow.h"
#include "app/qtuiport.h"
#include "app/qtwindowhost.h"
#include "app/relaunch.h"
#include "app/scriptspackage.h"
#include "app/settingscontroller.h"
#include "app/settingswindow.h"
#include "app/tutorialhost.h"
#include "app/sessionend.h"
#include "buildinfo.h"
#include "core/appcontext.h"
#include "platform/instancelock.h"
#include "platform/logging.h"
#include "platform/reopenchannel.h"
#include "platform/userdefaults.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMenu>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A termination signal becomes an ordinary quit, so the settings are saved and the databases
// closed; the handler itself only writes one byte, which waits in the socket until the event loop
// reads it (a signal before the loop runs is not lost).
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

void catchTerminationSignals() {
    // Close-on-exec: a child holding the writing end could quit us with one byte.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) would otherwise kill us with the settings unsaved.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void onSignalByte(QObject* owner, std::function<void()> quit) {
    if (g_signalPipe[1] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [quit = std::move(quit)] {
        char byte;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
        quit();
    });
}

// A second launch: the running copy is asked to bring its window forward.
int reopenRunningCopy(int argc, char** argv, const QString& lockFolder) {
    QCoreApplication app(argc, argv);
    const bool replied = platform::askRunningCopyToReopen(platform::reopenSocketName(lockFolder), 2000);
    platform::systemLog(QStringLiteral("Quiven is already running."));
    std::fputs("Quiven is already running.\n", stderr);
    return replied ? 0 : 1;
}

// Exit status 0 when the scripts were installed, 1 with the reason on the error output.
int installScripts(const platform::Locations& locations) {
    const app::ScriptsPackage::Outcome outcome = app::ScriptsPackage::install(locations.scripts());
    for (const QString& note : outcome.notes)
        std::fprintf(stderr, "%s\n", note.toLocal8Bit().constData());
    if (!outcome.ok) {
        std::fprintf(stderr, "The Quiven scripts could not be installed: %s\n", outcome.error.toLocal8Bit().constData());
        return 1;
    }
    for (const QString& name : outcome.keptOld)
        std::printf("Your changed %s was kept as %s.old\n", name.toLocal8Bit().constData(),
                    name.toLocal8Bit().constData());
    std::printf("Installed the Quiven scripts version %s in %s\n", app::ScriptsPackage::version().toLocal8Bit().constData(),
                locations.scripts().toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    catchTerminationSignals();
    const platform::Locations locations = platform::Locations::fromEnvironment();
    // Installing the scripts needs no window and touches nothing a running copy holds, so it
    // comes before the instance lock.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--install-scripts") == 0)
            return installScripts(locations);

    // Before anything reads or writes our files: a second copy leaves everything as it found it.
    platform::InstanceLock instanceLock;
    if (instanceLock.acquire(locations.applicationSupport()) == platform::InstanceLock::Outcome::HeldByAnother)
        return reopenRunningCopy(argc, argv, locations.applicationSupport());

    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quiven"));
    QApplication::setApplicationVersion(QStringLiteral(QUIVEN_VERSION_STRING));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kel-vor.Quiven"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quiven/quiven-256.png")));
    // The program lives in the tray: the last window closed is not the end.
    QApplication::setQuitOnLastWindowClosed(false);

    // Keys held at launch, and flags standing for them where they cannot be read.
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption debugOption(QStringLiteral("debug-logging"), QStringLiteral("Turn on debug logging."));
    QCommandLineOption resetOption(QStringLiteral("reset-settings"),
                                   QStringLiteral("Clear all of the Quiven settings and quit."));
    QCommandLineOption optionsOption(QStringLiteral("launch-options"),
                                     QStringLiteral("Launch as with the Option (Alt) key held."));
    QCommandLineOption chooseOption(QStringLiteral("choose-configuration"),
                                    QStringLiteral("Launch as with Option (Alt) and Control held: choose the "
                                                   "player configuration."));
    QCommandLineOption installScriptsOption(
        QStringLiteral("install-scripts"),
        QStringLiteral("Install the Quiven scripts and tools in the scripts folder and quit."));
    parser.addOptions({debugOption, resetOption, optionsOption, chooseOption, installScriptsOption});
    parser.process(qtApp);

    app::QtUiPort ui;
    app::AppStartup* startupRef = nullptr;
    bool quitBegan = false;
    onSignalByte(&qtApp, [&] {
        if (startupRef) {
            startupRef->quitTheAppOutright();
            return;
        }
        // Before the settings load: the dialog showing ends and the process ends unsaved.
        quitBegan = true;
        ui.endAlerts();
    });

    const app::LaunchKeys keys(parser.isSet(optionsOption), parser.isSet(chooseOption));
    const bool hasSelectedDap =
        platform::UserDefaults(locations.userDefaultsFile()).value(QStringLiteral("multiDapSelectedDap")).isValid();
    const app::EarlyLaunch early = app::runEarlyLaunchDialogs(
        ui, [&keys] { return keys.read(); }, hasSelectedDap, parser.isSet(debugOption), [&] { return quitBegan; });
    if (early.quitBegan)
        return 0;

    core::LaunchValues launch;
    launch.debugLogging = early.debugLogging;
    launch.cpuCount = QThread::idealThreadCount();
    platform::setDebugLogging(launch.debugLogging);
    core::AppContext context(locations, launch, &ui);

    app::LogWindow logWindow;
    context.setLogWindow(&logWindow);
    app::MainWindow window([&logWindow] {
        // viewLogButtonClicked: the log window exists from set-up on; bring it up.
        logWindow.show();
        logWindow.raise();
        logWindow.activateWindow();
    });
    app::hideOnClose(window, [&ui] { ui.orderMainWindowOut(); });

    // The switch to another configuration saves, records the choice and starts the program again
    // once this instance has quit.
    std::function<void()> quitForRelaunch; // set once the start-up exists
    app::MultiDapHooks configurationHooks;
    configurationHooks.relaunchAfterDelay = [&quitForRelaunch, &ui](double seconds) {
        if (app::startAfterThisProcessEnds(QCoreApplication::applicationFilePath(), seconds)) {
            if (quitForRelaunch)
                quitForRelaunch();
            return;
        }
        core::Alert alert;
        alert.message = QStringLiteral("Quiven could not start itself again");
        alert.informativeText =
            QStringLiteral("Quit Quiven and open it again to use the player configuration you chose.");
        alert.buttons = {QStringLiteral("OK")};
        ui.runAlert(alert);
    };
    app::MultiDapSelection configurations(context, std::move(configurationHooks));

    app::LaunchOptions options;
    options.resetSettings = parser.isSet(resetOption) || early.resetSettings;
    options.openPicker = early.openPicker;
    options.keys = [&keys] { return keys.read(); };
    options.version = QStringLiteral(QUIVEN_VERSION_STRING);
    options.buildNumber = QStringLiteral(QUIVEN_BUILD_NUMBER_STRING);
    app::WindowHooks windows;
    // The music-folder panel is the interface port's, as every other open panel.
    windows.chooseFolder = [&ui](const library::FolderPanel& panel) {
        core::OpenPanel open;
        open.title = panel.title.isEmpty() ? panel.prompt : panel.title;
        open.prompt = panel.prompt;
        open.startFolder = panel.startFolder;
        return ui.chooseFolder(open);
    };
    // The main window's host, the tray menu, the launcher progress and the buttons' wiring (the
    // player icon with Alt held opens the player configurations).
    app::MainShell shell(context, ui, window);
    windows.showMainWindow = [&shell] { shell.mainHost().bringToFront(); };
    windows.becomeForegroundApp = [&shell] { shell.launcher().becomeForegroundApp(); };
    windows.popMultiDapSelection = [&configurations] { configurations.popMultiDapSelection(); };
    windows.launchPicker = [&configurations](std::function<void()> closedWithoutSwitch) {
        configurations.popMultiDapSelection();
        if (QWidget* picker = configurations.window())
            app::onClose(*picker, std::move(closedWithoutSwitch));
    };
    windows.closeWindows = [&window] { window.hide(); };
    windows.endAlerts = [&ui] { ui.endAlerts(); };
    // The tray is made once (a second call does nothing): here, before the launch, so that a first
    // run has it while the tutorial shows, and again by the set-up's step, which finds it made.
    windows.createMenuBar = [&shell] { shell.createMenuBar(); };
    // The tutorial and the hints need the services, which the start-up makes; the launch reaches
    // them only from the event loop, by when both exist.
    app::TutorialHost* tutorialRef = nullptr;
    app::Hints* hintsRef = nullptr;
    windows.showTutorialWindow = [&tutorialRef] {
        if (tutorialRef)
            tutorialRef->showTutorialWindow();
    };
    windows.frontAndCenterTutorial = [&tutorialRef] {
        if (tutorialRef)
            tutorialRef->frontAndCenterTutorial();
    };
    windows.scheduleLaunchHints = [&hintsRef, &window](const app::LaunchHints& due) {
        if (!hintsRef)
            return;
        if (due.helpHint)
            QTimer::singleShot(app::Hints::helpHintDelayMs, &window, [&hintsRef] {
                if (hintsRef)
                    hintsRef->helpHint();
            });
        if (due.multiDapSwitchNotify)
            QTimer::singleShot(app::Hints::multiDapHintDelayMs, &window,
                               [&hintsRef] {
                if (hintsRef)
                    hintsRef->multiDapSwitchNotify();
            });
    };
    // The set-up's version, heart and scripts steps run from the event loop, once the start-up
    // (and so the services) exists.
    windows.checkVersion = [&startupRef] { startupRef->services().webServices().checkVersion(); };
    windows.heartMode = [&startupRef](bool on) { startupRef->services().webServices().heartMode(on); };
    windows.checkScripts = [&startupRef] { startupRef->services().scriptsPresence().checkScripts(); };
    app::AppStartup startup(context, options, std::move(windows));
    startupRef = &startup;
    // Quit in the menus asks first (unless "noAskToQuit").
    shell.wire(startup.services(), [&startup] { startup.quitTheApp(); });
    shell.createMenuBar();
    quitForRelaunch = [&startup] { startup.quitTheAppOutright(); };
    // The refresh after a settings load ends with the player and card pictures.
    QObject::connect(&ui, &app::QtUiPort::refreshRequested, &window, [&startup](const QString& group) {
        if (group == QLatin1String("settings"))
            startup.services().playerImages().updateDapIcon();
    });
    // The heart asks for a review when a sync has asked for one, and otherwise opens the manual;
    // the review button opens the review page.
    {
        app::MainWindowActions actions = window.actions();
        actions.heart = [&startup] { startup.services().webServices().reviewButtonClicked(); };
        actions.review = [&startup] { startup.services().webServices().submitReview(); };
        window.setActions(std::move(actions));
    }
    QAction* helpItem = window.helpMenu()->addAction(QStringLiteral("Quiven Help"));
    QObject::connect(helpItem, &QAction::triggered, &window, [&startup] { startup.services().webServices().showHelp(); });
    QAction* manualItem = window.helpMenu()->addAction(QStringLiteral("User Manual"));
    QObject::connect(manualItem, &QAction::triggered, &window,
                     [&startup] { startup.services().webServices().showUserManual(); });
    // Many window managers take Alt-click for moving windows, so the menu offers them too.
    QAction* configurationsItem = window.applicationMenu()->addAction(QStringLiteral("Player Configurations..."));
    QObject::connect(configurationsItem, &QAction::triggered, &window,
                     [&configurations] { configurations.popMultiDapSelection(); });
    // The tutorial: opened by a first run and from the Help menu. It drives the start-up's
    // first-run flags, its end runs the guarded set-up (in full only the first time) and hands
    // over to the first hint, which clears the showing flag.
    app::HintHooks hintHooks;
    hintHooks.clearTutorialShowing = [&startup] { startup.setTutorialShowing(false); };
    app::Hints hints(context, std::move(hintHooks));
    hintsRef = &hints;
    app::TutorialHostHooks tutorialHooks;
    tutorialHooks.setTutorialShowing = [&startup](bool on) { startup.setTutorialShowing(on); };
    tutorialHooks.setTutorialStage = [&startup](int stage) { startup.setTutorialStage(stage); };
    tutorialHooks.initialSetup = [&startup] { startup.initialSetup(); };
    tutorialHooks.outOfTutorialShow = [&hints] { hints.outOfTutorialShow(); };
    app::TutorialHost tutorial(context, startup.services(), std::move(tutorialHooks));
    tutorialRef = &tutorial;
    shell.setStatusMenuHooks({[&startup] { return startup.tutorialShowing(); },
                              [&tutorial] { tutorial.frontAndCenterTutorial(); }});
    QAction* tutorialItem = window.helpMenu()->addAction(QStringLiteral("Show Tutorial"));
    QObject::connect(tutorialItem, &QAction::triggered, &window, [&tutorial] { tutorial.showTutorialWindow(); });
    QAction* videosItem = window.helpMenu()->addAction(QStringLiteral("Tutorial Videos"));
    QObject::connect(videosItem, &QAction::triggered, &window, [&tutorial] { tutorial.showTutorialVideos(); });
    // The settings window and the configuration lock. From here on the refresh after every
    // settings load reaches the window through the port.
    std::unique_ptr<app::QtWindowHost> settingsHost;
    app::SettingsWindowHooks settingsHooks;
    settingsHooks.positionSettingsWindow = [&shell, &settingsHost] {
        if (settingsHost)
            shell.controller().positionSettingsWindow(*settingsHost);
    };
    app::SettingsController settingsController(context, startup.services(), std::move(settingsHooks));
    app::SettingsWindow settingsWindow(settingsController);
    settingsHost = std::make_unique<app::QtWindowHost>(&settingsWindow);
    {
        app::MainWindowActions actions = window.actions();
        actions.gear = [&settingsController] { settingsController.toggleSettings(); };
        actions.lock = [&settingsController] { settingsController.lockButtonClicked(); };
        window.setActions(std::move(actions));
    }

    platform::ReopenServer reopen([&startup] { startup.reopen(); });
    reopen.listen(platform::reopenSocketName(locations.applicationSupport()));
    app::SessionEnd sessionEnd(startup, context.settings());

    const int status = startup.exec();
    startup.shutDown();
    // Saved and closed: what is left is memory, and handing a large library back piece by piece
    // takes longer than the rest of the quit. The system takes it back at once.
    reopen.close();
    std::fflush(nullptr);
    ::_exit(status);
}
