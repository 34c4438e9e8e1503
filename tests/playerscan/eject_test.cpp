// The eject at the end of a card's work: through UDisks2 (python3-dbusmock on a bus of the test's
// own) with a card really unmounted, busy volumes retried, the power-off only outside card-reader
// mode and never a failure; umount(8) when there is no UDisks2; the settings that leave a card
// alone; and a quit during the waits.
#include "scanfixture.h"

#include "core/quitdrain.h"
#include "platform/mainthread.h"
#include "support/settingnames.h"
#include "support/udisksmock.h"

#include <QThread>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace ejecttest {

using namespace scantest;
using syncengine::StepOutcome;
using testsupport::Card;

namespace {

bool mounted(const QString& path) {
    platform::MountTable table;
    return table.isMountPoint(path);
}

QStringList ejectTexts(const ScanFixture& f, int side) {
    return f.details(side);
}

QStringList waits(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("Wait for eject %1").arg(i);
    return out;
}

} // namespace

TEST(Eject, ThroughUDisks) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        const char* name;
        bool autodisconnect, cardReader, refusePowerOff;
        int busy; // answers of "busy" before the unmount goes through
        bool poweredOff;
        bool readerDead = false;
    };
    const Case cases[] = {
        {"busy twice, then fine", true, false, false, 2, true},
        {"card-reader mode: the drive stays on", false, true, false, 0, false},
        {"a refused power-off is still an eject", true, false, true, 0, true},
        {"a card whose reader died is let go of", true, false, false, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        Card card(f.tc.home.path(), Card::exfat("CARD"));
        ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
        testsupport::UDisksMock udisks;
        ASSERT_TRUE(udisks.ok()) << udisks.error().toStdString();
        ASSERT_FALSE(udisks.addCard(card.mountPoint(), card.device()).isEmpty())
            << udisks.error().toStdString();
        udisks.setUnmountBusy(card.mountPoint(), c.busy);
        udisks.setPowerOffRefused(c.refusePowerOff);
        f.settings().set(core::keys::Card1DriveName, "CARD");
        f.settings().set(core::keys::Autodisconnect, c.autodisconnect);
        f.settings().set(core::keys::SingleDriveSyncMode, c.cardReader);
        if (c.readerDead) {
            ASSERT_TRUE(card.killDaemon());
        }

        // Asked as the end of a sync asks: whether a card was let go of, to tell the user.
        const bool ejected = f.onWorker([&] { return f.finish->ejectedDrive(card.mountPoint(), 1); });

        EXPECT_TRUE(ejected);
        EXPECT_FALSE(mounted(card.mountPoint()));
        QStringList expected;
        for (int i = 0; i <= c.busy; ++i)
            expected << "Unmount " + card.mountPoint();
        if (c.poweredOff)
            expected << "PowerOff /org/freedesktop/UDisks2/drives/Card_1";
        EXPECT_EQ(udisks.calls(), expected);
        EXPECT_EQ(ejectTexts(f, 1), QStringList{"Ejecting CARD"} + waits(1, c.busy) + QStringList{""});
        EXPECT_TRUE(f.tc.ui.logLines().isEmpty());
    }
}

namespace {
// A card of the side, known to UDisks2, that never stops being busy; the eject is switched on.
struct BusyCard {
    explicit BusyCard(ScanFixture& f) : card(f.tc.home.path(), Card::exfat("CARD")) {}
    ::testing::AssertionResult ready(ScanFixture& f, int side) {
        if (!card.mount(f.media + "CARD"))
            return ::testing::AssertionFailure() << card.error().toStdString();
        if (!udisks.ok())
            return ::testing::AssertionFailure() << udisks.error().toStdString();
        udisks.addCard(card.mountPoint(), card.device());
        udisks.setUnmountBusy(card.mountPoint(), -1);
        f.settings().set(core::cardKeys(side).driveName, "CARD");
        f.settings().set(core::keys::Autodisconnect, true);
        return ::testing::AssertionSuccess();
    }
    Card card;
    testsupport::UDisksMock udisks;
};
} // namespace

TEST(Eject, AVolumeThatStaysBusyIsLeftToTheUser) {
    QUIVEN_REQUIRE_CARDS();
    ScanFixture f;
    BusyCard busy(f);
    ASSERT_TRUE(busy.ready(f, 2));
    const Card& card = busy.card;
    testsupport::UDisksMock& udisks = busy.udisks;

    const StepOutcome outcome = f.onWorker([&] { return f.finish->ejectDrive(card.mountPoint(), 2); });

    const QString error =
        "org.freedesktop.UDisks2.Error.DeviceBusy: Error unmounting " + card.device() + ": target is busy";
    EXPECT_TRUE(outcome.isFailed());
    EXPECT_EQ(outcome.why, error);
    EXPECT_TRUE(mounted(card.mountPoint()));
    EXPECT_EQ(udisks.calls(), QStringList(11, "Unmount " + card.mountPoint()));
    EXPECT_EQ(ejectTexts(f, 2), QStringList{"Ejecting CARD"} + waits(1, 11) + QStringList{""});
    EXPECT_EQ(f.tc.ui.logLines(), QStringList{"Could not eject the drive at " + card.mountPoint() +
                                              " .. please eject manually: " + error});
}

TEST(Eject, WithoutUDisksUmountUnmountsOnceTheCardIsLetGo) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        const char* name;
        bool bus; // a system bus without UDisks2, or none at all
    };
    for (const Case& c : {Case{"a bus without UDisks2", true}, Case{"no bus", false}}) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        Card card(f.tc.home.path(), Card::exfat("CARD"));
        ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
        std::unique_ptr<testsupport::PrivateSystemBus> bus;
        const QByteArray previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (c.bus) {
            bus = std::make_unique<testsupport::PrivateSystemBus>();
            ASSERT_TRUE(bus->ok()) << bus->error().toStdString();
        } else {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS",
                    "unix:path=" + QFile::encodeName(f.tc.home.path()) + "/no-bus");
        }
        writeFile(card.mountPoint() + "/open.mp3", "held");
        f.settings().set(core::keys::Card1DriveName, "CARD");
        f.settings().set(core::keys::Autodisconnect, true);
        f.finish->setEjectRetryWait(std::chrono::milliseconds(200));

        // A file open on the card keeps it busy until the eject has failed once.
        auto held = std::make_unique<QFile>(card.mountPoint() + "/open.mp3");
        ASSERT_TRUE(held->open(QIODevice::ReadOnly));
        std::atomic<bool> done{false};
        StepOutcome outcome;
        f.worker->async([&] {
            outcome = f.finish->ejectDrive(card.mountPoint(), 1);
            done = true;
        });
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return ejectTexts(f, 1).contains("Wait for eject 1"); }, 60000));
        held.reset();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return done.load(); }, 60000));
        f.worker->sync([] {});
        ScanFixture::drainMain();

        EXPECT_TRUE(outcome.isDone()) << outcome.why.toStdString();
        EXPECT_FALSE(mounted(card.mountPoint()));
        EXPECT_TRUE(f.tc.ui.logLines().isEmpty());
        if (!c.bus)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous);
    }
}

TEST(Eject, SettingsThatLeaveTheCardMounted) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        const char* name;
        QVariantMap settings;
        bool force; // forceEject itself rather than ejectDrive
        const char* logged;
        QStringList texts;
    };
    const Case cases[] = {
        {"both eject settings off", {}, false, "Aborting eject since autoEject is off", {}},
        {"a trial run", {{"autodisconnect", true}, {"trialrun", true}}, false, "Ejecting drive ", {}},
        {"a trial run, insistent",
         {{"autodisconnect", true}, {"trialrun", true}},
         true,
         "Ejected drive ",
         {"Ejecting CARD", ""}},
        {"MTP mode", {{"autodisconnect", true}, {"mtpdevice", true}}, true, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        Card card(f.tc.home.path(), Card::tmpfs("CARD"));
        ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
        testsupport::UDisksMock udisks;
        ASSERT_TRUE(udisks.ok()) << udisks.error().toStdString();
        udisks.addCard(card.mountPoint(), "/dev/quiven-card");
        testsupport::LogCapture log;
        f.settings().set(core::keys::Card1DriveName, "CARD");
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it)
            f.settings().setAnyValue(testsupport::settingNamed(it.key()), it.value());

        // The end of a sync asks through ejectedDrive: it must not tell of a disconnect here.
        bool ejected = false;
        const StepOutcome outcome = f.onWorker([&] {
            if (c.force)
                return f.finish->forceEject(card.mountPoint(), 1);
            ejected = f.finish->ejectedDrive(card.mountPoint(), 1);
            return StepOutcome::done();
        });

        EXPECT_TRUE(outcome.isDone());
        EXPECT_FALSE(ejected);
        EXPECT_TRUE(mounted(card.mountPoint()));
        EXPECT_TRUE(udisks.calls().isEmpty());
        if (c.logged) {
            EXPECT_TRUE(log.saw(c.logged));
        }
        EXPECT_EQ(ejectTexts(f, 1), c.texts);
    }
}

TEST(Eject, ACardAlreadyGoneIsNotEjected) {
    ScanFixture f;
    testsupport::LogCapture log;
    f.settings().set(core::keys::Autodisconnect, true);
    const QString root = f.media + "GONE";
    EXPECT_TRUE(f.onWorker([&] { return f.finish->ejectDrive(root, 1); }).isDone());
    EXPECT_TRUE(log.saw("Unable to eject " + root + " because its not here."));
    EXPECT_TRUE(ejectTexts(f, 1).isEmpty());
}

namespace {
struct QuitPlayed {
    ~QuitPlayed() { platform::setMainLoopEnded(false); }
};
} // namespace

// The worker sleeps between attempts; a quit must not wait out eleven of them.
TEST(Eject, AQuitCutsTheWaitsShort) {
    QUIVEN_REQUIRE_CARDS();
    ScanFixture f;
    QuitPlayed played;
    BusyCard busy(f);
    ASSERT_TRUE(busy.ready(f, 1));
    const Card& card = busy.card;
    testsupport::UDisksMock& udisks = busy.udisks;
    f.finish->setEjectRetryWait(std::chrono::seconds(10));

    StepOutcome outcome;
    f.ctx().queues().task2().async([&] { outcome = f.finish->ejectDrive(card.mountPoint(), 1); });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !udisks.calls().isEmpty(); }, 60000));
    EXPECT_TRUE(core::drainForQuit(f.ctx(), core::kQuitDrainBound));
    f.ctx().queues().tearDown();
    EXPECT_TRUE(outcome.isFailed());
    EXPECT_EQ(udisks.calls().size(), 1);
    EXPECT_TRUE(mounted(card.mountPoint()));
    EXPECT_TRUE(f.tc.ui.logLines().isEmpty());
}

} // namespace ejecttest
