// How long Quiven takes to show its window with a large library, in both library modes, against a
// bare Qt window; and how long a SIGTERM takes to end it once the library is loaded.
//   launch_quit WORK
// WORK gets a 50,000-track library (make_library) and a fresh home per run. Each mode runs five
// times: seconds from start to "Showing window" on standard error (--debug-logging). The quit is
// timed on the native-mode runs, once their library is open (it is read after the window shows).
// Prints "launch native: S", "launch xml: S", "bare: S", "quit: S" (medians) and last "ratio: R"
// (the slower mode's median over bare's). Targets: R at most 4, quit under 1 s.
#include "platform/userdefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kRuns = 5;

QString binary(const char* name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

QProcessEnvironment homeEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No logind to ask: the bus is not what is measured.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    return env;
}

// Seconds until the text shows on standard error (err keeps what was read); nullopt when the
// program ended or hung first.
std::optional<double> until(QProcess& p, QElapsedTimer& clock, const char* text, QByteArray& err) {
    while (!err.contains(text)) {
        if (p.state() == QProcess::NotRunning || clock.elapsed() > 300000)
            return std::nullopt;
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
    }
    return clock.elapsed() / 1000.0;
}

std::optional<double> untilShown(QProcess& p, QElapsedTimer& clock) {
    QByteArray err;
    return until(p, clock, "Showing window", err);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: launch_quit WORK\n");
        return 2;
    }
    const QString work = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(work);
    const QString library = work + QStringLiteral("/Library.xml");
    if (!QFileInfo::exists(library) &&
        QProcess::execute(binary("make_library"), {QStringLiteral("50000"), library}) != 0) {
        std::fprintf(stderr, "make_library failed\n");
        return 1;
    }

    std::vector<double> native, xml, bare, quit;
    for (int run = 0; run < kRuns; ++run) {
        for (bool fileMode : {false, true}) {
            const QString home = work + QStringLiteral("/home");
            QDir(home).removeRecursively();
            QDir().mkpath(home + QStringLiteral("/.config"));
            platform::UserDefaults(home + QStringLiteral("/.config/com.kel-vor.Quiven.plist"))
                .apply({{QStringLiteral("audiophileMode"), fileMode},
                        {QStringLiteral("defaultLibrary"), library},
                        {QStringLiteral("hasShownIntro01"), true}});
            QProcess p;
            p.setProcessEnvironment(homeEnvironment(home));
            QElapsedTimer clock;
            clock.start();
            p.start(binary("quiven"), {QStringLiteral("--debug-logging")});
            QByteArray err;
            const auto shown = until(p, clock, "Showing window", err);
            if (!shown) {
                std::fprintf(stderr, "quiven did not show its window\n");
                return 1;
            }
            (fileMode ? xml : native).push_back(*shown);
            // The native library is read after the window shows; the quit is timed once it is in.
            if (!fileMode && !until(p, clock, "Opened the MacOS music library", err)) {
                std::fprintf(stderr, "quiven did not open the library\n");
                return 1;
            }
            QElapsedTimer quitClock;
            quitClock.start();
            ::kill(pid_t(p.processId()), SIGTERM);
            if (!p.waitForFinished(60000)) {
                p.kill();
                p.waitForFinished();
                std::fprintf(stderr, "quiven did not end after SIGTERM\n");
                return 1;
            }
            if (!fileMode)
                quit.push_back(quitClock.elapsed() / 1000.0);
        }
        QProcess p;
        p.setProcessEnvironment(homeEnvironment(work + QStringLiteral("/home")));
        QElapsedTimer clock;
        clock.start();
        p.start(binary("bare_window"), {});
        const auto shown = untilShown(p, clock);
        p.kill();
        p.waitForFinished();
        if (!shown)
            return 1;
        bare.push_back(*shown);
    }
    const double n = median(native), x = median(xml), b = median(bare), q = median(quit);
    std::printf("launch native: %.3f\nlaunch xml: %.3f\nbare: %.3f\nquit: %.3f\nratio: %.2f\n", n, x, b, q,
                std::max(n, x) / b);
    return 0;
}
