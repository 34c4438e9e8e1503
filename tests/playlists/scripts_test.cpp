// The user's "processplaylists.scpt" between the passes, as a real executable: none, one that
// edits the files, two sides' runs at once, one that hangs, and the quit and teardown around them.
#include "harness.h"
#include "support/cards.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using testsupport::Card;

namespace {

QByteArray shellQuoted(const QString& path) {
    QByteArray q = path.toUtf8();
    q.replace('\'', "'\\''");
    return '\'' + q + '\'';
}

struct Scripts : PlaylistFixture {
    QString logFile() const { return tc.home.path() + S("/script.log"); }
    QStringList logLines() const {
        QStringList lines = QString::fromUtf8(read(logFile())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines;
    }
    // A script that marks its run in the log, refuses to overlap another (a lock folder), waits a
    // little so that the other side's call can try, and appends "#run" to every file of the cache.
    void installEditingScript() {
        const QByteArray cache = shellQuoted(ctx().cacheFolders().tempPlaylistLocation());
        const QByteArray log = shellQuoted(logFile());
        const QByteArray lock = shellQuoted(tc.home.path() + S("/script.lock"));
        installScript("mkdir " + lock + " 2>/dev/null || echo overlap >> " + log +
                      "\n"
                      "echo start >> " +
                      log +
                      "\n"
                      "sleep 0.5\n"
                      "find " +
                      cache +
                      " -name '*.m3u' | while read -r f; do printf '#run\\n' >> \"$f\"; done\n"
                      "echo end >> " +
                      log +
                      "\n"
                      "rmdir " +
                      lock + "\n");
    }
    void oneSongLibrary(bool albums = false) {
        QList<fixture::Playlist> p{{S("Road"), S("00000000000000C1"), QString(), false, false, {1, 2}}};
        if (albums)
            p << fixture::Playlist{S("Vizi Albums"), S("00000000000000C2"), QString(), false, false, {1, 2}};
        useLibrary({song(1, S("Mia"), S("Alpha"), S("mango")), song(2, S("Nils"), S("Beta"), S("Nova"))}, p);
    }
};

} // namespace

TEST_F(Scripts, NoScriptMeansNoWait) {
    oneSongLibrary();
    EXPECT_EQ(scripts->runPostPlaylistScript({}), core::ScriptRuns::RunEnd::NoScript);
    // Even a stale "busy" from elsewhere holds nobody up: a call waits only for runs of its own kind.
    save(1);
    EXPECT_FALSE(scripts->scriptRunBusy());
    EXPECT_TRUE(read(temp(1, S("Road"))).startsWith("#EXTM3U"));
}

TEST_F(Scripts, EachCallReturnsAfterItsOwnRunAndRunsNeverOverlap) {
    installEditingScript();
    std::mutex m;
    auto call = [&] {
        const auto end = scripts->runPostPlaylistScript({});
        std::lock_guard lock(m);
        QFile f(logFile());
        if (f.open(QIODevice::Append))
            f.write(end == core::ScriptRuns::RunEnd::Finished ? "returned\n" : "failed\n");
    };
    std::thread a(call), b(call);
    a.join();
    b.join();
    const QStringList lines = logLines();
    EXPECT_FALSE(lines.contains(S("overlap")));
    EXPECT_FALSE(lines.contains(S("failed")));
    // The k-th return comes after the k-th end of a run.
    int ends = 0, returns = 0;
    for (const QString& line : lines) {
        ends += line == S("end");
        if (line == S("returned")) {
            ++returns;
            EXPECT_GE(ends, returns) << lines.join(S(",")).toStdString();
        }
    }
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(returns, 2);
    EXPECT_FALSE(scripts->scriptRunBusy());
}

TEST_F(Scripts, EditsReachThePlayerAndTwoSidesPlaceAfterTheirOwnRuns) {
    QUIVEN_REQUIRE_CARDS();
    Card card1(tc.home.path(), Card::tmpfs(S("CARD1")));
    Card card2(tc.home.path(), Card::tmpfs(S("CARD2")));
    ASSERT_TRUE(card1.mount(root(1))) << card1.error().toStdString();
    ASSERT_TRUE(card2.mount(root(2))) << card2.error().toStdString();
    oneSongLibrary();
    settings().set(core::keys::SplitPlaylists, true);
    installEditingScript();
    saveBoth();
    const QStringList lines = logLines();
    EXPECT_EQ(lines, (QStringList{S("start"), S("end"), S("start"), S("end")}));
    // Each side placed its file once its own run had ended, so the last run's edit is in both.
    EXPECT_TRUE(read(root(1) + S("/Road I.m3u")).endsWith("#run\n"))
        << read(root(1) + S("/Road I.m3u")).constData();
    EXPECT_TRUE(read(root(2) + S("/Road O.m3u")).endsWith("#run\n"))
        << read(root(2) + S("/Road O.m3u")).constData();
    EXPECT_TRUE(read(root(1) + S("/Road I.m3u")).startsWith("#EXTM3U\n/Mia/Alpha/mango.mp3\n"));
    EXPECT_TRUE(read(root(2) + S("/Road O.m3u")).startsWith("#EXTM3U\n/Nils/Beta/Nova.mp3\n"));
}

TEST_F(Scripts, AlbumsRunTheScriptAgain) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::tmpfs(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    oneSongLibrary(true);
    installEditingScript();
    save(1);
    EXPECT_EQ(logLines(), (QStringList{S("start"), S("end"), S("start"), S("end")}));
    // The synced playlists were placed after the first run; the albums after the second.
    EXPECT_TRUE(read(root(1) + S("/Road.m3u")).endsWith("#run\n"));
    EXPECT_TRUE(read(root(1) + S("/Alpha-Mia.m3u")).endsWith("\n#run\n"));
    EXPECT_EQ(count(), 4);
}

TEST_F(Scripts, AStopEndsAHungScriptAndTheCall) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::tmpfs(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    oneSongLibrary(true);
    installScript("exec sleep 600\n");
    start(1);
    ASSERT_TRUE(testsupport::processEventsUntil([this] { return scripts->scriptRunBusy(); }, 30000));
    ctx().syncState().setMustStop(true);
    // Ends within a poll of the stop and the script's end; the CTest timeout stands for a hang.
    EXPECT_TRUE(waitDone(1, 60000));
    EXPECT_FALSE(scripts->scriptRunBusy());
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(QDir(root(1)).isEmpty());
    // Nothing of pass 2 was shown.
    EXPECT_FALSE(tc.board.details(core::StatusRow::Card1).contains(S("Saving Playlists to DAP")));
}

TEST_F(Scripts, AQuitEndsAHungScriptAndTheQueuedCallsThenTheQueuesStop) {
    oneSongLibrary();
    installScript("exec sleep 600\n");
    std::atomic<int> returned{0};
    for (int i = 0; i < 2; ++i)
        ctx().queues().task2().async([this, &returned] {
            writer->savePlaylistsToDrive(root(1), 1);
            ++returned;
        });
    ASSERT_TRUE(testsupport::processEventsUntil([this] { return scripts->scriptRunBusy(); }, 30000));
    // The quit: the stop, then every script run ended, then the queues let finish and stopped.
    ctx().syncState().setMustStop(true);
    scripts->cancelAll();
    ctx().queues().tearDown();
    EXPECT_EQ(returned.load(), 2);
    EXPECT_FALSE(scripts->scriptRunBusy());
    // A call after the quit runs no script at all.
    EXPECT_EQ(scripts->runPostPlaylistScript({}), core::ScriptRuns::RunEnd::Stopped);
}

TEST_F(Scripts, TheScriptRunsGoingAwayEndTheRunInside) {
    installScript("exec sleep 600\n");
    auto runs = std::make_unique<core::ScriptRuns>(ctx().locations().scripts());
    std::atomic<int> end{-1};
    std::thread t([&] { end = int(runs->runPostPlaylistScript({})); });
    while (!runs->scriptRunBusy())
        QThread::msleep(5);
    // The destructor ends the script and waits for the call to leave.
    runs.reset();
    t.join();
    EXPECT_EQ(end.load(), int(core::ScriptRuns::RunEnd::Stopped));
}
