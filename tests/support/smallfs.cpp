/*
 * Mounts a size-limited tmpfs in the constructor and unmounts it in the destructor. In between,
 * fill() uses up its space and setReadOnly() remounts it in place. A failed step leaves its errno
 * text in error_, which also turns ok() false.
 */
#include "support/smallfs.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

namespace {
// Reads errno, so it has to be called before another system call can change it.
QString lastError(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

SmallFileSystem::SmallFileSystem(QString folder, int kib) : folder_(std::move(folder)), kib_(kib) {
    if (!QDir().mkpath(folder_)) {
        error_ = QStringLiteral("cannot make ") + folder_;
        return;
    }
    const QByteArray data = QStringLiteral("size=%1k").arg(kib_).toLatin1();
    if (::mount("quiven-small", QFile::encodeName(folder_).constData(), "tmpfs", 0, data.constData()) != 0) {
        error_ = lastError("mount tmpfs");
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
    // A plain unmount fails while a file in it is still open; the lazy one then detaches the
    // folder at once.
    if (mounted_ && ::umount2(QFile::encodeName(folder_).constData(), 0) != 0)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

bool SmallFileSystem::fill() {
    const QByteArray path = QFile::encodeName(folder_ + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = lastError("open filler");
        return false;
    }
    const QByteArray block(512, 'f');
    // Small blocks are appended until a write fails. Running out of space is the wanted end and
    // leaves error_ alone.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    // errno is judged before close(), which could overwrite it.
    const bool full = errno == ENOSPC;
    if (!full)
        error_ = lastError("filling");
    ::close(fd);
    return full;
}

bool SmallFileSystem::setReadOnly(bool readOnly) {
    // The size is passed again so that the remount keeps the limit, size=64k for the default.
    const QByteArray data = QStringLiteral("size=%1k").arg(kib_).toLatin1();
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    if (::mount("quiven-small", QFile::encodeName(folder_).constData(), "tmpfs", flags, data.constData()) !=
        0) {
        error_ = lastError("remount");
        return false;
    }
    return true;
}

} // namespace testsupport
