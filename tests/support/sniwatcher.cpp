/*
 * Plays the panel's side of the tray protocol on a bus connection of its own. The constructor
 * connects and attaches the adaptor, start() exports it and takes the watcher's name, and offers
 * from programs then arrive in registerItem(). An accepted item is kept as one string, which
 * serviceOf() and pathOf() split again when click() or property() calls it.
 */
#include "support/sniwatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>

namespace testsupport {

namespace {
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");
} // namespace

// The random part keeps two watchers in one process from sharing a connection, since Qt finds
// connections by name.
SniWatcher::SniWatcher(const QString& busAddress)
    : name_(QStringLiteral("sni-watcher-") + QUuid::createUuid().toString(QUuid::Id128)),
      bus_(busAddress.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)
                                : QDBusConnection::connectToBus(busAddress, name_)) {
    // Owned by this object as its child; start() exports it through ExportAdaptors.
    new SniWatcherAdaptor(this);
}

SniWatcher::~SniWatcher() {
    bus_.unregisterObject(kWatcherPath);
    bus_.unregisterService(kWatcher);
    QDBusConnection::disconnectFromBus(name_);
}

// The object is registered before the name, so a program that sees the name appear can call it at
// once. The host signal follows when both are in place.
QString SniWatcher::start() {
    if (!bus_.isConnected())
        return QStringLiteral("no bus: ") + bus_.lastError().message();
    if (!bus_.registerObject(kWatcherPath, this, QDBusConnection::ExportAdaptors))
        return QStringLiteral("the watcher's object could not be registered");
    if (!bus_.registerService(kWatcher))
        return QStringLiteral("the watcher's name is taken: ") + bus_.lastError().message();
    bus_.send(
        QDBusMessage::createSignal(kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered")));
    return {};
}

void SniWatcher::registerItem(const QString& service, const QDBusMessage& message) {
    // A dropped offer leaves no entry and no signal, though the caller still gets an ordinary
    // reply.
    if (offersToDrop > 0) {
        --offersToDrop;
        return;
    }
    // Offered by a path: the item lives on the caller's connection.
    const QString item = service.startsWith(QLatin1Char('/')) ? message.service() + service : service;
    // An offer of /StatusNotifierItem from :1.7 is :1.7/StatusNotifierItem by now. A repeated
    // offer is listed once but announced again.
    if (!items_.contains(item)) {
        items_ << item;
        senders_ << message.service();
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(kWatcherPath, kWatcher, QStringLiteral("StatusNotifierItemRegistered"));
    signal << item;
    bus_.send(signal);
    emit itemRegistered(item);
}

QString SniWatcher::serviceOf(const QString& item) const {
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    return slash < 0 ? item : item.left(slash);
}

namespace {
// The other half of serviceOf(): :1.7/Tray gives /Tray, and an item offered by bus name alone gets
// the default path.
QString pathOf(const QString& item) {
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
}
} // namespace

QString SniWatcher::click(const QString& item, const QString& method, int x, int y) {
    QDBusMessage call = QDBusMessage::createMethodCall(serviceOf(item), pathOf(item), kItem, method);
    call << x << y;
    // BlockWithGui keeps this process handling events during the wait of up to 10 seconds, so an
    // item living in the same process can answer.
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, 10000);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
}

// Get wraps the value in a D-Bus variant, which is taken off before returning. A failed read gives
// an invalid QVariant.
QVariant SniWatcher::property(const QString& item, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(serviceOf(item), pathOf(item),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kItem << name;
    const QDBusMessage reply = bus_.call(get, QDBus::BlockWithGui, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

} // namespace testsupport
