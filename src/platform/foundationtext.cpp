#include "platform/foundationtext.h"

#include <algorithm>

#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace platform {

namespace {

// U+00A0 to U+00FF in order: what each becomes in 7-bit ASCII ("" for nothing). The result is
// a name, and a "/" in it would split the name into folders on the player ("Part ½" became a
// folder "Part 1" holding "2"): the fractions take "-" and the division sign is "-" alone.
constexpr const char* kLatin1ToASCII[96] = {
    " ",  "!",   "c", "L",  "$",   "Y",   "|",   "",  // A0-A7: nbsp ¡ ¢ £ ¤ ¥ ¦ §
    "",   "(C)", "a", "<<", "",    "-",   "(R)", "",  // A8-AF: ¨ © ª « ¬ shy ® ¯
    "",   "+-",  "2", "3",  "",    "",    "",    "",  // B0-B7: ° ± ² ³ ´ µ ¶ ·
    "",   "1",   "o", ">>", "1-4", "1-2", "3-4", "?", // B8-BF: ¸ ¹ º » ¼ ½ ¾ ¿
    "A",  "A",   "A", "A",  "A",   "A",   "AE",  "C", // C0-C7
    "E",  "E",   "E", "E",  "I",   "I",   "I",   "I", // C8-CF
    "TH", "N",   "O", "O",  "O",   "O",   "O",   "X", // D0-D7: Ð Ñ Ò Ó Ô Õ Ö ×
    "O",  "U",   "U", "U",  "U",   "Y",   "th",  "s", // D8-DF: Ø Ù Ú Û Ü Ý Þ ß
    "a",  "a",   "a", "a",  "a",   "a",   "ae",  "c", // E0-E7
    "e",  "e",   "e", "e",  "i",   "i",   "i",   "i", // E8-EF
    "TH", "n",   "o", "o",  "o",   "o",   "o",   "-", // F0-F7: ð ñ ò ó ô õ ö ÷
    "o",  "u",   "u", "u",  "u",   "y",   "th",  "y", // F8-FF: ø ù ú û ü ý þ ÿ
};

const icu::Normalizer2* canonicalDecomposition() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    return nfd;
}

bool isSpaceSeparator(UChar32 c) {
    return u_charType(c) == U_SPACE_SEPARATOR;
}

// One BMP unit that is not part of a surrogate pair.
void appendASCIIForUnit(char16_t u, QString& out) {
    if (u < 0x80) {
        out += QChar(u);
        return;
    }
    if (u >= 0xA0 && u <= 0xFF) {
        out += QLatin1String(kLatin1ToASCII[u - 0xA0]);
        return;
    }
    if (U16_IS_SURROGATE(u)) {
        out += QLatin1Char('?');
        return;
    }
    if (isSpaceSeparator(u)) {
        out += QLatin1Char(' ');
        return;
    }
    if (u == 0x2026) {
        out += QLatin1String("...");
        return;
    }
    if (const icu::Normalizer2* nfd = canonicalDecomposition()) {
        icu::UnicodeString decomposition;
        if (nfd->getDecomposition(u, decomposition) && decomposition.length() > 0) {
            const char16_t first = decomposition.charAt(0);
            // A full decomposition starts with a character that does not decompose again, so
            // this goes one level deep at most.
            if (first != u) {
                appendASCIIForUnit(first, out);
                return;
            }
        }
    }
    out += QLatin1Char('?');
}

bool isCaseIgnorable(UChar32 c) {
    if (c == 0x27 || c == 0xAD || c == 0x2019)
        return true;
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
    case U_MODIFIER_LETTER:
    case U_MODIFIER_SYMBOL:
        return true;
    default:
        return false;
    }
}

enum class Mapping { Title, Lower, Upper };

// The full mapping of a text under the root locale.
void appendMapped(const char16_t* src, int32_t length, Mapping mapping, QString& out) {
    char16_t buffer[32];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    switch (mapping) {
    case Mapping::Title:
        // The whole text is one "word", so no break iterator is made: only its first character
        // is title-cased, and the rest (none, for one code point) is left alone.
        n = icu::CaseMap::toTitle(
            "", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE,
            nullptr, src, length, buffer, 32, nullptr, status);
        break;
    case Mapping::Lower:
        n = icu::CaseMap::toLower("", 0, src, length, buffer, 32, nullptr, status);
        break;
    case Mapping::Upper:
        n = icu::CaseMap::toUpper("", 0, src, length, buffer, 32, nullptr, status);
        break;
    }
    if (U_SUCCESS(status) && n <= 32) {
        out.append(reinterpret_cast<const QChar*>(buffer), n);
        return;
    }
    out.append(reinterpret_cast<const QChar*>(src), length);
}

QString mapWhole(const QString& text, Mapping mapping) {
    const auto* src = reinterpret_cast<const char16_t*>(text.utf16());
    const int32_t length = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    auto run = [&](char16_t* dest, int32_t capacity) {
        status = U_ZERO_ERROR;
        return mapping == Mapping::Upper
                   ? icu::CaseMap::toUpper("", 0, src, length, dest, capacity, nullptr, status)
                   : icu::CaseMap::toLower("", 0, src, length, dest, capacity, nullptr, status);
    };
    QString out(qMax<qsizetype>(length * 3, 1), Qt::Uninitialized);
    int32_t n = run(reinterpret_cast<char16_t*>(out.data()), static_cast<int32_t>(out.size()));
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(n);
        n = run(reinterpret_cast<char16_t*>(out.data()), static_cast<int32_t>(out.size()));
    }
    if (U_FAILURE(status))
        return text;
    out.truncate(n);
    return out;
}

} // namespace

QString lossyASCII(const QString& text) {
    const qsizetype n = text.size();
    // Most names are ASCII already: they come back as they are, and a text with other units
    // is copied up to the first of them in one go.
    qsizetype i = 0;
    const QChar* units = text.constData();
    while (i < n && units[i].unicode() < 0x80)
        ++i;
    if (i == n && n > 0)
        return text;
    QString out;
    out.reserve(n + 8);
    out.append(units, i);
    for (; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            out += QChar(u);
        } else if (U16_IS_LEAD(u) && i + 1 < n && U16_IS_TRAIL(text.at(i + 1).unicode())) {
            out += QLatin1Char('?');
            ++i;
        } else {
            appendASCIIForUnit(u, out);
        }
    }
    return out;
}

namespace {
// The capitalisation of a text of ASCII units only, into a text of the same length.
QString capitalizedASCII(const QString& text) {
    QString out(text.size(), Qt::Uninitialized);
    QChar* d = out.data();
    bool afterCased = false;
    for (const QChar c : text) {
        char16_t u = c.unicode();
        if (afterCased && u >= 'A' && u <= 'Z')
            u += 'a' - 'A';
        else if (!afterCased && u >= 'a' && u <= 'z')
            u -= 'a' - 'A';
        *d++ = QChar(u);
        // The apostrophe and the two ASCII modifier symbols (^ and `) are case-ignorable.
        if (u != 0x27 && u != 0x5E && u != 0x60)
            afterCased = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    }
    return out;
}
} // namespace

QString capitalizedString(const QString& text) {
    const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
    const int32_t n = static_cast<int32_t>(text.size());
    if (std::all_of(s, s + n, [](char16_t u) { return u < 0x80; }))
        return capitalizedASCII(text);
    QString out;
    out.reserve(text.size());
    bool afterCased = false;
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(s, i, n, c);
        const int32_t length = i - start;
        if (c < 0x80) {
            // Plain ASCII needs no table: letters are the only cased characters there.
            char16_t u = static_cast<char16_t>(c);
            if (afterCased && u >= 'A' && u <= 'Z')
                u += 'a' - 'A';
            else if (!afterCased && u >= 'a' && u <= 'z')
                u -= 'a' - 'A';
            out += QChar(u);
            // The apostrophe and the two ASCII modifier symbols (^ and `) are case-ignorable.
            if (u != 0x27 && u != 0x5E && u != 0x60)
                afterCased = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
            continue;
        }
        appendMapped(s + start, length, afterCased ? Mapping::Lower : Mapping::Title, out);
        if (!isCaseIgnorable(c))
            afterCased = u_hasBinaryProperty(c, UCHAR_CASED);
    }
    return out;
}

QString uppercaseString(const QString& text) {
    return mapWhole(text, Mapping::Upper);
}

QString lowercaseString(const QString& text) {
    return mapWhole(text, Mapping::Lower);
}

bool isTrimmedWhitespace(char16_t unit) {
    return unit == u'\t' || unit == u' ' ||
           (unit >= 0x80 && !U16_IS_SURROGATE(unit) && isSpaceSeparator(unit));
}

QString trimmingLeadingWhitespace(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && isTrimmedWhitespace(text.at(i).unicode()))
        ++i;
    return text.mid(i);
}

QString trimmingWhitespace(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmedWhitespace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isTrimmedWhitespace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

QString lastPathComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {
// The index of the "." that starts the extension, or -1.
qsizetype extensionDot(const QString& path) {
    const qsizetype componentStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > componentStart ? dot : -1;
}
} // namespace

QString pathExtension(const QString& path) {
    const qsizetype dot = extensionDot(path);
    return dot < 0 ? QString() : path.mid(dot + 1);
}

QString stringByDeletingPathExtension(const QString& path) {
    const qsizetype dot = extensionDot(path);
    return dot < 0 ? path : path.left(dot);
}

QString stringByDeletingLastPathComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

} // namespace platform
