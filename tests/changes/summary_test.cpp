#include "changesfixture.h"

#include "core/appcontext.h"
#include "sync/changesummary.h"

using namespace changestest;

namespace {

struct SummaryFixture : ChangesFixture {
    // A row as the marking leaves it.
    void row(int side, const QString& path, const QVariant& osxOriginal, const QVariant& dapSize, int update,
             int del, int move, int onDap = 0) {
        ASSERT_TRUE(db.inDatabase(side, [&](platform::SqliteConnection& c) {
            ASSERT_TRUE(c.executeUpdate(
                QStringLiteral(
                    "insert into items (key, filepath, OSXOsize, DAPsize, MustUpdate, MustDelete, MustMove, "
                    "isOnDAP) values (?,?,?,?,?,?,?,?)"),
                {path.toLower(), path, osxOriginal, dapSize, update, del, move, onDap}));
        }));
    }
    syncengine::ChangeSummary summary{*tc.ctx, db};
};

} // namespace

TEST_F(SummaryFixture, LinesAndTotalsOfTwoCards) {
    const QVariant none;
    // Card 1: two copies, two deletes found only on the card (no library size), one delete of a
    // library file, a move, a file already there, and a row of another card's root.
    row(1, kRoot1 + QStringLiteral("/Music/a.mp3"), 1000.0, none, 1, 0, 0);
    row(1, kRoot1 + QStringLiteral("/Music/b.mp3"), 2048.0, 4000, 1, 0, 0);
    row(1, kRoot1 + QStringLiteral("/Music/old1.mp3"), none, 3000, 0, 1, 0);
    row(1, kRoot1 + QStringLiteral("/Music/old2.mp3"), none, 5192, 0, 1, 0);
    row(1, kRoot1 + QStringLiteral("/Music/both.mp3"), 100.0, 200, 1, 1, 0); // a copy, not a delete
    row(1, kRoot1 + QStringLiteral("/Music/moved.mp3"), 1536.0, 9999, 0, 0, 1);
    row(1, kRoot1 + QStringLiteral("/Music/there.mp3"), 7.0, 7, 0, 0, 0, 1);
    row(1, kRoot2 + QStringLiteral("/Music/elsewhere.mp3"), 1.0, none, 1, 0, 0);
    // Card 2: one copy of 5,000,000,000 bytes, nothing to delete or move.
    row(2, kRoot2 + QStringLiteral("/Music/big.flac"), 5000000000.0, none, 1, 0, 0);

    struct Line {
        const char* name;
        QString got, want;
    };
    const Line lines[] = {
        {"moves 1", summary.howManyMovesOnDrive(kRoot1, 1, 1),
         QStringLiteral("\n1 files  (01 KB) will be moved or renamed on card 1")},
        {"deletes 1", summary.howManyDeletesFromDrive(kRoot1, 1, 1),
         QStringLiteral("\n2 files  (08 KB) will be deleted from card 1")},
        {"copies 1", summary.howManyChangesToDrive(kRoot1, 1, 1),
         QStringLiteral("\n3 files (03 KB) will be written to card 1")},
        {"moves 2", summary.howManyMovesOnDrive(kRoot2, 2, 2), QString()},
        {"deletes 2", summary.howManyDeletesFromDrive(kRoot2, 2, 2), QString()},
        {"copies 2", summary.howManyChangesToDrive(kRoot2, 2, 2),
         QStringLiteral("\n1 files (04 GB) will be written to card 2")},
        {"already 1", summary.howManyAlreadyOnDrive(kRoot1, 1, 1),
         QStringLiteral("\n1 files (07 bytes) are already on card 1")},
        {"another side", summary.howManyChangesToDrive(kRoot1, 3, 3), QString()},
    };
    for (const Line& l : lines)
        EXPECT_EQ(l.got, l.want) << l.name;

    const core::ChangeTotals& t = tc.ctx->syncState().changeTotals();
    EXPECT_EQ(t.bytesToCopy.load(), 1000 + 2048 + 100 + 5000000000LL);
    EXPECT_EQ(t.filesToCopy.load(), 4);
    EXPECT_EQ(t.bytesToDelete.load(), 3000 + 5192);
    EXPECT_EQ(t.filesToDelete.load(), 2);
    EXPECT_EQ(t.bytesToMove.load(), 1536);
    EXPECT_EQ(t.filesToMove.load(), 1);

    // The counting forms add nothing to the totals; the delete count takes every delete.
    EXPECT_EQ(summary.howManyChangesToDriveInt(kRoot1, 1, 1), 3);
    EXPECT_EQ(summary.howManyDeletesFromDriveInt(kRoot1, 1, 1), 3);
    EXPECT_EQ(summary.howManyDeletesFromDriveInt(kRoot1, 1, 3), 0);
    EXPECT_EQ(t.filesToCopy.load(), 4);
}
