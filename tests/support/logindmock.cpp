/*
 * Runs dbusmock's logind template as a child process and talks to it over a named D-Bus
 * connection. Both constructors settle the bus address first and then share start(), which waits
 * for the service and opens the connection. The first failure stops the setup and stays in error_.
 */
#include "support/logindmock.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>

namespace testsupport {

namespace {
std::atomic<int> g_connectionNumber{0};
} // namespace

LogindMock::LogindMock() : bus_(std::make_unique<PrivateSystemBus>()) {
    if (!bus_->ok()) {
        error_ = bus_->error();
        return;
    }
    address_ = bus_->address();
    start();
}

// bus_ stays null here, so whoever owns the bus has to outlive this object.
LogindMock::LogindMock(const QString& busAddress) : address_(busAddress) {
    start();
}

void LogindMock::start() {
    if (address_.isEmpty()) {
        error_ = QStringLiteral("no bus");
        return;
    }
    // The template speaks on the system bus, which the private bus stands for in our environment.
    error_ = startDbusMock(mock_, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), address_, true);
    if (!error_.isEmpty())
        return;
    connection_ = QStringLiteral("logindmock-%1").arg(g_connectionNumber.fetch_add(1));
    if (!connection().isConnected())
        error_ = QStringLiteral("cannot reach the private bus: ") + connection().lastError().message();
}

// bus_ is destroyed after this body, so a bus of our own is still up while the mock ends.
LogindMock::~LogindMock() {
    if (!connection_.isEmpty())
        QDBusConnection::disconnectFromBus(connection_);
    endMockProcess(mock_);
}

// Qt hands back the connection already open under this name, so later calls do not connect again.
QDBusConnection LogindMock::connection() const {
    return QDBusConnection::connectToBus(address_, connection_);
}

QStringList LogindMock::inhibitors() const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = connection().call(call);
    // A failed call comes back as one "no answer: ..." entry, so it cannot pass for an empty list
    // of inhibitors.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {QStringLiteral("no answer: ") + reply.errorMessage()};
    QStringList out;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // The reads must follow the order of the reply's fields; uid and pid are read but left out
        // of the text.
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        out << QStringList{what, who, why, mode}.join(QLatin1Char(' '));
    }
    list.endArray();
    return out;
}

} // namespace testsupport
