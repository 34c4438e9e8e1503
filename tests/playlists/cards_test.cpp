// Placing playlist files on real cards (exFAT through FUSE, tmpfs), in the test's private mount
// namespace: the playlist folder's actions, what a removal of it may never reach, trial runs,
// cards that are not there, names that differ in case, names a card refuses.
#include "harness.h"
#include "platform/bookmarkdata.h"
#include "support/cards.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::Card;

namespace {

void put(const QString& path, const QByteArray& data = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// Every file and folder below the folder, relative, sorted.
QStringList tree(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(folder.size() + 1);
    out.sort();
    return out;
}

struct CardPlaylists : PlaylistFixture {
    // "Road" (inside the library folder "Trips") with a card-1 and a card-2 track, and "Quiven Music".
    void roadLibrary() {
        useLibrary({song(1, S("Mia"), S("Alpha"), S("mango")), song(2, S("Nils"), S("Beta"), S("Nova"))},
                   {{S("Trips"), S("00000000000000C0"), QString(), true, false, {}},
                    {S("Road"), S("00000000000000C1"), S("00000000000000C0"), false, false, {1, 2}},
                    {S("Quiven Music"), S("00000000000000C2"), QString(), false, false, {1}}});
    }
    void set(const char* key, const QVariant& value) { settings().setValue(S(key), value); }
};

} // namespace

TEST_F(CardPlaylists, FolderActionsWithAFolderChain) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    roadLibrary();
    set("playlistFolder", S("Playlists"));
    set("DAPDirectory", S("Music"));
    const QString r = root(1);
    put(r + S("/Music/Mia/Alpha/mango.mp3"));
    const QStringList music{S("Music"), S("Music/Mia"), S("Music/Mia/Alpha"), S("Music/Mia/Alpha/mango.mp3")};

    struct Case {
        qint64 action;
        QStringList expected; // beside the music
    };
    const Case cases[] = {
        // 1: into the folder with the chain; what else the folder holds stays.
        {1,
         {S("Playlists"), S("Playlists/Keep"), S("Playlists/Keep/old.m3u"), S("Playlists/Trips"),
          S("Playlists/Trips/Road.m3u"), S("Playlists/stale.m3u")}},
        // 2: the folder emptied first.
        {2, {S("Playlists"), S("Playlists/Trips"), S("Playlists/Trips/Road.m3u")}},
        // 3: at the root; the folder left alone.
        {3,
         {S("Playlists"), S("Playlists/Keep"), S("Playlists/Keep/old.m3u"), S("Playlists/stale.m3u"),
          S("Road.m3u")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QDir(r + S("/Playlists")).removeRecursively();
        QFile::remove(r + S("/Road.m3u"));
        put(r + S("/Playlists/stale.m3u"));
        put(r + S("/Playlists/Keep/old.m3u"));
        set("playlistFolderAction", c.action);
        ctx().syncState().playlistsCopiedCount().store(0);
        save(1);
        QStringList expected = music + c.expected;
        expected.sort();
        EXPECT_EQ(tree(r), expected);
        const QString placed = c.action == 3 ? r + S("/Road.m3u") : r + S("/Playlists/Trips/Road.m3u");
        const QByteArray written = read(temp(1, S("Road"), S("Trips/")));
        EXPECT_TRUE(written.startsWith("#EXTM3U\n/Music/Mia/Alpha/mango.mp3\n/Music/Nils/Beta/Nova.mp3"))
            << written.constData();
        EXPECT_EQ(read(placed), written);
        // "Road" placed; "Quiven Music" written but not placed.
        EXPECT_EQ(count(), 1);
        EXPECT_TRUE(QFileInfo::exists(temp(1, S("Quiven Music"))));
    }
    EXPECT_TRUE(reports().isEmpty());
}

TEST_F(CardPlaylists, RemovalOfThePlaylistFolderNeverReachesBeyondIt) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    // The neighbour: another volume in the same media folder.
    Card neighbour(tc.home.path(), Card::tmpfs(S("NEXT")));
    ASSERT_TRUE(neighbour.mount(tc.home.path() + S("/media/NEXT"))) << neighbour.error().toStdString();
    roadLibrary();
    const QString r = root(1);
    put(r + S("/Music/a.mp3"));
    put(r + S("/notes.txt"));
    put(neighbour.mountPoint() + S("/n.txt"));
    set("DAPDirectory", S("Music"));
    set("playlistFolderAction", 2);

    struct Case {
        const char* folder;
        const char* placedAt; // "" = not placed
    };
    const Case cases[] = {
        {"..", ""},
        {".", "Trips/Road.m3u"},
        {"/", "Trips/Road.m3u"},
        {"Playlists/../..", ""},
        {"./Music", "Music/Trips/Road.m3u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        set("playlistFolder", S(c.folder));
        ctx().syncState().playlistsCopiedCount().store(0);
        save(1);
        QStringList expected{S("Music"), S("Music/a.mp3"), S("notes.txt")};
        const QString placed = S(c.placedAt);
        if (!placed.isEmpty()) {
            for (QString p = placed; p != S("."); p = QFileInfo(p).path())
                if (!expected.contains(p))
                    expected << p;
        }
        expected.sort();
        EXPECT_EQ(tree(r), expected);
        EXPECT_EQ(tree(neighbour.mountPoint()), QStringList{S("n.txt")});
        EXPECT_TRUE(QFileInfo::exists(tc.home.path() + S("/media/NEXT")));
        EXPECT_EQ(count(), placed.isEmpty() ? 0 : 1);
        // Placed files go again, so the next case starts from the same card.
        QDir(r + S("/Trips")).removeRecursively();
        QDir(r + S("/Music/Trips")).removeRecursively();
    }
    EXPECT_TRUE(logged(S("The playlist folder .. is not emptied: it does not lie below the drive's root.")));
    EXPECT_TRUE(logged(S("The playlist folder ./Music is not emptied: it holds the music folder.")));

    // A folder that could go, but the card in the side's place is not the one chosen for it.
    put(r + S("/Playlists/old.m3u"));
    set("playlistFolder", S("Playlists"));
    set("card1DriveNameAccessData", *platform::makeVolumeBookmarkData(r, S("0000-0001")));
    save(1);
    EXPECT_TRUE(QFileInfo::exists(r + S("/Playlists/old.m3u")));
    EXPECT_TRUE(QFileInfo::exists(r + S("/Playlists/Trips/Road.m3u")));
    EXPECT_TRUE(logged(S("The playlist folder Playlists is not emptied: the side's card is not mounted, or "
                         "not the one chosen.")));
}

TEST_F(CardPlaylists, TrialRunChangesNothingOnTheCard) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    roadLibrary();
    const QString r = root(1);
    put(r + S("/Playlists/old.m3u"));
    set("playlistFolder", S("Playlists"));
    set("playlistFolderAction", 2);
    set("trialrun", true);
    save(1);
    EXPECT_EQ(tree(r), (QStringList{S("Playlists"), S("Playlists/old.m3u")}));
    EXPECT_EQ(count(), 0);
    // The files are still written, for the script and for a look.
    EXPECT_TRUE(read(temp(1, S("Road"), S("Trips/"))).startsWith("#EXTM3U"));
    EXPECT_EQ(controlValues(S("statusProgressLeftStorageDetail"), S("stringValue")).last(),
              S("Done saving playlists"));
}

TEST_F(CardPlaylists, ARootThatIsNoMountedCardReceivesNothing) {
    roadLibrary();
    // The card's folder without the card: a folder on the system disk.
    QDir().mkpath(root(1));
    set("playlistFolder", S("Playlists"));
    set("playlistFolderAction", 2);
    save(1);
    EXPECT_EQ(tree(root(1)), QStringList());
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(reports().isEmpty());
    EXPECT_TRUE(logged(S("is not placed: The drive is not mounted.")));
}

TEST_F(CardPlaylists, ANameInAnotherCaseIsReplaced) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    roadLibrary();
    set("playlistFolderAction", 3);
    put(root(1) + S("/ROAD.M3U"), "old");
    save(1);
    EXPECT_EQ(tree(root(1)), QStringList{S("Road.m3u")});
    EXPECT_EQ(read(root(1) + S("/Road.m3u")), read(temp(1, S("Road"), S("Trips/"))));
}

TEST_F(CardPlaylists, AnAlbumNameTheCardRefusesIsReportedOnceAndTheNextAlbumPlaced) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    // Level 1 keeps every character: the card refuses ":" in a name.
    set("specialcharstriplevel", 1);
    set("playlistFolderAction", 3);
    useLibrary({song(1, S("Band"), S("Live: Tokyo"), S("One")), song(2, S("Band"), S("Studio"), S("Two"))},
               {{S("Vizi Albums"), S("00000000000000C1"), QString(), false, false, {1, 2}}});
    save(1);
    const QList<Report> r = reports();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.at(0).operation, S("Copying playlist %1 ").arg(temp(1, S("Live: Tokyo-Band"))));
    EXPECT_NE(r.at(0).error, 0);
    EXPECT_EQ(tree(root(1)), (QStringList{S("Studio-Band.m3u"), S("Vizi Albums.m3u")}));
    // Both albums' placements were begun, and the synced playlist's.
    EXPECT_EQ(count(), 3);
}
