// GO pressed while the library is still being read, on a real exFAT card: the library file is a
// pipe the test holds, as a large library is still being read just after a launch. A library not
// read yet has no playlists, and a sync of it would take every synced track off the card (the
// additional folder's music lets a sync go on without playlists). The start waits instead, and
// syncs the library the read gives; a read that fails ends the start with its error.

#include "e2efixture.h"
#include "support/heldlibrary.h"

#include "platform/bookmarkdata.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

// A namespace of its own: the executable's sources may be compiled as one.
namespace libraryreadtest {
namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

QString show(const e2e::Tree& tree) {
    QStringList lines;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        lines << it.key() + QLatin1Char('=') + QString::number(it.value());
    return lines.join(QLatin1Char('\n'));
}

// The music files of a card's tree.
QStringList musicIn(const e2e::Tree& tree) {
    QStringList out;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (it.key().endsWith(S(".mp3"), Qt::CaseInsensitive) ||
            it.key().endsWith(S(".m4a"), Qt::CaseInsensitive))
            out << it.key();
    return out;
}

} // namespace

TEST(LibraryRead, GoWhileTheLibraryIsReadWaitsAndTheCardKeepsItsMusic) {
    QUIVEN_REQUIRE_CARDS();
    e2e::E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    core::Settings& s = h.settings();
    s.set(core::keys::Cutoff, 26);
    // As reported: nothing asks before the changes are made.
    s.set(core::keys::DoNotAskBeforeAction, true);
    s.set(core::keys::MostAllowedChanges, qint64(1) << 40);

    QList<e2e::Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(h.writeLibrary(tracks));
    const QString libraryFile = s.get(core::keys::DefaultLibrary);
    // Music of the additional folder: with it a sync goes on even when it finds no playlists.
    const QString additional = h.home().path() + S("/Additional");
    ASSERT_TRUE(QDir().mkpath(additional));
    ASSERT_TRUE(QFile::copy(h.sourceOf(tracks.first()), additional + S("/Extra.m4a")));
    s.set(core::keys::AdditionalFilesAccessData, *platform::makeBookmarkData(additional));

    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(QDir().mkpath(h.root(1) + S("/Notes")));
    {
        QFile mine(h.root(1) + S("/Notes/mine.txt"));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
    }
    ASSERT_TRUE(h.runSync());
    ASSERT_TRUE(h.ensureMounted(1));
    const e2e::Tree synced = e2e::treeOf(h.root(1));
    ASSERT_EQ(musicIn(synced).size(), tracks.size() + 1) << show(synced).toStdString();
    ASSERT_EQ(s.get(core::keys::TotalSyncs), 1);

    // The library monitor, started by the end of the sync, reloads the library once; after that
    // it is stopped, so that the test alone reads the pipes below.
    library::Library& lib = h.services().library();
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return lib.source.libraryLoaded() == S("YES") && !lib.access.readingLibrary(); }, 60000));
    lib.monitor.stopMonitoringForITunes();
    h.ctx().queues().montr().sync([] {});
    testsupport::processEventsUntil([] { return false; }, 100);

    // A launch: nothing read yet, the library file a pipe whose read waits for the test.
    auto launchReading = [&](const testsupport::HeldLibrary& held) {
        s.set(core::keys::DefaultLibrary, held.path());
        lib.source.setLibraryXmlPath(held.path());
        lib.source.setLibraryXmlDictionary(nullptr);
        lib.source.setLibraryLoaded(S("NO"));
        lib.access.loadItunesDataFromLocation(held.path());
    };
    // GO while the read is held: the start waits, says so, and nothing on the card changes.
    auto goWhileHeld = [&] {
        ASSERT_TRUE(h.readyForGo());
        h.tc.ui.scriptPreviewAnswers({testsupport::FakeUi::PreviewAnswer::Continue});
        h.engine().getiTunesData();
        testsupport::processEventsUntil([] { return false; }, 500);
        EXPECT_TRUE(lib.access.readingLibrary());
        EXPECT_TRUE(h.engine().startWaiting());
        EXPECT_FALSE(h.ctx().syncState().isSyncing());
        // Whatever asks GO to read "GO" meanwhile (the drives' check, a size calculation's end).
        EXPECT_EQ(h.ctx().board().snapshot().go.title, S("Loading library..."));
        EXPECT_EQ(show(e2e::treeOf(h.root(1))), show(synced));
    };
    auto startEnded = [&] {
        return testsupport::processEventsUntil(
            [&] { return !h.engine().syncInFlight() && !h.engine().startWaiting(); }, 120000);
    };

    {
        SCOPED_TRACE("the file is cut short");
        QFile file(libraryFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        const QByteArray damaged = whole.left(whole.indexOf("<key>Playlists</key>") / 2);
        testsupport::HeldLibrary held(h.home().path() + S("/Music/Damaged.xml"));
        launchReading(held);
        goWhileHeld();
        held.feed(damaged, damaged.size());
        held.finish();
        ASSERT_TRUE(startEnded());
        QStringList alerts;
        for (const core::Alert& a : h.tc.ui.alerts())
            alerts << a.message;
        EXPECT_EQ(alerts.count(S("Can not read the iTunes Library")), 1)
            << alerts.join(S(" / ")).toStdString();
        EXPECT_EQ(h.ctx().board().snapshot().go.title, S("GO"));
        EXPECT_FALSE(h.ctx().syncState().isSyncing());
        EXPECT_EQ(s.get(core::keys::TotalSyncs), 1);
        ASSERT_TRUE(h.ensureMounted(1));
        EXPECT_EQ(show(e2e::treeOf(h.root(1))), show(synced));
    }
    {
        SCOPED_TRACE("the whole file, with one track more");
        tracks << e2e::Track{113, S("Yes"), S("Fragile"), S("Roundabout"), S("mp3")};
        ASSERT_TRUE(h.writeLibrary(tracks));
        QFile file(libraryFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        testsupport::HeldLibrary held(h.home().path() + S("/Music/Held.xml"));
        launchReading(held);
        goWhileHeld();
        held.feed(whole, whole.size());
        held.finish();
        // The monitor the end of the sync starts again reads a plain file, not the emptied pipe.
        ASSERT_TRUE(fixture::writeFile(held.path() + S(".new"), whole));
        ASSERT_EQ(::rename(QFile::encodeName(held.path() + S(".new")).constData(),
                           QFile::encodeName(held.path()).constData()),
                  0);
        ASSERT_TRUE(startEnded());
        EXPECT_EQ(s.get(core::keys::TotalSyncs), 2) << h.logLines();
        ASSERT_TRUE(h.ensureMounted(1));
        const e2e::Tree after = e2e::treeOf(h.root(1));
        // Every track is still there, the new one came, the person's own file stayed.
        for (const QString& file : musicIn(synced))
            EXPECT_EQ(after.value(file, -2), synced.value(file)) << file.toStdString();
        EXPECT_EQ(musicIn(after).size(), tracks.size() + 1) << show(after).toStdString();
        EXPECT_EQ(after.value(S("Notes/mine.txt"), -2), 4);
    }
}

} // namespace libraryreadtest
