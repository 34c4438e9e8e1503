#pragma once
// The values of an XML property list, over the lexer: texts (short ones shared), integers, reals,
// dates, data, and dictionaries and arrays walked entry by entry. The library's shape is read on
// top of these in libraryxmlreader.cpp; as with the lexer, everything is defined in the class.

#include "library/sharedtexts.h"
#include "library/trackrecord.h"
#include "library/xmllexer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QVariant>

#include <algorithm>
#include <charconv>

namespace library::xmlread {

// Texts up to this length are shared between records: artists, albums, genres and kinds repeat
// across thousands of tracks, and one shared copy of each keeps a large library small.
constexpr qsizetype kShareLimit = SharedTexts::kLongest;

// Dictionaries and arrays are read by recursion, one level of the stack per level of the file. A
// real library nests a handful of levels; a damaged or hostile file could nest hundreds of
// thousands and overflow the stack, so nesting beyond this fails the load instead.
constexpr int kMaxNesting = 256;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
inline qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

class PlistValues : public XmlLexer {
public:
    using XmlLexer::XmlLexer;

protected:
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
        textFrom(raw, out, share, hit, forTrack);
        return true;
    }

    // The text of undecoded content.
    void textFrom(QByteArrayView raw, QString& out, bool share, bool* hit = nullptr, bool forTrack = false) {
        if (share && raw.size() <= kShareLimit) {
            if (const QString* found = shared_.find(raw)) {
                out = *found;
                if (hit)
                    *hit = true;
                return;
            }
            out = forTrack ? recordArena_.text(raw) : QString::fromUtf8(raw);
            // The table keeps its own copy of the bytes: the file's are dropped as the read goes on.
            shared_.insert(raw, out);
            return;
        }
        out = forTrack ? recordArena_.text(raw) : QString::fromUtf8(raw);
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
        return readRaw(open, raw) && integerFrom(raw, at, out);
    }

    // Content with white space at either end is trimmed; the usual has none.
    static QByteArrayView trimmedContent(QByteArrayView raw) {
        if (!raw.isEmpty() && !isSpace(raw.front()) && !isSpace(raw.back()))
            return raw;
        return raw.trimmed();
    }

    // The number in the content `raw`, which started at `at` in the file.
    bool integerFrom(QByteArrayView raw, const char* at, qint64& out) {
        if (plainDigits(raw, out))
            return true;
        raw = trimmedContent(raw);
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

    // The usual integer, digits alone and too few to overflow, read without the general checks.
    static bool plainDigits(QByteArrayView raw, qint64& out) {
        const qsizetype n = raw.size();
        if (n == 0 || n > 18)
            return false;
        const char* s = raw.data();
        qint64 v = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const unsigned digit = unsigned(uchar(s[i])) - unsigned('0');
            if (digit > 9)
                return false;
            v = v * 10 + digit;
        }
        out = v;
        return true;
    }

    bool readReal(const Tag& open, double& out) {
        QByteArrayView raw;
        const char* at = p_;
        return readRaw(open, raw) && realFrom(raw, at, out);
    }

    bool realFrom(QByteArrayView raw, const char* at, double& out) {
        raw = trimmedContent(raw);
        bool ok = false;
        out = QByteArray(raw.data(), raw.size()).toDouble(&ok);
        if (!ok)
            return fail(at, QStringLiteral("a <real> that is not a number"));
        return true;
    }

    bool readDate(const Tag& open, QDateTime& out) {
        QByteArrayView raw;
        const char* at = p_;
        return readRaw(open, raw) && dateFrom(raw, at, out);
    }

    bool dateFrom(QByteArrayView raw, const char* at, QDateTime& out) {
        raw = trimmedContent(raw);
        qint64 secs = 0;
        if (usualDate(raw, secs)) {
            // Qt::UTC, not a time zone object: the date then fits in the value itself, where
            // a zone would give every date of every track a block of its own.
            out = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
            return true;
        }
        out = QDateTime::fromString(QString::fromLatin1(raw), Qt::ISODate);
        if (!out.isValid())
            return fail(at, QStringLiteral("a <date> that is not a date"));
        out = out.toUTC();
        return true;
    }

    // The usual form, "2019-03-04T12:34:56Z" (trimmed), as seconds since the epoch, read by hand:
    // it is on every track, often several times, and the general parser costs more than the rest
    // of the track. False for any other form.
    static bool usualDate(QByteArrayView raw, qint64& secs) {
        if (raw.size() != 20)
            return false;
        const char* s = raw.data();
        if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
            return false;
        // The fourteen digits, each checked once at the end: a byte that is not a digit gives a
        // value above 9, and so a maximum above 9.
        const auto* u = reinterpret_cast<const uchar*>(s);
        constexpr unsigned z = '0';
        const unsigned y0 = u[0] - z, y1 = u[1] - z, y2 = u[2] - z, y3 = u[3] - z, mo0 = u[5] - z,
                       mo1 = u[6] - z, d0 = u[8] - z, d1 = u[9] - z, h0 = u[11] - z, h1 = u[12] - z,
                       mi0 = u[14] - z, mi1 = u[15] - z, se0 = u[17] - z, se1 = u[18] - z;
        const unsigned most = std::max({y0, y1, y2, y3, mo0, mo1, d0, d1, h0, h1, mi0, mi1, se0, se1});
        const unsigned y = y0 * 1000 + y1 * 100 + y2 * 10 + y3, mo = mo0 * 10 + mo1, d = d0 * 10 + d1,
                       h = h0 * 10 + h1, mi = mi0 * 10 + mi1, se = se0 * 10 + se1;
        if (most > 9 || mo < 1 || mo > 12 || d < 1 || d > 31 || h >= 24 || mi >= 60 || se >= 61)
            return false;
        secs = daysFromCivil(y, mo, d) * 86400 + qint64(h * 3600 + mi * 60 + se);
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

    // A dictionary's entry in its usual form: "<key>", a key of plain text, "</key>", and a value
    // that is "<true/>", "<false/>" or one of <string>, <integer>, <date> and <real> holding plain
    // text, white space allowed between the elements. The views point into the window.
    struct PlainEntry {
        QByteArrayView key;
        Element element = Element::Other;
        QByteArrayView content; // of the value, undecoded and untrimmed
    };

    // Reads the next entry when it has the usual form and is all in the window already; otherwise
    // reads nothing and answers false, and the general path reads the entry, to the same values or
    // the same error.
    bool readPlainEntry(PlainEntry& e) {
        const char* c = plainSpace(p_);
        if (!plainAt(c, "<key>"))
            return false;
        const char* const key = c + 5;
        const char* const keyEnd = plainContentEnd(key);
        if (!keyEnd || !plainAt(keyEnd, "</key>"))
            return false;
        c = plainSpace(keyEnd + 6);
        if (end_ - c < 8 || *c != '<')
            return false;
        e.key = QByteArrayView(key, keyEnd - key);
        switch (c[1]) {
        case 's':
            return plainValue(c, e, Element::String, "<string>", "</string>");
        case 'i':
            return plainValue(c, e, Element::Integer, "<integer>", "</integer>");
        case 'd':
            return plainValue(c, e, Element::Date, "<date>", "</date>");
        case 'r':
            return plainValue(c, e, Element::Real, "<real>", "</real>");
        case 't':
        case 'f': {
            const bool yes = c[1] == 't';
            if (yes ? !plainAt(c, "<true/>") : !plainAt(c, "<false/>"))
                return false;
            e.element = yes ? Element::True : Element::False;
            e.content = {};
            p_ = c + (yes ? 7 : 8);
            return true;
        }
        default:
            return false;
        }
    }

    // The value of a plain entry at `c`: the open tag, plain content and the close tag; the tags'
    // lengths are known here, so each is compared as a few words.
    template <size_t O, size_t C>
    bool plainValue(const char* c, PlainEntry& e, Element element, const char (&open)[O],
                    const char (&close)[C]) {
        if (!plainAt(c, open))
            return false;
        c += O - 1;
        const char* const contentEnd = plainContentEnd(c);
        if (!contentEnd || !plainAt(contentEnd, close))
            return false;
        e.element = element;
        e.content = QByteArrayView(c, contentEnd - c);
        p_ = contentEnd + (C - 1);
        return true;
    }

    // What reading the value of a plain entry as a QVariant checks, without making it: its
    // number or date must be one.
    bool checkPlainValue(const PlainEntry& e) {
        switch (e.element) {
        case Element::Integer: {
            qint64 v = 0;
            return integerFrom(e.content, e.content.data(), v);
        }
        case Element::Real: {
            double v = 0;
            return realFrom(e.content, e.content.data(), v);
        }
        case Element::Date: {
            qint64 secs = 0;
            QDateTime d;
            return usualDate(trimmedContent(e.content), secs) || dateFrom(e.content, e.content.data(), d);
        }
        default:
            return true;
        }
    }

    // The end of a dictionary, "</dict>" after white space, when it is in the window already.
    bool readPlainDictEnd() {
        const char* c = plainSpace(p_);
        if (!plainAt(c, "</dict>"))
            return false;
        p_ = c + 7;
        return true;
    }

    // Walks the entries of a <dict> whose start tag was read: onEntry(key, value tag) reads the
    // value. The key's view is valid until the value's content is read.
    template <typename F> bool forEachEntry(F&& onEntry) {
        auto none = [](const PlainEntry&) { return false; };
        return walkEntries<false>(none, onEntry);
    }

    // The same, with entries of the usual form handed to onPlain(entry) instead, already read.
    template <typename P, typename F> bool forEachEntry(P&& onPlain, F&& onEntry) {
        return walkEntries<true>(onPlain, onEntry);
    }

    template <bool Plain, typename P, typename F> bool walkEntries(P& onPlain, F& onEntry) {
        for (;;) {
            settle();
            if constexpr (Plain) {
                PlainEntry e;
                if (readPlainEntry(e)) {
                    if (!onPlain(e))
                        return false;
                    continue;
                }
                if (readPlainDictEnd())
                    return true;
            }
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

    // What a reader of an array's items in their usual form did with the next item.
    enum class Plain { No, Read, Failed };

    // Walks the elements of an <array> whose start tag was read.
    template <typename F> bool forEachItem(F&& onItem) {
        auto none = [] { return Plain::No; };
        return walkItems(none, onItem);
    }

    // The same, with plain() first given each item to read in its usual form; the items it leaves
    // (Plain::No, nothing read) go to onItem.
    template <typename P, typename F> bool forEachItem(P&& plain, F&& onItem) {
        return walkItems(plain, onItem);
    }

    template <typename P, typename F> bool walkItems(P& plain, F& onItem) {
        for (;;) {
            settle();
            if (const Plain read = plain(); read != Plain::No) {
                if (read == Plain::Failed)
                    return false;
                continue;
            }
            Tag t;
            // A dictionary, as in each item of a playlist, in one step.
            if (const char* c = plainSpace(p_); plainAt(c, "<dict>")) {
                t.name = QByteArrayView(c + 1, 4);
                t.element = Element::Dict;
                p_ = c + 6;
                if (!onItem(t))
                    return false;
                continue;
            }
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

    int depth_ = 0; // dictionaries and arrays open below the library's own levels
    // Declared ahead of the tables, so that it goes after them: the arena's slabs of texts are
    // looked at once it lets them go, and the shared texts' table would still hold them.
    RecordArena recordArena_;
    QByteArray scratch_, keyScratch_;
    // Copies of the keys' bytes, for the key table's views.
    ByteStore sharedBytes_;
    SharedTexts shared_;
};

} // namespace library::xmlread
