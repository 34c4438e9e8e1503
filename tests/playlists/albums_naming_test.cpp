// Album playlists from "Vizi Albums", and path lines against what the library scan recorded as
// each track's place on the player.
#include "harness.h"
#include "library/transcoderules.h"
#include "platform/foundationtext.h"
#include "platform/plist.h"
#include "support/cards.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::Card;

namespace {

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

QStringList lines(const QByteArray& file) {
    return QString::fromUtf8(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct Albums : PlaylistFixture {};

} // namespace

TEST_F(Albums, KeysAndNames) {
    fixture::Track noAlbumArtist = song(3, S("Ann"), S("Solo"), S("s"));
    noAlbumArtist.noAlbumArtist = true;
    fixture::Track noAlbum = song(5, S("Zed"), S("NOALBUM"), S("z"));
    fixture::Track neither = song(6, S("NOARTIST"), S("Six"), S("n"));
    neither.noAlbumArtist = true;
    fixture::Track acdc = song(4, S("AC/DC"), S("Back in Black"), S("Hells Bells"));
    useLibrary({song(1, S("X"), S("Best Of"), S("a")), song(2, S("Y"), S("Best Of"), S("b")), noAlbumArtist,
                acdc, noAlbum, neither},
               {{S("Vizi Albums"), S("00000000000000C1"), QString(), false, false, {1, 2, 3, 4, 5, 6, 1}}},
               [](QByteArray& xml) {
                   xml.replace("<key>Album</key><string>NOALBUM</string>\n", "");
                   xml.replace("<key>Artist</key><string>NOARTIST</string>\n", "");
               });
    // The new listing groups what the per-album answers give.
    const auto albums = lib->playlists.albumsWithTracks();
    ASSERT_TRUE(albums);
    QStringList keys;
    for (const library::AlbumTracks& a : *albums) {
        keys << a.key;
        EXPECT_EQ(lib->playlists.tracksForAlbumNamed(a.key).value_or(library::TrackRecords()).size(),
                  a.tracks.size());
    }
    EXPECT_EQ(keys, lib->playlists.allAlbumNames().value_or(QStringList()));
    EXPECT_EQ(keys, (QStringList{S("Best Of-X"), S("Best Of-Y"), S("Solo-Ann"), S("Back in Black-AC/DC"),
                                 S("-Zed"), S("Six-")}));
    EXPECT_EQ(albums->at(0).tracks.size(), 2);

    settings().set(core::keys::Trialrun, true);
    save(1);
    // The album files lie directly in the side's folder of the cache: the slash went, no sub-folder.
    EXPECT_EQ(filesIn(QFileInfo(temp(1, S("x"))).path()),
              (QStringList{S("-Zed.m3u"), S("Back in Black-ACDC.m3u"), S("Best Of-X.m3u"), S("Best Of-Y.m3u"),
                           S("Six-.m3u"), S("Solo-Ann.m3u"), S("Vizi Albums.m3u")}));
    EXPECT_EQ(QDir(QFileInfo(temp(1, S("x"))).path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(lines(read(temp(1, S("Best Of-X")))),
              (QStringList{S("#EXTM3U"), S("/X/Best Of/a.mp3"), S("/X/Best Of/a.mp3")}));
}

TEST_F(Albums, PlaylistOrderDespiteAStoredSortOrder) {
    useLibrary({song(1, S("Band"), S("Record"), S("Charlie")), song(2, S("Band"), S("Record"), S("Alpha")),
                song(3, S("Band"), S("Record"), S("Bravo"))},
               {{S("Vizi Albums"), S("00000000000000C1"), QString(), false, false, {1, 2, 3}}});
    ASSERT_TRUE(platform::writePlistFile(
        lib->tracks.playlistSettingsFilePathForPlaylist(S("Vizi Albums"), true), QVariantList{S("Name")}));
    settings().set(core::keys::Trialrun, true);
    save(1);
    // The synced playlist is sorted; its album keeps the playlist's order.
    EXPECT_EQ(lines(read(temp(1, S("Vizi Albums")))),
              (QStringList{S("#EXTM3U"), S("/Band/Record/Alpha.mp3"), S("/Band/Record/Bravo.mp3"),
                           S("/Band/Record/Charlie.mp3")}));
    EXPECT_EQ(lines(read(temp(1, S("Record-Band")))),
              (QStringList{S("#EXTM3U"), S("/Band/Record/Charlie.mp3"), S("/Band/Record/Alpha.mp3"),
                           S("/Band/Record/Bravo.mp3")}));
}

TEST_F(Albums, TwoKeysWithOneNameShareAFileAndSplitSidesKeepTheirShape) {
    QUIVEN_REQUIRE_CARDS();
    Card card1(tc.home.path(), Card::tmpfs(S("CARD1")));
    Card card2(tc.home.path(), Card::tmpfs(S("CARD2")));
    ASSERT_TRUE(card1.mount(root(1))) << card1.error().toStdString();
    ASSERT_TRUE(card2.mount(root(2))) << card2.error().toStdString();
    useLibrary({song(1, S("AC/DC"), S("Live"), S("one")), song(2, S("ACDC"), S("Live"), S("two")),
                song(3, S("Nils"), S("Beta"), S("Nova"))},
               {{S("Vizi Albums"), S("00000000000000C1"), QString(), false, false, {1, 2, 3}}});
    settings().set(core::keys::PlayListFormat, 0);
    save(1);
    // "Live-AC/DC" and "Live-ACDC" clean to one name: each album gets a file of its own, the
    // first by name under that name.
    EXPECT_EQ(lines(read(root(1) + S("/Live-ACDC 2.m3u"))),
              (QStringList{S("#EXTM3U"), S("#EXTINF:200,two - ACDC"), S("/ACDC/Live/two.mp3")}));
    EXPECT_EQ(lines(read(root(1) + S("/Live-ACDC.m3u"))).value(1), S("#EXTINF:200,one - AC/DC"));
    EXPECT_EQ(count(), 1 + 3);

    // Split: the side-1 file of an album all on card 2 holds the header and the line end.
    settings().set(core::keys::SplitPlaylists, true);
    saveBoth();
    EXPECT_EQ(read(root(1) + S("/Beta-Nils I.m3u")), QByteArray("#EXTM3U\n"));
    EXPECT_EQ(lines(read(root(2) + S("/Beta-Nils O.m3u"))),
              (QStringList{S("#EXTM3U"), S("#EXTINF:200,Nova - Nils"), S("/Nils/Beta/Nova.mp3")}));
}

TEST_F(Albums, PathLinesNameTheScansTargets) {
    // Real files, the library scan into the real side databases, then the playlist of them all.
    settings().set(core::keys::Capitalizeint, 1);
    settings().set(core::keys::CompressTarget, true);
    settings().set(core::keys::TypeOfTranscode, S("MP3"));
    settings().set(core::keys::DAPDirectory, S("Music"));
    settings().set(core::keys::ArrangeMusicInAlphabeticFolder, true);
    settings().set(core::keys::Specialcharstriplevel, 4);
    const QStringList files{S("abba/gold/dancing queen.m4a"), S("Björk/Post/Army of Me.mp3"),
                            S("Nirvana/Nevermind/Lithium: live?.wav"), S("10cc/Sheet Music/Wall Street.flac"),
                            S("The The/Soul Mining/This Is the Day.MP3")};
    QList<fixture::Track> tracks;
    QList<int> ids;
    for (int i = 0; i < files.size(); ++i) {
        const QStringList parts = files.at(i).split(QLatin1Char('/'));
        tracks << track(i + 1, parts.at(0), parts.at(1), QFileInfo(parts.at(2)).completeBaseName(),
                        fileUrl(musicFile(files.at(i), 1000 + i)));
        ids << i + 1;
    }
    useLibrary(tracks, {{S("Everything"), S("00000000000000C1"), QString(), false, false, ids}});
    runLibraryScan();
    // A row's target path names the source's form; its key, the converted file's (in lower case):
    // the copy gives a converted file the target's extension, as the transcoder names it.
    QStringList targets;
    for (int side : {1, 2})
        for (const QVariantMap& row : rows(side)) {
            if (row.value(S("sourceFile")).toString().isEmpty())
                continue;
            QString target = row.value(S("filepath")).toString().mid(root(side).size());
            const QString key = row.value(S("key")).toString();
            if (platform::pathExtension(key) != platform::pathExtension(target).toLower())
                target = platform::stringByDeletingPathExtension(target) + QLatin1Char('.') +
                         library::transcodeExtension(S("MP3"), 1);
            targets << target;
        }
    ASSERT_EQ(targets.size(), files.size());

    settings().set(core::keys::Trialrun, true);
    save(1);
    QStringList listed = lines(read(temp(1, S("Everything"))));
    ASSERT_FALSE(listed.isEmpty());
    listed.removeFirst();
    EXPECT_EQ(sorted(listed), sorted(targets));
    // Two of them converted, one FLAC that is not, one MP3 already.
    EXPECT_TRUE(listed.contains(S("/Music/A/Abba/Gold/Dancing Queen.Mp3")));
    EXPECT_TRUE(listed.contains(S("/Music/N/Nirvana/Nevermind/Lithium Live.Mp3")));
}
