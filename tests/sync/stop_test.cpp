// The way out of a sync: the stop, its bounded wait for the card workers, its texts, and what a
// stopped sync still winding down does to a new sync, a database reset and a quit.

#include "core/quitdrain.h"
#include "enginefixture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using enginetest::EngineHarness;

namespace {

// The program's quit: the drain with a sync counted as busy, then the queues, the save and the
// databases, as the services do it.
bool quitLikeTheProgram(EngineHarness& e) {
    const bool rested =
        core::drainForQuit(e.ctx(), std::chrono::seconds(30), [&e] { return e.engine->syncInFlight(); });
    e.ctx().queues().tearDown();
    e.settings().saveDef();
    e.databases->closeDB(1);
    e.databases->closeDB(2);
    return rested;
}

struct QuitPlayed {
    ~QuitPlayed() { platform::setMainLoopEnded(false); }
};

void pressGoFromWorker(EngineHarness& e) {
    platform::mainAsync([&e] { e.engine->getiTunesData(); });
    while (!e.state().mustStop())
        QThread::msleep(2);
}

} // namespace

TEST(SyncStop, AWorkerStillQueryingTheDatabasesEndsWithinTheFirstWait) {
    // The stop waits on a queue of its own: a worker that needs "stats" to wind down gets it.
    syncengine::SyncTiming timing = EngineHarness::shortTiming();
    timing.stopWait = std::chrono::seconds(5);
    EngineHarness e(timing);
    e.settings().set(core::keys::SingleThreaded, false);
    std::atomic<int> statsRuns{0};
    e.calls.setHook([&](const QString& call) {
        if (call != QStringLiteral("copies 1"))
            return;
        pressGoFromWorker(e);
        // Let the stop begin its wait for this worker first.
        QThread::msleep(50);
        for (int i = 0; i < 3; ++i)
            e.ctx().queues().stats().sync([&] { ++statsRuns; });
    });
    ASSERT_TRUE(e.runSync());
    EXPECT_EQ(statsRuns.load(), 3);
    EXPECT_FALSE(e.systemLog().contains(QStringLiteral("A cancel operation timed out")));
    EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
    EXPECT_EQ(e.shown().go.enabled, true);
}

TEST(SyncStop, WorkersThatDoNotEndAreWaitedForSixTimesThenStoppedAnyway) {
    EngineHarness e;
    e.settings().set(core::keys::SingleThreaded, false);
    std::atomic<bool> release{false};
    e.calls.setHook([&](const QString& call) {
        if (call != QStringLiteral("copies 1"))
            return;
        pressGoFromWorker(e);
        while (!release.load())
            QThread::msleep(2);
    });
    e.engine->getiTunesData();
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return e.shown().row(core::StatusRow::Card1).detail == QStringLiteral("Stopped."); }));
    EXPECT_EQ(e.shown().go.title, QStringLiteral("STOPPED"));
    EXPECT_EQ(e.shown().go.enabled, false);
    EXPECT_FALSE(e.state().isSyncing());
    EXPECT_TRUE(e.state().mustStop());
    const QStringList log = e.systemLog();
    EXPECT_TRUE(log.contains(QStringLiteral("A cancel operation timed out")));
    for (int left = 4; left >= 0; --left)
        EXPECT_TRUE(log.contains(QStringLiteral("Waiting for cancel: %1").arg(left))) << left;
    // The stopped sync is still in flight until its worker ends.
    EXPECT_TRUE(e.engine->syncInFlight());
    EXPECT_EQ(e.rows(1), 0);
    release = true;
    ASSERT_TRUE(e.waitUntilIdle());
    EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
    EXPECT_EQ(e.shown().go.enabled, true);
}

TEST(SyncStop, AStopArrivingAfterTheEndOfItsSyncLeavesTheButtonAlone) {
    EngineHarness e;
    ASSERT_TRUE(e.runSync());
    e.engine->stopSync();
    ASSERT_TRUE(e.waitUntilIdle());
    EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
    EXPECT_EQ(e.shown().go.enabled, true);
    EXPECT_NE(e.shown().row(core::StatusRow::Card1).detail, QStringLiteral("Stopped."));
    EXPECT_NE(e.shown().row(core::StatusRow::Card1).detail, QStringLiteral("Stopping..."));
}

TEST(SyncStop, AWorkerHoldingADatabaseWhileAnAlertWaitsHoldsBackTheNextSyncAndTheReset) {
    EngineHarness e;
    e.settings().set(core::keys::SingleThreaded, false);
    enginetest::Calls order;
    std::atomic<qint64> rowsAtNextStart{-2};
    // The copy phase writes a row and asks the user while it holds card 1's database; the empty
    // folder step after it writes another row.
    auto writeRows = [&](const QString& call) {
        // The first sync only; the second runs through.
        if (call == QStringLiteral("copies 1") && e.calls.count(call) == 1) {
            e.databases->inDatabase(1, [&](platform::SqliteConnection& db) {
                db.executeUpdate(QStringLiteral("insert into items (key, filepath) values ('a', 'a')"));
                platform::mainSync([&e] {
                    core::Alert alert;
                    alert.message = QStringLiteral("Copy problem");
                    e.ui().runAlert(alert);
                });
            });
        }
        if (call == QStringLiteral("folders 1") && e.calls.count(QStringLiteral("folders 1")) == 1)
            e.databases->insertItemFromDap(QStringLiteral("/media/tester/CARD1/late"), 1, QDateTime(), 1, 0);
    };
    e.calls.setHook([&](const QString& call) {
        if (call == QStringLiteral("email"))
            order.add(QStringLiteral("end of a sync"));
        if (call == QStringLiteral("checkForScripts")) {
            if (!order.all().isEmpty())
                rowsAtNextStart = e.rows(1);
            order.add(QStringLiteral("start of a sync"));
        }
        if (call == QStringLiteral("dbReset"))
            order.add(QStringLiteral("reset"));
        writeRows(call);
    });
    // While the alert is up: STOP, then GO and a database reset.
    e.ui().setAlertHook([&](const core::Alert& alert) {
        if (alert.message != QStringLiteral("Copy problem"))
            return;
        e.engine->getiTunesData();
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return e.shown().row(core::StatusRow::Card1).detail == QStringLiteral("Stopped."); }));
        ASSERT_FALSE(e.state().isSyncing());
        e.engine->getiTunesData();
        e.engine->clearDatabase(false);
        testsupport::processEventsUntil([] { return false; }, 200);
        EXPECT_EQ(order.all(), QStringList{QStringLiteral("start of a sync")});
    });
    e.engine->getiTunesData();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return order.all().size() == 5; }));
    ASSERT_TRUE(e.waitUntilIdle());
    EXPECT_EQ(order.all(), (QStringList{QStringLiteral("start of a sync"), QStringLiteral("end of a sync"),
                                        QStringLiteral("start of a sync"), QStringLiteral("end of a sync"),
                                        QStringLiteral("reset")}));
    // Both rows the stopped worker wrote went with its sync, before the next one began.
    EXPECT_EQ(rowsAtNextStart.load(), 0);
    EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
    EXPECT_EQ(e.shown().go.enabled, true);

    QuitPlayed played;
    EXPECT_TRUE(quitLikeTheProgram(e));
}

TEST(SyncStop, AQuitWhileAWorkerHoldsADatabaseAndAsksEnds) {
    EngineHarness e;
    QuitPlayed played;
    std::atomic<bool> holding{false};
    e.calls.setHook([&](const QString& call) {
        if (call != QStringLiteral("copies 1"))
            return;
        e.databases->inDatabase(1, [&](platform::SqliteConnection&) {
            holding = true;
            QThread::msleep(100);
            platform::mainSync([&e] {
                core::Alert alert;
                alert.message = QStringLiteral("Copy problem");
                e.ui().runAlert(alert);
            });
        });
    });
    e.engine->getiTunesData();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return holding.load(); }));
    EXPECT_TRUE(quitLikeTheProgram(e));
    EXPECT_FALSE(e.engine->syncInFlight());
    EXPECT_FALSE(e.databases->isOpen(1));
    // The sync ended as a stopped one: its end ran, and it did not count.
    EXPECT_TRUE(e.calls.contains(QStringLiteral("email")));
    EXPECT_EQ(e.settings().get(core::keys::TotalSyncs), 0);
}

TEST(SyncStop, RowsOfScansStillRunningAfterAStopGoWithTheirSync) {
    EngineHarness e;
    e.settings().set(core::keys::Mtpdevice, true);
    e.calls.setHook([&e](const QString& call) {
        // STOP pressed as the sync gets ready to scan; the library scan is slow to see it.
        if (call == QStringLiteral("discardBatch"))
            e.engine->stopSync();
        if (call == QStringLiteral("libraryScan 1")) {
            QThread::msleep(200);
            e.databases->insertItemFromDap(QStringLiteral("/media/tester/CARD1/Music/late.mp3"), 10,
                                           QDateTime(), 1, 0);
        }
    });
    ASSERT_TRUE(e.runSync());
    ASSERT_TRUE(testsupport::processEventsUntil([&e] { return e.ctx().queues().scanItunes().isIdle(); }));
    ASSERT_TRUE(e.calls.contains(QStringLiteral("libraryScan 1")));
    EXPECT_FALSE(e.calls.contains(QStringLiteral("ask")));
    EXPECT_EQ(e.rows(1), 0);
    EXPECT_FALSE(e.power.held.load());
}

TEST(SyncStop, NoCardCountsAsInUseOnceAStoppedSyncHasEnded) {
    EngineHarness e;
    e.settings().set(core::keys::Cutoff, 13);
    e.changes.stopAtQuestion = true;
    ASSERT_TRUE(e.runSync());
    EXPECT_TRUE(e.state().mustStop());
    EXPECT_FALSE(e.calls.contains(QStringLiteral("eject 1")));
    EXPECT_FALSE(e.state().cardInUse(1).load());
    EXPECT_FALSE(e.state().cardInUse(2).load());
}
