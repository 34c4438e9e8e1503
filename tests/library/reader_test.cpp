/*
 * Checks the reading of a library property list into a model, and what is derived from that model:
 * file paths out of locations, local days out of dates, and a snapshot view. The tests build their
 * input as bytes, either from the shared fixture library or from XML assembled on the spot, then
 * compare the model or the error text with exact expectations. Reading from memory serves as the
 * reference for reading from disk or a pipe. The tests hand no data to one another, but the date
 * test changes the time zone of the whole process while it runs and puts it back through a scoped
 * object.
 */
#include "fixture.h"
#include "library/libraryxmlreader.h"
#include "library/location.h"
#include "library/playlists.h"

#include <QTemporaryDir>

#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

using library::LibraryXmlReader;

// Most expected values below are written out by hand instead of taken from the fixture, so
// changing one of these tracks or playlists there means changing it here. Only the two counts
// follow the fixture by themselves.
TEST(LibraryXmlReader, ReadsTracksPlaylistsAndTopLevelEntriesWithTheirTypes) {
    QString error;
    const auto model = LibraryXmlReader::readBytes(fixture::defaultLibraryXml(), &error);
    ASSERT_TRUE(model) << error.toStdString();
    EXPECT_EQ(model->trackEntryCount, fixture::tracks().size());
    EXPECT_EQ(model->playlists.size(), fixture::playlists().size());
    EXPECT_EQ(model->musicFolder(), QStringLiteral("file:///home/user/Music/Media/"));
    EXPECT_EQ(model->properties.value(QStringLiteral("Major Version")).toLongLong(), 1);

    // Tracks are looked up by their track id, not by position. The result is a pointer that is
    // null for an id the model lacks, hence the check before it is used.
    const library::TrackRecord* t = model->track(118);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text(u"Artist"), QStringLiteral("Simon & Garfunkel")); // entity decoded
    // The stored type matters as well as the value: an integer has to arrive as a 64-bit number,
    // since a text "1000118" would also pass the conversion on the next line.
    EXPECT_EQ(t->value(u"Size").typeId(), QMetaType::LongLong);
    EXPECT_EQ(t->value(u"Size").toLongLong(), 1000118);
    const QDateTime added = t->value(u"Date Added").toDateTime();
    EXPECT_EQ(added, QDateTime(QDate(2020, 6, 1), QTime(10, 0), Qt::UTC));
    // A missing entry has to stay missing and not turn into false or an empty text. Asking for the
    // value alone could not tell the two apart, so contains() is used.
    EXPECT_FALSE(t->contains(u"Compilation"));
    EXPECT_TRUE(model->track(106)->value(u"Compilation").toBool());
    EXPECT_FALSE(model->track(109)->contains(u"Location"));
    // Composed and decomposed spellings stay as written: they are different names on a card.
    EXPECT_EQ(model->track(111)->text(u"Name"), QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(model->track(112)->text(u"Name"), QStringLiteral("Cafe\u0301"));

    // Playlists are addressed by their position in the model. This one also shows that its items
    // keep the order of the file, which is not sorted by id: 120 stands before 109 and 108.
    const library::LibraryPlaylist& deep = model->playlists.at(5);
    EXPECT_EQ(deep.name, QStringLiteral("Deep Cuts"));
    EXPECT_EQ(deep.parentPersistentID, QStringLiteral("00000000000000B2"));
    EXPECT_EQ(deep.items, (QList<qint64>{115, 116, 117, 120, 109, 108}));
    EXPECT_TRUE(model->playlists.at(2).folder);
    EXPECT_TRUE(model->playlists.at(1).music);
}

// Each case pairs damaged input with a fragment of the message it must give. The first two cut the
// good library by offset: "<key>110</key>" is 14 bytes long, so adding 20 ends the data 6 bytes
// after that key, inside the track's entry. The fragments leave the rest of the wording free, but
// the message has to begin with a line number, even for input of no bytes.
TEST(LibraryXmlReader, MalformedFilesGiveAnErrorWithTheLineAndNoModel) {
    const QByteArray good = fixture::defaultLibraryXml();
    const QByteArray head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n";
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* expect;
    } cases[] = {
        {"truncated inside the tracks", good.left(good.indexOf("<key>110</key>") + 20), "truncated"},
        {"truncated inside the playlists", good.left(good.size() - 200), "truncated"},
        {"empty", QByteArray(), "empty"},
        {"not a property list", "<html><body/></html>", "not a property list"},
        {"an array at the root", head + "<array><string>x</string></array></plist>",
         "does not hold a dictionary"},
        {"mismatched close", head + "<dict><key>a</key><string>x</integer></dict></plist>", "not closed"},
        {"bad integer", head + "<dict><key>a</key><integer>12x</integer></dict></plist>", "not a number"},
        {"bad date", head + "<dict><key>a</key><date>yesterday</date></dict></plist>", "not a date"},
        {"key without value", head + "<dict><key>a</key></dict></plist>", "without a value"},
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
         "<plist><dict><key>a</key><string>&x;</string></dict></plist>",
         "not expanded"},
        {"text after the end", head + "<dict/></plist>\ngarbage", "unexpected text"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a message left by the case before cannot satisfy the
        // checks of this one.
        QString error;
        EXPECT_FALSE(LibraryXmlReader::readBytes(c.bytes, &error)) << c.what;
        EXPECT_TRUE(error.startsWith(QStringLiteral("line "))) << c.what << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.expect))) << c.what << ": " << error.toStdString();
    }
}

// Values nested `depth` arrays deep, one opening per line.
static QByteArray nestedArrays(int depth) {
    // The closing tags carry no line breaks, so only the openings advance the line count. That
    // lets a test work out which array an error's line number refers to.
    return QByteArray("<array>\n").repeated(depth) + QByteArray("</array>").repeated(depth);
}

// The depth of 300000 is far past the limit, so a reader that recursed once per level without
// checking could exhaust the stack. The test therefore covers both the refusal and the fact that
// it comes early, at the first array too many.
TEST(LibraryXmlReader, NestingBeyondTheLimitIsAnErrorNotACrash) {
    const QByteArray head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict><key>a</key>\n";
    const QByteArray deep = nestedArrays(300000);

    // The error names the line of the first array beyond the limit (the arrays start on line 4).
    QString error;
    EXPECT_FALSE(LibraryXmlReader::readBytes(head + deep + "</dict></plist>", &error));
    EXPECT_EQ(error, QStringLiteral("line 260: dictionaries and arrays are nested more than 256 deep"));

    // The same wherever the nesting stands: in a track, in a playlist, in a playlist's items.
    const QByteArray good = fixture::defaultLibraryXml();
    // Each search finds the first occurrence, which gives one insertion point per kind of place.
    // The first two stand before a key inside a dictionary, the third before a dictionary inside
    // an array.
    const qsizetype track = good.indexOf("<key>Artist</key>");
    const qsizetype playlist = good.indexOf("<key>Playlist Persistent ID</key>");
    const qsizetype item = good.indexOf("<dict><key>Track ID</key>");
    // indexOf() gives -1 when the text is not found. Stopping here keeps a changed fixture from
    // turning into an insertion at a meaningless place.
    ASSERT_TRUE(track > 0 && playlist > 0 && item > 0);
    for (const qsizetype at : {track, playlist, item}) {
        QByteArray bytes = good;
        // What is inserted must be well formed where it lands, or another error would come first.
        // Inside a dictionary the nested value needs a key of its own; among a playlist's items it
        // stands as one more element, without a key.
        const QByteArray entry = at == item ? "<array>" + deep + "</array>" : "<key>x</key>" + deep;
        bytes.insert(at, entry);
        EXPECT_FALSE(LibraryXmlReader::readBytes(bytes, &error)) << at;
        EXPECT_TRUE(error.startsWith(QStringLiteral("line "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("nested more than 256 deep"))) << error.toStdString();
    }

    // Nesting up to the limit is still read.
    const auto model = LibraryXmlReader::readBytes(head + nestedArrays(256) + "</dict></plist>", &error);
    ASSERT_TRUE(model) << error.toStdString();
    // Follows the first element of each list down to the innermost one, which is empty. value(0)
    // of an empty list is an invalid variant, so the loop ends there, after the innermost list has
    // been counted too.
    QVariant v = model->properties.value(QStringLiteral("a"));
    int depth = 0;
    for (; v.typeId() == QMetaType::QVariantList; v = v.toList().value(0))
        ++depth;
    EXPECT_EQ(depth, 256);
}

// Covers the two plain outcomes of reading by path: a model with the fixture's 20 tracks, or no
// model and a message. What the message says is left open, as it may come from the system.
TEST(LibraryXmlReader, ReadsTheFileFromDiskAndReportsAMissingOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lib.xml"));
    ASSERT_TRUE(fixture::writeFile(path, fixture::defaultLibraryXml()));
    QString error;
    auto model = LibraryXmlReader::readFile(path, &error);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->tracks.size(), 20);
    EXPECT_FALSE(LibraryXmlReader::readFile(dir.filePath(QStringLiteral("missing.xml")), &error));
    EXPECT_FALSE(error.isEmpty());
}

// A location yields a path or nothing, and nothing has to come with a reason. Escapes are decoded
// exactly once: "100%25.mp3" becomes "100%.mp3", and the percent sign that results is not taken
// for the start of another escape. A host of "localhost" is dropped from the path. Escapes that
// are malformed, do not form UTF-8 or stand for a zero byte refuse the whole location, as does a
// scheme other than file.
TEST(LibraryLocationText, DecodesFileUrlsAndRefusesBrokenOnes) {
    struct Case {
        const char* location;
        std::optional<QString> path;
    } cases[] = {
        {"file:///home/u/Music/A%20B/01%20C.mp3", QStringLiteral("/home/u/Music/A B/01 C.mp3")},
        {"file://localhost/Users/x/Caf%C3%A9.mp3", QStringLiteral("/Users/x/Caf\u00e9.mp3")},
        // Characters that are not ASCII may also stand in the location as they are.
        {"file:///a/%41\xc3\xa9%20b.mp3", QStringLiteral("/a/A\u00e9 b.mp3")},
        {"file:///a/100%25.mp3", QStringLiteral("/a/100%.mp3")},
        {"file:///a/b%zzc.mp3", std::nullopt},  // a broken escape
        {"file:///a/b%2", std::nullopt},        // an escape cut short
        {"file:///a/%FF%FE.mp3", std::nullopt}, // bytes that are not UTF-8
        {"file:///a/%00.mp3", std::nullopt},
        {"http://radio.example/stream", std::nullopt},
    };
    for (const Case& c : cases) {
        // The table holds UTF-8 bytes, so the conversion must be from UTF-8 for the raw "\xc3\xa9"
        // to arrive as one letter.
        const QString location = QString::fromUtf8(c.location);
        QString error;
        const auto path = library::filePathFromLocation(location, &error);
        EXPECT_EQ(path, c.path) << c.location;
        if (!c.path) {
            EXPECT_FALSE(error.isEmpty()) << c.location;
        }
        // Given the whole location's decoding, the same path and the same reason.
        QString givenError;
        // The second form takes a decoding made beforehand, so a caller that already has one need
        // not decode again. It must agree with the first form in the refused cases too, where the
        // decoding handed in may itself have failed; comparing both reasons holds the two forms
        // together.
        EXPECT_EQ(
            library::filePathFromLocation(location, library::percentDecodeStrict(location), &givenError),
            c.path)
            << c.location;
        EXPECT_EQ(givenError, error) << c.location;
    }
    // A folder keeps its closing slash, unlike what a cleaned path would show.
    EXPECT_EQ(library::displayPathOfFolderURL(QStringLiteral("file://localhost/Users/x/My%20Music/")),
              QStringLiteral("/Users/x/My Music/"));
}

// Passes no place for an error, which readBytes() accepts; a failure would show as a null model on
// the next line. The same model is kept for looking up positions further down.
TEST(XmlNativeLibrary, PresentsTheFileAsASnapshot) {
    auto model = LibraryXmlReader::readBytes(fixture::defaultLibraryXml(), nullptr);
    ASSERT_TRUE(model);
    library::XmlNativeLibrary native(model);
    EXPECT_EQ(native.mediaFolderLocation(), QUrl::fromLocalFile(QStringLiteral("/home/user/Music/Media/")));
    // This is the media folder with "Music/" below it, not the media folder again.
    EXPECT_EQ(native.musicFolderLocation(),
              QUrl::fromLocalFile(QStringLiteral("/home/user/Music/Media/Music/")));
    ASSERT_EQ(native.allPlaylists().size(), 12);
    const library::NativePlaylist& deep = native.allPlaylists().at(5);
    // The snapshot holds persistent ids as numbers where the model holds hexadecimal text: the
    // parent "00000000000000B2" of the first test appears here as 0xB2.
    EXPECT_EQ(deep.persistentID, 0xB3u);
    EXPECT_EQ(deep.parentID, std::optional<quint64>(0xB2u));
    EXPECT_EQ(native.allPlaylists().at(4).kind, library::kNativePlaylistKindFolder);
    // A playlist at the top level has no parent at all, which is kept apart from a parent whose id
    // is 0.
    EXPECT_FALSE(native.allPlaylists().at(0).parentID.has_value());

    // Relies on the snapshot listing its media items in the order of the model's tracks: the
    // model's index turns a track id into a position, and that position is then used in the
    // snapshot.
    auto item = [&](int trackId) { return native.allMediaItems().at(model->trackIndex.value(trackId)); };
    EXPECT_EQ(item(113).mediaKind, library::MediaKind::Podcast);
    EXPECT_EQ(item(114).mediaKind, library::MediaKind::Audiobook);
    EXPECT_EQ(item(101).mediaKind, library::MediaKind::Song);
    EXPECT_EQ(item(108).locationType, library::LocationType::Url);
    // Track 109 has no Location entry, so its item carries an empty URL.
    EXPECT_TRUE(item(109).location.isEmpty());
    EXPECT_EQ(item(110).location,
              QUrl::fromLocalFile(QStringLiteral("/home/user/Music/Media/Oldie/Vintage/01 Old Style.mp3")));
    EXPECT_EQ(item(101).persistentID, 0xF000u + 101);
    EXPECT_TRUE(item(106).compilation);
}

namespace {

// Sets the process's local zone for the life of the object.
class LocalZone {
public:
    // The members are initialised before the body runs, so they record the zone as it was before
    // the change. tzset() has to follow the change so that the C library takes up the new value of
    // TZ.
    explicit LocalZone(const char* zone) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        ::tzset();
    }
    // TZ is put back as it was, including the case where it was not set, and tzset() is called
    // again so that later tests see the former zone.
    ~LocalZone() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray old_;
    // Needed beside old_ because qgetenv() gives an empty array both for a variable that is empty
    // and for one that is not set, and the two can select different zones.
    bool had_;
};

} // namespace

// A library's dates are instants. Read in a zone with summer time they are the same instants, and
// each falls on the local day of that zone, on either side of the changes of the clock.
TEST(LibraryXmlReader, DatesAreInstantsAndFallOnTheLocalDayOfEachZone) {
    struct Case {
        const char* text;
        QDateTime utc;
        QDate berlin, newYork;
    };
    // Builds the expected instant directly in UTC, so that the expectation does not depend on the
    // zone in force.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    // The days follow from the offset in force at the instant. At 00:30 UTC on 29 March 2020
    // Berlin is one hour ahead, so it is 01:30 on the 29th, while New York is four hours behind,
    // so it is 20:30 on the 28th. On 1 November, 03:30 and 04:30 UTC are 23:30 and 00:30 in New
    // York, on either side of midnight. The instant in 1969 also covers a negative count of
    // milliseconds since the epoch.
    const QList<Case> cases{
        // Berlin's clock goes forward at 01:00 UTC on 29 March 2020, back at 01:00 UTC on 25 October.
        {"2020-03-29T00:30:00Z", utc(2020, 3, 29, 0, 30), QDate(2020, 3, 29), QDate(2020, 3, 28)},
        {"2020-03-29T01:30:00Z", utc(2020, 3, 29, 1, 30), QDate(2020, 3, 29), QDate(2020, 3, 28)},
        {"2020-10-24T22:30:00Z", utc(2020, 10, 24, 22, 30), QDate(2020, 10, 25), QDate(2020, 10, 24)},
        {"2020-10-25T22:30:00Z", utc(2020, 10, 25, 22, 30), QDate(2020, 10, 25), QDate(2020, 10, 25)},
        // New York's goes forward at 07:00 UTC on 8 March 2020, back at 06:00 UTC on 1 November.
        {"2020-03-08T04:59:59Z", utc(2020, 3, 8, 4, 59, 59), QDate(2020, 3, 8), QDate(2020, 3, 7)},
        {"2020-11-01T03:30:00Z", utc(2020, 11, 1, 3, 30), QDate(2020, 11, 1), QDate(2020, 10, 31)},
        {"2020-11-01T04:30:00Z", utc(2020, 11, 1, 4, 30), QDate(2020, 11, 1), QDate(2020, 11, 1)},
        {"1969-12-31T23:30:00Z", utc(1969, 12, 31, 23, 30), QDate(1970, 1, 1), QDate(1969, 12, 31)},
        {"2000-02-29T23:00:00Z", utc(2000, 2, 29, 23, 0), QDate(2000, 3, 1), QDate(2000, 2, 29)},
        // Another spelling of an instant, read by the general date parser.
        {"2020-06-01T10:00:00+02:00", utc(2020, 6, 1, 8, 0), QDate(2020, 6, 1), QDate(2020, 6, 1)},
    };
    // Puts all the cases into one library, one track for each. Track ids start at 1, so case i is
    // found again as track i + 1.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict><key>Tracks</key><dict>\n";
    for (qsizetype i = 0; i < cases.size(); ++i)
        xml += "<key>" + QByteArray::number(i + 1) + "</key><dict><key>Track ID</key><integer>" +
               QByteArray::number(i + 1) + "</integer><key>Date Added</key><date>" + cases[i].text +
               "</date></dict>\n";
    xml += "</dict></dict></plist>\n";

    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        // Has to be set before the library is read and to live until the days are worked out,
        // since both steps could depend on the local zone. It is undone at the end of each round,
        // before the next zone is set.
        const LocalZone local(zone);
        QString error;
        const auto model = LibraryXmlReader::readBytes(xml, &error);
        ASSERT_TRUE(model) << error.toStdString();
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(zone) + " " + c.text);
            const QDateTime read = model->track(i + 1)->value(u"Date Added").toDateTime();
            // The instant is checked by number first, then as text after conversion to UTC;
            // neither may change with the zone.
            EXPECT_EQ(read.toMSecsSinceEpoch(), c.utc.toMSecsSinceEpoch());
            EXPECT_EQ(read.toUTC().toString(Qt::ISODate), c.utc.toString(Qt::ISODate));
            // Takes the time of day away in local time, so the result is midnight at the start of
            // the local day, not midnight UTC. At 22:30 UTC on 24 October that is the 25th in
            // Berlin and still the 24th in New York.
            const QDateTime day = library::Playlists::dateWithOutTime(read);
            EXPECT_EQ(day.date(), QByteArray(zone) == "Europe/Berlin" ? c.berlin : c.newYork);
            EXPECT_EQ(day.time(), QTime(0, 0));
        }
    }
}

// A library whose size is not known before it is read (here a pipe) is read whole, however many
// times the buffer has to grow, and the same as from a file.
TEST(LibraryXmlReader, ReadsALibraryOfUnknownSizeThroughAPipe) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("library.pipe"));
    // Only a pipe that was really created makes the rest meaningful: without it the writer would
    // make an ordinary file of that name, whose size is known.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Padding between the entries makes the file several times the buffer's first size.
    QByteArray xml = fixture::defaultLibraryXml();
    const qsizetype tracks = xml.indexOf("<key>Tracks</key>");
    ASSERT_GT(tracks, 0);
    // The padding is one XML comment, so it adds 7 MB to the bytes and nothing to the model. That
    // is why the unpadded library can serve as the expected result below.
    xml.insert(tracks, "<!--" + QByteArray(7 * 1024 * 1024, 'x') + "-->\n");
    // Opening a pipe for writing waits until the other end is opened for reading, so writing from
    // the test's own thread would block for good. The thread uses xml and fifo by reference, so
    // neither may change or go away before join().
    std::thread writer([&] {
        // Closing this file at the end of the thread's work is what gives the reader its end of
        // data.
        QFile out(fifo);
        if (out.open(QIODevice::WriteOnly))
            out.write(xml);
    });
    QString error;
    const auto model = LibraryXmlReader::readFile(fifo, &error);
    // Must come before the assertion: a failed ASSERT returns from the test, and destroying a
    // std::thread that is still joinable ends the whole process.
    writer.join();
    ASSERT_TRUE(model) << error.toStdString();
    const auto expected = LibraryXmlReader::readBytes(fixture::defaultLibraryXml(), &error);
    ASSERT_TRUE(expected);
    ASSERT_EQ(model->tracks.size(), expected->tracks.size());
    for (qsizetype i = 0; i < model->tracks.size(); ++i)
        EXPECT_EQ(model->tracks.at(i), expected->tracks.at(i)) << i;
    EXPECT_EQ(model->playlists.size(), expected->playlists.size());
}

// A file is read through a window a few chunks long, consumed bytes dropped between entries. A
// library several times that window, with one text longer than the window and entities, a CDATA
// section and comments at every distance from the window's edges, reads from disk exactly as
// from memory; damage far into the file gives the same error, line included.
TEST(LibraryXmlReader, AFileReadThroughItsWindowMatchesTheSameBytesInMemory) {
    QByteArray good = fixture::defaultLibraryXml();
    // Padding entries of uneven length ahead of the tracks, about 6 MB in all.
    QByteArray padding = "<key>Padding</key><array>\n";
    // The two lengths vary with periods of 97 and 13, which share no factor, so the combination
    // repeats only after 1261 entries. Tags, entities, CDATA sections and comments thus drift
    // across the edges of the chunks instead of meeting them at the same place again and again.
    for (int i = 0; i < 40000; ++i) {
        padding += "\t<dict><key>n</key><integer>" + QByteArray::number(i) +
                   "</integer><key>t</key><string>" + QByteArray(i % 97, 'a') + "&amp;<![CDATA[<x>]]>" +
                   "</string></dict><!-- " + QByteArray(i % 13, '.') + " -->\n";
        // Adds a plain text element among the dictionaries, 40 in all, which makes 40040 elements
        // in the array. The check of the Padding property below counts on that number.
        if (i % 1000 == 0)
            padding += "\t<string>" + QByteArray(i % 7 + 1, 'z') + "&#233;</string>\n";
    }
    padding += "</array>\n";
    const qsizetype tracks = good.indexOf("<key>Tracks</key>");
    ASSERT_GT(tracks, 0);
    // Offsets found after this insertion differ from those before it, so the artist and the last
    // item are searched for only afterwards. The offset in tracks stays usable: it is now where
    // the padding begins.
    good.insert(tracks, padding);
    // One value of 3 MB inside a track, longer than the window.
    const qsizetype artist = good.indexOf("<key>Artist</key>");
    ASSERT_GT(artist, 0);
    good.insert(artist, "<key>Lyrics</key><string>" + QByteArray(3 * 1024 * 1024, 'l') + "</string>\n");
    ASSERT_GT(good.size(), 8 * 1024 * 1024);

    // The cut made from this offset keeps 10 bytes, "<key>Track", so the data ends in the middle
    // of a key.
    const qsizetype lastItem = good.lastIndexOf("<key>Track ID</key>");
    QByteArray badInteger = good;
    // The opening tag is 9 bytes long. Replacing it with itself and an "x" puts a letter before
    // the digits and leaves the structure of the file intact.
    badInteger.replace(good.lastIndexOf("<integer>"), 9, "<integer>x");
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"whole", good},
        {"cut in the padding", good.left(tracks + padding.size() / 2)},
        {"cut in the long value", good.left(artist + 2 * 1024 * 1024)},
        {"cut in the last playlist item", good.left(lastItem + 10)},
        {"a bad integer near the end", badInteger},
        {"text after the end", good + "x"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.xml"));
    for (const Case& c : cases) {
        ASSERT_TRUE(fixture::writeFile(path, c.bytes)) << c.what;
        QString fromDisk, fromMemory;
        const auto read = LibraryXmlReader::readFile(path, &fromDisk);
        const auto expected = LibraryXmlReader::readBytes(c.bytes, &fromMemory);
        // Compared before anything else and for the good file too, so the message, with its line,
        // cannot depend on how the bytes were delivered.
        EXPECT_EQ(fromDisk, fromMemory) << c.what;
        // From here on both models exist or neither does, so testing one of them is enough before
        // both are used.
        ASSERT_EQ(bool(read), bool(expected)) << c.what << ": " << fromDisk.toStdString();
        if (!expected) {
            EXPECT_TRUE(fromDisk.startsWith(QStringLiteral("line ")))
                << c.what << ": " << fromDisk.toStdString();
            continue;
        }
        EXPECT_EQ(read->properties, expected->properties) << c.what;
        // Comparing the two models would not notice if both readings lost the same entries; the
        // fixed count does.
        EXPECT_EQ(read->properties.value(QStringLiteral("Padding")).toList().size(), 40040) << c.what;
        ASSERT_EQ(read->tracks.size(), expected->tracks.size()) << c.what;
        for (qsizetype i = 0; i < read->tracks.size(); ++i)
            EXPECT_EQ(read->tracks.at(i), expected->tracks.at(i)) << c.what << " " << i;
        EXPECT_EQ(read->track(101)->text(u"Lyrics").size(), 3 * 1024 * 1024);
        ASSERT_EQ(read->playlists.size(), expected->playlists.size()) << c.what;
        for (qsizetype i = 0; i < read->playlists.size(); ++i) {
            EXPECT_EQ(read->playlists.at(i).name, expected->playlists.at(i).name) << c.what << " " << i;
            EXPECT_EQ(read->playlists.at(i).items, expected->playlists.at(i).items) << c.what << " " << i;
            EXPECT_EQ(read->playlists.at(i).properties, expected->playlists.at(i).properties) << c.what;
        }
    }
}

// The usual spelling of an entry ("<key>Size</key><integer>12</integer>") is read in one step;
// every other spelling the format allows goes the long way. Each spelling below, put in place of
// the usual one in a track or a playlist's item, gives the same model.
TEST(LibraryXmlReader, EntriesInEveryAllowedSpellingReadAsTheUsualOnes) {
    // Wraps the given entries in a minimal library: one track with id 7 and one playlist holding
    // the given item. The parts in question are dropped in as raw text, so their spelling reaches
    // the reader untouched.
    const auto library = [](const QByteArray& trackEntries, const QByteArray& item) {
        return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>Tracks</key>\n\t<dict>\n"
               "\t\t<key>7</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>7</integer>\n" +
               trackEntries +
               "\t\t</dict>\n\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t\t<dict>\n"
               "\t\t\t<key>Name</key><string>List</string>\n\t\t\t<key>Playlist "
               "Items</key>\n\t\t\t<array>\n" +
               item + "\t\t\t</array>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";
    };
    const QByteArray usualItem =
        "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>7</integer>\n\t\t\t\t</dict>\n";
    struct Case {
        const char* usual;
        QList<QByteArray> others;
    };
    // The pairs rest on rules of XML and of the values. A line end of "\r\n" or "\r" reads as
    // "\n", "&#49;23" is 123 because 49 is the code of the digit 1, and 12:00 at +02:00 is 10:00
    // UTC. The number padded with zeros has more digits than a 64-bit integer can need and is
    // still 123, so the length alone must not refuse it.
    const QList<Case> cases{
        {"<key>Name</key><string>Caf\xc3\xa9 Noir</string>",
         {"<key>Name</key><string><![CDATA[Caf\xc3\xa9]]> Noir</string>",
          "<key>Name</key><string>Caf&#233; Noir</string>",
          "<key>Name</key>\n\t\t\t<!-- a note -->\n\t\t\t<string>Caf\xc3\xa9 Noir</string>",
          "<key>Name</key><string>Caf\xc3\xa9 Noir</string >"}},
        {"<key>Comments</key><string>one\ntwo</string>",
         {"<key>Comments</key><string>one\r\ntwo</string>", "<key>Comments</key><string>one\rtwo</string>"}},
        {"<key>Artist</key><string>A &lt;B&gt;</string>",
         {"<key>Artist</key><string><![CDATA[A <B>]]></string>"}},
        {"<key>Album</key><string></string>", {"<key>Album</key><string/>"}},
        {"<key>Size</key><integer>123</integer>",
         {"<key>Size</key><integer> 123\n</integer>", "<key>Size</key><integer>+123</integer>",
          "<key>Size</key><integer>&#49;23</integer>", "<key >Size</key><integer>123</integer>",
          "<key>Size</key><integer>0000000000000000000123</integer>"}},
        {"<key>Size</key><integer>999999999999999999</integer>",
         {"<key>Size</key><integer>0999999999999999999</integer>"}},
        {"<key>Compilation</key><true/>",
         {"<key>Compilation</key><true></true>", "<key>Compilation</key><true />"}},
        {"<key>Disliked</key><false/>", {"<key>Disliked</key><false></false>"}},
        {"<key>Date Added</key><date>2020-06-01T10:00:00Z</date>",
         {"<key>Date Added</key><date>2020-06-01T12:00:00+02:00</date>",
          "<key>Date Added</key><date> 2020-06-01T10:00:00Z </date>"}},
        {"<key>Volume</key><real>0.5</real>", {"<key>Volume</key><real> 5e-1 </real>"}},
        {"<key>Sort Name</key><string>x</string>", {"<key>Sort&#32;Name</key><string>x</string>"}},
        // The later of two entries of one key wins, however each is spelled.
        {"<key>Genre</key><string>Pop</string>",
         {"<key>Genre</key><string>Rock</string><key>Genre</key><string>Pop</string>",
          "<key>Genre</key><string>R&amp;B</string>\n<key>Genre</key><string>Pop</string>",
          "<key>Genre</key><string>Rock</string><key>Genre</key><string><![CDATA[Pop]]></string>"}},
    };
    // Uses EXPECT and an early return because ASSERT cannot be used in a function that returns a
    // value. The track is returned as a copy, since the model goes away when the lambda ends. On
    // failure the record is empty, which the callers' comparisons then report.
    const auto readTrack = [](const QByteArray& xml, QList<qint64>* items = nullptr) {
        QString error;
        const auto model = LibraryXmlReader::readBytes(xml, &error);
        EXPECT_TRUE(model) << error.toStdString() << "\n" << xml.toStdString();
        if (!model || !model->track(7))
            return library::TrackRecord();
        if (items)
            *items = model->playlists.value(0).items;
        return *model->track(7);
    };
    for (const Case& c : cases) {
        const library::TrackRecord usual =
            readTrack(library("\t\t\t" + QByteArray(c.usual) + "\n", usualItem));
        // The two entries are Track ID and the one under test. Without this check, an entry
        // dropped in its usual spelling and in the others alike would still compare equal. It also
        // shows that an empty text is kept as an entry.
        EXPECT_EQ(usual.size(), 2) << c.usual;
        for (const QByteArray& other : c.others) {
            const library::TrackRecord read = readTrack(library("\t\t\t" + other + "\n", usualItem));
            EXPECT_EQ(read, usual) << other.toStdString();
            EXPECT_EQ(read.toVariantMap(), usual.toVariantMap()) << other.toStdString();
        }
    }
    // The comparisons above show only that spellings agree with one another, so here several
    // values are checked against fixed ones. The numbers pick Name, Size, Compilation, Date Added
    // and Volume out of the table by position, so moving a row means changing them.
    const library::TrackRecord values =
        readTrack(library("\t\t\t" + QByteArray(cases[0].usual) + cases[4].usual + cases[6].usual +
                              cases[8].usual + cases[9].usual + "\n",
                          usualItem));
    EXPECT_EQ(values.text(u"Name"), QStringLiteral("Caf\u00e9 Noir"));
    EXPECT_EQ(values.value(u"Size"), QVariant(qlonglong(123)));
    EXPECT_EQ(values.value(u"Compilation"), QVariant(true));
    EXPECT_EQ(values.value(u"Date Added"), QVariant(QDateTime(QDate(2020, 6, 1), QTime(10, 0), Qt::UTC)));
    EXPECT_EQ(values.value(u"Volume"), QVariant(0.5));

    // A playlist's items: the track's id however spelled, other entries of an item passed over.
    const QList<QByteArray> items{
        "\t\t\t\t<dict><key>Track ID</key><integer>7</integer></dict>\n",
        "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer> 7 </integer>\n\t\t\t\t</dict>\n",
        "\t\t\t\t<dict><!-- x --><key>Track&#32;ID</key>\n<integer>7</integer></dict>\n",
        "\t\t\t\t<dict><key>Note</key><string>x</string><key>Track ID</key><integer>7</integer>"
        "<key>Played</key><date>2020-06-01T10:00:00Z</date></dict>\n",
        "\t\t\t\t<dict ><key>Track ID</key><integer>7</integer></dict >\n",
        "\t\t\t\t<dict><key>Track ID</key><integer>+7</integer></dict>\n",
        "\t\t\t\t<dict><key>Track ID</key><integer>0000000000000000000007</integer></dict>\n",
        "\t\t\t\t<dict><key>Track ID</key><integer>7</integer><key>Note</key><true/></dict>\n",
        "\t\t\t\t<dict><key>Track IDs</key><integer>8</integer><key>Track "
        "ID</key><integer>7</integer></dict>\n",
    };
    // Every item must give exactly the one id 7. The last of them guards against matching a key by
    // its beginning: "Track IDs" holds 8 and has to be passed over.
    for (const QByteArray& item : items) {
        QList<qint64> read;
        readTrack(library("", item), &read);
        EXPECT_EQ(read, QList<qint64>{7}) << item.toStdString();
    }
}

// Damage in a track or in a playlist's item is found whichever way the entry is read, with the
// line it stands on.
TEST(LibraryXmlReader, DamageInsideTracksAndItemsNamesItsLine) {
    const QByteArray head =
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n<key>Tracks</key>\n<dict>\n"
        "<key>7</key>\n<dict>\n<key>Track ID</key><integer>7</integer>\n";
    const QByteArray playlistHead = "</dict>\n</dict>\n<key>Playlists</key>\n<array>\n<dict>\n"
                                    "<key>Playlist Items</key>\n<array>\n<dict>\n";
    const QByteArray tail = "</dict>\n</array>\n</dict>\n</array>\n</dict>\n</plist>\n";
    struct Case {
        QByteArray inTrack, inItem;
        const char* expect;
    } cases[] = {
        {"<key>Size</key><integer>12x</integer>", "", "line 9: an <integer> that is not a number"},
        {"<key>Size</key><integer></integer>", "", "line 9: an <integer> that is not a number"},
        {"<key>Name</key><string>x</integer>", "", "line 9: <string> was not closed"},
        {"<key>Added</key><date>yesterday</date>", "", "line 9: a <date> that is not a date"},
        // Dates of the usual shape with a field out of range or a byte that is not a digit.
        {"<key>Added</key><date>2020-13-01T10:00:00Z</date>", "", "line 9: a <date> that is not a date"},
        {"<key>Added</key><date>2020-06-01T25:00:00Z</date>", "", "line 9: a <date> that is not a date"},
        {"<key>Added</key><date>2020-06-01T10:00:0/Z</date>", "", "line 9: a <date> that is not a date"},
        {"<key>Added</key><date>2020-06-01T10:00:0:Z</date>", "", "line 9: a <date> that is not a date"},
        {"<key>Volume</key><real>loud</real>", "", "line 9: a <real> that is not a number"},
        {"<key>Name</key>", "", "line 10: a <key> without a value"},
        {"<key>Name</key><string>a &bogus; b</string>", "", "line 9: the entity &bogus; is not expanded"},
        {"", "<key>Track ID</key><integer>seven</integer>", "line 18: an <integer> that is not a number"},
        {"", "<key>Track ID</key><integer>7x</integer>", "line 18: an <integer> that is not a number"},
        {"", "<key>Track ID</key><integer>99999999999999999999</integer>",
         "line 18: an <integer> that is not a number"},
        {"", "<key>Played</key><date>never</date>", "line 18: a <date> that is not a date"},
        {"", "<key>Track ID</key><integer>7</string>", "line 18: <integer> was not closed"},
    };
    for (const Case& c : cases) {
        const QByteArray xml = head + c.inTrack + "\n" + playlistHead + c.inItem + "\n" + tail;
        QString error;
        EXPECT_FALSE(LibraryXmlReader::readBytes(xml, &error)) << c.expect;
        // The whole message is compared, not a part of it, so a change of wording in the reader
        // has to be made here too.
        EXPECT_EQ(error, QString::fromUtf8(c.expect));
    }
}

// A large library: tens of thousands of short texts, some repeated and some not, and playlists
// whose items together fill megabytes, with empty playlists and one whose items come in two
// arrays. Every text reads back as written, equal texts share their characters, and each
// playlist's items are its own: changing one list, whether others still hold the items read
// with it or not, changes no other.
TEST(LibraryXmlReader, ManyTextsAndItemsReadBackAndPlaylistsKeepTheirOwnItems) {
    constexpr int kTracks = 40000;
    // Names differ from track to track, while an album's number is half the track's id rounded
    // down, so neighbours share it: tracks 2 and 3 are both on "Album 1 é". The accented letter
    // makes the album a text that is not plain ASCII.
    auto name = [](int i) { return QStringLiteral("Song %1").arg(i); };
    auto album = [](int i) { return QStringLiteral("Album %1 \u00e9").arg(i / 2); };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                     "\t<key>Tracks</key>\n\t<dict>\n";
    for (int i = 1; i <= kTracks; ++i) {
        xml += "\t\t<key>" + QByteArray::number(i) + "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" +
               QByteArray::number(i) + "</integer>\n\t\t\t<key>Name</key><string>" + name(i).toUtf8() +
               "</string>\n\t\t\t<key>Album</key><string>" + album(i).toUtf8() + "</string>\n\t\t</dict>\n";
    }
    xml += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    // Playlist p holds (p * 37) % 1500 items (none for every 50th), starting at track p; the last
    // one has its items in two arrays. In all, more than a megabyte of track ids.
    constexpr int kPlaylists = 300;
    QList<QList<qint64>> expected;
    for (int p = 0; p < kPlaylists; ++p) {
        QList<qint64> items;
        // Playlist 1 gets 37 items and playlist 41 gets 1517 % 1500 = 17, so long and short lists
        // stand side by side.
        const int count = p % 50 == 0 ? 0 : (p * 37) % 1500;
        // The ids go up in steps of 7, and the remainder keeps them between 1 and kTracks.
        // Playlist 1 begins 2, 9, 16.
        for (int k = 0; k < count; ++k)
            items.append(1 + (p + k * 7) % kTracks);
        xml += "\t\t<dict>\n\t\t\t<key>Name</key><string>P" + QByteArray::number(p) + "</string>\n";
        auto itemsArray = [&xml](const QList<qint64>& ids) {
            xml += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
            for (qint64 id : ids)
                xml += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + QByteArray::number(id) +
                       "</integer>\n\t\t\t\t</dict>\n";
            xml += "\t\t\t</array>\n";
        };
        // The last playlist has 299 * 37 % 1500 = 563 items, written as 281 and 282 under the same
        // key twice. They must be joined in order, whereas for a track's entries the later of two
        // equal keys wins. A playlist without items gets no items key at all.
        if (p == kPlaylists - 1) {
            itemsArray(items.mid(0, count / 2));
            itemsArray(items.mid(count / 2));
        } else if (count > 0) {
            itemsArray(items);
        }
        xml += "\t\t</dict>\n";
        expected.append(items);
    }
    xml += "\t</array>\n</dict>\n</plist>\n";
    qsizetype allItems = 0;
    for (const QList<qint64>& items : expected)
        allItems += items.size();
    // Keeps the test at its intended size: a megabyte is 131072 ids, and smaller constants above
    // would fail here instead of quietly testing less.
    ASSERT_GT(allItems * qsizetype(sizeof(qint64)), 1 << 20);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.xml"));
    ASSERT_TRUE(fixture::writeFile(path, xml));
    QString error;
    auto model = LibraryXmlReader::readFile(path, &error);
    ASSERT_TRUE(model) << error.toStdString();

    ASSERT_EQ(model->tracks.size(), kTracks);
    for (int i = 1; i <= kTracks; ++i) {
        const library::TrackRecord* t = model->track(i);
        ASSERT_TRUE(t) << i;
        EXPECT_EQ(t->text(library::RecordKeys::Name), name(i)) << i;
        EXPECT_EQ(t->text(library::RecordKeys::Album), album(i)) << i;
    }
    // Compares the addresses of the characters, not the texts: equal addresses mean one shared
    // copy. One pair lies near the start of the library and one near its end, so sharing has to
    // last through the whole reading.
    EXPECT_EQ(model->track(2)->text(library::RecordKeys::Album).constData(),
              model->track(3)->text(library::RecordKeys::Album).constData());
    EXPECT_EQ(model->track(39998)->text(library::RecordKeys::Album).constData(),
              model->track(39999)->text(library::RecordKeys::Album).constData());

    ASSERT_EQ(model->playlists.size(), kPlaylists);
    for (int p = 0; p < kPlaylists; ++p)
        ASSERT_EQ(model->playlists.at(p).items, expected.at(p)) << p;

    // The copies have to stay valid once the model is gone, and they are then the holders of the
    // items that were read.
    QList<library::LibraryPlaylist> playlists = model->playlists;
    model.reset();
    // Grows one list at both ends, since a write past either end could reach a neighbour's items
    // if the lists lie next to each other in memory. The loop below then compares all the
    // playlists, not just the changed one.
    playlists[1].items.append(-1);
    playlists[1].items.prepend(-2);
    expected[1].append(-1);
    expected[1].prepend(-2);
    for (int p = 0; p < kPlaylists; ++p)
        ASSERT_EQ(playlists.at(p).items, expected.at(p)) << p;
    // The last holder of the items: its list grows over where the others' items were.
    QList<qint64> last = playlists.at(kPlaylists - 2).items;
    // Holds playlist 1 as changed above, 39 items from -2 to -1. It stays alive while the other
    // list grows, so it shows whether that growth touches items it does not own.
    QList<qint64> first = playlists.at(1).items;
    playlists.clear();
    // Adding 3000 items to the 526 of playlist 298 goes well beyond its original length, so the
    // list has to find room for itself.
    for (int k = 0; k < 3000; ++k) {
        last.append(k);
        expected[kPlaylists - 2].append(k);
    }
    last.prepend(-3);
    expected[kPlaylists - 2].prepend(-3);
    EXPECT_EQ(last, expected.at(kPlaylists - 2));
    EXPECT_EQ(first, expected.at(1));
}
