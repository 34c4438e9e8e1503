/*
 * Decides which audio files may be converted and under what extension, and keeps track of
 * converted sizes through small text records in a cache folder. A record's names are built from
 * the source path, and its two lines hold the converted size and the size of the source it was
 * made from. Reading takes those names, tries the one with the rate first, and passes the content
 * to the parser, which trusts the converted size only while the recorded source size still equals
 * the file's.
 */
#include "library/transcoderules.h"

#include "core/settings.h"
#include "library/location.h"
#include "platform/foundationtext.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

namespace library {

// Kinds 1 and 2 differ by one entry, AIF or JPG; other kinds give nullopt, not an empty set.
// Entries are upper case without a dot, so callers must uppercase before looking up.
std::optional<QSet<QString>> validExtensionsFor(int kind) {
    static const QStringList common = {QStringLiteral("M4A"),  QStringLiteral("AAC"),  QStringLiteral("AC3"),
                                       QStringLiteral("AIFC"), QStringLiteral("AIFF"), QStringLiteral("CAF"),
                                       QStringLiteral("MP3"),  QStringLiteral("MP4"),  QStringLiteral("WAV")};
    if (kind != 1 && kind != 2)
        return std::nullopt;
    QSet<QString> set(common.begin(), common.end());
    set.insert(kind == 1 ? QStringLiteral("AIF") : QStringLiteral("JPG"));
    return set;
}

bool validFileForCompression(const QString& path, const QString& typeOfTranscode) {
    // Dereferencing is sound because kind 1 always yields a set.
    static const QSet<QString> convertible = *validExtensionsFor(1);
    const QString extension = platform::uppercaseString(platform::pathExtension(path));
    // A file already in the target format is not converted again. The comparison is
    // case-sensitive, so the type must be upper case to match.
    if (extension == typeOfTranscode)
        return false;
    return convertible.contains(extension);
}

bool validFileForCompression(const QString& path, const core::Settings& settings) {
    return validFileForCompression(path, settings.get(core::keys::TypeOfTranscode));
}

QString transcodeExtension(const QString& typeOfTranscode, qint64 capitalizeint) {
    const bool capital = capitalizeint == 1;
    if (typeOfTranscode == QLatin1String("MP3"))
        return capital ? QStringLiteral("Mp3") : QStringLiteral("mp3");
    if (typeOfTranscode == QLatin1String("FLAC"))
        return capital ? QStringLiteral("Flac") : QStringLiteral("flac");
    return {};
}

std::optional<TranscodeSizeRecordNames> transcodeSizeRecordNames(const QString& cacheFolder,
                                                                 const QString& sourcePath,
                                                                 const QString& compressRate, bool multiDAP,
                                                                 const QString& dapCode) {
    const QStringList c = sourcePath.split(QLatin1Char('/'));
    const qsizetype n = c.size();
    // A leading slash yields an empty first part: "/Music/Artist/Album/a.mp3" has five parts and
    // passes, "/Artist/Album/a.mp3" has four and gets no names.
    if (n <= 4)
        return std::nullopt;
    const QString c1 = c.at(n - 4), c2 = c.at(n - 3), c3 = c.at(n - 2), c4 = c.at(n - 1);
    // The transcoder writes where these names point: a "." or ".." among them would reach outside
    // the cache folder. An empty one only makes a name that no conversion writes.
    for (const QString& part : {c1, c2, c3, c4})
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    TranscodeSizeRecordNames names;
    const QString tail = c1 + QLatin1Char('/') + c2 + QLatin1Char('/') + c3 + QLatin1Char('/') + c4;
    if (multiDAP) {
        if (!isPlainPathComponent(dapCode))
            return std::nullopt;
        // No separator is added after cacheFolder, so it must end in one. With code "X" and rate
        // "320" the name ends in "X/Music/Artist/Album/a.mp3-320.dat".
        names.current = cacheFolder + dapCode + QLatin1Char('/') + tail + QLatin1Char('-') + compressRate +
                        QStringLiteral(".dat");
    } else {
        names.current = cacheFolder + tail + QLatin1Char('-') + compressRate + QStringLiteral(".dat");
    }
    names.withoutRate = cacheFolder + tail + QStringLiteral(".dat");
    return names;
}

QByteArray transcodeSizeRecordText(qint64 convertedSize, qint64 sourceSize) {
    // No newline at the end: the parser would count a third line and reject the record.
    return QByteArray::number(convertedSize) + '\n' + QByteArray::number(sourceSize);
}

namespace {
// A decimal number as the record holds it, or null.
QVariant decimal(const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? QVariant(v) : QVariant();
}
} // namespace

TranscodeSizes sizesFromTranscodeSizeRecord(const QByteArray& content, qint64 fileSize) {
    TranscodeSizes sizes{fileSize, fileSize};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(content);
    // Decoding happens on conversion to QString, so hasError() means something only after the text
    // is built.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Text that is not UTF-8 is treated like a record of the wrong shape.
    if (decoder.hasError() || lines.size() != 2) {
        sizes.sizeToCopy = qint64(0);
        return sizes;
    }
    sizes.sourceSize = decimal(lines.at(1));
    // For "400\n900" and a file of 900, sizeToCopy becomes 400; for a file of 950 it stays 950
    // while sourceSize reports 900.
    if (sizes.sourceSize.isValid() && sizes.sourceSize.toLongLong() == fileSize)
        sizes.sizeToCopy = decimal(lines.at(0));
    return sizes;
}

TranscodeSizes readTranscodeSizeRecord(const std::optional<TranscodeSizeRecordNames>& names,
                                       qint64 fileSize) {
    if (!names)
        return {fileSize, fileSize};
    QFile file(names->current);
    if (!file.exists())
        file.setFileName(names->withoutRate);
    if (!file.exists())
        return {fileSize, fileSize};
    // A record that exists but cannot be read counts as one of the wrong shape.
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("\n\n");
    return sizesFromTranscodeSizeRecord(content, fileSize);
}

} // namespace library
