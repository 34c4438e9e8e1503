#pragma once
// The tray icon and its menu: "Open Quiven...", the status line, "Quit Quiven". What the items
// say is the status-menu controller's; this only draws them and forwards the clicks.

#include "app/statusmenucontroller.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

namespace app {

class TrayMenu : public QObject, public TrayView {
    Q_OBJECT
public:
    // Builds the icon and the menu; `quit` runs for the Quit item.
    TrayMenu(StatusMenuController& controller, std::function<void()> quit, QObject* parent = nullptr);
    ~TrayMenu() override;

    bool available() const override;
    void setImage(const QString& name) override;

    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* icon() const { return icon_; }
    QString image() const { return image_; }

private:
    StatusMenuController& controller_;
    QMenu* menu_;
    QSystemTrayIcon* icon_;
    QString image_;
};

} // namespace app
