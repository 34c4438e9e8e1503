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

struct Tag {
    QByteArrayView name;
    bool closing = false;
    bool empty = false; // <true/>
};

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

class Parser {
public:
    explicit Parser(QByteArrayView data)
        : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()) {}

    LibraryModelPtr run(QString* error) {
        auto model = std::make_shared<LibraryModel>();
        if (!parseDocument(*model)) {
            if (error)
                *error = errorText();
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
        qint64 line = 1;
        for (const char* c = begin_; c < at; ++c)
            if (*c == '\n')
                ++line;
        return platform::fmt(QStringLiteral("line %lld: %@"), line, error_);
    }
    bool truncated() {
        return fail(end_, QStringLiteral("the file ends in the middle of the library (truncated?)"));
    }

    // ---- lexical ----
    // Skips white space, comments and processing instructions between elements. Any other text
    // there is an error: a property list carries text only inside its value elements.
    bool skipMisc() {
        for (;;) {
            while (p_ < end_ && isSpace(*p_))
                ++p_;
            if (p_ >= end_)
                return true;
            if (*p_ != '<')
                return fail(QStringLiteral("unexpected text between elements"));
            if (end_ - p_ >= 4 && std::memcmp(p_, "<!--", 4) == 0) {
                const char* close = findSeq(p_ + 4, "-->");
                if (!close)
                    return truncated();
                p_ = close + 3;
                continue;
            }
            if (end_ - p_ >= 2 && p_[1] == '?') {
                const char* close = findSeq(p_ + 2, "?>");
                if (!close)
                    return truncated();
                p_ = close + 2;
                continue;
            }
            return true;
        }
    }

    const char* findSeq(const char* from, const char* seq) const {
        const size_t n = std::strlen(seq);
        const char* c = from;
        while (c < end_) {
            c = static_cast<const char*>(std::memchr(c, seq[0], static_cast<size_t>(end_ - c)));
            if (!c || static_cast<size_t>(end_ - c) < n)
                return nullptr;
            if (std::memcmp(c, seq, n) == 0)
                return c;
            ++c;
        }
        return nullptr;
    }

    // Skips the document type declaration. Its internal subset may declare entities; they are
    // never expanded (a reference to one is an error later), and nothing is ever fetched.
    bool skipDoctype() {
        const char* c = p_ + 9;
        int bracket = 0;
        char quote = 0;
        for (; c < end_; ++c) {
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
        if (p_ >= end_)
            return truncated();
        if (*p_ != '<')
            return fail(QStringLiteral("an element was expected"));
        const char* start = p_;
        ++p_;
        tag.closing = false;
        tag.empty = false;
        if (p_ < end_ && *p_ == '/') {
            tag.closing = true;
            ++p_;
        }
        const char* nameStart = p_;
        while (p_ < end_ && !isSpace(*p_) && *p_ != '>' && *p_ != '/')
            ++p_;
        if (p_ >= end_)
            return truncated();
        tag.name = QByteArrayView(nameStart, p_ - nameStart);
        if (tag.name.isEmpty())
            return fail(start, QStringLiteral("an element without a name"));
        // Attributes (only <plist version="1.0"> has any) are skipped.
        char quote = 0;
        while (p_ < end_) {
            const char c = *p_;
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                ++p_;
                return true;
            } else if (c == '/' && p_ + 1 < end_ && p_[1] == '>') {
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

    bool nextTag(Tag& tag) { return skipMisc() && readTag(tag); }

    bool expectClose(QByteArrayView name) {
        Tag t;
        if (!readTag(t))
            return false;
        if (!t.closing || t.name != name)
            return fail(platform::fmt(QStringLiteral("<%@> was not closed"), QString::fromLatin1(name)));
        return true;
    }

    // Reads the character content of an element up to its closing tag. `raw` is the undecoded
    // text when it needs no decoding; otherwise the decoded text is in `decoded`.
    bool readContent(QByteArrayView name, QByteArrayView& raw, QByteArray& decoded, bool& isDecoded) {
        const char* start = p_;
        const char* lt = static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
        if (!lt)
            return truncated();
        QByteArrayView text(start, lt - start);
        const bool simple = !std::memchr(start, '&', static_cast<size_t>(text.size())) &&
                            !std::memchr(start, '\r', static_cast<size_t>(text.size())) &&
                            !(end_ - lt >= 9 && std::memcmp(lt, "<![CDATA[", 9) == 0);
        if (simple) {
            p_ = lt;
            raw = text;
            isDecoded = false;
            return expectClose(name);
        }
        decoded.clear();
        for (;;) {
            lt = static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
            if (!lt)
                return truncated();
            if (!decodeInto(decoded, p_, lt))
                return false;
            p_ = lt;
            if (end_ - p_ >= 9 && std::memcmp(p_, "<![CDATA[", 9) == 0) {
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
    bool readText(const Tag& open, QString& out, bool share) {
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
                return true;
            }
            out = QString::fromUtf8(raw);
            shared_.insert(raw, out);
            return true;
        }
        out = QString::fromUtf8(raw);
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
        if (n == "string") {
            QString s;
            if (!readText(open, s, share))
                return false;
            out = QVariant(s);
        } else if (n == "integer") {
            qint64 v = 0;
            if (!readInteger(open, v))
                return false;
            out = QVariant(v);
        } else if (n == "true" || n == "false") {
            if (!open.empty && !expectClose(n))
                return false;
            out = QVariant(n == "true");
        } else if (n == "date") {
            QDateTime d;
            if (!readDate(open, d))
                return false;
            out = QVariant(d);
        } else if (n == "real") {
            double v = 0;
            if (!readReal(open, v))
                return false;
            out = QVariant(v);
        } else if (n == "data") {
            QByteArrayView raw;
            if (!readRaw(open, raw))
                return false;
            out = QVariant(QByteArray::fromBase64(QByteArray(raw.data(), raw.size())));
        } else if (n == "dict") {
            QVariantMap map;
            if (!open.empty && !nested([&] { return parseDict(map); }))
                return false;
            out = QVariant(map);
        } else if (n == "array") {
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
            if (t.name != "dict")
                return fail(QStringLiteral("a <dict> closed by another element"));
            done = true;
            return true;
        }
        if (t.name != "key")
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
        if (t.closing && t.name != "array")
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

    Id keyId(QByteArrayView key) {
        auto it = keyIds_.constFind(key);
        if (it != keyIds_.constEnd())
            return it.value();
        const Id id = RecordKeys::intern(QString::fromUtf8(key));
        // The view must outlive the table: keys decoded into the scratch buffer get a copy.
        keyStore_.append(QByteArray(key.data(), key.size()));
        keyIds_.insert(QByteArrayView(keyStore_.last()), id);
        return id;
    }

    // The entries gather in one record kept for the whole load, so the record kept in the model
    // gets a single block of its exact size.
    bool parseTrack(TrackRecord& record) {
        const bool ok = forEachEntry([&](QByteArrayView key, const Tag& t) {
            const Id id = keyId(key);
            QVariant v;
            if (!parseValue(t, v, true))
                return false;
            trackScratch_.insert(id, std::move(v));
            return true;
        });
        record.takeEntriesOf(trackScratch_);
        return ok;
    }

    bool parseTracks(LibraryModel& model) {
        return forEachEntry([&](QByteArrayView key, const Tag& t) {
            qint64 trackId = 0;
            auto res = std::from_chars(key.data(), key.data() + key.size(), trackId);
            const bool numeric =
                res.ec == std::errc() && res.ptr == key.data() + key.size() && !key.isEmpty();
            ++model.trackEntryCount;
            if (t.name != "dict" || t.empty)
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
            if (item.name != "dict" || item.empty)
                return skipValue(item);
            return forEachEntry([&](QByteArrayView key, const Tag& v) {
                if (key == "Track ID" && v.name == "integer") {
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
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        if (p_ == end_)
            return fail(QStringLiteral("the file is empty"));
        for (;;) {
            if (!skipMisc())
                return false;
            if (p_ >= end_)
                return truncated();
            if (end_ - p_ >= 9 && std::memcmp(p_, "<!DOCTYPE", 9) == 0) {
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
    QString error_;
    const char* errorAt_ = nullptr;
    int depth_ = 0; // dictionaries and arrays open below the library's own levels
    QByteArray scratch_, keyScratch_;
    QHash<QByteArrayView, Id> keyIds_;
    QList<QByteArray> keyStore_;
    QHash<QByteArrayView, QString> shared_;
    TrackRecord trackScratch_;
};

} // namespace

LibraryModelPtr LibraryXmlReader::readBytes(const QByteArray& bytes, QString* error) {
    Parser parser{QByteArrayView(bytes)};
    return parser.run(error);
}

namespace {

// The file's bytes while they are parsed: anonymous memory asked for in huge pages where the
// kernel offers them. A library of a few hundred megabytes read into ordinary pages costs a page
// fault per 4 KiB, and on some machines those faults take longer than the parse.
class ReadBuffer {
public:
    ReadBuffer() = default;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    ~ReadBuffer() {
        if (data_)
            ::munmap(data_, capacity_);
    }

    char* data() const { return data_; }
    qint64 capacity() const { return capacity_; }

    // Room for at least `size` bytes, keeping the first `used`; false when memory is short.
    bool grow(qint64 size, qint64 used) {
        constexpr qint64 kHuge = 2 * 1024 * 1024;
        const qint64 capacity = (size + kHuge - 1) / kHuge * kHuge;
        void* p = ::mmap(nullptr, static_cast<size_t>(capacity), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        // Only advice: a kernel without transparent huge pages refuses it and gives small pages.
        ::madvise(p, static_cast<size_t>(capacity), MADV_HUGEPAGE);
        if (data_) {
            std::memcpy(p, data_, static_cast<size_t>(used));
            ::munmap(data_, capacity_);
        }
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
        return true;
    }

private:
    char* data_ = nullptr;
    qint64 capacity_ = 0;
};

} // namespace

LibraryModelPtr LibraryXmlReader::readFile(const QString& path, QString* error) {
    // The file is copied into memory by plain reads, never mapped: another program may cut the
    // file short while it is read (a copy over it, a slow save, a library on a removable or
    // network disk), and a mapped page that is gone kills the process. A file that shrinks during
    // the read only ends early, and the parser says on which line.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return nullptr;
    }
    ReadBuffer bytes;
    const auto outOfMemory = [&] {
        if (error)
            *error = QStringLiteral("not enough memory to read the file");
        return nullptr;
    };
    // One byte more than the size, so a file that grows meanwhile is noticed at once.
    if (!bytes.grow(std::max<qint64>(file.size(), 0) + 1, 0))
        return outOfMemory();
    qint64 used = 0;
    for (;;) {
        if (used == bytes.capacity() && !bytes.grow(bytes.capacity() * 2, used))
            return outOfMemory();
        const qint64 got = file.read(bytes.data() + used, bytes.capacity() - used);
        if (got < 0) {
            if (error)
                *error = file.errorString();
            return nullptr;
        }
        if (got == 0)
            break;
        used += got;
    }
    if (used == 0) {
        if (error)
            *error = QStringLiteral("the file is empty");
        return nullptr;
    }
    Parser parser{QByteArrayView(bytes.data(), used)};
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
