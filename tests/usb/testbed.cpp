// GLib's headers name a field "signals", which Qt's headers make a keyword: they come first.
#include <umockdev.h>

#include "testbed.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace usbtest {

namespace {

// Taken before the environment of the programs the tests start is changed below.
const bool kUnderPreload = qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("libumockdev-preload"));

// The programs the tests start (the simulated player) need no mocked device tree, and get back
// the sanitizer options that had to be left out for this program (see under-umockdev).
const bool kChildEnvironment = [] {
    // This process already has the preload loaded and stays mocked; only programs started from now
    // on are without it.
    qunsetenv("LD_PRELOAD");
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        // The saved value is under the prefixed name, for example QUIVEN_CHILD_ASAN_OPTIONS for
        // ASAN_OPTIONS. When that is unset or empty, the variable is left as it is.
        const QByteArray saved = qgetenv((QByteArray("QUIVEN_CHILD_") + name).constData());
        if (!saved.isEmpty())
            qputenv(name, saved);
    }
    return true;
}();

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    // Returning FALSE leaves other requests unhandled here, so they neither count nor get an
    // answer from this handler.
    if (umockdev_ioctl_client_get_request(client) != USBDEVFS_RESET)
        return FALSE;
    // Counted before the request is completed: the caller's ioctl returns only after completion,
    // so whoever made the reset finds it in the count.
    static_cast<Testbed*>(self)->resetSeen(QString::fromUtf8(umockdev_ioctl_client_get_devnode(client)));
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

} // namespace

bool inTestbed() {
    // umockdev's own check answers true only once a testbed exists.
    return kUnderPreload && kChildEnvironment;
}

Testbed::Testbed() : bed_(umockdev_testbed_new()) {}

Testbed::~Testbed() {
    for (UMockdevIoctlBase* h : handlers_)
        g_object_unref(h);
    g_object_unref(bed_);
}

QString usbDevicePath(int port) {
    return QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(port);
}

QString usbDeviceNode(int devnum) {
    return QStringLiteral("/dev/bus/usb/001/%1").arg(devnum, 3, 10, QLatin1Char('0'));
}

QByteArray usbDeviceRecord(int port, int devnum, const char* vendorHex, const char* productHex,
                           const char* product, const char* serial) {
    const QByteArray path = usbDevicePath(port).mid(4).toUtf8(); // without "/sys"
    const QByteArray ids = QByteArray(vendorHex) + '/' + productHex + "/404";
    QByteArray r = "P: " + path + '\n';
    if (devnum > 0) {
        const QByteArray node = usbDeviceNode(devnum).toUtf8();
        // The N: line wants the node relative to /dev and DEVNAME wants it in full: device 2 gives
        // bus/usb/001/002 and /dev/bus/usb/001/002.
        r += "N: " + node.mid(5) + "\nE: DEVNAME=" + node + '\n';
    }
    r += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: PRODUCT=" + ids + '\n';
    r += QByteArray("A: idVendor=") + vendorHex + "\nA: idProduct=" + productHex + '\n';
    if (*product)
        r += QByteArray("A: product=") + product + '\n';
    if (*serial)
        r += QByteArray("A: serial=") + serial + '\n';
    // The blank line ends the device's block. The interface sits below the device, so port 1 gives
    // a path ending in usb1/1-1/1-1:1.0, the one kPhoneInterfacePath names.
    r += "\nP: " + path + "/1-" + QByteArray::number(port) +
         ":1.0\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n";
    r += "E: PRODUCT=" + ids + "\nA: bInterfaceClass=06\n";
    return r;
}

bool Testbed::add(const QByteArray& record) {
    GError* error = nullptr;
    const bool ok = umockdev_testbed_add_from_string(bed_, record.constData(), &error);
    // ADD_FAILURE records the message and carries on, so the error is still freed and the caller
    // gets the result to assert on.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return ok;
}

void Testbed::uevent(const QString& syspath, const char* action) {
    umockdev_testbed_uevent(bed_, syspath.toUtf8().constData(), action);
}

// Takes the device out of the tree only; a test that wants the removal seen sends the "remove"
// uevent itself first.
void Testbed::remove(const QString& syspath) {
    umockdev_testbed_remove_device(bed_, syspath.toUtf8().constData());
}

bool Testbed::countResets(const QString& node) {
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // Connected before the attach, so no reset can reach the handler without a listener. The
    // callback gets this object as a raw pointer.
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
    // Kept before the attach is tried, so that the destructor drops this reference even when
    // attaching fails.
    handlers_.push_back(handler);
    GError* error = nullptr;
    const bool ok = umockdev_testbed_attach_ioctl(bed_, node.toUtf8().constData(), handler, &error);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return ok;
}

void Testbed::resetSeen(const QString& node) {
    std::lock_guard lock(mutex_);
    ++resets_[node];
}

int Testbed::resets(const QString& node) const {
    std::lock_guard lock(mutex_);
    const auto it = resets_.find(node);
    return it == resets_.end() ? 0 : it->second;
}

void Testbed::clearResets() {
    std::lock_guard lock(mutex_);
    resets_.clear();
}

} // namespace usbtest
