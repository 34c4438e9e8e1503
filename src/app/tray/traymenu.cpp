#include "app/tray/traymenu.h"

#include "app/startup/bundleimages.h"

#include <QAction>
#include <QDBusServiceWatcher>

namespace app {

TrayMenu::TrayMenu(StatusMenuController& controller, std::function<void()> quit, QObject* parent,
                   QDBusConnection bus)
    : QObject(parent), controller_(controller), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
    // The items keep their names: the walk and the tests find them by these.
    menu_->setObjectName(QStringLiteral("statusBarMenu"));
    showHide_ = menu_->addAction(tr("Open Quiven..."));
    showHide_->setObjectName(QStringLiteral("showHideItem"));
    connect(showHide_, &QAction::triggered, this, [this] { controller_.menuClicked(); });
    menu_->addSeparator();
    statusLine_ = menu_->addAction(tr("Ready..."));
    statusLine_->setObjectName(QStringLiteral("statusLineItem"));
    statusLine_->setEnabled(false);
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
        if (reason == QSystemTrayIcon::Trigger)
            controller_.menuClicked();
    });
    controller_.setTray(this);
    setImage(QStringLiteral("menuicon"));
    // Shown whatever the desktop offers now: Qt hands a visible icon to a tray that appears later
    // (an X tray's manager selection is watched by Qt itself). Showing it only when a tray was
    // there at start left a tray started after the program without it.
    icon_->show();
    lastAvailable_ = available();
    if (bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { recheck(); });
    }
    recheckTimer_.setInterval(5000);
    connect(&recheckTimer_, &QTimer::timeout, this, [this] { recheck(); });
    recheckTimer_.start();
}

void TrayMenu::recheck() {
    const bool now = available();
    if (now == lastAvailable_)
        return;
    lastAvailable_ = now;
    // Qt's own icon needs nothing: it is visible and goes to the tray by itself.
    emit availabilityChanged(now);
}

void TrayMenu::setAvailabilityProbe(std::function<bool()> probe) {
    probe_ = std::move(probe);
    lastAvailable_ = available();
}

TrayMenu::~TrayMenu() {
    controller_.setTray(nullptr);
    delete menu_;
}

bool TrayMenu::available() const {
    if (probe_)
        return probe_();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayMenu::setShowHideTitle(const QString& title) {
    showHide_->setText(title);
}

void TrayMenu::setStatusLine(const QString& text) {
    statusLine_->setText(text);
}

void TrayMenu::setImage(const QString& name) {
    image_ = name;
    icon_->setIcon(QIcon(namedImage(name)));
}

} // namespace app
