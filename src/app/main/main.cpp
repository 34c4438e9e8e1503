// Quiven: keeps a digital audio player in step with the playlists of a music library.

#include "app/logwindow.h"
#include "app/mainwindow.h"
#include "app/qtuiport.h"
#include "app/services.h"
#include "buildinfo.h"
#include "core/appcontext.h"
#include "platform/logging.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QThread>

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quiven"));
    QApplication::setApplicationVersion(QStringLiteral(QUIVEN_VERSION_STRING));

    // On Wayland the keys held at launch cannot be read; these flags stand for them.
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption debugOption(QStringLiteral("debug-logging"), QStringLiteral("Turn on debug logging."));
    parser.addOption(debugOption);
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
    core::AppContext context(platform::Locations::fromEnvironment(), launch, &ui);

    core::SettingsHooks hooks;
    // The quit that does not save: after a settings reset nothing may write the old values back.
    hooks.terminateWithoutSaving = [] { QCoreApplication::exit(0); };
    context.settings().setHooks(std::move(hooks));
    context.settings().getDef();

    app::Services services(context);
    services.launch();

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
    window.show();
    services.initialSetup();
    const int status = QApplication::exec();
    services.shutDown();
    return status;
}
