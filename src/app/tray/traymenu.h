#pragma once
// The tray icon and its menu: "Open Quiven...", the status line, "Quit Quiven". What the items
// say is the status-menu controller's; this only draws them and forwards the clicks.

#include "app/tray/statusmenucontroller.h"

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

    // Whether a tray shows the icon now.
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

public:
    QSystemTrayIcon* icon() const { return icon_; }
    QString image() const { return image_; }

private:
    StatusMenuController& controller_;
    QMenu* menu_;
    QAction* showHide_ = nullptr;
    QAction* statusLine_ = nullptr;
    QSystemTrayIcon* icon_;
    QString image_;
    std::function<bool()> probe_;
    bool lastAvailable_ = false;
    // A tray embedded over X (XEmbed) tells the program nothing when it comes or goes: asked
    // again now and then. A StatusNotifierItem host is seen by its watcher's owner changing.
    QTimer recheckTimer_;
};

} // namespace app
