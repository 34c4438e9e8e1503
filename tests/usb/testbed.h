#pragma once
// A mocked device tree for libudev: devices from record text, uevents, and USB resets counted per
// device node. It works only under umockdev's preload, which CTest puts the tests under.

#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace usbtest {

bool inTestbed();

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Devices in umockdev's record format ("P:", "N:", "E:", "A:" lines, a blank line between).
    bool add(const QByteArray& record);
    void uevent(const QString& syspath, const char* action);
    void remove(const QString& syspath);

    // Answers the node's USB resets and counts them.
    bool countResets(const QString& node);
    int resets(const QString& node) const;
    void clearResets();

    // Called from umockdev's worker thread.
    void resetSeen(const QString& node);

private:
    UMockdevTestbed* bed_;
    std::vector<UMockdevIoctlBase*> handlers_;
    mutable std::mutex mutex_;
    std::map<QString, int> resets_;
};

// A USB device on port 1-PORT of the first bus, with its first interface, in the record format.
// Without a device number it has no device node; a product or serial given empty is left out.
QByteArray usbDeviceRecord(int port, int devnum, const char* vendorHex, const char* productHex,
                           const char* product, const char* serial);
QString usbDevicePath(int port);
QString usbDeviceNode(int devnum);

// A phone: "2717"/"ff48"/"Phone X".
inline QByteArray phoneRecord() {
    return usbDeviceRecord(1, 2, "2717", "ff48", "Phone X", "S1");
}
inline const QString kPhonePath = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1");
inline const QString kPhoneInterfacePath = kPhonePath + QStringLiteral("/1-1:1.0");

} // namespace usbtest

// A test that needs the mocked device tree: skipped when run without it on a developer's
// machine, failed when CI runs it so.
#define REQUIRE_TESTBED()                                                                                    \
    do {                                                                                                     \
        if (!usbtest::inTestbed()) {                                                                         \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                         \
                FAIL() << "not under umockdev's preload: run it through ctest or umockdev-wrapper";          \
            GTEST_SKIP() << "not under umockdev's preload: run it through ctest or umockdev-wrapper";        \
        }                                                                                                    \
    } while (0)
