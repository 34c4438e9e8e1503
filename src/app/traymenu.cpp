/*
 * Puts an icon with a context menu in the system tray and passes clicks on to the status-menu
 * controller. The constructor wires the menu items first, then registers itself with the
 * controller as its tray, sets the first image and shows the icon if a tray is there at that
 * moment. The destructor takes the registration back before the menu goes.
 */
#include "app/traymenu.h"

#include "app/controlwords.h"

#include <QAction>

namespace app {

TrayMenu::TrayMenu(StatusMenuController& controller, std::function<void()> quit, QObject* parent)
    : QObject(parent), controller_(controller), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
    // A top-level menu: the interface port finds its items by name like any window's controls.
    menu_->setObjectName(QStringLiteral("statusBarMenu"));
    QAction* showHide = menu_->addAction(tr("Open Quiven..."));
    showHide->setObjectName(QStringLiteral("showHideItem"));
    connect(showHide, &QAction::triggered, this, [this] { controller_.menuClicked(); });
    menu_->addSeparator();
    QAction* status = menu_->addAction(tr("Ready..."));
    status->setObjectName(QStringLiteral("statusLineItem"));
    status->setEnabled(false);
    menu_->addSeparator();
    // "&Q": the key q chooses it while the menu is open.
    QAction* quitItem = menu_->addAction(tr("&Quit Quiven"));
    quitItem->setObjectName(QStringLiteral("quitItem"));
    connect(quitItem, &QAction::triggered, this, [quit = std::move(quit)] {
        if (quit)
            quit();
    });
    icon_->setContextMenu(menu_);
    icon_->setToolTip(QStringLiteral("Quiven"));
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click counts; double clicks, middle clicks and the context-menu request do
        // nothing here.
        if (reason == QSystemTrayIcon::Trigger)
            controller_.menuClicked();
    });
    controller_.setTray(this);
    setImage(QStringLiteral("menuicon"));
    if (available())
        icon_->show();
}

TrayMenu::~TrayMenu() {
    controller_.setTray(nullptr);
    // QMenu accepts only a widget as parent and setContextMenu takes no ownership, so the menu
    // must be deleted by hand.
    delete menu_;
}

bool TrayMenu::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayMenu::setImage(const QString& name) {
    image_ = name;
    icon_->setIcon(QIcon(namedImage(name)));
}

} // namespace app
