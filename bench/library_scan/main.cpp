// Runs the library scan of a whole sync over a library file whose tracks exist on disk, and
// compares it with the least such a scan must do, measured in the same run:
// library_scan LIBRARY.xml CARDS WORK
// Default settings, in native mode; the cards are CARDS/CARD1 and CARDS/CARD2; the support and
// cache folders live under WORK, where the side databases are left. The reference pass stats
// every source file the scan enters and inserts one plain row per track into a fresh side
// database, in one transaction. Prints tracks, seconds and, last, "ratio: R" (scan / reference).

#include "../support/benchhome.h"
#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "library/library.h"
#include "library/libraryscan.h"
#include "library/location.h"
#include "media/thumbnails.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>

namespace {

qint64 rowCount(core::SideDatabases& db, int side) {
    qint64 n = 0;
    db.inDatabase(side, [&](platform::SqliteConnection& c) {
        platform::SqliteResult r = c.executeQuery(QStringLiteral("select count(*) from items"));
        if (r.next())
            n = r.longLongInt(0);
    });
    return n;
}

void statAll(const QStringList& paths) {
    struct stat st {};
    for (const QString& p : paths)
        ::stat(QFile::encodeName(p).constData(), &st);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: library_scan LIBRARY.xml CARDS WORK\n");
        return 2;
    }
    const QString libraryFile = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString cards = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const QString work = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    QDir().mkpath(work);
    QDir().mkpath(cards + QStringLiteral("/CARD1"));
    QDir().mkpath(cards + QStringLiteral("/CARD2"));

    QProcessEnvironment env = bench::homeEnvironment(work);
    env.insert(QStringLiteral("QUIVEN_MEDIA_ROOT"), cards + QLatin1Char('/'));
    core::LaunchValues launch;
    launch.cpuCount = QThread::idealThreadCount();
    core::AppContext ctx(platform::Locations(env), launch, nullptr);
    core::Settings& settings = ctx.settings();
    settings.getDef();
    settings.set(core::keys::PathPartOfDriveName, cards + QLatin1Char('/'));
    settings.set(core::keys::Card1DriveName, QStringLiteral("CARD1"));
    settings.set(core::keys::Card2DriveName, QStringLiteral("CARD2"));
    settings.set(core::keys::NativeAccess, true);

    const std::unique_ptr<library::Library> library = bench::openLibrary(ctx, libraryFile);
    if (!library)
        return 1;
    library::Library& lib = *library;
    auto roots = [&settings](int side) {
        return settings.get(core::keys::PathPartOfDriveName) +
               settings.get(core::cardKeys(side == 1 ? 1 : 2).driveName);
    };
    using RootOf = decltype(roots);
    struct Roots final : library::SanitiserCardRoots {
        explicit Roots(RootOf& r) : rootOf(r) {}
        QStringList cardRoots() override { return {rootOf(1), rootOf(2)}; }
        RootOf& rootOf;
    } cardRoots(roots);
    auto sanitiser = std::make_shared<library::NameSanitiser>(settings);
    sanitiser->attachCardRoots(cardRoots);
    core::SideDatabases db(
        ctx, [] {}, [sanitiser](const QString& p) { return sanitiser->stripSpecialCharacters(p, true); });
    library::ScanThrottle throttle([&ctx] { return ctx.launch().cpuCount; },
                                   [&settings] { return settings.get(core::keys::SlowWaitTimer); });
    media::Thumbnails thumbnails(ctx.locations().scripts());
    // The cards' roots as the drives would give them; no player to keep awake or picture to draw.
    struct Drives final : library::ScanDrives {
        explicit Drives(library::Library& lib, RootOf& r) : lib(lib), rootOf(r) {}
        QString dapMountedDrive(int side) override { return rootOf(side); }
        void pollDAPToKeepAlive() override {}
        bool unlockSandboxDrive(int) override { return library::unlockAdditionalFolderFromBookmark(lib); }
        void quivenLockSandboxDrive(int) override {}
        library::Library& lib;
        RootOf& rootOf;
    } drives(lib, roots);
    struct NoPicture final : library::ScanPlayerPicture {
        void updateDapIcon() override {}
    } picture;
    library::LibraryScan scan(lib, db, sanitiser, throttle, drives, picture, &thumbnails);

    // The files the scan will enter: each location of the synced playlists once. Reading the
    // playlists' tracks as the scan does (with bookmarks) is timed on its own: it is the share of
    // the scan that belongs to the library layer.
    QStringList paths;
    qint64 records = 0;
    QElapsedTimer lists;
    lists.start();
    {
        QSet<QString> seen;
        for (const QString& id : lib.playlists.playlistsOfSync(true).value_or(QStringList())) {
            const library::TrackRecords list =
                lib.tracks.tracksForPlaylistID(id, false, nullptr, true).value_or(library::TrackRecords());
            records += list.size();
            for (const library::TrackRecord& r : list) {
                const QString location = r.text(u"Location");
                if (seen.contains(location))
                    continue;
                seen.insert(location);
                if (const auto path = library::filePathFromLocation(location))
                    paths << *path;
            }
        }
    }
    const double listSeconds = lists.nsecsElapsed() / 1e9;
    statAll(paths); // both passes find the file system's caches warm

    // The reference: a stat and one plain row per track, one transaction.
    db.deleteDB();
    db.openDB(1);
    QElapsedTimer t;
    t.start();
    db.inDatabase(1, [&](platform::SqliteConnection& c) {
        c.executeUpdate(QStringLiteral("BEGIN"));
        struct stat st {};
        for (const QString& p : paths) {
            const qint64 size = ::stat(QFile::encodeName(p).constData(), &st) == 0 ? qint64(st.st_size) : 0;
            c.executeUpdate(QStringLiteral("insert into items(key, filepath, OSXsize) values(?,?,?)"),
                            {p.toLower(), p, size});
        }
        c.executeUpdate(QStringLiteral("COMMIT"));
    });
    const double reference = t.nsecsElapsed() / 1e9;

    // The scan, as a sync starts it: both databases created afresh and opened.
    db.deleteDB();
    db.openDB(1);
    db.openDB(2);
    std::atomic<bool> done{false};
    t.restart();
    ctx.queues().scanItunes().async([&] {
        scan.buildDatabaseFromiTunes(1, 1, true);
        done = true;
    });
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    const qint64 rows1 = rowCount(db, 1), rows2 = rowCount(db, 2);

    std::printf("source files: %lld\n", static_cast<long long>(paths.size()));
    std::printf("tracks: %lld (card 1: %lld, card 2: %lld)\n", static_cast<long long>(rows1 + rows2),
                static_cast<long long>(rows1), static_cast<long long>(rows2));
    std::printf("errors: %d\n", ctx.syncState().syncErrorCount().load());
    std::printf("track records read: %lld in %.3f s (alone, outside the scan)\n",
                static_cast<long long>(records), listSeconds);
    std::printf("seconds: %.3f\n", seconds);
    std::printf("reference seconds: %.3f\n", reference);
    std::printf("ratio: %.2f\n", reference > 0 ? seconds / reference : 0.0);
    db.closeDB(1);
    db.closeDB(2);
    return 0;
}
