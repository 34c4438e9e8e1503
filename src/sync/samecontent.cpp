/*
 * Opens both files, compares their sizes and then their bytes, block by block, stopping at the
 * first difference. ReadOnlyFile keeps a failure of its constructor as an errno instead of
 * throwing, so error() has to be checked before size() or readAt() means anything.
 */
#include "sync/samecontent.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace syncengine {

namespace {

class ReadOnlyFile {
public:
    ReadOnlyFile(const QString& path, bool followLinks) {
        // O_NOFOLLOW refuses a link only as the last part of the path; links among the parent
        // folders are still followed.
        const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
        do
            fd_ = ::open(QFile::encodeName(path).constData(), flags);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        struct stat st {};
        // Asks the open descriptor, not the path, so type and size belong to the very file that is
        // read later, even if the name is replaced meanwhile.
        if (::fstat(fd_, &st) != 0)
            error_ = errno;
        else if (!S_ISREG(st.st_mode))
            error_ = EINVAL;
        else
            size_ = qint64(st.st_size);
    }
    ~ReadOnlyFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int error() const { return error_; }
    qint64 size() const { return size_; }

    // Exactly `length` bytes from `offset`, or the errno (EIO for a file that came up short).
    int readAt(qint64 offset, char* buffer, qint64 length) const {
        // pread may deliver less than asked, so the loop goes on from where it stopped. It leaves
        // the descriptor's own offset alone.
        while (length > 0) {
            const ssize_t got = ::pread(fd_, buffer, size_t(length), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno;
            if (got == 0)
                return EIO;
            buffer += got;
            offset += got;
            length -= got;
        }
        return 0;
    }

private:
    int fd_ = -1;
    int error_ = 0;
    qint64 size_ = 0;
};

} // namespace

ContentMatch sameContent(const QString& cardFile, const QString& source, int* error) {
    // *error is written on this path only; after Same or Different it keeps the caller's value.
    const auto unreadable = [error](int why) {
        if (error)
            *error = why;
        return ContentMatch::Unreadable;
    };
    const ReadOnlyFile card(cardFile, false);
    if (card.error())
        return unreadable(card.error());
    const ReadOnlyFile track(source, true);
    if (track.error())
        return unreadable(track.error());
    if (card.size() != track.size())
        return ContentMatch::Different;
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB. Two empty files get a block of 1, skip the
    // loop and are Same.
    const qint64 block = std::clamp(card.size(), qint64(1), kCompareBlock);
    const std::unique_ptr<char[]> a(new char[size_t(block)]);
    const std::unique_ptr<char[]> b(new char[size_t(block)]);
    for (qint64 done = 0; done < card.size();) {
        const qint64 n = std::min(block, card.size() - done);
        if (const int e = card.readAt(done, a.get(), n))
            return unreadable(e);
        if (const int e = track.readAt(done, b.get(), n))
            return unreadable(e);
        if (std::memcmp(a.get(), b.get(), size_t(n)) != 0)
            return ContentMatch::Different;
        done += n;
    }
    return ContentMatch::Same;
}

} // namespace syncengine
