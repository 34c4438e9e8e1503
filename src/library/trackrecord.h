#pragma once
// One library track as a dictionary with the key names of the library file ("Name", "Artist",
// "Location", ...). A library of fifty thousand tracks holds over a million entries, so the keys
// are interned once per process (a small number stands for each name) and the entries live in one
// implicitly shared block: copying a record is cheap, and changing a copy never touches the record
// other threads are reading.

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <utility>
#include <vector>

namespace library {

// The process-wide table of key names. Append-only; lookups are safe from any thread.
class RecordKeys {
public:
    using Id = quint16;
    static constexpr Id none = 0xFFFF;
    // The keys that the library code reads and writes for every track hold fixed ids, so a
    // scan of tens of thousands of records looks none of them up by name.
    static constexpr Id Name = 0;
    static constexpr Id Artist = 1;
    static constexpr Id Album = 2;
    static constexpr Id AlbumArtist = 3;
    static constexpr Id Comments = 4;
    static constexpr Id DateAdded = 5;
    static constexpr Id DateModified = 6;
    static constexpr Id Location = 7;
    static constexpr Id BitRate = 8;
    static constexpr Id Genre = 9;
    static constexpr Id Size = 10;
    static constexpr Id Kind = 11;
    static constexpr Id SampleRate = 12;
    static constexpr Id TrackNumber = 13;
    static constexpr Id PersistentID = 14;
    static constexpr Id Compilation = 15;
    static constexpr Id Composer = 16;
    static constexpr Id TotalTime = 17;
    static constexpr Id SandboxData = 18; // "sandboxData"
    static constexpr Id SortKey = 19;
    static constexpr Id TrackType = 20;
    static constexpr Id TrackID = 21;
    // The id of a name, adding it when new.
    static Id intern(QStringView name);
    // The id of a name, or `none` when no record ever held it.
    static Id find(QStringView name);
    static QString name(Id id);
};

// Where a load puts the blocks of the records it builds: a few large slabs instead of one
// allocation per track. Memory the process has never touched costs a page fault per page at its
// first write, and on a virtual machine a trap to the host as well, which for tens of thousands of
// records was a large part of a load; a slab is aligned and sized for the kernel to back it with
// one huge page, so it costs one fault. A slab goes back to the system when the last record in it
// goes (records outlive the arena, which only serves the load); a record that grows moves to a
// block of its own.
class RecordArena {
public:
    RecordArena();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;
    ~RecordArena();

    // A text of these bytes. Texts of 7-bit ASCII get their characters in the arena's slabs,
    // where they stay until no record and no QString holds any text of the slab; the rest are
    // decoded as QString::fromUtf8 does.
    QString text(QByteArrayView utf8);

private:
    friend class TrackRecord;
    // Whether the characters at `data` are in one of this arena's slabs of texts.
    bool holdsText(const void* data) const;
    // Room for `bytes` in the current slab, or in a new one; nullptr when a slab cannot be had
    // (the caller then allocates on its own).
    void* allocate(size_t bytes);
    void* slab_ = nullptr; // the slab of blocks being filled
    size_t used_ = 0;
    // The slabs of texts, the last one being filled: the arena holds them all until it goes, so
    // that a record built in it may count itself a holder of any of them.
    std::vector<void*> textSlabs_;
    size_t textUsed_ = 0;
    bool unavailable_ = false;
};

// One track's entries, in the order they were added. A record is one block: a header and a table
// of 16-byte entries, each a key id, a kind and a value that fits in eight bytes (a number, a
// date, or a reference to a text's shared characters); values of any other type are kept as a
// QVariant of their own. A library's records are the larger part of its model, and every byte of
// them is memory the load touches for the first time, so they are kept small. Copies share the
// block; changing a copy gives it a block of its own.
class TrackRecord {
public:
    TrackRecord() = default;
    TrackRecord(const TrackRecord& other) noexcept;
    TrackRecord(TrackRecord&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    TrackRecord& operator=(const TrackRecord& other) noexcept;
    TrackRecord& operator=(TrackRecord&& other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~TrackRecord();

    bool contains(QStringView key) const;
    bool contains(RecordKeys::Id key) const { return findEntry(key) != nullptr; }
    // The value, or an invalid value when absent.
    QVariant value(QStringView key) const;
    QVariant value(RecordKeys::Id key) const;
    // The value as text ("" when absent or not text-like).
    QString text(QStringView key) const;
    QString text(RecordKeys::Id key) const;
    void insert(QStringView key, const QVariant& value);
    void insert(RecordKeys::Id key, const QVariant& value);
    void remove(QStringView key);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    QStringList keys() const;
    QVariantMap toVariantMap() const;
    static TrackRecord fromVariantMap(const QVariantMap& map);

    // Entries compare by key and value, in any order.
    bool operator==(const TrackRecord& other) const;

    // For builders: appends without looking for an existing entry of the key.
    void appendUnchecked(RecordKeys::Id key, const QVariant& value);
    void reserve(qsizetype n);

    // For the reader, which knows each value's type from its element: the same as inserting a
    // QString, a qint64, a bool or a UTC date of these seconds, without a QVariant between.
    // A text made by `arena` (when given) counts this record among the holders of its slab.
    void insertText(RecordKeys::Id key, QString&& value, const RecordArena* arena = nullptr);
    void insertInteger(RecordKeys::Id key, qint64 value);
    void insertBool(RecordKeys::Id key, bool value);
    void insertUtcSeconds(RecordKeys::Id key, qint64 secsSinceEpoch);
    // For the reader: the entries of `scratch` move into this record, in one block of their exact
    // size (in `arena` when given); `scratch` is left empty with its room, ready for the next
    // record.
    void takeEntriesOf(TrackRecord& scratch, RecordArena* arena = nullptr);

private:
    struct Entry;
    struct Block;
    const Entry* findEntry(RecordKeys::Id key) const;
    Entry& appendEntry(RecordKeys::Id key);
    void detach(qsizetype capacity);
    Block* block_ = nullptr;
};

using TrackRecords = QList<TrackRecord>;

} // namespace library
