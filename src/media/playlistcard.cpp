#include "media/playlistcard.h"

#include "platform/cardcleaner.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace media {

namespace {

// Copies what is left of the source by plain reads and writes.
int copyByReading(int in, int out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

int copyDescriptors(int in, int out) {
    for (bool first = true;; first = false) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Between file systems of different kinds (the cache's and a card's through FUSE) the
        // kernel may not offer it; only before any byte has moved can the copy switch ways.
        if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return copyByReading(in, out);
        return errno;
    }
}

} // namespace

int makeFoldersDown(const player::SideGuard& guard, const QString& folder) {
    const QString root = guard.root();
    if (folder == root)
        return 0;
    if (const int err = guard.check(folder))
        return err;
    const QStringList parts = folder.mid(root.size() + 1).split(QLatin1Char('/'));
    QString path = root;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const int err = guard.makeFolder(path);
        if (err != 0 && err != EEXIST)
            return err;
    }
    return 0;
}

void unlockDestination(const player::SideGuard& guard, const QString& path) {
    // A file system without the attribute answers ENOTTY; nothing stands in the way then.
    guard.clearImmutableFlag(path);
}

int copyToCard(const player::SideGuard& guard, const QString& source, const QString& destination) {
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const QString folder = platform::stringByDeletingLastPathComponent(destination);
    QString part;
    int out = -1;
    int err = EEXIST;
    for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
        part = folder + QStringLiteral("/.quiven-") +
               QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part");
        err = guard.openNewFile(part, &out);
    }
    if (err == 0) {
        err = copyDescriptors(in, out);
        if (::close(out) != 0 && err == 0)
            err = errno;
        if (err == 0)
            err = guard.rename(part, destination);
        if (err != 0)
            guard.removeFile(part);
    }
    ::close(in);
    return err;
}

namespace {

// Reads up to `size` bytes, fewer only at the file's end. -1 on an error.
ssize_t readFully(int fd, char* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        got += size_t(n);
    }
    return ssize_t(got);
}

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QSet<QString> namesInFolder(const QString& folder) {
    QSet<QString> names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const struct dirent* d = ::readdir(dir))
        names.insert(QFile::decodeName(d->d_name));
    ::closedir(dir);
    return names;
}

bool cardHoldsSameFile(const QString& source, const QString& destination, const QSet<QString>& names) {
    if (!names.contains(platform::lastPathComponent(destination)))
        return false;
    // Not following a link, and not waiting on a FIFO someone left at the name.
    Descriptor card{
        ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (card.fd < 0)
        return false;
    Descriptor local{::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC)};
    if (local.fd < 0)
        return false;
    struct ::stat cardStat {
    }, localStat{};
    if (::fstat(card.fd, &cardStat) != 0 || ::fstat(local.fd, &localStat) != 0 ||
        !S_ISREG(cardStat.st_mode) || !S_ISREG(localStat.st_mode) || cardStat.st_size != localStat.st_size)
        return false;
    constexpr size_t kBlock = 65536;
    const auto buffers = std::make_unique_for_overwrite<char[]>(2 * kBlock);
    char* const a = buffers.get();
    char* const b = a + kBlock;
    for (off_t left = localStat.st_size; left > 0;) {
        const size_t want = size_t(std::min<off_t>(left, off_t(kBlock)));
        if (readFully(local.fd, a, want) != ssize_t(want) || readFully(card.fd, b, want) != ssize_t(want) ||
            std::memcmp(a, b, want) != 0)
            return false;
        left -= off_t(want);
    }
    // Both at their ends: a file that grew meanwhile is not the same.
    char extra;
    return readFully(local.fd, &extra, 1) == 0 && readFully(card.fd, &extra, 1) == 0;
}

PlaylistFolderWipe playlistFolderToWipe(const QString& root, const QString& playlistFolder,
                                        const QString& musicFolder) {
    PlaylistFolderWipe wipe;
    const QString folder = QDir::cleanPath(root + QLatin1Char('/') + playlistFolder);
    const QString music = QDir::cleanPath(root + QLatin1Char('/') + musicFolder);
    if (!player::PlayerFiles::isCleanAbsolute(folder) || !player::PlayerFiles::isBelow(root, folder)) {
        wipe.refusal = QStringLiteral("it does not lie below the drive's root");
        return wipe;
    }
    // Cards fold case: "MUSIC" and "music" name the music folder "Music" there. Compared without
    // case, a folder that is the music folder, holds it or lies inside it is never wiped; on a card
    // that keeps case this spares a folder that could have gone, which costs nothing.
    const QString folded = folder.toCaseFolded();
    const QString musicFolded = music.toCaseFolded();
    if (folded == musicFolded || player::PlayerFiles::isBelow(folded, musicFolded)) {
        wipe.refusal = QStringLiteral("it holds the music folder");
        return wipe;
    }
    if (music != root && player::PlayerFiles::isBelow(musicFolded, folded)) {
        wipe.refusal = QStringLiteral("it lies inside the music folder");
        return wipe;
    }
    wipe.folder = folder;
    return wipe;
}

namespace {

struct FolderIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderIdentity& o) const { return device == o.device && inode == o.inode; }
};

// The folder itself and each folder above it, up to (not including) the root, as the card
// identifies them; folders that are not there are left out.
QList<FolderIdentity> folderChain(const player::SideGuard& guard, QString path) {
    QList<FolderIdentity> chain;
    while (player::PlayerFiles::isBelow(guard.root(), path)) {
        struct ::stat st {};
        if (guard.status(path, &st) == 0)
            chain.append({st.st_dev, st.st_ino});
        path = platform::stringByDeletingLastPathComponent(path);
    }
    return chain;
}

} // namespace

bool sharesMusicFolder(const player::SideGuard& guard, const QString& folder, const QString& music,
                       QString* why) {
    struct ::stat st {};
    if (guard.status(folder, &st) != 0)
        return false;
    const FolderIdentity self{st.st_dev, st.st_ino};
    if (folderChain(guard, music).contains(self)) {
        *why = QStringLiteral("it holds the music folder");
        return true;
    }
    if (music != guard.root() && guard.status(music, &st) == 0 &&
        folderChain(guard, folder).contains(FolderIdentity{st.st_dev, st.st_ino})) {
        *why = QStringLiteral("it lies inside the music folder");
        return true;
    }
    return false;
}

int removeFolderTree(const player::SideGuard& guard, const QString& folder) {
    if (const int err = guard.check(folder))
        return err;
    // The folder is reached by its path once, when its parent is opened: a link anywhere in that
    // path could lead the removal elsewhere, so the path must be its own real path.
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(folder).constData(), resolved))
        return errno;
    if (QFile::decodeName(resolved) != folder)
        return EPERM;
    platform::CardCleaner cleaner([&guard](const QString& path) { return guard.check(path); },
                                  [](const QString& path, int error) {
                                      if (error != 0)
                                          logTo(LogChannel::Sync, LogLevel::Error,
                                                QStringLiteral("Could not remove %{public}@: %d"), path,
                                                error);
                                  });
    return cleaner.removeTree(platform::stringByDeletingLastPathComponent(folder),
                              platform::lastPathComponent(folder));
}

} // namespace media
