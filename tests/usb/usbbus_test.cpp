// The USB bus through libudev on a mocked device tree: devices, which events count, and the
// identity a removal carries once the device is gone from sysfs.
#include "testbed.h"

#include "platform/usbdevices.h"
#include "player/usbevents.h"
#include "support/testhome.h"

#include <gtest/gtest.h>

using platform::UsbDevice;
using platform::UsbEventKind;
using usbtest::kPhoneInterfacePath;
using usbtest::kPhonePath;

namespace {

using Events = QList<std::pair<UsbEventKind, QList<UsbDevice>>>;

// Listing, arrival and removal are held to the same full identity, so a removal that lost its name
// or serial fails too.
void expectPhone(const UsbDevice& d) {
    EXPECT_EQ(d.syspath, kPhonePath);
    EXPECT_EQ(d.node, QStringLiteral("/dev/bus/usb/001/002"));
    EXPECT_EQ(d.vendorId, 10007); // "2717" is hexadecimal
    EXPECT_EQ(d.productId, 65352);
    EXPECT_EQ(d.productName, QStringLiteral("Phone X"));
    EXPECT_EQ(d.serial, QStringLiteral("S1"));
}

} // namespace

TEST(UdevUsbBus, ListsDevicesNotInterfacesAndReportsOnlyTheirArrivalAndRemoval) {
    REQUIRE_TESTBED();
    usbtest::Testbed bed;
    ASSERT_TRUE(bed.add(usbtest::phoneRecord()));
    platform::UdevUsbBus bus;
    const QList<UsbDevice> devices = bus.devices();
    // The record holds two devices, the phone and its interface; the interface must not be listed.
    ASSERT_EQ(devices.size(), 1);
    expectPhone(devices.first());
    Events events;
    ASSERT_TRUE(bus.startMonitoring([&](UsbEventKind kind, const QList<UsbDevice>& list) {
        events.append({kind, list});
    }));

    // An interface, a driver binding and a change carry no player's identity.
    bed.uevent(kPhoneInterfacePath, "add");
    bed.uevent(kPhonePath, "bind");
    bed.uevent(kPhonePath, "change");
    // Sent last of the four: had an earlier event been reported, it would stand before this one in
    // the list and the size check would fail.
    bed.uevent(kPhonePath, "add");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !events.isEmpty(); }));
    // A predicate that is never true keeps events running for the whole time limit, so that a
    // surplus report has time to arrive before the count is checked.
    testsupport::processEventsUntil([] { return false; }, 200);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().first, UsbEventKind::Added);
    ASSERT_EQ(events.first().second.size(), 1);
    expectPhone(events.first().second.first());

    // By the time the removal is read, sysfs no longer has the device.
    bed.uevent(kPhoneInterfacePath, "remove");
    bed.uevent(kPhonePath, "remove");
    // Removed before this test runs the event loop again, so the identity in the report has to
    // come from the event or from what the bus kept.
    bed.remove(kPhonePath);
    // The list still holds the arrival, so the removal makes two.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return events.size() >= 2; }));
    testsupport::processEventsUntil([] { return false; }, 200);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.last().first, UsbEventKind::Removed);
    ASSERT_EQ(events.last().second.size(), 1);
    expectPhone(events.last().second.first());
    EXPECT_TRUE(bus.devices().isEmpty());
}

TEST(UdevUsbBus, APlayerConnectedAtLaunchIsNotHandedOverButItsRemovalIs) {
    REQUIRE_TESTBED();
    usbtest::Testbed bed;
    ASSERT_TRUE(bed.add(usbtest::phoneRecord()));
    platform::UdevUsbBus bus;
    testsupport::TestContext tc;
    struct Call {
        QString what, name;
        int vendor, product;
    };
    // The matching notes the arrivals and removals; nothing holds the phone's MTP session.
    struct Peers : player::PlayerMatching, player::UsbDesktop {
        // Arrivals and removals go into one list, so the test sees them in the order in which they
        // came.
        void checkDAPConfigViaInternet(const QString& name, int vendor, int product, bool,
                                       const QString&) override {
            calls.append({"added", name, vendor, product});
        }
        void checkDAPRemovedViaInternet(const QString& name, int vendor, int product, bool) override {
            calls.append({"removed", name, vendor, product});
        }
        void usbThingChangedStateFor(const QString&, int, int, const QString&, bool) override {}
        bool AFTIsRunning() override { return false; }
        void openUrl(const QString&) override {}
        QList<Call> calls;
    } peers;
    const QList<Call>& calls = peers.calls;
    // The same object serves as the desktop here and is attached as the matching on the next line.
    player::UsbEvents usb(*tc.ctx, bus, {}, peers, {.scale = 0.02});
    usb.attachMatching(peers);
    usb.initUSBNotifications();
    testsupport::processEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(calls.isEmpty());
    // The phone was there before monitoring began. With nothing pending, the absence of calls is
    // final and not just a delayed hand-over.
    EXPECT_FALSE(usb.handOverPending());

    bed.uevent(kPhonePath, "remove");
    bed.remove(kPhonePath);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !calls.isEmpty(); }));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().what, QStringLiteral("removed"));
    // Name and ids must be known although the phone was never handed over as an arrival.
    EXPECT_EQ(calls.first().name, QStringLiteral("Phone X"));
    EXPECT_EQ(calls.first().vendor, 10007);
    EXPECT_EQ(calls.first().product, 65352);

    // Plugged in again, into another port: the device and its interface arrive, one hand-over.
    ASSERT_TRUE(bed.add(usbtest::usbDeviceRecord(2, 3, "2717", "ff48", "Phone X", "S1")));
    // No uevent was sent by hand: adding the record announced the device. Port 2 and number 3 give
    // it another path and node, with the same ids and serial.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return calls.size() >= 2; }));
    testsupport::processEventsUntil([] { return false; }, 300);
    // The removal and one arrival: the interface's own arrival must not lead to a second
    // hand-over.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.last().what, QStringLiteral("added"));
    EXPECT_EQ(usb.connectedUsbDevice().usbVendorID, 10007);
    EXPECT_EQ(usb.connectedUsbDevice().usbProductID, 65352);
    EXPECT_EQ(usb.connectedUsbDevice().usbProductName, QStringLiteral("Phone X"));
    EXPECT_EQ(usb.connectedUsbDevice().usbSerialNumber, QStringLiteral("S1"));
    usb.releaseUSBNotifications();
}
