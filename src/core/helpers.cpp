/*
 * Derives paths, names and display texts, and creates or deletes plain files in the documents
 * folder. The digest functions and urlencode share cBytes, so for all of them a text ends at its
 * first zero character. The card folder is worked out in two steps: the setting is first reduced
 * to a relative path, then passed through the caller's sanitiser as part of a full path.
 */
#include "core/helpers.h"

#include "platform/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace core {

// The result ends in a slash, so a file name can be appended directly. Nothing is created here; of
// the callers, only tempScriptdataLocation makes its folder.
QString CacheFolders::cacheFolder(const char* name) const {
    return locations_.caches() + '/' + QString::fromLatin1(name) + '/';
}

QString CacheFolders::tempPlaylistLocation() const {
    return cacheFolder("playlists");
}
QString CacheFolders::tempCompressDataLocation() const {
    return cacheFolder("compressData");
}
QString CacheFolders::tempArtLocation() const {
    return cacheFolder("albumart");
}

QString CacheFolders::tempScriptdataLocation() const {
    const QString path = cacheFolder("scriptdata");
    QDir().mkpath(path);
    return path;
}

namespace {
// Two dots in a row are refused anywhere in the name, so "a..b" fails as well as "../a". The
// callers append an accepted name to the documents folder.
bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && !name.contains('/') && !name.contains(QLatin1String("..")) &&
           !name.contains(QChar(0));
}
} // namespace

bool CacheFolders::createFileWithName(const QString& name) const {
    if (!isPlainFileName(name)) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Failed to Create the File at %{public}@"),
              name);
        return false;
    }
    QDir().mkpath(locations_.documents());
    QFile file(locations_.documents() + '/' + name);
    // A file that already has this name is emptied and counts as created.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.close();
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Created the File Successfully at %{public}@"),
              name);
        return true;
    }
    logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Failed to Create the File at %{public}@"), name);
    return false;
}

bool CacheFolders::deleteFileWithName(const QString& name) const {
    if (!isPlainFileName(name)) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("File %{public}@ doesn't exists"), name);
        return false;
    }
    const QString path = locations_.documents() + '/' + name;
    QFile file(path);
    if (!file.exists()) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("File %{public}@ doesn't exists"), name);
        return false;
    }
    if (!file.remove()) {
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("There is an Error deleting file %{public}@: %{public}@"), path,
              file.errorString());
        return false;
    }
    return true;
}

namespace {

// The text's UTF-8 bytes up to the first zero byte: names already stored on players and in caches
// were made from the text as a C string, so a zero ends it.
QByteArray cBytes(const QString& text) {
    QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

// Reads count bytes, step apart, beginning at index first. The last index, first + (count - 1) *
// step, must lie inside the digest: MD5String reaches 1 + 7 * 2 = 15, the last of MD5's 16 bytes.
QString hexOfBytes(const QByteArray& digest, int first, int step, int count) {
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString out(count * 2, Qt::Uninitialized);
    QChar* d = out.data();
    for (int i = 0, pos = first; i < count; ++i, pos += step) {
        const auto byte = static_cast<unsigned char>(digest.at(pos));
        *d++ = QChar(digits[byte >> 4]);
        *d++ = QChar(digits[byte & 15]);
    }
    return out;
}

QByteArray md5(const QString& text) {
    return QCryptographicHash::hash(cBytes(text), QCryptographicHash::Md5);
}

} // namespace

// Uses the bytes at odd indexes, 1 to 15, which gives 16 hex digits. Another choice of bytes would
// no longer match names already stored.
QString MD5String(const QString& text) {
    return hexOfBytes(md5(text), 1, 2, 8);
}
QString MD5LongString(const QString& text) {
    return hexOfBytes(md5(text), 0, 1, 16);
}
// Bytes 1, 3, 5 and 7 give the first eight digits of MD5String for the same text, after a dash.
QString MD5ShortString(const QString& text) {
    return QStringLiteral("-") + hexOfBytes(md5(text), 1, 2, 4);
}

// Works on UTF-8 bytes, so one character can give several escapes: "a b/é" becomes "a+b%2F%C3%A9".
// The reserve covers the longest case, three characters for each byte.
QString urlencode(const QString& text) {
    const QByteArray bytes = cBytes(text);
    QString out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ')
            out += '+';
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_' || c == '~')
            out += QChar(c);
        else
            out += QString::asprintf("%%%02X", c);
    }
    return out;
}

bool isNilOrEmpty(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return true;
    // A value that has no text form counts as filled. A number does have one, so 0 becomes "0" and
    // is not empty.
    if (!value.canConvert<QString>())
        return false;
    return value.toString().isEmpty();
}

QString sizeAsString(quint64 count, int maxUnit) {
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    constexpr int lastUnit = 4;
    // Counts beyond the last unit stay in "TB" rather than reading past the list.
    if (maxUnit > lastUnit)
        maxUnit = lastUnit;
    int unit = 0;
    // The division drops the remainder and the comparison is strict: 1536 gives "01 KB", while
    // exactly 1024 stays "1024 bytes". The format pads to two digits.
    while (count > 1024 && unit < maxUnit) {
        count /= 1024;
        ++unit;
    }
    return QString::asprintf("%.2llu %s", static_cast<unsigned long long>(count), units[unit]);
}

QString sizeAsString(quint64 count) {
    return sizeAsString(count, 10);
}

// Empty parts and "." vanish, and ".." becomes a folder called "Unknown", so the path cannot climb
// out of the card's root: "/Music/./../X" gives "Music/Unknown/X".
QString musicFolderBelowRoot(const QString& dapDirectory) {
    QStringList parts;
    for (const QString& part : dapDirectory.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        parts << (part == QLatin1String("..") ? QStringLiteral("Unknown") : part);
    }
    return parts.join(QLatin1Char('/'));
}

QString musicFolderOnCard(const QString& cardRoot, const QString& dapDirectory,
                          const std::function<QString(const QString&)>& pathSanitiser) {
    // A setting such as "", "/" or "." leaves no folder, and the result is then empty rather than
    // the card's root.
    const QString folder = musicFolderBelowRoot(dapDirectory);
    if (folder.isEmpty())
        return QString();
    // The folder is sanitised inside a path shaped as a destination is (three parts after it),
    // since the sanitiser's rules look at a part's neighbours and at the last three parts.
    const QString tail = QStringLiteral("/a/b/c");
    const QString probe = cardRoot + QLatin1Char('/') + folder + tail;
    QString onCard = pathSanitiser ? pathSanitiser(probe) : probe;
    // For root "/mnt/c" and folder "Music" the probe is "/mnt/c/Music/a/b/c", and cutting the tail
    // leaves "/mnt/c/Music". If the sanitiser changed the tail, say to "/A/B/C", the last three
    // parts are dropped instead, which relies on it keeping them as three parts.
    if (onCard.endsWith(tail))
        onCard.chop(tail.size());
    else
        onCard = onCard.section(QLatin1Char('/'), 0, -4);
    return onCard;
}

} // namespace core
