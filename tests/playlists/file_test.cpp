// The bytes of playlist files, their path lines and where they go on the player, with the naming
// fixed: the expected bytes are written out by hand from the file's layout.
#include "harness.h"
#include "library/destinations.h"
#include "media/playlistfile.h"
#include "media/playlistwriter.h"
#include "support/qtprint.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

using library::TrackRecord;
using media::PlaylistFileWriter;
using media::PlaylistSettings;

namespace {

// UTF-16 code units as bytes in either order.
QByteArray utf16(std::u16string_view text, bool littleEndian) {
    QByteArray out;
    // The literal already holds a character beyond U+FFFF as two units, so the loop needs no case
    // for surrogates. The clef U+1D11E arrives as D834 DD1E and comes out as 34 D8 1E DD in
    // little-endian order, D8 34 DD 1E in big-endian.
    for (char16_t u : text) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out.append(littleEndian ? lo : hi);
        out.append(littleEndian ? hi : lo);
    }
    return out;
}

// Builds a track from a brace list of tag names and values. A tag left out of the list is absent
// from the record, which is how the tests describe a track without an artist, a time or a
// location.
TrackRecord record(std::initializer_list<std::pair<const char*, QVariant>> fields) {
    TrackRecord r;
    for (const auto& [key, value] : fields)
        r.insert(QString::fromLatin1(key), value);
    return r;
}

// "Café 𝄞" by "Zoë" (1999 ms, card 1); "Night" without artist or time (card 2); "Ghost" without
// a location.
library::TrackRecords threeRecords() {
    // With the default cutoff "Bach" (B, index 1) falls on card 1 and "Nocturne" (N, index 13) on
    // card 2. The third track has an artist and a sort key, so its missing location is what keeps
    // it out of the expected files.
    return {
        record({{"Name", S("Caf\u00e9 \U0001D11E")},
                {"Artist", S("Zo\u00eb")},
                {"Total Time", 1999},
                {"SortKey", S("Bach")},
                {"Location", S("file:///m/1.mp3")},
                {"Persistent ID", S("P1")}}),
        record({{"Name", S("Night")},
                {"SortKey", S("Nocturne")},
                {"Location", S("file:///m/2.mp3")},
                {"Persistent ID", S("P2")}}),
        record(
            {{"Name", S("Ghost")}, {"Artist", S("G")}, {"SortKey", S("Ghost")}, {"Persistent ID", S("P3")}})};
}

// Fixed naming: "/<Artist>/<Name>.mp3", no cleaning, card 2's prefix "C2".
media::PlaylistNaming fixedNaming() {
    media::PlaylistNaming n;
    // Joins the two tags as they stand and supplies no fallback. The "Unknown Artist" in the
    // expected paths of "Night" therefore does not come from here.
    n.destinationFileFromSong = [](const TrackRecord& r, const QString&) {
        return QLatin1Char('/') + r.text(u"Artist") + QLatin1Char('/') + r.text(u"Name") +
               QStringLiteral(".mp3");
    };
    n.cleanPath = [](const QString& p) { return p; };
    n.playlistFileName = [](const QString& p) { return p; };
    // Card 1's prefix is not set, so its expected lines start at the slash while card 2's start
    // with "C2".
    n.prefix2 = QStringLiteral("C2");
    return n;
}

// Writes one playlist with a fresh writer and returns the bytes found on disk. The folder "sub"
// does not exist beforehand, so the writer has to create it. A file that cannot be opened yields
// "<no file>", which tells it from a file that is there but empty. The bytes are read before the
// temporary folder goes away at the return.
QByteArray writeOnce(const PlaylistSettings& s, const library::TrackRecords& tracks, int side = 1) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/sub/List.m3u");
    PlaylistFileWriter writer(s, fixedNaming(), nullptr);
    writer.writePlaylistFile(path, tracks, side);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

} // namespace

// Each row sets the encoding, mark, header, line format, line end and separator, and the whole
// file must match byte for byte.
TEST(PlaylistFile, GoldenBytes) {
    struct Case {
        const char* what;
        // 1 is UTF-8, 2 UTF-16LE and 3 UTF-16BE; the rows with 9 show that another number falls
        // back to UTF-8.
        qint64 encoding;
        bool mark;
        // Header 0 writes "#EXTM3U"; header 1 leaves that line empty but still writes its line
        // end, so such a file begins with a bare break. Format 0 gives an #EXTINF line and a path
        // line per track, 1 the path line alone, 2 neither.
        qint64 header, format;
        // The line end is spelled in letters, not as control characters: "rn" stands for CR LF and
        // "nr" for LF CR.
        const char* eol;
        const char* slash;
        bool empty;
        QByteArray expected;
    };
    // Spelled as UTF-8 bytes so that the expected file does not depend on how the compiler encodes
    // narrow literals.
    const QByteArray cafe("Caf\xC3\xA9 \xF0\x9D\x84\x9E");
    const QByteArray zoe("Zo\xC3\xAB");
    // 1999 ms is expected as 1 second, cut and not rounded, and a missing time as 0. UTF-16 rows
    // go through utf16() or fromHex(), because their zero bytes would end a plain C string early.
    const Case cases[] = {
        {"UTF-8, header, two lines, LF", 1, false, 0, 0, "n", "\\", false,
         "#EXTM3U\n#EXTINF:1," + cafe + " - " + zoe + "\n\\" + zoe + "\\" + cafe +
             ".mp3\n#EXTINF:0,Night - Unknown Artist\nC2\\Unknown Artist\\Night.mp3\n"},
        {"UTF-16LE with mark, paths only, CR LF", 2, true, 0, 1, "rn", "/", false,
         QByteArray("\xFF\xFE") +
             utf16(u"#EXTM3U\r\n/Zo\u00eb/Caf\u00e9 \U0001D11E.mp3\r\nC2/Unknown Artist/Night.mp3\r\n",
                   true)},
        {"UTF-16BE with mark, no header, CR", 3, true, 1, 0, "r", "/", false,
         QByteArray("\xFE\xFF") + utf16(u"\r#EXTINF:1,Caf\u00e9 \U0001D11E - Zo\u00eb\r/Zo\u00eb/Caf\u00e9 "
                                        u"\U0001D11E.mp3\r#EXTINF:0,Night - Unknown Artist\rC2/Unknown "
                                        u"Artist/Night.mp3\r",
                                        false)},
        {"another encoding is UTF-8, its mark included; no track lines; LF CR", 9, true, 0, 2, "nr", "\\",
         false, "\xEF\xBB\xBF#EXTM3U\n\r"},
        {"another encoding without mark, no header, paths only", 9, false, 1, 1, "n", "\\", false,
         "\n\\" + zoe + "\\" + cafe + ".mp3\nC2\\Unknown Artist\\Night.mp3\n"},
        {"empty playlist", 1, false, 0, 0, "n", "\\", true, "#EXTM3U\n"},
        {"empty playlist with mark", 1, true, 0, 0, "n", "\\", true, "\xEF\xBB\xBF#EXTM3U\n"},
        {"empty UTF-16LE playlist, CR LF", 2, true, 0, 0, "rn", "\\", true,
         QByteArray::fromHex("FFFE"
                             "2300450058005400"
                             "4D0033005500"
                             "0D000A00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaylistSettings s;
        s.playListEncoding = c.encoding;
        s.byteOrderMark = c.mark;
        s.playListHeaderFormat = c.header;
        s.playListFormat = c.format;
        s.playlistEolCharacter = QString::fromLatin1(c.eol);
        s.slashMode = QString::fromLatin1(c.slash);
        // 0 leaves the spelling of the file extension alone, so the paths keep the ".mp3" of the
        // fixed naming.
        s.capitalizeint = 0;
        const QByteArray bytes = writeOnce(s, c.empty ? library::TrackRecords() : threeRecords());
        // Compared as spaced hex, so that a failure shows marks, zero bytes and line ends that
        // plain text would hide.
        EXPECT_EQ(bytes.toHex(' '), c.expected.toHex(' '));
    }
    // The helper's bytes against hand-written ones: the header, and the clef's surrogate pair.
    PlaylistSettings s;
    // The rows above build their UTF-16 expectations with utf16(), so a mistake there could match
    // the same mistake in the writer. These two checks use bytes that do not pass through the
    // helper.
    s.playListEncoding = 2;
    s.byteOrderMark = true;
    const QByteArray le = writeOnce(s, threeRecords());
    // The mark FF FE, then "#", "E" and "X", each with its low byte first.
    EXPECT_TRUE(le.startsWith(QByteArray::fromHex("FFFE230045005800")));
    EXPECT_TRUE(le.contains(QByteArray::fromHex("34D81EDD")));
}

TEST(PlaylistFile, OldFileReplacedAndLineBreaksInTagsBecomeSpaces) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/List.m3u");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Far longer than the new playlist, so writing over it without cutting it short would leave a
    // tail of x's behind.
    old.write(QByteArray(5000, 'x'));
    old.close();
    // Encoding, mark, line end and separator stay at their defaults, so the expected bytes also
    // pin those down: UTF-8 without a mark, LF and backslashes.
    PlaylistSettings s;
    s.capitalizeint = 0;
    media::PlaylistNaming naming = fixedNaming();
    // A fixed path keeps the line breaks in the tags out of the path line; only the #EXTINF line
    // has to deal with them.
    naming.destinationFileFromSong = [](const TrackRecord&, const QString&) {
        return QStringLiteral("/A/t.mp3");
    };
    PlaylistFileWriter writer(s, naming, nullptr);
    // Each break character becomes a space of its own, so CR LF in the artist leaves two. The time
    // -1999.9 ms is cut towards zero to -1 second; rounding down would give -2.
    const TrackRecord r = record({{"Name", S("One\nTwo")},
                                  {"Artist", S("A\r\nB")},
                                  {"Total Time", -1999.9},
                                  {"SortKey", S("a")},
                                  {"Location", S("file:///x")}});
    writer.writePlaylistFile(path, {r}, 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("#EXTM3U\n#EXTINF:-1,One Two - A  B\n\\A\\t.mp3\n"));
}

// A sync that changed nothing makes each playlist as it made it last time: the file is not
// replaced then, and keeps its dates. Any other bytes (as many of them, or a byte order mark
// fewer) are replaced.
TEST(PlaylistFile, AFileHoldingTheSameBytesIsLeftAsItIs) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/List.m3u");
    PlaylistSettings s;
    s.capitalizeint = 0;
    // The mark is switched on so that a later row can take it away and differ by just those three
    // bytes.
    s.byteOrderMark = true;
    const library::TrackRecords tracks = threeRecords();
    PlaylistFileWriter(s, fixedNaming(), nullptr).writePlaylistFile(path, tracks, 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray made = f.readAll();
    f.close();
    ASSERT_TRUE(made.startsWith("\xEF\xBB\xBF#EXTM3U\n")) << made.constData();

    // Whole seconds in UTC, so the comparison depends neither on the local time zone nor on how
    // finely the file system stores fractions.
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    // Back-dates the file without touching its content: ReadWrite does not truncate, and
    // setFileTime needs an open file. It has to run after the last write, since writing would move
    // the date again. The lambda returns nothing because the ASSERT macros demand that.
    auto setOld = [&] {
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        f.close();
    };
    // A new writer each time, as in a separate sync, so nothing remembered from the earlier write
    // can decide the outcome; only the file on disk can. EXPECT is used here because the lambda
    // returns a value.
    auto rewrite = [&] {
        PlaylistFileWriter(s, fixedNaming(), nullptr).writePlaylistFile(path, tracks, 1);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const QDateTime modified = f.fileTime(QFileDevice::FileModificationTime);
        f.close();
        return std::make_pair(bytes, modified);
    };
    setOld();
    auto [same, sameTime] = rewrite();
    EXPECT_EQ(same, made);
    // The old date shows that the file was not written again; equal bytes alone would not prove
    // it.
    EXPECT_EQ(sameTime, old);

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray oneChanged = made;
    // The last byte is the line feed, so this changes the "3" of the final ".mp3". The length
    // stays the same, and a check of sizes alone would miss the difference.
    oneChanged[oneChanged.size() - 2] = 'X';
    const Case cases[] = {{"one byte changed", oneChanged},
                          {"without its byte order mark", made.mid(3)},
                          {"empty", QByteArray()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        // Dated after the altered bytes are written and closed, so that a changed date afterwards
        // can only come from the writer.
        setOld();
        auto [bytes, modified] = rewrite();
        EXPECT_EQ(bytes, made);
        EXPECT_NE(modified, old);
    }
}

// Calls pathLine directly, with a path already cleaned and a prefix, and so tests the extension,
// base path, leading slash and separator without writing a file.
TEST(PlaylistFile, PathLines) {
    struct Case {
        const char* what;
        const char* cleaned;
        const char* prefix;
        // Applies to the extension alone: 1 gives title case, 2 lower case, and 0 or another
        // number such as 7 keeps the spelling.
        qint64 capitalizeint;
        const char* transcode; // "" = no conversion
        // noBase keeps the last three parts and drops the prefix too: "SD:" with
        // "/Music/A/B/x.mp3" gives "A/B/x.mp3". noLeadingSlash removes a slash only where the
        // finished line begins with it, so "SD/A/B/x.mp3" keeps its own.
        bool noBase, noLeadingSlash;
        const char* slash;
        const char* expected;
    };
    // Conversion settles the extension before capitalisation does: x.m4a to MP3 becomes "mp3",
    // which title case turns into "Mp3". Title case capitalises each run of letters, so m4a
    // becomes "M4A", with the A after the digit raised as well.
    const Case cases[] = {
        {"prefix, forward slashes", "/A/B/x.m4a", "SD:", 0, "", false, false, "/", "SD:/A/B/x.m4a"},
        {"default separator", "/A/B/x.m4a", "", 0, "", false, false, "\\", "\\A\\B\\x.m4a"},
        {"title case: m4a as the copy names it", "/A/B/x.m4a", "", 1, "", false, false, "/", "/A/B/x.M4A"},
        {"title case: MP3", "/A/B/x.MP3", "", 1, "", false, false, "/", "/A/B/x.Mp3"},
        {"lower case", "/A/B/x.MP3", "", 2, "", false, false, "/", "/A/B/x.mp3"},
        {"other capitalisation keeps it", "/A/B/x.mP3", "", 7, "", false, false, "/", "/A/B/x.mP3"},
        {"to MP3, title case", "/A/B/x.m4a", "", 1, "MP3", false, false, "/", "/A/B/x.Mp3"},
        {"to MP3, as it is", "/A/B/x.m4a", "", 0, "MP3", false, false, "/", "/A/B/x.mp3"},
        {"an MP3 is not converted to MP3", "/A/B/x.mp3", "", 0, "MP3", false, false, "/", "/A/B/x.mp3"},
        {"to FLAC, title case", "/A/B/x.wav", "", 1, "FLAC", false, false, "/", "/A/B/x.Flac"},
        {"to FLAC, lower case", "/A/B/x.WAV", "", 2, "FLAC", false, false, "/", "/A/B/x.flac"},
        {"another target leaves it", "/A/B/x.m4a", "", 0, "OGG", false, false, "/", "/A/B/x.m4a"},
        {"a file that is not music is not converted", "/A/B/x.txt", "", 0, "MP3", false, false, "/",
         "/A/B/x.txt"},
        {"last three parts", "/Music/A/B/x.mp3", "SD:", 0, "", true, false, "/", "A/B/x.mp3"},
        {"last three parts, backslashes", "/Music/A/B/x.mp3", "", 0, "", true, false, "\\", "A\\B\\x.mp3"},
        {"fewer than three parts stay whole", "/x.mp3", "", 0, "", true, false, "/", "/x.mp3"},
        {"leading slash dropped", "/A/B/x.mp3", "", 0, "", false, true, "/", "A/B/x.mp3"},
        {"leading slash dropped before the separator", "/A/B/x.mp3", "", 0, "", false, true, "\\",
         "A\\B\\x.mp3"},
        {"leading slash of a prefix-less line only", "/A/B/x.mp3", "SD", 0, "", false, true, "/",
         "SD/A/B/x.mp3"},
        {"no extension: no dot added", "/A/B/Readme", "", 1, "", false, false, "/", "/A/B/Readme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaylistSettings s;
        s.capitalizeint = c.capitalizeint;
        s.compressTarget = *c.transcode != 0;
        if (s.compressTarget)
            s.typeOfTranscode = QString::fromLatin1(c.transcode);
        s.noBasePathInPlaylist = c.noBase;
        s.removeLeadingPlaylistSlash = c.noLeadingSlash;
        s.slashMode = QString::fromLatin1(c.slash);
        // The naming is left empty: pathLine gets the cleaned path and the prefix as arguments and
        // has to manage without the naming functions.
        const PlaylistFileWriter writer(s, {}, nullptr);
        EXPECT_EQ(writer.pathLine(QString::fromUtf8(c.cleaned), QString::fromUtf8(c.prefix)), S(c.expected));
    }
}

TEST(PlaylistFile, CardOfSortKeysAndSplitFiles) {
    // Sort keys starting with a digit (index 26), "m" (12), "N" (13), empty (26), missing ("Unknown").
    const char* keys[] = {"9 Lives", "mango", "Nova", "", nullptr};
    struct Case {
        int cutoff;
        int cards[5];
    };
    // A track goes on card 1 when its index is below the cutoff: at 13, "mango" (12) does and
    // "Nova" (13) does not. A missing key counts as "Unknown" (U, 20) and lands on card 2 there.
    // Cutoff 26 is a case of its own, since digits and empty keys with index 26 also go on card 1.
    const Case cases[] = {{0, {2, 2, 2, 2, 2}}, {13, {2, 1, 2, 2, 2}}, {26, {1, 1, 1, 1, 1}}};
    for (const Case& c : cases) {
        PlaylistSettings s;
        s.cutoff = c.cutoff;
        PlaylistFileWriter writer(s, fixedNaming(), nullptr);
        for (int i = 0; i < 5; ++i) {
            TrackRecord r = record({{"Name", S("t")}, {"Location", S("file:///t")}});
            // The null entry leaves the tag out, while the empty string is stored as an empty tag;
            // the two are separate cases.
            if (keys[i])
                r.insert(u"SortKey", S(keys[i]));
            EXPECT_EQ(writer.placed(r).card, c.cards[i])
                << "cutoff " << c.cutoff << " key " << (keys[i] ? keys[i] : "none");
        }
    }

    // Split at 26: side 1 lists every track, the digit too; side 2 none.
    library::TrackRecords tracks;
    // Numbers the persistent IDs, the one identity that differs here besides the tags, as all
    // three tracks share a location.
    int n = 0;
    for (const char* key : {"9 Lives", "mango", "Nova"})
        tracks << record({{"Name", S(key)},
                          {"Artist", S("A")},
                          {"SortKey", S(key)},
                          {"Location", S("file:///t")},
                          {"Persistent ID", QString::number(++n)}});
    PlaylistSettings s;
    s.splitPlaylists = true;
    s.cutoff = 26;
    s.playListFormat = 1;
    s.slashMode = QStringLiteral("/");
    s.capitalizeint = 0;
    EXPECT_EQ(writeOnce(s, tracks, 1), QByteArray("#EXTM3U\n/A/9 Lives.mp3\n/A/mango.mp3\n/A/Nova.mp3\n"));
    // A side without tracks still gets its file, holding the header alone.
    EXPECT_EQ(writeOnce(s, tracks, 2), QByteArray("#EXTM3U\n"));
    s.cutoff = 13;
    EXPECT_EQ(writeOnce(s, tracks, 1), QByteArray("#EXTM3U\n/A/mango.mp3\n"));
    // Side 2 keeps the order of the list, and each of its lines carries card 2's prefix.
    EXPECT_EQ(writeOnce(s, tracks, 2), QByteArray("#EXTM3U\nC2/A/9 Lives.mp3\nC2/A/Nova.mp3\n"));
}

// With the placements of a card, a run names only the card's tracks placed there, each by the
// path it was placed at (in the library's spelling where the card takes both for one file), in
// every playlist of the run; the other card's tracks go by their own card's placements.
TEST(PlaylistFile, TracksNamedWhereTheSyncPlacedThem) {
    PlaylistSettings s;
    s.playListFormat = 1;
    s.slashMode = QStringLiteral("/");
    s.capitalizeint = 0;
    const library::TrackRecords records = threeRecords();
    // Placements are keyed by the source path this function returns, so the test has to use the
    // same function to build its keys.
    const QString cafe = library::Destinations::getSourcePathForSong(records.at(0));
    const QString night = library::Destinations::getSourcePathForSong(records.at(1));
    const QByteArray cafeLine("/Zo\xC3\xAB/Caf\xC3\xA9 \xF0\x9D\x84\x9E.mp3\n");
    struct Case {
        const char* what;
        int card;
        // Source path to path on the card, without the card's prefix. An empty map says that
        // nothing was placed there, which differs from giving no placements at all: the other
        // card, given none, is still named in full.
        QHash<QString, QString> placed;
        QByteArray bytes;
    };
    // In the third row the placement on card 2 belongs to a card 1 track, so it neither changes
    // that track's line nor brings "Night" back. Where the placed path differs from the library's
    // in letter case alone, the library's spelling is written; a numbered name is a different path
    // and is written as placed.
    const Case cases[] = {
        {"nothing placed on card 2", 2, {}, "#EXTM3U\n" + cafeLine},
        {"nothing placed on card 1", 1, {}, "#EXTM3U\nC2/Unknown Artist/Night.mp3\n"},
        {"card 2 holds card 1's source", 2, {{cafe, S("/x.mp3")}}, "#EXTM3U\n" + cafeLine},
        {"placed by its tags", 1, {{cafe, S("/Podcasts/Show/Episode.mp3")}},
         "#EXTM3U\n/Podcasts/Show/Episode.mp3\nC2/Unknown Artist/Night.mp3\n"},
        {"placed as the card spells it", 1, {{cafe, S("/ZO\u00cb/CAF\u00c9 \U0001D11E.MP3")}},
         "#EXTM3U\n" + cafeLine + "C2/Unknown Artist/Night.mp3\n"},
        {"card 2 placed by a numbered name", 2, {{night, S("/Unknown Artist/Night (2).mp3")}},
         "#EXTM3U\n" + cafeLine + "C2/Unknown Artist/Night (2).mp3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        // One writer per row, because placements stay with the writer and apply to each playlist
        // it writes afterwards.
        PlaylistFileWriter writer(s, fixedNaming(), nullptr);
        writer.usePlacements(c.card, c.placed);
        // Twice: the second playlist of the run names the tracks alike.
        for (const char* name : {"/A.m3u", "/B.m3u"}) {
            const QString path = dir.path() + QLatin1String(name);
            writer.writePlaylistFile(path, records, 1);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), c.bytes) << name;
        }
    }
}

// A list of many tracks the run has not met is named on several threads at once: each track gets
// the lines a list of it alone gets from a writer of its own, in the list's order, with repeats,
// identities of either form and none, tracks of either card, tracks left out, tracks placed under
// other names and number marks among them.
TEST(PlaylistFile, ALongListNamesEachTrackAsAListOfItAloneDoes) {
    PlaylistSettings s;
    s.slashMode = QStringLiteral("/");
    s.capitalizeint = 0;
    // Splits the tracks made below: "Alpha" (index 0) goes on card 1 and "Zulu" (25) on card 2.
    s.cutoff = 13;
    media::PlaylistNaming naming = fixedNaming();
    // Sources of tracks whose number ends in 7 get a mark, so some names differ from what the tags
    // alone would give.
    naming.numberMark = [](const QString& source) {
        return source.endsWith(QLatin1String("7.mp3")) ? QStringLiteral(" (2)") : QString();
    };
    QHash<QString, QString> placed[2];
    library::TrackRecords tracks;
    for (int i = 0; i < 700; ++i) {
        const QString n = QString::number(i);
        const QString location = QStringLiteral("file:///m/") + n + QStringLiteral(".mp3");
        TrackRecord r = record({{"Name", QStringLiteral("Song ") + n},
                                {"Artist", QStringLiteral("Artist ") + QString::number(i % 37)},
                                {"Total Time", 1000 * i},
                                {"SortKey", i % 3 ? S("Alpha") : S("Zulu")},
                                {"Location", location}});
        // Every 50th track has no ID. Odd numbers get a short one such as "T27", even ones 16 hex
        // digits padded with zeros: 26 becomes 000000000000001a.
        if (i % 50 != 0)
            r.insert(u"Persistent ID",
                     i % 2 ? QStringLiteral("T") + n : QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')));
        const QString source = library::Destinations::getSourcePathForSong(r);
        // Must follow the same i % 3 rule as the sort key above, or a track's placement would sit
        // in the map of the card it is not on.
        QHash<QString, QString>& card = placed[i % 3 ? 0 : 1];
        // Multiples of 7 are tested first, so 77 is placed elsewhere although it is also a
        // multiple of 11, while 11 and 22 are left out. The rest are placed in capitals, differing
        // from the tag-built name in letter case.
        if (i % 7 == 0)
            card.insert(source, QStringLiteral("/Elsewhere/") + n + QStringLiteral(".mp3"));
        else if (i % 11 != 0) // else left out
            card.insert(source, QStringLiteral("/ARTIST ") + QString::number(i % 37) +
                                    QStringLiteral("/SONG ") + n + QStringLiteral(".MP3"));
        tracks << r;
    }
    // i * 7 modulo 700 walks the 100 multiples of 7 and starts again after every 100 steps, so
    // each of those tracks is repeated three times and the list holds 1000 entries.
    for (int i = 0; i < 300; ++i)
        tracks << tracks.at((i * 7) % 700);

    QTemporaryDir dir;
    // Gives each caller a writer that has named nothing yet, with the placements of both cards set
    // before its first playlist.
    auto writer = [&] {
        auto w = std::make_unique<PlaylistFileWriter>(s, naming, nullptr);
        w->usePlacements(1, placed[0]);
        w->usePlacements(2, placed[1]);
        return w;
    };
    auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
    };
    QByteArray alone = "#EXTM3U";
    // Gives each single-track playlist a file name of its own, so none of them meets an earlier
    // one on disk.
    int index = 0;
    for (const TrackRecord& r : tracks) {
        const QString path = dir.path() + QStringLiteral("/alone%1.m3u").arg(index++);
        writer()->writePlaylistFile(path, {r}, 1);
        const QByteArray bytes = bytesOf(path);
        ASSERT_TRUE(bytes.startsWith("#EXTM3U") && bytes.endsWith('\n')) << bytes.constData();
        // Drops the 7 characters of "#EXTM3U" and the final line feed, keeping the feed in front
        // of each line. A track left out gives only the 8 header bytes, and so adds nothing.
        alone += bytes.mid(7, bytes.size() - 8);
    }
    alone += '\n';
    // Guards against a comparison of nearly empty lists. Of the 1000 entries 54 are left out, and
    // the other 946 give two lines each, which with the header makes 1893.
    ASSERT_GT(alone.count('\n'), 1000);
    // A single writer for both lists, unlike the single-track files: the first list is all new to
    // it, the second all known.
    const auto all = writer();
    // Twice: the second list meets every track again.
    for (const char* name : {"/all.m3u", "/again.m3u"}) {
        const QString path = dir.path() + QLatin1String(name);
        all->writePlaylistFile(path, tracks, 1);
        EXPECT_EQ(bytesOf(path), alone) << name;
    }
}

TEST(PlaylistPlacement, Destinations) {
    struct Case {
        const char* what;
        const char* root;
        const char* folder;
        qint64 action;
        bool split;
        int cutoff, side;
        // The folders above the playlist, ending in a slash. They count only when the playlist
        // folder is used, so the first row loses "Trips/".
        const char* chain;
        const char* name;
        const char* expected;
    };
    // The suffixes " I" and " O" need both the split and a cutoff between 0 and 26, since at
    // either end one card holds everything. Actions 1 and 2 put the file under the folder and its
    // chain, 3 at the root. The product's word goes together with a space after it, or alone when
    // the name follows directly.
    const Case cases[] = {
        {"root", "/m/CARD", "", 1, false, 13, 1, "Trips/", "Road", "/m/CARD/Road.m3u"},
        {"split, side 1", "/m/CARD", "", 1, true, 13, 1, "", "Road", "/m/CARD/Road I.m3u"},
        {"split, side 2", "/m/CARD", "", 1, true, 13, 2, "", "Road", "/m/CARD/Road O.m3u"},
        {"split at 0: no suffix", "/m/CARD", "", 1, true, 0, 2, "", "Road", "/m/CARD/Road.m3u"},
        {"split at 26: no suffix", "/m/CARD", "", 1, true, 26, 1, "", "Road", "/m/CARD/Road.m3u"},
        {"folder, action 1, chain", "/m/CARD", "Playlists", 1, false, 13, 1, "Trips/", "Road",
         "/m/CARD/Playlists/Trips/Road.m3u"},
        {"folder, action 2, split", "/m/CARD", "Playlists", 2, true, 13, 2, "Trips/", "Road",
         "/m/CARD/Playlists/Trips/Road O.m3u"},
        {"folder, action 3: the root", "/m/CARD", "Playlists", 3, false, 13, 1, "Trips/", "Road",
         "/m/CARD/Road.m3u"},
        {"the product's word leaves the name", "/m/CARD", "", 1, false, 13, 1, "", "Quiven Road",
         "/m/CARD/Road.m3u"},
        {"and the folder and the chain", "/m/CARD", "Quiven Lists", 1, false, 13, 1, "QuivenTrips/",
         "QuivenRoad", "/m/CARD/Lists/Trips/Road.m3u"},
        {"but never the root", "/m/Quiven SD", "Playlists", 1, false, 13, 1, "", "Road",
         "/m/Quiven SD/Playlists/Road.m3u"},
        {"nor an MTP storage's name", "Quiven Card", "", 1, false, 13, 1, "", "Quiven Road",
         "Quiven Card/Road.m3u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaylistSettings s;
        s.playlistFolder = S(c.folder);
        s.playlistFolderAction = c.action;
        s.splitPlaylists = c.split;
        s.cutoff = c.cutoff;
        EXPECT_EQ(media::PlaylistWriter::destination(S(c.root), s, S(c.chain), S(c.name), c.side),
                  S(c.expected));
    }
}

TEST(PlaylistPlacement, TimeRemaining) {
    using media::PlaylistWriter;
    // With nothing done there is no pace to reckon from, so the text is empty.
    EXPECT_EQ(PlaylistWriter::timeRemainingText(30, 0, 10, true), QString());
    // 15 seconds for one of four leaves three at the same pace: 3 * 15 = 45.
    EXPECT_EQ(PlaylistWriter::timeRemainingText(15, 1, 4, true), S("~45s to complete"));
    EXPECT_EQ(PlaylistWriter::timeRemainingText(15.9, 1, 4, false), S("About a minute remaining"));
    // Faster than the count promised: nothing left, never a negative time.
    EXPECT_EQ(PlaylistWriter::timeRemainingText(20, 5, 2, true), S("~00s to complete"));
    // Beyond 32 bits: the largest estimate.
    EXPECT_EQ(PlaylistWriter::timeRemainingText(1e12, 1, 1000000, true), S("~596523:14:07s to complete"));
}
