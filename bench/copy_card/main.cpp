// The copy loop against cp(1) on a real card. Enters a row to copy for every file under SRC
// (destination CARD/Music/ and the file's path below SRC) and runs the copy loop of card 1,
// alternating three times with `cp -r SRC CARD/cp-ref`; each timing ends with syncfs() of the card,
// and both copies are removed between runs. Prints the median seconds, MB/s and ms per file of
// both and, last, `ratio: R` = cp's time / the loop's (above 1: the loop is faster).
//
// With --once: one run of the loop into CARD/Music, nothing removed; prints `copied: N failed: M`.
//
// Usage: copy_card [--once] SRC CARD      CARD: the mount point of a card (a volume name in a
//                                         folder of volumes, as /media/USER/CARD)

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "platform/format.h"
#include "player/drives.h"
#include "sync/cardchanges.h"
#include "sync/cardfilecopy.h"
#include "sync/guardedcardfiles.h"
#include "sync/remainingtime.h"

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

// The estimate as the program words it; no pictures to refresh.
class BenchDisplay : public syncengine::CardDisplay {
public:
    QString remainingTimeText(double elapsed, qint64 done, qint64 total, bool detailed) override {
        return syncengine::RemainingTime::remainingTimeText(elapsed, done, total, detailed);
    }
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
    BenchDisplay display;
    syncengine::CardFileCopy fileCopy(ctx, cardDrives, reports, nullptr, musicAccess);
    syncengine::CardChanges changes(ctx, db, cardDrives, reports, fileCopy, nullptr, musicAccess, display);

    const QString music = card + QStringLiteral("/Music");
    auto runOurs = [&]() -> double {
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
        const auto t0 = std::chrono::steady_clock::now();
        std::thread worker([&] { changes.copyChangesToDrive(card, 1, 1); });
        worker.join();
        syncCard(card);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        QCoreApplication::processEvents();
        return s;
    };
    auto runCp = [&]() -> double {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = QProcess::execute(QStringLiteral("cp"),
                                         {QStringLiteral("-r"), src, card + QStringLiteral("/cp-ref")});
        syncCard(card);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0)
            std::fprintf(stderr, "cp exited with %d\n", rc);
        return s;
    };

    if (once) {
        runOurs();
        std::printf("copied: %lld failed: %d\n", static_cast<long long>(ctx.syncState().numberChanged()),
                    reports.count.load());
        return 0;
    }
    QList<double> ours, cp;
    for (int round = 0; round < 3; ++round) {
        ours << runOurs();
        std::printf("run %d: ours %.2f s (%lld of %lld files)\n", round + 1, ours.last(),
                    static_cast<long long>(ctx.syncState().numberChanged()),
                    static_cast<long long>(sources.size()));
        QDir(music).removeRecursively();
        cp << runCp();
        std::printf("run %d: cp   %.2f s\n", round + 1, cp.last());
        QDir(card + QStringLiteral("/cp-ref")).removeRecursively();
        syncCard(card);
        std::fflush(stdout);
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
