#include "sync/guardedcardfiles.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace syncengine {

int GuardedCardFiles::inFolder(const QString& path, QString* name) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return EPERM;
    const QString folder = path.left(slash);
    *name = path.mid(slash + 1);
    if (folder_.isOpen() && folder_.path() == folder)
        return 0;
    folder_ = player::SideFolder();
    return guard_.openFolder(folder, &folder_);
}

int GuardedCardFiles::status(const QString& path, CardStat* out) {
    struct ::stat st {};
    QString name;
    if (const int err = inFolder(path, &name))
        return err;
    if (const int err = folder_.status(name, &st))
        return err;
    out->isFolder = S_ISDIR(st.st_mode);
    out->isLink = S_ISLNK(st.st_mode);
    out->size = st.st_size;
    out->device = st.st_dev;
    out->inode = st.st_ino;
    return 0;
}

int GuardedCardFiles::removeFile(const QString& path) {
    QString name;
    if (const int err = inFolder(path, &name))
        return err;
    return folder_.removeFile(name);
}

int GuardedCardFiles::makeFolder(const QString& path) {
    QString name;
    if (const int err = inFolder(path, &name))
        return err;
    return folder_.makeFolder(name);
}

int GuardedCardFiles::createNew(const QString& path, int* fd) {
    *fd = -1;
    QString name;
    if (const int err = inFolder(path, &name))
        return err;
    return folder_.createFile(name, fd);
}

namespace {
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : path.left(slash);
}
} // namespace

int GuardedCardFiles::replace(const QString& from, const QString& to) {
    if (folderOf(from) != folderOf(to))
        return guard_.rename(from, to);
    QString name;
    if (const int err = inFolder(to, &name))
        return err;
    return folder_.rename(from.mid(from.lastIndexOf(QLatin1Char('/')) + 1), name);
}

int GuardedCardFiles::moveNoReplace(const QString& from, const QString& to) {
    if (folderOf(from) != folderOf(to))
        return guard_.renameNoReplace(from, to);
    QString name;
    if (const int err = inFolder(to, &name))
        return err;
    return folder_.renameNoReplace(from.mid(from.lastIndexOf(QLatin1Char('/')) + 1), name);
}

int GuardedCardFiles::write(int fd, const char* data, qint64 size, qint64* written) {
    *written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n >= 0) {
            *written = n;
            return 0;
        }
        if (errno == EINVAL) {
            // A write past the cache that the file system refuses (a part that is not whole
            // blocks, the file's end) goes through the cache; nothing was written.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags != -1 && (flags & O_DIRECT) && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0)
                continue;
            return EINVAL;
        }
        if (errno != EINTR)
            return errno;
    }
}

bool GuardedCardFiles::writeUncached(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

int GuardedCardFiles::closeFile(int fd) {
    // A close that fails still releases the descriptor; EINTR must not be retried on Linux.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

int GuardedCardFiles::freeSpace(qint64* bytes) {
    *bytes = -1;
    if (const int err = guard_.checkMount())
        return err;
    struct ::statvfs s {};
    if (::statvfs(QFile::encodeName(guard_.root()).constData(), &s) != 0)
        return errno;
    *bytes = qint64(s.f_bavail) * qint64(s.f_frsize);
    return 0;
}

int GuardedCardFiles::openSource(const QString& path, int* fd, core::SourceStamp* found) {
    *fd = -1;
    *found = {};
    // Without O_NONBLOCK the open of a FIFO waits for a writer and that of some devices for the
    // device, with no way for a stop to end it; a regular file opens the same either way.
    const int f = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f < 0)
        return errno;
    struct ::stat st {};
    int err = ::fstat(f, &st) != 0 ? errno : 0;
    if (!err && !S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : kNotARegularFile;
    // Reads of the file wait for the disk as usual.
    if (!err && ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err) {
        ::close(f);
        return err;
    }
    // A file the kernel's first read-ahead already covers needs no advice (one call less per file).
    if (st.st_size > (qint64(1) << 20))
        ::posix_fadvise(f, 0, 0, POSIX_FADV_SEQUENTIAL);
    *fd = f;
    *found = core::SourceStamp::of(st);
    return 0;
}

int GuardedCardFiles::statSource(int fd, core::SourceStamp* found) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    *found = core::SourceStamp::of(st);
    return 0;
}

int GuardedCardFiles::read(int fd, char* buffer, qint64 size, qint64* got) {
    *got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n >= 0) {
            *got = n;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

} // namespace syncengine
