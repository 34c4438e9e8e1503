// A small program for the relaunch test. Its first run stores "cutoff" 7, switches to the
// configuration "Car" through the real controller and the real relaunch, and quits slowly,
// writing a marker as the quit's very last step. Its second run (started by the first) writes a
// report: its arguments, its open descriptors, when it started, and the settings it loaded.
#include "app/configurations/multidapwindowcontroller.h"
#include "app/life/relaunch.h"
#include "core/appcontext.h"
#include "platform/plist.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// The descriptors open at the start, before the program opens any of its own.
QStringList openDescriptors() {
    QStringList fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return {QStringLiteral("unreadable")};
    while (dirent* e = ::readdir(dir)) {
        const QString name = QString::fromLatin1(e->d_name);
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (ok && fd != ::dirfd(dir))
            fds << name;
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    return fds;
}

void writeText(const QString& path, const QString& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text.toUtf8());
}

} // namespace

int main(int argc, char** argv) {
    const QStringList fds = openDescriptors();
    QCoreApplication app(argc, argv);
    const QString home = qEnvironmentVariable("HOME");
    const QString marker = home + QStringLiteral("/first-run-quit-ended");
    core::AppContext ctx(platform::Locations(QProcessEnvironment::systemEnvironment()), {}, nullptr);

    if (!QFileInfo::exists(marker)) {
        // A descriptor left open without close-on-exec: the next instance must not get it.
        const int stray = ::open("/dev/null", O_RDONLY);
        (void)stray;
        ctx.settings().getDef();
        ctx.settings().set(core::keys::Cutoff, 7);
        ctx.settings().saveDef();
        ctx.defaults().setValue(QStringLiteral("Car.cutoff"), 5);
        struct Relaunching : app::MultiDapOwner {
            explicit Relaunching(QCoreApplication& qtApp) : qtApp(qtApp) {}
            void relaunchAfterDelay(double seconds) override {
                if (app::startAfterThisProcessEnds(QCoreApplication::applicationFilePath(), seconds))
                    QTimer::singleShot(0, &qtApp, &QCoreApplication::quit);
            }
            QCoreApplication& qtApp;
        } owner(app);
        app::MultiDapWindowController controller(ctx, owner);
        platform::writePlistFile(controller.configurationsPath(),
                                 QStringList{app::MultiDapWindowController::defaultEntry, QStringLiteral("Car")});
        controller.setup();
        controller.selectRow(1);
        QTimer::singleShot(0, &app, [&controller, home] {
            writeText(home + QStringLiteral("/first-run-switched"), QString::number(QDateTime::currentMSecsSinceEpoch()));
            controller.switchMultiDapPlayer();
        });
        app.exec();
        // The quit: slow unless asked otherwise, and it saves the settings once more, as the
        // program's quit does.
        if (qEnvironmentVariableIsEmpty("PROBE_QUICK_QUIT"))
            std::this_thread::sleep_for(std::chrono::seconds(2));
        ctx.settings().saveDef();
        writeText(marker, QString::number(QDateTime::currentMSecsSinceEpoch()));
        return 0;
    }

    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    ctx.settings().getDef();
    QStringList report;
    report << QStringLiteral("arguments=") + app.arguments().mid(1).join(QLatin1Char(' '));
    report << QStringLiteral("descriptors=") + fds.join(QLatin1Char(','));
    report << QStringLiteral("started=") + QString::number(started);
    QFile m(marker);
    m.open(QIODevice::ReadOnly);
    report << QStringLiteral("quitEnded=") + QString::fromUtf8(m.readAll());
    QFile switched(home + QStringLiteral("/first-run-switched"));
    switched.open(QIODevice::ReadOnly);
    report << QStringLiteral("switched=") + QString::fromUtf8(switched.readAll());
    report << QStringLiteral("cutoff=") + QString::number(ctx.settings().get(core::keys::Cutoff));
    report << QStringLiteral("storedCutoff=") + QString::number(ctx.defaults().integerValue(QStringLiteral("cutoff")));
    report << QStringLiteral("storedCarCutoff=") +
                  QString::number(ctx.defaults().integerValue(QStringLiteral("Car.cutoff")));
    report << QStringLiteral("selected=") + ctx.settings().get(core::keys::MultiDapSelectedDap);
    writeText(home + QStringLiteral("/second-run.report.tmp"), report.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QFile::rename(home + QStringLiteral("/second-run.report.tmp"), home + QStringLiteral("/second-run.report"));
    return 0;
}
