/*
 * Publishes a flat QMenu on D-Bus, so that a desktop panel can draw it and send clicks back. The
 * exporter gives each action an integer id, with 0 for the root, and answers questions from the
 * menu as it stands at that moment. Additions, removals and changed actions start a timer, and
 * tell then announces them together. The adaptor is the side seen on the bus: its slots ask the
 * exporter and its signals repeat the exporter's. The stream operators fix the wire format, so
 * each writing and reading pair must keep the same field order.
 */
#include "app/tray/dbusmenu.h"

#include <QAction>
#include <QActionEvent>
#include <QDBusMetaType>
#include <QMenu>

namespace app {

namespace {

// Qt marks the mnemonic with "&" ("&&" for an ampersand), the panels with "_" ("__").
QString panelLabel(const QString& text) {
    QString out;
    out.reserve(text.size());
    // "&Save && my_file" becomes "_Save & my__file". The pair "&&" is tested before the single "&"
    // and takes both characters; a lone "&" at the very end becomes "_".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('_'))
            out += QStringLiteral("__");
        else if (c == QLatin1Char('&') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
            out += text.at(++i);
        else if (c == QLatin1Char('&'))
            out += QLatin1Char('_');
        else
            out += c;
    }
    return out;
}

QVariantMap only(QVariantMap all, const QStringList& names) {
    // An empty list of names asks for everything. Names that the item lacks are left out without
    // an error.
    if (names.isEmpty())
        return all;
    QVariantMap out;
    for (const QString& name : names)
        if (all.contains(name))
            out.insert(name, all.value(name));
    return out;
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& item) {
    out.beginStructure();
    out << item.id << item.properties;
    // A D-Bus signature cannot contain itself, so each child travels inside a variant and the
    // whole type is (ia{sv}av). Naming the element type here gives even an empty list its proper
    // signature.
    out.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout& child : item.children)
        out << QDBusVariant(QVariant::fromValue(child));
    out.endArray();
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& item) {
    in.beginStructure();
    in >> item.id >> item.properties;
    // The target may have been used before; without this the children read now would be added to
    // the old ones.
    item.children.clear();
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant v;
        in >> v;
        DBusMenuLayout child;
        // The variant holds the child still in its marshalled form; reading it calls this operator
        // again and so handles deeper levels.
        v.variant().value<QDBusArgument>() >> child;
        item.children << child;
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& item) {
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& item) {
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& item) {
    out.beginStructure();
    out << item.id << item.keys;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& item) {
    in.beginStructure();
    in >> item.id >> item.keys;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
    out.beginStructure();
    out << event.id << event.eventId << event.data << event.timestamp;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
    in.beginStructure();
    in >> event.id >> event.eventId >> event.data >> event.timestamp;
    in.endStructure();
    return in;
}

void registerDBusMenuTypes() {
    // The adaptor's signals and slots name the lists by these names.
    qRegisterMetaType<DBusMenuItemPropertiesList>("app::DBusMenuItemPropertiesList");
    qRegisterMetaType<DBusMenuItemKeysList>("app::DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("app::DBusMenuEventList");
    // Qt can marshal a type of our own only once it is registered, and the lists need it as well
    // as their elements.
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
}

DBusMenuExporter::DBusMenuExporter(QMenu* menu, QObject* parent) : QObject(parent), menu_(menu), menuObject_(menu) {
    // Comes before the adaptor and any export, because slots whose types are unknown to Qt D-Bus
    // cannot be offered on the bus.
    registerDBusMenuTypes();
    // Not kept in a variable: the adaptor is a child of this object, which deletes it and finds it
    // when exporting.
    new DBusMenuAdaptor(this);
    // With one shot and no delay, the timer fires when the event loop next runs. Ten changes made
    // in a row thus lead to one announcement.
    tell_.setSingleShot(true);
    tell_.setInterval(0);
    connect(&tell_, &QTimer::timeout, this, &DBusMenuExporter::tell);
    if (!menu_)
        return;
    // Items added to or taken from the menu change its layout.
    menu_->installEventFilter(this);
    for (QAction* a : menu_->actions())
        watch(a);
}

DBusMenuExporter::~DBusMenuExporter() {
    if (exported_)
        bus_.unregisterObject(QString::fromLatin1(objectPath));
}

bool DBusMenuExporter::exportOn(QDBusConnection bus) {
    // Once exported, a further call keeps the first connection and ignores the one passed in.
    // After a failure the flag stays false, so the call can be repeated.
    if (exported_)
        return true;
    bus_ = std::move(bus);
    exported_ = bus_.isConnected() &&
                bus_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAdaptors);
    return exported_;
}

void DBusMenuExporter::watch(QAction* a) {
    idOf(a);
    // Giving this object as the context ends the connection when either side is destroyed.
    connect(a, &QAction::changed, this, [this, a] { changed(a); });
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* e) {
    if ((e->type() == QEvent::ActionAdded || e->type() == QEvent::ActionRemoved) && watched == menuObject_) {
        auto* added = static_cast<QActionEvent*>(e)->action();
        if (e->type() == QEvent::ActionAdded)
            watch(added);
        else {
            // The map is keyed by the action's address. Forgetting the entry keeps a later action
            // at the same address from inheriting the id, and an action that is added again gets a
            // new one.
            disconnect(added, nullptr, this, nullptr);
            ids_.remove(added);
        }
        tell_.start();
    }
    return QObject::eventFilter(watched, e);
}

void DBusMenuExporter::changed(QAction* a) {
    // A signal from an action that is not in the menu must not reach the panel.
    if (!menu_ || !menu_->actions().contains(a))
        return;
    changedIds_.insert(idOf(a));
    tell_.start();
}

void DBusMenuExporter::tell() {
    // Raised before the signals go out, so a panel that answers them with GetLayout receives the
    // new number.
    ++revision_;
    DBusMenuItemPropertiesList updated;
    // Goes through the items now in the menu, so the id of an action that changed and was then
    // removed drops out.
    for (const int id : itemIds())
        if (changedIds_.contains(id))
            updated << DBusMenuItemProperties{id, properties(id)};
    changedIds_.clear();
    // A title or a state changed: the items' new properties. Either way the panel is told that
    // the menu it holds is out of date, which panels that read only the whole layout need.
    if (!updated.isEmpty())
        emit itemsPropertiesUpdated(updated, {});
    // The 0 names the root as the parent whose layout is out of date, which means the whole menu.
    emit layoutUpdated(revision_, 0);
}

// Hands out an id the first time an action is seen and returns the same one afterwards. The
// counter only goes up, so a panel's old id does not come to mean another item.
int DBusMenuExporter::idOf(QAction* a) const {
    auto it = ids_.constFind(a);
    if (it != ids_.constEnd())
        return *it;
    const int id = nextId_++;
    ids_.insert(a, id);
    return id;
}

QAction* DBusMenuExporter::action(int id) const {
    if (!menu_ || id <= 0)
        return nullptr;
    // Searches the menu itself rather than the map, so an id whose action has left the menu gives
    // null.
    for (QAction* a : menu_->actions())
        if (idOf(a) == id)
            return a;
    return nullptr;
}

QList<int> DBusMenuExporter::itemIds() const {
    QList<int> out;
    if (menu_)
        for (QAction* a : menu_->actions())
            out << idOf(a);
    return out;
}

QVariantMap DBusMenuExporter::properties(int id, const QStringList& names) const {
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return only(all, names);
    }
    // An unknown id gives an empty map, while a known item has at least its type and visibility
    // unless the names filter them out.
    QAction* a = action(id);
    if (!a)
        return {};
    if (a->isSeparator()) {
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        all.insert(QStringLiteral("type"), QStringLiteral("standard"));
        all.insert(QStringLiteral("label"), panelLabel(a->text()));
        all.insert(QStringLiteral("enabled"), a->isEnabled());
    }
    all.insert(QStringLiteral("visible"), a->isVisible());
    return only(all, names);
}

// A negative depth means no limit and is passed on unchanged. With depth 1 the root gets its
// items, each built with depth 0; with depth 0 the root comes back with properties but no
// children.
DBusMenuLayout DBusMenuExporter::layout(int id, int depth, const QStringList& names) const {
    DBusMenuLayout out;
    out.id = id;
    // An unknown id comes back as a bare entry, without properties or children.
    if (id != 0 && !action(id))
        return out;
    out.properties = properties(id, names);
    // The menu is flat: only the root has children.
    if (id == 0 && depth != 0)
        for (const int child : itemIds())
            out.children << layout(child, depth < 0 ? depth : depth - 1, names);
    return out;
}

// The result says whether the id is known, not whether anything was done: a click on a disabled
// item does nothing and still returns true.
bool DBusMenuExporter::event(int id, const QString& eventId) {
    QAction* a = action(id);
    // The root has no action but is a valid target, so only other ids count as unknown.
    if (!a)
        return id == 0;
    if (eventId == QLatin1String("clicked") && a->isEnabled() && !a->isSeparator())
        // Not within the panel's call: a quit asks first, in a window of its own, and the panel
        // must not wait on that answer.
        QMetaObject::invokeMethod(a, &QAction::trigger, Qt::QueuedConnection);
    return true;
}

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenuExporter* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {
    // The automatic relay pairs signals of the same name. The exporter's begin with a small letter
    // and the adaptor's with a capital, so they are connected by hand.
    setAutoRelaySignals(false);
    connect(menu, &DBusMenuExporter::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    connect(menu, &DBusMenuExporter::itemsPropertiesUpdated, this, &DBusMenuAdaptor::ItemsPropertiesUpdated);
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayout& layout) {
    // The return value comes first in the D-Bus reply and the reference argument second: the
    // revision, then the layout.
    layout = menu_->layout(parentId, recursionDepth, propertyNames);
    return menu_->revision();
}

DBusMenuItemPropertiesList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames) {
    // Unknown ids are left out of the answer. The root is included only when asked for by its id,
    // as itemIds lists just the actions.
    DBusMenuItemPropertiesList out;
    // No ids asked for: every item.
    for (const int id : ids.isEmpty() ? menu_->itemIds() : ids)
        if (id == 0 || menu_->itemIds().contains(id))
            out << DBusMenuItemProperties{id, menu_->properties(id, propertyNames)};
    return out;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name) {
    return QDBusVariant(menu_->properties(id, {name}).value(name));
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    menu_->event(id, eventId);
}

// Carries out the events in order and collects the ids that were not found. Events for the root
// and for an id 99 that no item has return a list holding only 99.
QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEventList& events) {
    QList<int> unknown;
    for (const DBusMenuEvent& e : events)
        if (!menu_->event(e.id, e.eventId))
            unknown << e.id;
    return unknown;
}

bool DBusMenuAdaptor::AboutToShow(int) {
    // The panel's copy is kept current by the signals: nothing to fetch anew.
    return false;
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    // The root is not in this list, so the loop lets id 0 through separately. Unknown ids go into
    // the second reply value; the first stays empty, as no item needs to be fetched again.
    const QList<int> known = menu_->itemIds();
    for (const int id : ids)
        if (id != 0 && !known.contains(id))
            idErrors << id;
    return {};
}

} // namespace app
