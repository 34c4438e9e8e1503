/*
 * Runs a D-Bus daemon of its own for a test and Python dbusmock processes that play services on
 * it. The bus comes first: its constructor starts the daemon and reads the address, which each
 * mock then gets through its environment. Both mock constructors end in one start routine, which
 * can wait until the service name is on the bus. Failures are kept as a reason text instead of
 * being thrown.
 */
#include "support/dbusmock.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>

namespace testsupport {

namespace {

// Debian's python has the module; another python3 earlier on PATH may not.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Must be called before start(), since the modifier runs in the child just before it executes the
// program. Linux sends the signal when the thread that started the child ends, not only when the
// whole process does.
void dieWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Takes up to about six seconds: three for a polite end, then three more after the kill.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

QString dbusMockUnavailableReason() {
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/dbus-daemon")))
        return QStringLiteral("no /usr/bin/dbus-daemon");
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("python3-dbusmock is not installed");
    return QString();
}

PrivateBus::PrivateBus() {
    dieWithParent(daemon_);
    daemon_.start(
        QStringLiteral("/usr/bin/dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000)) {
        why_ = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
        return;
    }
    QDeadlineTimer deadline(20000);
    QByteArray out;
    // The address may arrive in pieces, so output is gathered until the newline that ends it or
    // until 20 seconds have passed.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        daemon_.waitForReadyRead(200);
        out += daemon_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(out).trimmed();
    if (address_.isEmpty())
        why_ = QStringLiteral("dbus-daemon printed no address");
    // Qt keeps connections by name, so a fresh UUID stops two buses in one process from sharing a
    // connection.
    connectionName_ = QStringLiteral("testbus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

PrivateBus::~PrivateBus() {
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    stop(daemon_);
}

QDBusConnection PrivateBus::connection() const {
    return QDBusConnection::connectToBus(address_, connectionName_);
}

DbusMock::DbusMock(const PrivateBus& bus, const QString& templateName) {
    // The templates of system services speak on the system bus: the private bus stands for it.
    const QString names[][2] = {{QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")},
                                {QStringLiteral("udisks2"), QStringLiteral("org.freedesktop.UDisks2")}};
    // Stays empty for a template not in the table, and start() then returns without waiting for a
    // name; "logind" makes it wait for org.freedesktop.login1.
    QString busName;
    for (const auto& n : names)
        if (n[0] == templateName)
            busName = n[1];
    start(bus, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), templateName},
          busName);
}

DbusMock::DbusMock(const PrivateBus& bus, const QString& name, const QString& path,
                   const QString& interface) {
    start(
        bus,
        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), name, path, interface},
        name);
}

void DbusMock::start(const PrivateBus& bus, const QStringList& arguments, const QString& busName) {
    if (!bus.ok()) {
        why_ = bus.why();
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables point to the private bus, so the mock stays off the machine's real buses
    // whichever kind it asks for.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dieWithParent(process_);
    process_.start(kPython, arguments);
    if (!process_.waitForStarted(10000)) {
        why_ = QStringLiteral("dbusmock did not start: ") + process_.errorString();
        return;
    }
    if (busName.isEmpty())
        return;
    QDBusConnection connection = bus.connection();
    QDeadlineTimer deadline(30000);
    // A started Python process has not yet claimed its name; without this wait a test's first call
    // could find no service there.
    while (!connection.interface()->isServiceRegistered(busName)) {
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) {
            why_ = QStringLiteral("dbusmock did not take the name ") + busName;
            return;
        }
        QThread::msleep(20);
    }
}

DbusMock::~DbusMock() {
    stop(process_);
}

} // namespace testsupport
