#include "library/libraryxmlreader.h"

#include "library/hugepages.h"
#include "library/plistvalues.h"
#include "platform/format.h"

#include <QByteArrayView>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <vector>

// The reader in three layers, each a file: the byte window (xmlbytewindow.h), the lexer of tags
// and content (xmllexer.h), the property list's values (plistvalues.h); the library's own shape,
// its tracks and playlists, is read here.

namespace library {

namespace {

using Id = RecordKeys::Id;
using namespace xmlread;

// The track ids of the playlists' items, one playlist after another, gathered in huge pages while
// the playlists are read.
class ItemScratch {
public:
    ItemScratch() = default;
    ItemScratch(const ItemScratch&) = delete;
    ItemScratch& operator=(const ItemScratch&) = delete;
    ~ItemScratch() { unmapHuge(data_, capacity_ * sizeof(qint64)); }

    bool append(qint64 id) {
        if (size_ == capacity_ && !grow())
            return false;
        data_[size_++] = id;
        return true;
    }
    qsizetype size() const { return qsizetype(size_); }
    const qint64* data() const { return data_; }
    void clear() { size_ = 0; }

private:
    bool grow() {
        const size_t capacity = capacity_ ? 2 * capacity_ : kHugePage / sizeof(qint64);
        auto* data = static_cast<qint64*>(mapHuge(capacity * sizeof(qint64)));
        if (!data)
            return false;
        if (size_)
            std::memcpy(data, data_, size_ * sizeof(qint64));
        unmapHuge(data_, capacity_ * sizeof(qint64));
        data_ = data;
        capacity_ = capacity;
        return true;
    }
    qint64* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The library file's document: its tracks and playlists, read on the values of a property list.
class Parser : public PlistValues {
public:
    using PlistValues::PlistValues;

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
        const size_t at = size_t(position);
        if (at < keyOrder_.size()) {
            const KnownKey& k = keyOrder_[at];
            if (sameShortBytes(k.bytes, key))
                return k.id;
        } else {
            keyOrder_.resize(at + 1);
        }
        keyOrder_[at] = knownKey(key);
        return keyOrder_[at].id;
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
        const auto onPlain = [&](const PlainEntry& e) {
            const Id id = trackKeyId(position++, e.key);
            switch (e.element) {
            case Element::String:
                takeText(id, e.content);
                return true;
            case Element::Integer: {
                qint64 v = 0;
                if (!integerFrom(e.content, e.content.data(), v))
                    return false;
                trackScratch_.insertInteger(id, v);
                return true;
            }
            case Element::True:
            case Element::False:
                trackScratch_.insertBool(id, e.element == Element::True);
                return true;
            case Element::Date: {
                qint64 secs = 0;
                if (usualDate(trimmedContent(e.content), secs)) {
                    trackScratch_.insertUtcSeconds(id, secs);
                    return true;
                }
                QDateTime d;
                if (!dateFrom(e.content, e.content.data(), d))
                    return false;
                trackScratch_.insert(id, QVariant(d));
                return true;
            }
            default: {
                double v = 0;
                if (!realFrom(e.content, e.content.data(), v))
                    return false;
                trackScratch_.insert(id, QVariant(v));
                return true;
            }
            }
        };
        const bool ok = forEachEntry(onPlain, [&](QByteArrayView key, const Tag& t) {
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

    // A track's text of undecoded content, shared while its key's texts repeat.
    void takeText(Id id, QByteArrayView raw) {
        QString s;
        const bool share = shares(id);
        bool hit = false;
        textFrom(raw, s, share, &hit, true);
        if (share)
            countShare(id, hit);
        trackScratch_.insertText(id, std::move(s), &recordArena_);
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

    static bool isTrackIdKey(QByteArrayView key) {
        return key.size() == 8 && std::memcmp(key.data(), "Track ID", 8) == 0;
    }

    bool addItem(qint64 id) {
        return itemScratch_.append(id) || fail(QStringLiteral("not enough memory to read the file"));
    }

    // A playlist's item in its usual form, all in the window already: "<dict>", "<key>Track
    // ID</key>", an <integer> of digits alone and "</dict>", white space between. Read in one
    // step, as a library holds hundreds of thousands of them; false (nothing read) for any other
    // form, which the general path reads to the same id or the same error.
    bool readPlainItem(qint64& id) {
        const char* c = plainSpace(p_);
        if (!plainAt(c, "<dict>"))
            return false;
        c = plainSpace(c + 6);
        if (!plainAt(c, "<key>Track ID</key>"))
            return false;
        c = plainSpace(c + 19);
        if (!plainAt(c, "<integer>"))
            return false;
        const char* const digits = c + 9;
        c = digits;
        while (c < end_ && unsigned(uchar(*c)) - unsigned('0') <= 9)
            ++c;
        if (!plainDigits(QByteArrayView(digits, c - digits), id) || !plainAt(c, "</integer>"))
            return false;
        c = plainSpace(c + 10);
        if (!plainAt(c, "</dict>"))
            return false;
        p_ = c + 7;
        return true;
    }

    bool parsePlaylistItems() {
        const auto plainItem = [&] {
            qint64 id = 0;
            if (!readPlainItem(id))
                return Plain::No;
            return addItem(id) ? Plain::Read : Plain::Failed;
        };
        const auto onPlain = [&](const PlainEntry& e) {
            if (!isTrackIdKey(e.key) || e.element != Element::Integer)
                return checkPlainValue(e);
            qint64 id = 0;
            if (!integerFrom(e.content, e.content.data(), id))
                return false;
            return addItem(id);
        };
        return forEachItem(plainItem, [&](const Tag& item) {
            if (item.element != Element::Dict || item.empty)
                return skipValue(item);
            return forEachEntry(onPlain, [&](QByteArrayView key, const Tag& v) {
                if (isTrackIdKey(key) && v.element == Element::Integer) {
                    qint64 id = 0;
                    return readInteger(v, id) && addItem(id);
                }
                return skipValue(v);
            });
        });
    }

    bool parsePlaylist(LibraryPlaylist& pl) {
        return forEachEntry([&](QByteArrayView key, const Tag& t) {
            const QString k = QString::fromUtf8(key);
            if (k == QLatin1String("Playlist Items") && t.name == "array")
                return t.empty || parsePlaylistItems();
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
        const qsizetype first = model.playlists.size();
        std::vector<qsizetype> itemsEnd; // by playlist, where its items end in the scratch
        itemScratch_.clear();
        const bool ok = forEachItem([&](const Tag& t) {
            if (t.name != "dict")
                return skipValue(t);
            LibraryPlaylist pl;
            if (!t.empty && !parsePlaylist(pl))
                return false;
            model.playlists.append(std::move(pl));
            itemsEnd.push_back(itemScratch_.size());
            return true;
        });
        if (ok)
            handOutItems(model, first, itemsEnd);
        return ok;
    }

    // Gives each playlist read since `first` its items. All of them lie in one block, each list a
    // view of its part: a list holds a reference to the block, and changing one gives it a copy of
    // its own, as with any shared list. The block starts its items at a huge page's boundary, so a
    // library's hundreds of thousands of items cost a few page faults where a list of their own
    // for each playlist, grown item by item, cost one for every page they fill.
    void handOutItems(LibraryModel& model, qsizetype first, const std::vector<qsizetype>& itemsEnd) {
        const qsizetype total = itemScratch_.size();
        if (total == 0)
            return;
        constexpr qsizetype kPerHugePage = qsizetype(kHugePage / sizeof(qint64));
        const bool huge = total >= kPerHugePage / 2;
        // Room for the start to move up to a boundary, and for the last huge page to lie whole
        // inside the block.
        QArrayDataPointer<qint64> block(
            QTypedArrayData<qint64>::allocate(total + (huge ? 2 * kPerHugePage : 0)));
        if (!block.d_ptr())
            qBadAlloc();
        qint64* at = block.data();
        if (huge) {
            at = reinterpret_cast<qint64*>((reinterpret_cast<quintptr>(at) + kHugePage - 1) &
                                           ~quintptr(kHugePage - 1));
            adviseHuge(at, block.data() + block.constAllocatedCapacity());
        }
        std::memcpy(at, itemScratch_.data(), size_t(total) * sizeof(qint64));
        qsizetype begin = 0;
        for (qsizetype i = 0; i < qsizetype(itemsEnd.size()); ++i) {
            const qsizetype end = itemsEnd[size_t(i)];
            if (end > begin) {
                block.d_ptr()->ref();
                model.playlists[first + i].items =
                    QList<qint64>(QArrayDataPointer<qint64>(block.d_ptr(), at + begin, end - begin));
            }
            begin = end;
        }
        itemScratch_.clear();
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

    QHash<QByteArrayView, Id> keyIds_;
    std::vector<KnownKey> keyOrder_; // the keys of the last track read, by position
    TrackRecord trackScratch_;
    struct ShareCount {
        quint32 looks = 0;
        quint32 hits = 0;
        bool off = false;
    };
    QList<ShareCount> sharing_; // by key id
    ItemScratch itemScratch_;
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
