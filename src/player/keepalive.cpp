#include "player/keepalive.h"

#include "platform/logging.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace player {

bool isMountPoint(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    const QByteArray parent = QFile::encodeName(path + QStringLiteral("/.."));
    struct stat self {
    }, up{};
    if (::stat(p.constData(), &self) != 0 || ::stat(parent.constData(), &up) != 0 || !S_ISDIR(self.st_mode))
        return false;
    return self.st_dev != up.st_dev || self.st_ino == up.st_ino;
}

void DriveKeepAlive::pollDAPToKeepAlive() {
    const bool locked1 = drives_.driveUnlockCount(1) == 0;
    const bool locked2 = drives_.driveUnlockCount(2) == 0;
    const QString root[3] = {QString(), drives_.dapMountedDrive(1), drives_.dapMountedDrive(2)};
    if (locked1)
        drives_.unlockSandboxDrive(1);
    if (locked2)
        drives_.unlockSandboxDrive(2);

    // Only the root of a mounted volume is a place to write: an MTP storage name or a sentinel
    // such as "ERROR" would make a relative path, which would land in the working folder.
    bool usable[3] = {false, false, false};
    QString file[3];
    for (int side = 1; side <= 2; ++side) {
        const QString& r = root[side];
        usable[side] = QDir::isAbsolutePath(r) && QDir::cleanPath(r) == r && drives_.isMountedVolumeRoot(r);
        file[side] = platform::fmt(QStringLiteral("%@/poll%d.txt"), r, side);
    }
    for (int side = 1; side <= 2; ++side) {
        if (!usable[side])
            continue;
        // O_NOFOLLOW: a "pollN.txt" that is a link must not make us write where it points.
        const int fd = ::open(QFile::encodeName(file[side]).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        ::close(fd);
        platform::logTo(platform::LogChannel::Sync, platform::LogLevel::Info,
                        side == 1 ? QStringLiteral("Poll file created on drive 1")
                                  : QStringLiteral("Poll file created on drive 2"));
    }
    for (int side = 1; side <= 2; ++side)
        if (usable[side])
            ::unlink(QFile::encodeName(file[side]).constData());
}

} // namespace player
