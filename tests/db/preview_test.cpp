/*
 * Checks the list of pending changes a side's rows turn into: how many there are, their order, and
 * the path, operation and size text shown for them. Rows are written straight into the items table
 * with their flags already set, so neither scans nor marking play a part. The database tests start
 * from freshSides, plant their rows, then read the list back by row number and compare it with a
 * table of expected values. The last test needs no database and checks how a size text becomes a
 * number.
 */
#include "sidedbfixture.h"

using namespace dbtest;

namespace {

// Sizes are passed as QVariant so that an empty one is stored as NULL, which the size fallback
// depends on.
struct PreviewFixture : SideDbFixture {
    // A row as the marking of a sync leaves it.
    void mark(int side, const QString& key, const QString& filepath, const QVariant& osxSize,
              const QVariant& dapSize, int mustDelete, int mustUpdate, int mustMove, int ignoreMove,
              int tombStone = 0) {
        // Both assertions return from the function they stand in, the lambda or mark itself, so a
        // failed insert is reported but the calling test runs on.
        ASSERT_TRUE(db.inDatabase(side, [&](platform::SqliteConnection& c) {
            ASSERT_TRUE(c.executeUpdate(
                QStringLiteral(
                    "insert into items (key, filepath, OSXsize, DAPsize, MustDelete, MustUpdate, MustMove, "
                    "IgnoreMove, tombStone) values (?,?,?,?,?,?,?,?,?)"),
                {key, filepath, osxSize, dapSize, mustDelete, mustUpdate, mustMove, ignoreMove, tombStone}));
        }));
    }
};

} // namespace

// The flags weigh in the order delete, update, move, ignore: delete with update gives "Copy to
// DAP", update with move gives "Rename/Move", and IgnoreMove wins over the flag it is paired with.
TEST_F(PreviewFixture, OperationTextLastMatchingFlagWins) {
    freshSides();
    struct Case {
        int d, u, m, i;
        QString operation;
    };
    const Case cases[] = {
        {1, 0, 0, 0, QStringLiteral("Delete from DAP")}, {0, 1, 0, 0, QStringLiteral("Copy to DAP")},
        {0, 0, 1, 0, QStringLiteral("Rename/Move")},     {1, 1, 0, 0, QStringLiteral("Copy to DAP")},
        {0, 1, 0, 1, QStringLiteral("Force Update")},    {1, 0, 1, 0, QStringLiteral("Rename/Move")},
        {0, 1, 1, 0, QStringLiteral("Rename/Move")},     {1, 0, 0, 1, QStringLiteral("Force Update")},
    };
    // The keys k0 to k7 sort in the order of the cases, so a row number also indexes cases. An
    // eleventh case would break this, as k10 sorts before k2.
    int n = 0;
    for (const Case& c : cases)
        mark(1, QStringLiteral("k%1").arg(n++), QStringLiteral("f"), 1, QVariant(), c.d, c.u, c.m, c.i);
    EXPECT_EQ(db.changesTableCountForSide(1), qint64(std::size(cases)));
    for (qint64 row = 0; row < qint64(std::size(cases)); ++row) {
        const core::ChangePreviewRow got = db.changesTableDataForRow(row, 1);
        EXPECT_EQ(got.row, row);
        EXPECT_EQ(got.operation, cases[row].operation) << row;
    }
}

TEST_F(PreviewFixture, RowsInKeyByteOrderWithShortPathsAndSizeFallback) {
    freshSides();
    // Inserted out of order; "é" sorts after "z" byte by byte though a dictionary puts it first.
    mark(1, QStringLiteral("a/\u00e9.mp3"), QStringLiteral("a/b"), 12.5, QVariant(), 0, 1, 0, 0);
    // This path is cut to its last three components, and with neither size known the text is "0".
    mark(1, QStringLiteral("a/z.mp3"), QStringLiteral("/Volumes/CARD/Music/Artist/Album/Song.mp3"),
         QVariant(), QVariant(), 1, 0, 0, 0);
    // Without a library size the card's 2048 is shown. "_" is byte 0x5f, so this key sorts after
    // the digits and before "a".
    mark(1, QStringLiteral("_/b"), QStringLiteral("/a/b"), QVariant(), 2048, 1, 0, 0, 0);
    // With both sizes known the library's wins over 99, and it keeps its ".0" because OSXsize is a
    // REAL column.
    mark(1, QStringLiteral("0.mp3"), QStringLiteral("0.mp3"), 1234567.0, 99, 0, 1, 0, 0);
    mark(1, QStringLiteral("1.mp3"), QStringLiteral("tomb"), 1, 1, 0, 1, 0, 0, 1); // a tombstone: not pending
    mark(1, QStringLiteral("2.mp3"), QStringLiteral("idle"), 1, 1, 0, 0, 0, 1);    // no action flag
    struct Want {
        QString path, size;
        qint64 bytes;
    };
    const Want want[] = {
        {QStringLiteral("0.mp3"), QStringLiteral("1234567.0"), 1234567},
        {QStringLiteral("a/b"), QStringLiteral("2048"), 2048},
        {QStringLiteral("Artist/Album/Song.mp3"), QStringLiteral("0"), 0},
        {QStringLiteral("a/b"), QStringLiteral("12.5"), 12},
    };
    EXPECT_EQ(db.changesTableCountForSide(1), 4);
    for (qint64 row = 0; row < 4; ++row) {
        const core::ChangePreviewRow got = db.changesTableDataForRow(row, 1);
        EXPECT_EQ(got.path, want[row].path) << row;
        EXPECT_EQ(got.size, want[row].size) << row;
        EXPECT_EQ(got.sizeValue(), want[row].bytes) << row;
    }

    // Past the end, before the start, another side number: the row number and three empty texts.
    for (const auto& [row, side] : {std::pair<qint64, int>{4, 1}, {-1, 1}, {0, 3}, {0, 2}}) {
        const core::ChangePreviewRow got = db.changesTableDataForRow(row, side);
        EXPECT_EQ(got.row, row);
        EXPECT_TRUE(got.path.isEmpty() && got.operation.isEmpty() && got.size.isEmpty())
            << row << " " << side;
    }
    EXPECT_EQ(db.changesTableCountForSide(2), 0);
    EXPECT_EQ(db.changesTableCountForSide(3), 0);

    // The count opens both sides first; the rows were committed to the file one by one.
    db.closeDB(1);
    db.closeDB(2);
    // The count is asked of side 2, yet side 1 is open afterwards, so the read below has a
    // connection to work on.
    EXPECT_EQ(db.changesTableCountForSide(2), 0);
    EXPECT_TRUE(db.isOpen(1));
    EXPECT_EQ(db.changesTableDataForRow(0, 1).path, QStringLiteral("0.mp3"));
}

// A move shows the card's file it takes and where it goes; without a source, or when the row is
// no move after all, the destination alone.
TEST_F(PreviewFixture, AMoveNamesBothPaths) {
    freshSides();
    struct Case {
        const char* key;
        QVariant moveSource;
        int mustMove, ignoreMove;
        QString path, operation;
    };
    const QString to = QStringLiteral("/media/CARD/Music/New/Album/Song.mp3");
    const QList<Case> cases = {
        {"a", QStringLiteral("/media/CARD/Music/Old/Album/Take.mp3"), 1, 0,
         QStringLiteral("Old/Album/Take.mp3 -> New/Album/Song.mp3"), QStringLiteral("Rename/Move")},
        {"b", QVariant(), 1, 0, QStringLiteral("New/Album/Song.mp3"), QStringLiteral("Rename/Move")},
        {"c", QStringLiteral("/media/CARD/Music/Old/Album/Take.mp3"), 1, 1,
         QStringLiteral("New/Album/Song.mp3"), QStringLiteral("Force Update")},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(db.inDatabase(1, [&](platform::SqliteConnection& conn) {
            // Inserted here because mark does not set moveSource. The three rows may share one
            // filepath, since it is the key that must be unique.
            ASSERT_TRUE(conn.executeUpdate(
                QStringLiteral("insert into items (key, filepath, OSXsize, MustMove, "
                               "IgnoreMove, moveSource) values (?,?,?,?,?,?)"),
                {QString::fromLatin1(c.key), to, 3, c.mustMove, c.ignoreMove, c.moveSource}));
        }));
    for (qint64 row = 0; row < cases.size(); ++row) {
        const core::ChangePreviewRow got = db.changesTableDataForRow(row, 1);
        EXPECT_EQ(got.path, cases[row].path) << row;
        EXPECT_EQ(got.operation, cases[row].operation) << row;
    }
}

// Leading blanks and a sign are accepted and reading stops at the first character that is no
// digit, so " -3.9" gives -3 and "1e5" gives 1. An empty text gives 0, and a number too large is
// held at the highest 64-bit value.
TEST(ChangePreviewRow, SizeTextReadAsLeadingInteger) {
    const std::pair<QString, qint64> cases[] = {
        {QStringLiteral("1234567.0"), 1234567},
        {QStringLiteral("2048"), 2048},
        {QStringLiteral(""), 0},
        {QStringLiteral(" -3.9"), -3},
        {QStringLiteral("1e5"), 1},
        {QStringLiteral("99999999999999999999"), 9223372036854775807},
    };
    for (const auto& [text, value] : cases) {
        core::ChangePreviewRow r;
        r.size = text;
        EXPECT_EQ(r.sizeValue(), value) << text.toStdString();
    }
}
