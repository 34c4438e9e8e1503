// The playlists of large libraries: their load and the lists a sync takes from them.
// library_playlists WORK [--tracks N=50000] [--synced P=5000] [--folder-loop L=2000]
// make_library writes two library files into WORK: N tracks with P small playlists directly in
// the "Quiven" folder, and N tracks with L playlist folders whose parent chain runs in a circle
// (a damaged file), one playlist in each. For each file it prints the seconds of the load as the
// application does it from the main thread (the read on its own thread, then the counts taken in
// on the main thread), of the playlist ids a sync takes, of the name and folder path of every one
// of them, and of the tracks of every one of them in their sort order, as the playlist writer asks. The
// support and cache folders live under WORK.

#include "../support/benchhome.h"
#include "core/appcontext.h"
#include "library/library.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace {

bool makeLibrary(const QString& file, int tracks, const QString& option, int count) {
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.start(QCoreApplication::applicationDirPath() + QStringLiteral("/make_library"),
               {QString::number(tracks), file, option, QString::number(count)});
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
    ctx.settings().setValue(QStringLiteral("nativeAccess"), false);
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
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
        std::fprintf(stderr, "usage: library_playlists WORK [--tracks N] [--synced P] [--folder-loop L]\n");
        return 2;
    }
    const QString work = QFileInfo(args.at(0)).absoluteFilePath();
    QDir().mkpath(work);
    const QString flat = work + QStringLiteral("/Flat.xml");
    const QString looped = work + QStringLiteral("/Loop.xml");
    if (!makeLibrary(flat, tracks, QStringLiteral("--synced"), synced) ||
        !makeLibrary(looped, tracks, QStringLiteral("--folder-loop"), loop)) {
        std::fprintf(stderr, "make_library failed\n");
        return 1;
    }
    return measure(work, flat, "flat") && measure(work, looped, "loop") ? 0 : 1;
}
