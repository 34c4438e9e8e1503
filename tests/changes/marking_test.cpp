#include "changesfixture.h"

#include "core/appcontext.h"
#include "support/settingnames.h"
#include "support/logcapture.h"
#include "support/smallfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

using namespace changestest;

namespace {

struct Expect {
    QString rel;
    Flags want;
};

void expectAll(ChangesFixture& f, std::initializer_list<Expect> rows, int side = 1) {
    for (const Expect& e : rows)
        EXPECT_EQ(f.flagsOf(e.rel, side), e.want) << e.rel.toStdString();
}

const QString kMovedFrom = kRoot1 + QStringLiteral("/Music/Old/moved.mp3");

// The mix every setting row below starts from: a card with a music folder "Music", files beside
// it, and a library that wants some of its files, other sizes and new tracks.
void plantMix(ChangesFixture& f) {
    // A tombstone: a row left over that no scan claimed again (zeroing marks every row so).
    f.library(QStringLiteral("Music/T/tomb.mp3"), 800);
    f.card(QStringLiteral("Music/T/tomb.mp3"), 800);
    ASSERT_TRUE(f.db.zeroDatabase(1));

    f.library(QStringLiteral("Music/A/same.mp3"), 100);
    f.card(QStringLiteral("Music/A/same.mp3"), 100);
    f.library(QStringLiteral("Music/A/resized.mp3"), 200);
    f.card(QStringLiteral("Music/A/resized.mp3"), 201);
    f.library(QStringLiteral("Music/A/new.mp3"), 300);
    // The only new track and the only card-only file of 400 bytes: one move.
    f.library(QStringLiteral("Music/B/moved.mp3"), 400);
    f.card(QStringLiteral("Music/Old/moved.mp3"), 400);
    // Two new tracks of one size cannot be told apart, so the card's file of that size is not
    // moved to either.
    f.library(QStringLiteral("Music/C/twin1.mp3"), 500);
    f.library(QStringLiteral("Music/C/twin2.mp3"), 500);
    f.card(QStringLiteral("Music/Old/twin.mp3"), 500);
    // Two card files of one size: which one to move is unknown.
    f.card(QStringLiteral("Music/Old/dup1.mp3"), 600);
    f.card(QStringLiteral("Music/Old/dup2.mp3"), 600);
    f.library(QStringLiteral("Music/D/dup.mp3"), 600);
    f.card(QStringLiteral("Music/Old/gone.mp3"), 700);
    // Beside the music folder: a sibling whose name begins with the folder's, and a backup
    // holding a file of a new track's size.
    f.card(QStringLiteral("Music2/x.mp3"), 900);
    f.card(QStringLiteral("Backup/song.mp3"), 1000);
    f.library(QStringLiteral("Music/E/new2.mp3"), 1000);
    f.folder(QStringLiteral("Music"));
    f.folder(QStringLiteral("Music/A"));
    f.folder(QStringLiteral("Music2"));
}

} // namespace

TEST_F(ChangesFixture, MarksCopiesDeletesAndMovesOfTheMix) {
    plantMix(*this);
    markAll();
    expectAll(*this, {
                         {QStringLiteral("Music/A/same.mp3"), flags(0, 0)},
                         {QStringLiteral("Music/A/resized.mp3"), flags(1, 0)},
                         {QStringLiteral("Music/A/new.mp3"), flags(1, 0)},
                         {QStringLiteral("Music/B/moved.mp3"), flags(0, 0, 1, 0, kMovedFrom)},
                         {QStringLiteral("Music/Old/moved.mp3"), gone()},
                         {QStringLiteral("Music/C/twin1.mp3"), flags(1, 0, 0, 1)},
                         {QStringLiteral("Music/C/twin2.mp3"), flags(1, 0, 0, 1)},
                         {QStringLiteral("Music/Old/twin.mp3"), flags(0, 1)},
                         {QStringLiteral("Music/Old/dup1.mp3"), flags(0, 1)},
                         {QStringLiteral("Music/Old/dup2.mp3"), flags(0, 1)},
                         {QStringLiteral("Music/D/dup.mp3"), flags(1, 0, 0, 0)},
                         {QStringLiteral("Music/Old/gone.mp3"), flags(0, 1)},
                         {QStringLiteral("Music/T/tomb.mp3"), flags(0, 1, 0, 0)},
                         // Outside the music folder nothing stays to be touched: the sibling, the
                         // backup (never paired with the new track of its size) and the folder's
                         // own row.
                         {QStringLiteral("Music2/x.mp3"), gone()},
                         {QStringLiteral("Music2"), gone()},
                         {QStringLiteral("Backup/song.mp3"), gone()},
                         {QStringLiteral("Music/E/new2.mp3"), flags(1, 0, 0, 0)},
                         {QStringLiteral("Music"), gone()},
                         {QStringLiteral("Music/A"), flags(0, 0)},
                     });
    // The progress line, posted from the worker, ends cleared.
    auto progress = [this] { return tc.board.progressLines(); };
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return progress().size() == 5; }));
    EXPECT_EQ(
        progress(),
        (QStringList{QStringLiteral("Resolving differences between the DAP and music library...."),
                     QStringLiteral("Checking for duplicate music file sizes...."),
                     QStringLiteral("Checking for moved files..."),
                     QStringLiteral("Looking for mislabelled DAP songs based on file size...."), QString()}));
}

// With the debug log on, each delete rule runs as its own statement so that the log can count
// its rows; without it one statement marks them all. Both mark the same rows of every kind.
TEST_F(ChangesFixture, TheDebugLogCountsEachDeleteRuleAndMarksTheSameRows) {
    auto plant = [this] {
        plantMix(*this);
        // A card row whose source is NULL rather than empty, as an older writer left it.
        db.inDatabase(1, [](platform::SqliteConnection& c) {
            EXPECT_TRUE(c.executeUpdate(
                QStringLiteral("insert into items(key, filepath, sourceFile, DAPsize, DAPsizeText, isOnDAP) "
                               "values(?, ?, NULL, 450, '450', 1)"),
                {key(QStringLiteral("Music/Old/null.mp3")), kRoot1 + QStringLiteral("/Music/Old/null.mp3")}));
        });
    };
    auto table = [this] {
        QStringList rows;
        db.inDatabase(1, [&](platform::SqliteConnection& c) {
            platform::SqliteResult r = c.executeQuery(QStringLiteral(
                "select key, MustUpdate, MustDelete, MustMove, IgnoreMove, moveSource from items "
                "order by key"));
            while (r.next())
                rows << QStringList{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5)}.join(
                    QLatin1Char('|'));
        });
        return rows;
    };
    plant();
    markAll();
    const QStringList quiet = table();
    EXPECT_EQ(flagsOf(QStringLiteral("Music/Old/null.mp3")), flags(0, 1));
    EXPECT_EQ(flagsOf(QStringLiteral("Music/T/tomb.mp3")), flags(0, 1));

    db.emptyDatabases();
    plant();
    testsupport::LogCapture log;
    markAll();
    EXPECT_EQ(table(), quiet);
    // The card-only files in the mix with an empty source: seven, the folders not counted.
    EXPECT_TRUE(log.saw(QStringLiteral("7 items marked for deletion on card 1 based on ''")));
    EXPECT_TRUE(log.saw(QStringLiteral("1 items marked for deletion on card 1 based on NULL")));
    EXPECT_TRUE(log.saw(QStringLiteral("1 items marked for deletion on card 1 based on tombStones")));
}

TEST_F(ChangesFixture, SettingsThatTurnPartsOfTheMarkingOff) {
    struct Row {
        const char* name;
        QVariantMap settings;
        std::vector<Expect> rows;
    };
    const QString newTrack = QStringLiteral("Music/B/moved.mp3");
    const QString oldFile = QStringLiteral("Music/Old/moved.mp3");
    const QString libSource = QStringLiteral("/home/tester/Music/Music/B/moved.mp3");
    const Flags copied = flags(1, 0, 0, 0, libSource);
    const std::vector<Expect> noMove = {{newTrack, copied}, {oldFile, flags(0, 1)}};
    const Row rows[] = {
        {"findMovedFiles off", {{"findMovedFiles", false}}, noMove},
        {"compressTarget on", {{"compressTarget", true}}, noMove},
        // An MTP player's root is its storage's name, not this card's path: no music folder here,
        // and the card's file lies in no folder of a track found on the player: it is left alone.
        {"mtpdevice on", {{"mtpdevice", true}, {"DAPDirectory", QString()}}, {{newTrack, copied}, {oldFile, gone()}}},
        // Without a music folder the whole card is music: nothing is dropped, and the backup's
        // file is moved into place for the new track of its size.
        {"DAPDirectory empty",
         {{"DAPDirectory", QString()}},
         {{newTrack, flags(0, 0, 1, 0, kMovedFrom)},
          {QStringLiteral("Music2/x.mp3"), flags(0, 1)},
          {QStringLiteral("Music"), flags(0, 0)},
          {QStringLiteral("Music/E/new2.mp3"),
           flags(0, 0, 1, 0, kRoot1 + QStringLiteral("/Backup/song.mp3"))},
          {QStringLiteral("Backup/song.mp3"), gone()}}},
        // A folder given with separators at its ends is the same folder.
        {"DAPDirectory /Music/",
         {{"DAPDirectory", QStringLiteral("/Music/")}},
         {{QStringLiteral("Music2/x.mp3"), gone()}, {newTrack, flags(0, 0, 1, 0, kMovedFrom)}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        db.deleteDB();
        ASSERT_TRUE(db.openDB(1));
        ASSERT_TRUE(db.openDB(2));
        set(core::keys::FindMovedFiles, true);
        set(core::keys::CompressTarget, false);
        set(core::keys::Mtpdevice, false);
        set(core::keys::DAPDirectory, QStringLiteral("Music"));
        for (auto it = row.settings.cbegin(); it != row.settings.cend(); ++it)
            tc.ctx->settings().setAnyValue(testsupport::settingNamed(it.key()), it.value());
        plantMix(*this);
        markAll();
        for (const Expect& e : row.rows)
            EXPECT_EQ(flagsOf(e.rel), e.want) << e.rel.toStdString();
    }
}

TEST_F(ChangesFixture, WildcardsInTheFolderNameMatchOnlyThemselves) {
    // "_" in "My_Music" once matched any one character: "MyXMusic" kept its rows, and its files
    // were deleted from the card as files nobody wanted.
    set(core::keys::DAPDirectory, QStringLiteral("My_Music"));
    card(QStringLiteral("My_Music/a.mp3"), 10);
    card(QStringLiteral("MyXMusic/b.mp3"), 20);
    card(QStringLiteral("My_Music%/c.mp3"), 30);
    markAll();
    EXPECT_EQ(flagsOf(QStringLiteral("My_Music/a.mp3")), flags(0, 1));
    EXPECT_EQ(flagsOf(QStringLiteral("MyXMusic/b.mp3")), gone());
    EXPECT_EQ(flagsOf(QStringLiteral("My_Music%/c.mp3")), gone());
}

TEST_F(ChangesFixture, PlaylistFilesInThePlaylistFolder) {
    set(core::keys::DAPDirectory, QString());
    set(core::keys::PlaylistFolder, QStringLiteral("Playlists"));
    struct Row {
        int action, cutoff;
        int inFolder, outside; // MustDelete of each playlist file
    };
    // 1 keeps the folder's other files, 2 wipes it, 3 writes playlists at the root; with cutoff 0
    // the playlists live on card 2, so card 1's folder is nothing special.
    const Row rows[] = {{1, 13, 0, 1}, {2, 13, 1, 1}, {3, 13, 0, 1}, {1, 0, 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action * 100 + row.cutoff);
        db.deleteDB();
        ASSERT_TRUE(db.openDB(1));
        ASSERT_TRUE(db.openDB(2));
        set(core::keys::PlaylistFolderAction, row.action);
        set(core::keys::Cutoff, row.cutoff);
        card(QStringLiteral("Playlists/Road Trip.m3u8"), 50);
        card(QStringLiteral("Playlists/cover.jpg"), 51);
        card(QStringLiteral("Music/Road Trip.m3u8"), 52);
        markAll();
        EXPECT_EQ(flagsOf(QStringLiteral("Playlists/Road Trip.m3u8")), flags(0, row.inFolder));
        EXPECT_EQ(flagsOf(QStringLiteral("Music/Road Trip.m3u8")), flags(0, row.outside));
        EXPECT_EQ(flagsOf(QStringLiteral("Playlists/cover.jpg")), flags(0, 1));
    }
}

TEST_F(ChangesFixture, AnotherSideNumberChangesNothing) {
    plantMix(*this);
    const qint64 before = rowCount(1);
    markAll(3);
    marking.updateDeleteEmptyFolders(3);
    EXPECT_EQ(rowCount(1), before);
    EXPECT_EQ(flagsOf(QStringLiteral("Music/A/new.mp3")), flags(0, 0, 0, 0));
    EXPECT_EQ(flagsOf(QStringLiteral("Music/Old/gone.mp3")), flags(0, 0));
}

TEST_F(ChangesFixture, EmptyFoldersAfterExecution) {
    set(core::keys::DAPDirectory, QString());
    folder(QStringLiteral("Music"));
    folder(QStringLiteral("Music/OnlyFolders"));
    folder(QStringLiteral("Music/OnlyFolders/Inner"));
    folder(QStringLiteral("Music/ab"));
    folder(QStringLiteral("Music/abc"));
    library(QStringLiteral("Music/abc/song.mp3"), 10);
    card(QStringLiteral("Music/abc/song.mp3"), 10);
    folder(QStringLiteral("Music/Kept"));
    library(QStringLiteral("Music/Kept/new.mp3"), 20);
    // A delete the execution left over: its row goes, so its folder counts as empty.
    folder(QStringLiteral("Music/Leftover"));
    card(QStringLiteral("Music/Leftover/old.mp3"), 30);
    // A folder whose name holds "_": it is empty, whatever its sibling "aXb" holds.
    folder(QStringLiteral("Music/a_b"));
    folder(QStringLiteral("Music/aXb"));
    library(QStringLiteral("Music/aXb/song.mp3"), 40);
    card(QStringLiteral("Music/aXb/song.mp3"), 40);
    // Names beyond ASCII compare by their bytes as the keys are stored: a folder is kept by a
    // file below it, or below a sibling its name begins with, and by nothing else.
    folder(QStringLiteral("Music/Élan"));
    library(QStringLiteral("Music/Élan/a.mp3"), 50);
    card(QStringLiteral("Music/Élan/a.mp3"), 50);
    folder(QStringLiteral("Music/Élam"));
    folder(QStringLiteral("Music/日本"));
    library(QStringLiteral("Music/日本/b.mp3"), 60);
    card(QStringLiteral("Music/日本/b.mp3"), 60);
    folder(QStringLiteral("Music/日"));
    folder(QStringLiteral("Music/本"));
    markAll();
    marking.updateDeleteEmptyFolders(1);
    EXPECT_EQ(flagsOf(QStringLiteral("Music/Leftover/old.mp3")), gone());
    const std::pair<QString, int> want[] = {
        {QStringLiteral("Music"), 0},
        {QStringLiteral("Music/OnlyFolders"), 1},
        {QStringLiteral("Music/OnlyFolders/Inner"), 1},
        {QStringLiteral("Music/ab"), 0},
        {QStringLiteral("Music/abc"), 0},
        {QStringLiteral("Music/Kept"), 0},
        {QStringLiteral("Music/Leftover"), 1},
        {QStringLiteral("Music/a_b"), 1},
        {QStringLiteral("Music/aXb"), 0},
        {QStringLiteral("Music/Élan"), 0},
        {QStringLiteral("Music/Élam"), 1},
        {QStringLiteral("Music/日本"), 0},
        {QStringLiteral("Music/日"), 0},
        {QStringLiteral("Music/本"), 1},
    };
    for (const auto& [rel, del] : want)
        EXPECT_EQ(flagsOf(rel), flags(0, del)) << rel.toStdString();
}

// The moves, the rows kept out of the pairing and the empty folders are written in groups of
// rows: however many there are, each row gets its mark and the card rows of the moves go.
TEST_F(ChangesFixture, EveryRowOfALargeMarkingGetsItsMark) {
    for (const int n : {1, 64, 65, 150}) {
        SCOPED_TRACE(n);
        db.emptyDatabases();
        for (int i = 0; i < n; ++i) {
            library(QStringLiteral("Music/New/%1.mp3").arg(i), 1000 + i);
            card(QStringLiteral("Music/Old/%1.mp3").arg(i), 1000 + i);
            library(QStringLiteral("Music/Twin/%1 a.mp3").arg(i), 50000 + i);
            library(QStringLiteral("Music/Twin/%1 b.mp3").arg(i), 50000 + i);
            folder(QStringLiteral("Music/Empty %1").arg(i));
        }
        markAll();
        marking.updateDeleteEmptyFolders(1);
        for (int i = 0; i < n; ++i) {
            const QString movedFrom = kRoot1 + QStringLiteral("/Music/Old/%1.mp3").arg(i);
            ASSERT_EQ(flagsOf(QStringLiteral("Music/New/%1.mp3").arg(i)), flags(0, 0, 1, 0, movedFrom)) << i;
            ASSERT_EQ(flagsOf(QStringLiteral("Music/Old/%1.mp3").arg(i)), gone()) << i;
            ASSERT_EQ(flagsOf(QStringLiteral("Music/Twin/%1 a.mp3").arg(i)), flags(1, 0, 0, 1)) << i;
            ASSERT_EQ(flagsOf(QStringLiteral("Music/Twin/%1 b.mp3").arg(i)), flags(1, 0, 0, 1)) << i;
            ASSERT_EQ(flagsOf(QStringLiteral("Music/Empty %1").arg(i)), flags(0, 1)) << i;
        }
        EXPECT_EQ(rowCount(1), 4 * n);
    }
}

TEST(ChangeMarkingText, KeyRangeUpperBound) {
    using syncengine::ChangeMarking;
    EXPECT_EQ(ChangeMarking::prefixUpperBound(QStringLiteral("/a/ab")), QStringLiteral("/a/ac"));
    EXPECT_EQ(ChangeMarking::prefixUpperBound(QString::fromUcs4(U"x\U0010FFFF")), QStringLiteral("y"));
    EXPECT_EQ(ChangeMarking::prefixUpperBound(QString::fromUcs4(U"x\uD7FF")), QString::fromUcs4(U"x\uE000"));
    EXPECT_EQ(ChangeMarking::prefixUpperBound(QString::fromUcs4(U"\U0010FFFF")), QString());
    EXPECT_EQ(ChangeMarking::prefixUpperBound(QString::fromUcs4(U"x\uFFFE")), QString::fromUcs4(U"x\uFFFF"));
    EXPECT_EQ(ChangeMarking::prefixUpperBound(QString::fromUcs4(U"x\uFFFF")),
              QString::fromUcs4(U"x\U00010000"));
    EXPECT_EQ(ChangeMarking::prefixUpperBound(QString::fromUcs4(U"\U0001F600a")),
              QString::fromUcs4(U"\U0001F600b"));
    EXPECT_EQ(ChangeMarking::musicFolderPattern(QStringLiteral("/media/T/MY_CARD/My%Mu\\sic")),
              QStringLiteral("/media/t/my\\_card/my\\%mu\\\\sic/%"));
    EXPECT_EQ(ChangeMarking::musicFolderPattern(QString()), QString());
}

TEST_F(ChangesFixture, AStopBeforeEachOperationEmptiesBothSides) {
    using Op = void (syncengine::ChangeMarking::*)(int);
    const std::pair<const char*, Op> ops[] = {
        {"new", &syncengine::ChangeMarking::markNewItemsInDatabase},
        {"deleted", &syncengine::ChangeMarking::markDeletedItemsInDatabase},
        {"moved", &syncengine::ChangeMarking::markMovedItemsInDatabase},
        {"irrelevant", &syncengine::ChangeMarking::removeIrrelevantItemsFromDatabase},
        {"empty folders", &syncengine::ChangeMarking::updateDeleteEmptyFolders},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        tc.ctx->syncState().setMustStop(false);
        plantMix(*this);
        library(QStringLiteral("Music/x.mp3"), 5, 2);
        tc.ctx->syncState().setMustStop(true);
        (marking.*op)(1);
        EXPECT_EQ(rowCount(1), 0);
        EXPECT_EQ(rowCount(2), 0);
    }
}

TEST_F(ChangesFixture, BothSidesMarkedFromTwoThreadsWhileAStopArrives) {
    // Each side's marking holds its own queue; the stop makes each empty both sides, which
    // waits for the other side's queue. Neither may wait while holding its own.
    for (int round = 0; round < 20; ++round) {
        tc.ctx->syncState().setMustStop(false);
        for (int i = 0; i < 50; ++i) {
            library(QStringLiteral("Music/%1.mp3").arg(i), 100 + i, 1);
            library(QStringLiteral("Music/%1.mp3").arg(i), 100 + i, 2);
            card(QStringLiteral("Music/Old/%1.mp3").arg(i), 100 + i, 1);
            card(QStringLiteral("Music/Old/%1.mp3").arg(i), 100 + i, 2);
        }
        // The stop lands wherever the two threads happen to be; the latch makes each mark once
        // more after it has landed, so that a stop that came after their last look is still seen.
        std::latch stopped(1);
        auto run = [this, &stopped](int side) {
            for (int n = 0; n < 3; ++n) {
                markAll(side);
                marking.updateDeleteEmptyFolders(side);
            }
            stopped.wait();
            markAll(side);
        };
        std::thread one(run, 1), two(run, 2);
        if (round % 2)
            tc.ctx->syncState().setMustStop(true);
        stopped.count_down();
        one.join();
        two.join();
        if (round % 2) {
            EXPECT_EQ(rowCount(1), 0);
            EXPECT_EQ(rowCount(2), 0);
        }
        db.emptyDatabases();
    }
}

TEST_F(ChangesFixture, ASideThatLostRowsHaltsTheSyncBeforeMarking) {
    plantMix(*this);
    // Three library rows the closed side refused: their files on the card would read as
    // unwanted.
    db.closeDB(1);
    for (int i = 0; i < 3; ++i)
        library(QStringLiteral("Music/Lost/%1.mp3").arg(i), 10 + i);
    ASSERT_TRUE(db.openDB(1));
    ASSERT_EQ(db.failureCount(1), 3);
    marking.markNewItemsInDatabase(1);
    EXPECT_TRUE(tc.ctx->syncState().mustStop());
    EXPECT_EQ(rowCount(1), 0);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !tc.ui.logLines().isEmpty(); }));
    EXPECT_TRUE(tc.ui.logLines().first().contains(QStringLiteral("card 1 failed to record 3")));
}

// The playlist files the sync writes again stay through the deletes, on each side that gets
// playlists; the playlist the sync no longer writes, a file of the user's that merely looks like a
// playlist, and a library track at such a place are marked as they always were.
TEST_F(ChangesFixture, PlaylistFilesTheSyncWritesAgainAreNotDeletedFirst) {
    set(core::keys::DAPDirectory, QString());
    QStringList asked;
    marking.setPlaylistFiles([&asked](const QString& root, int side) -> std::optional<QStringList> {
        asked << QStringLiteral("%1 %2").arg(side).arg(root);
        // As the writer names them: the case of its own spelling, a suffix per card when split.
        const QString suffix = side == 1 ? QStringLiteral(" I") : QStringLiteral(" O");
        return QStringList{root + QStringLiteral("/Road") + suffix + QStringLiteral(".m3u"),
                           root + QStringLiteral("/Best Of-Band") + suffix + QStringLiteral(".m3u"),
                           root + QStringLiteral("/Music/Tune.m3u")};
    });
    struct Row {
        int cutoff;
        bool split;
        bool kept[2]; // the sync's own playlists on side 1 and 2
    };
    // Card 1 gets the playlists unless card 2 takes every track; card 2 when it does, or when each
    // card gets its own.
    const Row rows[] = {{13, false, {true, false}},
                        {13, true, {true, true}},
                        {26, true, {true, false}},
                        {0, false, {false, true}},
                        {0, true, {false, true}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cutoff * 10 + row.split);
        db.deleteDB();
        ASSERT_TRUE(db.openDB(1));
        ASSERT_TRUE(db.openDB(2));
        asked.clear();
        set(core::keys::Cutoff, row.cutoff);
        set(core::keys::SplitPlaylists, row.split);
        for (int side : {1, 2}) {
            const QString suffix = side == 1 ? QStringLiteral(" I") : QStringLiteral(" O");
            card(QStringLiteral("ROAD") + suffix + QStringLiteral(".M3U"), 50, side);
            card(QStringLiteral("Best Of-Band") + suffix + QStringLiteral(".m3u"), 51, side);
            card(QStringLiteral("Gone") + suffix + QStringLiteral(".m3u"), 52, side);
            card(QStringLiteral("Mine.m3u"), 53, side);
            // A track of the library at a playlist's place, gone from the library: a tombstone.
            library(QStringLiteral("Music/Tune.m3u"), 54, side);
            db.inDatabase(side, [](platform::SqliteConnection& c) {
                c.executeUpdate(QStringLiteral("update items set tombStone=1 where key like '%tune.m3u'"));
            });
            markAll(side);
        }
        for (int side : {1, 2}) {
            const QString suffix = side == 1 ? QStringLiteral(" I") : QStringLiteral(" O");
            const int del = row.kept[side - 1] ? 0 : 1;
            EXPECT_EQ(flagsOf(QStringLiteral("ROAD") + suffix + QStringLiteral(".M3U"), side), flags(0, del));
            EXPECT_EQ(flagsOf(QStringLiteral("Best Of-Band") + suffix + QStringLiteral(".m3u"), side),
                      flags(0, del));
            EXPECT_EQ(flagsOf(QStringLiteral("Gone") + suffix + QStringLiteral(".m3u"), side), flags(0, 1));
            EXPECT_EQ(flagsOf(QStringLiteral("Mine.m3u"), side), flags(0, 1));
            EXPECT_EQ(flagsOf(QStringLiteral("Music/Tune.m3u"), side).del, 1);
        }
        QStringList expected;
        if (row.kept[0])
            expected << QStringLiteral("1 ") + kRoot1;
        if (row.kept[1])
            expected << QStringLiteral("2 ") + kRoot2;
        EXPECT_EQ(asked, expected);
    }
}

// The places of a group that shares a name (a place and its numbered places, two or more held)
// are compared with their tracks' music, whatever the sizes say, and one holding other music is
// copied again; a place outside such a group is never read.
TEST_F(ChangesFixture, PlacesWhoseOwnerMayHaveChangedAreComparedWithTheirTracks) {
    const auto onCard = [this](const QString& rel, qint64 librarySize, qint64 cardSize) {
        if (librarySize > 0)
            library(rel, librarySize);
        if (cardSize > 0)
            card(rel, cardSize);
    };
    onCard(QStringLiteral("Music/A/B/Song.mp3"), 100, 100);
    onCard(QStringLiteral("Music/A/B/Song 2.mp3"), 0, 100); // left by the last sync
    onCard(QStringLiteral("Music/A/B/Tune.mp3"), 100, 100);
    onCard(QStringLiteral("Music/A/B/Tune (3).mp3"), 100, 100);
    onCard(QStringLiteral("Music/A/B/Tune (3).m4a"), 100, 100); // another extension: another place
    onCard(QStringLiteral("Music/A/B/Intro 2"), 100, 100);      // no extension
    onCard(QStringLiteral("Music/A/B/Intro"), 100, 100);
    onCard(QStringLiteral("Music/A/B/Part 2.mp3"), 100, 100); // a numbered name alone
    onCard(QStringLiteral("Music/A/B/Take.mp3"), 100, 100);   // " 1" and " 02" are no marks
    onCard(QStringLiteral("Music/A/B/Take 1.mp3"), 100, 100);
    onCard(QStringLiteral("Music/A/B/Take 02.mp3"), 100, 100);
    onCard(QStringLiteral("Music/A/B/Solo.mp3"), 100, 90); // copied by its size already
    onCard(QStringLiteral("Music/A/B/Solo 2.mp3"), 100, 0);
    onCard(QStringLiteral("Music/A/C/Song 2.mp3"), 100, 100); // another folder
    QStringList compared;
    const QStringList other = {QStringLiteral("Song.mp3"), QStringLiteral("Tune (3).mp3"), QStringLiteral("Intro")};
    marking.setContentCheck([&](int side, const QString& cardPath, const QString& source) {
        EXPECT_EQ(side, 1);
        const QString name = cardPath.mid(cardPath.lastIndexOf(QLatin1Char('/')) + 1);
        EXPECT_EQ(source, QStringLiteral("/home/tester/Music/Music/A/B/") + name);
        compared << name;
        return other.contains(name) ? syncengine::ContentMatch::Different : syncengine::ContentMatch::Same;
    });
    markAll();
    compared.sort();
    EXPECT_EQ(compared, (QStringList{QStringLiteral("Intro"), QStringLiteral("Intro 2"), QStringLiteral("Song.mp3"),
                                     QStringLiteral("Tune (3).mp3"), QStringLiteral("Tune.mp3")}));
    // Copies and deletes; the library rows of one size stay out of the move search.
    const auto actions = [this](const char* rel) {
        const Flags f = flagsOf(QString::fromUtf8(rel));
        return std::pair{f.update, f.del};
    };
    EXPECT_EQ(actions("Music/A/B/Song.mp3"), std::pair(1, 0));
    EXPECT_EQ(actions("Music/A/B/Song 2.mp3"), std::pair(0, 1));
    EXPECT_EQ(actions("Music/A/B/Tune.mp3"), std::pair(0, 0));
    EXPECT_EQ(actions("Music/A/B/Tune (3).mp3"), std::pair(1, 0));
    EXPECT_EQ(actions("Music/A/B/Intro"), std::pair(1, 0));
    EXPECT_EQ(actions("Music/A/B/Intro 2"), std::pair(0, 0));
    EXPECT_EQ(actions("Music/A/B/Part 2.mp3"), std::pair(0, 0));
    EXPECT_EQ(actions("Music/A/B/Solo.mp3"), std::pair(1, 0));

    // An MTP player's files are no files here: without a check of its own, they are copied again.
    set(core::keys::Mtpdevice, true);
    marking.setContentCheck(nullptr);
    marking.markNewItemsInDatabase(1);
    EXPECT_EQ(flagsOf(QStringLiteral("Music/A/B/Tune.mp3")).update, 1);
    EXPECT_EQ(flagsOf(QStringLiteral("Music/A/B/Intro 2")).update, 1);
    EXPECT_EQ(flagsOf(QStringLiteral("Music/A/B/Part 2.mp3")).update, 0);
}

// An MTP storage whose root is the music folder is the phone's own storage: a file the library
// does not want is deleted only in a folder that holds a track the sync placed there, never at the
// root, and no folder is removed as empty. With a music folder, the usual rules hold inside it.
TEST_F(ChangesFixture, AnMtpStorageRootKeepsThePhonesOwnFiles) {
    set(core::keys::Mtpdevice, true);
    set(core::keys::Card1MTPName, kRoot1);
    set(core::keys::PlaylistFolder, QStringLiteral("Lists"));
    set(core::keys::PlaylistFolderAction, 2);
    struct Row {
        const char* musicFolder;
        QString rel;
        Flags want;
    };
    const Flags deleted = flags(0, 1);
    const Row rows[] = {
        // The stale file beside a placed track goes; one beside a track not yet placed stays.
        {"", QStringLiteral("Abba/Gold/stale.mp3"), deleted},
        {"", QStringLiteral("Abba/New/stale.mp3"), gone()},
        {"", QStringLiteral("Abba/Gold/Waterloo.mp3"), flags(0, 0)},
        {"", QStringLiteral("Abba/New/SOS.mp3"), flags(1, 0)},
        {"", QStringLiteral("DCIM/Camera/IMG_0001.jpg"), gone()},
        {"", QStringLiteral("Download/podcast.mp3"), gone()},
        // A tombstone outside the folders of placed tracks counts as the phone's.
        {"", QStringLiteral("Old/tomb.mp3"), gone()},
        {"", QStringLiteral("root.txt"), gone()},
        // A playlist the sync no longer writes, at the root or in the playlist folder.
        {"", QStringLiteral("Gone.m3u"), deleted},
        {"", QStringLiteral("Lists/Gone.m3u8"), deleted},
        {"", QStringLiteral("Download/list.m3u"), gone()},
        {"", QStringLiteral("Alarms"), gone()},
        {"", QStringLiteral("Abba/Gold"), gone()},
        {"Music", QStringLiteral("Music/Abba/Gold/stale.mp3"), deleted},
        {"Music", QStringLiteral("Music/Abba/New/stale.mp3"), deleted},
        {"Music", QStringLiteral("DCIM/Camera/IMG_0001.jpg"), gone()},
    };
    for (const char* musicFolder : {"", "Music"}) {
        SCOPED_TRACE(musicFolder);
        db.deleteDB();
        ASSERT_TRUE(db.openDB(1));
        ASSERT_TRUE(db.openDB(2));
        set(core::keys::DAPDirectory, QString::fromUtf8(musicFolder));
        const QString music = *musicFolder ? QStringLiteral("Music/") : QString();
        library(QStringLiteral("Old/tomb.mp3"), 800);
        card(QStringLiteral("Old/tomb.mp3"), 800);
        ASSERT_TRUE(db.zeroDatabase(1));
        library(music + QStringLiteral("Abba/Gold/Waterloo.mp3"), 100);
        card(music + QStringLiteral("Abba/Gold/Waterloo.mp3"), 100);
        card(music + QStringLiteral("Abba/Gold/stale.mp3"), 10);
        library(music + QStringLiteral("Abba/New/SOS.mp3"), 200);
        card(music + QStringLiteral("Abba/New/stale.mp3"), 20);
        card(QStringLiteral("DCIM/Camera/IMG_0001.jpg"), 30);
        card(QStringLiteral("Download/podcast.mp3"), 40);
        card(QStringLiteral("root.txt"), 50);
        card(QStringLiteral("Gone.m3u"), 60);
        card(QStringLiteral("Lists/Gone.m3u8"), 70);
        card(QStringLiteral("Download/list.m3u"), 80);
        folder(QStringLiteral("Alarms"));
        folder(music + QStringLiteral("Abba/Gold"));
        markAll();
        for (const Row& row : rows)
            if (QLatin1String(row.musicFolder) == QLatin1String(musicFolder))
                EXPECT_EQ(flagsOf(row.rel), row.want) << row.rel.toStdString();
    }
}

namespace {

// The library's file list as the gathers of the library's files on the cards read it; held, a
// gather waits in it until released.
struct HeldLibrary {
    QStringList files() {
        std::unique_lock lock(m);
        if (held) {
            waiting = true;
            cv.notify_all();
            cv.wait(lock, [this] { return !held; });
        }
        ++reads;
        cv.notify_all();
        return list;
    }
    void hold() {
        std::lock_guard lock(m);
        held = true;
    }
    void waitUntilAGatherWaits() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return waiting; });
    }
    void waitForReads(int n) {
        std::unique_lock lock(m);
        cv.wait(lock, [this, n] { return reads >= n; });
    }
    void release(const QStringList& from = {}) {
        std::lock_guard lock(m);
        held = false;
        list = from;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool held = false, waiting = false;
    int reads = 0;
    QStringList list;
};

// Card 1 is a small file system of its own (the gather only looks at mounted cards), holding one
// of the library's own music files, which a scan found on it; the library's file list is held.
struct CardWithOwnFile {
    explicit CardWithOwnFile(ChangesFixture& f)
        : base(f.tc.home.path() + QStringLiteral("/media")), fs(base + QStringLiteral("/CARD"), 256),
          own(fs.folder() + QStringLiteral("/Music/Lib/own.mp3")) {
        f.set(core::keys::PathPartOfDriveName, base + QLatin1Char('/'));
        f.set(core::keys::Card1DriveName, QStringLiteral("CARD"));
        QDir().mkpath(QFileInfo(own).path());
        QFile file(own);
        written = file.open(QIODevice::WriteOnly) && file.write("music") == 5;
    }
    bool ready() const { return fs.ok() && written; }
    // The scans' rows: the file on the card, and a new track of its size, which a move of the
    // file would serve if it were not the library's.
    void scanned(ChangesFixture& f) const {
        f.db.insertItemFromDap(own, 5, QDateTime::fromSecsSinceEpoch(2000, QTimeZone::utc()), 1, 0);
        const QString track = fs.folder() + QStringLiteral("/Music/New/track.mp3");
        f.db.insertItemFromiTunes(track, QStringLiteral("/home/tester/Music/track.mp3"), track, 5, 5,
                                  QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc()), QStringLiteral("uuid"),
                                  1, QByteArray(), QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("b"),
                                  QStringLiteral("p"), 0);
    }
    // A sync begins and marks its new rows; its gather waits in the held library.
    void markNewWithTheGatherHeld(ChangesFixture& f, syncengine::ChangeMarking& marking) {
        library.hold();
        scanned(f);
        onCards.newSync();
        marking.markNewItemsInDatabase(1);
        library.waitUntilAGatherWaits();
    }
    QString base;
    testsupport::SmallFileSystem fs;
    QString own;
    bool written = false;
    HeldLibrary library;
    syncengine::LibraryFilesOnCards onCards{[this] { return library.files(); },
                                            [this] { return QStringList{fs.folder()}; }};
};

} // namespace

// The marking gathers the library's files on the cards on a thread of its own while its first
// statements run. A stop that comes before the marking uses that gather leaves it behind: the
// next sync gathers afresh, and the library file that came since stays on the card as it is,
// neither moved to a new track's place nor deleted as a file the library does not want.
TEST_F(ChangesFixture, TheNextSyncGathersAfreshAfterAStopLeftAGatherUnused) {
    QUIVEN_REQUIRE_MOUNTS();
    CardWithOwnFile card(*this);
    ASSERT_TRUE(card.ready()) << card.fs.error().toStdString();
    syncengine::ChangeMarking ahead(*tc.ctx, db, drives, card.onCards);

    card.markNewWithTheGatherHeld(*this, ahead);
    tc.ctx->syncState().setMustStop(true);
    ahead.markDeletedItemsInDatabase(1);
    EXPECT_EQ(rowCount(1), 0);
    // The gather left behind ends with a library that did not hold the file yet.
    card.library.release();
    card.library.waitForReads(1);

    tc.ctx->syncState().setMustStop(false);
    card.library.release({card.own});
    card.onCards.newSync();
    card.scanned(*this);
    ahead.markNewItemsInDatabase(1);
    ahead.markDeletedItemsInDatabase(1);
    ahead.markMovedItemsInDatabase(1);
    ahead.removeIrrelevantItemsFromDatabase(1);
    ahead.keepLibraryFiles(1);
    qint64 mustDelete = -1;
    db.inDatabase(1, [&](platform::SqliteConnection& c) {
        platform::SqliteResult r =
            c.executeQuery(QStringLiteral("select MustDelete from items where key=?"), {card.own.toLower()});
        if (r.next())
            mustDelete = r.longLongInt(0);
    });
    EXPECT_EQ(mustDelete, 0);
}

// A marking torn down (a quit) while its gather runs waits for it: the gather reads the sides'
// rows through the marking.
TEST_F(ChangesFixture, AMarkingTornDownWhileItsGatherRunsWaitsForIt) {
    QUIVEN_REQUIRE_MOUNTS();
    CardWithOwnFile card(*this);
    ASSERT_TRUE(card.ready()) << card.fs.error().toStdString();
    auto ahead = std::make_unique<syncengine::ChangeMarking>(*tc.ctx, db, drives, card.onCards);

    card.markNewWithTheGatherHeld(*this, *ahead);
    std::atomic<bool> gone{false};
    std::thread quit([&] {
        ahead.reset();
        gone = true;
    });
    // Gone before its gather ended, the marking would have left the gather reading through it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!gone && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(gone);
    card.library.release({card.own});
    quit.join();
    EXPECT_TRUE(gone);
    // The gather ran to its end, with the sides' rows: the file is one of the library's.
    EXPECT_TRUE(card.onCards.contains(card.own));
}
