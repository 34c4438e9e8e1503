/*
 * Unmounts a file system by asking UDisks2 over D-Bus, and runs the umount program when that route
 * finds nothing to act on. One eject opens a connection, fetches the list of managed objects,
 * searches it for the block device mounted at the given path, unmounts that and, if asked, powers
 * its drive off. The choice of route depends on the search alone: once a target is found, its
 * result is final, even when the unmount fails. Each step blocks the calling thread under its own
 * time limit.
 */
#include "platform/volumeejector.h"

#include "platform/childprocess.h"
#include "platform/logging.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <optional>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");

// How long one call may take: an unmount writes out what the card still has in its caches.
constexpr int kListTimeoutMs = 15000;
// Also the limit for the power-off and for the umount program. With the listing's 15 s, the three
// bus calls of one eject can block for up to 255 s.
constexpr int kUnmountTimeoutMs = 120000;

// Qt keeps connections by name for the whole process and hands out the existing one for a name in
// use. A fresh number keeps two ejects at once from sharing a connection that one of them then
// closes.
std::atomic<int> g_connectionNumber{0};

QString errorText(const QDBusMessage& reply) {
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// The byte strings of an "aay" property (UDisks ends each with a NUL, which is dropped).
QList<QByteArray> byteStrings(const QVariant& value) {
    QList<QByteArray> out;
    // A nested array inside a variant may arrive still packed as a QDBusArgument and is then read
    // element by element. A missing property is an invalid variant and gives an empty list.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument arg = value.value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QByteArray bytes;
            arg >> bytes;
            out << bytes;
        }
        arg.endArray();
    } else {
        out = value.value<QList<QByteArray>>();
    }
    // "/media/card" followed by a NUL becomes "/media/card"; with the NUL left on, the comparison
    // with the mount point would never match.
    for (QByteArray& b : out)
        while (b.endsWith('\0'))
            b.chop(1);
    return out;
}

struct UDisksTarget {
    QString filesystem; // object path of the block device holding the file system
    QString drive;      // its drive's object path; "/" or empty when none
};

// The block device object whose file system is mounted at the mount point, from the object
// manager's listing: a{oa{sa{sv}}}.
std::optional<UDisksTarget> findTarget(const QDBusMessage& reply, const QByteArray& mountPoint) {
    if (reply.arguments().isEmpty())
        return std::nullopt;
    // Must stay const: on a non-const QDBusArgument, beginMap and its relatives pick the overloads
    // that write instead of those that read.
    const QDBusArgument objects = reply.arguments().at(0).value<QDBusArgument>();
    std::optional<UDisksTarget> found;
    objects.beginMap();
    while (!objects.atEnd()) {
        objects.beginMapEntry();
        QDBusObjectPath path;
        objects >> path;
        // Interfaces of one object come in no fixed order, so the mount point match and the drive
        // are gathered separately and joined only after the inner map has been read.
        bool holds = false;
        QString drive;
        objects.beginMap();
        while (!objects.atEnd()) {
            objects.beginMapEntry();
            QString interface;
            QVariantMap properties;
            objects >> interface >> properties;
            objects.endMapEntry();
            // Compares exact bytes: "/media/card/" does not match "/media/card".
            if (interface == kFilesystem)
                holds = byteStrings(properties.value(QStringLiteral("MountPoints"))).contains(mountPoint);
            else if (interface == kBlock)
                drive = properties.value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
        }
        objects.endMap();
        objects.endMapEntry();
        // The first match wins; the rest of the listing is read but changes nothing.
        if (holds && !found)
            found = UDisksTarget{path.path(), drive};
    }
    objects.endMap();
    return found;
}

// Looks in PATH first, then in two usual places, for sessions with a short PATH. The bare name
// comes last, so the result is never empty.
QString umountProgram() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("umount"));
    if (!found.isEmpty())
        return found;
    for (const char* path : {"/usr/bin/umount", "/bin/umount"})
        if (QFileInfo::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    return QStringLiteral("umount");
}

} // namespace

QString VolumeEjector::systemBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    // A variable that is set but empty counts as unset.
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

VolumeEjector::Result VolumeEjector::unmountAndEject(const QString& mountPoint, bool powerOff) {
    const QString name = QStringLiteral("quiven-eject-%1").arg(g_connectionNumber.fetch_add(1));
    // Stays empty when there is no bus, no answer or no matching file system; those three cases
    // lead to umount at the end.
    std::optional<Result> viaUDisks;
    {
        // The inner block lets this handle go before disconnectFromBus, since a connection closes
        // only when its last handle is gone.
        QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), name);
        if (!bus.isConnected()) {
            logTo(LogChannel::Sync, LogLevel::Info, "No system bus for the eject of %{public}@: %@",
                  mountPoint, bus.lastError().message());
        } else {
            const QDBusMessage list =
                bus.call(QDBusMessage::createMethodCall(kService, kRoot, kObjectManager,
                                                        QStringLiteral("GetManagedObjects")),
                         QDBus::Block, kListTimeoutMs);
            std::optional<UDisksTarget> target;
            if (list.type() == QDBusMessage::ReplyMessage)
                target = findTarget(list, QFile::encodeName(mountPoint));
            else
                logTo(LogChannel::Sync, LogLevel::Info,
                      "UDisks2 does not answer for the eject of %{public}@: %@", mountPoint, errorText(list));
            if (list.type() == QDBusMessage::ReplyMessage && !target)
                logTo(LogChannel::Sync, LogLevel::Info, "UDisks2 knows no file system mounted at %{public}@",
                      mountPoint);
            if (target) {
                Result r;
                r.usedUDisks = true;
                QDBusMessage unmount = QDBusMessage::createMethodCall(kService, target->filesystem,
                                                                      kFilesystem, QStringLiteral("Unmount"));
                // UDisks2 expects a map of options even when there are none; without it the call
                // would not fit the method's signature. The same holds for PowerOff.
                unmount << QVariantMap();
                const QDBusMessage reply = bus.call(unmount, QDBus::Block, kUnmountTimeoutMs);
                r.unmounted = reply.type() == QDBusMessage::ReplyMessage;
                if (!r.unmounted)
                    r.error = errorText(reply);
                const bool hasDrive = !target->drive.isEmpty() && target->drive != QLatin1String("/");
                // Power is cut only after a successful unmount, as data may still be waiting to be
                // written before that. A refusal fills powerOffError and leaves unmounted true.
                if (r.unmounted && powerOff && hasDrive) {
                    QDBusMessage off = QDBusMessage::createMethodCall(kService, target->drive, kDrive,
                                                                      QStringLiteral("PowerOff"));
                    off << QVariantMap();
                    const QDBusMessage offReply = bus.call(off, QDBus::Block, kUnmountTimeoutMs);
                    r.poweredOff = offReply.type() == QDBusMessage::ReplyMessage;
                    if (!r.poweredOff)
                        r.powerOffError = errorText(offReply);
                } else if (r.unmounted && powerOff) {
                    r.powerOffError = QStringLiteral("the file system has no drive to power off");
                }
                viaUDisks = r;
            }
        }
    }
    // Runs after a failed connection too, as the name would otherwise stay registered.
    QDBusConnection::disconnectFromBus(name);
    return viaUDisks ? *viaUDisks : unmountWithTool(mountPoint);
}

// Leaves usedUDisks and poweredOff false, which tells the caller which way was taken.
VolumeEjector::Result VolumeEjector::unmountWithTool(const QString& mountPoint) {
    Result r;
    QProcess process;
    prepareChildProcess(process, umountProgram(), {mountPoint});
    process.start();
    if (!process.waitForStarted(10000)) {
        r.error = QStringLiteral("umount could not be started: ") + process.errorString();
        return r;
    }
    if (!process.waitForFinished(kUnmountTimeoutMs)) {
        // The second wait collects the killed process before the QProcess is destroyed, but gives
        // up after 5 s.
        process.kill();
        process.waitForFinished(5000);
        r.error = QStringLiteral("umount did not end");
        return r;
    }
    r.unmounted = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!r.unmounted) {
        // umount's own message is preferred; if it printed nothing, a status of 32 gives "umount
        // ended with status 32", so a failure here never has an empty error.
        r.error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        if (r.error.isEmpty())
            r.error = QStringLiteral("umount ended with status %1").arg(process.exitCode());
    }
    return r;
}

} // namespace platform
