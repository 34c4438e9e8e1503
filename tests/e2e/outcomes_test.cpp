// What a sync made of each track, on real exFAT cards: a track it could not place is an error of
// that track, a playlist it could not place is an error of the sync, and whatever ended the sync,
// the playlists of a card it changed name only files that are on the cards.

#include "e2efixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "platform/mainthread.h"

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>

using e2e::E2eHarness;
using e2e::Track;

namespace outcomestest {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

qint64 successes(E2eHarness& h) {
    return h.settings().get(core::keys::TotalSyncs);
}

// A sync that must end with `errors` errors, and count as a success exactly when there are none.
void expectSync(E2eHarness& h, int errors, const char* what) {
    h.ctx().syncState().syncErrorCount().store(0);
    const qint64 before = successes(h);
    ASSERT_TRUE(h.runSync()) << what;
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), errors) << what << "\n" << h.logLines();
    EXPECT_EQ(successes(h), before + (errors == 0 ? 1 : 0)) << what;
}

// The path lines of every playlist on the sides' cards: "card N: FILE: LINE", with the lines
// that name no file on any of the cards apart.
struct Lines {
    QStringList named, dead;
};
Lines playlistLines(E2eHarness& h, const QList<int>& sides) {
    Lines out;
    for (int side : sides) {
        QDirIterator it(h.root(side), {S("*.m3u")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
                line = line.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
                if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                    continue;
                bool found = false;
                for (int card : sides)
                    found = found || QFileInfo(h.root(card) + line).isFile();
                (found ? out.named : out.dead) << QFileInfo(file).fileName() + S(": ") + line;
            }
        }
    }
    return out;
}

void expectNoDeadLines(E2eHarness& h, const QList<int>& sides, const char* what) {
    for (int side : sides)
        ASSERT_TRUE(h.ensureMounted(side)) << what;
    const Lines lines = playlistLines(h, sides);
    EXPECT_FALSE(lines.named.isEmpty()) << what;
    EXPECT_TRUE(lines.dead.isEmpty()) << what << ": " << lines.dead.join(S("\n")).toStdString() << "\n"
                                      << h.logLines();
}

// The tests live in the helpers' namespace: the executable's other sources, built with this one
// as a single unit, have helpers of the same names.

// On a first sync, tracks of a synced playlist that cannot be placed, each for a reason of its own:
// each is one error naming the track, the sync is no success, and no playlist names a file that is
// not on the card. Podcasts and audiobooks, placed by their tags, are named where they were placed.
TEST(Outcomes, ATrackTheSyncCannotPlaceIsAnErrorAndNoPlaylistNamesIt) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> good{e2e::defaultTracks().at(0), e2e::defaultTracks().at(5)};
    const Track podcast{401, S("Daily Show"), S("Episodes"), S("Sunday Read"), S("mp3")};
    const Track audiobook{402, S("Reader"), S("Long Book"), S("Chapter One"), S("m4a")};
    ASSERT_TRUE(e2e::readyForCards(h, QList<Track>(good) << podcast << audiobook));
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::SyncPodcasts, true);
    h.settings().set(core::keys::SyncAudioBooks, true);
    ASSERT_TRUE(h.insertCard(1));

    const QString music = h.musicFolder();
    struct Broken {
        const char* title;
        QString location;                // "" for none at all
        std::function<bool(const QString&)> make; // makes the file at the path, when there is one
    };
    const QString emptyFile = music + S("/Empty/Album/Hollow.mp3");
    const QString fifo = music + S("/Pipe/Album/Stream.mp3");
    const Broken broken[] = {
        {"Gone Away", S("file://") + music + S("/Gone/Album/Gone%20Away.mp3"), {}},
        {"On Windows", S("file://localhost/C:/Users/anna/Music/iTunes/Win/Album/On%20Windows.mp3"), {}},
        {"On a Mac", S("file:///Users/anna/Music/Mac/Album/On%20a%20Mac.m4a"), {}},
        {"From the Web", S("http://radio.example/stream/From%20the%20Web.mp3"), {}},
        {"Without a Location", QString(), {}},
        {"Hollow", S("file://") + emptyFile,
         [](const QString& p) {
             QDir().mkpath(QFileInfo(p).path());
             QFile f(p);
             return f.open(QIODevice::WriteOnly);
         }},
        {"Stream", S("file://") + fifo,
         [](const QString& p) {
             QDir().mkpath(QFileInfo(p).path());
             return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0;
         }},
    };
    QList<fixture::Track> records;
    QList<int> road;
    for (const Track& t : good) {
        records << h.recordOf(t);
        road << t.id;
    }
    int id = 301;
    for (const Broken& b : broken) {
        fixture::Track r;
        r.id = id;
        r.name = S(b.title);
        r.artist = r.albumArtist = S("Broken");
        r.album = S("Cases");
        r.location = b.location;
        if (b.make)
            ASSERT_TRUE(b.make(QUrl(b.location).toLocalFile())) << b.title;
        records << r;
        road << id++;
    }
    fixture::Track p = h.recordOf(podcast);
    p.podcast = true;
    p.kind = S("MPEG audio file");
    records << p << h.recordOf(audiobook);
    QList<int> all = road;
    all << podcast.id << audiobook.id;
    const QList<fixture::Playlist> playlists{
        {S("Music"), S("00000000000000A0"), QString(), false, true, all},
        {S("Quiven"), S("00000000000000B0"), QString(), true, false, {}},
        {S("Road"), S("0000000000000101"), S("00000000000000B0"), false, false, road},
        {S("Podcasts"), S("0000000000000102"), S("00000000000000B0"), false, false, {podcast.id}},
        {S("Audiobooks"), S("0000000000000103"), S("00000000000000B0"), false, false, {audiobook.id}},
    };
    ASSERT_TRUE(h.writeLibrary(records, playlists));

    const int n = int(std::size(broken));
    for (const char* what : {"first", "second"}) {
        SCOPED_TRACE(what);
        expectSync(h, n, what);
        const std::string log = h.logLines();
        for (const Broken& b : broken)
            EXPECT_NE(log.find(b.title), std::string::npos) << b.title << "\n" << log;
        ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1}, what));
        const Lines lines = playlistLines(h, {1});
        // Road names the two tracks on the card; each of the other playlists its one track.
        EXPECT_EQ(lines.named.size(), 4) << lines.named.join(S("\n")).toStdString();
        for (const char* title : {"Dancing Queen", "Hysteria", "Sunday Read", "Chapter One"})
            EXPECT_TRUE(lines.named.join(S("\n")).contains(S(title))) << title;
    }
}

// A card pulled as its playlists begin, after its moves, deletes and copies: the playlists it
// could not place are an error of the sync, which is no success. Back in, the next sync leaves
// playlists that name only files on the card.
TEST(Outcomes, ACardPulledAsItsPlaylistsBeginIsAFailedSync) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(e2e::readyForCards(h, tracks));
    h.settings().set(core::keys::Cutoff, 26);
    ASSERT_TRUE(h.insertCard(1));
    expectSync(h, 0, "first");
    ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1}, "first"));

    // An album renamed and a track dropped: the card changes before its playlists.
    tracks[2].album = S("Disintegration Deluxe");
    tracks.removeAt(4);
    ASSERT_TRUE(h.writeLibrary(tracks));
    std::atomic<bool> pulled{false};
    h.engine().setObserver([&h, &pulled](int side, syncengine::SyncPhase phase) {
        if (side == 1 && phase == syncengine::SyncPhase::Playlists && !pulled.exchange(true))
            platform::mainSync([&h] { h.card(1)->unmount(); });
    });
    h.ctx().syncState().syncErrorCount().store(0);
    const qint64 before = successes(h);
    ASSERT_TRUE(h.runSync());
    h.engine().setObserver({});
    ASSERT_TRUE(pulled.load());
    EXPECT_GT(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    EXPECT_EQ(successes(h), before);
    EXPECT_NE(h.logLines().find("#ERROR:  Placing the playlist"), std::string::npos) << h.logLines();

    ASSERT_TRUE(h.ensureMounted(1));
    expectSync(h, 0, "back in");
    ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1}, "back in"));
    const QString named = playlistLines(h, {1}).named.join(S("\n"));
    EXPECT_TRUE(named.contains(S("Disintegration Deluxe"))) << named.toStdString() << "\n" << h.logLines();
}

// A stop in the middle of a card's moves: one album's file is moved, the other's not. The stop
// empties the side databases, yet the playlists written after it name the moved track at its new
// place and no file that is not on the card.
TEST(Outcomes, AStopAmidTheMovesLeavesThePlaylistsTrue) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(e2e::readyForCards(h, tracks));
    h.settings().set(core::keys::Cutoff, 26);
    h.settings().set(core::keys::FindMovedFiles, true);
    // A move pairs files by a size no other track has: these two get sizes of their own, at
    // their sources before and after their albums change.
    const auto ownSizes = [&h, &tracks] {
        for (int i : {2, 6}) {
            QFile f(h.sourceOf(tracks[i]));
            if (!f.open(QIODevice::Append) || f.write(QByteArray(100 * i, 'x')) != 100 * i)
                return false;
        }
        return h.writeLibrary(tracks);
    };
    ASSERT_TRUE(ownSizes());
    ASSERT_TRUE(h.insertCard(1));
    expectSync(h, 0, "first");

    tracks[2].album = S("Disintegration Deluxe");
    tracks[6].album = S("Nevermind Deluxe");
    ASSERT_TRUE(h.writeLibrary(tracks));
    ASSERT_TRUE(ownSizes());
    // The stop comes as the first move is shown, before it is made: the loop makes it, then
    // meets the stop before the next one.
    std::atomic<int> moves{0};
    h.ctx().board().setWriteTap([&h, &moves](core::StatusField field, const char*, const core::StatusSnapshot& after) {
        if (field != core::StatusChanges::detailField(core::StatusRow::Card1))
            return;
        if (after.row(core::StatusRow::Card1).detail.startsWith(S("Moving \"")) &&
            moves.fetch_add(1) == 0)
            h.engine().stopSync();
    });
    h.ctx().syncState().syncErrorCount().store(0);
    const qint64 before = successes(h);
    ASSERT_TRUE(h.runSync());
    h.ctx().board().setWriteTap({});
    ASSERT_EQ(moves.load(), 1) << h.logLines();
    EXPECT_EQ(successes(h), before);
    const bool cureMoved = QFileInfo(h.root(1) + S("/Music/Cure/Disintegration Deluxe")).isDir();
    const bool nirvanaMoved = QFileInfo(h.root(1) + S("/Music/Nirvana/Nevermind Deluxe")).isDir();
    ASSERT_NE(cureMoved, nirvanaMoved) << "one album's files must be moved, the other's not\n" << h.logLines();
    ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1}, "stopped amid the moves"));
    const QString named = playlistLines(h, {1}).named.join(S("\n"));
    // The moved track is named at its new place; the other waits for the next sync to move it.
    EXPECT_TRUE(named.contains(cureMoved ? S("Disintegration Deluxe/Lullaby") : S("Nevermind Deluxe/Lithium")))
        << named.toStdString() << "\n" << h.logLines();

    expectSync(h, 0, "whole");
    ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1}, "whole"));
}

// Two cards on one worker: card 1's changes done (an album renamed, a track dropped), then card 2's
// copies are stopped or card 2 is pulled. The sync fails, and card 1's playlists, written before
// it ends, name only files that are on the cards: card 1's new places, card 2's tracks it holds.
TEST(Outcomes, AStopOrAFailureDuringCardTwoLeavesCardOnesPlaylistsTrue) {
    QUIVEN_REQUIRE_CARDS();
    for (const bool pull : {false, true}) {
        SCOPED_TRACE(pull ? "card 2 pulled" : "stopped");
        E2eHarness h;
        QList<Track> tracks = e2e::defaultTracks();
        ASSERT_TRUE(e2e::readyForCards(h, tracks));
        h.settings().set(core::keys::Cutoff, 13);
        h.settings().set(core::keys::SingleThreaded, true);
        ASSERT_TRUE(h.insertCard(1));
        ASSERT_TRUE(h.insertCard(2));
        expectSync(h, 0, "first");
        ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1, 2}, "first"));

        tracks[2].album = S("Disintegration Deluxe"); // Cure, card 1
        tracks.removeAt(4);                                  // Eagles, card 1
        tracks << Track{201, S("Yes"), S("Fragile"), S("Roundabout"), S("mp3")}
               << Track{202, S("Yello"), S("Stella"), S("Oh Yeah"), S("mp3")};
        ASSERT_TRUE(h.writeLibrary(tracks));
        std::atomic<bool> hit{false};
        h.engine().setObserver([&](int side, syncengine::SyncPhase phase) {
            if (side != 2 || phase != syncengine::SyncPhase::Copies || hit.exchange(true))
                return;
            if (pull)
                platform::mainSync([&h] { h.card(2)->unmount(); });
            else
                h.engine().stopSync();
        });
        h.ctx().syncState().syncErrorCount().store(0);
        const qint64 before = successes(h);
        ASSERT_TRUE(h.runSync());
        h.engine().setObserver({});
        ASSERT_TRUE(hit.load());
        EXPECT_EQ(successes(h), before) << h.logLines();
        if (pull)
            EXPECT_GT(h.ctx().syncState().syncErrorCount().load(), 0);
        ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1, 2}, "ended early"));
        // Card 1's playlists name card 2's tracks too, each read on either card.
        const QString named = playlistLines(h, {1, 2}).named.join(S("\n"));
        EXPECT_TRUE(named.contains(S("Disintegration Deluxe"))) << named.toStdString();
        EXPECT_FALSE(named.contains(S("Roundabout"))) << named.toStdString();
        EXPECT_TRUE(named.contains(S("Lithium"))) << named.toStdString();

        expectSync(h, 0, "whole");
        ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1, 2}, "whole"));
        const QString whole = playlistLines(h, {1, 2}).named.join(S("\n"));
        EXPECT_TRUE(whole.contains(S("Roundabout"))) << whole.toStdString() << "\n" << h.logLines();
    }
}

} // namespace outcomestest

namespace outcomestest {

// A track already on the card whose Location stops naming a file here (another computer's path,
// no Location at all) is kept, as one whose file went missing is: one error naming it, its file
// stays, and the playlist still names it, sync after sync. Once the Location names its file
// again, the sync is whole and changes nothing.
TEST(Outcomes, ATrackWhoseLocationNamesNoFileKeepsItsPlaceOnTheCard) {
    QUIVEN_REQUIRE_CARDS();
    // A web address takes the path of another computer's: neither names a file here.
    // A track that becomes one kept in the cloud (Track Type "Remote") or a stream ("URL") is
    // kept alike; beside it, a track of the cloud the card never held is passed over without a word.
    struct Case {
        const char* what;
        QString location; // "" for none at all
        QString trackType = S("File");
    };
    const Case cases[] = {
        {"another computer's path", S("file://localhost/C:/Users/anna/Music/iTunes/Abba/Arrival/Dancing%20Queen.m4a")},
        {"no Location", S("")},
        {"kept in the cloud", S(""), S("Remote")},
        {"a stream", S("http://radio.example.com/dancing-queen.m4a"), S("URL")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eHarness h;
        const QList<Track> tracks = e2e::defaultTracks();
        ASSERT_TRUE(e2e::readyForCards(h, tracks));
        h.settings().set(core::keys::Cutoff, 26);
        ASSERT_TRUE(h.insertCard(1));
        expectSync(h, 0, "first");
        const QString kept = S("/Music/Abba/Arrival/Dancing Queen.M4A");
        ASSERT_TRUE(QFileInfo(h.root(1) + kept).isFile()) << playlistLines(h, {1}).named.join(S("\n")).toStdString();
        const QByteArray music = [&] {
            QFile f(h.root(1) + kept);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        QList<fixture::Track> records;
        for (const Track& t : tracks)
            records << h.recordOf(t);
        records[0].location = c.location;
        records[0].trackType = c.trackType;
        QList<int> ids;
        for (const Track& t : tracks)
            ids << t.id;
        if (c.trackType != S("File")) {
            fixture::Track cloud = h.recordOf(Track{301, S("Yes"), S("Fragile"), S("Roundabout"), S("m4a")});
            cloud.location.clear();
            cloud.trackType = S("Remote");
            records << cloud;
            ids << cloud.id;
        }
        const QList<fixture::Playlist> playlists{
            {S("Music"), S("00000000000000A0"), QString(), false, true, ids},
            {S("Quiven"), S("00000000000000B0"), QString(), true, false, {}},
            {S("Road"), S("0000000000000101"), S("00000000000000B0"), false, false, ids},
        };
        ASSERT_TRUE(h.writeLibrary(records, playlists));
        for (const char* what : {"the Location names no file", "once more"}) {
            SCOPED_TRACE(what);
            expectSync(h, 1, what);
            EXPECT_NE(h.logLines().find("Dancing Queen"), std::string::npos) << h.logLines();
            EXPECT_EQ(h.ctx().syncState().numberDeleted(), 0) << h.logLines();
            ASSERT_NO_FATAL_FAILURE(expectNoDeadLines(h, {1}, what));
            QFile f(h.root(1) + kept);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << h.logLines();
            EXPECT_EQ(f.readAll(), music);
            EXPECT_TRUE(playlistLines(h, {1}).named.join(S("\n")).contains(S("Dancing Queen")))
                << playlistLines(h, {1}).named.join(S("\n")).toStdString();
        }

        // The Location back: the card holds the file already.
        ASSERT_TRUE(h.writeLibrary(tracks));
        expectSync(h, 0, "back");
        EXPECT_EQ(h.ctx().syncState().numberChanged(), 0) << h.logLines();
        EXPECT_EQ(h.ctx().syncState().numberDeleted(), 0) << h.logLines();
    }
}

} // namespace outcomestest
