// The Embed Artwork job through the program's own wiring and the real library scan, in the three
// states the side databases are found in: a first launch (no database file yet), within the run
// of a sync (the sync left both sides open, emptied), and after a relaunch that followed a sync
// (files with their table and no rows, neither side open). Each time the script is called once
// per album folder, and the job leaves open only the sides it found open.

#include "e2efixture.h"
#include "media/scriptfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

// Other sources of this test executable are compiled with this one as a single unit.
namespace embedjobtest {

namespace {

using e2e::E2eHarness;

QString S(const char* s) {
    return QString::fromUtf8(s);
}

struct JobRun {
    QStringList folders;  // the album folders the script was called with, in order
    QString lastProgress; // what the main window's progress text said at the end
};

// Starts the job as the settings window's "Yes" does and waits until it has given the databases
// back.
JobRun runJob(E2eHarness& h, const QString& filter, const QString& log) {
    QFile::remove(log);
    EXPECT_TRUE(h.services().artworkEmbedding().embedArtworkDelayed(filter));
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&h] { return h.ctx().syncState().databaseClaim() == core::DatabaseClaim::None; }, 120000));
    QCoreApplication::processEvents();
    JobRun run;
    for (const QStringList& call : scripttest::recordedCountedCalls(log)) {
        EXPECT_EQ(call.value(0), S("quiveninput"));
        run.folders << call.value(1);
    }
    const QStringList progress = h.tc.board.progressLines();
    run.lastProgress = progress.isEmpty() ? QString() : progress.last();
    return run;
}

} // namespace

TEST(EmbedJob, EveryAlbumFolderOnceOnAFirstLaunchWithinASyncsRunAndAfterARelaunch) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    // Two albums of two tracks, one of one; the cut-off puts Abba and Beatles on card 1 and
    // Nirvana on card 2, so both sides are walked.
    const QList<e2e::Track> tracks{
        {101, S("Abba"), S("Arrival"), S("Dancing Queen"), S("m4a")},
        {102, S("Abba"), S("Arrival"), S("Money Money Money"), S("mp3")},
        {103, S("Beatles"), S("Help"), S("Yesterday"), S("mp3")},
        {104, S("Nirvana"), S("Nevermind"), S("Lithium"), S("m4a")},
        {105, S("Nirvana"), S("Nevermind"), S("Polly"), S("mp3")},
    };
    ASSERT_TRUE(h.writeLibrary(tracks));
    h.settings().set(core::keys::Cutoff, 13);
    h.settings().set(core::keys::Autodisconnect, false);
    const QString log = h.home().path() + S("/calls.log");
    const QString script = h.ctx().locations().scripts() + S("/EmbedArtworkForAlbum.scpt");
    ASSERT_TRUE(scripttest::writeScript(script, scripttest::recordCountedArguments(log)));
    const QString music = h.musicFolder();
    const QStringList everyAlbum{music + S("/Abba/Arrival"), music + S("/Beatles/Help"),
                                 music + S("/Nirvana/Nevermind")};
    core::SideDatabases& databases = h.services().sideDatabases();

    // A first launch: no database file exists, and nothing has opened a side.
    ASSERT_FALSE(QFileInfo::exists(databases.databasePath(1)));
    ASSERT_FALSE(databases.isOpen(1) || databases.isOpen(2));
    JobRun run = runJob(h, QString(), log);
    EXPECT_EQ(run.folders, everyAlbum) << h.logLines();
    EXPECT_EQ(run.lastProgress, S("Completed tagging using Kid3"));
    EXPECT_FALSE(databases.isOpen(1) || databases.isOpen(2));

    // Within the run of a sync: the sync leaves both sides open, and so does the job.
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.insertCard(2));
    ASSERT_TRUE(h.runSync()) << h.logLines();
    ASSERT_TRUE(databases.isOpen(1) && databases.isOpen(2));
    EXPECT_TRUE(h.rows(1).isEmpty());
    run = runJob(h, S("/"), log);
    EXPECT_EQ(run.folders, everyAlbum) << h.logLines();
    EXPECT_TRUE(databases.isOpen(1) && databases.isOpen(2));

    // After a relaunch that followed a sync: the files hold the table and no rows, and a new
    // launch has opened neither side.
    ASSERT_TRUE(h.runSync()) << h.logLines();
    databases.closeDB(1);
    databases.closeDB(2);
    run = runJob(h, QString(), log);
    EXPECT_EQ(run.folders, everyAlbum) << h.logLines();
    EXPECT_FALSE(databases.isOpen(1) || databases.isOpen(2));

    // A filter: only the albums whose paths hold it. The text the question's field starts with
    // matches none: the script is not called, and the window says so instead of "Completed".
    run = runJob(h, S("Nevermind"), log);
    EXPECT_EQ(run.folders, QStringList{music + S("/Nirvana/Nevermind")});
    const QString prefilled = S("You must enter a filter here.");
    run = runJob(h, prefilled, log);
    EXPECT_EQ(run.folders, QStringList{});
    const QString noMatch = S("No album matched the filter \"You must enter a filter here.\": Kid3 was not run.");
    EXPECT_EQ(run.lastProgress, noMatch);
    EXPECT_TRUE(h.tc.ui.logLines().contains(noMatch));
}

} // namespace embedjobtest
