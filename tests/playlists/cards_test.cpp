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

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::Card;

namespace {

void put(const QString& path, const QByteArray& data = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// Takes every byte a card has left with one file: writes of falling size until a single byte no
// longer fits.
void fillUp(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    const QByteArray block(1 << 16, 'f');
    for (qsizetype size = block.size(); size >= 1; size /= 2)
        while (::write(fd, block.constData(), size_t(size)) == size) {
        }
    ::close(fd);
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
    template <core::KeyType T>
    void set(const core::Key<T>& key, const std::type_identity_t<typename core::Key<T>::Value>& value) {
        settings().set(key, value);
    }
};

} // namespace

TEST_F(CardPlaylists, FolderActionsWithAFolderChain) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    roadLibrary();
    set(core::keys::PlaylistFolder, S("Playlists"));
    set(core::keys::DAPDirectory, S("Music"));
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
        set(core::keys::PlaylistFolderAction, c.action);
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
    set(core::keys::DAPDirectory, S("Music"));
    set(core::keys::PlaylistFolderAction, 2);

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
        set(core::keys::PlaylistFolder, S(c.folder));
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
    set(core::keys::PlaylistFolder, S("Playlists"));
    set(core::keys::Card1DriveNameAccessData, *platform::makeVolumeBookmarkData(r, S("0000-0001")));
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
    set(core::keys::PlaylistFolder, S("Playlists"));
    set(core::keys::PlaylistFolderAction, 2);
    set(core::keys::Trialrun, true);
    save(1);
    EXPECT_EQ(tree(r), (QStringList{S("Playlists"), S("Playlists/old.m3u")}));
    EXPECT_EQ(count(), 0);
    // The files are still written, for the script and for a look.
    EXPECT_TRUE(read(temp(1, S("Road"), S("Trips/"))).startsWith("#EXTM3U"));
    EXPECT_EQ(tc.board.details(core::StatusRow::Card1).last(), S("Done saving playlists"));
}

TEST_F(CardPlaylists, ARootThatIsNoMountedCardReceivesNothing) {
    roadLibrary();
    // The card's folder without the card: a folder on the system disk.
    QDir().mkpath(root(1));
    set(core::keys::PlaylistFolder, S("Playlists"));
    set(core::keys::PlaylistFolderAction, 2);
    save(1);
    EXPECT_EQ(tree(root(1)), QStringList());
    EXPECT_EQ(count(), 0);
    // The playlists left off the player are an error of the sync: one, the card being gone.
    ASSERT_EQ(reports().size(), 1);
    EXPECT_EQ(reports().front().error, ENODEV);
    EXPECT_TRUE(logged(S("is not placed: The drive is not mounted.")));
}

TEST_F(CardPlaylists, ANameInAnotherCaseIsReplaced) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    roadLibrary();
    set(core::keys::PlaylistFolderAction, 3);
    put(root(1) + S("/ROAD.M3U"), "old");
    save(1);
    EXPECT_EQ(tree(root(1)), QStringList{S("Road.m3u")});
    EXPECT_EQ(read(root(1) + S("/Road.m3u")), read(temp(1, S("Road"), S("Trips/"))));
}

TEST_F(CardPlaylists, AnAlbumNameTheCardWouldRefuseIsPlacedWithTheCharacterReplaced) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    // Level 1 keeps every character, but the card refuses ":" in a name: it is replaced.
    set(core::keys::Specialcharstriplevel, 1);
    set(core::keys::PlaylistFolderAction, 3);
    useLibrary({song(1, S("Band"), S("Live: Tokyo"), S("One")), song(2, S("Band"), S("Studio"), S("Two"))},
               {{S("Vizi Albums"), S("00000000000000C1"), QString(), false, false, {1, 2}}});
    save(1);
    EXPECT_TRUE(reports().isEmpty());
    EXPECT_EQ(tree(root(1)),
              (QStringList{S("Live_ Tokyo-Band.m3u"), S("Studio-Band.m3u"), S("Vizi Albums.m3u")}));
    EXPECT_EQ(read(root(1) + S("/Live_ Tokyo-Band.m3u")), read(temp(1, S("Live_ Tokyo-Band"))));
    // Both albums' placements were begun, and the synced playlist's.
    EXPECT_EQ(count(), 3);
}

// Playlists whose names come to one file on the card (a case apart, or apart only in what the
// sanitiser takes out, in any folder of the library) each get a file of their own, numbered by their names so
// that every save gives each the same one; the cache files of the first pass are apart too.
TEST_F(CardPlaylists, PlaylistsOfOneFileNameEachGetAFileAndKeepIt) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    set(core::keys::PlaylistFolderAction, 3);
    set(core::keys::PlayListFormat, 0);
    const QStringList names{S("Road Trip"), S("ROAD TRIP"), S("Mix: A"), S("Mix A"), S("Mix? A")};
    QList<fixture::Track> songs;
    QList<fixture::Playlist> lists;
    for (int i = 0; i < names.size(); ++i) {
        songs << song(i + 1, S("Band"), S("Album"), S("Song %1").arg(i + 1));
        lists.append({names.at(i), S("00000000000000D%1").arg(i), QString(), false, false, {i + 1}});
    }
    // A playlist in a folder is placed beside the others all the same when no playlist folder
    // keeps the folders: its name still comes to the one file.
    lists.append({S("Trips"), S("00000000000000C9"), QString(), true, false, {}});
    lists[0].parent = S("00000000000000C9");
    // Listed in another order the second time: the names stay with their playlists.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        QList<fixture::Playlist> listed = lists;
        if (reversed)
            std::reverse(listed.begin(), listed.end());
        useLibrary(songs, listed);
        const std::optional<QStringList> plan = writer->playlistFiles(root(1), 1);
        ASSERT_TRUE(plan.has_value());
        save(1);
        const QStringList placed{S("Mix A 2.m3u"), S("Mix A 3.m3u"), S("Mix A.m3u"), S("ROAD TRIP.m3u"),
                                 S("Road Trip 2.m3u")};
        EXPECT_EQ(tree(root(1)), placed);
        QStringList planned;
        for (const QString& path : *plan)
            planned << path.mid(root(1).size() + 1);
        planned.sort();
        EXPECT_EQ(planned, placed);
        // Each file holds its own playlist's song: by name, "Mix A" first, then "Mix: A", then
        // "Mix? A"; "ROAD TRIP" before "Road Trip".
        struct Holds {
            const char* file;
            const char* song;
            const char* chain; // of the first pass's file
        };
        const Holds holds[] = {{"Mix A.m3u", "Song 4", ""},
                               {"Mix A 2.m3u", "Song 3", ""},
                               {"Mix A 3.m3u", "Song 5", ""},
                               {"ROAD TRIP.m3u", "Song 2", ""},
                               {"Road Trip 2.m3u", "Song 1", "Trips/"}};
        for (const Holds& h : holds) {
            const QByteArray text = read(root(1) + QLatin1Char('/') + S(h.file));
            EXPECT_TRUE(text.contains(QByteArray(h.song) + " - Band"))
                << h.file << ": " << text.toStdString();
            EXPECT_EQ(text, read(temp(1, QFileInfo(S(h.file)).completeBaseName(), S(h.chain)))) << h.file;
        }
    }
}

// What the sync keeps on the card until its new version comes is what the writer then places:
// for each way of naming and placing playlists, the files the plan names are the files that arrive.
TEST_F(CardPlaylists, ThePlanOfAPlacementNamesTheFilesItPlaces) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD2")));
    ASSERT_TRUE(card.mount(root(2))) << card.error().toStdString();
    useLibrary({song(1, S("Mia"), S("Alpha"), S("mango")), song(2, S("Nils"), S("Beta"), S("Nova"))},
               {{S("Trips"), S("00000000000000C0"), QString(), true, false, {}},
                {S("Quiven Road"), S("00000000000000C1"), S("00000000000000C0"), false, false, {1, 2}},
                {S("Vol. 2/3"), S("00000000000000C3"), QString(), false, false, {2}},
                {S("Quiven Music"), S("00000000000000C2"), QString(), false, false, {1}},
                {S("Vizi Albums"), S("00000000000000C4"), QString(), false, false, {1, 2}}});
    struct Case {
        const char* name;
        bool split;
        const char* folder;
        int action;
        const char* type;
        QStringList placed; // below the root
    };
    const Case cases[] = {
        {"root",
         false,
         "",
         1,
         "m3u",
         {S("Alpha-Mia.m3u"), S("Beta-Nils.m3u"), S("Road.m3u"), S("Vizi Albums.m3u"), S("Vol 23.m3u")}},
        {"split into a folder with its chain",
         true,
         "Lists",
         1,
         "m3u8",
         {S("Lists/Alpha-Mia O.m3u8"), S("Lists/Beta-Nils O.m3u8"), S("Lists/Trips/Road O.m3u8"),
          S("Lists/Vizi Albums O.m3u8"), S("Lists/Vol 23 O.m3u8")}},
        {"a folder the placing leaves alone",
         true,
         "Lists",
         3,
         "M3U",
         {S("Alpha-Mia O.M3U"), S("Beta-Nils O.M3U"), S("Road O.M3U"), S("Vizi Albums O.M3U"),
          S("Vol 23 O.M3U")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(core::keys::SplitPlaylists, c.split);
        set(core::keys::PlaylistFolder, S(c.folder));
        set(core::keys::PlaylistFolderAction, c.action);
        set(core::keys::PlaylistType, S(c.type));
        const std::optional<QStringList> plan = writer->playlistFiles(root(2), 2);
        ASSERT_TRUE(plan.has_value());
        QStringList planned;
        for (const QString& path : *plan) {
            ASSERT_TRUE(path.startsWith(root(2) + QLatin1Char('/'))) << path.toStdString();
            planned << path.mid(root(2).size() + 1);
        }
        planned.sort();
        EXPECT_EQ(planned, c.placed);
        save(2);
        QStringList files;
        for (const QString& entry : tree(root(2)))
            if (QFileInfo(root(2) + QLatin1Char('/') + entry).isFile())
                files << entry;
        EXPECT_EQ(files, c.placed);
        for (const QFileInfo& entry : QDir(root(2)).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        ASSERT_EQ(tree(root(2)), QStringList());
    }
}

// A card that fills up while the new playlists are placed: every old playlist stays whole, and
// nothing half-written is left beside it.
TEST_F(CardPlaylists, APlaylistThatCannotBeWrittenWholeLeavesTheOldOne) {
    QUIVEN_REQUIRE_CARDS();
    Card card(tc.home.path(), Card::exfat(S("CARD1")));
    ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
    set(core::keys::PlaylistFolderAction, 3);
    useLibrary({song(1, S("Mia"), S("Alpha"), S("mango")), song(2, S("Nils"), S("Beta"), S("Nova"))},
               {{S("Road"), S("00000000000000C1"), QString(), false, false, {1, 2}},
                {S("Vizi Albums"), S("00000000000000C4"), QString(), false, false, {1, 2}}});
    const QString r = root(1);
    put(r + S("/Road.m3u"), "old road");
    put(r + S("/Alpha-Mia.m3u"), "old album");
    fillUp(r + S("/filler.bin"));
    save(1);
    EXPECT_EQ(read(r + S("/Road.m3u")), QByteArray("old road"));
    EXPECT_EQ(read(r + S("/Alpha-Mia.m3u")), QByteArray("old album"));
    for (const QString& entry : tree(r))
        EXPECT_FALSE(entry.startsWith(S(".quiven-"))) << tree(r).join(QLatin1Char(' ')).toStdString();
    // Each failed placement is reported with what the card answered.
    const QList<Report> failures = reports();
    ASSERT_FALSE(failures.isEmpty());
    for (const Report& failure : failures)
        EXPECT_EQ(failure.error, ENOSPC) << failure.operation.toStdString();

    // With room again, the new versions replace the old ones.
    ASSERT_TRUE(QFile::remove(r + S("/filler.bin")));
    save(1);
    EXPECT_EQ(read(r + S("/Road.m3u")), read(temp(1, S("Road"))));
    EXPECT_EQ(read(r + S("/Alpha-Mia.m3u")), read(temp(1, S("Alpha-Mia"))));
}

namespace {

struct Stamp {
    ino_t inode = 0;
    qint64 mtime = 0;
    bool regular = false;
};

Stamp stampOf(const QString& path) {
    struct ::stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, qint64(st.st_mtim.tv_sec), S_ISREG(st.st_mode)};
}

// An old modification time, which no write during the test could give a file.
void ageFile(const QString& path) {
    const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

} // namespace

// A second save over a card that holds every playlist as the save would write it leaves those
// files alone: same file, same date. What differs on the card, by a byte, in length, in the case
// of its name or by being a link to the right bytes, is written again.
TEST_F(CardPlaylists, ASecondSaveLeavesUnchangedFilesAndRewritesChangedOnes) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        const char* what;
        bool exfat;
        // What happens to the card's "Road" playlist (in the playlist folder's "Trips") between the
        // saves; the album playlist "Alpha-Mia" beside it is only aged, and must stay untouched.
        std::function<void(const QString& road, const QByteArray& bytes)> change;
        bool rewritten;
    };
    const Case cases[] = {
        {"unchanged on exFAT", true, [](const QString&, const QByteArray&) {}, false},
        {"unchanged on tmpfs", false, [](const QString&, const QByteArray&) {}, false},
        {"one byte changed by hand", true,
         [](const QString& road, const QByteArray& bytes) {
             QByteArray edited = bytes;
             edited[edited.size() - 2] = edited.at(edited.size() - 2) == 'x' ? 'y' : 'x';
             put(road, edited);
         },
         true},
        {"a line added by hand", false,
         [](const QString& road, const QByteArray& bytes) { put(road, bytes + "/Music/extra.mp3\n"); }, true},
        {"cut short", true, [](const QString& road, const QByteArray& bytes) { put(road, bytes.left(10)); },
         true},
        {"the right bytes under a name in another case", true,
         [](const QString& road, const QByteArray& bytes) {
             QFile::remove(road);
             put(QFileInfo(road).path() + S("/ROAD.M3U"), bytes);
         },
         true},
        {"a link to the right bytes", false,
         [](const QString& road, const QByteArray& bytes) {
             const QString elsewhere = QFileInfo(road).path() + S("/../../elsewhere.txt");
             put(elsewhere, bytes);
             QFile::remove(road);
             ASSERT_TRUE(QFile::link(elsewhere, road));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Card card(tc.home.path(), c.exfat ? Card::exfat(S("CARD1")) : Card::tmpfs(S("CARD1")));
        ASSERT_TRUE(card.mount(root(1))) << card.error().toStdString();
        useLibrary({song(1, S("Mia"), S("Alpha"), S("mango")), song(2, S("Nils"), S("Beta"), S("Nova"))},
                   {{S("Trips"), S("00000000000000C0"), QString(), true, false, {}},
                    {S("Road"), S("00000000000000C1"), S("00000000000000C0"), false, false, {1, 2}},
                    {S("Vizi Albums"), S("00000000000000C4"), QString(), false, false, {1}}});
        set(core::keys::PlaylistFolder, S("Playlists"));
        set(core::keys::PlaylistFolderAction, 1);
        const QString road = root(1) + S("/Playlists/Trips/Road.m3u");
        const QString album = root(1) + S("/Playlists/Alpha-Mia.m3u");
        save(1);
        const QByteArray bytes = read(road);
        ASSERT_TRUE(bytes.startsWith("#EXTM3U\n")) << bytes.constData();
        ASSERT_EQ(read(album), read(temp(1, S("Alpha-Mia"))));
        ageFile(road);
        ageFile(album);
        c.change(road, bytes);
        const Stamp roadBefore = stampOf(road), albumBefore = stampOf(album);
        ctx().syncState().playlistsCopiedCount().store(0);

        save(1);
        EXPECT_TRUE(reports().isEmpty());
        // Every playlist the player holds as this save made it is counted, written or not.
        EXPECT_EQ(count(), 3);
        const Stamp albumAfter = stampOf(album);
        EXPECT_EQ(albumAfter.inode, albumBefore.inode);
        EXPECT_EQ(albumAfter.mtime, 978307200);
        const Stamp roadAfter = stampOf(road);
        EXPECT_TRUE(roadAfter.regular);
        EXPECT_EQ(read(road), bytes);
        EXPECT_EQ(read(road), read(temp(1, S("Road"), S("Trips/"))));
        if (c.rewritten) {
            EXPECT_NE(roadAfter.mtime, 978307200);
        } else {
            EXPECT_EQ(roadAfter.inode, roadBefore.inode);
            EXPECT_EQ(roadAfter.mtime, 978307200);
        }
        // The name as the save spells it, never one beside it.
        const QStringList inTrips =
            QDir(root(1) + S("/Playlists/Trips")).entryList(QDir::Files | QDir::System);
        EXPECT_EQ(inTrips, QStringList{S("Road.m3u")});
        ASSERT_TRUE(card.unmount()) << card.error().toStdString();
    }
}
