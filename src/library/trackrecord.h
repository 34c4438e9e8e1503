#pragma once
// One library track as a dictionary with the key names of the library file ("Name", "Artist",
// "Location", ...). A library of fifty thousand tracks holds over a million entries, so the keys
// are interned once per process (a small number stands for each name) and the entries live in one
// implicitly shared list: copying a record is cheap, and changing a copy never touches the record
// other threads are reading.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <iterator>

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

class TrackRecord {
public:
    TrackRecord() = default;

    bool contains(QStringView key) const;
    // The value, or an invalid value when absent.
    QVariant value(QStringView key) const;
    QVariant value(RecordKeys::Id key) const;
    // The value as text ("" when absent or not text-like).
    QString text(QStringView key) const;
    QString text(RecordKeys::Id key) const;
    void insert(QStringView key, const QVariant& value);
    void insert(RecordKeys::Id key, const QVariant& value);
    // By a key's id, for loops that read the same keys of many records: no name to look up.
    bool contains(RecordKeys::Id key) const { return findField(key) != nullptr; }
    // The value, or none (nullptr) when absent; valid while the record is neither changed nor gone.
    const QVariant* find(RecordKeys::Id key) const {
        const Field* f = findField(key);
        return f ? &f->value : nullptr;
    }
    void remove(QStringView key);

    qsizetype size() const { return fields_.size(); }
    bool isEmpty() const { return fields_.isEmpty(); }
    QStringList keys() const;
    QVariantMap toVariantMap() const;
    static TrackRecord fromVariantMap(const QVariantMap& map);

    // Entries compare by key and value, in any order.
    bool operator==(const TrackRecord& other) const;

    // For the reader: appends without looking for an existing entry of the key.
    void appendUnchecked(RecordKeys::Id key, QVariant value) { fields_.append(Field{key, std::move(value)}); }
    void reserve(qsizetype n) { fields_.reserve(n); }
    // For the reader: the entries of `scratch` move into this record, in one block of their exact
    // size; `scratch` is left empty with its room, ready for the next record.
    void takeEntriesOf(TrackRecord& scratch) {
        fields_ = QList<Field>(std::make_move_iterator(scratch.fields_.begin()),
                               std::make_move_iterator(scratch.fields_.end()));
        scratch.fields_.clear();
    }

private:
    struct Field {
        RecordKeys::Id key;
        QVariant value;
    };
    const Field* findField(RecordKeys::Id key) const;
    QList<Field> fields_;
};

using TrackRecords = QList<TrackRecord>;

} // namespace library
