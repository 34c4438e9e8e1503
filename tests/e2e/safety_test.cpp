// Syncs that once lost people's music or called a failure a success, each on real exFAT cards
// (or the simulated MTP player): every music file on the card before is there after, byte for
// byte; the errors are counted; and the sync counts as successful only when nothing failed. A
// second sync after each case changes nothing.

#include "e2efixture.h"
#include "simplayer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "platform/bookmarkdata.h"
#include "platform/format.h"
#include "platform/mainthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using e2e::contentsOf;
using e2e::E2eHarness;
using e2e::Track;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The music files of a map of contents (playlists, notes and the like left out).
QMap<QString, QByteArray> musicOf(const QMap<QString, QByteArray>& files) {
    QMap<QString, QByteArray> out;
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it.key().endsWith(S(".mp3"), Qt::CaseInsensitive) ||
            it.key().endsWith(S(".m4a"), Qt::CaseInsensitive))
            out.insert(it.key(), it.value());
    return out;
}

std::string show(const QMap<QString, QByteArray>& files) {
    std::string out;
    for (auto it = files.begin(); it != files.end(); ++it)
        out += it.key().toStdString() + " " + it.value().toStdString() + "\n";
    return out;
}

qint64 successfulSyncs(E2eHarness& h) {
    return h.settings().get(core::keys::TotalSyncs);
}

bool ready(E2eHarness& h, const QList<Track>& tracks, const QList<fixture::Playlist>& more = {}) {
    return e2e::readyForCards(h, tracks, more);
}

// Runs a sync that must end with the given error count and counts as successful exactly when it
// is 0.
void syncExpecting(E2eHarness& h, int errors, const char* what) {
    h.ctx().syncState().syncErrorCount().store(0);
    const qint64 before = successfulSyncs(h);
    ASSERT_TRUE(h.runSync()) << what;
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), errors) << what << "\n" << h.logLines();
    EXPECT_EQ(successfulSyncs(h), before + (errors == 0 ? 1 : 0)) << what << "\n" << h.logLines();
}

// Every track synced onto card 1 by a first sync without an error, the card mounted again; false
// (with the failure recorded) when that could not be done.
bool syncedOntoCardOne(E2eHarness& h, const QList<Track>& tracks) {
    if (!ready(h, tracks))
        return false;
    h.settings().set(core::keys::Cutoff, 26);
    if (!h.insertCard(1)) {
        ADD_FAILURE() << "card 1 could not be inserted";
        return false;
    }
    syncExpecting(h, 0, "first sync");
    return h.ensureMounted(1);
}

} // namespace

// The playlist folder is emptied before the playlists go in; a playlist folder that names the
// music folder in another spelling, or that holds music of the library, keeps everything.
TEST(Safety, APlaylistFolderThatIsTheMusicFolderInAnySpellingIsNeverEmptied) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(ready(h, tracks));
    h.settings().set(core::keys::Cutoff, 26);
    ASSERT_TRUE(h.insertCard(1));
    syncExpecting(h, 0, "first sync");
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> music = musicOf(contentsOf(h.root(1)));
    ASSERT_EQ(music.size(), tracks.size()) << show(music);

    h.settings().set(core::keys::PlaylistFolderAction, 2);
    for (const char* spelling : {"music/", "MUSIC", "./music", "Music/../Music", "Music//", "music/a/.."}) {
        SCOPED_TRACE(spelling);
        h.settings().set(core::keys::PlaylistFolder, S(spelling));
        syncExpecting(h, 0, spelling);
        ASSERT_TRUE(h.ensureMounted(1));
        EXPECT_EQ(show(musicOf(contentsOf(h.root(1)))), show(music)) << h.logLines();
        // The playlist is still written.
        EXPECT_FALSE(QStringList(contentsOf(h.root(1)).keys()).filter(S("Road.m3u")).isEmpty());
    }

    // With the music at the card's root, a playlist folder named like an artist's folder holds
    // tracks of the library: kept, and said so.
    h.settings().set(core::keys::DAPDirectory, QString());
    h.settings().set(core::keys::PlaylistFolderAction, 1);
    syncExpecting(h, 0, "music at the root");
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> atRoot = musicOf(contentsOf(h.root(1)));
    ASSERT_EQ(atRoot.size(), tracks.size()) << show(atRoot);
    ASSERT_TRUE(QFileInfo(h.root(1) + S("/Abba")).isDir()) << show(atRoot);
    h.settings().set(core::keys::PlaylistFolderAction, 2);
    h.settings().set(core::keys::PlaylistFolder, S("abba"));
    syncExpecting(h, 0, "a playlist folder holding music");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_EQ(show(musicOf(contentsOf(h.root(1)))), show(atRoot));
    EXPECT_NE(h.logLines().find("The playlist folder abba is not emptied: it holds 1 tracks of the library."),
              std::string::npos)
        << h.logLines();

    // A folder of nothing but old playlists is still emptied.
    h.settings().set(core::keys::DAPDirectory, S("Music"));
    h.settings().set(core::keys::PlaylistFolder, S("Playlists"));
    syncExpecting(h, 0, "settle");
    ASSERT_TRUE(h.ensureMounted(1));
    QFile stale(h.root(1) + S("/Playlists/stale.m3u"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    syncExpecting(h, 0, "a playlist folder of playlists");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_FALSE(QFileInfo::exists(h.root(1) + S("/Playlists/stale.m3u")));
    EXPECT_TRUE(QFileInfo::exists(h.root(1) + S("/Playlists/Road.m3u"))) << h.logLines();
    // The music folder as the first sync left it (the copies at the root stay outside it).
    QMap<QString, QByteArray> inMusic = musicOf(contentsOf(h.root(1)));
    inMusic.removeIf([](const auto& it) { return !it.key().startsWith(QLatin1String("Music/")); });
    EXPECT_EQ(show(inMusic), show(music));
}

namespace {

// What naming card 1's volume a second time made, undone before the harness goes.
struct SecondName {
    std::unique_ptr<testsupport::Card> copy;
    QString bound;
    ~SecondName() {
        if (!bound.isEmpty())
            ::umount2(QFile::encodeName(bound).constData(), MNT_DETACH);
    }
};

// A way to name card 1's volume a second time, for card 2.
struct Way {
    const char* name;
    // Points card 2 at card 1's volume; false when this machine cannot.
    std::function<bool(E2eHarness&, struct SecondName&)> setUp;
};

QString card2Root(E2eHarness& h) {
    return h.root(2);
}

} // namespace

// Two sides on one volume: each side's scan would take the other side's tracks for files to
// delete. The sync never starts, says why, and counts one error.
TEST(Safety, BothSidesOnOneVolumeNeverSync) {
    QUIVEN_REQUIRE_CARDS();
    const Way ways[] = {
        {"TheSamePath",
         [](E2eHarness& h, SecondName&) {
             h.settings().set(core::keys::Card2DriveName, S("CARD1"));
             h.settings().set(core::keys::Card2DriveNameAccessData,
                              h.settings().get(core::keys::Card1DriveNameAccessData));
             return true;
         }},
        {"ASecondMountPointOfTheCard",
         [](E2eHarness& h, SecondName& made) {
             QDir().mkpath(card2Root(h));
             if (::mount(QFile::encodeName(h.root(1)).constData(),
                         QFile::encodeName(card2Root(h)).constData(), nullptr, MS_BIND, nullptr) != 0) {
                 ADD_FAILURE() << "bind mount: " << std::strerror(errno);
                 return false;
             }
             made.bound = card2Root(h);
             h.settings().set(core::keys::Card2DriveNameAccessData,
                                   *platform::makeVolumeBookmarkData(card2Root(h), h.card(1)->uuid()));
             return true;
         }},
        {"ACopyOfTheCardsImage",
         [](E2eHarness& h, SecondName& made) {
             // A card with the same volume serial: what a second device over the same image shows.
             auto& copy = made.copy;
             copy = std::make_unique<testsupport::Card>(
                 h.imageFolder(), testsupport::Card::exfat(S("CARD2"), h.card(1)->uuid()));
             if (!copy->ok() || !copy->mount(card2Root(h))) {
                 ADD_FAILURE() << copy->error().toStdString();
                 return false;
             }
             h.settings().set(core::keys::Card2DriveNameAccessData,
                                   *platform::makeVolumeBookmarkData(card2Root(h), copy->uuid()));
             return true;
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        E2eHarness h;
        const QList<Track> tracks = e2e::defaultTracks();
        ASSERT_TRUE(ready(h, tracks));
        h.settings().set(core::keys::Cutoff, 26);
        ASSERT_TRUE(h.insertCard(1));
        syncExpecting(h, 0, "card 1 alone");
        ASSERT_TRUE(h.ensureMounted(1));
        const QMap<QString, QByteArray> before = contentsOf(h.root(1));
        ASSERT_EQ(musicOf(before).size(), tracks.size());

        SecondName made;
        ASSERT_TRUE(way.setUp(h, made));
        h.settings().set(core::keys::Cutoff, 13);
        const qsizetype alerts = h.tc.ui.alerts().size();
        for (const char* pass : {"first", "second"}) {
            SCOPED_TRACE(pass);
            ASSERT_TRUE(h.ensureMounted(1));
            syncExpecting(h, 1, way.name);
            ASSERT_TRUE(h.ensureMounted(1));
            EXPECT_EQ(show(contentsOf(h.root(1))), show(before)) << h.logLines();
        }
        ASSERT_EQ(h.tc.ui.alerts().size(), alerts + 2);
        EXPECT_EQ(h.tc.ui.alerts().last().message, S("Card 1 and card 2 are the same card"));
        EXPECT_FALSE(h.ctx().syncState().isSyncing());
    }
}

// The library's own music kept on the card, the player's music folder the whole card: the
// library's files are never moved, deleted or written over; the player gets its copies beside
// them.
TEST(Safety, TheLibrarysOwnFilesOnTheCardStayWhereTheyAre) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::DAPDirectory, QString());
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.insertCard(1));
    h.setMusicFolder(h.root(1) + S("/Media"));
    ASSERT_TRUE(ready(h, tracks));
    const QMap<QString, QByteArray> library = contentsOf(h.musicFolder());
    ASSERT_EQ(library.size(), tracks.size());

    for (const char* pass : {"first", "second", "third"}) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(h.ensureMounted(1));
        syncExpecting(h, 0, pass);
        ASSERT_TRUE(h.ensureMounted(1));
        EXPECT_EQ(show(contentsOf(h.musicFolder())), show(library)) << h.logLines();
        // Every track also in the player's layout, as large as its source.
        const QMap<QString, QByteArray> all = musicOf(contentsOf(h.root(1)));
        EXPECT_EQ(all.size(), 2 * tracks.size()) << show(all);
    }
    EXPECT_NE(h.logLines().find("12 music files of the library lie on the player's cards"), std::string::npos)
        << h.logLines();

    // Choosing the card says that it holds music of the library.
    ASSERT_TRUE(h.ensureMounted(1));
    const qsizetype alerts = h.tc.ui.alerts().size();
    h.tc.ui.scriptFolderAnswers({h.root(1)});
    h.services().drives().selection.selectDrive(1);
    ASSERT_EQ(h.tc.ui.alerts().size(), alerts + 1);
    EXPECT_EQ(h.tc.ui.alerts().last().message, S("Please Note"));
    EXPECT_TRUE(h.tc.ui.alerts().last().informativeText.contains(S("holds the music files of 12 tracks")))
        << h.tc.ui.alerts().last().informativeText.toStdString();
    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), S("CARD1"));
}

// The library's music kept in the player's music folder, a synced playlist holding half of its
// tracks: the other half are the library's only copies and stay, byte for byte, sync after sync;
// the log says how many files were kept.
TEST(Safety, ALibraryOnTheCardKeepsTheTracksNoSyncedPlaylistHolds) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    h.settings().set(core::keys::Cutoff, 26);
    ASSERT_EQ(h.settings().get(core::keys::DAPDirectory), S("Music"));
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.insertCard(1));
    h.setMusicFolder(h.root(1) + S("/Music/Library"));
    QList<int> half;
    for (qsizetype i = 0; i < tracks.size(); i += 2)
        half << tracks.at(i).id;
    h.setSyncedTracks(half);
    ASSERT_TRUE(ready(h, tracks));
    const QMap<QString, QByteArray> library = contentsOf(h.musicFolder());
    ASSERT_EQ(library.size(), tracks.size());

    for (const char* pass : {"first", "second"}) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(h.ensureMounted(1));
        syncExpecting(h, 0, pass);
        ASSERT_TRUE(h.ensureMounted(1));
        EXPECT_EQ(show(contentsOf(h.musicFolder())), show(library)) << h.logLines();
        // The synced half also in the player's layout beside the library.
        EXPECT_EQ(musicOf(contentsOf(h.root(1))).size(), tracks.size() + half.size())
            << show(contentsOf(h.root(1)));
    }
    EXPECT_TRUE(h.ctx().syncState().changeTotals().nothingToChange());
    EXPECT_NE(h.logLines().find("12 music files of the library lie on the player's cards"), std::string::npos)
        << h.logLines();
}

// The library's music kept on the card outside the player's music folder, in the folder the
// settings name for the playlists and ask to be emptied before they go in: the folder is not
// emptied, though no synced playlist holds its tracks, and the log says why.
TEST(Safety, APlaylistFolderHoldingTheLibrarysOwnFilesIsNeverEmptied) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::PlaylistFolder, S("Library"));
    h.settings().set(core::keys::PlaylistFolderAction, 2);
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.insertCard(1));
    h.setMusicFolder(h.root(1) + S("/Library"));
    h.setSyncedTracks({tracks.constFirst().id});
    ASSERT_TRUE(ready(h, tracks));
    const QMap<QString, QByteArray> library = contentsOf(h.musicFolder());
    ASSERT_EQ(library.size(), tracks.size());

    syncExpecting(h, 0, "playlists into the library's folder");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_EQ(show(musicOf(contentsOf(h.musicFolder()))), show(library)) << h.logLines();
    EXPECT_NE(
        h.logLines().find("The playlist folder Library is not emptied: it holds 12 tracks of the library."),
        std::string::npos)
        << h.logLines();
}

// Library files on the card that no synced playlist holds, each in the way of a synced track: one
// where a synced track's copy would go (the track is not copied, an error), one of the size a
// copy would write (never taken away as a move, the track is copied), one whose name looks like
// the metadata the clean-up removes. All of them stay as they are.
TEST(Safety, ALibraryFileOnTheCardIsNeverWrittenOverMovedAwayOrCleanedUp) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::RemoveOSXGarbage, true);
    // Paths as the library spells them, so that the copies' places are plain to see.
    h.settings().set(core::keys::Capitalizeint, 0);
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.insertCard(1));
    // The library's music folder is the player's: the library's files lie where the copies go.
    h.setMusicFolder(h.root(1) + S("/Music"));
    const QString elsewhere = h.home().path() + S("/Elsewhere");
    const QList<Track> tracks = {
        {201, S("Abba"), S("Arrival"), S("Dancing Queen"), S("m4a")},         // on the card
        {202, S("Abba"), S("Arrival"), S("Dancing Queen"), S("m4a")},         // elsewhere: its place taken
        {203, S("Cure"), S("Disintegration"), S("Lullaby"), S("m4a")},        // on the card
        {204, S("Doors"), S("Strange Days"), S("Moonlight Drive"), S("m4a")}, // elsewhere: 203's bytes
        {205, S("Eagles"), S("Desperado"), S("._Tequila Sunrise"), S("m4a")}, // on the card
    };
    h.setFolderOf(202, elsewhere);
    h.setFolderOf(204, elsewhere);
    // Sizes that pair nothing but the file on the card and the track of the same bytes.
    const QByteArray bytes[] = {QByteArray(3000, 'a'), QByteArray(4000, 'b'), QByteArray(5000, 'c'),
                                QByteArray(5000, 'c'), QByteArray(6000, 'e')};
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QString path = h.sourceOf(tracks.at(i));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes[i]);
    }
    h.setSyncedTracks({202, 204});
    ASSERT_TRUE(ready(h, tracks));
    const QMap<QString, QByteArray> library = contentsOf(h.musicFolder());
    ASSERT_EQ(library.size(), 3);

    const QString copyOf204 = h.root(1) + S("/Music/Doors/Strange Days/Moonlight Drive.m4a");
    for (const char* pass : {"first", "second"}) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(h.ensureMounted(1));
        syncExpecting(h, 1, pass);
        ASSERT_TRUE(h.ensureMounted(1));
        QMap<QString, QByteArray> expected = library;
        expected.insert(S("Doors/Strange Days/Moonlight Drive.m4a"),
                        contentsOf(elsewhere).value(S("Doors/Strange Days/Moonlight Drive.m4a")));
        EXPECT_EQ(show(musicOf(contentsOf(h.musicFolder()))), show(expected)) << h.logLines();
        EXPECT_TRUE(QFileInfo::exists(copyOf204));
    }
    EXPECT_NE(h.logLines().find(
                  (h.sourceOf(tracks.at(1)) + S(" is not copied to ") + h.root(1) +
                   S("/Music/Abba/Arrival/Dancing Queen.m4a: a music file of the library lies there."))
                      .toStdString()),
              std::string::npos)
        << h.logLines();
    EXPECT_NE(h.logLines().find("3 music files of the library lie on the player's cards"), std::string::npos)
        << h.logLines();
}

// The music folder in any spelling the settings may hold: the marking finds the tracks where the
// copies put them, so every track is copied into the one folder the spelling names on the card,
// and a second sync has nothing to change.
TEST(Safety, EverySpellingOfTheMusicFolderCopiesEveryTrackOnce) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(ready(h, tracks));
    h.settings().set(core::keys::Cutoff, 26);
    ASSERT_EQ(h.settings().get(core::keys::Specialcharstriplevel), 4); // accents go, "!" "$" ":" go
    ASSERT_TRUE(h.insertCard(1));
    struct Spelling {
        const char* setting;
        const char* folder; // where the tracks land, below the card's root
    };
    const Spelling spellings[] = {
        {"/Music/", "Music"},
        {"Music/", "Music"},
        {"./Music", "Music"},
        {"MUSIC", "MUSIC"},
        {"Música", "Musica"},
        {"Mu$ic!", "Muic"},
        {"Sub//Música/./", "Sub/Musica"},
        {"Tunes: Mine", "Tunes Mine"},
    };
    for (const Spelling& sp : spellings) {
        SCOPED_TRACE(sp.setting);
        ASSERT_TRUE(h.ensureMounted(1));
        // A fresh card each time: every track must be copied.
        for (const QFileInfo& entry : QDir(h.root(1)).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                    QDir::Hidden | QDir::System))
            ASSERT_TRUE(entry.isDir() ? QDir(entry.filePath()).removeRecursively()
                                      : QFile::remove(entry.filePath()));
        h.settings().set(core::keys::DAPDirectory, QString::fromUtf8(sp.setting));
        syncExpecting(h, 0, sp.setting);
        EXPECT_EQ(h.ctx().syncState().changeTotals().filesToCopy.load(), tracks.size()) << h.logLines();
        ASSERT_TRUE(h.ensureMounted(1));
        const QMap<QString, QByteArray> music = musicOf(contentsOf(h.root(1)));
        EXPECT_EQ(music.size(), tracks.size()) << show(music);
        const QString folder = QString::fromUtf8(sp.folder) + QLatin1Char('/');
        for (const QString& path : music.keys())
            EXPECT_TRUE(path.startsWith(folder, Qt::CaseInsensitive)) << path.toStdString();
        const QMap<QString, QByteArray> after = contentsOf(h.root(1));

        syncExpecting(h, 0, "second sync");
        EXPECT_TRUE(h.ctx().syncState().changeTotals().nothingToChange()) << h.logLines();
        ASSERT_TRUE(h.ensureMounted(1));
        EXPECT_EQ(show(contentsOf(h.root(1))), show(after));
    }
}

// Music that cannot be read at this sync (its folder renamed, its disk not mounted) keeps its
// files on the card; each such track is one error.
TEST(Safety, TracksWhoseMusicCannotBeReadKeepTheirFilesOnTheCard) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(ready(h, tracks));
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.insertCard(2));
    syncExpecting(h, 0, "first sync");
    for (int side : {1, 2})
        ASSERT_TRUE(h.ensureMounted(side));
    const QMap<QString, QByteArray> before[2] = {contentsOf(h.root(1)), contentsOf(h.root(2))};

    // Three artists' folders renamed: one track each, on both cards.
    QStringList gone;
    for (const char* artist : {"Abba", "Cure", "Queen"})
        gone << h.musicFolder() + S("/") + S(artist);
    for (const QString& folder : gone)
        ASSERT_TRUE(QDir().rename(folder, folder + S(".away")));
    h.engine().setObserver([&h](int, syncengine::SyncPhase phase) {
        if (phase == syncengine::SyncPhase::Moves) {
            EXPECT_EQ(h.ctx().syncState().changeTotals().filesToDelete.load(), 0);
        }
    });
    syncExpecting(h, 3, "three tracks unreadable");
    h.engine().setObserver({});
    for (int side : {1, 2}) {
        ASSERT_TRUE(h.ensureMounted(side));
        EXPECT_EQ(show(contentsOf(h.root(side))), show(before[side - 1])) << h.logLines();
    }

    for (const QString& folder : gone)
        ASSERT_TRUE(QDir().rename(folder + S(".away"), folder));
    syncExpecting(h, 0, "readable again");
    for (int side : {1, 2}) {
        ASSERT_TRUE(h.ensureMounted(side));
        EXPECT_EQ(show(contentsOf(h.root(side))), show(before[side - 1]));
    }
}

// A track whose file on the card is stale (another size) while a card-only file elsewhere has the
// size a copy would write: the stale file is written over, never the target of a move.
TEST(Safety, AStaleFileOnTheCardIsReplacedAndNeverAMovesTarget) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(ready(h, tracks));
    h.settings().set(core::keys::Cutoff, 26);
    ASSERT_TRUE(h.insertCard(1));
    syncExpecting(h, 0, "first sync");
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> synced = contentsOf(h.root(1));

    // Every track at once, so the order in which the two scans enter their rows cannot hide it.
    for (const Track& t : tracks) {
        QString onCard;
        for (const QString& path : synced.keys())
            if (path.startsWith(S("Music/")) && QFileInfo(path).completeBaseName().endsWith(t.title))
                onCard = h.root(1) + S("/") + path;
        ASSERT_FALSE(onCard.isEmpty()) << t.title.toStdString();
        QFile stale(onCard);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write("stale");
        stale.close();
        const QString spare = h.root(1) + S("/Music/Old/") + QFileInfo(onCard).fileName();
        QDir().mkpath(QFileInfo(spare).path());
        ASSERT_TRUE(QFile::copy(h.sourceOf(t), spare));
    }
    syncExpecting(h, 0, "stale files");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_EQ(show(musicOf(contentsOf(h.root(1)))), show(musicOf(synced))) << h.logLines();
    syncExpecting(h, 0, "second sync");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_EQ(show(contentsOf(h.root(1))), show(synced));
}

// Card 2 pulled after the scans, before its changes: each of its phases is an error naming it,
// and the sync is not a successful one.
TEST(Safety, ACardGoneBeforeItsChangesCountsAnErrorPerPhase) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(ready(h, tracks));
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.insertCard(2));
    std::atomic<bool> pulled{false};
    h.engine().setObserver([&h, &pulled](int side, syncengine::SyncPhase phase) {
        if (side != 2 || phase != syncengine::SyncPhase::Moves || pulled.exchange(true))
            return;
        platform::mainSync([&h] { h.card(2)->unmount(); });
    });
    // Moves, deletes, copies and the removal of empty folders.
    syncExpecting(h, 4, "card 2 pulled");
    h.engine().setObserver({});
    EXPECT_TRUE(pulled.load());
    EXPECT_NE(h.logLines().find("Card 2 (" + h.root(2).toStdString() + "): the copies were not made."),
              std::string::npos)
        << h.logLines();
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_EQ(musicOf(contentsOf(h.root(1))).size(), 6);

    // Put back, the next sync completes it; the one after changes nothing.
    ASSERT_TRUE(h.ensureMounted(2));
    syncExpecting(h, 0, "card 2 back");
    for (int side : {1, 2})
        ASSERT_TRUE(h.ensureMounted(side));
    const QMap<QString, QByteArray> done[2] = {contentsOf(h.root(1)), contentsOf(h.root(2))};
    EXPECT_EQ(musicOf(done[1]).size(), 6);
    syncExpecting(h, 0, "again");
    for (int side : {1, 2}) {
        ASSERT_TRUE(h.ensureMounted(side));
        EXPECT_EQ(show(contentsOf(h.root(side))), show(done[side - 1]));
    }
}

// Every track given a new version, so the sync copies each again; at the start of the copies,
// after the scan, some sources change once more. Each of those is one error, the card keeps the
// copy of the earlier sync whole, and neither the copied count nor the bytes count it.
TEST(Safety, ASourceChangedAfterTheScanKeepsTheCardsCopyAndIsAnError) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(syncedOntoCardOne(h, tracks));
    const QMap<QString, QByteArray> synced = musicOf(contentsOf(h.root(1)));
    ASSERT_EQ(synced.size(), tracks.size());

    const struct {
        const char* what;
        std::function<void(const QString& source)> change;
    } changes[] = {{"emptied", [](const QString& s) { QFile::resize(s, 0); }},
                   {"cut to half", [](const QString& s) { QFile::resize(s, QFileInfo(s).size() / 2); }},
                   {"grown",
                    [](const QString& s) {
                        QFile f(s);
                        ASSERT_TRUE(f.open(QIODevice::Append));
                        f.write(QByteArray(3000, 'g'));
                    }},
                   {"touched",
                    [](const QString& s) {
                        QFile f(s);
                        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                        ASSERT_TRUE(f.setFileTime(f.fileTime(QFileDevice::FileModificationTime).addSecs(60),
                                                  QFileDevice::FileModificationTime));
                    }},
                   {"a FIFO",
                    [](const QString& s) {
                        ASSERT_TRUE(QFile::remove(s));
                        ASSERT_EQ(::mkfifo(QFile::encodeName(s).constData(), 0644), 0);
                    }},
                   {"a device", [](const QString& s) {
                        ASSERT_TRUE(QFile::remove(s));
                        ASSERT_TRUE(QFile::link(S("/dev/null"), s));
                    }}};
    for (const Track& t : tracks) {
        QFile f(h.sourceOf(t));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(1000, '\0'));
    }
    std::atomic<bool> changed{false};
    h.engine().setObserver([&](int side, syncengine::SyncPhase phase) {
        if (side != 1 || phase != syncengine::SyncPhase::Copies || changed.exchange(true))
            return;
        int i = 0;
        for (const auto& c : changes) {
            SCOPED_TRACE(c.what);
            c.change(h.sourceOf(tracks.at(i++)));
        }
    });
    const int n = int(std::size(changes));
    syncExpecting(h, n, "sources changed after the scan");
    h.engine().setObserver({});
    ASSERT_TRUE(changed.load());
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> after = musicOf(contentsOf(h.root(1)));
    ASSERT_EQ(after.keys(), synced.keys());
    qint64 copiedBytes = 0;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks.at(i);
        QString onCard;
        for (const QString& path : after.keys())
            if (QFileInfo(path).completeBaseName().endsWith(t.title))
                onCard = path;
        ASSERT_FALSE(onCard.isEmpty()) << t.title.toStdString();
        if (i < n) {
            EXPECT_EQ(after.value(onCard), synced.value(onCard)) << changes[i].what << "\n" << h.logLines();
        } else {
            const QFileInfo source(h.sourceOf(t));
            EXPECT_EQ(after.value(onCard), contentsOf(source.path()).value(source.fileName()))
                << onCard.toStdString();
            copiedBytes += QFileInfo(h.sourceOf(t)).size();
        }
    }
    EXPECT_EQ(h.ctx().syncState().numberChanged(), tracks.size() - n);
    EXPECT_EQ(h.ctx().syncState().changed(), copiedBytes);
    const std::string log = h.logLines();
    EXPECT_NE(log.find("The file changed after the library was read"), std::string::npos) << log;
    EXPECT_NE(log.find("The file is not a regular file"), std::string::npos) << log;
}

namespace {

// The playlist files at a folder's top: name -> MD5 of the bytes.
QMap<QString, QByteArray> playlistsAt(const QString& folder) {
    QMap<QString, QByteArray> out;
    const QMap<QString, QByteArray> all = contentsOf(folder);
    for (auto it = all.begin(); it != all.end(); ++it)
        if (!it.key().contains(QLatin1Char('/')) && it.key().endsWith(S(".m3u"), Qt::CaseInsensitive))
            out.insert(it.key(), it.value());
    return out;
}

// "Trips" and the album playlist "Vizi Albums" (two albums, one per card) beside "Road" in the
// sync folder; then Trips no longer synced.
const QList<fixture::Playlist> kWithTrips{
    {S("Trips"), S("0000000000000102"), S("00000000000000B0"), false, false, {101, 106, 107}},
    {S("Vizi Albums"), S("0000000000000103"), S("00000000000000B0"), false, false, {101, 107}},
};
const QList<fixture::Playlist> kWithoutTrips{
    {S("Vizi Albums"), S("0000000000000103"), S("00000000000000B0"), false, false, {101, 107}},
};

// A playlist file whose bytes are no playlist the sync writes: only old bytes that stayed can
// match it.
void plantOld(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write("#EXTM3U\nthe version before this sync\n");
}

} // namespace

// The default placement: playlists at the card's root, the whole card the music folder, each card
// its own playlists. A sync stopped after a card's deletes, as its playlists begin, still writes
// that card's playlists, whole and as the sync placed the tracks: the playlists it left would name
// what the sync changed. A playlist no longer synced, and a file of the user's that merely ends in
// .m3u, go as every file only the card has does. A whole sync then writes the same playlists, and
// the next one changes nothing.
TEST(Safety, AStopBeforeThePlaylistsStillWritesThemWhole) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(ready(h, tracks, kWithTrips));
    h.settings().set(core::keys::DAPDirectory, S(""));
    h.settings().set(core::keys::SplitPlaylists, true);
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.insertCard(2));
    syncExpecting(h, 0, "first");
    const QStringList written[2] = {
        {S("Arrival-Abba I.m3u"), S("Nevermind-Nirvana I.m3u"), S("Road I.m3u"), S("Trips I.m3u"),
         S("Vizi Albums I.m3u")},
        {S("Arrival-Abba O.m3u"), S("Nevermind-Nirvana O.m3u"), S("Road O.m3u"), S("Trips O.m3u"),
         S("Vizi Albums O.m3u")},
    };
    for (int side : {1, 2}) {
        ASSERT_TRUE(h.ensureMounted(side));
        EXPECT_EQ(playlistsAt(h.root(side)).keys(), written[side - 1]);
        // Old versions, so that new ones would show.
        for (const QString& name : written[side - 1])
            plantOld(h.root(side) + QLatin1Char('/') + name);
    }
    const QString mine = h.root(1) + S("/Mine.m3u");
    plantOld(mine);
    const QMap<QString, QByteArray> music[2] = {musicOf(contentsOf(h.root(1))),
                                                musicOf(contentsOf(h.root(2)))};
    const QMap<QString, QByteArray> before[2] = {playlistsAt(h.root(1)), playlistsAt(h.root(2))};
    ASSERT_TRUE(h.writeLibrary(tracks, kWithoutTrips));

    // Each card in turn: its deletes run, then the stop comes as its playlists begin.
    QMap<QString, QByteArray> stoppedWith[2];
    for (int stopped : {1, 2}) {
        SCOPED_TRACE(stopped);
        std::atomic<bool> reached{false};
        h.engine().setObserver([&](int side, syncengine::SyncPhase phase) {
            if (side == stopped && phase == syncengine::SyncPhase::Playlists && !reached.exchange(true))
                h.engine().stopSync();
        });
        h.ctx().syncState().syncErrorCount().store(0);
        const qint64 successes = successfulSyncs(h);
        ASSERT_TRUE(h.runSync());
        h.engine().setObserver({});
        ASSERT_TRUE(reached.load()) << h.logLines();
        EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
        EXPECT_EQ(successfulSyncs(h), successes);
        e2e::expectIdle(h);
        ASSERT_TRUE(h.ensureMounted(stopped));
        QStringList names = written[stopped - 1];
        names.removeAll(stopped == 1 ? S("Trips I.m3u") : S("Trips O.m3u"));
        stoppedWith[stopped - 1] = playlistsAt(h.root(stopped));
        EXPECT_EQ(stoppedWith[stopped - 1].keys(), names) << h.logLines();
        for (const QString& name : names)
            EXPECT_NE(stoppedWith[stopped - 1].value(name), before[stopped - 1].value(name)) << name.toStdString();
        EXPECT_EQ(show(musicOf(contentsOf(h.root(stopped)))), show(music[stopped - 1]));
        for (const QString& entry : contentsOf(h.root(stopped)).keys())
            EXPECT_FALSE(entry.contains(S(".quiven-"))) << entry.toStdString();
    }

    // A whole sync writes the very same playlists.
    syncExpecting(h, 0, "whole");
    QMap<QString, QByteArray> done[2];
    for (int side : {1, 2}) {
        ASSERT_TRUE(h.ensureMounted(side));
        done[side - 1] = contentsOf(h.root(side));
        EXPECT_EQ(show(playlistsAt(h.root(side))), show(stoppedWith[side - 1]));
        QFile road(h.root(side) + (side == 1 ? S("/Road I.m3u") : S("/Road O.m3u")));
        ASSERT_TRUE(road.open(QIODevice::ReadOnly));
        EXPECT_TRUE(road.readAll().contains(side == 1 ? "Dancing Queen" : "Lithium"));
        EXPECT_EQ(show(musicOf(done[side - 1])), show(music[side - 1]));
    }
    syncExpecting(h, 0, "again");
    for (int side : {1, 2}) {
        ASSERT_TRUE(h.ensureMounted(side));
        EXPECT_EQ(show(contentsOf(h.root(side))), show(done[side - 1]));
    }
}

// The same on an Android player, its whole storage the music folder: the deletes before the stop
// take the playlist no longer synced and leave the others; the whole sync after replaces each
// without deleting it first, and leaves no spare file of the replacement behind.
TEST(Safety, AStopBeforeThePlaylistsLeavesAnMtpPlayerItsPlaylists) {
    QUIVEN_REQUIRE_CARDS();
    mtptest::SimPlayer sim;
    sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 1 << 30);
    app::ServicesOptions shell;
    shell.mtpClientFolder = sim.clientFolder();
    E2eHarness h(std::move(shell));
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(h.writeLibrary(tracks, kWithTrips));
    h.settings().set(core::keys::Mtpdevice, true);
    h.settings().set(core::keys::BatchMTPCommands, false);
    h.settings().set(core::keys::Card1MTPName, S("Internal shared storage"));
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::DAPDirectory, S(""));
    ASSERT_TRUE(h.services().mtpStorages().getMTPStorages());
    const QString storage = sim.root() + S("/int");
    syncExpecting(h, 0, "first");
    const QStringList written{S("Arrival-Abba.m3u"), S("Nevermind-Nirvana.m3u"), S("Road.m3u"),
                              S("Trips.m3u"), S("Vizi Albums.m3u")};
    ASSERT_EQ(playlistsAt(storage).keys(), written);
    for (const QString& name : written)
        plantOld(storage + QLatin1Char('/') + name);
    const QMap<QString, QByteArray> music = musicOf(contentsOf(storage));
    ASSERT_EQ(music.size(), tracks.size());
    QMap<QString, QByteArray> expected = playlistsAt(storage);
    expected.remove(S("Trips.m3u"));
    ASSERT_TRUE(h.writeLibrary(tracks, kWithoutTrips));

    std::atomic<bool> reached{false};
    h.engine().setObserver([&](int, syncengine::SyncPhase phase) {
        if (phase == syncengine::SyncPhase::Playlists && !reached.exchange(true))
            h.engine().stopSync();
    });
    h.ctx().syncState().syncErrorCount().store(0);
    ASSERT_TRUE(h.runSync());
    h.engine().setObserver({});
    ASSERT_TRUE(reached.load()) << h.logLines();
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    EXPECT_EQ(show(playlistsAt(storage)), show(expected)) << h.logLines();
    EXPECT_EQ(show(musicOf(contentsOf(storage))), show(music));

    syncExpecting(h, 0, "whole");
    const QMap<QString, QByteArray> now = playlistsAt(storage);
    EXPECT_EQ(now.keys(), expected.keys());
    for (const QString& name : expected.keys())
        EXPECT_NE(now.value(name), expected.value(name)) << name.toStdString();
    EXPECT_EQ(contentsOf(storage).size(), music.size() + expected.size()) << show(contentsOf(storage));
}

// A card with no room left: each track that does not fit is an error, the tenth halts the sync,
// and the halt's alert keeps its text and says which card ran out of space. What the card held
// stays; with room again the next sync completes the card.
TEST(Safety, ASyncHaltedByAFullCardSaysWhichCard) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(ready(h, tracks));
    h.settings().set(core::keys::Cutoff, 26);
    ASSERT_TRUE(h.insertCard(1, 8));
    // A file of the user's outside the music folder takes every cluster but two: room for the
    // write test before the sync, none for a track (each is over 8 KiB).
    const QString filler = h.root(1) + S("/filler.bin");
    {
        // Writes of falling size until a single byte no longer fits, then 8 KiB given back.
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray block(1 << 16, 'f');
        for (qsizetype size = block.size(); size >= 1; size /= 2)
            while (::write(fd, block.constData(), size_t(size)) == size) {
            }
        const off_t full = ::lseek(fd, 0, SEEK_END);
        ASSERT_EQ(::ftruncate(fd, full - 8192), 0);
        ::close(fd);
    }
    for (const Track& t : tracks)
        ASSERT_GT(QFileInfo(h.sourceOf(t)).size(), 8192) << t.title.toStdString();
    const QMap<QString, QByteArray> before = contentsOf(h.root(1));
    h.ctx().syncState().syncErrorCount().store(0);
    ASSERT_TRUE(h.runSync());
    EXPECT_GE(h.ctx().syncState().syncErrorCount().load(), 10) << h.logLines();
    QList<core::Alert> halts;
    ASSERT_TRUE(testsupport::processEventsUntil([&] {
        halts.clear();
        for (const core::Alert& a : h.tc.ui.alerts())
            if (a.message == S("Error Syncing"))
                halts << a;
        return !halts.isEmpty();
    })) << h.logLines();
    ASSERT_EQ(halts.size(), 1);
    EXPECT_EQ(halts.first().informativeText,
              S("Quiven is halting this sync session:\n\nToo many errors have occurred, something is wrong."
                "\n\nWe recommend stopping, rebooting the DAC and reconnecting it before trying again."
                "\n\nCard 1 (CARD1) ran out of space."));
    EXPECT_NE(h.logLines().find("Out of space"), std::string::npos) << h.logLines();
    e2e::expectIdle(h);
    ASSERT_TRUE(h.ensureMounted(1));
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(contentsOf(h.root(1)).value(it.key()), it.value()) << it.key().toStdString();

    ASSERT_TRUE(QFile::remove(filler));
    const qsizetype alerts = h.tc.ui.alerts().size();
    syncExpecting(h, 0, "with room");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_EQ(musicOf(contentsOf(h.root(1))).size(), tracks.size());
    EXPECT_EQ(h.tc.ui.alerts().size(), alerts);
}

namespace {

// Bytes of a track of our own ("wav": nothing reads its sound), distinct for each seed.
QByteArray ownTrack(qint64 size, int seed) {
    QByteArray b(size, 0);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char((i * (2 * seed + 1) + seed) >> 3);
    return b.replace(0, 4, "RIFF");
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Where a track lies on card 1 (below the card's root), by its title; empty when it is not there.
QString onCard(E2eHarness& h, const QString& title) {
    for (const QString& path : contentsOf(h.root(1)).keys())
        if (path.startsWith(S("Music/")) &&
            QFileInfo(path).completeBaseName().endsWith(title, Qt::CaseInsensitive))
            return path;
    return QString();
}

// Card 1 alone, synced with the default tracks and tracks of our own (each with its bytes); the
// library's tracks in *all.
void syncOwnTracks(E2eHarness& h, const QList<QPair<Track, QByteArray>>& own, QList<Track>* all) {
    QList<Track> tracks = e2e::defaultTracks();
    for (const auto& [t, bytes] : own) {
        ASSERT_TRUE(writeBytes(h.sourceOf(t), bytes));
        tracks << t;
    }
    ASSERT_TRUE(ready(h, tracks));
    h.settings().set(core::keys::Cutoff, 26);
    ASSERT_TRUE(h.insertCard(1));
    syncExpecting(h, 0, "first sync");
    ASSERT_TRUE(h.ensureMounted(1));
    *all = tracks;
}

void expectNothingToChange(E2eHarness& h, const char* what) {
    const core::ChangeTotals& totals = h.ctx().syncState().changeTotals();
    EXPECT_EQ(totals.filesToCopy.load(), 0) << what;
    EXPECT_EQ(totals.filesToMove.load(), 0) << what;
    EXPECT_EQ(totals.filesToDelete.load(), 0) << what;
}

} // namespace

// New tracks of the very size of a dropped track and of a recording the person put in the music
// folder: the moves their sizes suggested are made only where the card's file holds the track's
// music (a renamed album still moves), and every new track gets its own.
TEST(Safety, AMovePairedBySizeTakesOnlyTheTracksOwnMusic) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const Track dropped{201, S("Kinks"), S("Village"), S("Dropped"), S("wav")};
    const Track renamed{202, S("Kinks"), S("Village"), S("Renamed"), S("wav")};
    QList<Track> tracks;
    ASSERT_NO_FATAL_FAILURE(
        syncOwnTracks(h, {{dropped, ownTrack(200000, 1)}, {renamed, ownTrack(120000, 2)}}, &tracks));
    const QString droppedOnCard = onCard(h, dropped.title), renamedOnCard = onCard(h, renamed.title);
    ASSERT_FALSE(droppedOnCard.isEmpty());
    ASSERT_FALSE(renamedOnCard.isEmpty());
    ASSERT_TRUE(writeBytes(h.root(1) + S("/Music/memo.wav"), ownTrack(150000, 3)));

    // The dropped track leaves the synced playlist, the other's album is renamed, and two new
    // tracks come: one of the dropped track's size, one of the memo's.
    const Track moved{202, S("Kinks"), S("Arthur"), S("Renamed"), S("wav")};
    const Track seven{203, S("Kinks"), S("Village"), S("New Seven"), S("wav")};
    const Track five{204, S("Kinks"), S("Village"), S("New Five"), S("wav")};
    ASSERT_TRUE(writeBytes(h.sourceOf(moved), ownTrack(120000, 2)));
    ASSERT_TRUE(writeBytes(h.sourceOf(seven), ownTrack(200000, 4)));
    ASSERT_TRUE(writeBytes(h.sourceOf(five), ownTrack(150000, 5)));
    QList<Track> next = e2e::defaultTracks();
    next << dropped << moved << seven << five;
    QList<int> synced;
    for (const Track& t : next)
        if (t.id != dropped.id)
            synced << t.id;
    h.setSyncedTracks(synced);
    ASSERT_TRUE(h.writeLibrary(next));
    syncExpecting(h, 0, "new tracks of the old ones' sizes");
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> after = contentsOf(h.root(1));
    for (const Track& t : {moved, seven, five}) {
        const QString path = onCard(h, t.title);
        ASSERT_FALSE(path.isEmpty()) << t.title.toStdString() << "\n" << show(after);
        QFile source(h.sourceOf(t));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.value(path), md5(source.readAll())) << t.title.toStdString();
    }
    EXPECT_NE(onCard(h, moved.title), renamedOnCard);
    // The dropped track and the memo, files of the music folder the library does not know, went.
    EXPECT_FALSE(after.contains(droppedOnCard)) << show(after);
    EXPECT_FALSE(after.contains(renamedOnCard)) << show(after);
    EXPECT_FALSE(after.contains(S("Music/memo.wav"))) << show(after);
    EXPECT_EQ(musicOf(after).size(), e2e::defaultTracks().size());
    EXPECT_EQ(QStringList(after.keys()).filter(S(".wav"), Qt::CaseInsensitive).size(), 3) << show(after);
    // The sizes paired all three: the content made two of them copies.
    EXPECT_EQ(h.ctx().syncState().changeTotals().filesToMove.load(), 3);

    syncExpecting(h, 0, "second sync");
    expectNothingToChange(h, "second sync");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_EQ(show(contentsOf(h.root(1))), show(after));
}

// An album folder the card will not change (a read-only mount of it): each delete there fails,
// is an error said at the end, and the sync is no success; the deletes elsewhere are made. Once
// the folder can be written again, the next sync removes the stale tracks.
TEST(Safety, DeletesTheCardRefusesAreErrorsAndTheRestIsDone) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> album = {{201, S("Kinks"), S("Village"), S("One"), S("wav")},
                                {202, S("Kinks"), S("Village"), S("Two"), S("wav")},
                                {203, S("Kinks"), S("Village"), S("Three"), S("wav")}};
    QList<QPair<Track, QByteArray>> own;
    for (const Track& t : album)
        own.append({t, ownTrack(100000 + t.id, t.id)});
    QList<Track> tracks;
    ASSERT_NO_FATAL_FAILURE(syncOwnTracks(h, own, &tracks));
    const QMap<QString, QByteArray> before = contentsOf(h.root(1));
    const QString albumFolder = QFileInfo(onCard(h, S("One"))).path();
    const QString zappa = onCard(h, S("Cosmik Debris"));
    ASSERT_FALSE(albumFolder.isEmpty());
    ASSERT_FALSE(zappa.isEmpty());

    // The album and one more track leave the synced playlist.
    QList<int> synced;
    for (const Track& t : e2e::defaultTracks())
        if (t.id != 112)
            synced << t.id;
    h.setSyncedTracks(synced);
    ASSERT_TRUE(h.writeLibrary(tracks));
    {
        testsupport::ReadOnlyFolder readOnly(h.root(1) + S("/") + albumFolder);
        ASSERT_TRUE(readOnly.ok()) << readOnly.error().toStdString();
        const qsizetype told = h.tc.ui.notifications().size();
        h.ctx().syncState().syncErrorCount().store(0);
        const qint64 successes = successfulSyncs(h);
        ASSERT_TRUE(h.runSync());
        const int errors = h.ctx().syncState().syncErrorCount().load();
        // Three deletes, and the album's folder, which cannot go either.
        EXPECT_EQ(errors, 4) << h.logLines();
        EXPECT_EQ(successfulSyncs(h), successes);
        EXPECT_EQ(h.logLines().find("Read-only file system") != std::string::npos, true) << h.logLines();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return h.tc.ui.notifications().size() > told; }));
        EXPECT_EQ(h.tc.ui.notifications().last(),
                  platform::fmt(S("Completed Sync | Quiven has finished, with %lld errors. The log window "
                                  "lists them."),
                                qint64(errors)));
        ASSERT_TRUE(h.ensureMounted(1));
        const QMap<QString, QByteArray> now = contentsOf(h.root(1));
        // Everything but the playlist, which is written again, and the one track deleted.
        QMap<QString, QByteArray> expected = before;
        expected.remove(zappa);
        expected.remove(S("Road.m3u"));
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
        for (const Track& t : album)
            EXPECT_FALSE(onCard(h, t.title).isEmpty()) << t.title.toStdString();
        EXPECT_FALSE(now.contains(zappa));
        EXPECT_EQ(musicOf(now).size(), e2e::defaultTracks().size() - 1);
        ASSERT_TRUE(readOnly.release());
    }
    syncExpecting(h, 0, "the folder writable again");
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> done = contentsOf(h.root(1));
    for (const Track& t : album)
        EXPECT_TRUE(onCard(h, t.title).isEmpty()) << show(done);
    EXPECT_FALSE(QFileInfo::exists(h.root(1) + S("/") + albumFolder));
    syncExpecting(h, 0, "again");
    expectNothingToChange(h, "again");
}

// A move whose new folder the card will not make (the artist's folder read-only here; a name the
// card refuses or a full card do the same): the track is copied instead, and that copy's failure
// is an error; nothing is lost, and once the folder can be made the next sync moves the file.
TEST(Safety, AMoveWhoseFolderCannotBeMadeIsCopiedOrAnError) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const Track renamed{202, S("Kinks"), S("Village"), S("Renamed"), S("wav")};
    QList<Track> tracks;
    ASSERT_NO_FATAL_FAILURE(syncOwnTracks(h, {{renamed, ownTrack(120000, 2)}}, &tracks));
    const QMap<QString, QByteArray> before = contentsOf(h.root(1));
    const QString oldPath = onCard(h, renamed.title);
    ASSERT_FALSE(oldPath.isEmpty());

    const Track moved{202, S("Kinks"), S("Arthur"), S("Renamed"), S("wav")};
    ASSERT_TRUE(writeBytes(h.sourceOf(moved), ownTrack(120000, 2)));
    tracks.removeLast();
    tracks << moved;
    ASSERT_TRUE(h.writeLibrary(tracks));
    {
        const QString artist = QFileInfo(QFileInfo(oldPath).path()).path();
        testsupport::ReadOnlyFolder readOnly(h.root(1) + S("/") + artist);
        ASSERT_TRUE(readOnly.ok()) << readOnly.error().toStdString();
        h.ctx().syncState().syncErrorCount().store(0);
        const qint64 successes = successfulSyncs(h);
        ASSERT_TRUE(h.runSync());
        EXPECT_EQ(h.ctx().syncState().changeTotals().filesToMove.load(), 1);
        // The copy that stood in for the move could not be made either, nor could the old album's
        // folder, which the database thought empty once its file was to move, be removed.
        EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 2) << h.logLines();
        EXPECT_NE(h.logLines().find("Copying " + h.sourceOf(moved).toStdString()), std::string::npos)
            << h.logLines();
        EXPECT_EQ(successfulSyncs(h), successes);
        ASSERT_TRUE(h.ensureMounted(1));
        const QMap<QString, QByteArray> now = contentsOf(h.root(1));
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (!it.key().endsWith(S(".m3u"))) {
                EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
            }
        }
        ASSERT_TRUE(readOnly.release());
    }
    syncExpecting(h, 0, "the folder can be made");
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> after = contentsOf(h.root(1));
    const QString newPath = onCard(h, moved.title);
    ASSERT_NE(newPath, oldPath) << show(after);
    EXPECT_EQ(after.value(newPath), before.value(oldPath));
    EXPECT_FALSE(after.contains(oldPath));
    syncExpecting(h, 0, "again");
    expectNothingToChange(h, "again");
}

namespace {

// The file names a playlist's path lines end in ("#" lines left out); none when it is missing.
QStringList namedFiles(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString path = line.trimmed();
        if (path.isEmpty() || path.startsWith(QLatin1Char('#')))
            continue;
        names << path.mid(qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))) + 1);
    }
    return names;
}

// The playlist "Road" of a side, wherever the card holds it.
QString roadOn(E2eHarness& h, int side) {
    for (const QString& path : contentsOf(h.root(side)).keys())
        if (QFileInfo(path).fileName().startsWith(S("Road")) && path.endsWith(S(".m3u")))
            return h.root(side) + QLatin1Char('/') + path;
    return QString();
}

// Every playlist "Road" names the tracks of `expected` (by title) that its side lists, each once,
// and each name is a file on a card.
void expectRoadNames(E2eHarness& h, const QList<int>& sides, bool split, const QList<Track>& expected,
                     const char* what) {
    QStringList onCards;
    for (int side : sides) {
        ASSERT_TRUE(h.ensureMounted(side)) << what;
        for (const QString& path : contentsOf(h.root(side)).keys())
            onCards << QFileInfo(path).fileName();
    }
    for (int side : split ? sides : QList<int>{1}) {
        SCOPED_TRACE(side);
        const QString road = roadOn(h, side);
        ASSERT_FALSE(road.isEmpty()) << what;
        const QStringList named = namedFiles(road);
        for (const QString& name : named)
            EXPECT_TRUE(onCards.contains(name)) << what << ": " << name.toStdString() << "\n" << h.logLines();
        // Each name by the title it ends with; a name of no expected track as it is.
        QStringList titles, want;
        for (const QString& name : named) {
            QString title = name;
            for (const Track& t : expected)
                if (QFileInfo(name).completeBaseName().endsWith(t.title, Qt::CaseInsensitive))
                    title = t.title;
            titles << title;
        }
        for (const Track& t : expected)
            if (!split || (sides.size() == 1 ? 1 : (t.albumArtist.at(0) <= QLatin1Char('M') ? 1 : 2)) == side)
                want << t.title;
        titles.sort();
        want.sort();
        EXPECT_EQ(titles, want) << what << "\n" << named.join(S("\n")).toStdString();
    }
}

} // namespace

// A track whose copy fails (its card's music folder is read-only) is left out of the playlists,
// which name every track that is on a card; once the card takes it, the next sync places it and
// the playlists name it. With two cards, card 1's playlists name card 2's tracks too, and card 2
// may still be copying when they are written, on its own worker or after card 1 on one worker.
TEST(Safety, APlaylistNamesOnlyTracksTheSyncPlaced) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        const char* name;
        QList<int> sides;
        bool split, singleThreaded;
    };
    const Case cases[] = {
        {"one card", {1}, false, false},
        {"two cards, card 1's playlists", {1, 2}, false, false},
        {"two cards one after the other", {1, 2}, false, true},
        {"two cards, split playlists", {1, 2}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E2eHarness h;
        const QList<Track> tracks = e2e::defaultTracks();
        ASSERT_TRUE(ready(h, tracks));
        h.settings().set(core::keys::Cutoff, c.sides.size() == 1 ? 26 : 13);
        h.settings().set(core::keys::SplitPlaylists, c.split);
        h.settings().set(core::keys::SingleThreaded, c.singleThreaded);
        for (int side : c.sides)
            ASSERT_TRUE(h.insertCard(side));
        syncExpecting(h, 0, "first");
        ASSERT_NO_FATAL_FAILURE(expectRoadNames(h, c.sides, c.split, tracks, "first"));

        // A new track on the last card, whose music folder is read-only for one sync.
        const Track added{201, S("Yes"), S("Fragile"), S("Roundabout"), S("wav")};
        ASSERT_TRUE(writeBytes(h.sourceOf(added), ownTrack(90000, 7)));
        const QList<Track> all = QList<Track>(tracks) << added;
        ASSERT_TRUE(h.writeLibrary(all));
        const int last = c.sides.last();
        {
            testsupport::ReadOnlyFolder readOnly(h.root(last) + S("/Music"));
            ASSERT_TRUE(readOnly.ok()) << readOnly.error().toStdString();
            h.ctx().syncState().syncErrorCount().store(0);
            ASSERT_TRUE(h.runSync());
            EXPECT_GT(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
            ASSERT_NO_FATAL_FAILURE(expectRoadNames(h, c.sides, c.split, tracks, "blocked"));
            EXPECT_NE(h.logLines().find("Left out of the playlists"), std::string::npos) << h.logLines();
            ASSERT_TRUE(readOnly.release());
        }
        syncExpecting(h, 0, "cleared");
        ASSERT_NO_FATAL_FAILURE(expectRoadNames(h, c.sides, c.split, all, "cleared"));
    }
}

// A card that is read-only from the start: the sync is refused with an alert, writes nothing and
// is no success, and its end says nothing was synced.
TEST(Safety, ACardReadOnlyFromTheStartIsRefusedAndNoSuccess) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    ASSERT_TRUE(ready(h, e2e::defaultTracks()));
    h.settings().set(core::keys::Cutoff, 26);
    ASSERT_TRUE(h.insertCard(1));
    const QMap<QString, QByteArray> before = contentsOf(h.root(1));
    testsupport::ReadOnlyFolder readOnly(h.root(1));
    ASSERT_TRUE(readOnly.ok()) << readOnly.error().toStdString();
    const qsizetype alerts = h.tc.ui.alerts().size();
    h.ctx().syncState().syncErrorCount().store(0);
    const qint64 successes = successfulSyncs(h);
    ASSERT_TRUE(h.runSync());
    EXPECT_EQ(successfulSyncs(h), successes) << h.logLines();
    QStringList shown;
    for (const core::Alert& a : h.tc.ui.alerts().mid(alerts))
        shown << a.message;
    EXPECT_EQ(shown, QStringList{S("Unable to read and write to disk")}) << h.logLines();
    EXPECT_EQ(show(contentsOf(h.root(1))), show(before));
    EXPECT_FALSE(h.settings().get(core::keys::HasSucessfullySynced));
}

namespace {

struct MtpMode {
    const char* name;
    bool batched;
};

class SafetyMtp : public ::testing::TestWithParam<MtpMode> {};

} // namespace

// A storage too small for a track whose name holds "vector": the copy fails, and that is an
// error whether the copies go one by one or in a batch.
TEST_P(SafetyMtp, ACopyThePlayerRefusesIsAnError) {
    QUIVEN_REQUIRE_CARDS();
    const MtpMode mode = GetParam();
    mtptest::SimPlayer sim;
    // Room for the playlist, not for the track.
    sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 2000);
    app::ServicesOptions shell;
    shell.mtpClientFolder = sim.clientFolder();
    E2eHarness h(std::move(shell));
    const QList<Track> tracks{{201, S("Kraftwerk"), S("Vectors"), S("vector"), S("mp3")}};
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.writeLibrary(tracks));
    h.settings().set(core::keys::Mtpdevice, true);
    h.settings().set(core::keys::BatchMTPCommands, mode.batched);
    h.settings().set(core::keys::Card1MTPName, S("Internal shared storage"));
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::Capitalizeint, 0);
    ASSERT_TRUE(h.services().mtpStorages().getMTPStorages());

    syncExpecting(h, 1, mode.name);
    const e2e::Tree tree = e2e::treeOf(sim.root() + S("/int"));
    for (auto it = tree.begin(); it != tree.end(); ++it)
        EXPECT_FALSE(it.key().endsWith(S(".mp3"))) << it.key().toStdString();
    // The next sync tries again and fails again; nothing else changes.
    syncExpecting(h, 1, mode.name);
    EXPECT_EQ(e2e::treeOf(sim.root() + S("/int")), tree);
}

INSTANTIATE_TEST_SUITE_P(Modes, SafetyMtp,
                         ::testing::Values(MtpMode{"PerFile", false}, MtpMode{"Batched", true}),
                         [](const ::testing::TestParamInfo<MtpMode>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// Each track's own bytes, of a size of its own: a card file holding another track's music shows.
bool writeOwnBytes(E2eHarness& h, const QList<Track>& tracks) {
    for (const Track& t : tracks) {
        const QString path = h.sourceOf(t);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QByteArray(1000 + 37 * t.id, char('a' + t.id)) + QByteArray::number(t.id)) <= 0)
            return false;
    }
    return true;
}

// The card files a playlist names, in its order, found as the player finds them: the last three
// parts of each path line, below the music folder.
QStringList namedFiles(const QString& root, const QString& playlist) {
    QString at = playlist;
    for (const QString& path : contentsOf(root).keys())
        if (QFileInfo(path).fileName() == playlist)
            at = path;
    QFile f(root + QLatin1Char('/') + at);
    if (!f.open(QIODevice::ReadOnly))
        return {S("no playlist ") + playlist};
    QStringList out;
    for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
        out << root + S("/Music/") + parts.mid(parts.size() - 3).join(QLatin1Char('/'));
    }
    return out;
}

struct SharedPlace {
    const char* name;
    qint64 capitalizeint;
    qint64 level; // specialcharstriplevel
    QList<Track> tracks;
    QStringList present;  // below the music folder, as the card finds them (any case)
    bool numbered = true; // some track gets a numbered name, and the log says so
};

const SharedPlace kSharedPlaces[] = {
    {"ArtistAndAlbumInAnyCase",
     1,
     4,
     {{1, S("ABBA"), S("Gold"), S("Waterloo"), S("mp3")},
      {2, S("Abba"), S("Gold"), S("Waterloo"), S("mp3")},
      {3, S("Abba"), S("Live"), S("Waterloo"), S("mp3")},
      {4, S("Abba"), S("LIVE"), S("Waterloo"), S("mp3")},
      {5, S("ABBA"), S("LIVE"), S("Waterloo"), S("mp3")}},
     {S("Abba/Gold/Waterloo.Mp3"), S("Abba/Gold/Waterloo 2.Mp3"), S("Abba/Live/Waterloo 3.Mp3")}},
    {"WithoutCapitalisation",
     0,
     4,
     {{1, S("ABBA"), S("Gold"), S("Waterloo"), S("mp3")},
      {2, S("Abba"), S("Gold"), S("Waterloo"), S("mp3")},
      {3, S("Abba"), S("Live"), S("Waterloo"), S("mp3")},
      {4, S("Abba"), S("LIVE"), S("Waterloo"), S("mp3")}},
     {S("ABBA/Gold/Waterloo 2.mp3"), S("Abba/LIVE/Waterloo 2.mp3")}},
    // "ς" and "σ" are one name on exFAT, the Kelvin sign and "K" two.
    {"FinalSigmaAndKelvinSign",
     1,
     1,
     {{1, S("Kelvin"), S("Temps"), S("ας"), S("mp3")},
      {2, S("Kelvin"), S("Temps"), S("ασ"), S("mp3")},
      {3, S("Kelvin"), S("Temps"), S("\u212Aelvin"), S("mp3")},
      {4, S("Kelvin"), S("Temps"), S("kelvin"), S("mp3")}},
     {S("Kelvin/Temps/Ας (2).Mp3"), S("Kelvin/Temps/\u212Aelvin.Mp3"), S("Kelvin/Temps/Kelvin.Mp3")}},
    {"NamesOfEmojiAlone",
     1,
     4,
     {{1, S("🎵 Band"), S("🎵 Hits"), S("🎵"), S("mp3")}, {2, S("🎵 Band"), S("🎵 Hits"), S("🎶"), S("mp3")}},
     {S(" Band/ Hits/Unknown.Mp3"), S(" Band/ Hits/Unknown 2.Mp3")}},
    // Characters the card refuses are replaced at every level; parts that come to nothing get a
    // stand-in.
    {"NamesTheCardRefuses",
     1,
     4,
     {{1, S("Artist | Friends"), S("Live"), S("Song"), S("mp3")}, {2, S("🎵"), S("🎶"), S("Tune"), S("mp3")}},
     {S("Artist _ Friends/Live/Song.Mp3"), S("Unknown/Unknown/Tune.Mp3")},
     false},
    {"NamesTheCardRefusesUnstripped",
     1,
     1,
     {{1, S("AC:DC"), S("Back <In> Black"), S("Hells*Bells?"), S("mp3")},
      {2, S("A|B"), S("\"Quoted\""), S("Back\\Slash"), S("mp3")}},
     {S("Ac_dc/Back _in_ Black/Hells_bells.Mp3"), S("A_b/_quoted_/Back_slash.Mp3")},
     false},
};

void PrintTo(const SharedPlace& c, std::ostream* os) {
    *os << c.name;
}

class SharedPlaces : public ::testing::TestWithParam<SharedPlace> {};

} // namespace

// Tracks whose places on the card are one file there (names the card's file system compares as
// one, or that the sanitiser leaves alike) each get a file of their own, the playlist names the
// file holding each track, and a second sync leaves everything as it is.
TEST_P(SharedPlaces, EveryTrackGetsAFileOfItsOwnAndKeepsIt) {
    QUIVEN_REQUIRE_CARDS();
    const SharedPlace& c = GetParam();
    E2eHarness h;
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::Capitalizeint, c.capitalizeint);
    h.settings().set(core::keys::Specialcharstriplevel, c.level);
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(writeOwnBytes(h, c.tracks));
    ASSERT_TRUE(ready(h, c.tracks));
    ASSERT_TRUE(h.insertCard(1));

    QMap<QString, QByteArray> first;
    for (const char* pass : {"first", "second"}) {
        SCOPED_TRACE(pass);
        syncExpecting(h, 0, pass);
        ASSERT_TRUE(h.ensureMounted(1));
        const QMap<QString, QByteArray> music = musicOf(contentsOf(h.root(1)));
        EXPECT_EQ(music.size(), c.tracks.size()) << show(music) << h.logLines();
        const QStringList named = namedFiles(h.root(1), S("Road.m3u"));
        ASSERT_EQ(named.size(), c.tracks.size()) << named.join(QLatin1Char('\n')).toStdString();
        for (qsizetype i = 0; i < named.size(); ++i)
            EXPECT_EQ(testsupport::md5OfFile(named.at(i)), testsupport::md5OfFile(h.sourceOf(c.tracks.at(i))))
                << named.at(i).toStdString() << "\n"
                << show(music);
        for (const QString& path : c.present)
            EXPECT_TRUE(QFileInfo::exists(h.root(1) + S("/Music/") + path)) << path.toStdString() << "\n"
                                                                            << show(music);
        if (first.isEmpty()) {
            first = music;
        } else {
            EXPECT_EQ(show(music), show(first));
            EXPECT_EQ(h.ctx().syncState().numberChanged(), 0) << h.logLines();
            EXPECT_EQ(h.ctx().syncState().numberDeleted(), 0) << h.logLines();
        }
    }
    EXPECT_EQ(h.logLines().find("Two tracks would be one file on the player") != std::string::npos,
              c.numbered)
        << h.logLines();
}

INSTANTIATE_TEST_SUITE_P(Names, SharedPlaces, ::testing::ValuesIn(kSharedPlaces),
                         [](const ::testing::TestParamInfo<SharedPlace>& info) { return info.param.name; });

// Two tracks of the two cards at one path below the cards' roots (their files apart only in case
// where the library lives). A playlist of card 1 that names card 2's tracks too names each file
// by that path alone, as the player reads it on either card: card 2's track gets a name of its
// own there, and every line holds its own track's music wherever the player looks; the place it
// gave up is no file to delete in a later sync. Playlists of each card's own tracks name them
// apart by the card: both keep the plain name.
TEST(Safety, APlaylistLineNamesOneFileOnEitherCard) {
    QUIVEN_REQUIRE_CARDS();
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split playlists" : "card 1's playlists");
        E2eHarness h;
        ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
        h.settings().set(core::keys::Cutoff, 13);
        h.settings().set(core::keys::SplitPlaylists, split);
        // Card 1 holds album artists A to M, card 2 the rest; the card's name of a track comes
        // from where its file lies below the music folder.
        const QString sources[] = {h.musicFolder() + S("/Kraftwerk/Arrival/Jet.mp3"),
                                   h.musicFolder() + S("/KRAFTWERK/ARRIVAL/JET.mp3")};
        QList<fixture::Track> records;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(writeBytes(sources[i], ownTrack(40000 + 1000 * i, i + 1)));
            fixture::Track r;
            r.id = i + 1;
            r.name = S("Jet");
            r.artist = r.albumArtist = i == 0 ? S("Doors") : S("Radiohead");
            r.album = S("Arrival");
            r.kind = S("MPEG audio file");
            r.location = S("file://") + QString::fromLatin1(QUrl::toPercentEncoding(sources[i], "/"));
            records << r;
        }
        const QList<fixture::Playlist> playlists{
            {S("Music"), S("00000000000000A0"), QString(), false, true, {1, 2}},
            {S("Quiven"), S("00000000000000B0"), QString(), true, false, {}},
            {S("Road"), S("0000000000000101"), S("00000000000000B0"), false, false, {1, 2}},
        };
        h.settings().set(core::keys::Autodisconnect, false);
        ASSERT_TRUE(h.writeLibrary(records, playlists));
        ASSERT_TRUE(h.insertCard(1));
        ASSERT_TRUE(h.insertCard(2));
        for (const char* pass : {"first", "second"}) {
            SCOPED_TRACE(pass);
            syncExpecting(h, 0, pass);
            ASSERT_TRUE(h.ensureMounted(1));
            ASSERT_TRUE(h.ensureMounted(2));
            struct Line {
                int side;
                QString path;
            };
            QList<Line> lines;
            for (int side : split ? QList<int>{1, 2} : QList<int>{1}) {
                QFile f(roadOn(h, side));
                ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "no playlist on card " << side;
                for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
                    line = line.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
                    if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                        lines.append({side, line});
                }
            }
            ASSERT_EQ(lines.size(), 2);
            // Split, each card's playlist names its own track by the plain name.
            EXPECT_EQ(lines.at(0).path == lines.at(1).path, split) << lines.at(0).path.toStdString();
            for (int i = 0; i < 2; ++i) {
                const Line& line = lines.at(i);
                // A split playlist is read on its own card; card 1's playlist on either card.
                int found = 0;
                for (int card : split ? QList<int>{line.side} : QList<int>{1, 2}) {
                    const QString file = h.root(card) + QLatin1Char('/') + line.path;
                    if (!QFileInfo::exists(file))
                        continue;
                    ++found;
                    EXPECT_EQ(testsupport::md5OfFile(file), testsupport::md5OfFile(sources[i]))
                        << line.path.toStdString() << " on card " << card;
                }
                EXPECT_EQ(found, 1) << line.path.toStdString() << "\n" << h.logLines();
            }
            // The place card 2's track gave up holds no file there: nothing to delete is left.
            if (std::string(pass) == "second") {
                expectNothingToChange(h, pass);
                EXPECT_EQ(h.ctx().syncState().numberDeleted(), 0) << h.logLines();
            }
        }
        EXPECT_EQ(h.logLines().find("Two tracks would have one line in the playlists") != std::string::npos,
                  !split)
            << h.logLines();
        EXPECT_EQ(h.ctx().syncState().numberChanged(), 0) << h.logLines();
    }
}

namespace {

// Tracks of one size whose bytes differ, as constant-bitrate encodes, WAVs and copies whose tags
// differ only in letter case are: the size tells their files apart nowhere.
constexpr qint64 kOneSize = 60000;

// A clean edit of a recording: its bytes but for a muted stretch in its middle, which spares the
// ends and the quarter points.
QByteArray cleanEdit(QByteArray explicitVersion) {
    const qint64 size = explicitVersion.size();
    explicitVersion.replace(size * 3 / 10, size * 3 / 20, QByteArray(size * 3 / 20, '\0'));
    return explicitVersion;
}

struct OwnerChange {
    const char* name;
    qint64 capitalizeint;
    QList<QList<Track>> rounds; // the library's tracks at each sync, each the synced playlist
    bool numbered = true;       // the first round numbers a name, and the log says so
    qint64 size = kOneSize;
    int editOf[2] = {0, 0}; // the track of the first id is a clean edit of that of the second
};

const Track kAbbaUpper{1, S("ABBA"), S("Gold"), S("Waterloo"), S("mp3")};
const Track kAbba{2, S("Abba"), S("Gold"), S("Waterloo"), S("mp3")};

const OwnerChange kOwnerChanges[] = {
    // The track that kept the place leaves: the numbered one's track takes the place, whose file
    // holds the music of the track that left.
    {"FirstOfTwoLeaves", 1, {{kAbbaUpper, kAbba}, {kAbba}}},
    {"FirstOfTwoLeavesUncapitalised", 0, {{kAbbaUpper, kAbba}, {kAbba}}},
    // Names that meet only once the sanitiser took the "?" out.
    {"NamesMeetingInTheSanitiser",
     1,
     {{{1, S("Who"), S("Hits"), S("Who"), S("mp3")}, {2, S("Who"), S("Hits"), S("Who?"), S("mp3")}},
      {{2, S("Who"), S("Hits"), S("Who?"), S("mp3")}}}},
    // A third track whose source sorts before both takes the place, and every number moves on.
    {"ATrackSortingFirstComes",
     1,
     {{kAbbaUpper, kAbba}, {kAbbaUpper, kAbba, {3, S("ABBA"), S("Gold"), S("WATERLOO"), S("mp3")}}}},
    // A real track of the numbered name: the numbered file is not its music.
    {"ARealTrackOfTheNumberedName",
     1,
     {{kAbbaUpper, kAbba}, {kAbbaUpper, kAbba, {3, S("ABBA"), S("Gold"), S("Waterloo 2"), S("mp3")}}}},
    // The track leaves its place for another album, and one of its size takes the place, with no
    // number anywhere: the file there holds the music of the track that left.
    {"APlaceLeftForAnotherOfTheSameSize",
     1,
     {{kAbbaUpper}, {{1, S("ABBA"), S("Arrival"), S("Waterloo"), S("mp3")}, kAbba}},
     false},
    // The clean edit replaces the explicit recording: the card's file, the only one of its size
    // to delete, pairs with it by size, and differs in the middle alone (past the first MiB).
    {"ACleanEditIsNoMoveOfTheExplicitOne",
     1,
     {{{1, S("Band"), S("Album"), S("01 Song (Explicit)"), S("wav")}},
      {{2, S("Band"), S("Album"), S("01 Song"), S("wav")}}},
     false,
     1300000,
     {2, 1}},
};

void PrintTo(const OwnerChange& c, std::ostream* os) {
    *os << c.name;
}

class OwnerChanges : public ::testing::TestWithParam<OwnerChange> {};

} // namespace

// Tracks of one size whose places on the card change hands from one sync to the next: after every
// sync each line of the playlist names a file that holds that line's own track's music, the card
// holds one file per track, and a sync after the last changes nothing.
TEST_P(OwnerChanges, EveryFileHoldsItsOwnTracksMusic) {
    QUIVEN_REQUIRE_CARDS();
    const OwnerChange& c = GetParam();
    E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::Capitalizeint, c.capitalizeint);
    const auto bytesOf = [&c](int id) {
        return id == c.editOf[0] ? cleanEdit(ownTrack(c.size, c.editOf[1])) : ownTrack(c.size, id);
    };
    for (qsizetype round = 0; round <= c.rounds.size(); ++round) {
        const bool again = round == c.rounds.size();
        const QList<Track>& tracks = c.rounds.at(again ? round - 1 : round);
        SCOPED_TRACE(again ? std::string("the sync after the last round") : "round " + std::to_string(round + 1));
        if (!again) {
            for (const Track& t : tracks)
                ASSERT_TRUE(writeBytes(h.sourceOf(t), bytesOf(t.id)));
            ASSERT_TRUE(round == 0 ? ready(h, tracks) : h.writeLibrary(tracks));
            if (round == 0)
                ASSERT_TRUE(h.insertCard(1));
        }
        const QMap<QString, QByteArray> before = contentsOf(h.root(1));
        syncExpecting(h, 0, c.name);
        ASSERT_TRUE(h.ensureMounted(1));
        const QMap<QString, QByteArray> after = contentsOf(h.root(1));
        const qsizetype files = musicOf(after).size() + QStringList(after.keys()).filter(S(".wav"), Qt::CaseInsensitive).size();
        EXPECT_EQ(files, tracks.size()) << show(after) << h.logLines();
        const QStringList named = namedFiles(h.root(1), S("Road.m3u"));
        ASSERT_EQ(named.size(), tracks.size()) << named.join(QLatin1Char('\n')).toStdString();
        for (qsizetype i = 0; i < named.size(); ++i)
            EXPECT_EQ(testsupport::md5OfFile(named.at(i)), md5(bytesOf(tracks.at(i).id)))
                << named.at(i).toStdString() << " for " << tracks.at(i).title.toStdString() << "\n"
                << show(contentsOf(h.root(1)));
        if (round == 0)
            EXPECT_EQ(h.logLines().find("Two tracks would be one file on the player") != std::string::npos,
                      c.numbered)
                << h.logLines();
        if (again) {
            expectNothingToChange(h, c.name);
            EXPECT_EQ(h.ctx().syncState().numberChanged(), 0) << h.logLines();
            EXPECT_EQ(h.ctx().syncState().numberDeleted(), 0) << h.logLines();
            EXPECT_EQ(show(contentsOf(h.root(1))), show(before));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, OwnerChanges, ::testing::ValuesIn(kOwnerChanges),
                         [](const ::testing::TestParamInfo<OwnerChange>& info) { return info.param.name; });
