// A sync that finds nothing to do, against rsync walking the same trees.
//
// Usage: sync_nochange WORK [TRACKS]      (root: it mounts a tmpfs card in a mount namespace of
//                                          its own; TRACKS defaults to 20000)
// Writes a library of TRACKS tracks with bench/make_library (sparse sources under WORK/Media), and
// mounts a tmpfs card at WORK/media/CARD1 that already holds every track where the sync puts it,
// sparse, at its size: a first sync is stopped as its marking begins and the files are laid down
// from the rows its library scan wrote. Then two whole syncs (cutoff 26, no eject, no clean-up,
// the music folder "Music"); the second is timed from the GO press to the end of the sync, and
// per phase (a phase's seconds run until the next one begins). It fails if either changed
// anything. Then `rsync -rn --size-only --delete` of the sources onto the card's
// music folder, twice; the second is timed. Prints the tracks, the seconds per phase, the sync's
// and rsync's seconds and, last, `ratio: R` = the sync's seconds / rsync's. Beside each time it
// prints the CPU seconds of the same span: the sync's of the whole process (every thread), and
// rsync's of its processes; on a busy machine they say more than the wall clock.

#include "../support/wholesync.h"
#include "platform/sqlitedb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool printRun(const char* what, const bench::SyncRun& r) {
    std::printf("%s: %.3f s (%.3f CPU s), %lld to copy, %lld to delete, %lld to move, %d errors\n", what,
                r.seconds, r.cpuSeconds, static_cast<long long>(r.filesToCopy), static_cast<long long>(r.filesToDelete),
                static_cast<long long>(r.filesToMove), r.errors);
    return r.started && r.ended && r.changedNothing();
}

// Empties the work folder but keeps it: it may be the folder the benchmark was started in, and
// rsync, started from there, fails once its working folder is gone.
bool emptyFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        return false;
    bool all = true;
    for (const QFileInfo& entry :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink())
            all = QDir(entry.absoluteFilePath()).removeRecursively() && all;
        else
            all = QFile::remove(entry.absoluteFilePath()) && all;
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
    // As the program's own start does, before any thread: the syncs measured here keep the memory
    // they free for their next use, as they do in the program.
    platform::keepFreedMemoryForReuse();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.size() > 2) {
        std::fprintf(stderr, "usage: sync_nochange WORK [TRACKS]\n");
        return 2;
    }
    const QString work = QFileInfo(args.at(0)).absoluteFilePath();
    const int tracks = args.size() > 1 ? args.at(1).toInt() : 20000;
    if (tracks <= 0) {
        std::fprintf(stderr, "usage: sync_nochange WORK [TRACKS]\n");
        return 2;
    }
    if (!emptyFolder(work)) {
        std::fprintf(stderr, "sync_nochange: cannot empty %s\n", qPrintable(work));
        return 1;
    }
    const QString library = work + QStringLiteral("/Library.xml");
    const QString sources = work + QStringLiteral("/Media");
    const QString card = work + QStringLiteral("/media/CARD1");
    if (!runTool(QCoreApplication::applicationDirPath() + QStringLiteral("/make_library"),
                 {QString::number(tracks), library, QStringLiteral("--files"), sources,
                  QStringLiteral("--all-music")}))
        return 1;

    // The card: a tmpfs, in a mount namespace of our own so that nothing outlives us.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "sync_nochange: no mount namespace of its own (needs root)\n");
        return 2;
    }
    QDir().mkpath(card);
    if (::mount("quiven-card", QFile::encodeName(card).constData(), "tmpfs", 0, "size=1024g") != 0) {
        std::fprintf(stderr, "sync_nochange: cannot mount a tmpfs at %s\n", qPrintable(card));
        return 2;
    }

    bench::WholeSyncBench sync(work, {card});
    // The music in a folder of its own: with the card's root as the music folder every sync deletes
    // the playlist files the last one wrote there, and writes them again.
    core::Settings& settings = sync.settings();
    settings.set(core::keys::Cutoff, 26);
    settings.set(core::keys::Autodisconnect, false);
    settings.set(core::keys::RemoveOSXGarbage, false);
    settings.set(core::keys::DAPDirectory, QStringLiteral("Music"));
    if (!sync.load(library))
        return 1;

    int laid = 0;
    sync.run([&](int side, syncengine::SyncPhase phase) {
        if (side == 1 && phase == syncengine::SyncPhase::Marking && laid == 0) {
            laid = bench::layDownScannedTracks(sync.services());
            sync.engine().stopSync();
        }
    });
    std::printf("tracks: %d (%d laid down on the card)\n", tracks, laid);
    if (laid == 0) {
        std::fprintf(stderr, "sync_nochange: the library scan gave no rows\n");
        return 1;
    }
    const bench::SyncRun first = sync.run();
    const bool firstClean = printRun("first sync", first);
    const bench::SyncRun second = sync.run();
    const bool secondClean = printRun("second sync", second);
    for (qsizetype i = 0; i < second.phases.size(); ++i)
        std::printf("  %-16s %.3f s  %.3f CPU s\n", qPrintable(second.phases.at(i).first),
                    second.phases.at(i).second, second.phasesCpu.value(i));

    const QStringList rsyncArgs{QStringLiteral("-rn"), QStringLiteral("--size-only"),
                                QStringLiteral("--delete"), sources + QLatin1Char('/'),
                                card + QStringLiteral("/Music/")};
    double rsyncSeconds = 0, rsyncCpu = 0;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = bench::cpuSeconds(RUSAGE_CHILDREN);
        if (!runTool(QStringLiteral("/usr/bin/rsync"), rsyncArgs))
            return 1;
        rsyncSeconds = t.nsecsElapsed() / 1e9;
        // Both rsync processes (sender and receiver) count once they have ended.
        rsyncCpu = bench::cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }
    std::printf("rsync: %.3f s (%.3f CPU s)\n", rsyncSeconds, rsyncCpu);
    if (!firstClean || !secondClean) {
        std::fprintf(stderr, "sync_nochange: a sync changed something or failed\n");
        return 1;
    }
    std::printf("ratio: %.2f\n", second.seconds / rsyncSeconds);
    return 0;
}
