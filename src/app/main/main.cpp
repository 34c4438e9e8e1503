// Quiven: keeps a digital audio player in step with the playlists of a music library.

#include "app/desktop/placement.h"
#include "app/life/appstartup.h"
#include "app/life/launchkeys.h"
#include "app/life/program.h"
#include "app/life/sessionend.h"
#include "app/wiring/qtuiport.h"
#include "buildinfo.h"
#include "core/appcontext.h"
#include "platform/instancelock.h"
#include "platform/logging.h"
#include "platform/reopenchannel.h"
#include "platform/sqlitedb.h"
#include "platform/userdefaults.h"
#include "services/scriptspackage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSocketNotifier>
#include <QThread>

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

// The command line the program takes. The keys held at launch get flags standing for them where
// they cannot be read.
struct LaunchOptionSet {
    QCommandLineOption debug{QStringLiteral("debug-logging"), QStringLiteral("Turn on debug logging.")};
    QCommandLineOption reset{QStringLiteral("reset-settings"),
                             QStringLiteral("Clear all of the Quiven settings and quit.")};
    QCommandLineOption launchOptions{QStringLiteral("launch-options"),
                                     QStringLiteral("Launch as with the Option (Alt) key held.")};
    QCommandLineOption choose{QStringLiteral("choose-configuration"),
                              QStringLiteral("Launch as with Option (Alt) and Control held: choose the "
                                             "player configuration.")};
    QCommandLineOption installScripts{
        QStringLiteral("install-scripts"),
        QStringLiteral("Install the Quiven scripts and tools in the scripts folder and quit.")};
};

LaunchOptionSet addLaunchOptions(QCommandLineParser& parser) {
    LaunchOptionSet set;
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({set.debug, set.reset, set.launchOptions, set.choose, set.installScripts});
    return set;
}

// --help and --version answer at once: before the one-copy check (a running copy must not swallow
// them) and without a window system (they work over ssh and in scripts). When the command line
// asks for either, the parser prints the answer and ends the process here.
void answerHelpAndVersion(int argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        for (const char* word : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            asked = asked || std::strcmp(argv[i], word) == 0;
    }
    if (!asked)
        return;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quiven"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUIVEN_VERSION_STRING));
    QCommandLineParser parser;
    addLaunchOptions(parser);
    // Prints the help or the version and exits; an unknown option beside them is reported as such.
    parser.process(app);
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts: freed memory stays for the next use (see the function).
    platform::keepFreedMemoryForReuse();
    answerHelpAndVersion(argc, argv);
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
    // Every window and alert opens within the free part of its screen.
    app::ScreenFit screenFit;

    // Keys held at launch, and flags standing for them where they cannot be read.
    QCommandLineParser parser;
    const LaunchOptionSet opts = addLaunchOptions(parser);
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

    const app::LaunchKeys keys(parser.isSet(opts.launchOptions), parser.isSet(opts.choose));
    const bool hasSelectedDap =
        platform::UserDefaults(locations.userDefaultsFile()).value(QStringLiteral("multiDapSelectedDap")).isValid();
    const app::EarlyLaunch early = app::runEarlyLaunchDialogs(
        ui, [&keys] { return keys.read(); }, hasSelectedDap, parser.isSet(opts.debug), [&] { return quitBegan; });
    if (early.quitBegan)
        return 0;

    core::LaunchValues launch;
    launch.debugLogging = early.debugLogging;
    launch.cpuCount = QThread::idealThreadCount();
    platform::setDebugLogging(launch.debugLogging);
    core::AppContext context(locations, launch, &ui);

    app::LaunchOptions options;
    options.resetSettings = parser.isSet(opts.reset) || early.resetSettings;
    options.openPicker = early.openPicker;
    options.keys = [&keys] { return keys.read(); };
    options.version = QStringLiteral(QUIVEN_VERSION_STRING);
    options.buildNumber = QStringLiteral(QUIVEN_BUILD_NUMBER_STRING);
    app::Program program(context, ui, std::move(options));
    app::AppStartup& startup = program.startup();
    startupRef = &startup;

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
