#pragma once
// The tray's menu for a panel that draws the menu itself (com.canonical.dbusmenu): the panel asks
// for the items, their titles and whether each can be chosen, draws them in its own menu, and
// tells which one was clicked. Many panels show an item's menu only this way (GNOME's AppIndicator
// extension, waybar, gtk-sni-tray); asking the program to open its own menu (ContextMenu) is
// what the others do.
//
// The menu is read from the QMenu each time it is asked for, so the titles the tray sets on its
// actions are what the panel shows; a change of an action tells the panel to ask again.

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class QAction;
class QMenu;

namespace app {

// One item with its children, as the panel reads the menu: (ia{sv}av), each child a variant
// holding an item of the same form.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

// One item's properties: (ia{sv}).
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// Properties an item no longer has: (ias).
struct DBusMenuItemKeys {
    int id = 0;
    QStringList keys;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// One event of a group the panel sends at once: (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event);

// Registers the types above with the bus layer (once per process is enough; more is harmless).
void registerDBusMenuTypes();

class DBusMenuExporter : public QObject {
    Q_OBJECT
public:
    // The object path panels are told to find the menu at.
    static constexpr const char* objectPath = "/MenuBar";

    // The menu outlives nothing: it may go first, after which the panel gets an empty menu.
    explicit DBusMenuExporter(QMenu* menu, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    // Puts the menu on the bus at objectPath; answers whether it could.
    bool exportOn(QDBusConnection bus);

    uint revision() const { return revision_; }
    // The item and, depth levels down (-1: all), its children, with the named properties (none
    // named: all). An id the menu does not hold answers an item with that id and nothing else.
    DBusMenuLayout layout(int id, int depth, const QStringList& names) const;
    // The named properties (none named: all) of the item; none for an id the menu does not hold.
    QVariantMap properties(int id, const QStringList& names = {}) const;
    // Every item's id below the root, in menu order.
    QList<int> itemIds() const;
    // A panel's event on an item: "clicked" chooses the item (when it can be chosen), once the
    // panel's call has had its answer. Answers whether the menu holds the item.
    bool event(int id, const QString& eventId);

signals:
    void layoutUpdated(uint revision, int parent);
    void itemsPropertiesUpdated(const app::DBusMenuItemPropertiesList& updated,
                                const app::DBusMenuItemKeysList& removed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* action(int id) const;
    int idOf(QAction* action) const;
    void watch(QAction* action);
    // Tells the panel once per turn of the event loop, however many items changed.
    void changed(QAction* action);
    void tell();

    QPointer<QMenu> menu_;
    // The menu as the object its events come from, only compared: while the menu is destroyed its
    // events still arrive, and a QPointer<QMenu> would cast what is by then only a QWidget.
    const QObject* menuObject_ = nullptr;
    QDBusConnection bus_{QString()};
    bool exported_ = false;
    uint revision_ = 1;
    // Ids handed out: an item keeps its id for the menu's life.
    mutable QHash<QAction*, int> ids_;
    mutable int nextId_ = 1;
    QSet<int> changedIds_;
    QTimer tell_;
};

// The menu's face on the bus.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenuExporter* menu);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   app::DBusMenuLayout& layout);
    app::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const app::DBusMenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    void ItemsPropertiesUpdated(const app::DBusMenuItemPropertiesList& updatedProps,
                                const app::DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter* menu_;
};

} // namespace app

Q_DECLARE_METATYPE(app::DBusMenuLayout)
Q_DECLARE_METATYPE(app::DBusMenuItemProperties)
Q_DECLARE_METATYPE(app::DBusMenuItemKeys)
Q_DECLARE_METATYPE(app::DBusMenuEvent)
