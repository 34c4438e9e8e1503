#pragma once
// The lexer of the library file reader: the tags and the character content of an XML property
// list, read through the byte window, with the errors that name a line. It knows elements, not
// values (plistvalues.h) nor the library's shape (libraryxmlreader.cpp). Everything here is
// defined in the class, so that it compiles into the reader's own source as one piece: the reader
// spends its time in these few functions, called for every tag of a large file.

#include "library/xmlbytewindow.h"
#include "platform/format.h"

#include <QByteArrayView>
#include <QString>

#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace library::xmlread {

// The element names of a property list, told apart once per tag rather than by comparing the
// name with each in turn.
enum class Element : quint8 {
    Other,
    Plist,
    Dict,
    Key,
    Array,
    String,
    Integer,
    Real,
    Date,
    Data,
    True,
    False
};

struct Tag {
    QByteArrayView name;
    Element element = Element::Other;
    bool closing = false;
    bool empty = false; // <true/>
};

inline bool sameBytes(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

// The same, for the short byte strings of keys, compared a word at a time without a call.
inline bool sameShortBytes(QByteArrayView a, QByteArrayView b) {
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    const char* x = a.data();
    const char* y = b.data();
    const auto word = [](const char* at) {
        quint64 w;
        std::memcpy(&w, at, 8);
        return w;
    };
    if (n >= 8) {
        if (n > 24)
            return std::memcmp(x, y, size_t(n)) == 0;
        // The first word, the second one when there are more than sixteen bytes, and the last
        // eight bytes, which may overlap those.
        quint64 diff = (word(x) ^ word(y)) | (word(x + n - 8) ^ word(y + n - 8));
        if (n > 16)
            diff |= word(x + 8) ^ word(y + 8);
        return diff == 0;
    }
    for (qsizetype i = 0; i < n; ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

inline Element elementOf(QByteArrayView n) {
    auto is = [n](const char* name) {
        return std::memcmp(n.data(), name, static_cast<size_t>(n.size())) == 0;
    };
    switch (n.size()) {
    case 3:
        return is("key") ? Element::Key : Element::Other;
    case 4:
        return is("dict")   ? Element::Dict
               : is("date") ? Element::Date
               : is("true") ? Element::True
               : is("real") ? Element::Real
               : is("data") ? Element::Data
                            : Element::Other;
    case 5:
        return is("array")   ? Element::Array
               : is("false") ? Element::False
               : is("plist") ? Element::Plist
                             : Element::Other;
    case 6:
        return is("string") ? Element::String : Element::Other;
    case 7:
        return is("integer") ? Element::Integer : Element::Other;
    default:
        return Element::Other;
    }
}

inline bool isSpace(char c) {
    // One test of a mask rather than four comparisons: the indentation of a large file is
    // read a byte at a time.
    constexpr quint64 kSpaces =
        (quint64(1) << ' ') | (quint64(1) << '\n') | (quint64(1) << '\t') | (quint64(1) << '\r');
    return uchar(c) <= ' ' && ((kSpaces >> uchar(c)) & 1);
}

class XmlLexer {
public:
    explicit XmlLexer(QByteArrayView data)
        : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()), sizeHint_(data.size()) {}
    // Reads through `window` from `source`; the window must be empty and reserved. `sizeHint` is
    // the file's size when known (0 when not).
    XmlLexer(Window& window, ByteSource& source, qint64 sizeHint)
        : begin_(window.base()), p_(window.base()), end_(window.base()), window_(&window), source_(&source),
          sizeHint_(sizeHint) {}
    XmlLexer(const XmlLexer&) = delete;
    XmlLexer& operator=(const XmlLexer&) = delete;

protected:
    // ---- errors ----
    bool fail(const char* at, const QString& message) {
        if (error_.isEmpty()) {
            error_ = message;
            errorAt_ = at;
        }
        return false;
    }
    bool fail(const QString& message) { return fail(p_, message); }
    QString errorText() const {
        const char* at = errorAt_ ? errorAt_ : p_;
        if (at > end_)
            at = end_;
        qint64 line = 1 + linesDropped_;
        for (const char* c = begin_; c < at; ++c)
            if (*c == '\n')
                ++line;
        return platform::fmt(QStringLiteral("line %lld: %@"), line, error_);
    }
    bool truncated() {
        return fail(end_, QStringLiteral("the file ends in the middle of the library (truncated?)"));
    }

    // ---- the bytes ----
    // Reads more of the file at end_; false at its end (or when it cannot be read). Nothing moves.
    bool more() {
        if (!source_ || atEnd_)
            return false;
        const qint64 used = end_ - window_->base();
        const qint64 room = std::min(kChunk, window_->reserved() - used);
        if (room <= 0 || !window_->commit(used + room)) {
            readFailed_ = true;
            readError_ = QStringLiteral("not enough memory to read the file");
            atEnd_ = true;
            return false;
        }
        const qint64 got = source_->more(window_->base() + used, room);
        if (got < 0) {
            readFailed_ = true;
            readError_ = source_->error();
        }
        if (got <= 0) {
            atEnd_ = true;
            return false;
        }
        end_ += got;
        return true;
    }
    // Whether `n` bytes from `at` are there, reading more of the file as needed.
    bool have(const char* at, qsizetype n) {
        while (end_ - at < n)
            if (!more())
                return false;
        return true;
    }
    // Between two entries of a dictionary or an array nothing refers to the bytes already read:
    // the consumed ones are dropped and the rest moved to the window's start.
    void settle() {
        if (source_ && p_ - begin_ >= kDropAfter)
            dropConsumed();
    }
    void dropConsumed() {
        linesDropped_ += countLines(begin_, p_);
        const qsizetype left = end_ - p_;
        std::memmove(const_cast<char*>(begin_), p_, static_cast<size_t>(left));
        p_ = begin_;
        end_ = begin_ + left;
    }
    // Every byte of the file passes here once, a megabyte at a time.
    static qint64 countLines(const char* from, const char* to) {
        qint64 n = 0;
        const char* c = from;
#if defined(__SSE2__)
        // Sixteen bytes at a time: each lane counts its line ends, up to 255 before the lanes
        // are summed.
        const __m128i nl = _mm_set1_epi8('\n');
        const __m128i zero = _mm_setzero_si128();
        const auto sum = [&](__m128i lanes) {
            const __m128i sums = _mm_sad_epu8(lanes, zero);
            n += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
        };
        const auto ends = [nl](const char* at) {
            return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), nl);
        };
        // Sixty-four bytes a round in four independent sets of lanes.
        while (to - c >= 64) {
            __m128i a = zero, b = zero, d = zero, e = zero;
            for (int round = 0; round < 255 && to - c >= 64; ++round, c += 64) {
                a = _mm_sub_epi8(a, ends(c));
                b = _mm_sub_epi8(b, ends(c + 16));
                d = _mm_sub_epi8(d, ends(c + 32));
                e = _mm_sub_epi8(e, ends(c + 48));
            }
            sum(a), sum(b), sum(d), sum(e);
        }
        if (to - c >= 16) {
            __m128i lanes = zero;
            for (; to - c >= 16; c += 16)
                lanes = _mm_sub_epi8(lanes, ends(c));
            sum(lanes);
        }
#endif
        for (; c < to; ++c)
            n += *c == '\n';
        return n;
    }

    // ---- lexical ----
    // Skips white space, comments and processing instructions between elements. Any other text
    // there is an error: a property list carries text only inside its value elements.
    bool skipMisc() {
        for (;;) {
            while ((p_ < end_ || more()) && isSpace(*p_))
                ++p_;
            if (p_ >= end_)
                return true;
            if (*p_ != '<')
                return fail(QStringLiteral("unexpected text between elements"));
            if (have(p_, 4) && std::memcmp(p_, "<!--", 4) == 0) {
                const char* close = findSeq(p_ + 4, "-->");
                if (!close)
                    return truncated();
                p_ = close + 3;
                continue;
            }
            if (have(p_, 2) && p_[1] == '?') {
                const char* close = findSeq(p_ + 2, "?>");
                if (!close)
                    return truncated();
                p_ = close + 2;
                continue;
            }
            return true;
        }
    }

    const char* findSeq(const char* from, const char* seq) {
        const qsizetype n = qsizetype(std::strlen(seq));
        const char* c = from;
        for (;;) {
            while (c < end_) {
                const char* hit =
                    static_cast<const char*>(std::memchr(c, seq[0], static_cast<size_t>(end_ - c)));
                if (!hit) {
                    c = end_;
                    break;
                }
                c = hit;
                if (end_ - c < n)
                    break; // the rest of it is not read yet
                if (std::memcmp(c, seq, static_cast<size_t>(n)) == 0)
                    return c;
                ++c;
            }
            if (!more())
                return nullptr;
        }
    }

    // Skips the document type declaration. Its internal subset may declare entities; they are
    // never expanded (a reference to one is an error later), and nothing is ever fetched.
    bool skipDoctype() {
        const char* c = p_ + 9;
        int bracket = 0;
        char quote = 0;
        for (; c < end_ || more(); ++c) {
            if (quote) {
                if (*c == quote)
                    quote = 0;
            } else if (*c == '"' || *c == '\'') {
                quote = *c;
            } else if (*c == '[') {
                ++bracket;
            } else if (*c == ']') {
                --bracket;
            } else if (*c == '>' && bracket <= 0) {
                p_ = c + 1;
                return true;
            }
        }
        return truncated();
    }

    // Reads the tag at p_ (which is '<').
    bool readTag(Tag& tag) {
        if (p_ >= end_ && !more())
            return truncated();
        if (*p_ != '<')
            return fail(QStringLiteral("an element was expected"));
        if (readPlainTag(tag))
            return true;
        const char* start = p_;
        ++p_;
        tag.closing = false;
        tag.empty = false;
        if ((p_ < end_ || more()) && *p_ == '/') {
            tag.closing = true;
            ++p_;
        }
        const char* nameStart = p_;
        while ((p_ < end_ || more()) && !isSpace(*p_) && *p_ != '>' && *p_ != '/')
            ++p_;
        if (p_ >= end_)
            return truncated();
        tag.name = QByteArrayView(nameStart, p_ - nameStart);
        tag.element = elementOf(tag.name);
        if (tag.name.isEmpty())
            return fail(start, QStringLiteral("an element without a name"));
        // Attributes (only <plist version="1.0"> has any) are skipped.
        char quote = 0;
        while (p_ < end_ || more()) {
            const char c = *p_;
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                ++p_;
                return true;
            } else if (c == '/' && have(p_, 2) && p_[1] == '>') {
                if (tag.closing)
                    return fail(start, QStringLiteral("a malformed closing element"));
                tag.empty = true;
                p_ += 2;
                return true;
            }
            ++p_;
        }
        return truncated();
    }

    // The usual tag, already read into memory and without attributes ("<key>", "</dict>",
    // "<true/>"), read in one step; false (nothing read) for any other, which readTag reads.
    bool readPlainTag(Tag& tag) {
        constexpr qsizetype kLongest = 16;
        const char* s = p_ + 1;
        const auto* gt = static_cast<const char*>(
            std::memchr(s, '>', static_cast<size_t>(std::min<qsizetype>(end_ - s, kLongest))));
        if (!gt)
            return false;
        const bool closing = *s == '/';
        s += closing;
        const char* e = gt;
        const bool empty = e > s && e[-1] == '/';
        e -= empty;
        if (s == e || (closing && empty))
            return false;
        for (const char* c = s; c < e; ++c)
            if (isSpace(*c) || *c == '/' || *c == '"' || *c == '\'')
                return false;
        tag.name = QByteArrayView(s, e - s);
        tag.element = elementOf(tag.name);
        tag.closing = closing;
        tag.empty = empty;
        p_ = gt + 1;
        return true;
    }

    bool nextTag(Tag& tag) {
        return skipMisc() && readTag(tag);
    }

    // ---- plain forms, read in one step ----
    // The usual entries of a library file are read by looking for their exact bytes among those
    // already in the window, rather than tag by tag. These helpers never read more of the file and
    // never fail: a caller that finds anything else reads the same bytes by the general path.

    // Whether the bytes at `at` are `literal`, all of them read already.
    template <size_t N> bool plainAt(const char* at, const char (&literal)[N]) const {
        return end_ - at >= qsizetype(N - 1) && std::memcmp(at, literal, N - 1) == 0;
    }
    // The first byte from `at` that is not white space, or end_.
    const char* plainSpace(const char* at) const {
        // A value most often follows its key directly.
        if (at < end_ && !isSpace(*at))
            return at;
#if defined(__SSE2__)
        // The indentation between the entries of a large file, sixteen bytes at a time: a line
        // end and a few tabs before nearly every element.
        const __m128i sp = _mm_set1_epi8(' '), nl = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'),
                      cr = _mm_set1_epi8('\r');
        while (end_ - at >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sp), _mm_cmpeq_epi8(v, nl)),
                                               _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)));
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
            if (other)
                return at + __builtin_ctz(other);
            at += 16;
        }
#endif
        while (at < end_ && isSpace(*at))
            ++at;
        return at;
    }
    // The end of plain character content from `from`: the first '<', or nullptr when the content
    // holds a '&' or a carriage return (it needs decoding) or runs past the bytes read.
    const char* plainContentEnd(const char* from) const {
        const char* c = from;
#if defined(__SSE2__)
        // Sixteen bytes at a time: texts such as locations run to a hundred bytes and more.
        const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
        while (end_ - c >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
            const int hits = _mm_movemask_epi8(_mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)), _mm_cmpeq_epi8(v, cr)));
            if (hits) {
                c += __builtin_ctz(static_cast<unsigned>(hits));
                return *c == '<' ? c : nullptr;
            }
            c += 16;
        }
#endif
        for (; c < end_; ++c) {
            if (*c == '<')
                return c;
            if (*c == '&' || *c == '\r')
                return nullptr;
        }
        return nullptr;
    }

    bool expectClose(QByteArrayView name) {
        Tag t;
        if (!readTag(t))
            return false;
        if (!t.closing || !sameBytes(t.name, name))
            return fail(platform::fmt(QStringLiteral("<%@> was not closed"), QString::fromLatin1(name)));
        return true;
    }

    // Reads the character content of an element up to its closing tag. `raw` is the undecoded
    // text when it needs no decoding; otherwise the decoded text is in `decoded`.
    bool readContent(QByteArrayView name, QByteArrayView& raw, QByteArray& decoded, bool& isDecoded) {
        const char* start = p_;
        const char* lt = findLt(p_);
        if (!lt)
            return truncated();
        QByteArrayView text(start, lt - start);
        const bool simple = !std::memchr(start, '&', static_cast<size_t>(text.size())) &&
                            !std::memchr(start, '\r', static_cast<size_t>(text.size())) &&
                            !(have(lt, 9) && std::memcmp(lt, "<![CDATA[", 9) == 0);
        if (simple) {
            p_ = lt;
            raw = text;
            isDecoded = false;
            return expectClose(name);
        }
        decoded.clear();
        for (;;) {
            lt = findLt(p_);
            if (!lt)
                return truncated();
            if (!decodeInto(decoded, p_, lt))
                return false;
            p_ = lt;
            if (have(p_, 9) && std::memcmp(p_, "<![CDATA[", 9) == 0) {
                const char* close = findSeq(p_ + 9, "]]>");
                if (!close)
                    return truncated();
                decoded.append(p_ + 9, close - (p_ + 9));
                p_ = close + 3;
                continue;
            }
            break;
        }
        isDecoded = true;
        return expectClose(name);
    }

    // The next '<' from `from`, reading more of the file as needed; nullptr at its end.
    const char* findLt(const char* from) {
        for (const char* c = from;;) {
            if (c < end_)
                if (const void* lt = std::memchr(c, '<', static_cast<size_t>(end_ - c)))
                    return static_cast<const char*>(lt);
            c = end_;
            if (!more())
                return nullptr;
        }
    }

    bool decodeInto(QByteArray& out, const char* from, const char* to) {
        for (const char* c = from; c < to; ++c) {
            if (*c == '\r') {
                out.append('\n');
                if (c + 1 < to && c[1] == '\n')
                    ++c;
                continue;
            }
            if (*c != '&') {
                out.append(*c);
                continue;
            }
            const char* semi = static_cast<const char*>(std::memchr(c, ';', static_cast<size_t>(to - c)));
            if (!semi)
                return fail(c, QStringLiteral("an unterminated entity reference"));
            QByteArrayView ent(c + 1, semi - c - 1);
            if (ent == "amp")
                out.append('&');
            else if (ent == "lt")
                out.append('<');
            else if (ent == "gt")
                out.append('>');
            else if (ent == "quot")
                out.append('"');
            else if (ent == "apos")
                out.append('\'');
            else if (ent.size() >= 2 && ent[0] == '#') {
                quint32 code = 0;
                const bool hex = ent[1] == 'x' || ent[1] == 'X';
                const char* digits = ent.data() + (hex ? 2 : 1);
                auto res = std::from_chars(digits, semi, code, hex ? 16 : 10);
                if (res.ec != std::errc() || res.ptr != semi || code == 0 || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF))
                    return fail(c, QStringLiteral("a bad character reference"));
                const char32_t cp = code;
                out.append(QString::fromUcs4(&cp, 1).toUtf8());
            } else {
                return fail(c, platform::fmt(QStringLiteral("the entity &%@; is not expanded"),
                                             QString::fromUtf8(ent)));
            }
            c = semi;
        }
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Window* window_ = nullptr;
    ByteSource* source_ = nullptr;
    qint64 sizeHint_ = 0;
    bool atEnd_ = false;
    bool readFailed_ = false;
    QString readError_;
    qint64 linesDropped_ = 0;
    QString error_;
    const char* errorAt_ = nullptr;
};

} // namespace library::xmlread
