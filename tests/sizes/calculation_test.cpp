// The size calculation: the totals per letter against the sync's own card rule, the shared music
// folder, the requests and what the window sees, unreadable files, the quit, the additional folder.

#include "sizesfixture.h"

#include "library/destinations.h"
#include "support/cards.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using syncengine::LetterTotals;
using syncengine::SizeCalculation;

namespace {

LetterTotals letters(std::initializer_list<std::pair<int, quint64>> entries) {
    LetterTotals t{};
    for (const auto& [index, bytes] : entries)
        t[index] += bytes;
    return t;
}

std::string show(const LetterTotals& t) {
    std::string s;
    for (quint64 v : t)
        s += std::to_string(v) + " ";
    return s;
}

} // namespace

TEST(SizePaths, ComponentsContainmentAndCommonFolder) {
    const QString null;
    EXPECT_EQ(SizeCalculation::pathComponents(QStringLiteral("/")), QStringList{QStringLiteral("/")});
    EXPECT_EQ(
        SizeCalculation::pathComponents(QStringLiteral("/a//b/")),
        (QStringList{QStringLiteral("/"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("/")}));
    EXPECT_EQ(SizeCalculation::pathComponents(QStringLiteral("a/b")), (QStringList{"a", "b"}));
    EXPECT_TRUE(SizeCalculation::pathComponents(QStringLiteral("")).isEmpty());

    struct In {
        QString a, b;
        bool inside;
    };
    const In inCases[] = {
        {"/Users/me", "/Users/me/x.mp3", true},
        {"/Users/me", "/Users/me", true},
        {"/Users//me", "/Users/me/x.mp3", true},
        {"/Users/me/", "/Users/me/x.mp3", false}, // a trailing "/" is a component of its own
        {"/Users/me/x.mp3", "/Users/me", false},
        {"/Users/you", "/Users/me/x.mp3", false},
        {"/", "/x", true},
        {"", "/x", false},
        {"/x", "", true},
        {null, "/x", false},
        {"/x", null, false},
    };
    for (const In& c : inCases) {
        SCOPED_TRACE(c.a.toStdString() + " | " + c.b.toStdString());
        EXPECT_EQ(SizeCalculation::path(c.a, c.b), c.inside);
    }

    struct Common {
        QString a, b, common;
    };
    const Common commonCases[] = {
        {"/Users/me/Music/A/x.mp3", "/Users/me/Music/A/y.mp3", "/Users/me/Music/A/"},
        {"/Users/me/a.mp3", "/Volumes/Card/a.mp3", "/"},
        {"/m//a/x.mp3", "/m/a/y.mp3", "/m/a/"},
        {"/m/a/", "/m/a/y.mp3", "/m/a/"},
        {"/", "/m/a", "/"},
        {"", "/m/a", "/"},
        {null, "/m/a", "/"},
        {"/m/a", null, "/"},
    };
    for (const Common& c : commonCases) {
        SCOPED_TRACE(c.a.toStdString() + " | " + c.b.toStdString());
        EXPECT_EQ(SizeCalculation::commonPathWith(c.a, c.b), c.common);
    }
}

// Every file counts under the letter the sync files it by, once, whatever playlists hold it;
// keys that give no letter count under 26; files that cannot be read count 0 and are reported.
TEST_F(SizesFixture, TotalsFollowTheSyncsCardRule) {
    struct File {
        int id;
        QString key;
        qint64 size; // -1: the file is missing
        QString location;
    };
    QList<File> files = {
        {1, "abba", 1000, {}},     {2, "ABBA", 2000, {}},       {3, "2Pac", 3000, {}},
        {4, "\u00dfx", 4000, {}},  {5, "\u00c9", 5000, {}},     {6, "E\u0301", 6000, {}},
        {7, "\ufb01", 7000, {}},   {8, "\U0001D11E", 8000, {}}, {9, "", 9000, {}},
        {10, "Shared", 10000, {}}, {11, "Missing", -1, {}},     {12, "Broken", -1, "file:///x/%ZZ.mp3"},
        {13, "Zed", 13000, {}},
    };
    QList<fixture::Track> tracks;
    for (File& f : files) {
        if (f.location.isEmpty()) {
            const QString path =
                music + QStringLiteral("/%1/%2.mp3").arg(f.id % 2 ? "odd" : "even").arg(f.id);
            if (f.size >= 0)
                musicFile(path, f.size);
            f.location = fileUrl(path);
        }
        tracks << track(f.id, f.key, f.location);
    }
    const QList<QPair<QString, QList<int>>> playlists = {
        {"P1", {1, 2, 10, 11}}, {"P2", {3, 4, 5, 10, 11}}, {"P3", {6, 7, 8, 9, 10, 12, 13}}};
    loadLibrary(tracks, playlists);
    state().syncErrorCount() = 0;
    calculate();

    EXPECT_EQ(show(totals()),
              show(letters({{0, 3000}, {4, 6000}, {5, 7000}, {18, 14000}, {25, 13000}, {26, 16000}})));
    EXPECT_EQ(state().overallProgressNumber(), 59000u);
    for (int cutoff : {0, 13, 26}) {
        quint64 expected[3] = {0, 0, 0};
        for (const File& f : files)
            if (!f.key.isEmpty() && f.size > 0)
                expected[library::cardForSortKey(f.key, cutoff)] += f.size;
        const LetterTotals t = totals();
        const syncengine::CardSums sums = syncengine::cardSums(&t, cutoff);
        EXPECT_EQ(sums.card1, expected[1]) << cutoff;
        EXPECT_EQ(sums.card2, expected[2]) << cutoff;
    }
    EXPECT_EQ(sizes->commonMusicRoot(), music + QLatin1Char('/'));
    ASSERT_EQ(errorLines().size(), 2) << errorLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(errorLines().at(0),
              QStringLiteral("#ERROR:  Cant get info on: T11 at %1/odd/11.mp3  No such file or directory")
                  .arg(music));
    EXPECT_TRUE(
        errorLines().at(1).startsWith(QStringLiteral("#ERROR:  Cant get info on: T12 at /x/%ZZ.mp3  ")));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !tc.ui.alerts().isEmpty(); }));
    EXPECT_TRUE(tc.ui.alerts().at(0).informativeText.contains(QStringLiteral("music files for 2 tracks")));
    EXPECT_EQ(state().syncErrorCount().load(), 0);
    EXPECT_TRUE(state().sizesReady().load());

    // With "All Quiven Music" only that playlist is walked; the shared folder only narrows.
    loadLibrary(tracks, playlists, {{"All Quiven Music", {1, 3, 10}}});
    calculate();
    EXPECT_EQ(show(totals()), show(letters({{0, 1000}, {18, 10000}, {26, 3000}})));
    EXPECT_EQ(sizes->commonMusicRoot(), music + QLatin1Char('/'));
}

TEST_F(SizesFixture, RecordsWithoutKeyOrLocationAddNothing) {
    const QString path = musicFile(QStringLiteral("a/1.mp3"), 500);
    SizeCalculation::Tally t;
    library::TrackRecord noKey;
    noKey.insert(u"Location", fileUrl(path));
    noKey.insert(u"Name", QStringLiteral("No key"));
    sizes->countTrack(t, noKey);
    library::TrackRecord again = noKey;
    again.insert(u"SortKey", QStringLiteral("Abba"));
    sizes->countTrack(t, again); // the Location was counted already
    // So was its file, whatever form of file URL names it.
    library::TrackRecord localhost = again;
    localhost.insert(u"Location", QStringLiteral("file://localhost") + fileUrl(path).mid(7));
    sizes->countTrack(t, localhost);
    library::TrackRecord noLocation;
    noLocation.insert(u"SortKey", QStringLiteral("Abba"));
    sizes->countTrack(t, noLocation);
    EXPECT_EQ(show(t.letters), show(LetterTotals{}));
    EXPECT_EQ(t.counted, QSet<QString>{path});
    EXPECT_EQ(t.visited, 4);
    EXPECT_EQ(t.failures, 0);
    EXPECT_EQ(sizes->commonMusicRoot(), path);
}

// A library made on a Mac names its files decomposed (NFD); here they may be spelt composed, or
// the other way round: either way the file is found and counted.
TEST_F(SizesFixture, AFileSpeltInTheOtherNormalFormIsCounted) {
    SizeCalculation::Tally t;
    const QString name = QStringLiteral("Bj\u00f6rk/D\u00e9but/Cr\u00e8me.mp3");
    const QString forms[] = {name.normalized(QString::NormalizationForm_C),
                             name.normalized(QString::NormalizationForm_D)};
    for (int i = 0; i < 2; ++i) {
        musicFile(QStringLiteral("%1/").arg(i) + forms[i], 100 * (i + 1));
        library::TrackRecord r;
        r.insert(u"Location", fileUrl(music + QStringLiteral("/%1/").arg(i) + forms[1 - i]));
        r.insert(u"SortKey", QStringLiteral("Bjork"));
        sizes->countTrack(t, r);
    }
    EXPECT_EQ(show(t.letters), show(letters({{1, 300}})));
    EXPECT_EQ(t.failures, 0);
}

// Requests gathered for a while start one run; a request while one runs is dropped; the window
// sees the run in the order the steps make their changes.
TEST_F(SizesFixture, OneRunPerBurstAndTheWindowSequence) {
    musicFile(QStringLiteral("a/1.mp3"), 1000);
    loadLibrary({track(1, QStringLiteral("Abba"), fileUrl(music + QStringLiteral("/a/1.mp3")))},
                {{"P1", {1}}}, {{"Other", {1}}});
    platform::Semaphore release;
    std::atomic<bool> holding{false};
    onUnlock = [&] {
        holding = true;
        release.wait();
    };
    const qsizetype mark = tc.board.writes().size();
    sizes->calculateAllSizes();
    sizes->calculateAllSizes();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return holding.load(); }));
    EXPECT_TRUE(state().sizeTaskRunning().load());
    sizes->calculateAllSizes();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !sizes->requestPending(); }));
    release.signal();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return runsEnded() == 1; }));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return ctx().queues().bcalc().isIdle(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(unlockCalls.load(), 1);
    EXPECT_FALSE(sizes->requestPending());

    const QString loading = QStringLiteral("Loading sizes of all music across storage locations...");
    const QStringList expected = {
        "playlistCounts 2 1",
        "sortOrderEnabled false",
        "progressText " + loading,
        "goEnabled false",
        "progressText " + loading,
        "goEnabled false",
        // The playlist's listing hides the bar at its end, before the calculation shows it.
        "batchBarShown false",
        "batchBarShown true",
        "progressText Calculating sizes of all music across storage locations...",
        "batchBarShown false",
        "hook updateDistributionWithValue 13",
        "sortOrderEnabled true",
        "progressText Done calculating sizes.",
        "hook updateGoButtonWith GO|shown|enabled|Done calculating sizes",
        "hook bindTableView",
    };
    // The bar's values come as often as the calculation counts; the rest comes once each.
    QStringList seen = sequence(mark);
    const QStringList kinds = {"playlistCounts", "sortOrderEnabled", "progressText",
                               "goEnabled",      "batchBarShown",    "hook"};
    seen.removeIf(
        [&kinds](const QString& line) { return !kinds.contains(line.section(QLatin1Char(' '), 0, 0)); });
    EXPECT_EQ(seen, expected);
    // A library file gives no item count: the bar's maximum stays 0 and nothing divides by it.
    EXPECT_EQ(ctx().board().snapshot().batchBar.maximum, 0.0);
    // The card titles followed the count while it ran; the end's display, without card sizes or
    // chosen drives, empties them.
    EXPECT_TRUE(sequence().contains(QStringLiteral("cardTitle 1 CARD1 ~1000 bytes")));
    EXPECT_EQ(ctx().board().snapshot().card(1).title, QString());
}

// Unreadable files are the calculation's own business: logged and counted there, one alert at the
// end; a sync's error count and stop request are neither read nor changed.
TEST_F(SizesFixture, UnreadableFilesAreCountedByTheCalculationAlone) {
    QList<fixture::Track> tracks;
    QList<int> ids;
    for (int i = 1; i <= 12; ++i) {
        tracks << track(i, QStringLiteral("Gone"), fileUrl(music + QStringLiteral("/gone/%1.mp3").arg(i)));
        ids << i;
    }
    musicFile(QStringLiteral("here/13.mp3"), 4096);
    tracks << track(13, QStringLiteral("Here"), fileUrl(music + QStringLiteral("/here/13.mp3")));
    ids << 13;
    loadLibrary(tracks, {{"P1", ids}});
    state().syncErrorCount() = 3;
    state().setMustStop(true); // left by a stopped sync
    calculate();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !tc.ui.alerts().isEmpty(); }));
    testsupport::processEventsUntil([] { return false; }, 200);

    EXPECT_EQ(errorLines().size(), 12);
    ASSERT_EQ(tc.ui.alerts().size(), 1);
    const core::Alert alert = tc.ui.alerts().at(0);
    EXPECT_EQ(alert.message, QStringLiteral("Music files missing/inaccessible"));
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("Continue")});
    EXPECT_EQ(alert.informativeText,
              QStringLiteral(
                  "Quiven was unable to find the music files for 12 tracks in your playlists. Your library "
                  "may reference songs on drives that are not connected, or songs that have been "
                  "moved/deleted...\n\nYou should fix these issues before syncing by finding the files in "
                  "the Music app or removing them from the playlists.\n\nSee the error log window for more "
                  "details."));
    EXPECT_EQ(state().syncErrorCount().load(), 3);
    EXPECT_TRUE(state().mustStop());
    EXPECT_EQ(show(totals()), show(letters({{7, 4096}})));
}

// On a machine with two processors each playlist waits; a quit during that wait ends the run at
// once (the test's time limit is the proof), and nothing is published as complete.
TEST_F(SlowMachine, AQuitEndsThePause) {
    musicFile(QStringLiteral("a/1.mp3"), 1000);
    loadLibrary({track(1, QStringLiteral("Abba"), fileUrl(music + QStringLiteral("/a/1.mp3")))},
                {{"P1", {1}}});
    settings().set(core::keys::SlowWaitTimer, 3600.0);
    sizes->calculateAllSizes();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return sizes->pausesResting() == 1; }));
    sizes->shutDown(); // returns once the run has ended
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return ctx().queues().bcalc().isIdle(); }));
    EXPECT_EQ(sizes->pausesResting(), 0);
    EXPECT_FALSE(state().sizeTaskRunning().load());
    EXPECT_FALSE(state().sizesCalculating().load());
    EXPECT_FALSE(state().sizesReady().load());
    EXPECT_EQ(show(totals()), show(LetterTotals{}));
    // Later requests start nothing.
    sizes->calculateAllSizes();
    EXPECT_FALSE(sizes->requestPending());
}

// The additional folder: the sort field picks the path level, "the " goes on request, hidden
// folders are walked and hidden files skipped, a link back up is not followed.
TEST_F(SizesFixture, AdditionalFolderByTheSortField) {
    const QString extra = tc.home.path() + QStringLiteral("/Extra");
    musicFile(extra + QStringLiteral("/Muse/Drones/x.mp3"), 100);
    musicFile(extra + QStringLiteral("/The Cure/Disintegration/y.mp3"), 200);
    musicFile(extra + QStringLiteral("/.secret/Album/z.mp3"), 800);
    musicFile(extra + QStringLiteral("/Muse/Drones/.hidden.mp3"), 400);
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), extra + QStringLiteral("/Muse/loop")));
    setAdditionalFolder(extra);

    struct Case {
        QVariant sortDescriptor;
        bool removeThe;
        LetterTotals expected;
    };
    const LetterTotals byArtist = letters({{12, 100}, {19, 200}, {26, 800}});
    const Case cases[] = {
        {QVariant(), false, byArtist},
        {QStringLiteral("Artist"), false, byArtist},
        {QStringLiteral("Album Artist"), false, byArtist},
        {QStringLiteral("Genre"), false, byArtist},
        {QStringLiteral("Album"), false, letters({{3, 300}, {0, 800}})},
        {QStringLiteral("Name"), false, letters({{23, 100}, {24, 200}, {25, 800}})},
        {QStringLiteral("Artist"), true, letters({{12, 100}, {2, 200}, {26, 800}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sortDescriptor.toString().toStdString() + (c.removeThe ? " removeThe" : ""));
        settings().setAnyValue(core::keys::SortDescriptor, c.sortDescriptor);
        settings().set(core::keys::RemoveThe, c.removeThe);
        calculate();
        EXPECT_EQ(show(totals()), show(c.expected));
        // An absent sort field is read as "Album Artist", as the sync's scan reads it, not stored.
        EXPECT_EQ(settings().has(core::keys::SortDescriptor), c.sortDescriptor.isValid());
    }
    // No library file was counted: the shared music folder stays unknown.
    EXPECT_TRUE(sizes->commonMusicRoot().isNull());

    // A folder path of five characters is not walked.
    QTemporaryFile inTmp(QStringLiteral("/tmp/quiven-sizes-XXXXXX.mp3"));
    ASSERT_TRUE(inTmp.open());
    inTmp.write("0123456789");
    inTmp.flush();
    setAdditionalFolder(QStringLiteral("/tmp/"));
    ASSERT_EQ(QUrl::fromLocalFile(QStringLiteral("/tmp/")).toLocalFile().size(), 5);
    calculate();
    EXPECT_EQ(show(totals()), show(LetterTotals{}));
}

// A file right inside a top-level folder has an empty artist level: it counts under 26.
TEST_F(SizesFixture, AdditionalFileInATopLevelFolder) {
    if (!testsupport::inPrivateMountNamespace() || !QFileInfo(QStringLiteral("/media")).isDir()) {
        if (testsupport::cardsRequired())
            FAIL() << "a private mount namespace and /media are required (CI=true)";
        GTEST_SKIP() << "needs root for a tmpfs on /media in a private mount namespace";
    }
    ASSERT_EQ(::mount("tmpfs", "/media", "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    struct Unmount {
        ~Unmount() { ::umount2("/media", MNT_DETACH); }
    } unmount;
    musicFile(QStringLiteral("/media/x.mp3"), 300);
    musicFile(QStringLiteral("/media/Abba/Gold/y.mp3"), 50);
    setAdditionalFolder(QStringLiteral("/media"));
    calculate();
    EXPECT_EQ(show(totals()), show(letters({{26, 300}, {0, 50}})));
}

// Going away with a request still waiting for its timer starts nothing later.
TEST_F(SizesFixture, TeardownDropsAPendingRequest) {
    setAdditionalFolder(tc.home.path());
    sizes->calculateAllSizes();
    ASSERT_TRUE(sizes->requestPending());
    split.reset();
    sizes.reset();
    testsupport::processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(unlockCalls.load(), 0);
    EXPECT_FALSE(state().sizesCalculating().load());
    EXPECT_TRUE(ctx().queues().bcalc().isIdle());
}
