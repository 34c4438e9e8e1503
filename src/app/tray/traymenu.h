#pragma once
// The tray icon and its menu: "Open Quiven...", the status line, "Quit Quiven". What the items
// say is the status-menu controller's; this only draws them and forwards the clicks.
//
// The icon goes to whatever tray the desktop has, now or later: an X tray (XEmbed), which takes
// Qt's icon window into its slot, or a StatusNotifierItem host (a panel), reached through its
// watcher on the session bus. Qt settles at launch which of the two its icon uses; a host that
// starts after the program gets an item of our own (StatusNotifierItem).

#include "app/tray/statusmenucontroller.h"
#include "app/tray/statusnotifieritem.h"

#include <QDBusConnection>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

namespace app {

class TrayMenu : public QObject, public TrayView {
    Q_OBJECT
public:
    // Builds the icon and the menu; `quit` runs for the Quit item. The icon is shown at once,
    // whether or not a tray is there yet: one that starts later takes it up.
    TrayMenu(StatusMenuController& controller, std::function<void()> quit, QObject* parent = nullptr,
             QDBusConnection bus = QDBusConnection::sessionBus());
    ~TrayMenu() override;

    // Whether a tray really shows the icon now: an X tray has taken its window into its slot, or
    // a host is registered with a watcher that lists the item. A tray merely running is not
    // enough: a window hidden then could not be brought back.
    bool available() const override;
    // Asks again (a tray host came or went); tells availabilityChanged when the answer changed.
    void recheck();
    // Stands in for the desktop's answer (tests); unset, Qt's.
    void setAvailabilityProbe(std::function<bool()> probe);
    void setImage(const QString& name) override;
    void setShowHideTitle(const QString& title) override;
    void setStatusLine(const QString& text) override;

    QMenu* menu() const { return menu_; }
    // The service a StatusNotifierItem host registers with, watched for its owner.
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";

signals:
    void availabilityChanged(bool available);

private slots:
    // A watcher's signal: a host or an item came or went.
    void watcherChanged();

public:
    QSystemTrayIcon* icon() const { return icon_; }
    QString image() const { return image_; }
    // Our own item, once a host came after the program (else null).
    StatusNotifierItem* item() const { return item_; }
    // The window Qt made for the icon in an X tray, while there is one.
    static QWidget* xTrayWindow();

private:
    // Offers the icon to the watcher that came (our own item when Qt's icon cannot go there) and
    // asks the watcher whether a host shows it.
    void watcherCame();
    void askWatcher();
    // Whether Qt's icon went on the bus itself (a host was there at launch).
    bool qtIconOnBus() const;

    StatusMenuController& controller_;
    QMenu* menu_;
    QAction* showHide_ = nullptr;
    QAction* statusLine_ = nullptr;
    QSystemTrayIcon* icon_;
    QString image_;
    std::function<bool()> probe_;
    bool lastAvailable_ = false;
    QDBusConnection bus_;
    StatusNotifierItem* item_ = nullptr;
    // What the watcher last said: a host shows an item of this program.
    bool shownByHost_ = false;
    // A tray embedded over X (XEmbed) tells the program nothing when it comes or goes: asked
    // again now and then. A StatusNotifierItem host is seen by its watcher's owner changing.
    QTimer recheckTimer_;
};

} // namespace app
