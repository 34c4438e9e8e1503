// The copy loop against cp(1) on a real card. Enters a row to copy for every file under SRC
// (destination CARD/Music/ and the file's path below SRC) and runs the copy loop of card 1, three
// rounds against `cp -r SRC CARD/cp-ref`; each timing ends with syncfs() of the card, and both
// copies are removed between runs. An untimed cp runs first, so that neither side is the first
// to write into the card's fresh clusters, and the order alternates from round to round (the
// loop first in the first and third). Prints each run's wall and CPU seconds (the loop's process;
// cp as a child; with COPY_CARD_DAEMON=PID also the card driver's process), the median seconds,
// MB/s and ms per file of both and, last, `ratio: R` = cp's time / the loop's (above 1: the loop
// is faster).
//
// With --once: one run of the loop into CARD/Music, nothing removed; prints `copied: N failed: M`.
//
// Usage: copy_card [--once] SRC CARD      CARD: the mount point of a card (a volume name in a
//                                         folder of volumes, as /media/USER/CARD)
// run-exfat.sh beside this file makes an exFAT card with exfat-fuse and runs it there (root).

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "platform/format.h"
#include "player/drives.h"
#include "sync/cardchanges.h"
#include "sync/cardfilecopy.h"
#include "sync/guardedcardfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Alerts get their first button; nothing is drawn.
class BenchUi : public core::UiPort {
public:
    int runAlert(const core::Alert& alert) override {
        std::fprintf(stderr, "alert: %s\n", qPrintable(alert.informativeText));
        return 0;
    }
    void notify(const QString&, const QString&) override {}
};

class BenchReports : public syncengine::CardReports {
public:
    void reportError(int code, const QString& operation) override {
        note(platform::fmt(QStringLiteral("%@: %@"), operation, QString::fromLocal8Bit(std::strerror(code))));
    }
    void reportErrorString(const QString& error, const QString& operation) override {
        note(platform::fmt(QStringLiteral("%@: %@"), operation, error));
    }
    void reportFileError(const QString& error, const QString& operation) override {
        reportErrorString(error, operation);
    }
    // A full card shows in the failures' own lines.
    void cardFull(int) override {}
    void newSync() override {}
    std::atomic<int> count{0};

private:
    void note(const QString& line) {
        if (++count <= 5)
            std::fprintf(stderr, "error: %s\n", qPrintable(line));
    }
};

// The music is read as it lies: no library file, no folder to open, no bookmarks.
class BenchMusic : public syncengine::CardMusicAccess {
public:
    void unlockAdditionalFolder() override {}
    bool isNativeAccess() override { return true; }
    void unlockiTunesXML() override {}
    void lockItunesXML() override {}
    void askForLibraryPermissionOverride(const QString&) override {}
    QString resolveBookmark(const QByteArray&, QString*) override { return QString(); }
};

// No pictures to refresh.
class BenchPictures : public player::PictureRefresh {
public:
    void updateDapIcon() override {}
};

struct Source {
    QString path, relative;
    qint64 size;
};

QList<Source> listSources(const QString& root) {
    QList<Source> out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << Source{path, path.mid(root.size() + 1), it.fileInfo().size()};
    }
    return out;
}

void syncCard(const QString& card) {
    const int fd = ::open(QFile::encodeName(card).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

double cpuSeconds(int who) {
    struct rusage u {};
    ::getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system seconds of another process (the card's driver), 0 when it cannot be read.
double processCpuSeconds(const QByteArray& pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (pid.isEmpty() || !f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

struct Timing {
    double wall = 0, cpu = 0, driver = 0;
};

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool once = args.removeAll(QStringLiteral("--once")) > 0;
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: copy_card [--once] SRC CARD\n");
        return 2;
    }
    const QString src = QFileInfo(args.at(0)).absoluteFilePath();
    const QString card = QFileInfo(args.at(1)).absoluteFilePath();
    const QList<Source> sources = listSources(src);
    qint64 total = 0;
    for (const Source& s : sources)
        total += s.size;
    if (sources.isEmpty()) {
        std::fprintf(stderr, "copy_card: no files under %s\n", qPrintable(src));
        return 2;
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        env.insert(QString::fromLatin1(v), home.path() + QStringLiteral("/") + QString::fromLatin1(v));
    BenchUi ui;
    core::AppContext ctx{platform::Locations(env), core::LaunchValues{}, &ui};
    ctx.settings().set(core::keys::PathPartOfDriveName, QFileInfo(card).path() + QLatin1Char('/'));
    ctx.settings().set(core::keys::Card1DriveName, QFileInfo(card).fileName());
    core::SideDatabases db(ctx, [] {});
    db.deleteDB();
    if (!db.openDB(1)) {
        std::fprintf(stderr, "copy_card: the side database does not open\n");
        return 1;
    }
    player::NoDriveDesktop desktop;
    player::Drives drives(ctx, nullptr, desktop);
    if (!drives.checks.isVolumeMounted(card)) {
        std::fprintf(stderr, "copy_card: %s is not a mounted volume\n", qPrintable(card));
        return 2;
    }
    syncengine::PlayerCardDrives cardDrives(drives);
    BenchReports reports;
    BenchMusic musicAccess;
    BenchPictures pictures;
    syncengine::CardFileCopy fileCopy(ctx, cardDrives, reports, nullptr, musicAccess);
    syncengine::CardChanges changes(ctx, db, cardDrives, reports, fileCopy, nullptr, musicAccess, pictures);

    const QString music = card + QStringLiteral("/Music");
    const QByteArray daemon = qgetenv("COPY_CARD_DAEMON");
    auto runOurs = [&]() -> Timing {
        db.inDatabase(1, [&](platform::SqliteConnection& c) {
            c.executeUpdate(QStringLiteral("delete from items"));
            c.executeUpdate(QStringLiteral("begin"));
            for (const Source& s : sources) {
                const QString path = music + QLatin1Char('/') + s.relative;
                c.executeUpdate(
                    QStringLiteral("insert into items(key, filepath, sourceFile, OSXsize, OSXOsize, "
                                   "MustUpdate) values(?,?,?,?,?,1)"),
                    {path.toLower(), path, s.path, double(s.size), double(s.size)});
            }
            c.executeUpdate(QStringLiteral("commit"));
        });
        ctx.syncState().setNumberChanged(0);
        ctx.syncState().setChanged(0);
        const double cpu0 = cpuSeconds(RUSAGE_SELF), driver0 = processCpuSeconds(daemon);
        const auto t0 = std::chrono::steady_clock::now();
        std::thread worker([&] { changes.copyChangesToDrive(card, 1, 1); });
        worker.join();
        syncCard(card);
        Timing t;
        t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
        t.driver = processCpuSeconds(daemon) - driver0;
        QCoreApplication::processEvents();
        return t;
    };
    auto runCp = [&]() -> Timing {
        const double cpu0 = cpuSeconds(RUSAGE_CHILDREN), driver0 = processCpuSeconds(daemon);
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = QProcess::execute(QStringLiteral("cp"),
                                         {QStringLiteral("-r"), src, card + QStringLiteral("/cp-ref")});
        syncCard(card);
        Timing t;
        t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
        t.driver = processCpuSeconds(daemon) - driver0;
        if (rc != 0)
            std::fprintf(stderr, "cp exited with %d\n", rc);
        return t;
    };
    auto removeCp = [&] {
        QDir(card + QStringLiteral("/cp-ref")).removeRecursively();
        syncCard(card);
    };
    auto removeOurs = [&] {
        QDir(music).removeRecursively();
        syncCard(card);
    };

    if (once) {
        runOurs();
        std::printf("copied: %lld failed: %d\n", static_cast<long long>(ctx.syncState().numberChanged()),
                    reports.count.load());
        return 0;
    }
    runCp();
    removeCp();
    QList<double> ours, cp;
    auto show = [](int round, const char* who, const Timing& t) {
        std::printf("run %d: %s %.2f s  cpu %.2f s  driver cpu %.2f s\n", round, who, t.wall, t.cpu,
                    t.driver);
    };
    for (int round = 0; round < 3; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                const Timing t = runOurs();
                ours << t.wall;
                show(round + 1, "ours", t);
                std::printf("       (%lld of %lld files)\n",
                            static_cast<long long>(ctx.syncState().numberChanged()),
                            static_cast<long long>(sources.size()));
                removeOurs();
            } else {
                const Timing t = runCp();
                cp << t.wall;
                show(round + 1, "cp  ", t);
                removeCp();
            }
            std::fflush(stdout);
        }
    }
    const double mb = double(total) / (1024.0 * 1024.0);
    const double o = median(ours), c = median(cp);
    std::printf("files: %lld  bytes: %lld\n", static_cast<long long>(sources.size()),
                static_cast<long long>(total));
    std::printf("ours: %.3f s  %.1f MB/s  %.3f ms/file\n", o, mb / o, o * 1000 / sources.size());
    std::printf("cp:   %.3f s  %.1f MB/s  %.3f ms/file\n", c, mb / c, c * 1000 / sources.size());
    std::printf("errors: %d\n", reports.count.load());
    std::printf("ratio: %.3f\n", c / o);
    return 0;
}
