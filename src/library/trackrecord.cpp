#include "library/trackrecord.h"

#include <QHash>
#include <QReadWriteLock>

#include <iterator>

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
    static KeyTable t;
    return t;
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

const TrackRecord::Field* TrackRecord::findField(RecordKeys::Id key) const {
    if (key == RecordKeys::none)
        return nullptr;
    for (const Field& f : fields_)
        if (f.key == key)
            return &f;
    return nullptr;
}

bool TrackRecord::contains(QStringView key) const {
    return findField(RecordKeys::find(key)) != nullptr;
}

QVariant TrackRecord::value(QStringView key) const {
    const Field* f = findField(RecordKeys::find(key));
    return f ? f->value : QVariant();
}

QVariant TrackRecord::value(RecordKeys::Id key) const {
    const Field* f = findField(key);
    return f ? f->value : QVariant();
}

QString TrackRecord::text(QStringView key) const {
    return text(RecordKeys::find(key));
}

QString TrackRecord::text(RecordKeys::Id key) const {
    const Field* f = findField(key);
    if (!f || f->value.typeId() != QMetaType::QString)
        return {};
    return f->value.toString();
}

void TrackRecord::insert(RecordKeys::Id key, const QVariant& value) {
    for (Field& f : fields_) {
        if (f.key == key) {
            f.value = value;
            return;
        }
    }
    fields_.append(Field{key, value});
}

void TrackRecord::insert(QStringView key, const QVariant& value) {
    insert(RecordKeys::intern(key), value);
}

void TrackRecord::remove(QStringView key) {
    const RecordKeys::Id id = RecordKeys::find(key);
    if (id == RecordKeys::none)
        return;
    fields_.removeIf([id](const Field& f) { return f.key == id; });
}

QStringList TrackRecord::keys() const {
    QStringList out;
    out.reserve(fields_.size());
    for (const Field& f : fields_)
        out << RecordKeys::name(f.key);
    return out;
}

QVariantMap TrackRecord::toVariantMap() const {
    QVariantMap out;
    for (const Field& f : fields_)
        out.insert(RecordKeys::name(f.key), f.value);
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
    if (fields_.size() != other.fields_.size())
        return false;
    for (const Field& f : fields_) {
        const Field* o = other.findField(f.key);
        if (!o || o->value != f.value)
            return false;
    }
    return true;
}

} // namespace library
