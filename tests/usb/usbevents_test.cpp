// The USB hand-overs: their timeline and countdown, the connected device, the matching calls,
// the warning about a program holding the phone, hand-overs against a busy player, teardown.
#include "mtpfixture.h"
#include "platform/runningapps.h"
#include "player/usbevents.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using platform::UsbDevice;
using platform::UsbEventKind;
using player::UsbDeviceIdentity;
using testsupport::processEventsUntil;

namespace {

constexpr double kScale = 0.02; // 3 s become 60 ms

UsbDevice device(const char* syspath, int vendor, int product, std::optional<QString> name, QString serial) {
    UsbDevice d;
    d.syspath = QString::fromLatin1(syspath);
    d.vendorId = vendor;
    d.productId = product;
    d.productName = std::move(name);
    d.serial = std::move(serial);
    return d;
}

const UsbDevice kPhone = device("/sys/devices/usb1/1-1", 10007, 65352, QStringLiteral("Phone X"), "S1");
const UsbDevice kHub = device("/sys/devices/usb1/1-2", 1507, 1552, QStringLiteral("Hub"), "");
const UsbDevice kStick = device("/sys/devices/usb1/1-3", 2385, 5736, QStringLiteral("Stick"), "S9");
const UsbDevice kBare = [] {
    UsbDevice d;
    d.syspath = QStringLiteral("/sys/devices/usb1/1-4");
    return d;
}();

// What the hand-overs asked of the rest of the program, in order; the re-reads come from a worker.
struct Calls {
    mutable std::mutex mutex;
    QStringList list;
    void add(const QString& call) {
        std::lock_guard lock(mutex);
        list << call;
    }
    QStringList all() const {
        std::lock_guard lock(mutex);
        return list;
    }
    int count(const QString& prefix) const { return all().filter(QRegularExpression("^" + prefix)).size(); }
};

// The matching and the desktop, noting what they were asked among the calls.
struct Peers : player::PlayerMatching, player::UsbDesktop {
    Peers(Calls& c, const QString& root) : calls(c), procRoot(root) {}
    void checkDAPConfigViaInternet(const QString& name, int vendor, int product, bool force,
                                   const QString& serial) override {
        calls.add(QStringLiteral("config %1 %2 %3 %4 %5")
                      .arg(name)
                      .arg(vendor)
                      .arg(product)
                      .arg(force)
                      .arg(serial));
    }
    void checkDAPRemovedViaInternet(const QString& name, int vendor, int product, bool force) override {
        calls.add(QStringLiteral("removed %1 %2 %3 %4").arg(name).arg(vendor).arg(product).arg(force));
    }
    void usbThingChangedStateFor(const QString& name, int, int, const QString&, bool did) override {
        calls.add(QStringLiteral("thing %1 %2").arg(name).arg(did));
    }
    bool AFTIsRunning() override { return !procRoot.isEmpty() && platform::AFTIsRunning(procRoot); }
    void openUrl(const QString& url) override { calls.add(QStringLiteral("open ") + url); }
    Calls& calls;
    const QString& procRoot;
};

struct Harness {
    explicit Harness(std::function<void()> reread = {}) {
        auto readStoragesRaw = reread ? std::move(reread) : [this] { calls.add(QStringLiteral("reread")); };
        events = std::make_unique<player::UsbEvents>(*tc.ctx, bus, std::move(readStoragesRaw), peers,
                                                     player::UsbEventTiming{kScale});
        events->attachMatching(peers);
        events->initUSBNotifications();
    }
    ~Harness() {
        events.reset();
        QCoreApplication::processEvents();
    }
    // The countdown texts shown, in order, then whatever the hand-over showed.
    QStringList progressTexts() const { return tc.board.progressLines(); }
    bool settle(const std::function<bool()>& done) {
        const bool ok = processEventsUntil(done);
        // Long enough for any further hand-over the test does not expect to show itself.
        processEventsUntil([] { return false; }, 300);
        return ok;
    }

    testsupport::TestContext tc;
    platform::FakeUsbBus bus;
    Calls calls;
    QString procRoot; // the running programs; empty: none
    Peers peers{calls, procRoot};

    std::unique_ptr<player::UsbEvents> events;
};

QString waiting(int dots) {
    return QStringLiteral("Waiting for USB Device.") + QString(dots, QLatin1Char('.'));
}

// Each countdown step shows one dot fewer than the one before, starting from `first` and never
// below none; the hand-over then empties the text.
void expectCountdown(const QStringList& texts, int first) {
    ASSERT_GE(texts.size(), 2) << texts.join('|').toStdString();
    for (int i = 0; i + 1 < texts.size(); ++i)
        EXPECT_EQ(texts.at(i), waiting(std::max(first - i, 0))) << texts.join('|').toStdString();
    EXPECT_EQ(texts.last(), QString());
}

// A storage read that holds the first read until released, the way a busy player holds it.
struct HeldRead {
    std::function<void()> hook() {
        return [this] {
            std::unique_lock lock(m);
            ++reads;
            if (reads == 1) {
                cv.notify_all();
                cv.wait(lock, [&] { return released; });
            }
        };
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    int count() {
        std::lock_guard lock(m);
        return reads;
    }

    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int reads = 0;
};

// An arrival whose storage read is held, then a removal whose hand-over begins behind it.
void arrivalHeldThenRemoval(Harness& h, HeldRead& read) {
    h.tc.ctx->settings().set(core::keys::Mtpdevice, true);
    h.bus.emitEvent(UsbEventKind::Added, {kPhone});
    ASSERT_TRUE(processEventsUntil([&] { return read.count() == 1; }));
    h.bus.emitEvent(UsbEventKind::Removed, {kPhone});
    ASSERT_TRUE(processEventsUntil([&] { return !h.events->handOverPending(); }));
}

} // namespace

TEST(UsbEvents, AnArrivalCountsDownThenBecomesTheConnectedPlayerAndIsMatched) {
    Harness h;
    h.bus.emitEvent(UsbEventKind::Added, {kPhone});
    EXPECT_EQ(h.events->usbCountdownTicks(), 5);
    // On the player's button alone: the picture in the cards' row stays.
    const core::PlayerView shown = h.tc.ctx->board().snapshot().player;
    EXPECT_EQ(shown.buttonImage, QVariant(QStringLiteral("USBExamine")));
    EXPECT_EQ(shown.image, core::PlayerView().image);
    ASSERT_TRUE(h.settle([&] { return h.calls.count("thing") == 1; }));
    EXPECT_EQ(h.calls.all(), (QStringList{"reread", "config Phone X 10007 65352 0 S1", "thing Phone X 1"}));
    expectCountdown(h.progressTexts(), 5);
    EXPECT_EQ(h.events->usbCountdownTicks(), 0);
    EXPECT_EQ(h.events->connectedUsbDevice(), UsbDeviceIdentity::from(kPhone));

    // The removal clears the ids (not the name) and tells the matching; outside MTP mode the
    // storages are not read again.
    h.bus.emitEvent(UsbEventKind::Removed, {kPhone});
    ASSERT_TRUE(h.settle([&] { return h.calls.count("thing") == 2; }));
    EXPECT_EQ(h.calls.all().mid(3), (QStringList{"removed Phone X 10007 65352 0", "thing Phone X 0"}));
    UsbDeviceIdentity left = UsbDeviceIdentity::from(kPhone);
    left.usbVendorID.reset();
    left.usbProductID.reset();
    EXPECT_EQ(h.events->connectedUsbDevice(), left);
    expectCountdown(h.progressTexts().mid(h.progressTexts().lastIndexOf(waiting(3))), 3);

    h.tc.ctx->settings().set(core::keys::Mtpdevice, true);
    h.bus.emitEvent(UsbEventKind::Removed, {kPhone});
    ASSERT_TRUE(h.settle([&] { return h.calls.count("thing") == 3; }));
    EXPECT_EQ(h.calls.all().last(), QStringLiteral("reread"));
}

TEST(UsbEvents, TimelineOfEventsAndSettings) {
    struct Row {
        const char* name;
        std::function<void(Harness&)> setUp;
        QList<std::pair<UsbEventKind, QList<UsbDevice>>> events; // given one after another at once
        QStringList calls;
        int firstDots; // of the first countdown text; -1: none shown
        std::optional<UsbDeviceIdentity> connected;
    };
    UsbDeviceIdentity none;
    none.usbProductName = QString();
    none.usbSerialNumber = QString();
    UsbDeviceIdentity phoneGone = UsbDeviceIdentity::from(kPhone);
    phoneGone.usbVendorID.reset();
    phoneGone.usbProductID.reset();
    const Row rows[] = {
        {"plugged in and pulled out at once: only the removal is handed over",
         {},
         {{UsbEventKind::Added, {kPhone}}, {UsbEventKind::Removed, {kPhone}}},
         {"removed Phone X 10007 65352 0", "thing Phone X 0"},
         5,
         none},
        {"two devices in one notice: the last one",
         {},
         {{UsbEventKind::Added, {kHub, kPhone}}},
         {"reread", "config Phone X 10007 65352 0 S1", "thing Phone X 1"},
         5,
         UsbDeviceIdentity::from(kPhone)},
        {"multi-player: a longer wait",
         [](Harness& h) { h.tc.ctx->settings().set(core::keys::MultiDAP, true); },
         {{UsbEventKind::Added, {kPhone}}},
         {"reread", "config Phone X 10007 65352 0 S1", "thing Phone X 1"},
         19,
         UsbDeviceIdentity::from(kPhone)},
        {"during a sync the countdown shows nothing, the hand-over still runs",
         [](Harness& h) { h.tc.ctx->syncState().storeIsSyncing(true); },
         {{UsbEventKind::Added, {kPhone}}},
         {"reread", "config Phone X 10007 65352 0 S1", "thing Phone X 1"},
         -1,
         UsbDeviceIdentity::from(kPhone)},
        {"a locked configuration: connected and re-read, not matched",
         [](Harness& h) { h.tc.ctx->settings().set(core::keys::ConfigLocked, true); },
         {{UsbEventKind::Added, {kPhone}}},
         {"reread", "thing Phone X 1"},
         5,
         UsbDeviceIdentity::from(kPhone)},
        {"an unknown device without ids is passed on as 0",
         {},
         {{UsbEventKind::Added, {kBare}}},
         {"reread", "config  0 0 0 ", "thing  1"},
         5,
         UsbDeviceIdentity{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        if (row.setUp)
            row.setUp(h);
        for (const auto& [kind, list] : row.events)
            h.bus.emitEvent(kind, list);
        ASSERT_TRUE(h.settle([&] { return h.calls.count("thing") == 1; }));
        EXPECT_EQ(h.calls.all(), row.calls);
        if (row.firstDots < 0)
            EXPECT_EQ(h.progressTexts(), QStringList{QString()});
        else
            EXPECT_EQ(h.progressTexts().first(), waiting(row.firstDots));
        EXPECT_EQ(h.events->connectedUsbDevice(), row.connected);
        EXPECT_FALSE(h.events->handOverPending());
    }

    // A removal of another device leaves the connected one, but is still told to the matching.
    Harness h;
    h.bus.emitEvent(UsbEventKind::Added, {kPhone});
    ASSERT_TRUE(h.settle([&] { return h.calls.count("thing") == 1; }));
    h.bus.emitEvent(UsbEventKind::Removed, {kStick});
    ASSERT_TRUE(h.settle([&] { return h.calls.count("thing") == 2; }));
    EXPECT_EQ(h.calls.all().mid(3), (QStringList{"removed Stick 2385 5736 0", "thing Stick 0"}));
    EXPECT_EQ(h.events->connectedUsbDevice(), UsbDeviceIdentity::from(kPhone));
}

TEST(UsbEvents, AProgramHoldingThePhoneIsWarnedAbout) {
    // The running programs as /proc shows them, in a folder of our own.
    QTemporaryDir proc;
    auto process = [&](const char* pid, const QByteArray& cmdline, const QByteArray& comm) {
        QDir(proc.path()).mkpath(QString::fromLatin1(pid));
        QFile c(proc.path() + '/' + pid + "/cmdline");
        EXPECT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(cmdline);
        QFile n(proc.path() + '/' + pid + "/comm");
        EXPECT_TRUE(n.open(QIODevice::WriteOnly));
        n.write(comm);
        // The scan reads the name, state and flags from the stat line.
        QFile s(proc.path() + '/' + pid + "/stat");
        EXPECT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(QByteArray(pid) + " (" + comm.trimmed() + ") S 1 1 1 0 -1 4194560 0 0 0 0\n");
    };
    process("1", QByteArray("/sbin/init\0splash\0", 18), "systemd\n");
    process("self", "/usr/bin/gvfsd-mtp", "gvfsd-mtp\n"); // not a process number
    process("77", QByteArray("/usr/bin/bash\0", 14), "bash\n");
    EXPECT_FALSE(platform::AFTIsRunning(proc.path()));
    EXPECT_FALSE(platform::applicationIsRunning({QStringLiteral("com.example.unknown")}, proc.path()));
    process("4242", QByteArray("/usr/libexec/gvfsd-mtp\0--spawner\0", 33), "gvfsd-mtp\n");
    EXPECT_TRUE(platform::AFTIsRunning(proc.path()));
    QDir(proc.path() + "/4242").removeRecursively();
    // The kernel keeps 15 bytes of a name; the program's path confirms the rest.
    process("99", QByteArray("/opt/aft/android-file-transfer\0", 31), "android-file-tr\n");
    EXPECT_TRUE(platform::AFTIsRunning(proc.path()));

    Harness h;
    h.procRoot = proc.path();
    h.tc.ui.scriptAlertAnswers({0, 1});
    for (const int press : {0, 1}) {
        h.bus.emitEvent(UsbEventKind::Added, {kPhone});
        ASSERT_TRUE(h.settle([&] { return h.tc.ui.alerts().size() == press + 1; }));
    }
    const core::Alert alert = h.tc.ui.alerts().first();
    EXPECT_EQ(alert.message, QStringLiteral("Android File Transfer is Active"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("Android File Transfer is running and likely has exclusive control "
                             "your DAP.\n\nPlease Quit Android File Transfer or Quiven - you "
                             "can not use both at the same time."));
    EXPECT_EQ(alert.buttons, (QStringList{"OK", "Get a better behaving Android File Transfer App"}));
    EXPECT_EQ(alert.iconImage, QStringLiteral("quivenaft.png"));
    // Only the second button opens the page.
    EXPECT_EQ(h.calls.all().filter("open"), QStringList{"open " + player::UsbEvents::kBetterClientUrl});

    // Once the program has quit, an arrival passes without a warning.
    QDir(proc.path() + "/99").removeRecursively();
    h.bus.emitEvent(UsbEventKind::Added, {kPhone});
    ASSERT_TRUE(h.settle([&] { return h.calls.count("config") == 3; }));
    EXPECT_EQ(h.tc.ui.alerts().size(), 2);
}

TEST(UsbEvents, AnArrivalWhileACommandHoldsThePlayerAndAsksItsAlertCompletes) {
    mtptest::MtpFixture f;
    f.tc.ctx->settings().set(core::keys::Mtpdevice, true);
    // Both attempts of the command hang; after the second one's reset the player answers again,
    // for the hand-over's storage read.
    f.sim.configure({mtptest::hangEveryLine()});
    f.reset.then = [&f](int resets) {
        if (resets == 2)
            f.sim.configure({});
    };
    f.tc.ui.scriptAlertAnswers({0}); // "Try again"
    Harness h([&] { f.storages.ReadStoragesRaw(); });
    h.tc.ctx->settings().set(core::keys::Mtpdevice, true);

    player::mtp::MtpReply reply;
    std::thread worker(
        [&] { reply = f.runner.executeMTPCommand({QStringLiteral("device-info")}, 0.5, 1, false); });
    // The command holds the player (its client may not have come to its line yet).
    ASSERT_TRUE(processEventsUntil([&] { return f.shared.slot().isTaken(); }));
    h.bus.emitEvent(UsbEventKind::Added, {kPhone});
    // The command's two timeouts ask the main thread; the hand-over waits for the player meanwhile.
    ASSERT_TRUE(processEventsUntil([&] { return h.calls.count("thing") == 1; }, 30000));
    worker.join();
    EXPECT_EQ(reply.status, player::mtp::MtpStatus::GaveUp);
    ASSERT_EQ(f.tc.ui.alerts().size(), 1);
    EXPECT_EQ(f.tc.ui.alerts().first().message, QStringLiteral("DAP is not responding properly."));
    EXPECT_EQ(h.calls.all(), (QStringList{"config Phone X 10007 65352 0 S1", "thing Phone X 1"}));
    EXPECT_EQ(h.events->connectedUsbDevice(), UsbDeviceIdentity::from(kPhone));
    // The storage list was read after the command, by its own client.
    EXPECT_EQ(f.sim.commandLog().filter(QStringLiteral("storage-list")).size(), 1);
    EXPECT_TRUE(f.storages.getStoragesRaw().contains(QStringLiteral("Internal shared storage")));
}

TEST(UsbEvents, ARemovalDuringTheArrivalsStorageReadLeavesNoConnectedPlayer) {
    HeldRead read;
    Harness h(read.hook());
    // The removal's hand-over begins while the arrival's read still holds the player.
    arrivalHeldThenRemoval(h, read);
    processEventsUntil([] { return false; }, 100);
    EXPECT_TRUE(h.calls.all().isEmpty());
    read.release();
    ASSERT_TRUE(h.settle([&] { return h.calls.count("thing") == 2; }));
    EXPECT_EQ(h.calls.all(), (QStringList{"config Phone X 10007 65352 0 S1", "thing Phone X 1",
                                          "removed Phone X 10007 65352 0", "thing Phone X 0"}));
    EXPECT_FALSE(h.events->connectedUsbDevice().usbVendorID.has_value());
    EXPECT_FALSE(h.events->connectedUsbDevice().usbProductID.has_value());
}

TEST(UsbEvents, TeardownWithAHandOverPendingOrUnderWayRunsNoMoreOfIt) {
    {
        Harness h;
        h.bus.emitEvent(UsbEventKind::Added, {kPhone});
        EXPECT_TRUE(h.events->handOverPending());
        h.events.reset();
        EXPECT_FALSE(h.bus.monitoring());
        processEventsUntil([] { return false; }, 300);
        EXPECT_TRUE(h.calls.all().isEmpty());
    }
    for (const bool closeOnly : {false, true}) {
        SCOPED_TRACE(closeOnly ? "closed" : "destroyed");
        // The arrival's storage read is under way and a removal waits behind it when the object
        // goes, or is closed at the start of the program's teardown: the read ends, nothing else
        // of either hand-over runs.
        HeldRead read;
        Harness h(read.hook());
        arrivalHeldThenRemoval(h, read);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            read.release();
        });
        if (closeOnly)
            h.events->close();
        else
            h.events.reset(); // waits for the read under way
        releaser.join();
        processEventsUntil([] { return false; }, 300);
        EXPECT_TRUE(h.calls.all().isEmpty());
        EXPECT_EQ(read.count(), 1);
        if (closeOnly) {
            EXPECT_FALSE(h.bus.monitoring());
            EXPECT_FALSE(h.events->connectedUsbDevice().usbVendorID.has_value());
        }
    }
}
