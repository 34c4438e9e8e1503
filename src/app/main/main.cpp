// Quiven: keeps a digital audio player in step with the playlists of a music library.

#include "app/appstartup.h"
#include "app/hints.h"
#include "app/logwindow.h"
#include "app/mainshell.h"
#include "app/mainwindow.h"
#include "app/multidapwindow.h"
#include "app/qtuiport.h"
#include "app/relaunch.h"
#include "app/scriptspackage.h"
#include "app/tutorialhost.h"
#include "buildinfo.h"
#include "core/appcontext.h"
#include "platform/instancelock.h"
#include "platform/logging.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QMenu>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A termination signal becomes an ordinary quit, so the settings are saved and the databases
// closed; the handler itself only writes one byte.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

void quitOnTerminationSignals(QApplication& app) {
    // Close-on-exec: a child holding the writing end could quit us with one byte.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
        QApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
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
    const platform::Locations locations = platform::Locations::fromEnvironment();
    // Installing the scripts needs no window and touches nothing a running copy holds, so it
    // comes before the instance lock.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--install-scripts") == 0)
            return installScripts(locations);

    // Before anything reads or writes our files: a second copy leaves everything as it found it.
    platform::InstanceLock instanceLock;
    if (instanceLock.acquire(locations.applicationSupport()) ==
        platform::InstanceLock::Outcome::HeldByAnother) {
        platform::systemLog(QStringLiteral("Quiven is already running."));
        std::fputs("Quiven is already running.\n", stderr);
        return 0;
    }

    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quiven"));
    QApplication::setApplicationVersion(QStringLiteral(QUIVEN_VERSION_STRING));
    quitOnTerminationSignals(qtApp);

    // On Wayland the keys held at launch cannot be read; these flags stand for them.
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption debugOption(QStringLiteral("debug-logging"), QStringLiteral("Turn on debug logging."));
    parser.addOption(debugOption);
    QCommandLineOption resetOption(QStringLiteral("reset-settings"),
                                   QStringLiteral("Clear all of the Quiven settings and quit."));
    parser.addOption(resetOption);
    QCommandLineOption installScriptsOption(
        QStringLiteral("install-scripts"),
        QStringLiteral("Install the Quiven scripts and tools in the scripts folder and quit."));
    parser.addOption(installScriptsOption);
    parser.process(qtApp);

    core::LaunchValues launch;
    launch.debugLogging = parser.isSet(debugOption);
    launch.cpuCount = QThread::idealThreadCount();
    platform::setDebugLogging(launch.debugLogging);
    platform::systemLog(QStringLiteral("Quiven %@ (%@) starting"), QStringLiteral(QUIVEN_VERSION_STRING),
                        QStringLiteral(QUIVEN_BUILD_NUMBER_STRING));
    if (!launch.debugLogging)
        platform::systemLog(
            QStringLiteral("IMPORTANT NOTICE: Logging in this version of Quiven is turned OFF. To "
                           "turn it on, hold down the Option key while launching Quiven."));

    app::QtUiPort ui;
    core::AppContext context(locations, launch, &ui);

    app::LogWindow logWindow;
    context.setLogWindow(&logWindow);
    app::MainWindow window([&logWindow] {
        // viewLogButtonClicked: the log window exists from set-up on; bring it up.
        logWindow.show();
        logWindow.raise();
        logWindow.activateWindow();
    });
    window.setStatusText(
        QStringLiteral("V%1 (%2)")
            .arg(QStringLiteral(QUIVEN_VERSION_STRING), QStringLiteral(QUIVEN_BUILD_NUMBER_STRING)));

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
    options.resetSettings = parser.isSet(resetOption);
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
    app::AppStartup startup(context, options, std::move(windows));
    shell.wire(startup.services(), [&startup] { startup.quitTheAppOutright(); });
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
    // The tutorial, on request from the Help menu. The launch has run the set-up before the menu
    // can be used, so the tutorial's end has none to run; its end hands over to the first hint.
    app::Hints hints(context);
    app::TutorialHostHooks tutorialHooks;
    tutorialHooks.outOfTutorialShow = [&hints] { hints.outOfTutorialShow(); };
    app::TutorialHost tutorial(context, startup.services(), std::move(tutorialHooks));
    QAction* tutorialItem = window.helpMenu()->addAction(QStringLiteral("Show Tutorial"));
    QObject::connect(tutorialItem, &QAction::triggered, &window, [&tutorial] { tutorial.showTutorialWindow(); });
    QAction* videosItem = window.helpMenu()->addAction(QStringLiteral("Tutorial Videos"));
    QObject::connect(videosItem, &QAction::triggered, &window, [&tutorial] { tutorial.showTutorialVideos(); });
    const int status = startup.exec();
    startup.shutDown();
    return status;
}
