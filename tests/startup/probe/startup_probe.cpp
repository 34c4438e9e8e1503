// Runs the program's start-up in this process's home with a scripted interface: every alert gets
// its first button and every folder panel is cancelled. The test runs it as a whole process and
// looks at how it ended and what it left in the settings.
//   startup_probe loop|direct [--reset-settings]
// "loop" runs the start-up from the event loop as the program does; "direct" calls its steps with
// no loop running. Either way the process must end by itself: falling out of "direct" gives 3.
#include "app/life/appstartup.h"
#include "support/fakeui.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication qtApp(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool direct = args.contains(QStringLiteral("direct"));

    testsupport::FakeUi ui;
    core::AppContext context(platform::Locations::fromEnvironment(), core::LaunchValues{}, &ui);
    context.setLogWindow(&ui);
    app::LaunchOptions options;
    options.resetSettings = args.contains(QStringLiteral("--reset-settings"));
    // No windows: every folder panel is cancelled.
    app::StartupWindows windows;
    app::AppStartup startup(context, options, windows);
    // The search for library files looks only in this home.
    startup.services().library().location.setLocateProgram(QString());

    if (direct) {
        startup.launch();
        std::fprintf(stderr, "the start-up ended without ending the process\n");
        return 3;
    }
    const int status = startup.exec();
    startup.shutDown();
    return status;
}
