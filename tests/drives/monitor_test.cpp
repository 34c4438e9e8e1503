// The volume monitor on real cards: arrivals starting syncs, duplicates, a foreign card of the
// chosen name, the switch between card and MTP mode, the unmount warning, and its lifetime.
#include "harness.h"

#include <gtest/gtest.h>

using drivestest::Harness;
using drivestest::S;
using testsupport::Card;

namespace {

struct Monitor : Harness {
    Monitor() {
        settings().set(core::keys::ConfigLocked, true);
        settings().set(core::keys::Autosync, true);
        settings().set(core::keys::Cutoff, 13);
        useCard(1, S("CARD"));
        useCard(2, S("OTHER"));
    }
    int alertsTitled(const QString& message) const {
        int n = 0;
        for (const core::Alert& a : ui.alerts())
            n += a.message == message;
        return n;
    }
    QString statusText() const { return ctx->board().snapshot().progressText; }
};

} // namespace

TEST(VolumeMonitor, ArrivalOfTheNeededDrivesStartsOneSync) {
    QUIVEN_REQUIRE_CARDS();
    Monitor h;
    Card card1(h.home.path(), Card::exfat(S("CARD")));
    Card card2(h.home.path(), Card::exfat(S("OTHER")));
    h.check();
    EXPECT_EQ(h.goTitle, S("Connect Dap Drives"));
    EXPECT_FALSE(h.goEnabled);

    // cutoff 13 needs both: the first arrival starts nothing.
    ASSERT_TRUE(card1.mount(h.root(1))) << card1.error().toStdString();
    h.check();
    EXPECT_TRUE(h.drives->monitor.driveWasMounted(1));
    EXPECT_EQ(h.syncStarts.load(), 0);
    EXPECT_EQ(h.goTitle, S("Connect Dap Drives"));

    ASSERT_TRUE(card2.mount(h.root(2))) << card2.error().toStdString();
    h.check();
    EXPECT_EQ(h.syncStarts.load(), 1);
    EXPECT_EQ(h.goTitle, S("GO"));
    EXPECT_TRUE(h.goEnabled);
    EXPECT_EQ(h.statusText(), S("Drives Connected!"));
    EXPECT_EQ(h.ui.notifications(),
              QStringList{
                  S("Quiven is syncing... | Quiven has detected your Digital Audio Player has been connected "
                    "and is syncing automatically.")});
    EXPECT_GT(h.dapIconUpdates.load(), 0);
    // The player icon follows the sizes.
    EXPECT_FALSE(h.ctx->board().snapshot().player.enabled);
    h.ctx->syncState().sizesReady() = true;
    h.check();
    EXPECT_TRUE(h.ctx->board().snapshot().player.enabled);
    EXPECT_EQ(h.syncStarts.load(), 1); // nothing arrived

    ASSERT_TRUE(card2.unmount());
    h.check();
    EXPECT_EQ(h.statusText(), S("Drive disconnected."));
    EXPECT_EQ(h.goTitle, S("Connect Dap Drives"));
    EXPECT_FALSE(h.drives->monitor.driveWasMounted(2));

    // Without the library loaded the drives are there but GO is not offered.
    ASSERT_TRUE(card2.mount(h.root(2))) << card2.error().toStdString();
    h.libraryLoaded = S("NO");
    h.check();
    EXPECT_EQ(h.goTitle, S("Connect Dap Drives"));
}

TEST(VolumeMonitor, ArrivalDuringASyncIsSeenAfterIt) {
    QUIVEN_REQUIRE_CARDS();
    Monitor h;
    h.settings().set(core::keys::Cutoff, 26);
    Card card1(h.home.path(), Card::exfat(S("CARD")));
    Card card2(h.home.path(), Card::exfat(S("OTHER")));
    ASSERT_TRUE(card1.mount(h.root(1))) << card1.error().toStdString();
    h.check();
    EXPECT_EQ(h.syncStarts.load(), 1);

    h.ctx->syncState().storeIsSyncing(true);
    ASSERT_TRUE(card2.mount(h.root(2))) << card2.error().toStdString();
    h.check();
    EXPECT_FALSE(h.drives->monitor.driveWasMounted(2));
    h.ctx->syncState().storeIsSyncing(false);
    h.check();
    EXPECT_EQ(h.syncStarts.load(), 2);

    // An unlocked configuration offers GO and starts nothing.
    h.settings().set(core::keys::ConfigLocked, false);
    ASSERT_TRUE(card1.unmount());
    h.check();
    ASSERT_TRUE(card1.mount(h.root(1))) << card1.error().toStdString();
    h.check();
    EXPECT_EQ(h.syncStarts.load(), 2);
    EXPECT_EQ(h.goTitle, S("GO"));
    EXPECT_TRUE(h.goEnabled);
}

// "Drive disconnected." tells of a card that is away: it stays while one lost card is still away
// and goes once every lost card is back, whether or not a sync then starts by itself.
TEST(VolumeMonitor, DisconnectTextLastsOnlyWhileALostCardIsAway) {
    QUIVEN_REQUIRE_CARDS();
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "configuration locked" : "configuration not locked");
        Monitor h;
        h.settings().set(core::keys::ConfigLocked, locked);
        Card card1(h.home.path(), Card::exfat(S("CARD")));
        Card card2(h.home.path(), Card::exfat(S("OTHER")));
        ASSERT_TRUE(card1.mount(h.root(1))) << card1.error().toStdString();
        ASSERT_TRUE(card2.mount(h.root(2))) << card2.error().toStdString();
        h.check();
        const int startsBefore = h.syncStarts.load();

        ASSERT_TRUE(card2.unmount());
        h.check();
        EXPECT_EQ(h.statusText(), S("Drive disconnected."));
        ASSERT_TRUE(card1.unmount());
        h.check();
        EXPECT_EQ(h.statusText(), S("Drive disconnected."));
        // Card 2 is back, card 1 still away: the text still holds.
        ASSERT_TRUE(card2.mount(h.root(2))) << card2.error().toStdString();
        h.check();
        EXPECT_EQ(h.statusText(), S("Drive disconnected."));
        ASSERT_TRUE(card1.mount(h.root(1))) << card1.error().toStdString();
        h.check();
        EXPECT_EQ(h.statusText(), S("Drives Connected!"));
        EXPECT_EQ(h.goTitle, S("GO"));
        EXPECT_EQ(h.syncStarts.load(), startsBefore + (locked ? 1 : 0));
        // A later check with nothing changed leaves it alone.
        h.check();
        EXPECT_EQ(h.statusText(), S("Drives Connected!"));
    }
}

TEST(VolumeMonitor, DuplicateOfACardBlocksUntilItIsGone) {
    QUIVEN_REQUIRE_CARDS();
    Monitor h;
    h.settings().set(core::keys::Cutoff, 26);
    Card card(h.home.path(), Card::exfat(S("CARD")));
    Card twin(h.home.path(), Card::exfat(S("CARD")));
    ASSERT_TRUE(card.mount(h.root(1))) << card.error().toStdString();
    // Where "CARD" is taken the desktop mounts a second "CARD" at "CARD1".
    ASSERT_TRUE(twin.mount(h.media + S("CARD1"))) << twin.error().toStdString();
    h.ui.scriptAlertAnswers({1});
    h.check();
    h.check();
    EXPECT_EQ(h.goTitle, S("Duplicate Drive"));
    EXPECT_FALSE(h.goEnabled);
    EXPECT_EQ(h.alertsTitled(S("Can not sync: Zombie Drive Found!")), 1);
    EXPECT_EQ(h.ui.alerts().at(0).buttons, (QStringList{S("Continue"), S("Show me the Volumes folder")}));
    EXPECT_EQ(h.shownFolders, QStringList{h.media});
    EXPECT_TRUE(h.settings().get(core::keys::LastDupeDriveWarningDate).isValid());
    EXPECT_EQ(h.syncStarts.load(), 0);
    EXPECT_EQ(h.dapIconUpdates.load(), 0);
    EXPECT_FALSE(h.drives->monitor.driveWasMounted(1));

    // After 4 hours it warns again.
    h.settings().set(core::keys::LastDupeDriveWarningDate, QDateTime::currentDateTimeUtc().addSecs(-14401));
    h.check();
    EXPECT_EQ(h.alertsTitled(S("Can not sync: Zombie Drive Found!")), 2);

    // The Part's own form of a duplicate: the root followed by " 1".
    ASSERT_TRUE(twin.unmount());
    Card spare(h.home.path(), Card::tmpfs(S("x")));
    ASSERT_TRUE(spare.mount(h.root(1) + S(" 1"))) << spare.error().toStdString();
    h.check();
    EXPECT_EQ(h.goTitle, S("Duplicate Drive"));
    EXPECT_EQ(h.syncStarts.load(), 0);

    ASSERT_TRUE(spare.unmount());
    h.check();
    EXPECT_EQ(h.syncStarts.load(), 1);
    EXPECT_EQ(h.goTitle, S("GO"));
}

TEST(VolumeMonitor, ForeignCardOfTheChosenNameStartsNothing) {
    QUIVEN_REQUIRE_CARDS();
    Monitor h;
    h.settings().set(core::keys::Cutoff, 26);
    Card chosen(h.home.path(), Card::exfat(S("CARD"), S("5555-EEEE")));
    Card foreign(h.home.path(), Card::exfat(S("CARD"), S("6666-FFFF")));
    ASSERT_TRUE(chosen.mount(h.root(1))) << chosen.error().toStdString();
    h.ui.scriptFolderAnswers({h.root(1)});
    h.drives->selection.selectDrive(1);
    ASSERT_TRUE(chosen.unmount());
    h.check();

    ASSERT_TRUE(foreign.mount(h.root(1))) << foreign.error().toStdString();
    h.check();
    EXPECT_EQ(h.syncStarts.load(), 0);
    EXPECT_EQ(h.goTitle, S("GO")); // the person may still sync it
    EXPECT_TRUE(h.goEnabled);
    EXPECT_EQ(h.ui.logLines(),
              QStringList{S("The card at ") + h.root(1) +
                          S(" is not the card chosen for drive 1, so no sync starts by itself. "
                            "Press GO to sync it.")});

    ASSERT_TRUE(foreign.unmount());
    h.check();
    ASSERT_TRUE(chosen.mount(h.root(1))) << chosen.error().toStdString();
    h.check();
    EXPECT_EQ(h.syncStarts.load(), 1);
}

TEST(VolumeMonitor, SwitchesBetweenCardAndMtpMode) {
    QUIVEN_REQUIRE_CARDS();
    Monitor h;
    h.settings().set(core::keys::ConfigLocked, false);
    h.settings().set(core::keys::Card1MTPName, S("Internal shared storage"));
    // MTP mode, no storage listed, a card mounted: back to card mode.
    h.settings().set(core::keys::Mtpdevice, true);
    h.settings().set(core::keys::SingleThreaded, true);
    Card card(h.home.path(), Card::exfat(S("CARD")));
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    h.check();
    EXPECT_FALSE(h.settings().get(core::keys::Mtpdevice));
    EXPECT_FALSE(h.settings().get(core::keys::SingleThreaded));
    // The settings window shows both settings again; the main window's mark goes.
    EXPECT_EQ(h.shownSettings, (QStringList{S("mtpdevice=false"), S("singleThreaded=false")}));
    EXPECT_EQ(
        h.board.values(core::StatusField::Mtp, [](const core::StatusSnapshot& s) { return s.mtpShown; }),
        QList<bool>{false});
    EXPECT_EQ(h.distributions, QList<int>{13});

    // Card mode, no card mounted, the player lists card 1's storage: MTP mode. The music folder,
    // left at the storage root, becomes the phone's music folder, and is shown so.
    ASSERT_TRUE(card.unmount());
    h.settings().set(core::keys::DAPDirectory, S("/"));
    h.storages->ForceReadStoragesRaw();
    h.check();
    EXPECT_TRUE(h.settings().get(core::keys::Mtpdevice));
    EXPECT_TRUE(h.settings().get(core::keys::SingleThreaded));
    EXPECT_EQ(h.settings().get(core::keys::DAPDirectory), S("Music"));
    EXPECT_EQ(h.shownSettings, (QStringList{S("mtpdevice=false"), S("singleThreaded=false"),
                                            S("mtpdevice=true"), S("singleThreaded=true"),
                                            S("DAPDirectory=Music")}));
    EXPECT_TRUE(h.ctx->board().snapshot().mtpShown);
    EXPECT_EQ(h.distributions, (QList<int>{13, 13}));
    // Card 2 had no MTP name: it holds the sentinel now, which no storage matches.
    EXPECT_EQ(h.settings().get(core::keys::Card2MTPName), S("_undefined_error_no_mtp_name"));
    h.check();
    EXPECT_TRUE(h.drives->monitor.driveWasMounted(1)); // the storage counts as mounted now
    EXPECT_FALSE(h.drives->monitor.driveWasMounted(2));

    // Without automatic switching nothing changes.
    h.settings().set(core::keys::Autoswitchmtpdevice, false);
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    h.check();
    EXPECT_TRUE(h.settings().get(core::keys::Mtpdevice));

    // A music folder the person chose is kept through the switch.
    ASSERT_TRUE(card.unmount());
    h.settings().set(core::keys::Autoswitchmtpdevice, true);
    h.settings().set(core::keys::Mtpdevice, false);
    h.settings().set(core::keys::DAPDirectory, S("Songs"));
    h.check();
    EXPECT_TRUE(h.settings().get(core::keys::Mtpdevice));
    EXPECT_EQ(h.settings().get(core::keys::DAPDirectory), S("Songs"));
}

TEST(VolumeMonitor, MultiPlayerModeWaitsForAPlayer) {
    Monitor h;
    h.settings().set(core::keys::MultiDAP, true);
    h.playerConnected = false;
    h.check();
    EXPECT_EQ(h.statusText(), S("Please reconnect a DAP to load the correct settings."));
    EXPECT_TRUE(h.goTitle.isEmpty());
    EXPECT_EQ(h.dapIconUpdates.load(), 0);
    const qsizetype shown = h.board.writes().size();
    h.countdown = 2; // a USB hand-over is about to happen: no hint
    h.check();
    EXPECT_EQ(h.board.writes().size(), shown);
}

TEST(VolumeMonitor, UnmountOfACardInUseWarns) {
    QUIVEN_REQUIRE_CARDS();
    Monitor h;
    h.drives->startWatching();
    Card card1(h.home.path(), Card::exfat(S("CARD")));
    Card card2(h.home.path(), Card::exfat(S("OTHER")));
    ASSERT_TRUE(card1.mount(h.root(1))) << card1.error().toStdString();
    ASSERT_TRUE(card2.mount(h.root(2))) << card2.error().toStdString();
    // The watcher reports changes of the table between its reads: let it see the mounts.
    Harness::drainMain();
    h.ctx->syncState().cardInUse(2) = true;
    ASSERT_TRUE(card2.unmount());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.ui.alerts().isEmpty(); }));
    const core::Alert a = h.ui.alerts().first();
    EXPECT_EQ(a.message, S("DAP Drive 2 Disconnected!"));
    EXPECT_EQ(a.informativeText,
              S("Drive 2 on your DAP has disconnected! Quiven may not be able to complete the "
                "sync.\nQuiven will keep working until it encounters errors syncing."));
    // Between syncs the same unmount says nothing.
    ASSERT_TRUE(card1.unmount());
    h.drives->monitor.gotWorkspaceNotification(h.root(1));
    Harness::drainMain();
    EXPECT_EQ(h.ui.alerts().size(), 1);
}

TEST(VolumeMonitor, ShutDownCutsTheSettleShortAndTeardownDrainsQueuedChecks) {
    QUIVEN_REQUIRE_CARDS();
    Monitor h;
    h.settings().set(core::keys::Cutoff, 26);
    h.drives->monitor.setSettleWait(std::chrono::minutes(10));
    Card card(h.home.path(), Card::exfat(S("CARD")));
    ASSERT_TRUE(card.mount(h.root(1))) << card.error().toStdString();
    player::VolumeMonitor& monitor = h.drives->monitor;
    h.ctx->queues().montr().async([&monitor] { monitor.checkForChangedVolumes(); });
    // The GO button is posted just before the settle begins.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return h.goTitle == S("GO"); }, 60000));
    monitor.shutDown(); // returns once the check has ended: CTest's timeout catches a hang
    Harness::drainMain();
    EXPECT_EQ(h.syncStarts.load(), 0);
    EXPECT_NE(h.statusText(), S("Drives Connected!"));

    // Checks still queued when the drives go run against a monitor that says no, then it goes.
    Monitor g;
    player::VolumeMonitor& m2 = g.drives->monitor;
    for (int i = 0; i < 5; ++i)
        g.ctx->queues().montr().async([&m2] { m2.checkForChangedVolumes(); });
    g.drives.reset();
    Harness::drainMain();
    EXPECT_EQ(g.syncStarts.load(), 0);
}
