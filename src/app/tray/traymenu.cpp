#include "app/tray/traymenu.h"

#include "app/desktop/bundleimages.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QWindow>

namespace app {

TrayMenu::TrayMenu(StatusMenuController& controller, std::function<void()> quit, QObject* parent,
                   QDBusConnection bus)
    : QObject(parent), controller_(controller), menu_(new QMenu), icon_(new QSystemTrayIcon(this)),
      bus_(std::move(bus)) {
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
    if (bus_.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& owner) {
                    if (owner.isEmpty()) {
                        shownByHost_ = false;
                        recheck();
                    } else {
                        watcherCame();
                    }
                });
        // A host that comes or goes, or an item listed or dropped, changes what shows the icon.
        const QString service = QString::fromLatin1(watcherService),
                      path = QStringLiteral("/StatusNotifierWatcher");
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered",
                                   "StatusNotifierItemRegistered", "StatusNotifierItemUnregistered"})
            bus_.connect(service, path, service, QString::fromLatin1(signal), this, SLOT(watcherChanged()));
        if (bus_.interface() && bus_.interface()->isServiceRegistered(service).value())
            watcherCame();
    }
    lastAvailable_ = available();
    // An X tray tells the program nothing when it takes the icon or goes away, and a watcher may
    // not tell of every change: asked again now and then.
    recheckTimer_.setInterval(2000);
    connect(&recheckTimer_, &QTimer::timeout, this, [this] {
        askWatcher();
        recheck();
    });
    recheckTimer_.start();
}

bool TrayMenu::qtIconOnBus() const {
    QDBusConnectionInterface* names = bus_.interface();
    if (!names)
        return false;
    const QString ours =
        QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
    for (const QString& name : names->registeredServiceNames().value())
        if (name.startsWith(ours) && (!item_ || name != item_->service()))
            return true;
    return false;
}

void TrayMenu::watcherCame() {
    // Qt's icon went to the host itself and follows a watcher's restart on its own.
    if (!item_ && !qtIconOnBus()) {
        item_ = new StatusNotifierItem(
            bus_, {[this] { controller_.menuClicked(); }, [this](const QPoint& at) { menu_->popup(at); }},
            menu_, this);
        item_->setTitle(QStringLiteral("Quiven"));
        item_->setIcon(icon_->icon());
    }
    if (item_)
        item_->registerWithWatcher();
    askWatcher();
}

void TrayMenu::watcherChanged() {
    askWatcher();
}

void TrayMenu::askWatcher() {
    if (!bus_.isConnected())
        return;
    const QString service = QString::fromLatin1(watcherService);
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get << service;
    auto* reply = new QDBusPendingCallWatcher(bus_.asyncCall(get, 5000), this);
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QVariantMap> answer = *call;
        bool listed = false, hosted = false;
        if (!answer.isError()) {
            const QVariantMap values = answer.value();
            const QString ours =
                QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
            // Watchers list an item by its bus name or by the connection that offered it, with or
            // without the object's path.
            hosted = values.value(QStringLiteral("IsStatusNotifierHostRegistered")).toBool();
            for (const QString& item : values.value(QStringLiteral("RegisteredStatusNotifierItems")).toStringList())
                listed = listed || item.startsWith(ours) || item.startsWith(bus_.baseService());
            // A watcher that has just taken its name may not yet take offers: one made then is
            // lost, and the panel would never show the icon. Offered again until it is listed.
            if (!listed && item_)
                item_->registerWithWatcher();
        }
        shownByHost_ = hosted && listed;
        recheck();
    });
}

QWidget* TrayMenu::xTrayWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QSystemTrayIconSys"))
            return top;
    return nullptr;
}

void TrayMenu::recheck() {
    const bool now = available();
    if (now == lastAvailable_)
        return;
    lastAvailable_ = now;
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
    if (shownByHost_)
        return true;
    // Qt maps the icon's window only once the tray has taken it in.
    const QWidget* x = xTrayWindow();
    return x && x->isVisible() && x->windowHandle() && x->windowHandle()->isExposed();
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
    if (item_)
        item_->setIcon(icon_->icon());
}

} // namespace app
