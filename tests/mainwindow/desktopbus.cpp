/*
 * Sets up a bus for one test and reads back what was sent on it. A DesktopBus hands out two named
 * connections, one for the code under test and one for a listener, and can start a mock
 * notification server. Launcher signals are gathered as they arrive, which needs a running event
 * loop, while notifications are fetched on demand from the mock's call log. A failed start leaves
 * an error text, so ok() comes first.
 */
#include "desktopbus.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <atomic>

namespace mainwindowtest {

namespace {
// Qt keeps connections in a process-wide table by name, so each DesktopBus needs a name of its
// own.
std::atomic<int> g_number{0};
} // namespace

LauncherListener::LauncherListener(QDBusConnection bus) {
    // The empty service and path match any sender and any object.
    bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                this, SLOT(update(QDBusMessage)));
}

void LauncherListener::update(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    LauncherUpdate u;
    u.uri = args.value(0).toString();
    const QVariantMap props = qdbus_cast<QVariantMap>(args.value(1));
    // The -1 tells a missing key from a real 0.
    u.progress = props.value(QStringLiteral("progress"), -1.0).toDouble();
    u.visible = props.value(QStringLiteral("progress-visible")).toBool();
    updates << u;
}

DesktopBus::DesktopBus(bool withNotifications) {
    if (!bus_.ok()) {
        error_ = bus_.error();
        return;
    }
    name_ = QStringLiteral("desktopbus-%1").arg(g_number.fetch_add(1));
    QDBusConnection bus = connection();
    if (!bus.isConnected()) {
        error_ = QStringLiteral("cannot reach the private bus");
        return;
    }
    if (!withNotifications)
        return;
    error_ = testsupport::startDbusMock(mock_, QStringLiteral("notification_daemon"),
                                        QStringLiteral("org.freedesktop.Notifications"), bus_.address(), false);
}

DesktopBus::~DesktopBus() {
    if (mock_.state() != QProcess::NotRunning)
        testsupport::endMockProcess(mock_);
    // The name is still empty when the bus failed to start, and then there is no connection to
    // drop.
    if (!name_.isEmpty()) {
        QDBusConnection::disconnectFromBus(name_);
        QDBusConnection::disconnectFromBus(name_ + QStringLiteral("-other"));
    }
}

QDBusConnection DesktopBus::connection() const {
    // Once the name is registered Qt returns the same connection, so repeated calls do not open
    // new ones.
    return QDBusConnection::connectToBus(bus_.address(), name_);
}

QDBusConnection DesktopBus::otherConnection() const {
    return QDBusConnection::connectToBus(bus_.address(), name_ + QStringLiteral("-other"));
}

QList<Notification> notificationsOn(QDBusConnection bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
    const QDBusMessage reply = bus.call(call);
    QList<Notification> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    const QDBusArgument calls = reply.arguments().constFirst().value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        quint64 stamp = 0;
        QString method;
        QList<QVariant> args;
        calls.beginStructure();
        calls >> stamp >> method;
        calls.beginArray();
        while (!calls.atEnd()) {
            QDBusVariant v;
            calls >> v;
            args << v.variant();
        }
        calls.endArray();
        calls.endStructure();
        // Tested only after the structure is closed: skipping earlier would leave the reader
        // inside this entry when the next one is due.
        if (method != QLatin1String("Notify"))
            continue;
        Notification n;
        // Notify takes app name, replaced id, icon, summary, body, actions, hints and timeout,
        // hence 3, 4 and 6.
        n.title = args.value(3).toString();
        n.body = args.value(4).toString();
        n.hints = qdbus_cast<QVariantMap>(args.value(6));
        out << n;
    }
    calls.endArray();
    return out;
}

} // namespace mainwindowtest
