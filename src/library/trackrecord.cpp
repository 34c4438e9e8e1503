#include "library/trackrecord.h"

#include <QHash>
#include <QReadWriteLock>

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace library {

namespace {

// The fixed ids' names, in id order.
constexpr QStringView kFixedNames[] = {
    u"Name",          u"Artist",       u"Album",         u"Album Artist", u"Comments", u"Date Added",
    u"Date Modified", u"Location",     u"Bit Rate",      u"Genre",        u"Size",     u"Kind",
    u"Sample Rate",   u"Track Number", u"Persistent ID", u"Compilation",  u"Composer", u"Total Time",
    u"sandboxData",   u"SortKey",      u"Track Type",    u"Track ID"};
static_assert(std::size(kFixedNames) == RecordKeys::TrackID + 1);

// Names are never removed, so an id stays valid for the life of the process.
struct KeyTable {
    KeyTable() {
        for (QStringView name : kFixedNames) {
            ids.insert(name.toString(), static_cast<RecordKeys::Id>(names.size()));
            names.append(name.toString());
        }
    }
    QReadWriteLock lock;
    QHash<QString, RecordKeys::Id> ids;
    QStringList names;
};

KeyTable& table() {
    // Never destroyed, as the registry of held slabs below: a library read on its detached thread
    // may still intern keys while the process ends.
    static KeyTable* const t = new KeyTable;
    return *t;
}

} // namespace

RecordKeys::Id RecordKeys::find(QStringView name) {
    // The fixed names need neither the lock nor a hash.
    for (qsizetype i = 0; i < qsizetype(std::size(kFixedNames)); ++i)
        if (kFixedNames[i].size() == name.size() && kFixedNames[i] == name)
            return static_cast<Id>(i);
    KeyTable& t = table();
    QReadLocker lock(&t.lock);
    // Looked up without a copy of the name: every read of a record field comes here.
    const QString key = QString::fromRawData(name.data(), name.size());
    auto it = t.ids.constFind(key);
    return it == t.ids.constEnd() ? none : it.value();
}

RecordKeys::Id RecordKeys::intern(QStringView name) {
    const Id found = find(name);
    if (found != none)
        return found;
    KeyTable& t = table();
    QWriteLocker lock(&t.lock);
    const QString key = name.toString();
    auto it = t.ids.constFind(key);
    if (it != t.ids.constEnd())
        return it.value();
    // Library files use a few hundred distinct keys at most; a hostile file with more keys than
    // ids shares the last id for the overflow rather than corrupting the table.
    if (t.names.size() >= none - 1)
        return static_cast<Id>(none - 1);
    const Id id = static_cast<Id>(t.names.size());
    t.names.append(key);
    t.ids.insert(key, id);
    return id;
}

QString RecordKeys::name(Id id) {
    KeyTable& t = table();
    QReadLocker lock(&t.lock);
    return id < t.names.size() ? t.names.at(id) : QString();
}

// ---- the block ----

namespace {

enum Kind : quint8 {
    Int,       // a QVariant of int
    LongLong,  // of qint64
    Bool,      // of bool
    Double,    // of double
    Text,      // of a QString holding characters of its own (`text` holds a reference)
    NullText,  // of a null QString
    EmptyText, // of an empty QString that is not null
    UtcMSecs,  // of a valid QDateTime in UTC, as milliseconds since the epoch
    Other,     // of anything else: `other` is a QVariant of its own
};

const QChar kEmptyText[1] = {};

} // namespace

// ---- the arena's slabs ----

namespace {

// A slab is one huge page of the usual size, aligned to it, so that the slab of anything in it is
// found from its address.
constexpr size_t kSlabSize = size_t(2) << 20;
// Anything larger than this gets an allocation of its own, so that a slab holds many records.
constexpr size_t kSlabLargest = kSlabSize / 16;

struct Slab {
    // The blocks (or the entries holding texts) in the slab, plus one while an arena fills it.
    QAtomicInt live;
    // For a slab of texts: the bytes in use, final once no arena fills it.
    quint32 used = 0;
};
constexpr size_t kSlabHeader = (sizeof(Slab) + 15) / 16 * 16;

Slab* slabOf(const void* p) {
    return reinterpret_cast<Slab*>(reinterpret_cast<quintptr>(p) & ~quintptr(kSlabSize - 1));
}

Slab* newSlab() {
    // Twice the size is mapped and trimmed to an aligned slab: mmap promises only page alignment.
    void* p = ::mmap(nullptr, 2 * kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    char* const mapped = static_cast<char*>(p);
    char* const start = reinterpret_cast<char*>((reinterpret_cast<quintptr>(mapped) + kSlabSize - 1) &
                                                ~quintptr(kSlabSize - 1));
    if (start > mapped)
        ::munmap(mapped, size_t(start - mapped));
    if (char* end = start + kSlabSize; end < mapped + 2 * kSlabSize)
        ::munmap(end, size_t(mapped + 2 * kSlabSize - end));
    // A request, not a promise: without huge pages the slab is faulted in page by page as before.
    ::madvise(start, kSlabSize, MADV_HUGEPAGE);
    Slab* s = new (start) Slab;
    s->live.storeRelaxed(1);
    return s;
}

void unmapSlab(Slab* s) {
    s->~Slab();
    ::munmap(s, kSlabSize);
}

void releaseSlab(Slab* s) {
    if (!s->live.deref())
        unmapSlab(s);
}

// ---- texts in slabs ----
// A text in a slab is a QString's block like any other (the header, the characters, a zero), so
// it is handed out as a plain QString. Qt frees the block of a QString when its last reference
// goes, so a text in a slab holds one reference of the slab's own that is never given up: the
// count never reaches zero and the text is never changed in place (it is always shared). The slab
// goes once no entry holds any of its texts and no QString does either: the first is counted, the
// second is seen from the texts' counts, which are all back to the slab's own reference. A slab
// whose texts are still held elsewhere when its last entry goes is kept and looked at again when
// the next slab of texts is left.

using TextData = QTypedArrayData<char16_t>;

char16_t* textStart(QArrayData* d) {
    return TextData::dataStart(d, alignof(TextData::AlignmentDummy));
}

// Where a block's characters start, as textStart() finds them.
constexpr size_t kTextHeader = (sizeof(QArrayData) + alignof(TextData::AlignmentDummy) - 1) /
                               alignof(TextData::AlignmentDummy) * alignof(TextData::AlignmentDummy);

// The bytes a text of this length takes in a slab: its header, characters and zero, rounded so
// that the next one is aligned.
size_t textBytes(qsizetype length) {
    return (kTextHeader + (size_t(length) + 1) * sizeof(char16_t) + 15) / 16 * 16;
}

struct HeldSlabs {
    std::mutex lock;
    std::vector<Slab*> slabs;
};

HeldSlabs& heldSlabs() {
    // Never destroyed: a library read runs on a detached thread and may still let go of records
    // while the process ends, after the destructors of statics have run (a test process was seen
    // to crash there, walking the freed list).
    static HeldSlabs* const held = new HeldSlabs;
    return *held;
}

bool textsFree(Slab* s) {
    for (size_t at = kSlabHeader; at < s->used;) {
        auto* d = reinterpret_cast<QArrayData*>(reinterpret_cast<char*>(s) + at);
        if (d->ref_.loadAcquire() != 1)
            return false;
        at += textBytes(d->alloc);
    }
    return true;
}

// Unmaps the held slabs whose texts are no longer held, and `s` (when given) with them or else
// keeps it.
void collectTextSlabs(Slab* s) {
    HeldSlabs& held = heldSlabs();
    std::vector<Slab*> freed;
    {
        std::lock_guard guard(held.lock);
        if (s)
            held.slabs.push_back(s);
        auto keep =
            std::partition(held.slabs.begin(), held.slabs.end(), [](Slab* h) { return !textsFree(h); });
        freed.assign(keep, held.slabs.end());
        held.slabs.erase(keep, held.slabs.end());
    }
    for (Slab* f : freed)
        unmapSlab(f);
}

void releaseTextSlab(Slab* s) {
    if (!s->live.deref())
        collectTextSlabs(s);
}

} // namespace

struct TrackRecord::Entry {
    // In `spare`: the Text is in a slab, and this entry counts as one of the slab's holders.
    static constexpr quint8 TextInSlab = 1;
    RecordKeys::Id key;
    quint8 kind;
    quint8 spare;
    quint32 size; // the length of a Text
    union {
        qint64 integer;
        double real;
        QArrayData* text;
        QVariant* other;
    };

    // Takes the text (a new reference to its characters); false when it has none of its own
    // (raw data) or they do not start its block, which only a QVariant keeps.
    bool setText(QString& s) {
        spare = 0;
        QString::DataPointer& dp = s.data_ptr();
        if (dp.isNull()) {
            kind = NullText;
            return true;
        }
        QArrayData* d = dp.d_ptr();
        if (!d) {
            if (dp.size != 0)
                return false;
            kind = EmptyText;
            return true;
        }
        if (dp.data() != textStart(d) || dp.size > qsizetype(std::numeric_limits<quint32>::max()))
            return false;
        d->ref();
        kind = Text;
        text = d;
        size = static_cast<quint32>(dp.size);
        return true;
    }

    void set(const QVariant& v) {
        spare = 0;
        switch (v.typeId()) {
        case QMetaType::Int:
            kind = Int;
            integer = v.toInt();
            return;
        case QMetaType::LongLong:
            kind = LongLong;
            integer = v.toLongLong();
            return;
        case QMetaType::Bool:
            kind = Bool;
            integer = v.toBool();
            return;
        case QMetaType::Double:
            kind = Double;
            real = v.toDouble();
            return;
        case QMetaType::QString: {
            QString s = *static_cast<const QString*>(v.constData());
            if (setText(s))
                return;
            break;
        }
        case QMetaType::QDateTime: {
            const QDateTime& d = *static_cast<const QDateTime*>(v.constData());
            if (d.isValid() && d.timeSpec() == Qt::UTC) {
                kind = UtcMSecs;
                integer = d.toMSecsSinceEpoch();
                return;
            }
            break;
        }
        default:
            break;
        }
        kind = Other;
        other = new QVariant(v);
    }

    QString string() const {
        switch (kind) {
        case Text:
            text->ref();
            return QString(QString::DataPointer(static_cast<TextData*>(text), textStart(text), size));
        case EmptyText:
            return QString::fromRawData(kEmptyText, 0);
        default:
            return QString();
        }
    }

    QVariant value() const {
        switch (kind) {
        case Int:
            return QVariant(static_cast<int>(integer));
        case LongLong:
            return QVariant(static_cast<qlonglong>(integer));
        case Bool:
            return QVariant(integer != 0);
        case Double:
            return QVariant(real);
        case Text:
        case NullText:
        case EmptyText:
            return QVariant(string());
        case UtcMSecs:
            return QVariant(QDateTime::fromMSecsSinceEpoch(integer, Qt::UTC));
        default:
            return *other;
        }
    }

    // A second holder of the same value (for a copy of the block).
    void addHolder() {
        if (kind == Text) {
            text->ref();
            if (spare & TextInSlab)
                slabOf(text)->live.ref();
        } else if (kind == Other) {
            other = new QVariant(*other);
        }
    }

    void release() {
        if (kind == Text) {
            QArrayData* const t = text;
            if (!t->deref())
                TextData::deallocate(t);
            if (spare & TextInSlab)
                releaseTextSlab(slabOf(t));
        } else if (kind == Other) {
            delete other;
        }
    }
};

RecordArena::RecordArena() {
    // Slabs of texts kept for QStrings that have gone since are returned at the next load.
    collectTextSlabs(nullptr);
}

RecordArena::~RecordArena() {
    if (slab_)
        releaseSlab(static_cast<Slab*>(slab_));
    for (void* s : textSlabs_)
        releaseTextSlab(static_cast<Slab*>(s));
}

bool RecordArena::holdsText(const void* data) const {
    const Slab* s = slabOf(data);
    return std::find(textSlabs_.rbegin(), textSlabs_.rend(), s) != textSlabs_.rend();
}

QString RecordArena::text(QByteArrayView utf8) {
    const qsizetype n = utf8.size();
    // Texts of 7-bit ASCII (locations, persistent ids, most names) are widened here; the rest
    // are decoded by Qt, into blocks of their own.
    char any = 0;
    for (const char c : utf8)
        any |= c;
    const size_t bytes = textBytes(n);
    if (n == 0 || (any & 0x80) || bytes > kSlabLargest)
        return QString::fromUtf8(utf8);
    if (textSlabs_.empty() || kSlabSize - textUsed_ < bytes) {
        Slab* s = unavailable_ ? nullptr : newSlab();
        if (!s) {
            unavailable_ = true;
            return QString::fromUtf8(utf8);
        }
        textSlabs_.push_back(s);
        textUsed_ = kSlabHeader;
    }
    Slab* s = static_cast<Slab*>(textSlabs_.back());
    auto* d = new (reinterpret_cast<char*>(s) + textUsed_) QArrayData;
    d->ref_.storeRelaxed(2); // the slab's own reference and the one handed out
    d->flags = {};
    d->alloc = n;
    char16_t* chars = textStart(d);
    Q_ASSERT(reinterpret_cast<char*>(chars) == reinterpret_cast<char*>(d) + kTextHeader);
    for (qsizetype i = 0; i < n; ++i)
        chars[i] = char16_t(uchar(utf8[i]));
    chars[n] = 0;
    textUsed_ += bytes;
    s->used = quint32(textUsed_);
    return QString(QString::DataPointer(static_cast<TextData*>(d), chars, n));
}

void* RecordArena::allocate(size_t bytes) {
    bytes = (bytes + 15) / 16 * 16;
    if (bytes > kSlabLargest)
        return nullptr;
    if (!slab_ || kSlabSize - used_ < bytes) {
        if (unavailable_)
            return nullptr;
        Slab* s = newSlab();
        if (!s) {
            unavailable_ = true;
            return nullptr;
        }
        if (slab_)
            releaseSlab(static_cast<Slab*>(slab_));
        slab_ = s;
        used_ = kSlabHeader;
    }
    Slab* s = static_cast<Slab*>(slab_);
    void* p = reinterpret_cast<char*>(s) + used_;
    used_ += bytes;
    s->live.ref();
    return p;
}

// ---- the blocks ----

struct TrackRecord::Block {
    enum Flags : quint32 { InSlab = 1 };
    QAtomicInt ref;
    quint32 size;
    quint32 capacity;
    quint32 flags;

    Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
    const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
    bool inSlab() const { return flags & InSlab; }

    static size_t bytesFor(qsizetype capacity) { return sizeof(Block) + size_t(capacity) * sizeof(Entry); }
    // A block in memory of its own, or (`arena` given) in the arena's slab when it has one.
    static Block* make(qsizetype capacity, RecordArena* arena = nullptr) {
        static_assert(sizeof(void*) != 8 || sizeof(Entry) == 16);
        static_assert(sizeof(Block) % alignof(Entry) == 0);
        static_assert(alignof(Entry) <= 16 && kSlabHeader % alignof(Block) == 0);
        const size_t bytes = bytesFor(capacity);
        quint32 flags = 0;
        void* p = arena ? arena->allocate(bytes) : nullptr;
        if (p) {
            flags = InSlab;
        } else {
            p = std::malloc(bytes);
            if (!p)
                qBadAlloc();
        }
        Block* b = new (p) Block;
        b->ref.storeRelaxed(1);
        b->size = 0;
        b->capacity = static_cast<quint32>(capacity);
        b->flags = flags;
        return b;
    }
    static void drop(Block* b) {
        if (!b || b->ref.deref())
            return;
        for (quint32 i = 0; i < b->size; ++i)
            b->entries()[i].release();
        const bool inSlab = b->inSlab();
        b->~Block();
        if (inSlab)
            releaseSlab(slabOf(b));
        else
            std::free(b);
    }
};

TrackRecord::TrackRecord(const TrackRecord& other) noexcept : block_(other.block_) {
    if (block_)
        block_->ref.ref();
}

TrackRecord& TrackRecord::operator=(const TrackRecord& other) noexcept {
    if (other.block_)
        other.block_->ref.ref();
    Block::drop(std::exchange(block_, other.block_));
    return *this;
}

TrackRecord::~TrackRecord() {
    Block::drop(block_);
}

// Makes the block this record's own, with room for at least `capacity` entries.
void TrackRecord::detach(qsizetype capacity) {
    const quint32 size = block_ ? block_->size : 0;
    capacity = std::max<qsizetype>(capacity, size);
    const bool own = block_ && block_->ref.loadRelaxed() == 1;
    if (own) {
        if (capacity <= qsizetype(block_->capacity))
            return;
        // Entries hold plain pointers and numbers: the block may move. One in a slab cannot grow
        // where it is, and moves to memory of its own below.
        if (!block_->inSlab()) {
            void* p = std::realloc(static_cast<void*>(block_), Block::bytesFor(capacity));
            if (!p)
                qBadAlloc();
            block_ = static_cast<Block*>(p);
            block_->capacity = static_cast<quint32>(capacity);
            return;
        }
    }
    Block* b = Block::make(capacity);
    if (block_) {
        std::memcpy(b->entries(), block_->entries(), size * sizeof(Entry));
        if (own)
            block_->size = 0; // the entries' references move with them
        else
            for (quint32 i = 0; i < size; ++i)
                b->entries()[i].addHolder();
        b->size = size;
    }
    Block::drop(std::exchange(block_, b));
}

TrackRecord::Entry& TrackRecord::appendEntry(RecordKeys::Id key) {
    const qsizetype size = block_ ? block_->size : 0;
    const qsizetype capacity = block_ ? block_->capacity : 0;
    detach(size < capacity ? capacity : std::max<qsizetype>(8, capacity * 2));
    Entry& e = block_->entries()[block_->size++];
    e.key = key;
    e.kind = NullText;
    e.spare = 0;
    e.size = 0;
    e.integer = 0;
    return e;
}

const TrackRecord::Entry* TrackRecord::findEntry(RecordKeys::Id key) const {
    if (key == RecordKeys::none || !block_)
        return nullptr;
    const Entry* e = block_->entries();
    for (const Entry* end = e + block_->size; e != end; ++e)
        if (e->key == key)
            return e;
    return nullptr;
}

qsizetype TrackRecord::size() const {
    return block_ ? block_->size : 0;
}

void TrackRecord::reserve(qsizetype n) {
    detach(n);
}

bool TrackRecord::contains(QStringView key) const {
    return findEntry(RecordKeys::find(key)) != nullptr;
}

QVariant TrackRecord::value(QStringView key) const {
    return value(RecordKeys::find(key));
}

QVariant TrackRecord::value(RecordKeys::Id key) const {
    const Entry* e = findEntry(key);
    return e ? e->value() : QVariant();
}

QString TrackRecord::text(QStringView key) const {
    return text(RecordKeys::find(key));
}

QString TrackRecord::text(RecordKeys::Id key) const {
    const Entry* e = findEntry(key);
    if (!e)
        return {};
    if (e->kind == Other)
        return e->other->typeId() == QMetaType::QString ? e->other->toString() : QString();
    return e->string();
}

void TrackRecord::insert(RecordKeys::Id key, const QVariant& value) {
    if (const Entry* found = findEntry(key)) {
        const qsizetype at = found - block_->entries();
        detach(block_->capacity);
        Entry& e = block_->entries()[at];
        // The new value is taken before the old one goes: it may be the old one.
        Entry fresh = e;
        fresh.set(value);
        e.release();
        e = fresh;
        return;
    }
    appendEntry(key).set(value);
}

void TrackRecord::insert(QStringView key, const QVariant& value) {
    insert(RecordKeys::intern(key), value);
}

void TrackRecord::appendUnchecked(RecordKeys::Id key, const QVariant& value) {
    appendEntry(key).set(value);
}

void TrackRecord::insertText(RecordKeys::Id key, QString&& value, const RecordArena* arena) {
    if (findEntry(key)) {
        insert(key, QVariant(std::move(value)));
        return;
    }
    Entry fresh{};
    fresh.key = key;
    if (!fresh.setText(value)) {
        insert(key, QVariant(std::move(value)));
        return;
    }
    if (arena && fresh.kind == Text && arena->holdsText(fresh.text)) {
        fresh.spare |= Entry::TextInSlab;
        slabOf(fresh.text)->live.ref();
    }
    appendEntry(key) = fresh;
}

void TrackRecord::insertInteger(RecordKeys::Id key, qint64 value) {
    if (findEntry(key)) {
        insert(key, QVariant(static_cast<qlonglong>(value)));
        return;
    }
    Entry& e = appendEntry(key);
    e.kind = LongLong;
    e.integer = value;
}

void TrackRecord::insertBool(RecordKeys::Id key, bool value) {
    if (findEntry(key)) {
        insert(key, QVariant(value));
        return;
    }
    Entry& e = appendEntry(key);
    e.kind = Bool;
    e.integer = value;
}

void TrackRecord::insertUtcSeconds(RecordKeys::Id key, qint64 secsSinceEpoch) {
    if (findEntry(key)) {
        insert(key, QVariant(QDateTime::fromSecsSinceEpoch(secsSinceEpoch, Qt::UTC)));
        return;
    }
    Entry& e = appendEntry(key);
    e.kind = UtcMSecs;
    e.integer = secsSinceEpoch * 1000;
}

void TrackRecord::takeEntriesOf(TrackRecord& scratch, RecordArena* arena) {
    Block* b = nullptr;
    if (scratch.block_ && scratch.block_->size > 0) {
        // The scratch record is the reader's own: its entries' references move as they are.
        const quint32 n = scratch.block_->size;
        b = Block::make(n, arena);
        std::memcpy(b->entries(), scratch.block_->entries(), n * sizeof(Entry));
        b->size = n;
        scratch.block_->size = 0;
    }
    Block::drop(std::exchange(block_, b));
}

void TrackRecord::remove(QStringView key) {
    const RecordKeys::Id id = RecordKeys::find(key);
    if (!findEntry(id))
        return;
    detach(block_->capacity);
    Entry* entries = block_->entries();
    quint32 kept = 0;
    for (quint32 i = 0; i < block_->size; ++i) {
        if (entries[i].key == id)
            entries[i].release();
        else
            entries[kept++] = entries[i];
    }
    block_->size = kept;
}

QStringList TrackRecord::keys() const {
    QStringList out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out << RecordKeys::name(block_->entries()[i].key);
    return out;
}

QVariantMap TrackRecord::toVariantMap() const {
    QVariantMap out;
    for (qsizetype i = 0; i < size(); ++i)
        out.insert(RecordKeys::name(block_->entries()[i].key), block_->entries()[i].value());
    return out;
}

TrackRecord TrackRecord::fromVariantMap(const QVariantMap& map) {
    TrackRecord r;
    r.reserve(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

bool TrackRecord::operator==(const TrackRecord& other) const {
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i) {
        const Entry& f = block_->entries()[i];
        const Entry* o = other.findEntry(f.key);
        if (!o || o->value() != f.value())
            return false;
    }
    return true;
}

} // namespace library
