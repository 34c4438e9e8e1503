// The cost of the path guard beside the cost of the file system's own path walk. In a private
// mount namespace with 1,000 tmpfs mounts (a busy desktop has hundreds: snaps, containers, FUSE),
// it checks 100,000 paths under a card root through the guard, then stat()s the same paths, and
// prints the time per call of each and, last, `ratio: R` (guard / stat). Needs root.
//
// Usage: bench_mount_guard [MOUNTS] [CHECKS]

#include "core/settings.h"
#include "platform/mounts.h"
#include "platform/userdefaults.h"
#include "player/drivenames.h"
#include "player/playerfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread: the mounts stay inside this process.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "bench_mount_guard needs root and a private mount namespace: %s\n",
                     std::strerror(errno));
        return 2;
    }
    QCoreApplication app(argc, argv);
    const int mounts = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int checks = argc > 2 ? std::atoi(argv[2]) : 100000;

    QTemporaryDir work;
    const QString base = work.path() + QStringLiteral("/media/");
    QStringList points;
    for (int i = 0; i < mounts; ++i) {
        const QString point = base + QStringLiteral("V%1").arg(i, 4, 10, QLatin1Char('0'));
        QDir().mkpath(point);
        if (::mount("bench", QFile::encodeName(point).constData(), "tmpfs", 0, "size=1m") != 0) {
            std::fprintf(stderr, "mount %d: %s\n", i, std::strerror(errno));
            return 2;
        }
        points << point;
    }
    const QString root = points.at(mounts / 2);

    // A card's music folder: 26 letters, 10 albums each, a few tracks; the checks cycle over them.
    QStringList paths;
    for (int letter = 0; letter < 26; ++letter)
        for (int album = 0; album < 10; ++album) {
            const QString folder =
                QStringLiteral("%1/Music/%2/Album %3").arg(root).arg(QChar('A' + letter)).arg(album);
            QDir().mkpath(folder);
            for (int track = 0; track < 4; ++track) {
                const QString file =
                    QStringLiteral("%1/%2 Track.mp3").arg(folder).arg(track, 2, 10, QLatin1Char('0'));
                QFile f(file);
                f.open(QIODevice::WriteOnly);
                paths << file;
            }
        }
    QList<QByteArray> encoded;
    for (const QString& p : paths)
        encoded << QFile::encodeName(p);

    platform::UserDefaults defaults(work.path() + QStringLiteral("/defaults.plist"));
    core::Settings settings(defaults);
    settings.set(core::keys::PathPartOfDriveName, base);
    settings.set(core::keys::Card1DriveName, QFileInfo(root).fileName());
    player::DriveNames names(settings, base);
    platform::MountTable table;
    player::PlayerFiles files(names, table);
    const player::SideGuard guard = files.guard(1);
    if (!guard.isValid()) {
        std::fprintf(stderr, "the card root is not mounted: %s\n", qPrintable(guard.refusal()));
        return 2;
    }

    const qsizetype n = paths.size();
    long allowed = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < checks; ++i)
        allowed += guard.allows(paths.at(i % n));
    const double guardSeconds = secondsSince(start);

    long found = 0;
    struct stat st {};
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < checks; ++i)
        found += ::stat(encoded.at(i % n).constData(), &st) == 0;
    const double statSeconds = secondsSince(start);

    for (const QString& point : points)
        ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);

    if (allowed != checks || found != checks) {
        std::fprintf(stderr, "unexpected: %ld allowed, %ld found of %d\n", allowed, found, checks);
        return 1;
    }
    std::printf("mounts: %d\n", mounts);
    std::printf("checks: %d\n", checks);
    std::printf("guard: %.3f us per check\n", guardSeconds * 1e6 / checks);
    std::printf("stat: %.3f us per call\n", statSeconds * 1e6 / checks);
    std::printf("ratio: %.2f\n", guardSeconds / statSeconds);
    return 0;
}
