/*
 * Packs an absolute path, and for a volume its UUID, into a small byte blob and turns such a blob
 * back into a path. Both makers pass the path through checkedPath, which cleans it and requires
 * that something exists there, and differ only in the layout they write. Resolving goes through
 * readBookmarkData for the layout, then tests the world outside: version 1 asks whether the path
 * exists, version 2 asks the mount table what is mounted there. Failures come back as an empty
 * optional, with a text where the caller passed an error string.
 */
#include "platform/bookmarkdata.h"

#include "platform/mounts.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <sys/stat.h>

namespace platform {

namespace {
// "QVBM", a version byte, then the path in UTF-8; version 2 adds a zero byte and the UUID.
constexpr char kMagic[] = "QVBM";
constexpr char kVersion1 = 1;
constexpr char kVersion2 = 2;

void setError(QString* error, const char* text) {
    if (error)
        *error = QString::fromLatin1(text);
}

// Whether QDir::cleanPath would give the absolute path back as it is: no empty, "." or ".."
// component and no "/" at the end.
bool isClean(const QString& path) {
    const qsizetype n = path.size();
    if (n == 0 || path.at(0) != QLatin1Char('/'))
        return false;
    if (n == 1)
        return true; // "/"
    if (path.at(n - 1) == QLatin1Char('/'))
        return false;
    qsizetype start = 1;
    // Runs one step past the last character so that the final component is tested like the others.
    // For "/a/../b" the "/" at index 5 closes a component starting at 3 with length 2, which is
    // ".." and gives false.
    for (qsizetype i = 1; i <= n; ++i) {
        if (i < n && path.at(i) != QLatin1Char('/'))
            continue;
        const qsizetype length = i - start;
        // The zero length is tested first: it catches "//" and keeps at(start) on a character of
        // the component.
        if (length == 0 || (path.at(start) == QLatin1Char('.') &&
                            (length == 1 || (length == 2 && path.at(start + 1) == QLatin1Char('.')))))
            return false;
        start = i + 1;
    }
    return true;
}

// The cleaned path of an existing file or folder, in UTF-8: the form a bookmark holds and the
// name the file system knows (a library scan makes one for every track it reads).
std::optional<QByteArray> checkedPath(const QString& path, QString* error) {
    if (path.isEmpty() || (!path.startsWith(QLatin1Char('/')) && !QDir::isAbsolutePath(path))) {
        setError(error, "The path is not absolute.");
        return std::nullopt;
    }
    const QString clean = isClean(path) ? path : QDir::cleanPath(path);
    QByteArray utf8 = clean.toUtf8();
    struct stat st {};
    // stat stops at the first zero byte and would test a shorter path than the one stored, so a
    // path containing one is refused before the call.
    if (clean.contains(QChar(0)) || ::stat(utf8.constData(), &st) != 0) {
        setError(error, "The file or folder does not exist.");
        return std::nullopt;
    }
    return utf8;
}
} // namespace

std::optional<QByteArray> makeBookmarkData(const QString& path, QString* error) {
    const auto clean = checkedPath(path, error);
    if (!clean)
        return std::nullopt;
    // The two copies and the version byte must fill the whole array, as it starts uninitialized.
    // "/a" gives 5 + 2 = 7 bytes.
    QByteArray data(5 + clean->size(), Qt::Uninitialized);
    std::memcpy(data.data(), kMagic, 4);
    data[4] = kVersion1;
    std::memcpy(data.data() + 5, clean->constData(), size_t(clean->size()));
    return data;
}

std::optional<QByteArray> makeVolumeBookmarkData(const QString& path, const QString& uuid, QString* error) {
    const auto clean = checkedPath(path, error);
    if (!clean)
        return std::nullopt;
    if (uuid.contains(QChar(0))) {
        setError(error, "The volume identifier is not valid.");
        return std::nullopt;
    }
    QByteArray data(kMagic, 4);
    data.append(kVersion2);
    data.append(*clean);
    // The reader splits at the first zero byte. The path cannot contain one, since checkedPath
    // refused it, so the split falls here even when the UUID is empty.
    data.append('\0');
    data.append(uuid.toUtf8());
    return data;
}

std::optional<BookmarkContents> readBookmarkData(const QByteArray& data) {
    // Six bytes are the four of the magic, the version and at least one of path; at(4) below
    // relies on this.
    if (data.size() < 6 || !data.startsWith(QByteArray(kMagic, 4)))
        return std::nullopt;
    BookmarkContents c;
    c.version = data.at(4);
    QByteArray rest = data.mid(5);
    if (c.version == kVersion2) {
        const qsizetype zero = rest.indexOf('\0');
        if (zero < 0)
            return std::nullopt;
        // The UUID is taken before truncate cuts it off together with the zero byte.
        c.uuid = QString::fromUtf8(rest.mid(zero + 1));
        rest.truncate(zero);
    } else if (c.version != kVersion1) {
        return std::nullopt;
    }
    c.path = QString::fromUtf8(rest);
    if (!QDir::isAbsolutePath(c.path) || c.path.contains(QChar(0)))
        return std::nullopt;
    return c;
}

std::optional<QString> resolveBookmarkData(const QByteArray& data, QString* error, MountTable* mounts) {
    // readBookmarkData gives no reason for a refusal, so the header is tested here first to tell
    // an unknown version from damaged data.
    if (data.size() < 6 || !data.startsWith(QByteArray(kMagic, 4))) {
        setError(error, "The bookmark data is not valid.");
        return std::nullopt;
    }
    if (data.at(4) != kVersion1 && data.at(4) != kVersion2) {
        setError(error, "The bookmark data is of an unknown version.");
        return std::nullopt;
    }
    const auto c = readBookmarkData(data);
    if (!c) {
        setError(error, "The bookmark data is not valid.");
        return std::nullopt;
    }
    if (c->version == kVersion1) {
        if (!QFileInfo::exists(c->path)) {
            setError(error, "The file or folder no longer exists.");
            return std::nullopt;
        }
        return c->path;
    }
    // Declared outside the if so that a table made here lives until the function returns, as
    // mounts points into it.
    std::optional<MountTable> own;
    if (!mounts)
        mounts = &own.emplace();
    const auto entry = mounts->mountAt(c->path);
    if (!entry) {
        setError(error, "The volume is not mounted.");
        return std::nullopt;
    }
    if (!c->uuid.isEmpty() && mounts->volumeIdentity(*entry).uuid != c->uuid) {
        setError(error, "Another volume is mounted in the place of the chosen one.");
        return std::nullopt;
    }
    return c->path;
}

} // namespace platform
