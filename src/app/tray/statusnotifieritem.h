#pragma once
// The tray icon as a StatusNotifierItem of our own, for a panel (a StatusNotifierItem host) that
// starts after the program. Qt chooses once per process, when the first tray icon is made, whether
// its icons go to such a host or to an X tray (XEmbed): with no host at launch it never offers one
// later, and a panel that restarts or starts late would never show the icon. This item is offered
// then instead. It shows the tray's image and title; a click asks the tray to act as a click on
// the icon. The tray's menu goes with it (com.canonical.dbusmenu) for hosts that draw the menu
// themselves; a host that asks the program for its menu gets the tray's own, where it asks.

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QMenu;

namespace app {

class DBusMenuExporter;

// One picture of an icon as the protocol carries it: ARGB32 pixels in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
    friend bool operator==(const SniPixmap&, const SniPixmap&) = default;
};
using SniPixmaps = QList<SniPixmap>;

struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip);

// The icon's pictures at the sizes panels draw.
SniPixmaps sniPixmaps(const QIcon& icon);

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> activate;                 // a click on the icon
        std::function<void(const QPoint&)> contextMenu; // the menu, at a point on the screen
    };
    // menu: the tray's menu, offered to hosts that draw it themselves (null: none).
    StatusNotifierItem(QDBusConnection bus, Actions actions, QMenu* menu = nullptr, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // The bus name the item is known by.
    QString service() const { return service_; }
    // Offers the item to the watcher now on the bus (again, after a watcher restarted). Answers
    // whether the item could be put on the bus; the watcher's answer comes later.
    bool registerWithWatcher();
    void setIcon(const QIcon& icon);
    void setTitle(const QString& title);

    const SniPixmaps& pixmaps() const { return pixmaps_; }
    const QString& title() const { return title_; }
    // Where the host finds the menu; "/NO_DBUSMENU" (the protocol's word for none) without one.
    QDBusObjectPath menuPath() const;
    void activate(const QPoint& at);
    void contextMenu(const QPoint& at);

signals:
    void iconChanged();
    void titleChanged();

private:
    QDBusConnection bus_;
    Actions actions_;
    QString service_;
    DBusMenuExporter* menu_ = nullptr;
    bool exported_ = false;
    SniPixmaps pixmaps_;
    QString title_;
};

// The item's face on the bus (org.kde.StatusNotifierItem).
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyName)
    Q_PROPERTY(app::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(app::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(app::SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(app::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("quiven"); }
    QString title() const { return item_->title(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyName() const { return {}; }
    SniPixmaps iconPixmap() const { return item_->pixmaps(); }
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const { return {QString(), {}, item_->title(), QString()}; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return item_->menuPath(); }

public slots:
    void Activate(int x, int y) { item_->activate({x, y}); }
    void SecondaryActivate(int x, int y) { item_->activate({x, y}); }
    void ContextMenu(int x, int y) { item_->contextMenu({x, y}); }
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

} // namespace app

Q_DECLARE_METATYPE(app::SniPixmap)
Q_DECLARE_METATYPE(app::SniToolTip)
