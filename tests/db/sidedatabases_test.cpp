/*
 * Takes the two side databases through their life: creating the files and schema, writing rows
 * from several kinds of scan, settling places that more than one source wants, dropping and
 * rebuilding the index, and clearing everything again. Side 1 is the left file and side 2 the
 * right; the tests call db directly and read rows back as maps of column values. Rows meet by a
 * key that ignores case, so lookups use lower-case paths while filepath keeps a spelling. Where
 * places are contested the order counts: the scans write first, resolveSharedNames then settles
 * each side, and separateCardsPaths compares the two sides last.
 */
#include "sidedbfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace dbtest;

namespace {

// What "sqlite3 FILE .schema" prints for a freshly created side file.
const QString kExpectedSchema = QStringLiteral(
    "CREATE TABLE `items` (     `key`    TEXT PRIMARY KEY, `filepath`    TEXT,   `sourceFile` TEXT DEFAULT "
    "'', "
    "`UUID`    TEXT,  `songname`    TEXT,  `albumartist`    TEXT,     `DAPsize`    NUMERIC,     `OSXsize`    "
    "REAL,`OSXOsize`    REAL,     `DAPdate`    NUMERIC,     `OSXdate`    NUMERIC,     `MustUpdate` INTEGER "
    "DEFAULT 0, `MustMove` INTEGER DEFAULT 0, `IgnoreMove` INTEGER DEFAULT 0,     `MustDelete`    INTEGER "
    "DEFAULT 0 , `isOnDAP` INTEGER  DEFAULT 0, `SandBoxBookMark` BLOB,`tombStone` INTEGER DEFAULT "
    "0,`isDirectory` INTEGER DEFAULT 0,trackName TEXT,albumName TEXT,artistName TEXT,playlistName "
    "TEXT,DAPsizeText "
    "TEXT,moveSource TEXT,scannedSize INTEGER,scannedTime INTEGER);\n"
    "CREATE INDEX idx_items ON items "
    "(key,filepath,isDirectory,isOnDap,MustDelete,MustUpdate,MustMove,tombStone);\n");

// Asks the sqlite3 command-line tool, so the file on disk is judged from outside the code under
// test. A failure comes back as text instead of an assertion, which makes the comparison with
// kExpectedSchema fail and show the reason.
QString schemaOf(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, QStringLiteral(".schema")});
    // waitForFinished is false after 30 seconds or when the tool could not be started. It is
    // tested first because an exit code means something only once the process has ended.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// The rebuild makes the support folder and both files by itself but leaves neither side open,
// which is why openDB has to come before the insert further down.
TEST_F(SideDbFixture, DeleteDBLeavesBothFilesWithTheExactSchemaAndBothClosed) {
    ASSERT_FALSE(QFileInfo::exists(support())); // nothing else made the support folder
    db.deleteDB();
    EXPECT_FALSE(db.isOpen(1));
    EXPECT_FALSE(db.isOpen(2));
    for (const char* name : {"quivenleft.sqlite", "quivenright.sqlite"}) {
        const QString file = support() + "/" + name;
        ASSERT_TRUE(QFileInfo::exists(file)) << name;
        EXPECT_EQ(schemaOf(file), kExpectedSchema) << name;
    }
    // A second rebuild starts from empty files again.
    ASSERT_TRUE(db.openDB(1));
    db.insertItemFromDap(QStringLiteral("/a/b.mp3"), 1, at(1), 1, 0);
    EXPECT_EQ(rowCount(1), 1);
    // Side 1 is still open here, so the rebuild has to cope with a live connection; the caller
    // need not close it first.
    db.deleteDB();
    ASSERT_TRUE(db.openDB(1));
    EXPECT_EQ(rowCount(1), 0);
}

// The name is built from the side's stem, a dot and the code when MultiDAP is on, and ".sqlite".
// An empty code therefore leaves two dots in a row, and with MultiDAP off the code has no effect.
TEST_F(SideDbFixture, FileNamesFollowMultiPlayerModeAndTheCodeStaysOneComponent) {
    struct Case {
        bool multiDAP;
        QString code;
        QString left, right; // empty: refused
    };
    // Slashes and the NUL character become underscores, so "../../x" turns into ".._.._x" and can
    // no longer climb out of the folder. A code of "." or ".." has nothing to replace and is
    // refused as a whole.
    const Case cases[] = {
        {false, QStringLiteral("ignored"), QStringLiteral("quivenleft.sqlite"),
         QStringLiteral("quivenright.sqlite")},
        {true, QString(), QStringLiteral("quivenleft..sqlite"), QStringLiteral("quivenright..sqlite")},
        {true, QStringLiteral("SN 42"), QStringLiteral("quivenleft.SN 42.sqlite"),
         QStringLiteral("quivenright.SN 42.sqlite")},
        {true, QStringLiteral("../../x"), QStringLiteral("quivenleft..._.._x.sqlite"),
         QStringLiteral("quivenright..._.._x.sqlite")},
        {true, QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("quivenleft.a_b.sqlite"),
         QStringLiteral("quivenright.a_b.sqlite")},
        {true, QStringLiteral(".."), QString(), QString()},
        {true, QStringLiteral("."), QString(), QString()},
    };
    // The settings change under one and the same db object, so the path has to follow the settings
    // of the moment and not those db was made with.
    for (const Case& c : cases) {
        tc.ctx->settings().set(core::keys::MultiDAP, c.multiDAP);
        tc.ctx->settings().setDapCode(c.code);
        SCOPED_TRACE(c.code.toStdString());
        // A refused code shows as an empty path, and openDB has to fail on it instead of making a
        // file under some other name.
        if (c.left.isEmpty()) {
            EXPECT_TRUE(db.databasePath(1).isEmpty());
            EXPECT_FALSE(db.openDB(1));
            continue;
        }
        EXPECT_EQ(db.databasePath(1), support() + "/" + c.left);
        EXPECT_EQ(db.databasePath(2), support() + "/" + c.right);
        db.deleteDB();
        EXPECT_TRUE(QFileInfo::exists(support() + "/" + c.left));
        EXPECT_TRUE(QFileInfo::exists(support() + "/" + c.right));
    }
    // Nothing was created outside the support folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(support()).absolutePath() + "/_x.sqlite"));
    // Side 3 does not exist and gets an empty path, not one of the two files by default.
    EXPECT_EQ(db.databasePath(3), QString());
}

// Opening an open side and closing a closed one are both harmless, so callers need not keep track
// of the state. Side numbers other than 1 and 2 have no file to open.
TEST_F(SideDbFixture, OpenCloseAndWorkOnAClosedSide) {
    LogCapture log;
    EXPECT_TRUE(db.openDB(1));
    EXPECT_TRUE(db.isOpen(1));
    EXPECT_TRUE(db.openDB(1)); // already open: nothing happens
    EXPECT_FALSE(db.openDB(3));
    db.closeDB(1);
    db.closeDB(1);
    EXPECT_FALSE(db.isOpen(1));
    bool ran = false;
    // On a closed side the work is not run at all and the answer is false. A caller that collects
    // values inside the lambda must look at that answer, or it takes its untouched starting values
    // for results.
    EXPECT_FALSE(db.inDatabase(1, [&](platform::SqliteConnection&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.saw(QStringLiteral("Database work on side 1 skipped: the side is not open")));

    // A support folder that cannot be made (a file in its place) is reported, not hidden.
    const QString supportDir = support();
    // Opening side 1 made this folder, and a plain file cannot take the name while the folder
    // stands.
    QDir(supportDir).removeRecursively();
    QDir().mkpath(QFileInfo(supportDir).absolutePath());
    QFile blocker(supportDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Side 2 has not been opened in this test, so openDB cannot succeed merely by finding a
    // connection already there.
    EXPECT_FALSE(db.openDB(2));
    EXPECT_FALSE(db.isOpen(2));
    EXPECT_TRUE(log.saw(QStringLiteral("Could not open right hand db.")));
}

// Which columns each writer keeps when another wrote the row first.
TEST_F(SideDbFixture, UpsertConflictRules) {
    freshSides();
    // The length is given because the bytes hold a NUL in the middle. Taken as a plain C string
    // the value would end after "bm", and a blob cut short at the NUL would go unnoticed.
    const QByteArray bookmark("bm\0x", 4);
    // Derives the values from size and name, so an expected value tells which write it came from:
    // size 1000 gives an original and a scanned size of 3000 and a scanned time of 1000000.
    auto library = [&](const QString& path, qint64 size, const QString& playlist, const QString& name) {
        db.insertItemFromiTunes(path, "/music/" + name + ".flac", path, size, size * 3, at(100),
                                "UUID-" + name, 1, bookmark, "T-" + name, "Ar-" + name, "Al-" + name,
                                playlist, 44100, core::SourceStamp{size * 3, size * 1000});
    };
    struct Case {
        const char* name;
        std::function<void()> writes;
        QString key;
        QVariantMap expected;
    };
    const QVariant null;
    // The cases share side 1 but write to places of their own, so none disturbs another and each
    // leaves exactly one row. The lambdas run later, in the loop below, and refer to library and
    // bookmark by reference.
    const Case cases[] = {
        {"library then player",
         [&] {
             // The two spellings fold to one key, and filepath keeps that of the first writer. The
             // player's write adds the card columns and leaves the library's alone; songname
             // follows whoever wrote last, here 999.
             library(QStringLiteral("Music/A/Song.mp3"), 1000, QStringLiteral("P1"), QStringLiteral("one"));
             db.insertItemFromDap(QStringLiteral("Music/a/SONG.mp3"), 999, at(200), 1, 1);
         },
         QStringLiteral("music/a/song.mp3"),
         {{"filepath", QStringLiteral("Music/A/Song.mp3")},
          {"sourceFile", QStringLiteral("/music/one.flac")},
          {"UUID", QStringLiteral("UUID-one")},
          {"OSXsize", 1000.0},
          {"OSXOsize", 3000.0},
          {"OSXdate", 100.0},
          {"SandBoxBookMark", bookmark},
          {"trackName", QStringLiteral("T-one")},
          {"albumName", QStringLiteral("Al-one")},
          {"artistName", QStringLiteral("Ar-one")},
          {"playlistName", QStringLiteral("P1")},
          {"isDirectory", 0},
          {"tombStone", 0},
          {"DAPsize", 999},
          {"DAPdate", 200},
          {"isOnDAP", 1},
          {"songname", QStringLiteral("999")},
          // Each scan's size in its own column, whichever came last.
          {"albumartist", QStringLiteral("1000")},
          {"DAPsizeText", QStringLiteral("999")},
          // The source as the scan found it, untouched by the player's row.
          {"scannedSize", 3000},
          {"scannedTime", 1000000}}},
        {"player then library",
         [&] {
             // The reverse order: the spelling and the card columns of the player's row stay,
             // while the library fills in its sizes, date, source and bookmark. songname becomes
             // 600 because the library wrote last.
             db.insertItemFromDap(QStringLiteral("Music/B.mp3"), 500, at(50), 1, 0);
             library(QStringLiteral("music/b.MP3"), 600, QStringLiteral("P1"), QStringLiteral("b"));
         },
         QStringLiteral("music/b.mp3"),
         {{"filepath", QStringLiteral("Music/B.mp3")},
          {"DAPsize", 500},
          {"DAPdate", 50},
          {"isOnDAP", 1},
          {"isDirectory", 0},
          {"tombStone", 0},
          {"OSXsize", 600.0},
          {"OSXOsize", 1800.0},
          {"OSXdate", 100.0},
          {"sourceFile", QStringLiteral("/music/b.flac")},
          {"UUID", QStringLiteral("UUID-b")},
          // The library update does not write the names, so a row the player entered first has none.
          {"SandBoxBookMark", bookmark},
          {"trackName", null},
          {"playlistName", null},
          {"songname", QStringLiteral("600")},
          {"albumartist", QStringLiteral("600")},
          {"DAPsizeText", QStringLiteral("500")}}},
        // Two sources of one place never share its row: the second waits for resolveSharedNames.
        {"library twice, from two sources",
         [&] {
             // The keys are the same but the sources differ, so the second call changes nothing in
             // the row; even the size stays 700 and does not become 800. Nothing is resolved here,
             // so no second row appears either.
             library(QStringLiteral("Music/C.mp3"), 700, QStringLiteral("First"), QStringLiteral("c1"));
             library(QStringLiteral("MUSIC/c.mp3"), 800, QStringLiteral("Second"), QStringLiteral("c2"));
         },
         QStringLiteral("music/c.mp3"),
         {{"filepath", QStringLiteral("Music/C.mp3")},
          {"playlistName", QStringLiteral("First")},
          {"trackName", QStringLiteral("T-c1")},
          {"OSXsize", 700.0},
          {"sourceFile", QStringLiteral("/music/c1.flac")},
          {"UUID", QStringLiteral("UUID-c1")},
          {"songname", QStringLiteral("700")},
          {"scannedSize", 2100},
          {"scannedTime", 700000},
          {"isOnDAP", 0},
          {"DAPsize", null}}},
        {"library twice from one source",
         [&] {
             // One source writing twice is an update, not a contest: the size goes from 700 to
             // 900, while the spelling and the playlist name of the first write stay.
             db.insertItemFromiTunes(QStringLiteral("Music/G.mp3"), QStringLiteral("/music/g.flac"),
                                     QStringLiteral("Music/G.mp3"), 700, 700, at(100), QStringLiteral("U"), 1,
                                     QByteArray(), QStringLiteral("T"), QStringLiteral("Ar"),
                                     QStringLiteral("Al"), QStringLiteral("First"), 0);
             db.insertItemFromiTunes(QStringLiteral("MUSIC/g.mp3"), QStringLiteral("/music/g.flac"),
                                     QStringLiteral("MUSIC/g.mp3"), 900, 900, at(100), QStringLiteral("U"), 1,
                                     QByteArray(), QStringLiteral("T"), QStringLiteral("Ar"),
                                     QStringLiteral("Al"), QStringLiteral("Second"), 0);
         },
         QStringLiteral("music/g.mp3"),
         {{"filepath", QStringLiteral("Music/G.mp3")},
          {"playlistName", QStringLiteral("First")},
          {"OSXsize", 900.0},
          {"sourceFile", QStringLiteral("/music/g.flac")}}},
        {"player twice, paths differing only in case",
         [&] {
             // Folding reaches beyond ASCII, so the capital and the small u with an umlaut meet in
             // one row. sourceFile reads as an empty text because the column has that default,
             // while OSXsize has none and stays NULL.
             db.insertItemFromDap(QStringLiteral("/Card/M\u00fcsic/D.mp3"), 100, at(10), 1, 0);
             db.insertItemFromDap(QStringLiteral("/card/M\u00dcSIC/d.MP3"), 200, at(20), 1, 0);
         },
         QStringLiteral("/card/m\u00fcsic/d.mp3"),
         {{"filepath", QStringLiteral("/Card/M\u00fcsic/D.mp3")},
          {"DAPsize", 200},
          {"DAPdate", 20},
          {"songname", QStringLiteral("200")},
          {"OSXsize", null},
          {"sourceFile", QStringLiteral("")},
          {"scannedSize", null}}},
        {"image twice keeps the first original size",
         [&] {
             // Unlike a library track, an image from another source does take over the row: size,
             // date and source are those of the second write, and just the original size stays at
             // 10. No stamp is passed, so scannedSize remains NULL.
             db.insertItemFromImages(QStringLiteral("Music/E/folder.jpg"), 10, at(1),
                                     QStringLiteral("/art/e1.jpg"), 1);
             db.insertItemFromImages(QStringLiteral("Music/E/folder.jpg"), 20, at(2),
                                     QStringLiteral("/art/e2.jpg"), 1);
         },
         QStringLiteral("music/e/folder.jpg"),
         {{"OSXsize", 20.0},
          {"OSXOsize", 10.0},
          {"OSXdate", 2.0},
          {"sourceFile", QStringLiteral("/art/e2.jpg")},
          {"songname", QStringLiteral("20")},
          {"scannedSize", null}}},
        {"player then additional",
         [&] {
             // An additional file joins the player's row as a library track does, keeping its
             // spelling and card columns. It has a single size, so OSXsize and OSXOsize are both
             // 6, and the stamp passed along fills the two scanned columns.
             db.insertItemFromDap(QStringLiteral("Extra/F.txt"), 5, at(5), 1, 0);
             db.insertItemFromAdditional(QStringLiteral("extra/f.TXT"), QStringLiteral("/add/f.txt"), 6,
                                         at(6), 1, core::SourceStamp{6, 7});
         },
         QStringLiteral("extra/f.txt"),
         {{"filepath", QStringLiteral("Extra/F.txt")},
          {"DAPsize", 5},
          {"DAPdate", 5},
          {"isOnDAP", 1},
          {"OSXsize", 6.0},
          {"OSXOsize", 6.0},
          {"OSXdate", 6.0},
          {"sourceFile", QStringLiteral("/add/f.txt")},
          {"tombStone", 0},
          {"albumartist", QStringLiteral("6")},
          {"scannedSize", 6},
          {"scannedTime", 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.writes();
        const QVariantMap got = row(1, c.key);
        // Without this check a missing row would satisfy the expectations that are null, since
        // looking up an absent name in a map gives an invalid value.
        ASSERT_FALSE(got.isEmpty());
        // Columns not listed in a case are not compared. A column name misspelt together with a
        // null expectation would pass, so take names from the schema text above.
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(got.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(rowCount(1), qint64(std::size(cases))); // one row per key, nothing on side 2
    EXPECT_EQ(rowCount(2), 0);
}

// Sources that want one place each get a row of their own once the scans are done: the first by
// source keeps the place (taking it over from a later one that came first), the others the first
// numbered place that no other source holds, where the card's own file at that place stays known.
TEST_F(SideDbFixture, SourcesOfOnePlaceEachGetARowOfTheirOwn) {
    freshSides();
    // The source also goes into the UUID and the sizes differ between sources, so a row that mixed
    // two tracks would show.
    auto library = [&](const QString& path, const QString& source, qint64 size) {
        db.insertItemFromiTunes(path, source, path, size, size, at(100), QStringLiteral("U-") + source, 1,
                                QByteArray(), QStringLiteral("T"), QStringLiteral("Ar"), QStringLiteral("Al"),
                                QStringLiteral("P"), 0);
    };
    // The card holds last sync's numbered file; another track holds the place numbered 3.
    db.insertItemFromDap(QStringLiteral("/c/Music/Abba/W (2).mp3"), 300, at(5), 1, 0);
    library(QStringLiteral("/c/Music/Abba/W (3).mp3"), QStringLiteral("/m/other.mp3"), 400);
    // The sources arrive as c, a, b, d, so the order of arrival differs from the order by source.
    // Until the resolution the row belongs to c, the first to come, and the others are kept aside.
    library(QStringLiteral("/c/Music/Abba/W.mp3"), QStringLiteral("/m/c.mp3"), 3);
    library(QStringLiteral("/c/Music/ABBA/w.mp3"), QStringLiteral("/m/a.mp3"), 1);
    library(QStringLiteral("/c/Music/abba/W.MP3"), QStringLiteral("/m/b.mp3"), 2);
    // An additional file competes for the place on the same terms as library tracks. Its source
    // sorts last, so it gets the last number.
    db.insertItemFromAdditional(QStringLiteral("/c/Music/Abba/W.mp3"), QStringLiteral("/m/d.mp3"), 4, at(1),
                                1);
    EXPECT_EQ(row(1, QStringLiteral("/c/music/abba/w.mp3")).value("sourceFile"), QStringLiteral("/m/c.mp3"));

    LogCapture log;
    db.resolveSharedNames(1);
    struct Expected {
        const char* key;
        const char* source;
        double size;
        QVariant dapSize;
        const char* filepath;
    };
    // By source the order is a, b, c, d, and a takes the plain name. b gets " (2)": no source
    // holds it, and the card's file there lends the row its size 300 and its spelling. " (3)"
    // belongs to other.mp3, so c goes on to " (4)" and d to " (5)".
    const Expected expected[] = {
        // The place not on the card takes the spelling of the source that now holds it.
        {"/c/music/abba/w.mp3", "/m/a.mp3", 1, QVariant(), "/c/Music/ABBA/w.mp3"},
        {"/c/music/abba/w (2).mp3", "/m/b.mp3", 2, 300, "/c/Music/Abba/W (2).mp3"},
        {"/c/music/abba/w (3).mp3", "/m/other.mp3", 400, QVariant(), "/c/Music/Abba/W (3).mp3"},
        {"/c/music/abba/w (4).mp3", "/m/c.mp3", 3, QVariant(), "/c/Music/Abba/W (4).mp3"},
        {"/c/music/abba/w (5).mp3", "/m/d.mp3", 4, QVariant(), "/c/Music/Abba/W (5).mp3"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.key);
        const QVariantMap got = row(1, QString::fromUtf8(e.key));
        EXPECT_EQ(got.value("sourceFile"), QString::fromUtf8(e.source));
        EXPECT_EQ(got.value("OSXsize"), e.size);
        EXPECT_EQ(got.value("DAPsize"), e.dapSize);
        EXPECT_EQ(got.value("filepath"), QString::fromUtf8(e.filepath));
    }
    EXPECT_EQ(rowCount(1), qint64(std::size(expected)));
    // The mark is the ending a source was given, with its leading blank, and is empty for a source
    // that kept the plain name.
    EXPECT_EQ(db.numberMarkOf(QStringLiteral("/m/a.mp3")), QString());
    EXPECT_EQ(db.numberMarkOf(QStringLiteral("/m/b.mp3")), QStringLiteral(" (2)"));
    EXPECT_EQ(db.numberMarkOf(QStringLiteral("/m/d.mp3")), QStringLiteral(" (5)"));
    EXPECT_TRUE(log.saw(QStringLiteral("/m/c.mp3 is copied to /c/Music/Abba/W (4).mp3")));

    // A second resolution has nothing left; an emptying forgets what was kept aside and given.
    db.resolveSharedNames(1);
    EXPECT_EQ(rowCount(1), qint64(std::size(expected)));
    // a holds the place, so e is kept aside. If the emptying left it there, the resolution that
    // follows would put a row back into the emptied table.
    library(QStringLiteral("/c/Music/Abba/W.mp3"), QStringLiteral("/m/e.mp3"), 9);
    db.emptyDatabases(false);
    db.resolveSharedNames(1);
    EXPECT_EQ(rowCount(1), 0);
    EXPECT_EQ(db.numberMarkOf(QStringLiteral("/m/b.mp3")), QString());
}

// One playlist naming both cards' tracks by their paths below the cards' roots: a track of card 2
// at a path a track of card 1 holds goes to a numbered name neither card holds, and its card's
// own file at the old place stays known (a place no file holds leaves no row: nothing would be
// there to delete); covers, tracks of one source and card 1 stay as they are.
TEST_F(SideDbFixture, ACardTwoTrackAtACardOnePathGetsANameOfItsOwn) {
    freshSides();
    // Takes the side as well, so both cards can be filled with tracks whose paths differ in
    // nothing but root and case.
    auto library = [&](int side, const QString& path, const QString& source, qint64 size) {
        db.insertItemFromiTunes(path, source, path, size, size, at(100), QStringLiteral("U-") + source, side,
                                QByteArray(), QStringLiteral("T"), QStringLiteral("Ar"), QStringLiteral("Al"),
                                QStringLiteral("P"), 0);
    };
    // This source differs from card 2's Jet in case alone, and the two still count as different
    // sources. Comparing them without regard to case would treat them as one track and leave both
    // at the same path.
    library(1, QStringLiteral("/one/Music/K/A/Jet.m4a"), QStringLiteral("/m/KRAFTWERK/JET.m4a"), 10);
    library(1, QStringLiteral("/one/Music/K/A/Jet (2).m4a"), QStringLiteral("/m/other.m4a"), 11);
    library(1, QStringLiteral("/one/Music/K/A/Solo.m4a"), QStringLiteral("/m/solo.m4a"), 12);
    db.insertItemFromImages(QStringLiteral("/one/Music/K/A/cover.jpg"), 5, at(1),
                            QStringLiteral("/art/1.jpg"), 1);
    // Card 2 holds last sync's file at the shared path; its track and a cover of the album.
    db.insertItemFromDap(QStringLiteral("/two/Music/K/A/Jet.m4a"), 10, at(5), 2, 0);
    // JET folds to the key of the player's row entered just before, so this row has both a source
    // and a file on the card when the cards are compared.
    library(2, QStringLiteral("/two/Music/K/A/JET.m4a"), QStringLiteral("/m/Kraftwerk/Jet.m4a"), 20);
    library(2, QStringLiteral("/two/Music/K/A/Own.m4a"), QStringLiteral("/m/own.m4a"), 21);
    library(2, QStringLiteral("/two/Music/K/A/SOLO.m4a"), QStringLiteral("/m/Solo.m4a"), 22);
    db.insertItemFromImages(QStringLiteral("/two/Music/K/A/cover.jpg"), 6, at(1),
                            QStringLiteral("/art/2.jpg"), 2);
    // Both sides settle their own contests first, so that the comparison of the cards starts from
    // the names the tracks really end up with.
    db.resolveSharedNames(1);
    db.resolveSharedNames(2);

    LogCapture log;
    // The roots are left out of the comparison: "/one/Music/K/A/Jet.m4a" and
    // "/two/Music/K/A/JET.m4a" both come down to "music/k/a/jet.m4a" when case is ignored.
    db.separateCardsPaths(QStringLiteral("/one"), QStringLiteral("/two"));
    // " (2)" is card 1's; " (3)" is the first name neither card holds.
    const QVariantMap numbered = row(2, QStringLiteral("/two/music/k/a/jet (3).m4a"));
    EXPECT_EQ(numbered.value("sourceFile"), QStringLiteral("/m/Kraftwerk/Jet.m4a"));
    EXPECT_EQ(numbered.value("OSXsize"), 20.0);
    // The number is added to the spelling the row already had, Jet from the player's file, not to
    // the JET of the library call.
    EXPECT_EQ(numbered.value("filepath"), QStringLiteral("/two/Music/K/A/Jet (3).m4a"));
    // The row left behind has lost its source but still has the card's size of 10, so the old file
    // can be recognised as one that no track wants any more.
    const QVariantMap left = row(2, QStringLiteral("/two/music/k/a/jet.m4a"));
    EXPECT_EQ(left.value("sourceFile"), QString());
    EXPECT_EQ(left.value("DAPsize"), 10);
    EXPECT_EQ(row(2, QStringLiteral("/two/music/k/a/own.m4a")).value("sourceFile"),
              QStringLiteral("/m/own.m4a"));
    EXPECT_EQ(row(2, QStringLiteral("/two/music/k/a/cover.jpg")).value("sourceFile"),
              QStringLiteral("/art/2.jpg"));
    EXPECT_EQ(row(2, QStringLiteral("/two/music/k/a/solo (2).m4a")).value("sourceFile"),
              QStringLiteral("/m/Solo.m4a"));
    // Card 2 had no file at this place, so its row goes away altogether. The track took " (2)", as
    // neither card holds a Solo with that number.
    EXPECT_TRUE(row(2, QStringLiteral("/two/music/k/a/solo.m4a")).isEmpty());
    // Jet, Jet (3), Own, the cover and Solo (2).
    EXPECT_EQ(rowCount(2), 5);
    EXPECT_EQ(row(1, QStringLiteral("/one/music/k/a/jet.m4a")).value("sourceFile"),
              QStringLiteral("/m/KRAFTWERK/JET.m4a"));
    EXPECT_EQ(rowCount(1), 4);
    // Marks are looked up by the exact source text. The two Jet sources differ in case alone, yet
    // one has a mark and the other has none.
    EXPECT_EQ(db.numberMarkOf(QStringLiteral("/m/Kraftwerk/Jet.m4a")), QStringLiteral(" (3)"));
    EXPECT_EQ(db.numberMarkOf(QStringLiteral("/m/KRAFTWERK/JET.m4a")), QString());
    EXPECT_TRUE(log.saw(QStringLiteral("/m/Kraftwerk/Jet.m4a is copied to /two/Music/K/A/Jet (3).m4a")));

    // Done once: a second pass finds every path apart.
    db.separateCardsPaths(QStringLiteral("/one"), QStringLiteral("/two"));
    EXPECT_EQ(rowCount(2), 5);
    EXPECT_EQ(db.numberMarkOf(QStringLiteral("/m/Kraftwerk/Jet.m4a")), QStringLiteral(" (3)"));
}

TEST_F(SideDbFixture, PlayerUpsertRefusesShortPathsAndSizeTextCutsTowardsZero) {
    freshSides();
    LogCapture log;
    // Two characters are refused, and so is a null path, with a message of its own. Both are
    // turned away before anything is stored, as the row count shows.
    db.insertItemFromDap(QStringLiteral("ab"), 1, at(1), 2, 0);
    EXPECT_TRUE(
        log.saw(QStringLiteral("Aborting insert item from DAP since the path is lesss than 3 characters")));
    db.insertItemFromDap(QString(), 1, at(1), 2, 0);
    EXPECT_TRUE(log.saw(QStringLiteral("Aborting insert item from DAP since the path is nil")));
    EXPECT_EQ(rowCount(2), 0);

    // Three characters are the fewest let in. The fraction is cut from both size texts, giving
    // 1234567 where rounding would give 1234568.
    db.insertItemFromDap(QStringLiteral("abc"), 1234567.9, QDateTime(), 2, 0);
    const QVariantMap got = row(2, QStringLiteral("abc"));
    EXPECT_EQ(got.value("songname"), QStringLiteral("1234567"));
    EXPECT_EQ(got.value("DAPsizeText"), QStringLiteral("1234567"));
    EXPECT_EQ(got.value("DAPsize"), 1234567.9); // the number as passed
    EXPECT_EQ(got.value("DAPdate"), 0);         // missing date

    // An unknown size reads "0" as text but stays NULL in OSXsize, so the column can still tell a
    // missing size from a size of zero.
    db.insertItemFromAdditional(QStringLiteral("x/none.bin"), QStringLiteral("/src"), QVariant(), at(1), 2);
    const QVariantMap none = row(2, QStringLiteral("x/none.bin"));
    EXPECT_EQ(none.value("songname"), QStringLiteral("0"));
    EXPECT_FALSE(none.value("OSXsize").isValid());

    // -2.7 becomes -2, as rounding down would give -3, and 1e30 is held at the largest 64-bit
    // value. The cast comes before the shift because moving a plain int by 40 places is undefined
    // where int has 32 bits.
    const std::pair<QVariant, QString> sizes[] = {{QVariant(-2.7), "-2"},
                                                  {QVariant(qint64(1) << 40), "1099511627776"},
                                                  {QVariant(1e30), "9223372036854775807"}};
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(core::SideDatabases::sizeText(size), text);
}

TEST_F(SideDbFixture, LibraryKeysGoThroughTheSanitiser) {
    // A small sanitiser that turns a colon into an underscore, set before any row is written so
    // that the library insert below already goes through it.
    db.setPathSanitiser(
        [](const QString& p) { return QString(p).replace(QLatin1Char(':'), QLatin1Char('_')); });
    freshSides();
    // The key and the filepath are sanitised, but the source keeps its colon: it names a file in
    // the library, which would not be found under a changed name.
    db.insertItemFromiTunes(QStringLiteral("Music/AC:DC/T.mp3"), QStringLiteral("/m/a:b.mp3"),
                            QStringLiteral("Music/AC:DC/T.mp3"), 1, 1, at(1), QStringLiteral("U"), 1,
                            QByteArray(), QStringLiteral("T"), QStringLiteral("Ar"), QStringLiteral("Al"),
                            QStringLiteral("P"), 0);
    db.insertItemFromDap(QStringLiteral("Music/AC:DC/T.mp3"), 1, at(1), 1,
                         0); // the player side is not sanitised
    const QVariantMap got = row(1, QStringLiteral("music/ac_dc/t.mp3"));
    EXPECT_EQ(got.value("filepath"), QStringLiteral("Music/AC_DC/T.mp3"));
    EXPECT_EQ(got.value("sourceFile"), QStringLiteral("/m/a:b.mp3"));
    // The empty bookmark reads back as no value at all, not as a blob of length zero.
    EXPECT_FALSE(got.value("SandBoxBookMark").isValid());
    // The player's path keeps its colon, so its key differs from the library's and the two do not
    // meet in one row.
    EXPECT_EQ(rowCount(1), 2);
}

TEST_F(SideDbFixture, FlagUpdatesRunOnTheUnitsOwnConnection) {
    freshSides();
    db.insertItemFromAdditional(QStringLiteral("Music/G.mp3"), QStringLiteral("/g"), 10, at(1), 1);
    // Both calls use the connection they are handed, so they belong to the caller's unit of work,
    // and their effect can be checked on c before the unit ends.
    ASSERT_TRUE(db.inDatabase(1, [&](platform::SqliteConnection& c) {
        db.setOnDap(QStringLiteral("MUSIC/g.mp3"), 11, 1, c);
        db.setOffDap(QStringLiteral("no/such/row"), 1, c);
        // Read straight after setOffDap, so the count belongs to that call. A path without a row
        // changes nothing and is not an error.
        EXPECT_EQ(c.changes(), 0);
        EXPECT_FALSE(c.hadError());
    }));
    const QVariantMap got = row(1, QStringLiteral("music/g.mp3"));
    EXPECT_EQ(got.value("isOnDAP"), 1);
    EXPECT_EQ(got.value("DAPsize"), 11);
    ASSERT_TRUE(db.inDatabase(
        1, [&](platform::SqliteConnection& c) { db.setOffDap(QStringLiteral("Music/G.MP3"), 1, c); }));
    // Taking the file off the card removes the whole row, although it still had a source, and does
    // not just clear isOnDAP.
    EXPECT_EQ(rowCount(1), 0);

    // An insert given to the same side from inside a unit runs in place instead of hanging.
    ASSERT_TRUE(db.inDatabase(1, [&](platform::SqliteConnection&) {
        db.insertItemFromDap(QStringLiteral("/nested.mp3"), 1, at(1), 1, 0);
    }));
    EXPECT_EQ(rowCount(1), 1);
}

// The answer tells a cleared side from one that could not be reached. Side 2 being closed does not
// keep side 1 from being cleared.
TEST_F(SideDbFixture, ZeroOnAClosedSideSaysItClearedNothing) {
    freshSides();
    db.closeDB(2);
    EXPECT_FALSE(db.zeroDatabase(2));
    EXPECT_TRUE(db.zeroDatabase(1));
}

TEST_F(SideDbFixture, ZeroEmptyAndReset) {
    freshSides();
    EXPECT_TRUE(db.zeroDatabase(1)); // empty table: nothing to change
    db.insertItemFromDap(QStringLiteral("/a.mp3"), 1, at(1), 1, 0);
    db.insertItemFromDap(QStringLiteral("/b.mp3"), 1, at(1), 2, 0);
    // IgnoreMove is set along with the three action flags to show that the clearing leaves it
    // alone.
    db.inDatabase(1, [](platform::SqliteConnection& c) {
        c.executeUpdate(
            QStringLiteral("update items set MustDelete=1, MustUpdate=1, MustMove=1, IgnoreMove=1"));
    });
    // Clearing keeps the rows: it resets the three action flags and sets tombStone. Side 2 is not
    // touched, as its row shows below.
    EXPECT_TRUE(db.zeroDatabase(1));
    const QVariantMap a = row(1, QStringLiteral("/a.mp3"));
    EXPECT_EQ(a.value("MustDelete"), 0);
    EXPECT_EQ(a.value("MustUpdate"), 0);
    EXPECT_EQ(a.value("MustMove"), 0);
    EXPECT_EQ(a.value("IgnoreMove"), 1); // not an action flag
    EXPECT_EQ(a.value("tombStone"), 1);
    EXPECT_EQ(row(2, QStringLiteral("/b.mp3")).value("tombStone"), 0);

    db.emptyDatabases();
    EXPECT_EQ(rowCount(1), 0);
    EXPECT_EQ(rowCount(2), 0);

    db.insertItemFromDap(QStringLiteral("/c.mp3"), 1, at(1), 2, 0);
    // A later date is set beforehand, so that the step back to at(1) can be told from a setting
    // that was never there.
    tc.ctx->settings().set(core::keys::LastiTunesXMLFileDate, at(1700000000));
    db.resetDBSilent();
    EXPECT_EQ(tc.ctx->settings().get(core::keys::LastiTunesXMLFileDate), at(1));
    // saves grows by one with the reset, and by one more with each of the two clearDatabase calls
    // further down, which makes the 3 at the end.
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(db.isOpen(1)); // the reset leaves both open
    EXPECT_TRUE(db.isOpen(2));
    EXPECT_EQ(rowCount(2), 0);
    EXPECT_TRUE(tc.ui.alerts().isEmpty());

    // The argument decides about the alert and nothing else seen here: with false the clearing is
    // still carried out and saves still grows.
    db.clearDatabase(false);
    EXPECT_TRUE(tc.ui.alerts().isEmpty());
    db.clearDatabase(true);
    ASSERT_EQ(tc.ui.alerts().size(), 1);
    EXPECT_EQ(tc.ui.alerts()[0].message, QStringLiteral("Database Cleared"));
    EXPECT_EQ(
        tc.ui.alerts()[0].informativeText,
        QStringLiteral(
            "Database has been cleared. Quiven will do a full scan of your DAP the next time it syncs..."));
    EXPECT_EQ(tc.ui.alerts()[0].buttons, QStringList{QStringLiteral("Okay")});
    EXPECT_EQ(saves, 3);
}

// The settings handlers may reset the databases while a sync's scans write into them.
TEST_F(SideDbFixture, ResetWhileWritersRunLosesNoConnectionUnderThem) {
    freshSides();
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::vector<std::thread> writers;
    // Threads 0 and 2 work on side 1, threads 1 and 3 on side 2, so a side has two writers
    // competing with each other as well as with the resets.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // An insert may find its side closed and be refused, so no result is checked. What
                // counts is that no thread uses a connection that has been taken away.
                db.insertItemFromDap(QStringLiteral("/w%1/%2.mp3").arg(t).arg(i), i, at(i), 1 + t % 2, 0);
                // Reading the preview of the same side brings in a second kind of access, which
                // may open sides again while the main thread closes them.
                db.changesTableDataForRow(0, 1 + t % 2);
                ++writes;
            }
        });
    for (int i = 0; i < 20; ++i) {
        // A reset leaves both sides open, so one of them is closed afterwards, side 1 in even
        // rounds and side 2 in odd ones. The writers thus meet open and closed sides alike.
        db.resetDBSilent();
        db.closeDB(1 + i % 2);
    }
    // The writers have no other way to end, so this must come before the joins. An assertion that
    // left the test earlier would destroy running threads, and that ends the whole program; hence
    // there is none in the loop above.
    stop = true;
    for (auto& w : writers)
        w.join();
    EXPECT_GT(writes.load(), 0);
    // The last round closes side 2, and a writer's read may have changed that since. openDB also
    // succeeds on an open side, so both are ready whatever the state was.
    ASSERT_TRUE(db.openDB(1));
    ASSERT_TRUE(db.openDB(2));
    db.insertItemFromDap(QStringLiteral("/after.mp3"), 1, at(1), 1, 0);
    EXPECT_EQ(row(1, QStringLiteral("/after.mp3")).value("DAPsize"), 1);
}

// The scans enter their rows without the index and it is built again afterwards: the rows are
// those a sync with the index all along stores (a library track met on the card, a card-only
// file and folder, a track of a place another source holds), and the side ends with the schema
// and an index that holds every row. A closed side is passed over without a failure.
TEST_F(SideDbFixture, ScansWithoutTheIndexStoreTheSameRowsAndEndWithTheSameSchema) {
    const QDateTime when = at(1600000000);
    auto scans = [&] {
        // The batch ends with the lambda, before any row is read back, so whatever it still held
        // has to be stored by then.
        core::SideDatabases::UpsertBatch batch(db, 2);
        for (int side : {1, 2}) {
            const QString root = QStringLiteral("/V/C%1").arg(side);
            batch.insertItemFromiTunes(root + "/A/a.mp3", "/src/a.mp3", root + "/A/a.mp3", 100, 200, when,
                                       "U1", side, QByteArray("bm"), "T", "Ar", "Al", "P", 44100);
            // The player's entry is passed as one record of path, size, date and folder mark. A
            // folder has no size, hence the nullopt.
            batch.insertItemFromDap({root + "/A", std::nullopt, 5, 1}, side);
            // A.MP3 folds to the key of the library's a.mp3 and completes that row instead of
            // adding one.
            batch.insertItemFromDap({root + "/A/A.MP3", 100, 7, 0}, side);
            batch.insertItemFromDap({root + "/A/old.mp3", 9, 8, 0}, side);
            // A second source for the same place is kept aside and adds no row, since nothing
            // resolves the contest here. It shows that the check for another holder works without
            // the index too.
            batch.insertItemFromiTunes(root + "/A/a.mp3", "/src/other.mp3", root + "/A/a.mp3", 100, 200, when,
                                       "U2", side, QByteArray(), "T2", "Ar", "Al", "P", 44100);
        }
    };
    // Reads all columns by their names, so the comparison also covers columns this test does not
    // mention. The order by key is needed because SQL promises none without it, and dropping the
    // index could change the order.
    auto allRows = [&](int side) {
        QList<QVariantMap> out;
        db.inDatabase(side, [&](platform::SqliteConnection& c) {
            platform::SqliteResult r = c.executeQuery(QStringLiteral("select * from items order by key"));
            while (r.next()) {
                QVariantMap one;
                for (int i = 0; i < r.columnCount(); ++i)
                    one.insert(r.columnName(i), r.value(i));
                out << one;
            }
        });
        return out;
    };
    // Asks sqlite_master, where SQLite lists its tables and indexes, so the answer comes from the
    // file's own schema and not from anything db remembers.
    auto indexed = [&](int side) {
        bool present = false;
        db.inDatabase(side, [&](platform::SqliteConnection& c) {
            platform::SqliteResult r = c.executeQuery(
                QStringLiteral("select 1 from sqlite_master where type='index' and name='idx_items'"));
            present = r.next();
        });
        return present;
    };

    freshSides();
    scans();
    // This first run keeps the index throughout and serves as the yardstick for the run without
    // it.
    const QList<QVariantMap> expected[2] = {allRows(1), allRows(2)};
    ASSERT_EQ(expected[0].size(), 3); // the folder, the track's place and the card-only file

    freshSides();
    // The index goes after the rebuild and before the scans, because freshSides would create it
    // again along with the table.
    db.deferIndex();
    EXPECT_FALSE(indexed(1));
    EXPECT_FALSE(indexed(2));
    scans();
    db.restoreIndex();
    db.restoreIndex(); // the index at hand: nothing more happens
    for (int side : {1, 2}) {
        EXPECT_TRUE(indexed(side)) << side;
        EXPECT_EQ(allRows(side), expected[side - 1]) << side;
        db.inDatabase(side, [&](platform::SqliteConnection& c) {
            // The check compares the indexes with the table as well, so a row missing from the
            // rebuilt index would be reported. A sound file answers with a single "ok".
            platform::SqliteResult r = c.executeQuery(QStringLiteral("PRAGMA integrity_check"));
            ASSERT_TRUE(r.next());
            EXPECT_EQ(r.text(0), QStringLiteral("ok")) << side;
            // With "indexed by" SQLite must use this index or fail, so the count comes from its
            // entries and not from a walk through the table. The condition on key gives it a use
            // for the index's first column.
            platform::SqliteResult n = c.executeQuery(
                QStringLiteral("select count(*) from items indexed by idx_items where key>''"));
            ASSERT_TRUE(n.next());
            EXPECT_EQ(n.longLongInt(0), 3) << side;
        });
    }

    // For the list of changes the index comes back only on a side that has one to make; the
    // emptying brings it back on every side.
    db.deferIndex();
    // Marks the two files of side 2 and leaves its folder row out, while side 1 keeps no change to
    // make.
    db.inDatabase(2, [](platform::SqliteConnection& c) {
        ASSERT_TRUE(c.executeUpdate(QStringLiteral("update items set MustUpdate=1 where isDirectory=0")));
    });
    // Called for both sides with the index missing on both, so the difference seen below comes
    // from the pending changes alone.
    db.restoreIndexForChanges(1);
    db.restoreIndexForChanges(2);
    EXPECT_FALSE(indexed(1));
    EXPECT_TRUE(indexed(2));
    db.emptyDatabases(false);
    EXPECT_TRUE(indexed(1));
    EXPECT_TRUE(indexed(2));

    // Side 2 is closed before the index is dropped, so all three calls meet it closed, while side
    // 1 goes through the drop and the rebuild as usual.
    db.closeDB(2);
    db.deferIndex();
    db.restoreIndex();
    db.restoreIndexForChanges(2);
    EXPECT_EQ(db.failureCount(1), 0);
    EXPECT_EQ(db.failureCount(2), 0);
    // No connection of the test is left on the files when the tool reads them. The tool prints the
    // index's text as it was created, so the rebuilt index must come from the same statement,
    // letter for letter.
    db.closeDB(1);
    for (const char* name : {"quivenleft.sqlite", "quivenright.sqlite"})
        EXPECT_EQ(schemaOf(support() + "/" + name), kExpectedSchema) << name;
}
