// The playlists of large libraries: their load, the lists a sync takes from them, and a sync of them.
// library_playlists WORK [--tracks N=50000] [--synced P=5000] [--folder-loop L=2000] [--sync]
// make_library writes two library files into WORK: N tracks with P small playlists directly in
// the "Quiven" folder, and N tracks with L playlist folders whose parent chain runs in a circle
// (a damaged file), one playlist in each. For each file it prints the seconds of the load as the
// application does it from the main thread (the read on its own thread, then the counts taken in
// on the main thread), of the playlist ids a sync takes, of the name and folder path of every one
// of them, and of the tracks of every one of them in their sort order, as the playlist writer asks. The
// support and cache folders live under WORK.
// With --sync (root: it mounts a tmpfs card in a mount namespace of its own) the first file's tracks
// are also written below WORK/Media as sparse files, the card is laid down with every track the
// sync places (a first sync stopped as its marking begins), and two whole syncs of the P playlists
// run (cutoff 26, the music folder "Music", no eject); the second finds nothing to do and is timed,
// whole and per phase, in seconds and the process's CPU seconds. Run it at P and 2P to see that
// each figure grows in step with the playlists.

#include "../support/benchhome.h"
#include "../support/wholesync.h"
#include "core/appcontext.h"
#include "library/library.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

#include <sched.h>
#include <sys/mount.h>

namespace {

bool makeLibrary(const QString& file, int tracks, const QString& option, int count,
                 const QStringList& more = {}) {
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.start(QCoreApplication::applicationDirPath() + QStringLiteral("/make_library"),
               QStringList{QString::number(tracks), file, option, QString::number(count)} + more);
    return make.waitForFinished(-1) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
}

double seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

// Loads the file in library-file mode and times what a sync asks of its playlists.
bool measure(const QString& work, const QString& file, const char* what) {
    const QString home = work + QLatin1Char('/') + QFileInfo(file).completeBaseName();
    core::LaunchValues launch;
    core::AppContext ctx(platform::Locations(bench::homeEnvironment(home)), launch, nullptr);
    ctx.settings().getDef();
    ctx.settings().set(core::keys::NativeAccess, false);
    static bench::NoLibraryCollaborators none;
    library::Library lib(ctx, library::LibraryCollaborators{none, none, none},
                         [](QString* error) -> library::NativeLibraryPtr {
                             *error = QStringLiteral("library-file mode only");
                             return nullptr;
                         });

    QElapsedTimer t;
    t.start();
    bool finished = false;
    bool loaded = false;
    lib.access.loadItunesDataFromLocation(file, [&](bool ok) {
        finished = true;
        loaded = ok;
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double load = seconds(t);
    if (!loaded || !lib.source.libraryXmlDictionary()) {
        std::fprintf(stderr, "%s: the load failed: %s\n", what, qPrintable(lib.access.libraryReadError()));
        return false;
    }

    const library::StopTest never = [] { return false; };
    t.restart();
    const QStringList ids = lib.playlists.playlistIDs(true, never).value_or(QStringList());
    const double idsTime = seconds(t);

    // What the playlist writer asks per playlist: its name and folder path, then its tracks in
    // their sort order.
    t.restart();
    qint64 pathChars = 0;
    for (const QString& id : ids)
        pathChars += lib.playlists.playlistNameFromID(id).value_or(QString()).size() +
                     lib.playlists.getPathForPlaylist(id).size();
    const double paths = seconds(t);

    t.restart();
    qint64 entries = 0;
    for (const QString& id : ids)
        entries += lib.tracks.tracksForPlaylistID(id, true, nullptr, false, never)
                       .value_or(library::TrackRecords())
                       .size();
    const double trackTime = seconds(t);

    std::printf("%s: %lld synced playlists, %lld name and path characters, %lld track entries\n", what,
                static_cast<long long>(ids.size()), static_cast<long long>(pathChars),
                static_cast<long long>(entries));
    std::printf("%s: load seconds: %.3f\n", what, load);
    std::printf("%s: synced ids seconds: %.3f\n", what, idsTime);
    std::printf("%s: names and paths seconds: %.3f\n", what, paths);
    std::printf("%s: tracks seconds: %.3f\n", what, trackTime);
    return true;
}

// A no-change sync of the library's synced playlists onto a tmpfs card that holds its tracks.
bool measureSync(const QString& work, const QString& file) {
    const QString card = work + QStringLiteral("/media/CARD1");
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "library_playlists: no mount namespace of its own (needs root)\n");
        return false;
    }
    QDir(card).removeRecursively();
    QDir().mkpath(card);
    if (::mount("quiven-card", QFile::encodeName(card).constData(), "tmpfs", 0, "size=1024g") != 0) {
        std::fprintf(stderr, "library_playlists: cannot mount a tmpfs at %s\n", qPrintable(card));
        return false;
    }
    bench::WholeSyncBench sync(work + QStringLiteral("/synchome"), {card});
    core::Settings& settings = sync.settings();
    settings.set(core::keys::Cutoff, 26);
    settings.set(core::keys::Autodisconnect, false);
    settings.set(core::keys::RemoveOSXGarbage, false);
    settings.set(core::keys::DAPDirectory, QStringLiteral("Music"));
    if (!sync.load(file))
        return false;
    int laid = 0;
    sync.run([&](int side, syncengine::SyncPhase phase) {
        if (side == 1 && phase == syncengine::SyncPhase::Marking && laid == 0) {
            laid = bench::layDownScannedTracks(sync.services());
            sync.engine().stopSync();
        }
    });
    if (laid == 0) {
        std::fprintf(stderr, "library_playlists: the library scan gave no rows\n");
        return false;
    }
    const bench::SyncRun first = sync.run();
    const bench::SyncRun second = sync.run();
    std::printf("sync: %d tracks laid down on the card\n", laid);
    std::printf("sync: first sync seconds: %.3f (%.3f CPU)\n", first.seconds, first.cpuSeconds);
    std::printf("sync: no-change sync seconds: %.3f (%.3f CPU)\n", second.seconds, second.cpuSeconds);
    for (qsizetype i = 0; i < second.phases.size(); ++i)
        std::printf("  %-16s %.3f s  %.3f CPU s\n", qPrintable(second.phases.at(i).first),
                    second.phases.at(i).second, second.phasesCpu.value(i));
    const bool clean = first.started && first.ended && first.changedNothing() && second.started &&
                       second.ended && second.changedNothing();
    if (!clean)
        std::fprintf(stderr, "library_playlists: a sync changed something or failed\n");
    return clean;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool withSync = args.removeAll(QStringLiteral("--sync")) > 0;
    auto countOption = [&args](const QString& name, int fallback) {
        const qsizetype at = args.indexOf(name);
        if (at < 0 || at + 1 >= args.size())
            return fallback;
        const int value = args.at(at + 1).toInt();
        args.remove(at, 2);
        return value;
    };
    const int tracks = countOption(QStringLiteral("--tracks"), 50000);
    const int synced = countOption(QStringLiteral("--synced"), 5000);
    const int loop = countOption(QStringLiteral("--folder-loop"), 2000);
    if (args.size() != 1 || tracks <= 0 || synced < 0 || loop < 0) {
        std::fprintf(stderr,
                     "usage: library_playlists WORK [--tracks N] [--synced P] [--folder-loop L] [--sync]\n");
        return 2;
    }
    const QString work = QFileInfo(args.at(0)).absoluteFilePath();
    QDir().mkpath(work);
    const QString flat = work + QStringLiteral("/Flat.xml");
    const QString looped = work + QStringLiteral("/Loop.xml");
    const QString media = work + QStringLiteral("/Media");
    if (withSync)
        QDir(media).removeRecursively();
    if (!makeLibrary(flat, tracks, QStringLiteral("--synced"), synced,
                     withSync ? QStringList{QStringLiteral("--files"), media} : QStringList()) ||
        !makeLibrary(looped, tracks, QStringLiteral("--folder-loop"), loop)) {
        std::fprintf(stderr, "make_library failed\n");
        return 1;
    }
    if (!measure(work, flat, "flat") || !measure(work, looped, "loop"))
        return 1;
    return !withSync || measureSync(work, flat) ? 0 : 1;
}
