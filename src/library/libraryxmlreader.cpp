#include "library/libraryxmlreader.h"

#include "platform/format.h"

#include <QByteArrayView>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sys/mman.h>

namespace library {

namespace {

using Id = RecordKeys::Id;

// Texts up to this length are shared between records: artists, albums, genres and kinds repeat
// across thousands of tracks, and one shared copy of each keeps a large library small.
constexpr qsizetype kShareLimit = 48;

// Dictionaries and arrays are read by recursion, one level of the stack per level of the file. A
// real library nests a handful of levels; a damaged or hostile file could nest hundreds of
// thousands and overflow the stack, so nesting beyond this fails the load instead.
constexpr int kMaxNesting = 256;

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

bool sameBytes(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

Element elementOf(QByteArrayView n) {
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

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// Where the parser's bytes come from when they are not all in memory from the start: `more`
// appends the next bytes of the file at `to` (at most `room`) and answers how many, 0 at the end
// of the file, or -1 when the read failed (`error` says why).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 more(char* to, qint64 room) = 0;
    virtual QString error() const = 0;
};

// The window a file is read through. Its address range is reserved once, at most a few chunks
// of it are ever written, and it never moves, so every pointer into it stays valid while the
// file is read. Consumed bytes are dropped only between the entries of a dictionary or an array
// (settle()), where nothing refers to them any more; the rest move down to the start.
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        if (base_)
            ::munmap(base_, static_cast<size_t>(reserved_));
    }

    // Reserves the address range without taking memory: pages are made usable as bytes arrive.
    bool reserve(qint64 size) {
        void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            return false;
        base_ = static_cast<char*>(p);
        reserved_ = size;
        return true;
    }
    char* base() const { return base_; }
    qint64 reserved() const { return reserved_; }
    // Makes the first `size` bytes usable; false when memory is short.
    bool commit(qint64 size) {
        if (size <= committed_)
            return true;
        constexpr qint64 kStep = 1024 * 1024;
        const qint64 to = std::min(reserved_, (size + kStep - 1) / kStep * kStep);
        if (::mprotect(base_ + committed_, static_cast<size_t>(to - committed_), PROT_READ | PROT_WRITE) != 0)
            return false;
        committed_ = to;
        return true;
    }

private:
    char* base_ = nullptr;
    qint64 reserved_ = 0;
    qint64 committed_ = 0;
};

// Bytes are read this many at a time, and consumed ones dropped once there are this many times
// four: the window then stays a few megabytes however large the file, and the pages it touches
// are the same ones over and over. Memory never touched before costs a page fault and a page of
// zeros at its first write, and on a virtual machine often a fault of the host as well; for a
// whole file of a hundred megabytes that was as much as a third of the load.
constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kDropAfter = 4 * kChunk;

// Short byte strings kept for the whole load, packed into a few large blocks rather than one
// allocation each: the views it hands out stay valid until it goes.
class ByteStore {
public:
    QByteArrayView keep(QByteArrayView bytes) {
        constexpr qsizetype kBlock = 64 * 1024;
        if (bytes.size() > kBlock / 4) {
            large_.append(QByteArray(bytes.data(), bytes.size()));
            return QByteArrayView(large_.last());
        }
        if (blocks_.isEmpty() || kBlock - used_ < bytes.size()) {
            blocks_.append(QByteArray(kBlock, Qt::Uninitialized));
            used_ = 0;
        }
        char* at = blocks_.last().data() + used_;
        std::memcpy(at, bytes.data(), static_cast<size_t>(bytes.size()));
        used_ += bytes.size();
        return QByteArrayView(at, bytes.size());
    }

private:
    QList<QByteArray> blocks_; // the last one is being filled
    QList<QByteArray> large_;
    qsizetype used_ = 0;
};

class Parser {
public:
    explicit Parser(QByteArrayView data)
        : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()), sizeHint_(data.size()) {}
    // Reads through `window` from `source`; the window must be empty and reserved. `sizeHint` is
    // the file's size when known (0 when not).
    Parser(Window& window, ByteSource& source, qint64 sizeHint)
        : begin_(window.base()), p_(window.base()), end_(window.base()), window_(&window), source_(&source),
          sizeHint_(sizeHint) {}

    LibraryModelPtr run(QString* error) {
        auto model = std::make_shared<LibraryModel>();
        if (window_ && !have(p_, 1) && !readFailed_ && error_.isEmpty()) {
            if (error)
                *error = QStringLiteral("the file is empty");
            return nullptr;
        }
        if (!parseDocument(*model)) {
            if (error)
                *error = readFailed_ ? readError_ : errorText();
            return nullptr;
        }
        if (readFailed_) {
            if (error)
                *error = readError_;
            return nullptr;
        }
        return model;
    }

private:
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
        if (!source_ || p_ - begin_ < kDropAfter)
            return;
        linesDropped_ += countLines(begin_, p_);
        const qsizetype left = end_ - p_;
        std::memmove(const_cast<char*>(begin_), p_, static_cast<size_t>(left));
        p_ = begin_;
        end_ = begin_ + left;
    }
    static qint64 countLines(const char* from, const char* to) {
        qint64 n = 0;
        for (const char* c = from; c < to; ++c)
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

    bool nextTag(Tag& tag) { return skipMisc() && readTag(tag); }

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

    // ---- values ----
    // `hit` (when given) tells whether a shared text was found in the table. A track's texts
    // (`forTrack`) are made in the records' arena.
    bool readText(const Tag& open, QString& out, bool share, bool* hit = nullptr, bool forTrack = false) {
        if (open.empty) {
            out = QString();
            return true;
        }
        QByteArrayView raw;
        bool isDecoded = false;
        if (!readContent(open.name, raw, scratch_, isDecoded))
            return false;
        if (isDecoded) {
            out = QString::fromUtf8(scratch_);
            return true;
        }
        if (share && raw.size() <= kShareLimit) {
            auto it = shared_.constFind(raw);
            if (it != shared_.constEnd()) {
                out = it.value();
                if (hit)
                    *hit = true;
                return true;
            }
            out = forTrack ? recordArena_.text(raw) : QString::fromUtf8(raw);
            // The table keeps its own copy of the bytes: the file's are dropped as the read goes on.
            shared_.insert(sharedBytes_.keep(raw), out);
            return true;
        }
        out = forTrack ? recordArena_.text(raw) : QString::fromUtf8(raw);
        return true;
    }

    bool readRaw(const Tag& open, QByteArrayView& out) {
        if (open.empty) {
            out = {};
            return true;
        }
        bool isDecoded = false;
        if (!readContent(open.name, out, scratch_, isDecoded))
            return false;
        if (isDecoded)
            out = QByteArrayView(scratch_);
        return true;
    }

    bool readInteger(const Tag& open, qint64& out) {
        QByteArrayView raw;
        const char* at = p_;
        if (!readRaw(open, raw))
            return false;
        raw = raw.trimmed();
        const char* b = raw.data();
        const char* e = b + raw.size();
        if (b != e && *b == '+')
            ++b;
        auto res = std::from_chars(b, e, out);
        if (res.ec == std::errc::result_out_of_range) {
            // Unsigned 64-bit values beyond the signed range keep their bits.
            quint64 u = 0;
            auto ures = std::from_chars(b, e, u);
            if (ures.ec == std::errc() && ures.ptr == e) {
                out = static_cast<qint64>(u);
                return true;
            }
        }
        if (res.ec != std::errc() || res.ptr != e || b == e)
            return fail(at, QStringLiteral("an <integer> that is not a number"));
        return true;
    }

    bool readReal(const Tag& open, double& out) {
        QByteArrayView raw;
        const char* at = p_;
        if (!readRaw(open, raw))
            return false;
        raw = raw.trimmed();
        bool ok = false;
        out = QByteArray(raw.data(), raw.size()).toDouble(&ok);
        if (!ok)
            return fail(at, QStringLiteral("a <real> that is not a number"));
        return true;
    }

    bool readDate(const Tag& open, QDateTime& out) {
        QByteArrayView raw;
        const char* at = p_;
        if (!readRaw(open, raw))
            return false;
        raw = raw.trimmed();
        // The usual form, "2019-03-04T12:34:56Z", is read by hand: it is on every track, often
        // several times, and the general parser costs more than the rest of the track.
        const char* s = raw.data();
        auto num = [s](int from, int len) {
            int v = 0;
            for (int i = from; i < from + len; ++i) {
                if (s[i] < '0' || s[i] > '9')
                    return -1;
                v = v * 10 + (s[i] - '0');
            }
            return v;
        };
        if (raw.size() == 20 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
            s[19] == 'Z') {
            const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
                      se = num(17, 2);
            if (y >= 0 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h < 24 && mi >= 0 &&
                mi < 60 && se >= 0 && se < 61) {
                const qint64 secs =
                    daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                    mi * 60 + se;
                // Qt::UTC, not a time zone object: the date then fits in the value itself, where
                // a zone would give every date of every track a block of its own.
                out = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
                return true;
            }
        }
        out = QDateTime::fromString(QString::fromLatin1(raw), Qt::ISODate);
        if (!out.isValid())
            return fail(at, QStringLiteral("a <date> that is not a date"));
        out = out.toUTC();
        return true;
    }

    // Reads one more level of dictionaries or arrays, within the nesting limit.
    template <typename F> bool nested(F&& parse) {
        if (depth_ >= kMaxNesting)
            return fail(platform::fmt(QStringLiteral("dictionaries and arrays are nested more than %d deep"),
                                      kMaxNesting));
        ++depth_;
        const bool ok = parse();
        --depth_;
        return ok;
    }

    // Any value, as a QVariant.
    bool parseValue(const Tag& open, QVariant& out, bool share) {
        if (open.closing)
            return fail(QStringLiteral("a value was expected"));
        const QByteArrayView n = open.name;
        const Element e = open.element;
        if (e == Element::String) {
            QString s;
            if (!readText(open, s, share))
                return false;
            out = QVariant(s);
        } else if (e == Element::Integer) {
            qint64 v = 0;
            if (!readInteger(open, v))
                return false;
            out = QVariant(v);
        } else if (e == Element::True || e == Element::False) {
            if (!open.empty && !expectClose(n))
                return false;
            out = QVariant(e == Element::True);
        } else if (e == Element::Date) {
            QDateTime d;
            if (!readDate(open, d))
                return false;
            out = QVariant(d);
        } else if (e == Element::Real) {
            double v = 0;
            if (!readReal(open, v))
                return false;
            out = QVariant(v);
        } else if (e == Element::Data) {
            QByteArrayView raw;
            if (!readRaw(open, raw))
                return false;
            out = QVariant(QByteArray::fromBase64(QByteArray(raw.data(), raw.size())));
        } else if (e == Element::Dict) {
            QVariantMap map;
            if (!open.empty && !nested([&] { return parseDict(map); }))
                return false;
            out = QVariant(map);
        } else if (e == Element::Array) {
            QVariantList list;
            if (!open.empty && !nested([&] { return parseArray(list); }))
                return false;
            out = QVariant(list);
        } else {
            return fail(
                platform::fmt(QStringLiteral("<%@> is not a property-list value"), QString::fromUtf8(n)));
        }
        return true;
    }

    // Reads "<key>...</key>" or the end of the dictionary. Answers false on error; sets `done`
    // at the end.
    bool readKey(QByteArrayView& key, bool& done) {
        Tag t;
        if (!nextTag(t))
            return false;
        if (t.closing) {
            if (t.element != Element::Dict)
                return fail(QStringLiteral("a <dict> closed by another element"));
            done = true;
            return true;
        }
        if (t.element != Element::Key)
            return fail(QStringLiteral("a <key> was expected in a <dict>"));
        done = false;
        if (t.empty) {
            key = {};
            return true;
        }
        bool isDecoded = false;
        if (!readContent("key", key, keyScratch_, isDecoded))
            return false;
        if (isDecoded)
            key = QByteArrayView(keyScratch_);
        return true;
    }

    // The next element of an <array>, or its end (done).
    bool nextArrayItem(Tag& t, bool& done) {
        if (!nextTag(t))
            return false;
        done = t.closing;
        if (t.closing && t.element != Element::Array)
            return fail(QStringLiteral("an <array> closed by another element"));
        return true;
    }

    bool skipValue(const Tag& t) {
        QVariant ignored;
        return parseValue(t, ignored, false);
    }

    bool readValueTag(Tag& t) {
        if (!nextTag(t))
            return false;
        if (t.closing)
            return fail(QStringLiteral("a <key> without a value"));
        return true;
    }

    // Walks the entries of a <dict> whose start tag was read: onEntry(key, value tag) reads the
    // value. The key's view is valid until the value's content is read.
    template <typename F> bool forEachEntry(F&& onEntry) {
        for (;;) {
            settle();
            QByteArrayView key;
            bool done = false;
            if (!readKey(key, done))
                return false;
            if (done)
                return true;
            Tag t;
            if (!readValueTag(t) || !onEntry(key, t))
                return false;
        }
    }

    // Walks the elements of an <array> whose start tag was read.
    template <typename F> bool forEachItem(F&& onItem) {
        for (;;) {
            settle();
            Tag t;
            bool done = false;
            if (!nextArrayItem(t, done))
                return false;
            if (done)
                return true;
            if (!onItem(t))
                return false;
        }
    }

    bool parseDict(QVariantMap& map) {
        return forEachEntry([&](QByteArrayView key, const Tag& t) {
            const QString k = QString::fromUtf8(key);
            QVariant v;
            if (!parseValue(t, v, false))
                return false;
            map.insert(k, v);
            return true;
        });
    }

    bool parseArray(QVariantList& list) {
        return forEachItem([&](const Tag& t) {
            QVariant v;
            if (!parseValue(t, v, false))
                return false;
            list.append(v);
            return true;
        });
    }

    // The key's id, with a view of its bytes that stays valid for the whole load.
    struct KnownKey {
        QByteArrayView bytes;
        Id id = RecordKeys::none;
    };
    KnownKey knownKey(QByteArrayView key) {
        auto it = keyIds_.constFind(key);
        if (it != keyIds_.constEnd())
            return {it.key(), it.value()};
        const Id id = RecordKeys::intern(QString::fromUtf8(key));
        // The view must outlive the table: keys decoded into the scratch buffer get a copy.
        const QByteArrayView kept = sharedBytes_.keep(key);
        keyIds_.insert(kept, id);
        return {kept, id};
    }

    // The tracks of a library file list their keys in much the same order: the key at each
    // position is first compared with the one the last track had there, and looked up only when
    // it differs.
    Id trackKeyId(qsizetype position, QByteArrayView key) {
        if (position < keyOrder_.size()) {
            const KnownKey& k = keyOrder_[position];
            if (k.bytes.size() == key.size() &&
                std::memcmp(k.bytes.data(), key.data(), size_t(key.size())) == 0)
                return k.id;
        } else {
            keyOrder_.resize(position + 1);
        }
        keyOrder_[position] = knownKey(key);
        return keyOrder_[position].id;
    }

    // Whether texts of this key are worth sharing. Most keys repeat their values across tracks
    // (artists, albums, kinds), but some never do (persistent ids, often names): for those the
    // table would only grow, with a copy and a look-up for every track. A key whose first texts
    // found few matches is no longer shared for the rest of the load.
    bool shares(Id id) {
        if (id >= sharing_.size())
            sharing_.resize(id + 1);
        return !sharing_[id].off;
    }
    void countShare(Id id, bool hit) {
        constexpr quint32 kTrial = 512;
        ShareCount& c = sharing_[id];
        ++c.looks;
        c.hits += hit;
        if (c.looks == kTrial && c.hits * 8 < c.looks)
            c.off = true;
    }

    // The entries gather in one record kept for the whole load, so the record kept in the model
    // gets a single block of its exact size. The usual values are stored by type, without a
    // QVariant between.
    bool parseTrack(TrackRecord& record) {
        qsizetype position = 0;
        const bool ok = forEachEntry([&](QByteArrayView key, const Tag& t) {
            const Id id = trackKeyId(position++, key);
            if (!t.closing && t.element == Element::String) {
                QString s;
                const bool share = shares(id);
                bool hit = false;
                if (!readText(t, s, share, &hit, true))
                    return false;
                if (share)
                    countShare(id, hit);
                trackScratch_.insertText(id, std::move(s), &recordArena_);
                return true;
            }
            if (!t.closing && t.element == Element::Integer) {
                qint64 v = 0;
                if (!readInteger(t, v))
                    return false;
                trackScratch_.insertInteger(id, v);
                return true;
            }
            if (!t.closing && (t.element == Element::True || t.element == Element::False)) {
                if (!t.empty && !expectClose(t.name))
                    return false;
                trackScratch_.insertBool(id, t.element == Element::True);
                return true;
            }
            QVariant v;
            if (!parseValue(t, v, true))
                return false;
            trackScratch_.insert(id, v);
            return true;
        });
        record.takeEntriesOf(trackScratch_, &recordArena_);
        return ok;
    }

    bool parseTracks(LibraryModel& model) {
        // A track takes some two kilobytes of a library file. The list is sized for a track per
        // kilobyte, and the index for one per two (its table rounds up to twice that), rather
        // than grown by doubling, each step of which copies them into memory touched for the
        // first time; room the list never uses is never touched.
        constexpr qint64 kMostReserved = qint64(1) << 20;
        if (const qint64 expected = std::min(sizeHint_ / 1024, kMostReserved);
            expected > model.tracks.capacity()) {
            model.tracks.reserve(expected);
            model.trackIndex.reserve(expected / 2);
        }
        return forEachEntry([&](QByteArrayView key, const Tag& t) {
            qint64 trackId = 0;
            auto res = std::from_chars(key.data(), key.data() + key.size(), trackId);
            const bool numeric =
                res.ec == std::errc() && res.ptr == key.data() + key.size() && !key.isEmpty();
            ++model.trackEntryCount;
            if (t.element != Element::Dict || t.empty)
                return skipValue(t);
            TrackRecord record;
            if (!parseTrack(record))
                return false;
            if (numeric) {
                auto it = model.trackIndex.constFind(trackId);
                if (it != model.trackIndex.constEnd()) {
                    model.tracks[it.value()] = std::move(record); // as a dictionary: the later entry wins
                } else {
                    model.trackIndex.insert(trackId, model.tracks.size());
                    model.tracks.append(std::move(record));
                }
            }
            return true;
        });
    }

    bool parsePlaylistItems(QList<qint64>& items) {
        return forEachItem([&](const Tag& item) {
            if (item.element != Element::Dict || item.empty)
                return skipValue(item);
            return forEachEntry([&](QByteArrayView key, const Tag& v) {
                if (key == "Track ID" && v.element == Element::Integer) {
                    qint64 id = 0;
                    if (!readInteger(v, id))
                        return false;
                    items.append(id);
                    return true;
                }
                return skipValue(v);
            });
        });
    }

    bool parsePlaylist(LibraryPlaylist& pl) {
        return forEachEntry([&](QByteArrayView key, const Tag& t) {
            const QString k = QString::fromUtf8(key);
            if (k == QLatin1String("Playlist Items") && t.name == "array")
                return t.empty || parsePlaylistItems(pl.items);
            QVariant v;
            if (!parseValue(t, v, true))
                return false;
            if (k == QLatin1String("Name") && v.typeId() == QMetaType::QString) {
                pl.name = v.toString();
                pl.hasName = true;
            } else if (k == QLatin1String("Playlist Persistent ID") && v.typeId() == QMetaType::QString) {
                pl.persistentID = v.toString();
            } else if (k == QLatin1String("Parent Persistent ID") && v.typeId() == QMetaType::QString) {
                pl.parentPersistentID = v.toString();
            } else if (k == QLatin1String("Folder")) {
                pl.folder = v.toBool();
            } else {
                if (k == QLatin1String("Music"))
                    pl.music = v.toBool();
                pl.properties.insert(k, v);
            }
            return true;
        });
    }

    bool parsePlaylists(LibraryModel& model) {
        return forEachItem([&](const Tag& t) {
            if (t.name != "dict")
                return skipValue(t);
            LibraryPlaylist pl;
            if (!t.empty && !parsePlaylist(pl))
                return false;
            model.playlists.append(std::move(pl));
            return true;
        });
    }

    bool parseDocument(LibraryModel& model) {
        // A byte-order mark may lead the file.
        if (have(p_, 3) && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        if (!have(p_, 1))
            return fail(QStringLiteral("the file is empty"));
        for (;;) {
            if (!skipMisc())
                return false;
            if (p_ >= end_)
                return truncated();
            if (have(p_, 9) && std::memcmp(p_, "<!DOCTYPE", 9) == 0) {
                if (!skipDoctype())
                    return false;
                continue;
            }
            break;
        }
        Tag t;
        if (!readTag(t))
            return false;
        if (t.closing || t.name != "plist")
            return fail(QStringLiteral("this is not a property list"));
        Tag root;
        if (!nextTag(root))
            return false;
        if (root.closing || root.name != "dict")
            return fail(QStringLiteral("the property list does not hold a dictionary"));
        const bool rootOk = root.empty || forEachEntry([&](QByteArrayView key, const Tag& v) {
                                const QString k = QString::fromUtf8(key);
                                if (k == QLatin1String("Tracks") && v.name == "dict")
                                    return v.empty || parseTracks(model);
                                if (k == QLatin1String("Playlists") && v.name == "array")
                                    return v.empty || parsePlaylists(model);
                                QVariant value;
                                if (!parseValue(v, value, false))
                                    return false;
                                model.properties.insert(k, value);
                                return true;
                            });
        if (!rootOk)
            return false;
        Tag close;
        if (!nextTag(close))
            return false;
        if (!close.closing || close.name != "plist")
            return fail(QStringLiteral("<plist> was not closed"));
        if (!skipMisc())
            return false;
        if (p_ < end_)
            return fail(QStringLiteral("text after the end of the property list"));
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
    int depth_ = 0; // dictionaries and arrays open below the library's own levels
    // Declared ahead of the tables, so that it goes after them: the arena's slabs of texts are
    // looked at once it lets them go, and the shared texts' table would still hold them.
    RecordArena recordArena_;
    QByteArray scratch_, keyScratch_;
    // Copies of the keys' and shared texts' bytes, for the tables' views.
    ByteStore sharedBytes_;
    QHash<QByteArrayView, Id> keyIds_;
    QList<KnownKey> keyOrder_; // the keys of the last track read, by position
    QHash<QByteArrayView, QString> shared_;
    TrackRecord trackScratch_;
    struct ShareCount {
        quint32 looks = 0;
        quint32 hits = 0;
        bool off = false;
    };
    QList<ShareCount> sharing_; // by key id
};

} // namespace

LibraryModelPtr LibraryXmlReader::readBytes(const QByteArray& bytes, QString* error) {
    Parser parser{QByteArrayView(bytes)};
    return parser.run(error);
}

namespace {

class FileSource : public ByteSource {
public:
    explicit FileSource(QFile& file) : file_(file) {}
    qint64 more(char* to, qint64 room) override { return file_.read(to, room); }
    QString error() const override { return file_.errorString(); }

private:
    QFile& file_;
};

} // namespace

LibraryModelPtr LibraryXmlReader::readFile(const QString& path, QString* error) {
    // The file is read by plain reads, never mapped: another program may cut the file short while
    // it is read (a copy over it, a slow save, a library on a removable or network disk), and a
    // mapped page that is gone kills the process. A file that shrinks during the read only ends
    // early, and the parser says on which line.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return nullptr;
    }
    // The window's address range: only a few chunks of it are ever used, unless one entry alone is
    // larger (one long text). Reserving costs no memory, so it is ample: twice the file, for one
    // that grows while it is read, and room for a library of unknown size (a pipe).
    const qint64 size = std::max<qint64>(file.size(), 0);
    Window window;
    bool reserved = false;
    for (const qint64 range : {std::max<qint64>(2 * size, qint64(8) << 30), size + 2 * kChunk})
        if ((reserved = window.reserve(range)))
            break;
    if (!reserved) {
        if (error)
            *error = QStringLiteral("not enough memory to read the file");
        return nullptr;
    }
    FileSource source(file);
    Parser parser(window, source, size);
    return parser.run(error);
}

bool parseHexPersistentID(const QString& text, quint64* out) {
    if (text.isEmpty() || text.size() > 16)
        return false;
    bool ok = false;
    const quint64 v = text.toULongLong(&ok, 16);
    if (!ok)
        return false;
    if (out)
        *out = v;
    return true;
}

} // namespace library
