/*
 * Stands in for UDisks2 on a private bus. PrivateSystemBus starts a dbus-daemon and points
 * DBUS_SYSTEM_BUS_ADDRESS at it, startDbusMock() runs python3-dbusmock there with a template, and
 * UDisksMock steers that template through its control methods. The Unmount it offers runs the real
 * umount in a child process, which inherits the test's mount namespace. Setup goes bus, template
 * file, mock process, control connection, and stops at the first error.
 */
#include "support/udisksmock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <csignal>
#include <sys/prctl.h>

namespace testsupport {

namespace {

// Qt keeps connections by name for the whole process, so the number gives a fresh name to each one
// opened here.
std::atomic<int> g_connectionNumber{0};

// Runs in the child between fork and exec, and the setting survives the exec. The kernel then
// kills the child when the thread that started it ends, so a crashed test leaves no daemon behind.
void dieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// The dbusmock template of the stand-in. Control methods live on the mock interface of the main
// object; the UDisks2 methods on the objects AddCard makes.
const char kTemplate[] = R"py(
import subprocess

import dbus
from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'

STATE = {'cards': {}, 'calls': [], 'refuse_power_off': False}


def mount_points(point):
    if not point:
        return dbus.Array([], signature='ay')
    return dbus.Array([dbus.ByteArray(point.encode() + b'\0')], signature='ay')


def unmount(self, options):
    card = STATE['cards'][self.path]
    STATE['calls'].append('Unmount ' + card['mount'])
    if card['busy'] != 0:
        if card['busy'] > 0:
            card['busy'] -= 1
        raise dbus.exceptions.DBusException('Error unmounting %s: target is busy' % card['device'],
                                            name='org.freedesktop.UDisks2.Error.DeviceBusy')
    if not card['mount']:
        raise dbus.exceptions.DBusException('Filesystem is not mounted',
                                            name='org.freedesktop.UDisks2.Error.NotMounted')
    done = subprocess.run(['umount', card['mount']], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise dbus.exceptions.DBusException('Error unmounting %s: %s' % (card['device'], done.stderr.strip()),
                                            name='org.freedesktop.UDisks2.Error.Failed')
    card['mount'] = ''
    self.props[FILESYSTEM]['MountPoints'] = mount_points('')


def power_off(self, options):
    STATE['calls'].append('PowerOff ' + self.path)
    if STATE['refuse_power_off']:
        raise dbus.exceptions.DBusException('Error powering off drive: another file system of the drive is in use',
                                            name='org.freedesktop.UDisks2.Error.Failed')


def add_card(self, point, device, has_drive):
    number = len(STATE['cards']) + 1
    block = '/org/freedesktop/UDisks2/block_devices/' + device.rsplit('/', 1)[-1]
    drive = '/org/freedesktop/UDisks2/drives/Card_%d' % number if has_drive else '/'
    if has_drive:
        self.AddObject(drive, DRIVE, {'Removable': True, 'Ejectable': True}, [])
        mockobject.objects[drive].AddMethods(DRIVE, [('PowerOff', 'a{sv}', '', power_off)])
    self.AddObject(block, BLOCK, {'Device': dbus.ByteArray(device.encode() + b'\0'),
                                  'Drive': dbus.ObjectPath(drive)}, [])
    obj = mockobject.objects[block]
    obj.AddProperties(FILESYSTEM, {'MountPoints': mount_points(point)})
    obj.AddMethods(FILESYSTEM, [('Unmount', 'a{sv}', '', unmount)])
    STATE['cards'][block] = {'mount': point, 'device': device, 'busy': 0}
    return block


def set_busy(self, point, times):
    for card in STATE['cards'].values():
        if card['mount'] == point:
            card['busy'] = times


def set_power_off_refused(self, refused):
    STATE['refuse_power_off'] = bool(refused)


def call_log(self):
    return dbus.Array(STATE['calls'], signature='s')


def load(mock, parameters):
    mock.AddMethods(MOCK_IFACE, [
        ('AddCard', 'ssb', 's', add_card),
        ('SetUnmountBusy', 'si', '', set_busy),
        ('SetPowerOffRefused', 'b', '', set_power_off_refused),
        ('CallLog', '', 'as', call_log),
    ])
)py";

} // namespace

// A started process does not yet mean a service on the bus, so this asks the bus itself, about
// every 50 ms for up to 30 seconds, whether the name has an owner. NameHasOwner only looks and
// does not start a service. Answers an empty string once the name is owned, else the reason.
QString waitForBusName(QDBusConnection& bus, const QString& name, QProcess& mock) {
    QDeadlineTimer deadline(30000);
    for (;;) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << name;
        const QDBusMessage reply = bus.call(ask);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().at(0).toBool())
            return QString();
        // Checked after the question, so an answer that arrives right at the deadline still
        // counts.
        if (deadline.hasExpired() || mock.state() != QProcess::Running)
            return QStringLiteral("dbusmock did not come up: ") +
                   QString::fromLocal8Bit(mock.readAllStandardError());
        QThread::msleep(50);
    }
}

// Asks politely with SIGTERM, then uses SIGKILL if the process is still there after 5 seconds. A
// mock that never started is left alone, so destructors can call this after a failed setup.
void endMockProcess(QProcess& mock) {
    if (mock.state() == QProcess::NotRunning)
        return;
    mock.terminate();
    if (!mock.waitForFinished(5000)) {
        mock.kill();
        mock.waitForFinished(5000);
    }
}

// Answers an empty string once busName is owned on the bus, so a caller may use the service right
// away. On an error the process may still be running, and the caller ends it with
// endMockProcess().
QString startDbusMock(QProcess& mock, const QString& templateName, const QString& busName, const QString& address,
                      bool systemBus) {
    // Debian's own interpreter: another python3 earlier on PATH may not see its modules.
    mock.setProgram(QStringLiteral("/usr/bin/python3"));
    // For logind the command line becomes python3 -m dbusmock --system --template logind.
    QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock")};
    if (systemBus)
        args << QStringLiteral("--system");
    args << QStringLiteral("--template") << templateName;
    mock.setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With --system the mock connects to whatever this variable names, so the private address has
    // to be set here to keep it off the machine's own bus. The rest of the environment is
    // inherited.
    env.insert(systemBus ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS") : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               address);
    mock.setProcessEnvironment(env);
    mock.setStandardInputFile(QProcess::nullDevice());
    // Standard error is not redirected, as waitForBusName() quotes it when the mock does not come
    // up.
    mock.setStandardOutputFile(QProcess::nullDevice());
    mock.setChildProcessModifier(dieWithParent);
    mock.start();
    if (!mock.waitForStarted(10000))
        return QStringLiteral("dbusmock: ") + mock.errorString();
    // A connection just for the wait; callers open their own afterwards.
    const QString connection = QStringLiteral("dbusmock-start-%1").arg(g_connectionNumber.fetch_add(1));
    QString error;
    {
        // The inner scope drops this handle before disconnectFromBus(), since a live
        // QDBusConnection would keep the connection open.
        QDBusConnection bus = QDBusConnection::connectToBus(address, connection);
        error = bus.isConnected() ? waitForBusName(bus, busName, mock)
                                  : QStringLiteral("cannot reach the private bus: ") + bus.lastError().message();
    }
    QDBusConnection::disconnectFromBus(connection);
    return error;
}

PrivateSystemBus::PrivateSystemBus() {
    // Saved before anything can fail, because the destructor restores the variable even after a
    // failed start.
    hadPrevious_ = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    previous_ = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // The session configuration lets an ordinary user own names such as org.freedesktop.UDisks2.
    // With --nofork the daemon stays our direct child, which the destructor can end, and the
    // address is printed on descriptor 1, standard output.
    daemon_.setArguments(
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon_.setStandardInputFile(QProcess::nullDevice());
    // Keeps the daemon's messages on standard error out of the address line read below.
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.setChildProcessModifier(dieWithParent);
    daemon_.start();
    if (!daemon_.waitForStarted(10000)) {
        error_ = QStringLiteral("dbus-daemon: ") + daemon_.errorString();
        return;
    }
    // Waits in steps of 100 ms for a whole line, so that half an address is not read. If none
    // comes within 20 seconds, or the daemon ends, the address is empty and reported as an error.
    QDeadlineTimer deadline(20000);
    while (!daemon_.canReadLine() && !deadline.hasExpired() && daemon_.state() == QProcess::Running)
        daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon printed no address: ") +
                 QString::fromLocal8Bit(daemon_.readAllStandardError());
        return;
    }
    // Read by code in this process and by children started later. Qt opens its shared system bus
    // connection on first use, so this object must exist before that.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
}

PrivateSystemBus::~PrivateSystemBus() {
    // A variable that was unset is removed again rather than left empty, which would be a
    // different state for its readers.
    if (hadPrevious_)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous_);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
}

UDisksMock::UDisksMock() {
    if (!bus_.ok()) {
        error_ = bus_.error();
        return;
    }
    const QString templatePath = dir_.filePath(QStringLiteral("quiven_udisks2.py"));
    QFile file(templatePath);
    if (!dir_.isValid() || !file.open(QIODevice::WriteOnly) || file.write(kTemplate) < 0) {
        error_ = QStringLiteral("cannot write the template ") + templatePath;
        return;
    }
    // Closing flushes the buffered text to disk, where the Python process is about to read it.
    file.close();
    error_ = startDbusMock(mock_, templatePath, QStringLiteral("org.freedesktop.UDisks2"), bus_.address(), true);
    if (!error_.isEmpty())
        return;
    connection_ = QStringLiteral("udisksmock-%1").arg(g_connectionNumber.fetch_add(1));
    // The returned handle is dropped, but Qt keeps the connection under its name, and call() looks
    // it up there.
    if (!QDBusConnection::connectToBus(bus_.address(), connection_).isConnected())
        error_ = QStringLiteral("cannot reach the private bus");
}

UDisksMock::~UDisksMock() {
    // The name is empty when setup stopped before connecting, and then there is nothing to
    // disconnect.
    if (!connection_.isEmpty())
        QDBusConnection::disconnectFromBus(connection_);
    endMockProcess(mock_);
}

// Calls a control method that load() in the template put on the main object. An empty list means
// either a failure, with its text in error_, or a method that returns nothing, such as
// SetUnmountBusy.
QVariantList UDisksMock::call(const QString& method, const QVariantList& arguments) {
    if (!ok())
        return {};
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.UDisks2"), QStringLiteral("/org/freedesktop/UDisks2"),
        QStringLiteral("org.freedesktop.DBus.Mock"), method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection(connection_).call(message);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error_ = method + QStringLiteral(": ") + reply.errorMessage();
        return {};
    }
    return reply.arguments();
}

// Answers the object path of the new block device, built from the last part of the device name:
// /dev/sdb1 gives /org/freedesktop/UDisks2/block_devices/sdb1. Cards are stored under that path,
// so last parts must differ. The first card's drive is Card_1; without a drive the Drive property
// is "/". An empty string means the call failed.
QString UDisksMock::addCard(const QString& mountPoint, const QString& device, bool hasDrive) {
    const QVariantList out = call(QStringLiteral("AddCard"), {mountPoint, device, hasDrive});
    return out.isEmpty() ? QString() : out.at(0).toString();
}

// With times 2 the next two Unmount calls fail as DeviceBusy and the third goes on to umount. A
// negative number fails them until it is set again, and 0 clears it. The card is found by its
// current mount point, so an unknown or already unmounted one changes nothing.
void UDisksMock::setUnmountBusy(const QString& mountPoint, int times) {
    call(QStringLiteral("SetUnmountBusy"), {mountPoint, times});
}

// Holds for every drive of this mock until it is set back to false.
void UDisksMock::setPowerOffRefused(bool refused) {
    call(QStringLiteral("SetPowerOffRefused"), {refused});
}

// Entries read "Unmount" with the mount point or "PowerOff" with the drive's path, in the order
// the calls came. They are logged before the outcome is decided, so refused tries count too: two
// busy answers and a success leave three Unmount entries.
QStringList UDisksMock::calls() {
    const QVariantList out = call(QStringLiteral("CallLog"), {});
    return out.isEmpty() ? QStringList() : out.at(0).toStringList();
}

} // namespace testsupport
