// Prints the launch keys as the program reads them, "option control" as 0 or 1, with the command
// line's flags: launchkeys_probe [--launch-options] [--choose-configuration]
#include "app/life/launchkeys.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const app::LaunchKeys keys(args.contains(QStringLiteral("--launch-options")),
                               args.contains(QStringLiteral("--choose-configuration")));
    const app::KeyState k = keys.read();
    std::printf("%d %d\n", k.option ? 1 : 0, k.control ? 1 : 0);
    return 0;
}
