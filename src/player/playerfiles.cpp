/*
 * Decides whether a path on a side's storage may be changed, then makes the change with direct
 * system calls. PlayerFiles hands out a SideGuard that remembers the root and the serial of its
 * mount; an unusable root still yields a guard, but one that carries a refusal and fails its
 * checks. Changes made by path first pass checkParent(), which adds a look at the real parent
 * folder to the textual and mount tests of check(). openFolder() instead yields a SideFolder,
 * whose operations work relative to an open descriptor and test only the name and the mount.
 * Operations answer 0 or an errno value.
 */
#include "player/playerfiles.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace player {

namespace {

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The slash at index 0 has to be kept: "/a" gives "/", while "/a/b" gives "/a". Callers pass
    // paths that check() has accepted, so there is no trailing slash to mislead the search.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// write() may take fewer bytes than it was offered, so each round resumes at the count already
// done: if 4 of 10 bytes go first, the next call offers 6 from offset 4. Empty data succeeds
// without a write.
int writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += n;
    }
    return 0;
}

// Moves without replacing. A file system that cannot refuse by itself is looked at first;
// something may appear in between, but the loops run alone on their card, so only the user could
// put it there.
int renameNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to) {
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Kept at once, because the calls below overwrite errno.
    const int err = errno;
    // Only these three errors lead to the fallback. Any other, EEXIST included, is already the
    // final answer.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return err;
    struct ::stat st {};
    // Not following links makes a dangling link count as a taken name. Followed, it would look
    // like ENOENT and the rename below would replace it.
    if (::fstatat(toFolder, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    // Only ENOENT shows that the name is free; after any other failure nothing is known about it,
    // so the move stops.
    if (errno != ENOENT)
        return errno;
    return ::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0 ? 0 : errno;
}

} // namespace

bool PlayerFiles::isCleanAbsolute(QStringView path) {
    if (path.isEmpty() || path.front() != QLatin1Char('/'))
        return false;
    // "/" passes here, so callers that need something below it must rule it out themselves, as
    // guardRoot() and the MTP part of SideGuard::check() do.
    if (path.size() == 1)
        return true;
    if (path.back() == QLatin1Char('/'))
        return false;
    // Every component between two separators must be a plain name.
    qsizetype start = 1;
    // Runs one step past the last character so that the end closes a component just as a slash
    // does. In "/a/../b" the slash at 2 closes "a", and the slash at 5 closes "..", which refuses
    // the path.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path.at(i) == QLatin1Char('/')) {
            const QStringView c = path.mid(start, i - start);
            if (c.isEmpty() || c == QLatin1String(".") || c == QLatin1String(".."))
                return false;
            start = i + 1;
        }
    }
    return true;
}

bool PlayerFiles::isBelow(QStringView root, QStringView path) {
    // The length test comes first: it excludes the root itself and keeps at() in range. The
    // separator test stops a mere common prefix: "/m/card2/x" is not below "/m/card", because the
    // character at index 7 is "2".
    return path.size() > root.size() + 1 && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

SideGuard PlayerFiles::guard(int side) const {
    const QString name = names_.dapMountedShortDrive(side);
    const QString root = names_.dapMountedDrive(side, true);
    if (!DriveNames::isPlainName(name)) {
        // serial_ stays 0 in this guard, so isValid() is false and later checks answer ENODEV;
        // root_ is still filled in for callers that read it.
        SideGuard g;
        g.mounts_ = &mounts_;
        g.side_ = side;
        g.root_ = root;
        g.refusal_ = QStringLiteral("The drive has no volume name.");
        return g;
    }
    return guardRoot(side, root);
}

SideGuard PlayerFiles::guardRoot(int side, const QString& root) const {
    SideGuard g;
    g.mounts_ = &mounts_;
    g.side_ = side;
    g.root_ = root;
    // "/" is clean but is refused separately: it is the system's own root, and isBelow() could not
    // match a clean path against it, since it expects a separator right after the root.
    if (!isCleanAbsolute(root) || root == QLatin1String("/")) {
        g.refusal_ = QStringLiteral("The drive's path is not a volume's path.");
        return g;
    }
    const auto entry = mounts_.mountAt(root);
    if (!entry) {
        g.refusal_ = QStringLiteral("The drive is not mounted.");
        return g;
    }
    g.mountId_ = entry->mountId;
    // A non-zero serial is what makes the guard valid, and it is the value checkMount() compares
    // later. The mount id is only kept for callers; no check here uses it.
    g.serial_ = entry->serial;
    return g;
}

SideGuard PlayerFiles::guardMtp(int side, const QString& storage) {
    SideGuard g;
    g.side_ = side;
    g.root_ = storage;
    if (!DriveNames::isPlainName(storage)) {
        g.refusal_ = QStringLiteral("The storage has no usable name.");
        return g;
    }
    // Set only once the name has passed, since this flag alone makes the guard valid. mounts_
    // stays null on an MTP guard, so methods must test mtp_ before they use the mount table.
    g.mtp_ = true;
    return g;
}

int SideGuard::check(const QString& path, QString* why) const {
    auto refuse = [why](int err, const char* text) {
        if (why)
            *why = QString::fromLatin1(text);
        return err;
    };
    // Must come first: a default-constructed guard has no mount table to ask.
    if (!isValid())
        return refuse(ENODEV, "The drive is not mounted.");
    if (mtp_) {
        // "Storage/..." with every later component a plain name; a trailing "/" names a folder.
        if (!path.startsWith(root_ + QLatin1Char('/')))
            return refuse(EPERM, "The path does not lie on the storage.");
        // The slash after the storage name is kept so that the rest reads as an absolute path:
        // with root "Card", "Card/a/b/" leaves "/a/b/", which is then cut to "/a/b".
        QStringView rest = QStringView(path).mid(root_.size());
        if (rest.endsWith(QLatin1Char('/')) && rest.size() > 1)
            rest.chop(1);
        // "Card/" leaves just "/", which isCleanAbsolute() accepts; the length test is what
        // refuses the storage itself.
        if (!PlayerFiles::isCleanAbsolute(rest) || rest.size() < 2)
            return refuse(EPERM, "The path does not lie on the storage.");
        return 0;
    }
    if (!PlayerFiles::isCleanAbsolute(path) || !PlayerFiles::isBelow(root_, path))
        return refuse(EPERM, "The path does not lie on the drive.");
    if (checkMount() != 0)
        return refuse(ENODEV, "The drive is no longer mounted.");
    return 0;
}

int SideGuard::checkMount() const {
    if (mtp_)
        return 0;
    if (!isValid())
        return ENODEV;
    const auto serial = mounts_->mountSerialAt(root_);
    // A root with no mount and a root with another mount on it answer alike. Comparing serials,
    // and not just asking whether something is mounted, is what notices a swapped card.
    return serial && *serial == serial_ ? 0 : ENODEV;
}

bool SideGuard::allows(const QString& path, QString* why) const {
    return check(path, why) == 0;
}

int SideGuard::checkParent(const QString& path) const {
    // Operations by path on an MTP guard end here, before a storage name could reach a system call
    // as a relative path.
    if (mtp_)
        return ENOTSUP;
    if (const int err = check(path))
        return err;
    const QString parent = parentOf(path);
    // The root itself needs no resolving: check() has just found the expected mount there.
    if (parent == root_)
        return 0;
    char resolved[PATH_MAX];
    // Only the parent is resolved, so the last component may be missing or be a link. A missing
    // parent ends here with ENOENT.
    if (!::realpath(QFile::encodeName(parent).constData(), resolved))
        return errno;
    // With root "/m/card", a folder "/m/card/music" that is a link to "/home" resolves to "/home"
    // and answers EPERM, although the text of the path looked fine.
    const QString real = QFile::decodeName(resolved);
    // The root is a mount point from the kernel's table, which holds real paths.
    return real == root_ || PlayerFiles::isBelow(root_, real) ? 0 : EPERM;
}

int SideGuard::removeFile(const QString& path) const {
    if (const int err = checkParent(path))
        return err;
    // unlink() removes a link and not its target, so checking the real parent is enough.
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

int SideGuard::createFile(const QString& path, const QByteArray& data) const {
    if (const int err = checkParent(path))
        return err;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int err = writeAll(fd, data);
    // close() can be the first to report a failed write, so its result counts, but it must not
    // hide an earlier error. After a failure the file stays in place, perhaps incomplete.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

int SideGuard::clearImmutableFlag(const QString& path) const {
    if (const int err = checkParent(path))
        return err;
    // O_NONBLOCK: whatever stands there (a fifo, say) is opened without waiting for a peer.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int flags = 0;
    int err = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    // The flags are read and written back with one bit cleared, so the file's other attributes
    // survive. A file without the bit is not written to at all.
    if (err == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        err = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
    }
    ::close(fd);
    return err;
}

int SideGuard::makeFolder(const QString& path) const {
    if (const int err = checkParent(path))
        return err;
    return ::mkdir(QFile::encodeName(path).constData(), 0755) == 0 ? 0 : errno;
}

int SideGuard::removeFolder(const QString& path) const {
    if (const int err = checkParent(path))
        return err;
    // Succeeds only on an empty folder; the contents must be removed first.
    return ::rmdir(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

int SideGuard::rename(const QString& from, const QString& to) const {
    if (const int err = checkParent(from))
        return err;
    if (const int err = checkParent(to))
        return err;
    // Unlike renameNoReplace(), this replaces an existing file at the new name. Both ends were
    // checked because either parent could lead off the card.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int SideGuard::renameNoReplace(const QString& from, const QString& to) const {
    if (const int err = checkParent(from))
        return err;
    if (const int err = checkParent(to))
        return err;
    // check() has ensured that both paths are absolute, so the AT_FDCWD arguments play no part;
    // they let this share the helper with SideFolder.
    return renameNoReplaceAt(AT_FDCWD, QFile::encodeName(from), AT_FDCWD, QFile::encodeName(to));
}

int SideGuard::openNewFile(const QString& path, int* fd) const {
    *fd = -1;
    if (const int err = checkParent(path))
        return err;
    const int f = ::open(QFile::encodeName(path).constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f < 0)
        return errno;
    *fd = f;
    return 0;
}

int SideGuard::status(const QString& path, struct ::stat* st) const {
    if (mtp_)
        return ENOTSUP;
    // Uses check() and not checkParent(), so links among the parent folders are followed; only the
    // last component is taken as it stands.
    if (const int err = check(path))
        return err;
    return ::lstat(QFile::encodeName(path).constData(), st) == 0 ? 0 : errno;
}

int SideGuard::openFolder(const QString& path, SideFolder* folder) const {
    *folder = SideFolder();
    if (mtp_)
        return ENOTSUP;
    // check() would refuse the root, as isBelow() is strict. The root therefore skips it and
    // relies on the mount test that follows.
    if (path != root_)
        if (const int err = check(path))
            return err;
    if (const int err = checkMount())
        return err;
    // O_PATH gives a handle for the *at() calls, not for reading the folder. A path that ends in a
    // link fails to open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Where the folder really is, asked of the open folder itself: no later change to the path
    // can move the work elsewhere.
    char resolved[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink() adds no terminator, so the returned length is what bounds the text below.
    const ssize_t n = ::readlink(link.constData(), resolved, sizeof resolved - 1);
    // An empty result sets no errno, so it gets one here; otherwise the caller might read a stale
    // 0 as success.
    if (n <= 0) {
        const int err = n < 0 ? errno : ENOENT;
        ::close(fd);
        return err;
    }
    const QString real = QFile::decodeName(QByteArray(resolved, int(n)));
    if (real != root_ && !PlayerFiles::isBelow(root_, real)) {
        ::close(fd);
        return EPERM;
    }
    // Filled in only after the last test, so a failed call leaves the folder closed. The guard is
    // borrowed by address and must stay where it is while the folder is in use.
    folder->guard_ = this;
    folder->fd_ = fd;
    folder->path_ = path;
    return 0;
}

SideFolder::~SideFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left with -1, so exactly one object closes the descriptor.
SideFolder::SideFolder(SideFolder&& other) noexcept
    : guard_(other.guard_), fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SideFolder& SideFolder::operator=(SideFolder&& other) noexcept {
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        guard_ = other.guard_;
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

namespace {
// A single component: no "/", ".", "..".
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}
} // namespace

int SideFolder::checkName(const QString& name) const {
    // Covers a folder that was never opened and one that was moved from, which keeps its guard but
    // has no descriptor.
    if (fd_ < 0 || !guard_)
        return EBADF;
    if (!isPlainName(name))
        return EPERM;
    return guard_->checkMount();
}

// The first name is judged only when the folder is open, so a closed folder still answers EBADF
// from checkName() and not EPERM.
int SideFolder::checkNames(const QString& from, const QString& to) const {
    // The mount is checked once for both names of a rename: a copy renames once per file.
    if (fd_ >= 0 && guard_ && !isPlainName(from))
        return EPERM;
    return checkName(to);
}

int SideFolder::createFile(const QString& name, int* fd) const {
    *fd = -1;
    if (const int err = checkName(name))
        return err;
    const int f = ::openat(fd_, QFile::encodeName(name).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f < 0)
        return errno;
    *fd = f;
    return 0;
}

int SideFolder::makeFolder(const QString& name) const {
    if (const int err = checkName(name))
        return err;
    return ::mkdirat(fd_, QFile::encodeName(name).constData(), 0755) == 0 ? 0 : errno;
}

int SideFolder::status(const QString& name, struct ::stat* st) const {
    if (const int err = checkName(name))
        return err;
    return ::fstatat(fd_, QFile::encodeName(name).constData(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int SideFolder::removeFile(const QString& name) const {
    if (const int err = checkName(name))
        return err;
    // With flags 0 this removes files and links but not folders.
    return ::unlinkat(fd_, QFile::encodeName(name).constData(), 0) == 0 ? 0 : errno;
}

int SideFolder::rename(const QString& from, const QString& to) const {
    if (const int err = checkNames(from, to))
        return err;
    // Both names are relative to the same descriptor, so the entry cannot leave this folder. An
    // existing target is replaced.
    return ::renameat(fd_, QFile::encodeName(from).constData(), fd_, QFile::encodeName(to).constData()) == 0
               ? 0
               : errno;
}

int SideFolder::renameNoReplace(const QString& from, const QString& to) const {
    if (const int err = checkNames(from, to))
        return err;
    return renameNoReplaceAt(fd_, QFile::encodeName(from), fd_, QFile::encodeName(to));
}

} // namespace player
