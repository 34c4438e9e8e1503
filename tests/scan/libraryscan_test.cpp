// The library scan end to end: a library file naming real files, both side databases, and the
// rows, errors and displays the scan leaves.

#include "scanfixture.h"

#include "library/transcoderules.h"
#include "platform/bookmarkdata.h"
#include "platform/hopswaiting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {
QString key(const QString& path) {
    return path.toLower();
}
} // namespace

TEST_F(ScanFixture, RowsGoToTheirCardsOnceEach) {
    const QString abba = musicFile(QStringLiteral("Abba/Gold/Dancing Queen.mp3"), 1000);
    const QString nirvana = musicFile(QStringLiteral("Nirvana/Nevermind/Lithium.mp3"), 2000);
    const QString tencc = musicFile(QStringLiteral("10cc/Sheet Music/Wall Street Shuffle.mp3"), 3000);
    const QString zappa = musicFile(QStringLiteral("Zappa/Apostrophe/Cosmik Debris.mp3"), 4000);
    // Beside Abba's file lies "Dancing Queen 1.mp3": the library holds a duplicate file.
    musicFile(QStringLiteral("Abba/Gold/Dancing Queen 1.mp3"), 1000);
    const QString gone = music + QStringLiteral("/Missing/Gone/Nowhere.mp3");
    writeLibrary({track(1, "Abba", "Gold", "Dancing Queen", fileUrl(abba)),
                  track(2, "Nirvana", "Nevermind", "Lithium", fileUrl(nirvana)),
                  track(3, "10cc", "Sheet Music", "Wall Street Shuffle", fileUrl(tencc)),
                  track(4, "Missing", "Gone", "Nowhere", fileUrl(gone)),
                  track(5, "Nobody", "Nothing", "No Location", QString()),
                  track(6, "Broken", "Bytes", "Bad Escape", QStringLiteral("file:///x/bad%ZZname.mp3")),
                  track(7, "Zappa", "Apostrophe", "Cosmik Debris", fileUrl(zappa))},
                 {{QStringLiteral("Road Trip"), {1, 2, 7, 4}}, {QStringLiteral("Second"), {7, 3, 5, 6, 4}}});
    ASSERT_TRUE(loadXml());

    struct Expect {
        int cutoff;
        QStringList side1, side2;
    };
    const QString d1 = root(1), d2 = root(2);
    const QString abbaDest = d1 + QStringLiteral("/Abba/Gold/Dancing Queen.mp3");
    // The missing file keeps a row (without sizes), so that its copy on the card stays.
    const QList<Expect> expectations = {
        {13,
         {abbaDest, "/Missing/Gone/Nowhere.mp3"},
         {"/Nirvana/Nevermind/Lithium.mp3", "/10cc/Sheet Music/Wall Street Shuffle.mp3",
          "/Zappa/Apostrophe/Cosmik Debris.mp3"}},
        {0,
         {},
         {"/Abba/Gold/Dancing Queen.mp3", "/Nirvana/Nevermind/Lithium.mp3",
          "/10cc/Sheet Music/Wall Street Shuffle.mp3", "/Zappa/Apostrophe/Cosmik Debris.mp3",
          "/Missing/Gone/Nowhere.mp3"}},
        {26,
         {"/Abba/Gold/Dancing Queen.mp3", "/Nirvana/Nevermind/Lithium.mp3",
          "/10cc/Sheet Music/Wall Street Shuffle.mp3", "/Zappa/Apostrophe/Cosmik Debris.mp3",
          "/Missing/Gone/Nowhere.mp3"},
         {}},
    };
    for (const Expect& e : expectations) {
        SCOPED_TRACE(e.cutoff);
        settings().set(core::keys::Cutoff, e.cutoff);
        ctx().syncState().syncErrorCount().store(0);
        freshDatabases();
        tc.board.clear();
        runLibraryScan();
        QStringList side1, side2;
        for (const QVariantMap& r : rows(1))
            side1 << r.value(QStringLiteral("filepath")).toString();
        for (const QVariantMap& r : rows(2))
            side2 << r.value(QStringLiteral("filepath")).toString();
        QStringList want1, want2;
        for (const QString& p : e.side1)
            want1 << (p.startsWith(d1) ? p : d1 + p);
        for (const QString& p : e.side2)
            want2 << d2 + p;
        EXPECT_EQ(sorted(side1), sorted(want1));
        EXPECT_EQ(sorted(side2), sorted(want2));
        // The missing file (counted once, though both playlists hold it), the record without a
        // location and the location that is no path.
        EXPECT_EQ(errors(), 3);
        EXPECT_FALSE(ctx().syncState().libraryScanActive().load());
        const int missingSide = e.cutoff == 0 ? 2 : 1;
        const QVariantMap missing = rows(missingSide)
                                        .value(key((missingSide == 1 ? d1 : d2) +
                                                   QStringLiteral("/Missing/Gone/Nowhere.mp3")));
        ASSERT_FALSE(missing.isEmpty());
        EXPECT_TRUE(missing.value(QStringLiteral("OSXsize")).isNull());
    }

    // At cutoff 26 everything is on card 1. Zappa lies in both playlists: one row, the first's name.
    const QVariantMap z = rows(1).value(key(d1 + QStringLiteral("/Zappa/Apostrophe/Cosmik Debris.mp3")));
    EXPECT_EQ(z.value(QStringLiteral("playlistName")).toString(), QStringLiteral("Road Trip"));
    EXPECT_EQ(z.value(QStringLiteral("OSXsize")).toLongLong(), 4000);
    EXPECT_EQ(z.value(QStringLiteral("sourceFile")).toString(), zappa);

    EXPECT_TRUE(
        logged(QStringLiteral("Could not read a track 'Nowhere' by 'Missing' in playlist 'Road Trip': ")));
    EXPECT_TRUE(logged(QStringLiteral("'Nowhere'will not be copied.")));
    EXPECT_TRUE(
        logged(QStringLiteral("does not contain a file location for the song No Location by Nobody")));
    EXPECT_TRUE(logged(QStringLiteral("Could not read a track 'Bad Escape'")));
    EXPECT_TRUE(logged(QStringLiteral("A duplicate file was found for a song in playlist")));
    EXPECT_TRUE(ctx().syncState().duplicatesFound().load());

    // The first file asked for the access to the first two folders below the root, once.
    const QStringList parts = music.split(QLatin1Char('/'));
    const QString asked = QLatin1Char('/') + parts.at(1) + QLatin1Char('/') + parts.at(2);
    EXPECT_TRUE(lib->access.grantedMusicFolders().contains(asked));
    int accessAlerts = 0;
    for (const core::Alert& a : tc.ui.alerts())
        if (a.message == QLatin1String("Found a new music location!") && a.informativeText.contains(asked))
            ++accessAlerts;
    EXPECT_EQ(accessAlerts, 1);

    // The displays of the last scan: each playlist's start in order (between them the tracks as
    // they are checked), the end, and the bar full.
    const core::StatusRow library = core::StatusRow::Library;
    QStringList details = tc.board.details(library);
    details.removeIf([](const QString& d) { return d.contains(QLatin1String(" / ")); });
    EXPECT_EQ(details, (QStringList{QStringLiteral("Reading tracks for \"Road Trip\" from the Music App..."),
                                    QStringLiteral("Checking \"Road Trip\" & Artwork"),
                                    QStringLiteral("Reading tracks for \"Second\" from the Music App..."),
                                    QStringLiteral("Checking \"Second\" & Artwork"), QString(),
                                    QStringLiteral("Done scanning music playlists and album covers...")}));
    const core::StatusRowView shown = ctx().board().snapshot().row(library);
    EXPECT_EQ(shown.bar, (core::StatusBar{100, 0, 100, true}));
    EXPECT_EQ(shown.barText, QString());

    // Read through the native library, the file met again is not entered again either, and the
    // row keeps the first playlist's name and its bookmark.
    ASSERT_TRUE(openNative());
    ctx().syncState().syncErrorCount().store(0);
    freshDatabases();
    runLibraryScan();
    // The missing file, once; the records without a usable location are not songs to it.
    EXPECT_EQ(errors(), 1);
    QStringList nativeRows;
    for (const QVariantMap& r : rows(1))
        nativeRows << r.value(QStringLiteral("filepath")).toString();
    QStringList want;
    for (const QString& p : expectations.last().side1)
        want << d1 + p;
    EXPECT_EQ(sorted(nativeRows), sorted(want));
    EXPECT_TRUE(rows(2).isEmpty());
    const QVariantMap nz = rows(1).value(key(d1 + QStringLiteral("/Zappa/Apostrophe/Cosmik Debris.mp3")));
    EXPECT_EQ(nz.value(QStringLiteral("playlistName")).toString(), QStringLiteral("Road Trip"));
    EXPECT_FALSE(nz.value(QStringLiteral("SandBoxBookMark")).toByteArray().isEmpty());
}

// The check for a "NAME 1.EXT" beside each track answers from a listing of the track's folder
// once the folder has shown a second track, and from the file itself otherwise: each case is
// reported as the file system would answer for that one path, in every scan anew.
TEST_F(ScanFixture, DuplicateFilesAreFoundBesideEachTrack) {
    struct Folder {
        QString path;
        QStringList tracks;   // in the playlist's order
        QStringList extra;    // files beside them
        QStringList dangling; // links to nothing beside them
        QStringList reported; // the duplicates the scan must name
    };
    const QList<Folder> folders = {
        // A folder holding one track is never listed: the file is looked at.
        {"Solo/One", {"Alone"}, {"Alone 1.mp3"}, {}, {"Alone 1.mp3"}},
        {"Solo/Two", {"Lonely"}, {}, {}, {}},
        // The listing finds numbered names: each track's own duplicate is looked for.
        {"Many/Album",
         {"First", "Second", "Third"},
         {"Second 1.mp3", "First 1.mp3"},
         {},
         {"First 1.mp3", "Second 1.mp3"}},
        {"Many/Other",
         {"Left", "Right", "Middle"},
         {"Unrelated 1.mp3", "right 1.mp3", "Middle 1.m4a"},
         {},
         {}},
        // No numbered name at all.
        {"Many/Clean", {"Up", "Down", "Across"}, {"Up 2.mp3", "Down1.mp3"}, {}, {}},
        // A link to nothing is no file, as for a look at the path itself.
        {"Many/Links", {"Here", "There"}, {}, {"There 1.mp3"}, {}},
    };
    QList<fixture::Track> tracks;
    QList<int> ids;
    for (const Folder& f : folders) {
        for (const QString& t : f.tracks) {
            const int id = int(tracks.size()) + 1;
            tracks << track(id, f.path.section(QLatin1Char('/'), 0, 0), f.path.section(QLatin1Char('/'), 1),
                            t,
                            fileUrl(musicFile(f.path + QLatin1Char('/') + t + QStringLiteral(".mp3"), 500)));
            ids << id;
        }
        for (const QString& e : f.extra)
            musicFile(f.path + QLatin1Char('/') + e, 500);
        for (const QString& d : f.dangling)
            ASSERT_TRUE(QFile::link(music + QStringLiteral("/nothing/here.mp3"),
                                    music + QLatin1Char('/') + f.path + QLatin1Char('/') + d));
    }
    writeLibrary(tracks, {{QStringLiteral("Everything"), ids}});
    ASSERT_TRUE(loadXml());

    const auto reports = [this](const QString& duplicate) {
        qsizetype n = 0;
        for (const QString& line : tc.ui.logLines())
            if (line.contains(QLatin1String("A duplicate file was found")) &&
                line.trimmed().endsWith(QLatin1String("  ") + duplicate))
                ++n;
        return n;
    };
    runLibraryScan();
    for (const Folder& f : folders) {
        SCOPED_TRACE(qPrintable(f.path));
        QStringList candidates = f.extra + f.dangling;
        for (const QString& t : f.tracks)
            candidates << t + QStringLiteral(" 1.mp3");
        for (const QString& c : candidates)
            EXPECT_EQ(reports(music + QLatin1Char('/') + f.path + QLatin1Char('/') + c),
                      f.reported.contains(c) ? 1 : 0)
                << qPrintable(c);
    }
    EXPECT_TRUE(ctx().syncState().duplicatesFound().load());

    // The next scan looks again: a duplicate gone since is not reported, a new one is, in a
    // folder listed without any numbered name before and in one of a single track.
    ASSERT_TRUE(QFile::remove(music + QStringLiteral("/Many/Album/Second 1.mp3")));
    musicFile(QStringLiteral("Many/Clean/Across 1.mp3"), 500);
    musicFile(QStringLiteral("Solo/Two/Lonely 1.mp3"), 500);
    ctx().syncState().duplicatesFound().store(false);
    freshDatabases();
    runLibraryScan();
    EXPECT_EQ(reports(music + QStringLiteral("/Many/Album/Second 1.mp3")), 1);
    EXPECT_EQ(reports(music + QStringLiteral("/Many/Album/First 1.mp3")), 2);
    EXPECT_EQ(reports(music + QStringLiteral("/Many/Clean/Across 1.mp3")), 1);
    EXPECT_EQ(reports(music + QStringLiteral("/Solo/Two/Lonely 1.mp3")), 1);
    EXPECT_TRUE(ctx().syncState().duplicatesFound().load());
}

TEST_F(ScanFixture, CardsWithoutARootAndPodcasts) {
    const QString a = musicFile(QStringLiteral("Abba/Gold/One.mp3"), 100);
    const QString n = musicFile(QStringLiteral("Nirvana/Nevermind/Two.mp3"), 100);
    const QString pod = musicFile(QStringLiteral("Podcasts/Show/ep.m4a"), 100);
    QList<fixture::Track> tracks{track(1, "Abba", "Gold", "One", fileUrl(a)),
                                 track(2, "Nirvana", "Nevermind", "Two", fileUrl(n)),
                                 track(3, "Pod Host", "The Show", "Episode 1", fileUrl(pod))};
    tracks[2].podcast = true;
    // With an "All Quiven Music" playlist only it and, as the settings allow, the podcasts are
    // scanned: the sync folder's own playlist is not.
    writeLibrary(tracks, {{QStringLiteral("Mix"), {2}}},
                 {{QStringLiteral("All Quiven Music"), {1, 2}}, {QStringLiteral("Podcasts"), {3}}});
    settings().set(core::keys::SyncPodcasts, true);
    // Card 2 has no volume: its root is the bare mount base, which names no card.
    settings().set(core::keys::Card2DriveName, QString());
    ASSERT_TRUE(loadXml());
    runLibraryScan();
    EXPECT_EQ(rows(1).keys(), QStringList{key(root(1) + QStringLiteral("/Abba/Gold/One.mp3"))});
    EXPECT_TRUE(rows(2).isEmpty());
    // Nirvana and the podcast (sort key "Pod Host") belong on card 2.
    EXPECT_EQ(errors(), 2);
    EXPECT_TRUE(logged(QStringLiteral("belongs on card 2, which has no known place")));

    settings().set(core::keys::Card2DriveName, QStringLiteral("CARD2"));
    ctx().syncState().syncErrorCount().store(0);
    freshDatabases();
    runLibraryScan();
    EXPECT_EQ(errors(), 0);
    EXPECT_EQ(rows(2)
                  .value(key(root(2) + QStringLiteral("/Pod Host/The Show/Episode 1.m4a")))
                  .value(QStringLiteral("playlistName"))
                  .toString(),
              QStringLiteral("Podcasts"));
    EXPECT_EQ(rows(2)
                  .value(key(root(2) + QStringLiteral("/Nirvana/Nevermind/Two.mp3")))
                  .value(QStringLiteral("playlistName"))
                  .toString(),
              QStringLiteral("All Quiven Music"));
}

TEST_F(ScanFixture, AStopEmptiesBothSidesAndTheNextScanRunsAgain) {
    QList<fixture::Track> tracks;
    QList<int> ids;
    const QStringList artists{"Abba", "Nirvana", "Blondie", "Queen", "Cher", "Yes"};
    for (int i = 0; i < artists.size(); ++i) {
        tracks << track(i + 1, artists[i], "Album", "Song",
                        fileUrl(musicFile(artists[i] + "/Album/Song.mp3", 500)));
        ids << i + 1;
    }
    writeLibrary(tracks, {{QStringLiteral("All"), ids}});
    ASSERT_TRUE(loadXml());
    lib->access.addGrantedMusicFolder(music);

    // A scan already running: a second call returns at once.
    ctx().syncState().libraryScanActive().store(true);
    runLibraryScan();
    EXPECT_EQ(rows(1).size() + rows(2).size(), 0);
    ctx().syncState().libraryScanActive().store(false);

    // The card scans enter what they find beside the library scan; a stop empties both sides.
    db->insertItemFromDap(root(1) + QStringLiteral("/On/Card/a.mp3"), 10, QDateTime::currentDateTimeUtc(), 1,
                          0);
    db->insertItemFromDap(root(2) + QStringLiteral("/On/Card/b.mp3"), 10, QDateTime::currentDateTimeUtc(), 2,
                          0);
    // The stop comes while the fourth track is placed (both cards' roots are asked first).
    onRoot = [this](int) {
        if (rootCalls.load() == 2 + 4)
            ctx().syncState().setMustStop(true);
    };
    tc.board.clear();
    runLibraryScan();
    EXPECT_EQ(rows(1).size() + rows(2).size(), 0);
    EXPECT_FALSE(ctx().syncState().libraryScanActive().load());
    EXPECT_FALSE(tc.board.details(core::StatusRow::Library)
                     .contains(QStringLiteral("Done scanning music playlists and album covers...")));

    onRoot = nullptr;
    ctx().syncState().setMustStop(false);
    runLibraryScan();
    EXPECT_EQ(rows(1).size(), 3); // Abba, Blondie, Cher
    EXPECT_EQ(rows(2).size(), 3); // Nirvana, Queen, Yes
}

TEST_F(ScanFixture, SizeRecordsOfEarlierConversions) {
    settings().set(core::keys::CompressTarget, true);
    settings().set(core::keys::TypeOfTranscode, QStringLiteral("MP3"));
    settings().set(core::keys::CompressRate, QStringLiteral("256"));
    settings().set(core::keys::Capitalizeint, qint64(1));
    settings().set(core::keys::Cutoff, 26);
    const QString cache = ctx().cacheFolders().tempCompressDataLocation();
    auto record = [&](const QString& source, const QByteArray& content, bool withRate = true) {
        const auto names = library::transcodeSizeRecordNames(cache, QStringLiteral("file://") + source,
                                                             QStringLiteral("256"), false, QString());
        ASSERT_TRUE(names);
        const QString path = withRate ? names->current : names->withoutRate;
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(fixture::writeFile(path, content));
    };
    struct Case {
        const char* name;
        qint64 fileSize;
        QByteArray record;
        bool withRate;
        qint64 copy, source;
    };
    const Case cases[] = {
        {"Matching", 9000000, "4000000\n9000000", true, 4000000, 9000000},
        {"Changed", 8000000, "4000000\n9000000", true, 8000000, 9000000},
        {"Trailing", 9000000, "4000000\n9000000\n", true, 0, 9000000},
        {"Older", 9000000, "3000000\n9000000", false, 3000000, 9000000},
        {"None", 5000000, QByteArray(), true, 5000000, 5000000},
    };
    QList<fixture::Track> tracks;
    QList<int> ids;
    int id = 1;
    for (const Case& c : cases) {
        const QString path = musicFile(QStringLiteral("Artist/Album/%1.m4a").arg(c.name), c.fileSize);
        if (!c.record.isEmpty())
            record(path, c.record, c.withRate);
        tracks << track(id, "Artist", "Album", c.name, fileUrl(path));
        ids << id++;
    }
    // A file of the target type is copied as it is.
    tracks << track(id, "Artist", "Album", "Plain",
                    fileUrl(musicFile(QStringLiteral("Artist/Album/Plain.mp3"), 700)));
    ids << id;
    // The all-music playlist, which multi-player mode below still finds.
    writeLibrary(tracks, {}, {{QStringLiteral("All Quiven Music"), ids}});
    ASSERT_TRUE(loadXml());
    runLibraryScan();
    const QMap<QString, QVariantMap> side = rows(1);
    for (const Case& c : cases) {
        // The title case makes "m4a" into "M4A": the "4" is no letter.
        const QString stored = root(1) + QStringLiteral("/Artist/Album/%1.M4A").arg(c.name);
        const QVariantMap row = side.value(key(root(1) + QStringLiteral("/Artist/Album/%1.Mp3").arg(c.name)));
        ASSERT_FALSE(row.isEmpty()) << c.name;
        EXPECT_EQ(row.value(QStringLiteral("filepath")).toString(), stored) << c.name;
        EXPECT_EQ(row.value(QStringLiteral("OSXsize")).toLongLong(), c.copy) << c.name;
        EXPECT_EQ(row.value(QStringLiteral("OSXOsize")).toLongLong(), c.source) << c.name;
    }
    EXPECT_EQ(
        side.value(key(root(1) + QStringLiteral("/Artist/Album/Plain.Mp3"))).value(QStringLiteral("OSXsize")),
        700);

    // In multi-player mode the record lies in the player's folder.
    settings().set(core::keys::MultiDAP, true);
    settings().setDapCode(QStringLiteral("X1"));
    const QString matching = music + QStringLiteral("/Artist/Album/Matching.m4a");
    const auto names = library::transcodeSizeRecordNames(cache, QStringLiteral("file://") + matching,
                                                         QStringLiteral("256"), true, QStringLiteral("X1"));
    ASSERT_TRUE(names);
    QDir().mkpath(QFileInfo(names->current).path());
    ASSERT_TRUE(fixture::writeFile(names->current, "1234\n9000000"));
    freshDatabases();
    runLibraryScan();
    EXPECT_EQ(rows(1)
                  .value(key(root(1) + QStringLiteral("/Artist/Album/Matching.Mp3")))
                  .value(QStringLiteral("OSXsize")),
              1234);
}

TEST_F(ScanFixture, TeardownWithScansQueuedAndResting) {
    QList<fixture::Track> tracks;
    for (int i = 1; i <= 3; ++i)
        tracks << track(i, "Abba", "Album", QStringLiteral("Song %1").arg(i),
                        fileUrl(musicFile(QStringLiteral("Abba/Album/Song %1.mp3").arg(i), 500)));
    writeLibrary(tracks, {{QStringLiteral("All"), {1, 2, 3}}});
    ASSERT_TRUE(loadXml());
    lib->access.addGrantedMusicFolder(music);
    // Two processors and a long pause: the scan rests after its first track, once a second has
    // passed since its track list was read.
    cpuCount = 2;
    slowWaitTimer = 600.0;
    onRoot = [this](int) {
        if (rootCalls.load() == 1)
            QThread::msleep(1100);
    };
    auto queued = std::make_shared<std::atomic<int>>(0);
    library::LibraryScan* s = scan.get();
    for (int i = 0; i < 2; ++i)
        ctx().queues().scanItunes().async([s, queued] {
            s->buildDatabaseFromiTunes(1, 1, true);
            ++*queued;
        });
    // What the card scans entered meanwhile: a stop empties it too.
    db->insertItemFromDap(root(1) + QStringLiteral("/On/Card/x.mp3"), 10, QDateTime::currentDateTimeUtc(), 1,
                          0);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return throttle->resting() == 1; }, 60000));
    // The scan object goes while one call rests and another waits in the queue: it wakes the
    // resting one and waits for both, which end as a stop does.
    scan.reset();
    EXPECT_EQ(queued->load(), 2);
    EXPECT_EQ(rows(1).size() + rows(2).size(), 0);
    EXPECT_FALSE(ctx().syncState().libraryScanActive().load());
}

TEST_F(ScanFixture, ShutDownEndsAScanWaitingForTheMainThread) {
    const QString a = musicFile(QStringLiteral("Abba/Album/A.mp3"), 500);
    writeLibrary({track(1, "Abba", "Album", "A", fileUrl(a)), track(2, "Abba", "Album", "B", fileUrl(a))},
                 {{QStringLiteral("All"), {1, 2}}});
    ASSERT_TRUE(loadXml());
    // The scan asks the main thread for access to the music location (an alert and a panel) while
    // the quit runs there: the quit serves the request and the scan ends.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    library::LibraryScan* s = scan.get();
    ctx().queues().scanItunes().async([s, finished] {
        s->buildDatabaseFromiTunes(1, 1, true);
        finished->store(true);
    });
    // The main thread handles no events until the request waits for it: handled earlier, the
    // request would be answered before the quit, and the scan would end on its own with its rows.
    QDeadlineTimer asked(60000);
    while (platform::mainSyncHopsWaiting() == 0 && !asked.hasExpired())
        QThread::msleep(1);
    ASSERT_EQ(platform::mainSyncHopsWaiting(), 1);
    EXPECT_TRUE(libraryDoubles.panels.isEmpty());
    scan->shutDown();
    EXPECT_EQ(libraryDoubles.panels.size(), 1); // the quit answered the request
    EXPECT_TRUE(finished->load());
    EXPECT_FALSE(ctx().syncState().libraryScanActive().load());
    // Later calls return at once.
    runLibraryScan();
    EXPECT_EQ(rows(1).size() + rows(2).size(), 0);

    // The program's last step stops the work queues, which then refuse work; the scan object
    // goes after them and must not wait for a queue that will run nothing more.
    ctx().queues().tearDown();
    scan.reset();
}
