/*
 * Turns file URL texts into local paths, and names into single path components. For a path, the
 * URL's prefix is measured, what follows it is percent-decoded, and the result is checked for a
 * zero character; both overloads of filePathFromLocation end in that same check. Decoding tries a
 * quick pass for ASCII first and falls back to one over UTF-8 bytes. Failure is an empty optional,
 * with a reason written only when the caller gave a place for it. No state is kept between calls.
 */
#include "library/location.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

#include <sys/stat.h>

namespace library {

namespace {
// Gives -1 for anything but a hexadecimal digit, so callers must test the sign before combining
// two digits.
int hexValue(char16_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

namespace {
// The decoding of a text of ASCII units whose escapes all stand for ASCII bytes (nearly every
// location): the bytes are the characters. Nothing when the text needs the general decoding;
// an empty optional inside when it does not decode.
std::optional<std::optional<QString>> percentDecodeASCII(const QString& text) {
    const qsizetype n = text.size();
    const QChar* in = text.constData();
    // Sized for the longest result: an escape turns three units into one, so length never passes
    // i, and truncate cuts off the part left uninitialised.
    QString out(n, Qt::Uninitialized);
    QChar* o = out.data();
    qsizetype length = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = in[i].unicode();
        if (u >= 0x80)
            return std::nullopt;
        if (u != '%') {
            o[length++] = QChar(u);
            continue;
        }
        // Two units must follow the "%": in "a%4", i is 1 and n is 3, so the escape is broken. The
        // inner optional is the empty one, which makes this the final answer, with no second pass.
        if (i + 2 >= n)
            return std::optional<QString>();
        const int hi = hexValue(in[i + 1].unicode());
        const int lo = hexValue(in[i + 2].unicode());
        if (hi < 0 || lo < 0)
            return std::optional<QString>();
        const int byte = hi * 16 + lo;
        // Such a byte is only part of a character: "%C3%A9" is two bytes but one letter, so the
        // bytes must be decoded together.
        if (byte >= 0x80)
            return std::nullopt;
        o[length++] = QChar(char16_t(byte));
        i += 2;
    }
    out.truncate(length);
    return std::optional<QString>(out);
}
} // namespace

std::optional<QString> percentDecodeStrict(const QString& text) {
    if (!text.contains(QLatin1Char('%')))
        return text;
    // The outer optional says whether the quick pass settled the matter; the inner one, perhaps
    // empty, is then the result.
    if (auto ascii = percentDecodeASCII(text))
        return *ascii;
    // Decoded in place: an escape is three bytes and gives one.
    QByteArray bytes = text.toUtf8();
    char* out = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype length = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = out[i];
        if (c != '%') {
            out[length++] = c;
            continue;
        }
        if (i + 2 >= n)
            return std::nullopt;
        const int hi = hexValue(static_cast<unsigned char>(out[i + 1]));
        const int lo = hexValue(static_cast<unsigned char>(out[i + 2]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The write position never passes i, so the bytes still to be read are intact. A decoded
        // byte is not looked at again: "%2541" gives "%41", not "A".
        out[length++] = static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    bytes.truncate(length);
    // Stateless makes a sequence cut short at the end an error, rather than one held back for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

namespace {
// The length of the file URL's prefix before the path's "/"; 0 when the text is not a file URL.
qsizetype fileURLPrefixLength(const QString& location) {
    // One less than the 17 characters matched, so the path keeps its leading "/".
    if (location.startsWith(QLatin1String("file://localhost/"), Qt::CaseInsensitive))
        return 16;
    if (location.startsWith(QLatin1String("file:///"), Qt::CaseInsensitive))
        return 7;
    return 0;
}

std::optional<QString> checkedFilePath(std::optional<QString> decoded, QString* error) {
    if (!decoded) {
        if (error)
            *error = QStringLiteral("the location does not decode to a path");
        return std::nullopt;
    }
    // "%00" decodes to this character, which would end the path early in a C string.
    if (decoded->contains(QChar(0))) {
        if (error)
            *error = QStringLiteral("the location holds a zero character");
        return std::nullopt;
    }
    return decoded;
}

std::optional<QString> notAFileURL(QString* error) {
    if (error)
        *error = QStringLiteral("not a file URL");
    return std::nullopt;
}
} // namespace

std::optional<QString> filePathFromLocation(const QString& location, QString* error) {
    const qsizetype prefix = fileURLPrefixLength(location);
    if (prefix == 0)
        return notAFileURL(error);
    return checkedFilePath(percentDecodeStrict(location.mid(prefix)), error);
}

std::optional<QString> filePathFromLocation(const QString& location, const std::optional<QString>& decoded,
                                            QString* error) {
    const qsizetype prefix = fileURLPrefixLength(location);
    if (prefix == 0)
        return notAFileURL(error);
    return checkedFilePath(decoded ? std::optional<QString>(decoded->mid(prefix)) : std::nullopt, error);
}

std::optional<QString> pathInOtherNormalForm(const QString& path) {
    const QChar* units = path.constData();
    if (std::all_of(units, units + path.size(), [](QChar c) { return c.unicode() < 0x80; }))
        return std::nullopt;
    for (const auto form : {QString::NormalizationForm_C, QString::NormalizationForm_D}) {
        QString other = path.normalized(form);
        struct ::stat st {};
        // The comparison comes first, so a form equal to the path costs no look at the file
        // system.
        if (other != path && ::stat(QFile::encodeName(other).constData(), &st) == 0)
            return other;
    }
    return std::nullopt;
}

QString displayPathOfFolderURL(const QString& text) {
    QString t = text;
    t.remove(QStringLiteral("file:///localhost"));
    t.remove(QStringLiteral("file://localhost"));
    t.remove(QStringLiteral("file:/localhost"));
    // The fallback is t, so the prefixes stay removed even when an escape is broken.
    return percentDecodeStrict(t).value_or(t);
}

bool isPlainPathComponent(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString safePathComponent(const QString& name) {
    if (isPlainPathComponent(name))
        return name;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString(qMax<qsizetype>(name.size(), 1), QLatin1Char('_'));
    QString safe = name;
    // Each unit is replaced by one other, so the length stays: "a/b" becomes "a_b".
    safe.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    return safe;
}

} // namespace library
