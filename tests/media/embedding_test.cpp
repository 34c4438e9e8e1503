// The artwork embedding job over side databases the test fills: which albums reach the script
// and with exactly which text, the filter, the stop, the missing script, the refusal beside a
// sync, the side staying usable while a script runs, and quit and teardown with work queued.

#include "core/sidedatabases.h"
#include "library/libraryscan.h"
#include "media/artworkembedding.h"
#include "scriptfixture.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using media::ArtworkEmbedding;

// Sorted by the database: "" and NULL first, then byte order.
const QStringList kSources{
    QStringLiteral("/M/Rock & Roll (Live)/01 Song.mp3"),
    QStringLiteral("/M/Rock & Roll (Live)/02 Song.mp3"),
    QStringLiteral("/M/Don't Stop?/a.mp3"),
    QStringLiteral("file:///M/Profile: Live/x.mp3"),
    QStringLiteral("/cache/albumart/Artist/Album/folder.jpg"),
    QStringLiteral(""),
    QStringLiteral("/A/B/a.mp3"),
    QStringLiteral("/A/B/b/x.mp3"),
    QStringLiteral("/A/B/c.mp3"),
    QStringLiteral("/M/Back\\slash \"q\"/t.mp3"),
};

struct EmbeddingFixture : ::testing::Test {
    EmbeddingFixture() {
        databases.deleteDB();
        EXPECT_TRUE(scripttest::writeScript(scriptPath(), scripttest::recordCountedArguments(log)));
    }
    ~EmbeddingFixture() override {
        embedding.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QString scriptPath() const {
        return tc.ctx->locations().scripts() + QLatin1Char('/') + QLatin1String(ArtworkEmbedding::scriptName);
    }
    void fillSide(int side, const QStringList& sources) {
        ASSERT_TRUE(databases.openDB(side));
        databases.inDatabase(side, [&](platform::SqliteConnection& db) {
            int key = 0;
            for (const QString& s : sources)
                db.executeUpdate(QStringLiteral("insert into items (key, sourceFile) values (?, ?)"),
                                 {QStringLiteral("k%1").arg(++key), s});
            // A row known only on the player has no source at all.
            db.executeUpdate(QStringLiteral("insert into items (key, sourceFile) values ('dap', NULL)"));
        });
    }
    QStringList calledFolders() const {
        QStringList folders;
        for (const QStringList& call : scripttest::recordedCountedCalls(log)) {
            EXPECT_EQ(call.first(), QStringLiteral("quiveninput"));
            folders << call.value(1);
        }
        return folders;
    }
    QStringList progressTexts() const { return tc.board.progressLines(); }
    bool waitForFile(const QString& path) {
        return testsupport::processEventsUntil([&] { return QFileInfo::exists(path); }, 60000);
    }

    testsupport::TestContext tc;
    QString log = tc.home.path() + QStringLiteral("/calls.log");
    core::SideDatabases databases{*tc.ctx, [] {}};
    int closedSettings = 0;
    std::atomic<int> scans{0};
    // The settings window and the library scan as the job reaches them: the closes counted, the
    // scan filling both sides.
    struct Doubles final : media::EmbeddingSettingsWindow, library::SyncScans {
        explicit Doubles(EmbeddingFixture& f) : f(f) {}
        void closeSettings() override { ++f.closedSettings; }
        void buildDatabaseFromiTunes(int, int, bool) override {
            ++f.scans;
            f.fillSide(1, kSources);
            f.fillSide(2, {QStringLiteral("/Z/Y/z.mp3")});
        }
        // The job scans only the library.
        void buildDatabaseFromAdditionalMusicOnSide(int, int, bool) override { ADD_FAILURE(); }
        qint64 sizeOfAdditionalMusic() override {
            ADD_FAILURE();
            return 0;
        }
        EmbeddingFixture& f;
    } doubles{*this};
    std::unique_ptr<ArtworkEmbedding> embedding = [this] {
        auto made = std::make_unique<ArtworkEmbedding>(*tc.ctx, databases, doubles);
        made->attachSettingsWindow(doubles);
        return made;
    }();
};

TEST_F(EmbeddingFixture, EachAlbumFolderReachesTheScriptExactlyOnce) {
    fillSide(1, kSources);
    struct Case {
        QString filter;
        QStringList folders;
    };
    const QList<Case> cases{
        {QStringLiteral("/"),
         {"/A/B", "/A/B/b", "/A/B", "/M/Back\\slash \"q\"", "/M/Don't Stop?", "/M/Rock & Roll (Live)",
          "/M/Profile: Live"}},
        {QStringLiteral("Rock"), {"/M/Rock & Roll (Live)"}},
        {QStringLiteral("rock"), {}}, // the filter's case counts
        {QStringLiteral("Profile:"), {"/M/Profile: Live"}},
        {QStringLiteral("folder.jpg"), {}}, // the covers' own rows never reach the script
        {QStringLiteral("You must enter a filter here."), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        QFile::remove(log);
        embedding->embedAlbumArt(1, c.filter);
        EXPECT_EQ(calledFolders(), c.folders);
    }
    // After the folder, the cover the scan made for its tracks (here without an artist or album)
    // and the tracks it is for.
    QFile::remove(log);
    embedding->embedAlbumArt(1, QStringLiteral("Rock"));
    const QList<QStringList> rockCalls{{QStringLiteral("quiveninput"), QStringLiteral("/M/Rock & Roll (Live)"),
                                        library::albumArtCacheFile(tc.ctx->cacheFolders().tempArtLocation(), {}, {}),
                                        kSources.at(0), kSources.at(1)}};
    EXPECT_EQ(scripttest::recordedCountedCalls(log), rockCalls);
    QCoreApplication::processEvents();
    EXPECT_TRUE(progressTexts().contains(QStringLiteral("Processing: Rock & Roll (Live)")));
    QFile::remove(log);
    embedding->embedAlbumArt(3, QStringLiteral("/"));
    EXPECT_EQ(calledFolders(), QStringList{});
}

TEST_F(EmbeddingFixture, TheButtonRunsTheScanAndBothSidesThenGivesTheDatabasesBack) {
    // "No", or the alert closed unanswered: nothing at all.
    tc.ui.scriptAlertAnswers({1, testsupport::FakeUi::closed});
    embedding->embedArtButtonClicked();
    embedding->embedArtButtonClicked();
    ASSERT_EQ(tc.ui.alerts().size(), 2);
    const core::Alert asked = tc.ui.alerts().first();
    EXPECT_EQ(asked.message, QStringLiteral("Embed Artwork"));
    EXPECT_EQ(asked.buttons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(asked.textField, QStringLiteral("You must enter a filter here."));
    EXPECT_EQ(closedSettings, 0);

    // "Yes" with the field emptied: every album of both sides, a second later.
    tc.ui.scriptAlertAnswers({0});
    tc.ui.scriptTextFieldAnswers({QString()});
    embedding->embedArtButtonClicked();
    EXPECT_EQ(closedSettings, 1);
    EXPECT_EQ(tc.ctx->syncState().databaseClaim(), core::DatabaseClaim::None); // not before the delay
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return progressTexts().contains(QStringLiteral("Completed tagging using Kid3")); }, 60000));
    EXPECT_EQ(scans.load(), 1);
    EXPECT_EQ(calledFolders().size(), 8);
    EXPECT_EQ(calledFolders().last(), QStringLiteral("/Z/Y"));
    const QStringList texts = progressTexts();
    EXPECT_EQ(texts.first(), QStringLiteral("Running Kid3..."));
    EXPECT_LT(texts.indexOf(QStringLiteral("Tagging on side 1")),
              texts.indexOf(QStringLiteral("Tagging on side 2")));
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&] { return tc.ctx->syncState().databaseClaim() == core::DatabaseClaim::None; }));
    EXPECT_FALSE(databases.isOpen(1) || databases.isOpen(2));
}

TEST_F(EmbeddingFixture, NeitherTheJobNorASyncStartsBesideTheOther) {
    core::SyncState& sync = tc.ctx->syncState();
    ASSERT_TRUE(sync.tryClaimDatabases(core::DatabaseClaim::Sync));
    EXPECT_FALSE(embedding->embedArtworkDelayed(QStringLiteral("/")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        tc.ui.logLines().contains(QStringLiteral("Artwork is not embedded while a sync is running.")));
    sync.releaseDatabases(core::DatabaseClaim::Sync);

    // While the job's script runs, a sync start is refused.
    const QString release = tc.home.path() + QStringLiteral("/release");
    const QString started = tc.home.path() + QStringLiteral("/started");
    ASSERT_TRUE(scripttest::writeScript(scriptPath(), scripttest::recordCountedArguments(log) + "touch '" +
                                                          QFile::encodeName(started) + "'\n" +
                                                          scripttest::waitFor(release)));
    ASSERT_TRUE(embedding->embedArtworkDelayed(QStringLiteral("Rock")));
    ASSERT_TRUE(waitForFile(started));
    EXPECT_FALSE(sync.tryClaimDatabases(core::DatabaseClaim::Sync));
    EXPECT_EQ(scans.load(), 1);
    QFile(release).open(QIODevice::WriteOnly);
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return sync.databaseClaim() == core::DatabaseClaim::None; }, 60000));
    EXPECT_TRUE(sync.tryClaimDatabases(core::DatabaseClaim::Sync));
    EXPECT_EQ(calledFolders(), QStringList{"/M/Rock & Roll (Live)"});
}

TEST_F(EmbeddingFixture, TheSideStaysUsableWhileAScriptRunsAndAStopEndsTheWalk) {
    fillSide(1, kSources);
    const QString release = tc.home.path() + QStringLiteral("/release");
    const QString started = tc.home.path() + QStringLiteral("/started");
    ASSERT_TRUE(scripttest::writeScript(scriptPath(), scripttest::recordCountedArguments(log) + "touch '" +
                                                          QFile::encodeName(started) + "'\n" +
                                                          scripttest::waitFor(release)));
    std::atomic<bool> done{false};
    std::thread walk([&] {
        embedding->embedAlbumArt(1, QStringLiteral("/"));
        done = true;
    });
    ASSERT_TRUE(waitForFile(started));
    // Another unit of work on the same side completes while the script is still running.
    qint64 rows = -1;
    EXPECT_TRUE(databases.inDatabase(1, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r = db.executeQuery(QStringLiteral("select count(*) from items"));
        if (r.next())
            rows = r.longLongInt(0);
    }));
    EXPECT_EQ(rows, kSources.size() + 1);
    EXPECT_FALSE(done.load());
    // A stop during the first album: its script ends normally, no further album is called.
    tc.ctx->syncState().setMustStop(true);
    QFile(release).open(QIODevice::WriteOnly);
    walk.join();
    EXPECT_EQ(calledFolders(), QStringList{"/A/B"});
    tc.ctx->syncState().setMustStop(false);
}

TEST_F(EmbeddingFixture, EveryFailureOfTheScriptReachesTheLogWindow) {
    fillSide(1, {QStringLiteral("/M/One/a.mp3"), QStringLiteral("/M/Two/b.mp3")});
    // No script: each album says so, and the reason comes once.
    QFile::remove(scriptPath());
    embedding->embedAlbumArt(1, QStringLiteral("/"));
    // A script that others may change is not run either; that is a new reason.
    ASSERT_TRUE(scripttest::writeScript(scriptPath(), scripttest::recordCountedArguments(log)));
    ASSERT_EQ(::chmod(QFile::encodeName(scriptPath()).constData(), 0775), 0);
    embedding->embedAlbumArt(1, QStringLiteral("Two"));
    EXPECT_EQ(calledFolders(), QStringList{});
    // A script that reports a missing cover the older way, without the marker.
    ASSERT_TRUE(scripttest::writeScript(
        scriptPath(), scripttest::recordCountedArguments(log) +
                          "echo \"$2/folder.jpg: No such file or directory\" >&2\nexit 1\n"));
    embedding->embedAlbumArt(1, QStringLiteral("/"));
    EXPECT_EQ(calledFolders(), (QStringList{"/M/One", "/M/Two"}));
    // A script that fails without a word.
    ASSERT_TRUE(scripttest::writeScript(scriptPath(), "exit 3\n"));
    embedding->embedAlbumArt(1, QStringLiteral("One"));
    // The older form counts only in a failed call: a script that succeeded has nothing to tell.
    ASSERT_TRUE(scripttest::writeScript(scriptPath(), "echo \"$2/folder.jpg: No such file or directory\"\n"));
    embedding->embedAlbumArt(1, QStringLiteral("One"));
    QCoreApplication::processEvents();
    EXPECT_EQ(
        tc.ui.logLines(),
        (QStringList{"Unable to embed artwork to /M/One", "The script " + scriptPath() + " does not exist.",
                     "Unable to embed artwork to /M/Two", "Unable to embed artwork to /M/Two",
                     "The script " + scriptPath() + " may be changed by other users and is not run.",
                     "Quiven was unable to extract artwork for /M/One",
                     "Quiven was unable to extract artwork for /M/Two",
                     "Embedding artwork for /M/One failed: The script " + scriptPath() +
                         " ended with status 3."}));
}

TEST(ArtworkScriptOutput, MarkedLinesAreForTheWindowAndMissingCoversNameTheirFile) {
    struct Case {
        QString output, error;
        QStringList messages, missing;
        bool unmarked;
    };
    const QString m = QString::fromLatin1(ArtworkEmbedding::scriptLogMarker);
    const QList<Case> cases{
        {"Embedded 2 of 2\n", "", {}, {}, false},
        {m + "kid3-cli was not found\r\nsummary\n", "", {"kid3-cli was not found"}, {}, false},
        {m + "/M/A/a b.mp3: folder.jpg: No such file or directory\n" + m + "Could not embed x\n",
         "",
         {"Could not embed x"},
         {"/M/A/a b.mp3"},
         false},
        // Only a marked line of that form names a file; the phrase elsewhere is the older form.
        {m + "folder.jpg: No such file or directory\n",
         "",
         {"folder.jpg: No such file or directory"},
         {},
         false},
        {"", "/M/A/folder.jpg: No such file or directory", {}, {}, true},
        {"x: folder.jpg: No such file or directory\n" + m + "\n", "", {}, {}, true},
        {"quiven-log:no space\n", "", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        const ArtworkEmbedding::ScriptReport r = ArtworkEmbedding::readScriptOutput(c.output, c.error);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.missingCovers, c.missing);
        EXPECT_EQ(r.missingCoverUnmarked, c.unmarked);
    }
}

TEST_F(EmbeddingFixture, QuitEndsTheRunningScriptAndQueuedJobsDoNothing) {
    const QString started = tc.home.path() + QStringLiteral("/started");
    ASSERT_TRUE(scripttest::writeScript(scriptPath(), scripttest::recordCountedArguments(log) + "touch '" +
                                                          QFile::encodeName(started) +
                                                          "'\nexec sleep 600\n"));
    // The first job hangs in its script; a second waits behind it on the queue.
    ASSERT_TRUE(embedding->embedArtworkDelayed(QStringLiteral("/")));
    ASSERT_TRUE(embedding->embedArtworkDelayed(QStringLiteral("/")));
    ASSERT_TRUE(waitForFile(started));
    embedding.reset();
    EXPECT_EQ(scans.load(), 1); // the queued job never scanned
    EXPECT_EQ(calledFolders().size(), 1);
    EXPECT_EQ(tc.ctx->syncState().databaseClaim(), core::DatabaseClaim::None);
    // The queue is free again.
    bool ran = false;
    tc.ctx->queues().dwnld().sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(EmbeddingFixture, TeardownBeforeTheDelayStartsNothing) {
    tc.ui.scriptAlertAnswers({0});
    embedding->embedArtButtonClicked();
    embedding.reset();
    QThread::msleep(1200);
    QCoreApplication::processEvents();
    tc.ctx->queues().dwnld().sync([] {});
    EXPECT_EQ(scans.load(), 0);
    EXPECT_EQ(tc.ctx->syncState().databaseClaim(), core::DatabaseClaim::None);
}

} // namespace
