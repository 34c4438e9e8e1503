// The two halves of every row on real parts: what the library scan says belongs on a card and
// what the card scan finds there must meet under one key, or a second sync would copy every file
// again and delete the ones it wrote.

#include "e2efixture.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

using e2e::E2eHarness;

namespace {

bool indexed(E2eHarness& h, int side, const QString& index = QStringLiteral("idx_items")) {
    bool present = false;
    h.services().sideDatabases().inDatabase(side, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r =
            db.executeQuery(QStringLiteral("select 1 from sqlite_master where type='index' and name=?"), {index});
        present = r.next();
    });
    return present;
}

const QString kActions = QStringLiteral("idx_actions");

// The rows of each side as they stand when its marking begins, taken on the sync's worker, and
// whether the table's second index is there then and when the side's moves begin: the scans and
// the marking go without it, the changes of a side that has some with it. The index of the rows
// with an action is there at the moves only when those are few.
struct RowsAtMarking {
    QMutex mutex;
    QMap<int, QMap<QString, QVariantMap>> rows;
    QMap<int, bool> indexed, indexedAtMoves, actionsAtMoves;
    void watch(E2eHarness& h) {
        h.engine().setObserver([this, &h](int side, syncengine::SyncPhase phase) {
            if (phase == syncengine::SyncPhase::Moves) {
                const bool present = ::indexed(h, side);
                const bool actions = ::indexed(h, side, kActions);
                QMutexLocker lock(&mutex);
                indexedAtMoves[side] = present;
                actionsAtMoves[side] = actions;
                return;
            }
            if (phase != syncengine::SyncPhase::Marking)
                return;
            const auto taken = h.rows(side);
            const bool present = ::indexed(h, side);
            QMutexLocker lock(&mutex);
            rows[side] = taken;
            indexed[side] = present;
        });
    }
    bool indexedAt(int side) {
        QMutexLocker lock(&mutex);
        return indexed.value(side);
    }
    bool indexedAtMovesOf(int side) {
        QMutexLocker lock(&mutex);
        return indexedAtMoves.value(side);
    }
    bool actionsIndexedAtMovesOf(int side) {
        QMutexLocker lock(&mutex);
        return actionsAtMoves.value(side);
    }
    QList<QVariantMap> libraryRows(int side) {
        QMutexLocker lock(&mutex);
        QList<QVariantMap> out;
        for (const QVariantMap& row : rows.value(side))
            if (!row.value(QStringLiteral("sourceFile")).toString().isEmpty())
                out << row;
        return out;
    }
};

} // namespace

TEST(EndToEnd, LibraryAndCardScansMeetKeyForKey) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.udisks->ok()) << h.udisks->error().toStdString();
    ASSERT_TRUE(h.logind && h.logind->ok());
    const QList<e2e::Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(h.writeLibrary(tracks));
    h.settings().set(core::keys::Cutoff, 13);
    // The cards stay in between the syncs; the change question is answered Continue.
    h.settings().set(core::keys::Autodisconnect, false);
    h.tc.ui.scriptPreviewAnswers(
        {testsupport::FakeUi::PreviewAnswer::Continue, testsupport::FakeUi::PreviewAnswer::Continue});
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.insertCard(2));
    RowsAtMarking marking;
    marking.watch(h);

    ASSERT_TRUE(h.runSync());
    e2e::expectIdle(h);
    // A to M on card 1, N to Z on card 2, each under its card's music folder.
    QMap<int, QStringList> artists;
    for (int side : {1, 2}) {
        EXPECT_FALSE(marking.indexedAt(side)) << side;
        // Every track is to be copied: the list of changes is read with the index, and the steps
        // read the copies in a pass over the table.
        EXPECT_TRUE(marking.indexedAtMovesOf(side)) << side;
        EXPECT_FALSE(marking.actionsIndexedAtMovesOf(side)) << side;
        EXPECT_TRUE(indexed(h, side)) << side;
        EXPECT_FALSE(indexed(h, side, kActions)) << side;
        const QList<QVariantMap> library = marking.libraryRows(side);
        ASSERT_EQ(library.size(), 6) << side;
        for (const QVariantMap& row : library) {
            const QString path = row.value(QStringLiteral("filepath")).toString();
            EXPECT_TRUE(path.startsWith(h.root(side) + QStringLiteral("/Music/"))) << path.toStdString();
            artists[side] << path.section(QLatin1Char('/'), -3, -3).left(1).toUpper();
        }
    }
    for (const QString& letter : artists.value(1))
        EXPECT_LT(letter, QStringLiteral("N"));
    for (const QString& letter : artists.value(2))
        EXPECT_GE(letter, QStringLiteral("N"));

    // Each file put where the library wants it, the way a sync would copy it.
    for (int side : {1, 2}) {
        ASSERT_TRUE(h.insertCard(side));
        for (const QVariantMap& row : marking.libraryRows(side)) {
            const QString target = row.value(QStringLiteral("filepath")).toString();
            QString source = row.value(QStringLiteral("sourceFile")).toString();
            source.remove(QStringLiteral("file://"));
            if (QFileInfo(target).size() == QFileInfo(source).size())
                continue;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
            QFile::remove(target);
            ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
        }
    }

    ASSERT_TRUE(h.runSync());
    e2e::expectIdle(h);
    for (int side : {1, 2}) {
        // Nothing to change: the index comes back only with the emptying at the end, and the steps
        // find no action through the (empty) index of the rows with one, gone again at rest.
        EXPECT_FALSE(marking.indexedAt(side)) << side;
        EXPECT_FALSE(marking.indexedAtMovesOf(side)) << side;
        EXPECT_TRUE(marking.actionsIndexedAtMovesOf(side)) << side;
        EXPECT_TRUE(indexed(h, side)) << side;
        EXPECT_FALSE(indexed(h, side, kActions)) << side;
        const QList<QVariantMap> library = marking.libraryRows(side);
        ASSERT_EQ(library.size(), 6) << side;
        for (const QVariantMap& row : library) {
            const QString path = row.value(QStringLiteral("filepath")).toString();
            EXPECT_EQ(row.value(QStringLiteral("isOnDAP")).toInt(), 1) << path.toStdString();
            EXPECT_EQ(row.value(QStringLiteral("DAPsize")).toLongLong(), QFileInfo(path).size())
                << path.toStdString();
        }
    }
}
