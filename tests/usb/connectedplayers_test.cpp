// The connected-player check and the USB reset against the known-player list, on a mocked
// device tree whose device nodes count the resets they receive.
#include "testbed.h"

#include "mtpfixture.h"
#include "platform/plist.h"
#include "player/connectedplayers.h"
#include "support/testhome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>

using testsupport::processEventsUntil;

namespace {

// Builds one entry of the known-player list. A null dapType leaves the DapType key out altogether,
// which one row below depends on.
QVariantMap record(const char* dapType, int vendor, int product) {
    QVariantMap r{{"VendorID", vendor}, {"ProductID", product}};
    if (dapType)
        r.insert("DapType", QString::fromUtf8(dapType));
    return r;
}

// The matching: what it was asked to recognise; the removals do not come here.
struct Recorder : player::PlayerMatching {
    std::mutex mutex;
    QStringList matches;
    int rereads = 0;
    // Flattens each call into one string, so that a row can state the expected calls and their
    // order as text. The bool prints as 0 or 1, and an empty name leaves a leading space, as in "
    // 6353 20193 0 S3".
    void checkDAPConfigViaInternet(const QString& name, int vendor, int product, bool force,
                                   const QString& serial) override {
        std::lock_guard lock(mutex);
        matches << QStringLiteral("%1 %2 %3 %4 %5").arg(name).arg(vendor).arg(product).arg(force).arg(serial);
    }
    void checkDAPRemovedViaInternet(const QString&, int, int, bool) override {}
    void usbThingChangedStateFor(const QString&, int, int, const QString&, bool) override {}
    // The callback keeps a pointer to this recorder, so the recorder has to outlive whatever holds
    // it. The tests declare it before the ConnectedPlayers object, which is therefore destroyed
    // first.
    std::function<void()> reread() {
        return [this] {
            std::lock_guard lock(mutex);
            ++rereads;
        };
    }
};

} // namespace

TEST(ConnectedPlayers, CheckAndResetFollowTheKnownPlayerList) {
    REQUIRE_TESTBED();
    usbtest::Testbed bed;
    using usbtest::usbDeviceRecord;
    // The records give the ids in hexadecimal while the list holds them as numbers: 2717/ff48 is
    // 10007/65352, 18d1/4ee1 is 6353/20193, 0781/7400 is 1921/29696 and 1234/5678 is 4660/22136.
    ASSERT_TRUE(bed.add(usbDeviceRecord(1, 2, "2717", "ff48", "Phone X", "S1")));
    ASSERT_TRUE(bed.add(usbDeviceRecord(2, 3, "2717", "ff48", "Phone X", "S2"))); // the same model, later
    ASSERT_TRUE(bed.add(usbDeviceRecord(3, 4, "18d1", "4ee1", "", "S3")));        // no product name
    ASSERT_TRUE(bed.add(usbDeviceRecord(4, 5, "0781", "7400", "Player Z", "S4")));
    ASSERT_TRUE(bed.add(usbDeviceRecord(5, 0, "1234", "5678", "Nodeless", "S5"))); // no device node
    // These are device numbers, not ports: the devices on ports 1 to 4 have numbers 2 to 5. The
    // one on port 5 has no node to attach a handler to.
    for (int n = 2; n <= 5; ++n)
        ASSERT_TRUE(bed.countResets(usbtest::usbDeviceNode(n)));

    const QVariantMap phone = record("Phone X", 10007, 65352);
    struct Row {
        const char* name;
        std::optional<QVariant> list; // nothing: no file
        QStringList matches;
        std::map<int, int> resets; // device number -> resets
    };
    // Matching and resetting select differently, so a row states both results. A match needs the
    // ids and, when the device has a product name, an equal DapType; a reset goes by the ids
    // alone. A QVariantMap iterates in key order, so "a" is handled before "b": in the nodeless
    // row the reset stops at "a" and the phone under "b" is not reset.
    const Row rows[] = {
        {"no list", std::nullopt, {}, {}},
        {"a list that is not a dictionary", QVariantList{phone}, {}, {}},
        {"two records alike: matched twice, reset twice; the second phone never",
         QVariantMap{{"a", phone}, {"b", phone}},
         {"Phone X 10007 65352 0 S1", "Phone X 10007 65352 0 S1"},
         {{2, 2}}},
        {"a device without a product name matches every record of its ids",
         QVariantMap{{"a", record("Anything", 6353, 20193)}, {"b", record("Other", 6353, 20193)}},
         {" 6353 20193 0 S3", " 6353 20193 0 S3"},
         {{4, 2}}},
        {"another type: not matched, still reset",
         QVariantMap{{"a", record("Other", 1921, 29696)}},
         {},
         {{5, 1}}},
        {"no type compares as empty", QVariantMap{{"a", record(nullptr, 10007, 65352)}}, {}, {{2, 1}}},
        {"a device without a node ends the reset, not the check",
         QVariantMap{{"a", record("Nodeless", 4660, 22136)}, {"b", phone}},
         {"Nodeless 4660 22136 0 S5", "Phone X 10007 65352 0 S1"},
         {}},
        {"a known player that is not connected", QVariantMap{{"a", record("Gone", 1, 2)}}, {}, {}},
    };
    platform::UdevUsbBus bus;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TestContext tc;
        Recorder rec;
        player::ConnectedPlayers players(*tc.ctx, bus, rec.reread());
        players.attachMatching(rec);
        if (row.list) {
            ASSERT_TRUE(platform::writePlistFile(players.dapListPath(), *row.list));
        }
        // The testbed is shared by all rows and its counts add up, so they start from zero for
        // each row.
        bed.clearResets();

        players.manuallyCheckForDAP();
        EXPECT_EQ(rec.matches, row.matches);
        // Each match reads the storages again, off the main thread.
        EXPECT_TRUE(processEventsUntil([&] {
            // Waits for as many rereads as the row has matches: two for the row with two equal
            // records, and none, at once, where nothing matches.
            std::lock_guard lock(rec.mutex);
            return rec.rereads == row.matches.size();
        }));
        EXPECT_EQ(bed.resets(usbtest::usbDeviceNode(2)) + bed.resets(usbtest::usbDeviceNode(3)) +
                      bed.resets(usbtest::usbDeviceNode(4)) + bed.resets(usbtest::usbDeviceNode(5)),
                  0); // the check resets nothing

        // Run on the MTP queue and waited for, so the counts below are final when they are read.
        tc.ctx->queues().mtp().sync([&] { players.rebootDapConnection(); });
        for (int n = 2; n <= 5; ++n) {
            const auto it = row.resets.find(n);
            EXPECT_EQ(bed.resets(usbtest::usbDeviceNode(n)), it == row.resets.end() ? 0 : it->second) << n;
        }
        EXPECT_TRUE(QFile::exists(tc.ctx->locations().applicationSupport()));
    }
}

TEST(ConnectedPlayers, ADeviceThatWillNotOpenIsPassedOver) {
    testsupport::TestContext tc;
    platform::FakeUsbBus bus;
    auto dev = [](const char* node, int vendor, int product) {
        platform::UsbDevice d;
        d.syspath = QStringLiteral("/sys/devices/usb1/") + QString::fromLatin1(node).right(3);
        d.node = QString::fromLatin1(node);
        d.vendorId = vendor;
        d.productId = product;
        return d;
    };
    bus.setDevices({dev("/dev/bus/usb/001/002", 1, 2), dev("/dev/bus/usb/001/003", 3, 4)});
    bus.setResetResult(QStringLiteral("/dev/bus/usb/001/002"), platform::UsbResetResult::OpenFailed);
    Recorder rec;
    player::ConnectedPlayers players(*tc.ctx, bus, rec.reread());
    players.attachMatching(rec);
    ASSERT_TRUE(platform::writePlistFile(players.dapListPath(),
                                         QVariantMap{{"a", record("A", 1, 2)}, {"b", record("B", 3, 4)}}));
    players.rebootDapConnection();
    // The fake lists the failed attempt too. The second node shows that a failed open does not end
    // the loop, unlike the missing node in the test above.
    EXPECT_EQ(bus.resets(), (QStringList{"/dev/bus/usb/001/002", "/dev/bus/usb/001/003"}));
}

TEST(ConnectedPlayers, ATimedOutCommandResetsTheKnownPlayerBeforeItsRetry) {
    REQUIRE_TESTBED();
    usbtest::Testbed bed;
    ASSERT_TRUE(bed.add(usbtest::phoneRecord()));
    ASSERT_TRUE(bed.countResets(usbtest::usbDeviceNode(2)));
    mtptest::SimPlayer sim;
    sim.addStorage(QStringLiteral("int"), 65537, QStringLiteral("Phone"),
                   QStringLiteral("Internal shared storage"), 1000000);
    // The player hangs until it has been reset once.
    sim.configure({mtptest::hangEveryLine()});
    testsupport::TestContext tc;
    platform::UdevUsbBus bus;
    player::ConnectedPlayers players(*tc.ctx, bus, {});
    ASSERT_TRUE(
        platform::writePlistFile(players.dapListPath(), QVariantMap{{"a", record("Phone X", 10007, 65352)}}));
    // Stands between the runner and the real reset. It holds references, so it is declared after
    // the players and the simulator, and the runner that gets its address is declared after it.
    struct ResetThenAnswer : player::mtp::DapConnectionReset {
        player::ConnectedPlayers& players;
        mtptest::SimPlayer& sim;
        int calls = 0;
        ResetThenAnswer(player::ConnectedPlayers& p, mtptest::SimPlayer& s) : players(p), sim(s) {}
        // The real reset goes first, so it has been counted by the time the simulator is told to
        // answer. A second call would leave the simulator as it is.
        void rebootDapConnection() override {
            players.rebootDapConnection();
            if (++calls == 1)
                sim.configure({});
        }
    } reset(players, sim);
    // Only the first attempt is meant to time out. The retry's client answers, and its limit (the
    // first one grown) is made generous, so that a sanitized simulator starting under the preload
    // on a busy machine still answers within it.
    player::mtp::MtpTiming timing = mtptest::fastTiming();
    timing.timeoutGrowth = timing.timeoutGrowthLimit = 30.0;
    player::mtp::MtpShared shared(sim.clientFolder(), timing);
    player::mtp::MtpRunner runner(*tc.ctx, shared, &reset);

    // The limit starts at 0.5 and one retry is allowed: the first attempt hangs, the reset runs,
    // and the second attempt gets 0.5 + 30 = 30.5.
    const auto reply = runner.executeMTPCommand({QStringLiteral("device-info")}, 0.5, 1, false);
    EXPECT_EQ(reply.status, player::mtp::MtpStatus::Ok);
    EXPECT_EQ(reply.limits, (QList<double>{0.5, 30.5}));
    EXPECT_EQ(reset.calls, 1);
    EXPECT_EQ(bed.resets(usbtest::usbDeviceNode(2)), 1);

    // In multi-player mode the runner leaves the players alone: a timeout resets nothing.
    tc.ctx->settings().set(core::keys::MultiDAP, true);
    // The first reset cleared the hang, so it is set again. With no retry allowed there is one
    // attempt, and both reset counts must stay at the 1 left from the first command.
    sim.configure({mtptest::hangEveryLine()});
    const auto hung = runner.executeMTPCommand({QStringLiteral("device-info")}, 0.5, 0, false);
    EXPECT_EQ(hung.status, player::mtp::MtpStatus::GaveUp);
    EXPECT_EQ(hung.attempts, 1);
    EXPECT_EQ(reset.calls, 1);
    EXPECT_EQ(bed.resets(usbtest::usbDeviceNode(2)), 1);
}
