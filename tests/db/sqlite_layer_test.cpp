/*
 * Runs the SQLite layer against real database files in temporary folders. The fixture opens a
 * queue on a new file and creates one table; tests then hand lambdas to inDatabase, which has run
 * them by the time it returns, so locals captured by reference can be checked right after. The
 * tests go from binding and reading values, through error state and statement reuse, to nested
 * work, closing and destroying the queue.
 */
#include "platform/sqlitedb.h"
#include "support/qtprint.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

// SQLITE_OPEN_NOMUTEX drops SQLite's own lock on the connection, so two threads must not use it at
// once; the tests reach it through inDatabase.
constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

struct LayerFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        queue = platform::SqliteQueue::open(dir.filePath("t.sqlite"), kFlags,
                                            {QStringLiteral("PRAGMA journal_mode=MEMORY")},
                                            QStringLiteral("t.db"));
        ASSERT_TRUE(queue);
        // A failed ASSERT inside the lambda leaves the lambda alone, so the outer ASSERT covers
        // just whether the work was run.
        ASSERT_TRUE(queue->inDatabase([](platform::SqliteConnection& db) {
            // MixedCase and v have no declared type, so SQLite stores values there without
            // converting them, and typeof() shows the type that was really bound.
            ASSERT_TRUE(
                db.executeUpdate(QStringLiteral("CREATE TABLE t (k TEXT PRIMARY KEY, MixedCase, v)")));
        }));
    }
    // Declared before the queue so that it is destroyed after it: the database is let go before
    // its folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<platform::SqliteQueue> queue;
};

} // namespace

TEST_F(LayerFixture, BindsEachValueByItsOwnTypeAndReadsItBack) {
    struct Case {
        platform::SqlValue value;
        const char* storedType;
        QVariant readBack;
    };
    // The edges matter here: 1 << 40 does not fit in 32 bits, an int comes back as qint64, and the
    // explicit length 5 keeps the bytes after the leading zero. An empty byte array stays a blob,
    // while a null QString becomes NULL.
    const Case cases[] = {
        {platform::SqlValue(qint64(1) << 40), "integer", QVariant(qint64(1) << 40)},
        {platform::SqlValue(QVariant(7)), "integer", QVariant(qint64(7))},
        {platform::SqlValue(QVariant(1234567.9)), "real", QVariant(1234567.9)},
        {platform::SqlValue(0.5), "real", QVariant(0.5)},
        {platform::SqlValue(QStringLiteral("it's \"x\"; DROP TABLE t")), "text",
         QVariant(QStringLiteral("it's \"x\"; DROP TABLE t"))},
        {platform::SqlValue(QByteArray("\0\1bin", 5)), "blob", QVariant(QByteArray("\0\1bin", 5))},
        {platform::SqlValue(QByteArray("")), "blob", QVariant(QByteArray(""))},
        {platform::SqlValue(QString()), "null", QVariant()},
        {platform::SqlValue(QVariant()), "null", QVariant()},
        {platform::SqlValue(nullptr), "null", QVariant()},
    };
    queue->inDatabase([&](platform::SqliteConnection& db) {
        int i = 0;
        for (const Case& c : cases) {
            // Keys run from "0" to "9" in the order of the cases, so a failure message tells which
            // case broke.
            const QString key = QString::number(i++);
            ASSERT_TRUE(
                db.executeUpdate(QStringLiteral("insert into t (k, v) values (?, ?)"), {key, c.value}))
                << db.lastErrorMessage().toStdString();
            EXPECT_EQ(db.changes(), 1);
            platform::SqliteResult r =
                db.executeQuery(QStringLiteral("select typeof(v) as kind, v from t where k=?"), {key});
            ASSERT_TRUE(r.next());
            EXPECT_EQ(r.text(0), QString::fromLatin1(c.storedType)) << key.toStdString();
            // The column is named v; asking for "V" also checks that lookup by name ignores case.
            EXPECT_EQ(r.value(QStringLiteral("V")), c.readBack) << key.toStdString();
            EXPECT_EQ(r.isNull(1), !c.readBack.isValid());
            EXPECT_FALSE(r.next());
        }
    });
}

// Texts a scan converts to UTF-8 on its own thread must land exactly as the same texts bound
// as they are: the same bytes and kind, an empty text still a text and a missing one NULL, in an
// update and in a query alike.
TEST_F(LayerFixture, TextsEncodedAheadStoreWhatTheTextsStore) {
    // The non-ASCII characters take two or three bytes each in UTF-8, so a wrong encoding or a
    // length counted in characters would show.
    const QString shared = QStringLiteral("Bj\u00f6rk \u2013 \u6771\u4eac \u266a/../x");
    const auto argsFor = [&](const QString& key) {
        // Position 2 is empty but not null and position 3 is null; the two must stay apart.
        // Positions 1 and 5 hold the same shared string.
        return platform::SqlArgs{key, shared, QString(QLatin1String("")), QString(), qint64(5), shared};
    };
    platform::SqlArgs encoded = argsFor(QStringLiteral("encoded"));
    platform::encodeTexts(encoded);
    // A text given twice is converted once.
    EXPECT_EQ(encoded[1].utf8().constData(), encoded[5].utf8().constData());
    EXPECT_EQ(encoded[3].kind(), platform::SqlValue::Kind::Null);
    EXPECT_EQ(encoded[4].kind(), platform::SqlValue::Kind::Integer);

    queue->inDatabase([&](platform::SqliteConnection& db) {
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("CREATE TABLE w (k TEXT PRIMARY KEY, a, b, c, d, e)")));
        const QString insert = QStringLiteral("insert into w values (?, ?, ?, ?, ?, ?)");
        ASSERT_TRUE(db.executeUpdate(insert, argsFor(QStringLiteral("plain"))));
        ASSERT_TRUE(db.executeUpdate(insert, encoded)) << db.lastErrorMessage().toStdString();
        const QString read =
            QStringLiteral("select typeof(a), a, typeof(b), b, typeof(c), typeof(d), d, e from w where k=?");
        platform::SqlArgs byKey{QStringLiteral("encoded")};
        platform::encodeTexts(byKey);
        platform::SqliteResult got = db.executeQuery(read, byKey);
        ASSERT_TRUE(got.next());
        // Both results stay open over the same SQL text, so stepping this one must not move the
        // row that got stands on.
        platform::SqliteResult want = db.executeQuery(read, {QStringLiteral("plain")});
        ASSERT_TRUE(want.next());
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(got.value(column), want.value(column)) << column;
        EXPECT_EQ(got.text(1), shared);
        EXPECT_EQ(got.text(2), QStringLiteral("text"));
        EXPECT_EQ(got.text(4), QStringLiteral("null"));
    });
}

TEST_F(LayerFixture, NamesWithoutCaseErrorsAsAFlagAndOnePreparePerText) {
    queue->inDatabase([](platform::SqliteConnection& db) {
        const QString insert = QStringLiteral("insert into t (k, MixedCase) values (?, ?)");
        ASSERT_TRUE(db.executeUpdate(insert, {QStringLiteral("a"), 1}));
        const int prepared = db.preparedCount();
        ASSERT_TRUE(db.executeUpdate(insert, {QStringLiteral("b"), 2}));
        EXPECT_EQ(db.preparedCount(), prepared); // the same text is not prepared again

        // A conflict is an error: flagged, the message kept, the next good statement clears it.
        EXPECT_FALSE(db.executeUpdate(insert, {QStringLiteral("a"), 3}));
        EXPECT_TRUE(db.hadError());
        // This is the primary result code; an extended code such as SQLITE_CONSTRAINT_PRIMARYKEY
        // would not compare equal.
        EXPECT_EQ(db.lastErrorCode(), SQLITE_CONSTRAINT);
        // SQLite reads an unbound parameter as NULL and would insert the row, so the layer has to
        // refuse the short list itself.
        EXPECT_FALSE(db.executeUpdate(insert, {QStringLiteral("c")})); // too few values
        EXPECT_TRUE(db.hadError());
        EXPECT_FALSE(db.executeUpdate(QStringLiteral("not sql")));
        EXPECT_TRUE(db.hadError());
        // A failed query still hands back a result object, one whose next() is false, so callers
        // can loop over it without a check first.
        platform::SqliteResult bad = db.executeQuery(QStringLiteral("select nope from t"));
        EXPECT_TRUE(db.hadError());
        EXPECT_FALSE(bad.next());

        platform::SqliteResult r = db.executeQuery(QStringLiteral("select * from t order by k"));
        EXPECT_FALSE(db.hadError());
        ASSERT_TRUE(r.next());
        EXPECT_EQ(r.columnIndex(QStringLiteral("mixedcase")), 1);
        EXPECT_EQ(r.longLongInt(QStringLiteral("MIXEDCASE")), 1);
        EXPECT_EQ(r.columnIndex(QStringLiteral("missing")), -1);
        // An unknown column reads as null instead of failing, so a misspelt name looks just like a
        // NULL value.
        EXPECT_TRUE(r.isNull(QStringLiteral("missing")));

        // A query inside a query over the same text gets its own statement.
        const QString byKey = QStringLiteral("select MixedCase from t where k >= ? order by k");
        // The rows are a=1 and b=2. Outer stands on a while inner starts at b and reads 2. With
        // one shared statement, the second query would rebind and reset the first, and outer could
        // no longer read 1 and then step to 2.
        platform::SqliteResult outer = db.executeQuery(byKey, {QStringLiteral("a")});
        ASSERT_TRUE(outer.next());
        platform::SqliteResult inner = db.executeQuery(byKey, {QStringLiteral("b")});
        ASSERT_TRUE(inner.next());
        EXPECT_EQ(inner.longLongInt(0), 2);
        EXPECT_EQ(outer.longLongInt(0), 1);
        ASSERT_TRUE(outer.next());
        EXPECT_EQ(outer.longLongInt(0), 2);
    });
}

TEST_F(LayerFixture, WorkGivenToItsOwnQueueRunsInPlaceAndClosedQueueRefuses) {
    int order = 0;
    // The nested unit takes 0 and raises order to 1, then the outer one raises it to 2. Had the
    // nested work been put off until later, inner would not be 0.
    int inner = -1;
    EXPECT_TRUE(queue->inDatabase([&](platform::SqliteConnection& db) {
        db.executeUpdate(QStringLiteral("insert into t (k) values ('outer')"));
        // Would wait for itself forever on a plain serial queue.
        EXPECT_TRUE(queue->inDatabase([&](platform::SqliteConnection& same) {
            EXPECT_EQ(&same, &db);
            inner = order++;
        }));
        ++order;
    }));
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(order, 2);

    queue->close();
    bool ran = false;
    EXPECT_FALSE(queue->inDatabase([&](platform::SqliteConnection&) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(SqliteQueue, OpenFailsWhereTheFileCannotBeCreated) {
    QTemporaryDir dir;
    // SQLITE_OPEN_CREATE makes the file but not the folders above it, so the open fails and gives
    // back an empty pointer.
    EXPECT_FALSE(platform::SqliteQueue::open(dir.filePath("missing/folder/x.sqlite"), kFlags, {},
                                             QStringLiteral("x")));
}

TEST_F(LayerFixture, LastHolderLettingGoFromInsideAUnitClosesCleanly) {
    // The unit itself drops the last reference: the queue is destroyed on its own thread.
    std::shared_ptr<platform::SqliteQueue> holder = std::move(queue);
    // The call goes through a raw pointer because holder is emptied while it runs. After
    // inDatabase returns the queue is gone, so raw must not be used again.
    platform::SqliteQueue* raw = holder.get();
    bool wrote = false;
    EXPECT_TRUE(raw->inDatabase([&](platform::SqliteConnection& db) {
        wrote = db.executeUpdate(QStringLiteral("insert into t (k) values ('last')"));
        holder.reset();
    }));
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(holder);
    // The file was closed properly: another connection reads the row.
    auto again = platform::SqliteQueue::open(dir.filePath("t.sqlite"), kFlags, {}, QStringLiteral("t2.db"));
    ASSERT_TRUE(again);
    // Starting at -1 keeps a query that gave no row apart from a real count of 0.
    qint64 rows = -1;
    again->inDatabase([&](platform::SqliteConnection& db) {
        platform::SqliteResult r = db.executeQuery(QStringLiteral("select count(*) from t where k='last'"));
        if (r.next())
            rows = r.longLongInt(0);
    });
    EXPECT_EQ(rows, 1);
}
