#include "sidedbfixture.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace dbtest;

// Rows gathered in a batch end up exactly as the single upserts leave them, in transactions of
// the batch's size; a discarded batch writes nothing, and a filter sees the stored forms.
TEST_F(SideDbFixture, BatchedUpsertsStoreWhatSingleUpsertsStore) {
    db.setPathSanitiser([](const QString& p) { return QString(p).replace(QStringLiteral("?"), QString()); });
    freshSides();
    const QDateTime when = at(1600000000);
    auto single = [&](int side, const QString& base) {
        db.insertItemFromiTunes(base + "/a?.mp3", "/src/a.mp3", base + "/A?.MP3", 100, 200, when, "U1", side,
                                QByteArray("bm"), "T", "Ar", "Al", "P", 44100);
        db.insertItemFromImages(base + "/folder.jpg", 50, when, "/cache/folder.jpg", side);
        db.insertItemFromAdditional(base + "/extra.mp3", "/extra/x.mp3", 300, when, side);
    };
    single(1, "/V/C1");
    QStringList filtered;
    {
        core::SideDatabases::UpsertBatch batch(db, 2);
        batch.setFilter([&filtered](int side, const QString& key, const QString& target) {
            filtered << QString::number(side) + ':' + key + '|' + target;
            return !target.contains(QStringLiteral("refused"));
        });
        EXPECT_TRUE(batch.insertItemFromiTunes("/V/C2/a?.mp3", "/src/a.mp3", "/V/C2/A?.MP3", 100, 200, when,
                                               "U1", 2, QByteArray("bm"), "T", "Ar", "Al", "P", 44100));
        EXPECT_TRUE(batch.insertItemFromImages("/V/C2/folder.jpg", 50, when, "/cache/folder.jpg", 2));
        // Two rows of side 2 are gathered: they are written now.
        EXPECT_EQ(rowCount(2), 2);
        EXPECT_TRUE(batch.insertItemFromAdditional("/V/C2/extra.mp3", "/extra/x.mp3", 300, when, 2));
        EXPECT_FALSE(batch.insertItemFromAdditional("/V/C2/refused.mp3", "/extra/y.mp3", 300, when, 2));
        EXPECT_FALSE(batch.insertItemFromAdditional(QString(), "/extra/y.mp3", 300, when, 2));
        EXPECT_EQ(rowCount(2), 2);
    } // the rest is written when the batch goes
    EXPECT_EQ(rowCount(2), 3);
    EXPECT_EQ(filtered.first(), QStringLiteral("2:/v/c2/a.mp3|/V/C2/a.mp3"));
    for (const QString& leaf :
         {QStringLiteral("/a.mp3"), QStringLiteral("/folder.jpg"), QStringLiteral("/extra.mp3")}) {
        QVariantMap one = row(1, QStringLiteral("/v/c1") + leaf),
                    two = row(2, QStringLiteral("/v/c2") + leaf);
        ASSERT_FALSE(one.isEmpty());
        one.remove(QStringLiteral("key"));
        one.remove(QStringLiteral("filepath"));
        two.remove(QStringLiteral("key"));
        two.remove(QStringLiteral("filepath"));
        EXPECT_EQ(one, two) << leaf.toStdString();
    }

    core::SideDatabases::UpsertBatch discarded(db);
    discarded.insertItemFromAdditional("/V/C1/gone.mp3", "/extra/z.mp3", 300, when, 1);
    discarded.discard();
    discarded.flush();
    EXPECT_EQ(rowCount(1), 3);

    // Rows for a side that is not open are lost: that counts as a failure of the side, which
    // the sync looks at before it marks anything.
    const int before = db.failureCount(1);
    db.closeDB(1);
    core::SideDatabases::UpsertBatch late(db);
    EXPECT_TRUE(late.insertItemFromAdditional("/V/C1/late.mp3", "/extra/l.mp3", 300, when, 1));
    late.flush();
    EXPECT_GT(db.failureCount(1), before);
}

// A scan that gathers rows faster than its sides write them waits for the queue and reuses the
// lists the queue has written: every row lands once, in the order given (a later upsert of a key
// wins over an earlier one, batches apart), on both sides, while one side's queue is held busy.
TEST_F(SideDbFixture, BatchesWrittenBehindABusyQueueLandInOrderAndOnce) {
    freshSides();
    const QDateTime when = at(1600000000);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::thread busy([&] {
        db.inDatabase(1, [&](platform::SqliteConnection&) {
            holding.set_value();
            released.wait();
        });
    });
    holding.get_future().wait();
    constexpr int kKeys = 40;
    // The side 1 row that fills a third batch while the first two wait behind the busy unit.
    std::promise<void> thirdBatch;
    std::thread scan([&] {
        core::SideDatabases::UpsertBatch batch(db, 3);
        int sideOneRows = 0;
        batch.setFilter([&](int side, const QString&, const QString&) {
            if (side == 1 && ++sideOneRows == 9)
                thirdBatch.set_value();
            return true;
        });
        // Each key twice, the second time with its final size, many batches after the first.
        for (int round : {1, 2})
            for (int i = 0; i < kKeys; ++i)
                for (int side : {1, 2})
                    batch.insertItemFromAdditional(QStringLiteral("/V/C/%1.mp3").arg(i),
                                                   QStringLiteral("/x/%1").arg(i), round * 1000 + i, when,
                                                   side);
        batch.flush();
    });
    thirdBatch.get_future().wait();
    release.set_value();
    scan.join();
    busy.join();
    for (int side : {1, 2}) {
        EXPECT_EQ(rowCount(side), kKeys) << side;
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(
                row(side, QStringLiteral("/v/c/%1.mp3").arg(i)).value(QStringLiteral("OSXsize")).toLongLong(),
                2000 + i)
                << side << " " << i;
    }
    EXPECT_EQ(db.failureCount(1), 0);
    EXPECT_EQ(db.failureCount(2), 0);
}
