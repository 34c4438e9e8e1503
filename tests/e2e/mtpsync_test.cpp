// Whole syncs onto an Android player, simulated by aft-mtp-sim over a folder, through the
// program's own services: the storage ends up holding the library's tree; a second sync sends the
// player no copy and no delete; a batch file a stopped sync left behind never runs.

#include "e2efixture.h"
#include "simplayer.h"
#include "support/cards.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

using e2e::E2eHarness;
using e2e::Track;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

struct Mode {
    const char* name;
    bool batched;
};

class MtpWholeSync : public ::testing::TestWithParam<Mode> {};

// The copies and deletes among the command lines the simulator ran.
QStringList transfers(const QStringList& commands) {
    QStringList out;
    for (const QString& line : commands)
        if (line.startsWith(S("put ")) || line.startsWith(S("rm ")))
            out << line;
    return out;
}

std::string show(const e2e::Tree& tree) {
    std::string out;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        out += it.key().toStdString() + " " + std::to_string(it.value()) + "\n";
    return out;
}

} // namespace

TEST_P(MtpWholeSync, TheStorageHoldsTheTreeAndASecondSyncSendsNothing) {
    QUIVEN_REQUIRE_CARDS();
    const Mode mode = GetParam();
    mtptest::SimPlayer sim;
    sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 1 << 30);
    // A file of the player's own, outside the music folder.
    sim.writeFile(S("int/Notes/keep.txt"), "keep");
    app::ServicesOptions shell;
    shell.mtpClientFolder = sim.clientFolder();
    E2eHarness h(std::move(shell));
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(h.writeLibrary(tracks));
    h.settings().set(core::keys::Mtpdevice, true);
    h.settings().set(core::keys::BatchMTPCommands, mode.batched);
    h.settings().set(core::keys::Card1MTPName, S("Internal shared storage"));
    h.settings().set(core::keys::Cutoff, 26);
    // Names as the library has them, so the tree below is the library's.
    h.settings().set(core::keys::Capitalizeint, 0);
    // The storages are read as the player's arrival on USB has them read.
    ASSERT_TRUE(h.services().mtpStorages().getMTPStorages())
        << sim.commandLog().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(h.services().mtpStorages().getMTPStorageAreas().contains(S("Internal shared storage")))
        << h.services().mtpStorages().getMTPStorageAreas().join(QLatin1Char(',')).toStdString();

    const QString stale = h.ctx().locations().caches() + S("/mtpcommands/mtpstack.txt");
    if (mode.batched) {
        // A stopped sync's batch: its delete must never reach the player.
        QDir().mkpath(QFileInfo(stale).path());
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("storage 65537\ncd Notes/\nrm keep.txt\n");
    }

    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    EXPECT_FALSE(h.ctx().syncState().isSyncing());

    e2e::Tree expected;
    expected.insert(S("Notes"), -1);
    expected.insert(S("Notes/keep.txt"), 4);
    for (const Track& t : tracks) {
        const QString artist = S("Music/") + t.albumArtist;
        const QString album = artist + QLatin1Char('/') + t.album;
        expected.insert(S("Music"), -1);
        expected.insert(artist, -1);
        expected.insert(album, -1);
        expected.insert(album + QLatin1Char('/') + t.title + QLatin1Char('.') + t.extension,
                        QFileInfo(h.sourceOf(t)).size());
    }
    const e2e::Tree tree = e2e::treeOf(sim.root() + S("/int"));
    QStringList playlists;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (it.key().endsWith(S(".m3u")))
            playlists << it.key();
    EXPECT_EQ(playlists.join(QLatin1Char(',')), S("Road.m3u"));
    e2e::Tree withoutPlaylists = tree;
    withoutPlaylists.remove(S("Road.m3u"));
    EXPECT_EQ(show(withoutPlaylists), show(expected)) << h.logLines();
    // The stale batch's delete never ran.
    EXPECT_TRUE(sim.commandLog().filter(S("keep.txt")).isEmpty())
        << sim.commandLog().join(QLatin1Char('\n')).toStdString();

    // The second sync copies no track and deletes none: only the playlist, written afresh at
    // every sync as on a card, is replaced, by a put that keeps the old file until the new one
    // has arrived (no delete first).
    const qsizetype ran = sim.commandLog().size();
    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    const QString playlist = h.ctx().locations().caches() + S("/playlists/side1/Road.m3u");
    EXPECT_EQ(transfers(sim.commandLog().mid(ran)).join(QLatin1Char('\n')),
              S("put \"%1\" \"Road.m3u\"").arg(playlist));
    EXPECT_EQ(show(e2e::treeOf(sim.root() + S("/int"))), show(tree));
}

INSTANTIATE_TEST_SUITE_P(Modes, MtpWholeSync,
                         ::testing::Values(Mode{"PerFile", false}, Mode{"Batched", true}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// A simulated player with one storage, and, once begun, the program around it with the default
// library, set to sync to that storage, its storages read.
struct PlayerSync {
    PlayerSync() { sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 1 << 30); }
    // Empty when the program is ready, else why not.
    std::string begin(bool batched) {
        app::ServicesOptions shell;
        shell.mtpClientFolder = sim.clientFolder();
        h = std::make_unique<E2eHarness>(std::move(shell));
        if (!h->unavailable().isEmpty())
            return h->unavailable().toStdString();
        if (!h->writeLibrary(tracks))
            return "the library could not be written";
        h->settings().set(core::keys::Mtpdevice, true);
        h->settings().set(core::keys::BatchMTPCommands, batched);
        h->settings().set(core::keys::Card1MTPName, S("Internal shared storage"));
        h->settings().set(core::keys::Cutoff, 26);
        h->settings().set(core::keys::Capitalizeint, 0);
        return h->services().mtpStorages().getMTPStorages() ? std::string()
                                                            : "the storages could not be read";
    }
    mtptest::SimPlayer sim;
    QList<Track> tracks = e2e::defaultTracks();
    std::unique_ptr<E2eHarness> h;
};

} // namespace

TEST(MtpSyncErrors, FilesThePlayerWillNotDeleteAreOneErrorEachAndOddNamesAreDeleted) {
    QUIVEN_REQUIRE_CARDS();
    PlayerSync p;
    mtptest::SimPlayer& sim = p.sim;
    // Eleven stale tracks the player refuses to delete: more than the ten errors that halt a sync.
    QStringList conf;
    for (int i = 1; i <= 11; ++i) {
        const QString name = S("stale %1.mp3").arg(i);
        sim.writeFile(S("int/Music/Stale/") + name, "s");
        conf << S("no_remove=") + name;
    }
    // Stale tracks whose names a line split or a trim would change, in a folder whose name ends
    // in a space.
    const QStringList odd{S("ends in space .mp3"), S("tab\there.mp3"), S("cr\rhere.mp3"), S("lf\nhere.mp3")};
    for (const QString& name : odd)
        sim.writeFile(S("int/Music/Odd /") + name, "o");
    sim.configure(conf);
    ASSERT_EQ(p.begin(false), "");
    E2eHarness& h = *p.h;

    ASSERT_TRUE(h.runSync());
    // One error per refused delete (the eleven files, and their folder, which they keep), and no
    // halt: every track was copied all the same.
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 12) << h.logLines();
    for (const Track& t : p.tracks)
        EXPECT_TRUE(QFileInfo::exists(
            sim.root() + S("/int/Music/%1/%2/%3.%4").arg(t.albumArtist, t.album, t.title, t.extension)))
            << t.title.toStdString() << h.logLines();
    EXPECT_EQ(QDir(sim.root() + S("/int/Music/Stale")).entryList(QDir::Files).size(), 11);
    EXPECT_TRUE(QDir(sim.root() + S("/int/Music/Odd ")).entryList(QDir::Files).isEmpty()) << h.logLines();
}

TEST(MtpSyncErrors, ABatchOnAReadOnlyStorageCountsEveryCopyItDidNotMake) {
    QUIVEN_REQUIRE_CARDS();
    PlayerSync p;
    p.sim.configure({S("read_only=1")});
    ASSERT_EQ(p.begin(true), "");
    E2eHarness& h = *p.h;

    ASSERT_TRUE(h.runSync());
    // Every track and the playlist file: none reached the player.
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), p.tracks.size() + 1) << h.logLines();
    EXPECT_TRUE(e2e::treeOf(p.sim.root() + S("/int")).isEmpty());
}

namespace {

struct MusicFolderCase {
    const char* name;
    const char* musicFolder; // the setting; "" for the storage root
    bool batched;
};

class PhoneFiles : public ::testing::TestWithParam<MusicFolderCase> {};

} // namespace

// A phone's shared storage holds the person's own files beside the music: neither a first nor a
// second sync touches any of them, with the folder Android keeps for music or with the storage
// root as the music folder. What the sync owns still goes: a file in a folder of its tracks that
// the library does not want.
TEST_P(PhoneFiles, ASyncLeavesThePhonesOwnFilesAlone) {
    QUIVEN_REQUIRE_CARDS();
    const MusicFolderCase c = GetParam();
    PlayerSync p;
    mtptest::SimPlayer& sim = p.sim;
    const QStringList own{S("DCIM/Camera/IMG_0001.jpg"),
                          S("Download/podcast.mp3"),
                          S("Recordings/memo.m4a"),
                          S("Ringtones/ring.mp3"),
                          S("Notes/keep.txt"),
                          S("Android/media/com.whatsapp/WhatsApp/Media/WhatsApp Voice Notes/voice.opus"),
                          S("at the root.txt")};
    for (const QString& file : own)
        sim.writeFile(S("int/") + file, file.toUtf8());
    // An empty folder of the phone's own.
    QDir(sim.root()).mkpath(S("int/Alarms"));
    ASSERT_EQ(p.begin(c.batched), "");
    E2eHarness& h = *p.h;
    h.settings().set(core::keys::DAPDirectory, S(c.musicFolder));
    const QString music = QString::fromUtf8(c.musicFolder).isEmpty() ? QString() : S(c.musicFolder) + S("/");
    const Track& abba = p.tracks.first();
    const QString abbaFolder = S("int/") + music + abba.albumArtist + S("/") + abba.album;

    auto expectOwnFiles = [&](const char* when) {
        for (const QString& file : own) {
            QFile f(sim.root() + S("/int/") + file);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << when << ": " << file.toStdString() << "\n"
                                                     << sim.commandLog().join(S("\n")).toStdString();
            EXPECT_EQ(f.readAll(), file.toUtf8()) << when << ": " << file.toStdString();
        }
        EXPECT_TRUE(QFileInfo(sim.root() + S("/int/Alarms")).isDir()) << when;
    };

    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    EXPECT_TRUE(QFileInfo::exists(sim.root() + S("/") + abbaFolder + S("/") + abba.title + S(".") +
                                  abba.extension))
        << h.logLines();
    expectOwnFiles("first sync");

    // A file the library does not want, in a folder of the sync's tracks.
    sim.writeFile(abbaFolder + S("/stale.mp3"), "stale");
    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    expectOwnFiles("second sync");
    EXPECT_FALSE(QFileInfo::exists(sim.root() + S("/") + abbaFolder + S("/stale.mp3")))
        << sim.commandLog().join(S("\n")).toStdString();
    // Only that file was ever deleted.
    EXPECT_EQ(sim.commandLog().filter(QRegularExpression(S("^rm "))), QStringList{S("rm \"stale.mp3\"")});
}

INSTANTIATE_TEST_SUITE_P(MusicFolders, PhoneFiles,
                         ::testing::Values(MusicFolderCase{"Music", "Music", false},
                                           MusicFolderCase{"StorageRootBatched", "", true},
                                           MusicFolderCase{"StorageRoot", "", false}),
                         [](const ::testing::TestParamInfo<MusicFolderCase>& info) {
                             return std::string(info.param.name);
                         });

// A player that hangs in the middle of a copy: Stop ends the sync, its hung client with it, and
// the player is sent no further copy or delete, however long the copy's own limit.
TEST(MtpSyncStop, StopEndsAHungCopy) {
    QUIVEN_REQUIRE_CARDS();
    PlayerSync p;
    p.sim.configure({S("hang_on=put ")});
    ASSERT_EQ(p.begin(false), "");
    E2eHarness& h = *p.h;
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load() && p.sim.commandLog().filter(QRegularExpression(S("^put "))).isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done.load())
            h.engine().stopSync();
    });
    const bool ended = h.runSync();
    done = true;
    stopper.join();
    ASSERT_TRUE(ended);
    const QStringList log = p.sim.commandLog();
    const QStringList sent = log.filter(QRegularExpression(S("^(put|rm|mkpath) ")));
    EXPECT_EQ(sent.filter(QRegularExpression(S("^put "))).size(), 1) << log.join(S("\n")).toStdString();
    // The hung put is the last thing sent.
    EXPECT_TRUE(sent.last().startsWith(S("put "))) << log.join(S("\n")).toStdString();
    // Nothing of the hung copy stays on the player.
    const e2e::Tree tree = e2e::treeOf(p.sim.root() + S("/int"));
    for (auto it = tree.begin(); it != tree.end(); ++it)
        EXPECT_EQ(it.value(), -1) << it.key().toStdString();
    EXPECT_FALSE(h.ctx().syncState().isSyncing());
}

// A storage that compares names without case (a folder on an exFAT card, as a phone's shared
// storage): two artists whose names differ only in case share the folder already there, every
// track arrives, and a second sync sends nothing but the playlist.
TEST(MtpCaseBlindStorage, FoldersThatDifferOnlyInCaseShareTheOneThere) {
    QUIVEN_REQUIRE_CARDS();
    PlayerSync p;
    testsupport::Card card(p.sim.scratch(), testsupport::Card::exfat(S("PHONE"), {}, 32));
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    ASSERT_TRUE(card.mount(p.sim.root() + S("/int"))) << card.error().toStdString();
    p.tracks = {{101, S("ABBA"), S("Gold"), S("Waterloo"), S("mp3")},
                {102, S("Abba"), S("Gold"), S("SOS"), S("m4a")},
                {103, S("Beatles"), S("Help"), S("Yesterday"), S("mp3")}};
    ASSERT_EQ(p.begin(false), "");
    E2eHarness& h = *p.h;
    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    // One artist folder, spelt as the first copy made it.
    const QString music = p.sim.root() + S("/int/Music");
    const QStringList artists = QDir(music).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(artists.size(), 2) << artists.join(S(",")).toStdString();
    EXPECT_EQ(artists.first().toLower(), S("abba"));
    EXPECT_EQ(QDir(music + S("/") + artists.first() + S("/Gold")).entryList(QDir::Files),
              (QStringList{S("SOS.m4a"), S("Waterloo.mp3")}));

    const qsizetype ran = p.sim.commandLog().size();
    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    EXPECT_EQ(transfers(p.sim.commandLog().mid(ran)).filter(QRegularExpression(S("^(rm |put .*\\.m(p3|4a)\")"))),
              QStringList());
    p.h.reset(); // the program goes before the card
    ASSERT_TRUE(card.unmount());
}

// Batch mode on a storage that fills up: the copies that did not fit are errors, and the
// playlist names only the tracks the player got, as in the per-file mode.
TEST(MtpSyncErrors, ABatchOnAFullStorageListsOnlyTheTracksThatArrived) {
    QUIVEN_REQUIRE_CARDS();
    PlayerSync p;
    ASSERT_EQ(p.begin(true), "");
    E2eHarness& h = *p.h;
    qint64 total = 0;
    for (const Track& t : p.tracks)
        total += QFileInfo(h.sourceOf(t)).size();
    // Room for about half the tracks and the playlist.
    p.sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), total / 2 + 4096);
    ASSERT_TRUE(h.runSync());
    const QString storage = p.sim.root() + S("/int");
    QStringList onPlayer;
    const e2e::Tree tree = e2e::treeOf(storage);
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (it.key().endsWith(S(".mp3")) || it.key().endsWith(S(".m4a")))
            onPlayer << it.key();
    ASSERT_GT(onPlayer.size(), 0) << show(tree);
    ASSERT_LT(onPlayer.size(), p.tracks.size()) << show(tree);
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), p.tracks.size() - onPlayer.size()) << h.logLines();
    QFile playlist(storage + S("/Road.m3u"));
    ASSERT_TRUE(playlist.open(QIODevice::ReadOnly)) << show(tree) << h.logLines();
    QStringList named;
    for (QString line : QString::fromUtf8(playlist.readAll()).split(QLatin1Char('\n'))) {
        line = line.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (line.startsWith(QLatin1Char('/')))
            line.remove(0, 1);
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            named << line;
    }
    named.sort();
    onPlayer.sort();
    EXPECT_EQ(named, onPlayer);
}

// Two tracks of one size whose names meet without case, on a storage that compares names without
// case: the second track's name cannot be told from the first one's file by its size, so the
// file is compared with the track's music. Each track gets its own music, and the next sync sends
// no track again.
TEST(MtpCaseBlindStorage, SameSizeTracksWhoseNamesMeetWithoutCaseKeepTheirOwnMusic) {
    QUIVEN_REQUIRE_CARDS();
    PlayerSync p;
    testsupport::Card card(p.sim.scratch(), testsupport::Card::exfat(S("PHONE"), {}, 32));
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    ASSERT_TRUE(card.mount(p.sim.root() + S("/int"))) << card.error().toStdString();
    p.tracks = {{101, S("Band"), S("Album"), S("song"), S("mp3")}};
    ASSERT_EQ(p.begin(false), "");
    E2eHarness& h = *p.h;
    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();

    // "Song": as long as "song", other music.
    const Track other{102, S("Band"), S("Album"), S("Song"), S("mp3")};
    ASSERT_TRUE(QFile::copy(h.sourceOf(p.tracks.first()), h.sourceOf(other)));
    {
        QFile f(h.sourceOf(other));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(f.size() / 2));
        f.write("other music");
    }
    p.tracks << other;
    ASSERT_TRUE(h.writeLibrary(p.tracks));
    QStringList sources;
    for (const Track& t : p.tracks)
        sources << QString::fromLatin1(testsupport::md5OfFile(h.sourceOf(t)));
    sources.sort();
    ASSERT_NE(sources.first(), sources.last());
    auto onPlayer = [&] {
        QStringList sums;
        const QString album = p.sim.root() + S("/int/Music/Band/Album");
        for (const QString& name : QDir(album).entryList({S("*.mp3")}, QDir::Files))
            sums << QString::fromLatin1(testsupport::md5OfFile(album + S("/") + name));
        sums.sort();
        return sums;
    };
    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    EXPECT_EQ(onPlayer(), sources) << p.sim.commandLog().join(S("\n")).toStdString();

    const qsizetype ran = p.sim.commandLog().size();
    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    EXPECT_EQ(onPlayer(), sources);
    EXPECT_EQ(transfers(p.sim.commandLog().mid(ran)).filter(QRegularExpression(S("^(rm |put .*\\.mp3\")"))),
              QStringList());
    p.h.reset(); // the program goes before the card
    ASSERT_TRUE(card.unmount());
}
