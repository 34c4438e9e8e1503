/*
 * Deletes entries below a root folder, either those whose name a predicate accepts or one named
 * entry with its content. Both public methods open the root through openRoot, which also yields
 * the device number that marks the card's file system, and hand folders to sweep, which recurses
 * and removes entries after their content. Each unlink goes through removeEntry, where the
 * optional check can refuse it. The return value covers only the opening of the root; what happens
 * to entries afterwards is told through report_, which must therefore be callable.
 */
#include "platform/cardcleaner.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform {

// Other sources of this library, compiled with this one as a single unit, define helpers of the
// same names: this file's own live in a namespace of their own.
namespace cardcleaner {
namespace {

unsigned long long deviceOf(const struct statx& stx) {
    return makedev(stx.stx_dev_major, stx.stx_dev_minor);
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace
} // namespace cardcleaner

// Gives a descriptor the caller must close, or a negated errno; the sign separates the two, since
// 0 is a valid descriptor. The device is set only on success.
int CardCleaner::openRoot(const QString& root, unsigned long long& device) const {
    const int fd =
        ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct statx stx = {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &stx) != 0) {
        // Saved first because close may change errno.
        const int err = errno;
        ::close(fd);
        return -err;
    }
    device = cardcleaner::deviceOf(stx);
    return fd;
}

void CardCleaner::removeEntry(int parentFd, const QByteArray& name, const QString& path, bool isDirectory) {
    // A refused entry stays on disk, so a folder above it is not empty and its own removal fails
    // and is reported too.
    if (check_) {
        if (const int refused = check_(path)) {
            report_(path, refused);
            return;
        }
    }
    const int rc = ::unlinkat(parentFd, name.constData(), isDirectory ? AT_REMOVEDIR : 0);
    report_(path, rc == 0 ? 0 : errno);
}

// Owns fd from the call on. On success fdopendir hands it to the stream and closedir closes it; on
// failure it is still ours to close. A null matches means every entry is wanted.
void CardCleaner::sweep(int fd, const QString& path, unsigned long long device, const NameMatch* matches) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        report_(path, errno);
        ::close(fd);
        return;
    }
    // The names are read first: what readdir gives while entries are removed is unspecified.
    std::vector<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so only a cleared errno tells them apart. Names read before an error are still worked
        // through.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            if (errno)
                report_(path, errno);
            break;
        }
        if (!cardcleaner::isDotOrDotDot(d->d_name))
            names.emplace_back(d->d_name);
    }
    const int dirFd = ::dirfd(dir);
    for (const QByteArray& name : names) {
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct statx stx = {};
        if (::statx(dirFd, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) {
            // An entry that vanished after its name was read needs no removal and no report.
            if (errno != ENOENT)
                report_(entryPath, errno);
            continue;
        }
        const bool isDirectory = S_ISDIR(stx.stx_mode);
        const bool sameFileSystem = cardcleaner::deviceOf(stx) == device;
        const bool wanted = !matches || (*matches)(QByteArrayView(name));
        if (isDirectory && !sameFileSystem) {
            // A mount inside the card: neither gone into nor removed.
            if (wanted)
                report_(entryPath, EXDEV);
            continue;
        }
        // Folders that do not match are entered too, since matching entries may lie deeper. This
        // must precede removeEntry, because AT_REMOVEDIR takes only an empty folder. After a
        // failed open the removal is still tried, and works if the folder is empty.
        if (isDirectory) {
            const int sub =
                ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                sweep(sub, entryPath, device, matches);
            else if (wanted)
                report_(entryPath, errno);
        }
        if (wanted)
            removeEntry(dirFd, name, entryPath, isDirectory);
    }
    ::closedir(dir);
}

int CardCleaner::removeMatching(const QString& root, const NameMatch& matches) {
    unsigned long long device = 0;
    const int fd = openRoot(root, device);
    if (fd < 0)
        return -fd;
    sweep(fd, root, device, &matches);
    return 0;
}

int CardCleaner::removeTree(const QString& root, const QString& name) {
    unsigned long long device = 0;
    const int fd = openRoot(root, device);
    if (fd < 0)
        return -fd;
    const QByteArray bytes = QFile::encodeName(name);
    const QString path = root + QLatin1Char('/') + name;
    struct statx stx = {};
    if (::statx(fd, bytes.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) {
        if (errno != ENOENT)
            report_(path, errno);
        ::close(fd);
        return 0;
    }
    // A link to a folder is not a directory here, as statx did not follow it, so it skips the
    // sweep and is simply unlinked.
    const bool isDirectory = S_ISDIR(stx.stx_mode);
    if (isDirectory && cardcleaner::deviceOf(stx) != device) {
        report_(path, EXDEV);
        ::close(fd);
        return 0;
    }
    if (isDirectory) {
        const int sub = ::openat(fd, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            sweep(sub, path, device, nullptr);
        else
            report_(path, errno);
    }
    // The root descriptor stays open until now because the entry is removed relative to it; sweep
    // has closed only the subfolder's.
    removeEntry(fd, bytes, path, isDirectory);
    ::close(fd);
    return 0;
}

} // namespace platform
