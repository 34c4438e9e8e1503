#pragma once
// UDisks2 for tests: python3-dbusmock, on a private bus of the test's own, stands in for the
// system's disk service, so the eject of a card runs through D-Bus as it does on a desktop.
//
//   PrivateSystemBus   a dbus-daemon of the test's own; while the object lives its address is in
//                      DBUS_SYSTEM_BUS_ADDRESS, where the program looks for the system bus. On its
//                      own it is a system bus without UDisks2 (the eject then falls back on
//                      umount(8)).
//   UDisksMock         that bus with "org.freedesktop.UDisks2" on it: the object manager at
//                      /org/freedesktop/UDisks2, and per card added a block device object with
//                      Block (Device, Drive) and Filesystem (MountPoints; Unmount) and a drive
//                      object with Drive (PowerOff).
//
// Unmount really unmounts: the mock runs umount(8) on the card's mount point (it is a child of
// the test process, so it shares the test's private mount namespace) and empties MountPoints,
// answering umount's error as org.freedesktop.UDisks2.Error.Failed when that fails. It can be told
// to answer busy (org.freedesktop.UDisks2.Error.DeviceBusy, "Error unmounting DEVICE: target is
// busy") a number of times, or always; PowerOff can be told to refuse, as UDisks does while
// another file system of the drive is mounted. Every Unmount and PowerOff is recorded.
//
// Use (the test process must be root for real cards, see cards.h):
//   testsupport::TestContext tc;
//   testsupport::Card card(tc.home.path(), testsupport::Card::exfat("CARD"));
//   ASSERT_TRUE(card.mount(tc.home.path() + "/media/CARD"));
//   testsupport::UDisksMock udisks;                          // after the card: it goes first
//   ASSERT_TRUE(udisks.ok()) << udisks.error().toStdString();
//   udisks.addCard(card.mountPoint(), card.device());        // a Filesystem holding the mount point
//   udisks.setUnmountBusy(card.mountPoint(), 2);             // busy twice, then fine; -1: always
//   udisks.setPowerOffRefused(true);
//   ... eject ...
//   udisks.calls();   // {"Unmount /…/media/CARD", "PowerOff /org/freedesktop/UDisks2/drives/…"}
//
// Both processes get a parent-death signal, so a test that crashes leaves neither behind.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QDBusConnection;

namespace testsupport {

// Waits (up to 30 s) until the name has an owner on the bus, while the mock that is to take it
// runs; answers what went wrong, or the empty text.
QString waitForBusName(QDBusConnection& bus, const QString& name, QProcess& mock);
// Ends a mock's process: asked first, then killed.
void endMockProcess(QProcess& mock);
// Starts python3-dbusmock with one of its templates (a name or a file) on the bus at the address,
// given to it as the system bus (systemBus) or the session bus, and waits until the template's
// bus name has an owner there; the process dies with the test. Answers what went wrong, or the
// empty text.
QString startDbusMock(QProcess& mock, const QString& templateName, const QString& busName, const QString& address,
                      bool systemBus);

class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
    QString error_;
    QByteArray previous_;
    bool hadPrevious_ = false;
};

class UDisksMock {
public:
    UDisksMock();
    ~UDisksMock();
    UDisksMock(const UDisksMock&) = delete;
    UDisksMock& operator=(const UDisksMock&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& address() const { return bus_.address(); }

    // A card mounted at the mount point, on the device ("/dev/loop3"); with hasDrive false its
    // Block.Drive is "/" (a device without a drive, such as a loop device on a real system).
    // Answers the block device's object path.
    QString addCard(const QString& mountPoint, const QString& device, bool hasDrive = true);
    // Unmount of that card answers busy the next `times` calls; -1: every call.
    void setUnmountBusy(const QString& mountPoint, int times);
    void setPowerOffRefused(bool refused);
    // "Unmount <mount point>" and "PowerOff <drive object path>", in order.
    QStringList calls();

private:
    QVariantList call(const QString& method, const QVariantList& arguments);

    PrivateSystemBus bus_;
    QTemporaryDir dir_;
    QProcess mock_;
    QString connection_;
    QString error_;
};

} // namespace testsupport
