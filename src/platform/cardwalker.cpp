#include "platform/cardwalker.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

double seconds(const struct statx_timestamp& t) {
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The names of one read: what the C library's directory stream reads at a time.
constexpr size_t kNamesBuffer = 32 * 1024;

// The path of an entry in one allocation, instead of a decoded name and then a joined copy: this
// runs for every file and folder of the card.
QString pathOf(const QString& prefix, const char* name, QStringDecoder& decoder) {
    const QByteArrayView bytes(name, qsizetype(std::strlen(name)));
    QString path(prefix.size() + decoder.requiredSpace(bytes.size()), Qt::Uninitialized);
    QChar* const out = path.data();
    std::copy_n(prefix.constData(), prefix.size(), out);
    const QChar* const end = decoder.appendToBuffer(out + prefix.size(), bytes);
    path.truncate(end - out);
    return path;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace

CardWalker::~CardWalker() {
    closeAll();
}

void CardWalker::closeAll() {
    for (Frame& f : stack_)
        if (f.fd >= 0)
            ::close(f.fd);
    stack_.clear();
}

void CardWalker::push(int fd, QString prefix) {
    const size_t depth = stack_.size();
    if (buffers_.size() <= depth)
        buffers_.push_back(std::make_unique_for_overwrite<char[]>(kNamesBuffer));
    stack_.push_back(Frame{fd, std::move(prefix), 0, 0});
}

bool CardWalker::driveGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == ENOTCONN;
}

CardWalker::Step CardWalker::fail(int error, const QString& path) {
    error_ = error;
    errorPath_ = path;
    closeAll();
    return Step::Failed;
}

int CardWalker::open(const QString& root) {
    closeAll();
    error_ = 0;
    errorPath_.clear();
    const QByteArray path = QFile::encodeName(root);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    device_ = st.st_dev;
    push(fd, root + QLatin1Char('/'));
    return 0;
}

CardWalker::Step CardWalker::next(CardEntry& entry) {
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        char* const names = buffers_[stack_.size() - 1].get();
        if (top.next >= top.end) {
            const ssize_t n = ::getdents64(top.fd, names, kNamesBuffer);
            if (n <= 0) {
                const int err = n < 0 ? errno : 0;
                if (err && driveGone(err))
                    return fail(err, top.prefix.chopped(1));
                // The end of the folder, or a folder that stopped giving names for a reason of its
                // own: what it gave is kept, and the walk goes on with the rest of the card.
                ::close(top.fd);
                stack_.pop_back();
                continue;
            }
            top.next = 0;
            top.end = size_t(n);
        }
        const auto* d = reinterpret_cast<const struct dirent64*>(names + top.next);
        top.next += d->d_reclen;
        if (isDotOrDotDot(d->d_name))
            continue;
        const int dirFd = top.fd;
        entry.path = pathOf(top.prefix, d->d_name, decoder_);

        struct statx stx = {};
        if (::statx(dirFd, d->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWanted, &stx) != 0) {
            const int err = errno;
            if (driveGone(err))
                return fail(err, entry.path);
            error_ = err;
            return Step::Skipped;
        }
        entry.isDirectory = S_ISDIR(stx.stx_mode);
        entry.size = entry.isDirectory ? 0 : qint64(stx.stx_size);
        entry.date = (stx.stx_mask & STATX_BTIME) ? seconds(stx.stx_btime) : seconds(stx.stx_mtime);
        if (!entry.isDirectory || makedev(stx.stx_dev_major, stx.stx_dev_minor) != device_)
            return Step::Entry;

        const int fd = ::openat(dirFd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (driveGone(err))
                return fail(err, entry.path);
            error_ = err;
            return Step::Skipped;
        }
        // `top` may move with the push; the path was taken before.
        push(fd, entry.path + QLatin1Char('/'));
        return Step::Entry;
    }
    return Step::End;
}

} // namespace platform
