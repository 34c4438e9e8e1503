#include "harness.h"
#include "library/location.h"
#include "platform/plist.h"

#include <QFileInfo>
#include <QSet>
#include <QTimeZone>

#include <ctime>

#include <gtest/gtest.h>

using library::TrackRecord;
using library::TrackRecords;

namespace {

QStringList namesOf(const std::optional<TrackRecords>& records) {
    QStringList out;
    if (records)
        for (const TrackRecord& r : *records)
            out << r.text(u"Name");
    return out;
}

// What each mode must agree on for one playlist: names, chain and records (the keys native
// records carry; the location by the path it names).
struct View {
    QStringList names, chains, albumKeys;
    QList<QVariantMap> records;
};

View viewOf(Harness& h) {
    View v;
    const auto ids = h.lib->playlists.playlistIDs(true);
    EXPECT_TRUE(ids);
    for (const QString& id : ids.value_or(QStringList())) {
        const QString name = h.lib->playlists.playlistNameFromID(id).value_or(QString());
        v.names << name;
        v.chains << h.lib->playlists.getPathForPlaylist(id) + QLatin1Char('|') +
                        h.lib->playlists.getRootForPlaylistID(id).value_or(QStringLiteral("?"));
        const auto records = h.lib->tracks.tracksForPlaylistID(id, true, nullptr, false);
        EXPECT_TRUE(records) << name.toStdString();
        for (const TrackRecord& r : records.value_or(TrackRecords())) {
            QVariantMap m;
            for (const char* key :
                 {"Name", "Artist", "Album", "Album Artist", "Comments", "Date Added", "Date Modified",
                  "Bit Rate", "Genre", "Size", "Kind", "Sample Rate", "Track Number", "SortKey",
                  "Persistent ID", "Total Time", "Compilation"}) {
                const QString k = QString::fromLatin1(key);
                if (r.contains(k))
                    m.insert(k, r.value(k));
            }
            m.insert(QStringLiteral("path"),
                     library::filePathFromLocation(r.text(u"Location")).value_or(QStringLiteral("?")));
            m.insert(QStringLiteral("playlist"), name);
            v.records << m;
        }
    }
    v.albumKeys = h.lib->playlists.allAlbumNames().value_or(QStringList());
    return v;
}

} // namespace

TEST(Playlists, FileModeAndNativeModeGiveTheSamePlaylistsChainsAlbumsAndRecords) {
    Harness h;
    h.settings().set(core::keys::SortDescriptor, QStringLiteral("Album Artist"));
    h.settings().set(core::keys::CompilationsMode, 2);
    h.settings().set(core::keys::SyncPodcasts, true);
    h.settings().set(core::keys::SyncAudioBooks, true);
    // A stored order on one playlist, so both modes also agree on sorted lists.
    const QString sortFile =
        h.lib->tracks.playlistSettingsFilePathForPlaylist(QStringLiteral("Road Trip"), true);
    ASSERT_TRUE(platform::writePlistFile(
        sortFile, QVariantList{QStringLiteral("Album"), QStringLiteral("Track Number")}));

    ASSERT_TRUE(h.loadXml());
    const View xml = viewOf(h);
    ASSERT_TRUE(h.openNative());
    const View native = viewOf(h);

    EXPECT_EQ(xml.names, (QStringList{"Road Trip", "Deep Cuts", "Vizi Albums", "Podcasts", "Audiobooks",
                                      "Best of quiven"}));
    EXPECT_EQ(xml.names, native.names);
    EXPECT_EQ(xml.chains, (QStringList{"|Quiven", "Nested/|Quiven", "|Quiven", "|", "|", "|"}));
    EXPECT_EQ(xml.chains, native.chains);
    EXPECT_EQ(xml.albumKeys, (QStringList{"Abbey Road-The Beatles", "Stripes-Zebra", "Hits-various ARTISTS",
                                          "Hits-Other Singer", "Vintage-Oldie"}));
    EXPECT_EQ(xml.albumKeys, native.albumKeys);

    // The one designed difference: the file mode lists a file track that has no "Location";
    // the native mode lists only items with a file.
    QList<QVariantMap> xmlRecords = xml.records;
    const auto lost = std::find_if(xmlRecords.begin(), xmlRecords.end(), [](const QVariantMap& m) {
        return m.value(QStringLiteral("Name")) == QStringLiteral("Lost Track");
    });
    ASSERT_NE(lost, xmlRecords.end());
    EXPECT_EQ(lost->value(QStringLiteral("path")), QStringLiteral("?"));
    xmlRecords.erase(lost);
    // And the native table gives a record without "Album Artist" its artist, so a compilation
    // without one sorts under that artist natively and under "Compilation" from the file.
    auto byName = [](QList<QVariantMap>& list, const char* name) {
        return std::find_if(list.begin(), list.end(), [name](const QVariantMap& m) {
            return m.value(QStringLiteral("Name")) == QString::fromUtf8(name);
        });
    };
    QList<QVariantMap> nativeRecords = native.records;
    const auto xmlHit = byName(xmlRecords, "Hit Two");
    const auto nativeHit = byName(nativeRecords, "Hit Two");
    ASSERT_NE(xmlHit, xmlRecords.end());
    ASSERT_NE(nativeHit, nativeRecords.end());
    EXPECT_EQ(xmlHit->value(QStringLiteral("SortKey")), QStringLiteral("Compilation"));
    EXPECT_EQ(nativeHit->value(QStringLiteral("SortKey")), QStringLiteral("Other Singer/"));
    xmlRecords.erase(xmlHit);
    nativeRecords.erase(nativeHit);
    ASSERT_EQ(xmlRecords.size(), nativeRecords.size());
    for (qsizetype i = 0; i < xmlRecords.size(); ++i)
        EXPECT_EQ(xmlRecords.at(i), nativeRecords.at(i)) << i;

    // Road Trip in its stored order (album, then track number) and the compilation sort key.
    QStringList roadTrip;
    for (const QVariantMap& m : native.records)
        if (m.value(QStringLiteral("playlist")) == QStringLiteral("Road Trip"))
            roadTrip << m.value(QStringLiteral("Name")).toString();
    EXPECT_EQ(roadTrip, (QStringList{"Come Together", "Something", "Here Comes the Sun", "Caf\u00e9",
                                     "Cafe\u0301", "Zebra Song", "apple", "Second Hits"}));
    const auto hit = std::find_if(native.records.begin(), native.records.end(), [](const QVariantMap& m) {
        return m.value(QStringLiteral("Name")) == QStringLiteral("Hit One");
    });
    ASSERT_NE(hit, native.records.end());
    EXPECT_EQ(hit->value(QStringLiteral("SortKey")), QStringLiteral("Various Artists/"));
}

TEST(Playlists, SyncFolderFollowsPlayerCodeAndConfiguration) {
    Harness h;
    core::Settings& s = h.settings();
    struct Case {
        bool multi;
        QString code, configuration, folder, allMusic;
    } cases[] = {
        {false, "X3", "", "quiven", "All Quiven Music"},
        {true, "X3", "", "quiven x3", "All Quiven Music"},
        {true, "", "", "quiven ", "All Quiven Music"},
        {true, "X3", "Car", "quiven car", "All Car Music"},
        {false, "", "DefaultDigitalAudioPlayer", "quiven", "All Quiven Music"},
    };
    for (const Case& c : cases) {
        s.set(core::keys::MultiDAP, c.multi);
        s.setDapCode(c.code);
        s.setAnyValue(core::keys::MultiDapSelectedDap,
                      c.configuration.isEmpty() ? QVariant() : QVariant(c.configuration));
        EXPECT_EQ(h.lib->playlists.syncFolder(), c.folder)
            << c.code.toStdString() << c.configuration.toStdString();
        EXPECT_EQ(h.lib->playlists.allMusicPlaylistName(), c.allMusic);
    }
}

TEST(Playlists, SelectionRulesAndLookups) {
    Harness h;
    QList<fixture::Playlist> pls = fixture::playlists();
    pls << fixture::Playlist{"Quiven Mix", "00000000000000D0", "00000000000000B0", false, false, {101}};
    pls << fixture::Playlist{"My Quiven Music", "00000000000000D1", "", true, false, {}};
    pls << fixture::Playlist{"Inside Anywhere", "00000000000000D2", "00000000000000D1", false, false, {101}};
    pls << fixture::Playlist{"Podcasts", "00000000000000D3", "00000000000000C3", false, false,
                             {113}}; // not top level
    pls << fixture::Playlist{"QUIVEN", "00000000000000D4", "", true, false, {}};
    pls << fixture::Playlist{"Caps", "00000000000000D5", "00000000000000D4", false, false, {101}};
    pls << fixture::Playlist{"Other", "00000000000000D6", "", false, false, {102}}; // a second "Other"
    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), pls));
    ASSERT_TRUE(h.loadXml());
    core::Settings& s = h.settings();
    auto syncNames = [&] {
        QStringList names;
        for (const QString& id : h.lib->playlists.playlistIDs(true).value_or(QStringList()))
            names << *h.lib->playlists.playlistNameFromID(id);
        return names;
    };
    EXPECT_EQ(syncNames(),
              (QStringList{"Road Trip", "Deep Cuts", "Vizi Albums", "Best of quiven", "Quiven Mix", "Caps"}));
    s.set(core::keys::QuivenAnywhereInName, true);
    s.set(core::keys::SyncPodcasts, true);
    EXPECT_EQ(syncNames(), (QStringList{"Road Trip", "Deep Cuts", "Vizi Albums", "Podcasts", "Best of quiven",
                                        "Quiven Mix", "Inside Anywhere", "Caps"}));
    // Names leave out the podcast rule.
    EXPECT_EQ(h.lib->playlists.playlistNames(true).value(),
              (QStringList{"Road Trip", "Deep Cuts", "Vizi Albums", "Best of quiven", "Quiven Mix",
                           "Inside Anywhere", "Caps"}));
    // Folders and never-synced names are left out of the full list too ("Movies", "Library").
    const QStringList all = h.lib->playlists.playlistNames(false).value();
    EXPECT_FALSE(all.contains(QStringLiteral("Library")));
    EXPECT_FALSE(all.contains(QStringLiteral("Movies")));
    EXPECT_FALSE(all.contains(QStringLiteral("Quiven")));
    EXPECT_EQ(h.lib->playlists.playlistIDFromName(QStringLiteral("Other")),
              QStringLiteral("00000000000000D6"));
    EXPECT_EQ(h.lib->playlists.playlistIDFromName(QStringLiteral("Nope")), QStringLiteral("ERROR"));
    EXPECT_EQ(h.lib->playlists.playlistNameFromID(QStringLiteral("FFFF")), QStringLiteral("ERROR"));

    // "All Quiven Music" takes over the scan's list; the scan adds Podcasts and Audiobooks.
    EXPECT_EQ(h.lib->playlists.playlistsOfSync(true), h.lib->playlists.playlistIDs(true));
    pls << fixture::Playlist{"All Quiven Music", "00000000000000E0", "", false, false, {101}};
    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), pls));
    ASSERT_TRUE(h.loadXml());
    s.set(core::keys::SyncAudioBooks, true);
    EXPECT_EQ(h.lib->playlists.playlistsOfSync(false), QStringList{"00000000000000E0"});
    EXPECT_EQ(h.lib->playlists.playlistsOfSync(true),
              (QStringList{"00000000000000E0", "00000000000000D3", "00000000000000C1"}));

    // A stop request makes the lists answer none.
    h.ctx().syncState().setMustStop(true);
    EXPECT_FALSE(h.lib->playlists.playlistIDs(true));
    EXPECT_FALSE(
        h.lib->tracks.tracksForPlaylistID(QStringLiteral("00000000000000B1"), false, nullptr, false));
    EXPECT_FALSE(h.lib->playlists.allAlbumNames());
}

TEST(Playlists, FolderChainNamesStandAsOneComponentEach) {
    Harness h;
    // Quiven / .. / a/b / . / "" / Café … & ../x / Deep, with Deep the playlist.
    QList<fixture::Playlist> pls = fixture::playlists();
    const QStringList names{"..", "a/b", ".", "", "Caf\u00e9 \u2026 & ../x"};
    QString parent = QStringLiteral("00000000000000B0"); // the sync folder "Quiven"
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString id = QStringLiteral("00000000000000F%1").arg(i);
        pls << fixture::Playlist{names.at(i), id, parent, true, false, {}};
        parent = id;
    }
    pls << fixture::Playlist{"Deep", "00000000000000FF", parent, false, false, {101}};
    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), pls));
    const QString expected = QStringLiteral("__/a_b/_/_/Caf\u00e9 \u2026 & .._x/");
    auto pathOfDeep = [&] {
        return h.lib->playlists.getPathForPlaylist(
            h.lib->playlists.playlistIDFromName(QStringLiteral("Deep")).value_or(QString()));
    };
    ASSERT_TRUE(h.loadXml());
    EXPECT_EQ(pathOfDeep(), expected);
    ASSERT_TRUE(h.openNative());
    EXPECT_EQ(pathOfDeep(), expected);

    // The rule itself, with a NUL that only a native library can carry.
    struct Case {
        QString name, component;
    } cases[] = {{QStringLiteral(".."), QStringLiteral("__")},
                 {QStringLiteral("..."), QStringLiteral("...")},
                 {QStringLiteral("/"), QStringLiteral("_")},
                 {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a_b")},
                 {QStringLiteral(" Mix\u0301 "), QStringLiteral(" Mix\u0301 ")}};
    for (const Case& c : cases) {
        EXPECT_EQ(library::safePathComponent(c.name), c.component) << c.name.toStdString();
        EXPECT_EQ(library::isPlainPathComponent(c.name), c.name == c.component) << c.name.toStdString();
    }
}

// Folder chains in a damaged or unusual file: deep nesting, loops of every size, a folder its own
// parent, a parent that is not there. The walk ends at the first folder seen again, so where a
// loop is entered decides its top folder.
TEST(Playlists, FolderChainsThatRunDeepOrLoopEndWhereTheyShould) {
    const QString quiven = QStringLiteral("00000000000000B0");
    auto folderId = [](int i) { return QStringLiteral("1%1").arg(i, 15, 10, QLatin1Char('0')); };
    auto levels = [](int from, int to, int step) {
        QString path;
        for (int i = from; i != to; i += step)
            path += QStringLiteral("Level %1/").arg(i);
        return path;
    };
    struct Case {
        const char* what;
        // The folders as (name, parent), then the parent of the playlist "Inside".
        QList<std::pair<QString, QString>> folders;
        QString insideParent;
        QString path, root;
        bool synced;
    };
    QList<Case> cases;
    for (int depth : {1, 2, 1500}) {
        // Level 1 in "Quiven", each further level in the one before.
        Case c{"deep", {}, {}, levels(1, depth + 1, 1), QStringLiteral("Quiven"), true};
        for (int i = 1; i <= depth; ++i)
            c.folders.append({QStringLiteral("Level %1").arg(i), i == 1 ? quiven : folderId(i - 1)});
        c.insideParent = folderId(depth);
        cases << c;
    }
    for (int size : {2, 3, 2000}) {
        // Level 1 in Level 2, ..., the last level in Level 1; "Inside" in Level 1.
        Case c{"loop", {}, folderId(1), levels(size - 1, 0, -1), QStringLiteral("Level %1").arg(size), false};
        for (int i = 1; i <= size; ++i)
            c.folders.append({QStringLiteral("Level %1").arg(i), folderId(i % size + 1)});
        cases << c;
    }
    cases << Case{"a folder its own parent",
                  {{QStringLiteral("Self"), folderId(1)}},
                  folderId(1),
                  QString(),
                  QStringLiteral("Self"),
                  false};
    cases << Case{"a loop through the sync folder, entered below it",
                  {{QStringLiteral("Quiven"), folderId(2)}, {QStringLiteral("Below"), folderId(1)}},
                  folderId(2),
                  QStringLiteral("Below/"),
                  QStringLiteral("Quiven"),
                  true};
    cases << Case{"the same loop entered at the sync folder",
                  {{QStringLiteral("Quiven"), folderId(2)}, {QStringLiteral("Below"), folderId(1)}},
                  folderId(1),
                  QStringLiteral("Quiven/"),
                  QStringLiteral("Below"),
                  false};
    cases << Case{"a folder outside a loop whose parent is in it",
                  {{QStringLiteral("Outside"), folderId(2)},
                   {QStringLiteral("Loop A"), folderId(3)},
                   {QStringLiteral("Loop B"), folderId(2)}},
                  folderId(1),
                  QStringLiteral("Loop A/Outside/"),
                  QStringLiteral("Loop B"),
                  false};
    cases << Case{"a parent that is not there", {}, folderId(9), QString(), QString(), false};

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " of " << c.folders.size());
        Harness h;
        QList<fixture::Playlist> pls = fixture::playlists();
        for (qsizetype i = 0; i < c.folders.size(); ++i)
            pls << fixture::Playlist{
                c.folders.at(i).first, folderId(int(i) + 1), c.folders.at(i).second, true, false, {}};
        pls << fixture::Playlist{"Inside", "00000000000000FF", c.insideParent, false, false, {101}};
        fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), pls));
        for (bool native : {false, true}) {
            SCOPED_TRACE(native ? "native" : "file");
            ASSERT_TRUE(native ? h.openNative() : h.loadXml());
            const QString id =
                h.lib->playlists.playlistIDFromName(QStringLiteral("Inside")).value_or(QString());
            EXPECT_EQ(h.lib->playlists.getPathForPlaylist(id), c.path);
            EXPECT_EQ(h.lib->playlists.getRootForPlaylistID(id), c.root);
            EXPECT_EQ(h.lib->playlists.playlistIDs(true).value_or(QStringList()).contains(id), c.synced);
            EXPECT_EQ(h.lib->playlists.playlistNames(true)
                          .value_or(QStringList())
                          .contains(QStringLiteral("Inside")),
                      c.synced);
        }
    }
}

// What the playlists answer follows each new load of the file, never a list from before it.
TEST(Playlists, AnswersFollowTheLibraryLoadedLast) {
    Harness h;
    ASSERT_TRUE(h.loadXml());
    const QString deepCuts = QStringLiteral("00000000000000B3");
    ASSERT_EQ(h.lib->playlists.getPathForPlaylist(deepCuts), QStringLiteral("Nested/"));
    QList<fixture::Playlist> pls = fixture::playlists();
    for (fixture::Playlist& p : pls)
        if (p.name == QLatin1String("Nested"))
            p.name = QStringLiteral("Renamed");
    pls << fixture::Playlist{"Added", "00000000000000FE", "00000000000000B0", false, false, {101}};
    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), pls));
    ASSERT_TRUE(h.loadXml());
    EXPECT_EQ(h.lib->playlists.getPathForPlaylist(deepCuts), QStringLiteral("Renamed/"));
    EXPECT_EQ(h.lib->playlists.playlistIDFromName(QStringLiteral("Added")),
              QStringLiteral("00000000000000FE"));
    EXPECT_EQ(h.lib->playlists.playlistNameFromID(QStringLiteral("00000000000000B2")),
              QStringLiteral("Renamed"));
}

TEST(TrackRecords, LeadingTheAndSortKeysPerMode) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"The", "The"},     {"Thee", "Thee"},
                 {"The X", "X"},     {"THE ROLLING STONES", "ROLLING STONES"},
                 {"the the", "the"}, {"Theater", "Theater"}};
    for (const Case& c : cases)
        EXPECT_EQ(library::TrackLists::removeLeadingThe(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;

    Harness h;
    h.settings().set(core::keys::RemoveThe, true);
    ASSERT_TRUE(h.loadXml());
    auto artists = [&](const QString& key) {
        QStringList out;
        const QString deepCuts = h.lib->playlists.playlistIDFromName(QStringLiteral("Deep Cuts")).value();
        const auto records = h.lib->tracks.tracksForPlaylistID(deepCuts, false, nullptr, false);
        EXPECT_TRUE(records);
        for (const TrackRecord& r : records.value_or(TrackRecords()))
            out << r.text(key);
        return out;
    };
    // The file mode strips both entries; "The The" loses one "The" on every call, not one per call.
    EXPECT_EQ(artists(QStringLiteral("Artist")),
              (QStringList{"The", "The", "ROLLING STONES", "Thee", "Nobody"}));
    EXPECT_EQ(artists(QStringLiteral("Album Artist")),
              (QStringList{"The", "The", "ROLLING STONES", "Thee", "Nobody"}));
    EXPECT_EQ(artists(QStringLiteral("Artist")),
              (QStringList{"The", "The", "ROLLING STONES", "Thee", "Nobody"}));
    // The loaded library itself is never changed.
    EXPECT_EQ(h.lib->source.libraryXmlDictionary()->track(115)->text(u"Artist"), QStringLiteral("The The"));
    EXPECT_FALSE(h.lib->source.libraryXmlDictionary()->track(115)->contains(u"SortKey"));

    // Native: the album artist keeps its "The".
    ASSERT_TRUE(h.openNative());
    EXPECT_EQ(artists(QStringLiteral("Artist")), (QStringList{"The", "The", "ROLLING STONES", "Thee"}));
    EXPECT_EQ(artists(QStringLiteral("Album Artist")),
              (QStringList{"The The", "The", "THE ROLLING STONES", "Thee"}));

    // Sort key: the descriptor's key, then Artist, then Name; compilations by mode.
    TrackRecord r;
    r.insert(u"Name", QStringLiteral("N"));
    r.insert(u"Artist", QStringLiteral("The Artist"));
    h.settings().set(core::keys::SortDescriptor, QStringLiteral("Album"));
    EXPECT_EQ(h.lib->tracks.sortKeyFor(r), QStringLiteral("Artist"));
    r.remove(u"Artist");
    EXPECT_EQ(h.lib->tracks.sortKeyFor(r), QStringLiteral("N"));
    r.insert(u"Compilation", true);
    h.settings().set(core::keys::CompilationsMode, 1);
    EXPECT_EQ(h.lib->tracks.sortKeyFor(r), QStringLiteral("Compilation"));
    h.settings().set(core::keys::CompilationsMode, 2);
    EXPECT_EQ(h.lib->tracks.sortKeyFor(r), QStringLiteral("Compilation"));
    r.insert(u"Album Artist", QStringLiteral("various ARTISTS"));
    EXPECT_EQ(h.lib->tracks.sortKeyFor(r), QStringLiteral("Various Artists/"));
}

TEST(TrackRecords, NativeWalkKeepsOnlyFileSongsAndDrivesTheIndicator) {
    Harness h;
    auto fake = std::make_shared<fixture::FakeNativeLibrary>();
    auto item = [](const char* title, int kind, int type, const char* path) {
        library::NativeMediaItem i;
        i.title = QString::fromUtf8(title);
        i.mediaKind = kind;
        i.locationType = type;
        if (path)
            i.location = QUrl::fromLocalFile(QString::fromUtf8(path));
        return i;
    };
    using namespace library;
    fake->items = {item("song", MediaKind::Song, LocationType::File, "/m/a.mp3"),
                   item("movie", MediaKind::Movie, LocationType::File, "/m/b.mp4"),
                   item("gone", MediaKind::Song, LocationType::File, nullptr),
                   item("stream", MediaKind::Song, LocationType::Url, "/m/c"),
                   item("memo", MediaKind::VoiceMemo, LocationType::File, "/m/d.m4a")};
    NativePlaylist pl;
    pl.persistentID = 77;
    pl.name = QStringLiteral("Quiven Mix");
    pl.items = {0, 1, 2, 3, 4};
    NativePlaylist empty;
    empty.persistentID = 78;
    empty.name = QStringLiteral("Empty quiven");
    fake->playlists = {pl, empty};
    h.fakeNative = fake;
    ASSERT_TRUE(h.openNative());

    const auto bar = library::ProgressIndicator::onRow(core::StatusRow::Library, true);
    h.tc.board.clear();
    const auto records = h.lib->tracks.tracksForPlaylistID(QStringLiteral("77"), false, &bar, false);
    EXPECT_EQ(namesOf(records), (QStringList{"song", "memo"}));
    const TrackRecord& song = records->first();
    EXPECT_EQ(song.text(u"Artist"), QStringLiteral("Undefined Artist"));
    EXPECT_EQ(song.text(u"Album Artist"), QStringLiteral("Undefined Artist"));
    EXPECT_EQ(song.value(u"Date Added").toDateTime(), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    EXPECT_EQ(song.text(u"Location"), QStringLiteral("file:///m/a.mp3"));
    // The indicator counted every item, the skipped ones too, and was hidden at the end; the
    // detail line named the playlist while it was read.
    const core::StatusRow row = core::StatusRow::Library;
    EXPECT_EQ(h.tc.board.barValues(row), (QList<double>{0, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(h.tc.board.barMaxima(row), (QList<double>{5, 0}));
    EXPECT_EQ(h.tc.board.details(row), (QStringList{QStringLiteral("Quiven Mix"), QString()}));
    EXPECT_EQ(h.tc.board.values(core::StatusChanges::barField(row),
                                [row](const core::StatusSnapshot& s) { return s.row(row).bar.shown; },
                                {QStringLiteral("barShown")}),
              (QList<bool>{true, false}));
    // On the batch bar instead: shown with the count as its maximum, each item, then hidden.
    h.tc.board.clear();
    const auto batch = library::ProgressIndicator::onBatchBar();
    EXPECT_EQ(namesOf(h.lib->tracks.tracksForPlaylistID(QStringLiteral("77"), false, &batch, false)),
              (QStringList{"song", "memo"}));
    QStringList batchWrites;
    for (const auto& w : h.tc.board.writes())
        batchWrites << QStringLiteral("%1 %2/%3 %4")
                           .arg(w.setter)
                           .arg(w.after.batchBar.value)
                           .arg(w.after.batchBar.maximum)
                           .arg(w.after.batchBar.shown ? "shown" : "hidden");
    EXPECT_EQ(batchWrites,
              (QStringList{"batchBar 0/5 hidden", "batchBarShown 0/5 shown", "batchBar 1/5 shown",
                           "batchBar 2/5 shown", "batchBar 3/5 shown", "batchBar 4/5 shown",
                           "batchBar 5/5 shown", "batchBar 0/0 shown", "batchBarShown 0/0 hidden"}));
    EXPECT_EQ(h.tc.board.details(row), QStringList{}); // the rows are left alone

    EXPECT_EQ(h.lib->tracks.tracksForPlaylistID(QStringLiteral("78"), false, nullptr, false), TrackRecords{});
    EXPECT_FALSE(h.lib->tracks.tracksForPlaylistID(QStringLiteral("99"), false, nullptr, false));
    // With bookmarks a record carries its file's bookmark when the file exists.
    fixture::writeFile(h.tc.home.path() + QStringLiteral("/a.mp3"), "x");
    fake->items[0].location = QUrl::fromLocalFile(h.tc.home.path() + QStringLiteral("/a.mp3"));
    h.lib->access.dropNativeLibrary();
    ASSERT_TRUE(h.lib->access.openNativeLibrary(false));
    const auto withBookmarks = h.lib->tracks.tracksForPlaylistID(QStringLiteral("77"), false, nullptr, true);
    EXPECT_TRUE(withBookmarks->at(0).contains(u"sandboxData"));
    EXPECT_FALSE(withBookmarks->at(1).contains(u"sandboxData"));
}

TEST(SortOrders, PassesFromTheLastEntryStableAndSeededRandom) {
    auto rec = [](const char* album, qint64 track, QDateTime added, const char* name) {
        TrackRecord r;
        r.insert(u"Name", QString::fromUtf8(name));
        if (album)
            r.insert(u"Album", QString::fromUtf8(album));
        r.insert(u"Track Number", track);
        r.insert(u"Date Added", added);
        return r;
    };
    const QDateTime d1(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime),
        d2(QDate(2020, 1, 2), QTime(0, 0), Qt::LocalTime);
    const TrackRecords base{rec("b", 2, d1, "b2"), rec("a", 2, d2, "a2"), rec(nullptr, 1, d1, "none"),
                            rec("B", 1, d2, "B1"), rec("a", 1, d1, "a1"), rec("b", 1, d1, "b1")};
    struct Case {
        QStringList order;
        QStringList names;
    } cases[] = {
        {{"Album", "Track Number"}, {"none", "B1", "a1", "a2", "b1", "b2"}},
        {{"Album Descending", "Track Number"}, {"b1", "b2", "a1", "a2", "B1", "none"}},
        {{"Date Added Descending"}, {"a2", "B1", "b2", "none", "a1", "b1"}}, // equal days keep their order
        {{"Composer"}, {"b2", "a2", "none", "B1", "a1", "b1"}},              // a key no record has
        {{}, {"b2", "a2", "none", "B1", "a1", "b1"}},
    };
    auto noRandom = [] { return 0u; };
    for (const Case& c : cases) {
        TrackRecords r = base;
        library::TrackLists::applySortOrder(r, c.order, noRandom);
        EXPECT_EQ(namesOf(r), c.names) << c.order.join(QLatin1Char(',')).toStdString();
    }
    auto shuffled = [&](unsigned seed) {
        std::mt19937 rng(seed);
        TrackRecords r = base;
        library::TrackLists::applySortOrder(r, {QStringLiteral("Random")}, [&] { return quint32(rng()); });
        return namesOf(r);
    };
    EXPECT_EQ(shuffled(7), shuffled(7));
    QStringList sortedShuffle = shuffled(7), sortedBase = namesOf(base);
    sortedShuffle.sort();
    sortedBase.sort();
    EXPECT_EQ(sortedShuffle, sortedBase);
    bool differs = false;
    for (unsigned seed = 1; seed < 6; ++seed)
        differs = differs || shuffled(seed) != shuffled(seed + 100);
    EXPECT_TRUE(differs);
}

TEST(SortOrders, FilePathRuleAndTheStoredFileAppliedToAPlaylist) {
    Harness h;
    core::Settings& s = h.settings();
    const QString base = h.ctx().locations().applicationSupport() + QStringLiteral("/playlistSettings/");
    EXPECT_EQ(h.lib->tracks.playlistSettingsFilePathForPlaylist(QStringLiteral("Road"), false),
              base + QStringLiteral("Road.plist"));
    s.set(core::keys::MultiDAP, true);
    s.setDapCode(QStringLiteral("X1"));
    s.set(core::keys::MultiDapSelectedDap, QStringLiteral("Car"));
    EXPECT_EQ(h.lib->tracks.playlistSettingsFilePathForPlaylist(QStringLiteral("Road"), false),
              base + QStringLiteral("X1/Car/Road.plist"));
    EXPECT_FALSE(QDir(base + QStringLiteral("X1/Car")).exists()); // not created unless asked
    for (const char* hostile : {"../Road", "a/b", "..", ""})
        EXPECT_EQ(h.lib->tracks.playlistSettingsFilePathForPlaylist(QString::fromUtf8(hostile), true),
                  QString())
            << hostile;
    // Code and configuration are one level each; one that cannot be a level names no file at all.
    struct Level {
        const char *code, *configuration, *expected;
    };
    for (const Level& l :
         {Level{"X/1", "Car", "X_1/Car/Road.plist"}, Level{"", "Car", "Car/Road.plist"},
          Level{"X1", "a/..", "X1/a_../Road.plist"}, Level{"..", "Car", nullptr}, Level{".", "Car", nullptr},
          Level{"X1", "..", nullptr}, Level{"X1", ".", nullptr}}) {
        s.setDapCode(QString::fromUtf8(l.code));
        s.set(core::keys::MultiDapSelectedDap, QString::fromUtf8(l.configuration));
        EXPECT_EQ(h.lib->tracks.playlistSettingsFilePathForPlaylist(QStringLiteral("Road"), true),
                  l.expected ? base + QString::fromUtf8(l.expected) : QString())
            << l.code << " " << l.configuration;
    }
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("Road.plist")));
    s.set(core::keys::MultiDAP, false);
    s.set(core::keys::MultiDapSelectedDap, QStringLiteral("DefaultDigitalAudioPlayer"));

    ASSERT_TRUE(h.loadXml());
    const QString road = QStringLiteral("00000000000000B1");
    const QString file = h.lib->tracks.playlistSettingsFilePathForPlaylist(QStringLiteral("Road Trip"), true);
    auto sorted = [&] { return namesOf(h.lib->tracks.tracksForPlaylistID(road, true, nullptr, false)); };
    const QStringList playlistOrder = namesOf(h.lib->tracks.tracksForPlaylistID(road, false, nullptr, false));
    EXPECT_EQ(sorted(), playlistOrder); // no file: playlist order
    ASSERT_TRUE(fixture::writeFile(file, "not a property list"));
    EXPECT_EQ(sorted(), playlistOrder);
    ASSERT_TRUE(platform::writePlistFile(
        file, QVariantList{QStringLiteral("Date Added"), QStringLiteral("Name Descending")}));
    s.set(core::keys::PlaylistIgnoreSortingTime, true);
    // By day, then by name descending: times of day no longer count.
    // Lower case sorts after upper case, and the composed "é" after the plain "e".
    EXPECT_EQ(sorted(), (QStringList{"apple", "Zebra Song", "Something", "Second Hits", "Come Together",
                                     "Here Comes the Sun", "Caf\u00e9", "Cafe\u0301"}));
    s.set(core::keys::PlaylistIgnoreSortingTime, false);
    EXPECT_EQ(sorted(), (QStringList{"Something", "Come Together", "apple", "Second Hits", "Zebra Song",
                                     "Here Comes the Sun", "Caf\u00e9", "Cafe\u0301"}));
    ASSERT_TRUE(platform::writePlistFile(file, QVariantList{QStringLiteral("Random")}));
    h.random.seed(99);
    const QStringList first = sorted();
    h.random.seed(99);
    EXPECT_EQ(sorted(), first);
}

// A listing by day gives each track the midnight the one-date call gives it, however the
// tracks' days repeat, interleave and straddle a change to or from summer time: the listing
// remembers the days it has worked out, and a remembered day must never serve a moment of
// another day.
TEST(TrackRecords, AListingByDayGivesEveryTrackItsOwnMidnight) {
    const char* instants[] = {
        "2024-10-26T21:59:00Z", "2024-10-26T22:00:00Z", "2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z",
        "2024-10-27T22:59:00Z", "2024-10-27T23:00:00Z", "2024-10-26T23:30:00Z", "2024-03-30T22:59:00Z",
        "2024-03-30T23:00:00Z", "2024-03-31T00:59:00Z", "2024-03-31T01:00:00Z", "2024-03-31T21:59:00Z",
        "2024-03-31T22:00:00Z", "2024-03-10T04:59:00Z", "2024-03-10T05:00:00Z", "2024-03-10T06:59:00Z",
        "2024-03-10T07:00:00Z", "2024-11-03T03:59:00Z", "2024-11-03T04:00:00Z", "2024-11-03T05:30:00Z",
        "2024-11-03T06:30:00Z", "2024-11-04T04:59:00Z", "2024-11-04T05:00:00Z", "2024-10-27T00:30:00Z",
        "2024-03-10T05:00:00Z", "1970-01-01T00:00:00Z",
    };
    Harness h;
    QList<fixture::Track> tracks;
    QList<int> ids;
    for (int i = 0; i < int(std::size(instants)); ++i) {
        fixture::Track t{};
        t.id = 500 + i;
        t.name = QStringLiteral("Track %1").arg(i);
        t.artist = QStringLiteral("Artist");
        t.album = QStringLiteral("Album");
        t.dateAdded = QString::fromLatin1(instants[i]);
        t.location = QStringLiteral("auto");
        tracks << t;
        ids << t.id;
    }
    const QString id = QStringLiteral("00000000000000E1");
    fixture::writeFile(h.libraryPath,
                       fixture::libraryXml(tracks, {fixture::Playlist{"Days", id, "", false, false, ids}}));
    ASSERT_TRUE(h.loadXml());
    h.settings().set(core::keys::PlaylistIgnoreSortingTime, true);
    const QByteArray savedZone = qgetenv("TZ");
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        tzset();
        const TrackRecords plain = h.lib->tracks.tracksForPlaylistID(id, false, nullptr, false).value();
        const TrackRecords byDay = h.lib->tracks.tracksForPlaylistID(id, true, nullptr, false).value();
        ASSERT_EQ(byDay.size(), qsizetype(std::size(instants)));
        ASSERT_EQ(plain.size(), byDay.size());
        for (qsizetype i = 0; i < byDay.size(); ++i) {
            ASSERT_EQ(plain[i].text(library::RecordKeys::Name), byDay[i].text(library::RecordKeys::Name));
            const QDateTime added = plain[i].value(library::RecordKeys::DateAdded).toDateTime();
            const QDateTime expected =
                library::Playlists::dateWithOutTime(added, QTimeZone::systemTimeZone());
            const QDateTime got = byDay[i].value(library::RecordKeys::DateAdded).toDateTime();
            EXPECT_EQ(got.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch()) << instants[i];
            EXPECT_EQ(got.toLocalTime().time(), QTime(0, 0)) << instants[i];
        }
    }
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    tzset();
}

// The day of a date is the local calendar day, whichever side of a change to or from summer time
// it falls on, and whether the zone is read once for a list or by the one-date call. An instant
// near midnight UTC lands on different days in Berlin and New York.
TEST(TrackRecords, DayOfADateFollowsTheLocalZoneAcrossSummerTime) {
    struct Case {
        const char* zone;
        const char* instant;  // UTC
        const char* midnight; // the local day's 00:00, in UTC
    };
    const Case cases[] = {
        {"Europe/Berlin", "2024-03-30T23:30:00Z", "2024-03-30T23:00:00Z"}, // winter, just after midnight
        {"Europe/Berlin", "2024-03-31T22:30:00Z", "2024-03-31T22:00:00Z"}, // first summer day over
        {"Europe/Berlin", "2024-10-26T22:30:00Z", "2024-10-26T22:00:00Z"}, // the day summer time ends
        {"Europe/Berlin", "2024-10-27T22:59:00Z", "2024-10-26T22:00:00Z"}, // its last minute, in winter
        {"Europe/Berlin", "1970-01-01T00:00:00Z", "1969-12-31T23:00:00Z"}, // a track without a date
        {"America/New_York", "2024-03-10T04:59:00Z", "2024-03-09T05:00:00Z"},
        {"America/New_York", "2024-03-10T12:00:00Z", "2024-03-10T05:00:00Z"}, // summer began at 2:00
        {"America/New_York", "2024-11-03T03:30:00Z", "2024-11-02T04:00:00Z"},
        {"America/New_York", "2024-11-04T04:30:00Z", "2024-11-03T04:00:00Z"}, // summer ended at 2:00
        {"America/New_York", "1970-01-01T00:00:00Z", "1969-12-31T05:00:00Z"},
    };
    const QByteArray savedZone = qgetenv("TZ");
    for (const Case& c : cases) {
        qputenv("TZ", c.zone);
        tzset();
        const QDateTime instant = QDateTime::fromString(QString::fromLatin1(c.instant), Qt::ISODate);
        const QDateTime expected = QDateTime::fromString(QString::fromLatin1(c.midnight), Qt::ISODate);
        ASSERT_TRUE(instant.isValid() && expected.isValid()) << c.instant;
        const QDateTime once = library::Playlists::dateWithOutTime(instant, QTimeZone::systemTimeZone());
        const QDateTime single = library::Playlists::dateWithOutTime(instant);
        EXPECT_EQ(once.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch()) << c.zone << " " << c.instant;
        EXPECT_EQ(single.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch()) << c.zone << " " << c.instant;
        // Shown in local time it is that day's midnight.
        EXPECT_EQ(once.toLocalTime().time(), QTime(0, 0)) << c.zone << " " << c.instant;
    }
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    tzset();
}

// A memo hands out what a listing without one builds, playlist after playlist (tracks that several
// list included), with or without the tracks that are no file, asks the location test about every
// listed track as often and in the same order, and starts afresh under other settings and after
// another library file is loaded.
TEST(TrackRecords, AMemoGivesWhatAFreshListingGives) {
    Harness h;
    h.settings().set(core::keys::PlaylistIgnoreSortingTime, true);
    // Refuses every third location it is asked about, and notes them all.
    struct Asked {
        QStringList locations;
        library::LocationTest test() {
            return [this](const QString& location) {
                locations << location;
                return locations.size() % 3 != 0;
            };
        }
    };
    struct Listing {
        QList<TrackRecords> lists;
        QStringList asked;
        bool operator==(const Listing&) const = default;
    };
    auto everyList = [&h](library::TrackRecordMemo* memo, bool filtered, bool otherTypes = false) {
        Listing out;
        Asked asked;
        for (const QString& id : h.lib->playlists.playlistIDs(true).value_or(QStringList()))
            out.lists << h.lib->tracks
                             .tracksForPlaylistID(id, true, nullptr, false, {},
                                                  filtered ? asked.test() : library::LocationTest(),
                                                  otherTypes, memo)
                             .value_or(TrackRecords());
        out.asked = asked.locations;
        return out;
    };
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "file");
        ASSERT_TRUE(native ? h.openNative() : h.loadXml());
        const Listing fresh = everyList(nullptr, false);
        // Some track is listed more than once, so the memo is used.
        QSet<QString> ids;
        qsizetype listed = 0;
        for (const TrackRecords& list : fresh.lists)
            for (const TrackRecord& r : list) {
                ids.insert(r.text(u"Persistent ID"));
                ++listed;
            }
        ASSERT_LT(ids.size(), listed);
        library::TrackRecordMemo memo;
        EXPECT_TRUE(everyList(&memo, false) == fresh);
        EXPECT_TRUE(everyList(&memo, false) == fresh); // all of it from the memo now
        EXPECT_TRUE(everyList(&memo, true) == everyList(nullptr, true));
        // The tracks that are no file come only when asked for, also once the memo holds them.
        const Listing others = everyList(nullptr, false, true);
        EXPECT_FALSE(others == fresh);
        EXPECT_TRUE(everyList(&memo, false, true) == others);
        EXPECT_TRUE(everyList(&memo, false) == fresh);
        EXPECT_TRUE(everyList(&memo, true, true) == everyList(nullptr, true, true));
        h.settings().set(core::keys::RemoveThe, true);
        EXPECT_TRUE(everyList(&memo, false) == everyList(nullptr, false));
        EXPECT_FALSE(everyList(&memo, false) == fresh);
        h.settings().set(core::keys::RemoveThe, false);
        h.settings().set(core::keys::PlaylistIgnoreSortingTime, false);
        EXPECT_TRUE(everyList(&memo, false) == everyList(nullptr, false));
        EXPECT_FALSE(everyList(&memo, false) == fresh);
        h.settings().set(core::keys::PlaylistIgnoreSortingTime, true);
        EXPECT_TRUE(everyList(&memo, false) == fresh);
    }

    // The same tracks in another file, one of them renamed.
    library::TrackRecordMemo memo;
    ASSERT_TRUE(h.loadXml());
    const Listing before = everyList(&memo, false);
    QList<fixture::Track> tracks = fixture::tracks();
    tracks.first().name = QStringLiteral("Renamed Together");
    fixture::writeFile(h.libraryPath, fixture::libraryXml(tracks, fixture::playlists()));
    ASSERT_TRUE(h.loadXml());
    const Listing after = everyList(nullptr, false);
    EXPECT_FALSE(after == before);
    EXPECT_TRUE(everyList(&memo, false) == after);
}

// A playlist of thousands of tracks the memo has not met builds their records on several threads:
// each record is the one a short list of the same tracks gets, in the playlist's order, repeats
// and tracks that are no file included, under settings that change the records (leading "The"
// removed, dates cut to the day).
TEST(TrackRecords, ALongListBuildsTheRecordsShortListsBuild) {
    Harness h;
    h.settings().set(core::keys::PlaylistIgnoreSortingTime, true);
    h.settings().set(core::keys::RemoveThe, true);
    QList<fixture::Track> tracks;
    QList<int> all;
    for (int i = 1; i <= 3000; ++i) {
        fixture::Track t{i, QStringLiteral("Song %1").arg(i),
                         (i % 4 ? QStringLiteral("The Band %1") : QStringLiteral("Band %1")).arg(i % 41),
                         QStringLiteral("The Band %1").arg(i % 41), QStringLiteral("Album %1").arg(i % 97)};
        t.dateAdded = QStringLiteral("2020-0%1-1%2T2%3:30:00Z").arg(1 + i % 9).arg(i % 10).arg(i % 4);
        t.location = QStringLiteral("auto");
        if (i % 500 == 0)
            t.trackType = QStringLiteral("Remote");
        tracks << t;
        all << i;
    }
    for (int i = 0; i < 400; ++i)
        all << 1 + (i * 37) % 3000; // listed again
    fixture::PlaylistItems lists{{QStringLiteral("All"), all}};
    // The same tracks, in the same order, a few hundred at a time.
    for (qsizetype from = 0; from < all.size(); from += 300)
        lists.append({QStringLiteral("Part %1").arg(from), all.mid(from, 300)});
    ASSERT_TRUE(fixture::writeFile(h.libraryPath, fixture::libraryXml(tracks, fixture::syncFolderPlaylists(lists))));
    ASSERT_TRUE(h.loadXml());
    const QStringList ids = h.lib->playlists.playlistIDs(true).value_or(QStringList());
    ASSERT_EQ(ids.size(), lists.size());
    for (const bool otherTypes : {false, true}) {
        SCOPED_TRACE(otherTypes ? "with tracks that are no file" : "files only");
        auto listed = [&](const QString& id, library::TrackRecordMemo* memo) {
            return h.lib->tracks.tracksForPlaylistID(id, true, nullptr, false, {}, {}, otherTypes, memo)
                .value_or(TrackRecords());
        };
        TrackRecords parts;
        for (qsizetype i = 1; i < ids.size(); ++i)
            parts += listed(ids.at(i), nullptr);
        ASSERT_GT(parts.size(), 3000);
        EXPECT_TRUE(listed(ids.at(0), nullptr) == parts);
        library::TrackRecordMemo memo;
        EXPECT_TRUE(listed(ids.at(0), &memo) == parts);
        EXPECT_TRUE(listed(ids.at(0), &memo) == parts); // from the memo now
        EXPECT_EQ(parts.at(0).text(u"Artist"), QStringLiteral("Band 1"));
    }
}
