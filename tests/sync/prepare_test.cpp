// The preparation of a sync: the drives it tests, the ways it ends early (each followed by the end
// of the sync), and what it resets and holds.

#include "buildinfo.h"
#include "enginefixture.h"
#include "support/heldlibrary.h"

#include <QDir>

#include <gtest/gtest.h>

using enginetest::alertsNamed;
using enginetest::EngineHarness;

namespace {

// Nothing of the sync's work ran, and its end did.
void expectEndedEarly(EngineHarness& e) {
    // The absence checks read the whole list, and TotalSyncs must still be 0, so call this only
    // after the first sync of a new harness.
    EXPECT_FALSE(e.calls.contains(QStringLiteral("libraryScan 1")));
    EXPECT_FALSE(e.calls.contains(QStringLiteral("ask")));
    // "email" is recorded by the report at the end of a sync, so it shows that the end ran in
    // spite of the early exit.
    EXPECT_TRUE(e.calls.contains(QStringLiteral("email")));
    EXPECT_FALSE(e.state().isSyncing());
    EXPECT_FALSE(e.power.held.load());
    EXPECT_EQ(e.settings().get(core::keys::TotalSyncs), 0);
    EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
}

} // namespace

// Cutoff picks the cards: 26 needs card 1 alone, 0 card 2 alone, 13 both, and 27 is refused before
// a drive is tested. The recorded "writable" calls are compared as a whole list, so their order
// and any repeats count too.
TEST(SyncPreparation, TestsTheDrivesTheSplitNeeds) {
    struct Case {
        const char* what;
        int cutoff;
        bool card1Writable;
        QStringList tested;
        bool runs;
    };
    // In the fourth row card 2 is not expected in the list, because the testing stops at the first
    // card that fails.
    const Case cases[] = {
        {"all on card 1", 26, true, {QStringLiteral("writable CARD1")}, true},
        {"all on card 2, card 1 absent", 0, false, {QStringLiteral("writable CARD2")}, true},
        {"split", 13, true, {QStringLiteral("writable CARD1"), QStringLiteral("writable CARD2")}, true},
        {"split, card 1 unwritable", 13, false, {QStringLiteral("writable CARD1")}, false},
        {"cutoff out of range", 27, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness e;
        e.settings().set(core::keys::Cutoff, c.cutoff);
        // In the cutoff 0 row card 1 is marked too, but nothing asks about it, so the sync still
        // runs.
        if (!c.card1Writable)
            e.drives.setUnwritable(e.drives.dapMountedDrive(1));
        // True means only that the sync came to an end, early or not; whether it did any work is
        // read from the calls below.
        ASSERT_TRUE(e.runSync());
        EXPECT_EQ(e.calls.all().filter(QStringLiteral("writable")), c.tested);
        EXPECT_EQ(e.calls.contains(QStringLiteral("libraryScan 1")) ||
                      e.calls.contains(QStringLiteral("libraryScan 2")),
                  c.runs);
        EXPECT_EQ(e.ui().notifications().contains(QStringLiteral(
                      "Starting Sync | Quiven is starting to sync your music library with your DAP")),
                  c.runs);
        if (!c.runs)
            expectEndedEarly(e);
    }
}

TEST(SyncPreparation, NoPlaylistsAndNoAdditionalMusicEndsWithTheLibraryAlert) {
    EngineHarness e;
    // Keeps the tracks but gives no playlists, and additionalSize is still 0, so there is nothing
    // to sync from either source. The file must be written before loadXml reads it.
    fixture::writeFile(e.h.libraryPath, fixture::libraryXml(fixture::tracks(), {}));
    ASSERT_TRUE(e.h.loadXml());
    ASSERT_TRUE(e.runSync());
    ASSERT_EQ(alertsNamed(e.ui(), QStringLiteral("Can not load iTunes Library Playlists")), 1);
    const core::Alert alert = e.ui().alerts().last();
    EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral(
        "Quiven is unable to read your Quiven playlists from iTunes.\n\nEither you have no playlists "
        "in a playlist folder named \"Quiven\"\n\n")));
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("Continue")});
    // The assertion taken for the sync was given back.
    EXPECT_EQ(e.power.taken.load(), 1);
    expectEndedEarly(e);

    // With music in the additional folder the sync goes on.
    e.libraryScan.additionalSize = 4096;
    ASSERT_TRUE(e.runSync());
    // The list still holds the first sync's calls, but expectEndedEarly has just shown that this
    // entry was not among them, so it comes from the second sync.
    EXPECT_TRUE(e.calls.contains(QStringLiteral("libraryScan 1")));
}

// At the harness's cutoff of 26 card 1 is the one served, so blocking its database ends the sync
// before the library scan.
TEST(SyncPreparation, ASideDatabaseThatCannotOpenEndsTheSyncAsAnError) {
    EngineHarness e;
    // A folder where card 1's database file belongs: it can be neither removed nor opened.
    ASSERT_TRUE(QDir().mkpath(e.databases->databasePath(1)));
    ASSERT_TRUE(e.runSync());
    EXPECT_TRUE(e.ui().logLines().contains(
        QStringLiteral("The database of card 1 could not be opened. Nothing was synced.")));
    EXPECT_TRUE(e.ui().logLines().contains(QStringLiteral("There were 1 errors copying files to the DAP")));
    expectEndedEarly(e);
    EXPECT_FALSE(e.settings().get(core::keys::HasSucessfullySynced));
}

TEST(SyncPreparation, OtherEarlyEnds) {
    {
        SCOPED_TRACE("the library export fails");
        EngineHarness e;
        // No export script is installed.
        e.settings().set(core::keys::ManualExport, true);
        ASSERT_TRUE(e.runSync());
        ASSERT_EQ(alertsNamed(e.ui(), QStringLiteral("Error Exporting your Music Library")), 1);
        EXPECT_TRUE(e.ui().alerts().last().informativeText.startsWith(
            QStringLiteral("Quiven was unable to export your music library:\n")));
        EXPECT_TRUE(e.state().mustStop());
        expectEndedEarly(e);
    }
    {
        SCOPED_TRACE("stopped while getting ready: no library alert");
        EngineHarness e;
        // The power assertion comes during the preparation, before the library scan, so stopping
        // from the hook raises the request at a fixed point and does not depend on timing.
        e.calls.setHook([&e](const QString& call) {
            if (call == QStringLiteral("assert Syncing files to DAP"))
                e.engine->stopSync();
        });
        ASSERT_TRUE(e.runSync());
        EXPECT_EQ(alertsNamed(e.ui(), QStringLiteral("Can not load iTunes Library Playlists")), 0);
        expectEndedEarly(e);
    }
    {
        SCOPED_TRACE("multi-player mode without a player connected since launch");
        EngineHarness e;
        e.settings().set(core::keys::MultiDAP, true);
        e.shell.playerKnown = false;
        ASSERT_TRUE(e.runSync());
        EXPECT_EQ(alertsNamed(e.ui(), QStringLiteral("Please reconnect before Sync")), 1);
        expectEndedEarly(e);
    }
}

// Stale values are planted first and most are checked from inside the sync, at its library scan,
// because later steps write to some of them again.
TEST(SyncPreparation, ResetsHoldsAndReleases) {
    EngineHarness e;
    // Left over from a sync before.
    e.state().syncErrorCount().store(7);
    e.state().changeTotals().bytesToDelete.store(99);
    e.state().playlistsCopiedCount().store(5);
    e.state().setChanged(12345);
    // The card details a stopped sync left; at cutoff 26 this sync does not serve card 2.
    for (int side : {1, 2})
        e.ctx().board().setDetail(core::StatusBoard::cardRow(side), QStringLiteral("Stopped."));
    e.settings().set(core::keys::ZoomOnSync, true);
    e.calls.setHook([&e](const QString& call) {
        if (call != QStringLiteral("libraryScan 1"))
            return;
        EXPECT_EQ(e.state().syncErrorCount().load(), 0);
        EXPECT_EQ(e.state().changeTotals().bytesToDelete.load(), 0);
        EXPECT_EQ(e.state().changed(), 0);
        EXPECT_TRUE(e.power.held.load());
        EXPECT_TRUE(e.state().isSyncing());
        EXPECT_TRUE(e.state().cardInUse(1).load());
        EXPECT_FALSE(e.state().cardInUse(2).load());
        // Before the card work: the folders asked about in the last sync are forgotten.
        EXPECT_EQ(e.cardChanges.newSyncs.load(), 1);
    });
    ASSERT_TRUE(e.runSync());
    // The space in the filter matters: "assert " does not match "deassert", so the result shows a
    // single assertion for the whole sync.
    EXPECT_EQ(e.calls.all().filter(QStringLiteral("assert ")),
              QStringList{QStringLiteral("assert Syncing files to DAP")});
    EXPECT_FALSE(e.power.held.load());
    EXPECT_EQ(e.settings().get(core::keys::DbVersion), QUIVEN_BUILD_NUMBER);
    EXPECT_FALSE(e.settings().get(core::keys::DbInUse));
    // Planted as 5: after the reset, the one playlist call for card 1 brings it to 1, while
    // without the reset it would be 6.
    EXPECT_EQ(e.state().playlistsCopiedCount().load(), 1);
    EXPECT_NE(e.shown().row(core::StatusRow::Card1).detail, QStringLiteral("Stopped."));
    EXPECT_EQ(e.shown().row(core::StatusRow::Card2).detail, QString());
    // The second window call can arrive after runSync has returned, so the main loop is kept
    // turning until both are there.
    ASSERT_TRUE(testsupport::processEventsUntil([&e] { return e.ui().windowCalls().size() == 2; }));
    EXPECT_EQ(e.ui().windowCalls(), (QStringList{QStringLiteral("front"), QStringLiteral("out")}));
    // Access opened for the sync is closed at its end: cards and the additional folder.
    const QStringList calls = e.calls.all();
    // The settings window is closed before the sync takes hold of the player.
    ASSERT_TRUE(calls.contains(QStringLiteral("closeSettings")));
    EXPECT_LT(calls.indexOf(QStringLiteral("closeSettings")),
              calls.indexOf(QStringLiteral("assert Syncing files to DAP")));
    EXPECT_LT(calls.indexOf(QStringLiteral("eject 1")), calls.indexOf(QStringLiteral("lock 1")));
    EXPECT_TRUE(calls.contains(QStringLiteral("lock 100")));
}

TEST(SyncPreparation, AnAndroidPlayerIsSyncedByOneWorkerAndItsOldBatchIsDropped) {
    EngineHarness e;
    e.settings().set(core::keys::Mtpdevice, true);
    // The harness turns this on, so it is turned off here; otherwise the check after the sync
    // would pass without the engine having changed it.
    e.settings().set(core::keys::SingleThreaded, false);
    e.settings().set(core::keys::BatchMTPCommands, true);
    // The library did not change since the last sync: a player is synced all the same.
    e.settings().set(core::keys::LastiTunesXMLFileDate,
                          QDateTime::fromString(QStringLiteral("2024-06-01T10:00:00Z"), Qt::ISODate));
    ASSERT_TRUE(e.runSync());
    EXPECT_TRUE(e.settings().get(core::keys::SingleThreaded));
    const QStringList calls = e.calls.all();
    // The batch left from before is dropped ahead of the scan; the new one runs after the
    // playlists, and only once.
    EXPECT_LT(calls.indexOf(QStringLiteral("discardBatch")), calls.indexOf(QStringLiteral("libraryScan 1")));
    EXPECT_LT(calls.indexOf(QStringLiteral("playlists 1")), calls.indexOf(QStringLiteral("batch")));
    EXPECT_EQ(calls.count(QStringLiteral("batch")), 1);
    EXPECT_TRUE(
        calls.contains(QStringLiteral("musicAccess /music MTP Batch Mode needs Access to all your Music")));
    EXPECT_FALSE(e.ui().notifications().contains(
        QStringLiteral("Nothing new | Quiven is ignoring the connected DAP: No changes in iTunes")));
}

// The stored date is the one at which the fixture library counts as unchanged. The notice does not
// end the sync: the copy step is still expected.
TEST(SyncPreparation, AnUnchangedLibraryIsSaidSoAndSyncedInFull) {
    EngineHarness e;
    e.settings().set(core::keys::LastiTunesXMLFileDate,
                          QDateTime::fromString(QStringLiteral("2024-06-01T10:00:00Z"), Qt::ISODate));
    e.settings().set(core::keys::Autodisconnect, true);
    ASSERT_TRUE(e.runSync());
    EXPECT_TRUE(e.ui().notifications().contains(
        QStringLiteral("Nothing new | Quiven is ignoring the connected DAP: No changes in iTunes")));
    // Reads the row's recorded texts, not the current one, because a later step may have replaced
    // this line by the end.
    const QStringList details = e.board().details(core::StatusRow::Card1);
    EXPECT_TRUE(details.contains(QStringLiteral("No new changes in iTunes... Ejecting Drives.")));
    EXPECT_TRUE(e.calls.contains(QStringLiteral("copies 1")));
}

TEST(SyncPreparation, ALibraryNotReadIsNeverSyncedAsOneWithoutPlaylists) {
    // Music in the additional folder lets a sync go on without playlists: without a library it
    // would take every synced track off the player.
    struct Row {
        const char* what;
        bool native;
    };
    for (const Row row : {Row{"file mode, never read, the sync started without the start's checks", false},
                          Row{"native mode, the fresh snapshot's second open fails", true}}) {
        SCOPED_TRACE(row.what);
        EngineHarness e;
        e.libraryScan.additionalSize = 4096;
        if (row.native) {
            e.h.setNative(true);
            // The sync drops the snapshot and opens it afresh twice: the second open fails.
            e.h.nativeOpensLeft = 1;
        } else {
            e.h.lib->source.setLibraryXmlDictionary(nullptr);
        }
        // Starts the sync directly, without going through getiTunesData, so the sync's own check
        // of the library has to catch the failure.
        e.engine->doSyncMain();
        ASSERT_TRUE(e.waitUntilIdle());
        ASSERT_EQ(alertsNamed(e.ui(), QStringLiteral("Can not read the iTunes Library")), 1)
            << e.calls.all().join(QLatin1Char(' ')).toStdString() << "\n"
            << e.ui().logLines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(e.ui()
                        .logLines()
                        .filter(QStringLiteral("#ERROR:  The music library could not be read: "))
                        .size() == 1)
            << e.ui().logLines().join(QLatin1Char('\n')).toStdString();
        expectEndedEarly(e);
        // The fake starts at -1, so 0 means that a report was given and said not synced, not
        // merely that none came.
        EXPECT_EQ(e.shell.lastEmailSynced.load(), 0);
        EXPECT_FALSE(e.calls.contains(QStringLiteral("quit")));
    }
}

// The held file keeps the library read open for as long as the test needs: the sync starts, must
// not scan yet, then receives the whole text and goes on.
TEST(SyncPreparation, AReadBegunAfterTheStartIsWaitedForAndItsLibrarySynced) {
    EngineHarness e;
    testsupport::HeldLibrary held(e.h.tc.home.path() + QStringLiteral("/Music/held library.xml"));
    e.h.lib->source.setLibraryXmlDictionary(nullptr);
    e.libraryScan.additionalSize = 4096;
    // -1 tells a hook that never reached the scan from a library without playlists, which gives 0.
    // The hook writes it during the sync, and the test reads it after the sync has ended.
    qsizetype playlistsAtScan = -1;
    e.calls.setHook([&e, &playlistsAtScan](const QString& call) {
        if (call == QStringLiteral("libraryScan 1"))
            playlistsAtScan = e.h.lib->playlists.playlistIDs(true).value_or(QStringList()).size();
    });
    // The read begins after the start's wait (the monitor's, before the sync stopped it).
    e.h.lib->access.loadItunesDataFromLocation(held.path());
    e.engine->doSyncMain();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return e.state().isSyncing(); }));
    // The condition is never met, so this just turns the main loop for 200 ms, giving a sync that
    // fails to wait time to reach the scan.
    testsupport::processEventsUntil([] { return false; }, 200);
    EXPECT_FALSE(e.calls.contains(QStringLiteral("libraryScan 1")));
    held.feed(fixture::defaultLibraryXml(), fixture::defaultLibraryXml().size());
    held.finish();
    ASSERT_TRUE(e.waitUntilIdle());
    EXPECT_EQ(e.calls.count(QStringLiteral("libraryScan 1")), 1);
    EXPECT_GT(playlistsAtScan, 0);
    EXPECT_EQ(e.settings().get(core::keys::TotalSyncs), 1);
}
