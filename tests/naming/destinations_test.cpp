// Card choice and the place of a track on the player, with the naming settings of each case.

#include "core/helpers.h"
#include "library/destinations.h"
#include "library/namesanitiser.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using library::Destinations;
using library::NamingSettings;
using library::TrackRecord;

namespace {

// Baseline for the cases below: a capitalizeint of 0 keeps the case of the names in the source
// path, and the other settings keep their defaults. Expected paths in several tests rest on those
// defaults, such as no letter folder and no music folder, so a changed default shows up here as
// failures in many places.
NamingSettings plain() {
    NamingSettings s;
    s.capitalizeint = 0;
    return s;
}

// Location goes in after the extra tags are copied, so it replaces a Location that `more` might
// already hold. The location is passed on as given, so callers choose between a file URL with
// percent escapes and a bare path.
TrackRecord track(const QString& location, const QVariantMap& more = {}) {
    QVariantMap m = more;
    m.insert(QStringLiteral("Location"), location);
    return TrackRecord::fromVariantMap(m);
}

// Gives a map rather than a record so that callers can insert more tags before handing it to
// track().
QVariantMap sortKey(const QString& key) {
    return {{QStringLiteral("SortKey"), key}};
}

} // namespace

// Letters A to Z have the indices 0 to 25, in either case, and 26 takes the rest, including an
// empty key. A precomposed "É" lands on 26, while "E" followed by a combining accent lands on 4,
// because its first character is a plain "E". "ß" lands on 18, the "S" of its upper case "SS".
TEST(CardChoice, SortKeysAtEachCutoff) {
    const QString keys[] = {QStringLiteral("Abba"),
                            QStringLiteral("Mozart"),
                            QStringLiteral("Nirvana"),
                            QStringLiteral("zappa"),
                            QStringLiteral("10cc"),
                            QStringLiteral("\u00c9lan"),
                            QStringLiteral("E\u0301lan"),
                            QStringLiteral("\u00dfsomething"),
                            QString()};
    // The letter index of each key, then its card at cutoff 0, 13 and 26.
    const int index[] = {0, 12, 13, 25, 26, 26, 4, 18, 26};
    // At cutoff 13 an index below 13 means card 1: "Mozart" with 12 is the last on it, "Nirvana"
    // with 13 the first on card 2. The same comparison would send index 26 to card 2 at cutoff 26
    // as well, yet there card 1 is expected for all keys, so the top cutoff needs its own
    // treatment.
    const int at13[] = {1, 1, 2, 2, 2, 2, 1, 2, 2};
    // The three arrays are read by one index and the loop runs to the length of `keys`, so a new
    // key needs an entry at the same position in `index` and `at13`.
    for (int i = 0; i < int(std::size(keys)); ++i) {
        EXPECT_EQ(library::letterIndexForSortKey(keys[i]), index[i]) << keys[i].toStdString();
        EXPECT_EQ(library::cardForSortKey(keys[i], 0), 2) << keys[i].toStdString();
        EXPECT_EQ(library::cardForSortKey(keys[i], 13), at13[i]) << keys[i].toStdString();
        EXPECT_EQ(library::cardForSortKey(keys[i], 26), 1) << keys[i].toStdString();
    }
    // Both ends of the index range: 0 gives the first letter, and 26, which is no letter, gives
    // the folder "1".
    EXPECT_EQ(library::letterFolderForIndex(0), QStringLiteral("A"));
    EXPECT_EQ(library::letterFolderForIndex(26), QStringLiteral("1"));
}

TEST(Destinations, SourcePathsAndParts) {
    // The host "localhost" is dropped and "%20" decoded, which leaves a plain path on the local
    // disk.
    EXPECT_EQ(Destinations::getSourcePathForSong(
                  track(QStringLiteral("file://localhost/Users/me/Music/a%20b.mp3"))),
              QStringLiteral("/Users/me/Music/a b.mp3"));
    // One file, one source, whichever form of file URL names it.
    for (const char* location : {"file:///Users/me/Music/a%20b.mp3", "FILE:///Users/me/Music/a%20b.mp3",
                                 "file://localhost/Users/me/Music/a b.mp3"})
        EXPECT_EQ(Destinations::getSourcePathForSong(track(QString::fromUtf8(location))),
                  QStringLiteral("/Users/me/Music/a b.mp3"))
            << location;
    // A text that is no file URL keeps the old rule.
    EXPECT_EQ(Destinations::getSourcePathForSong(track(QStringLiteral("file:/localhost/a%20b.mp3"))),
              QStringLiteral("/a b.mp3"));
    // The artist is the folder two levels above the file, here "Art ist" above "Album", with its
    // escape decoded.
    EXPECT_EQ(Destinations::getArtistFromPath(track(QStringLiteral("file:///M/Art%20ist/Album/x.mp3"))),
              QStringLiteral("Art ist"));
    // A path with a single part has no folder at that level, and the result must then test false
    // instead of naming some other part.
    EXPECT_FALSE(Destinations::getArtistFromPath(track(QStringLiteral("/x"))));
    // The record carries no SortKey tag here and the path is too short to supply one.
    EXPECT_FALSE(Destinations::getSortKeyFromPath(track(QStringLiteral("/x"))));

    Destinations d(plain());
    // The last three parts of a path, artist, album and file, are what is kept. Exactly three come
    // back unchanged.
    EXPECT_EQ(d.cleanedpathForFile(QStringLiteral("/x/y/z")), QStringLiteral("/x/y/z"));
    // Two parts are too few and give an empty result. QString compares null and empty as equal, so
    // this does not tell which of the two is returned.
    EXPECT_EQ(d.cleanedpathForFile(QStringLiteral("/y/z")), QString());
    const QString long201(201, QLatin1Char('a')), long200(200, QLatin1Char('b'));
    const QString cleaned =
        d.cleanedpathForFile(QStringLiteral("/m/Artist/") + long201 + QStringLiteral("/x.mp3"));
    // A folder name may have 200 characters. At 201 its first 191 stay and a digest of the whole
    // name follows, so two long names with the same beginning still get different folders.
    EXPECT_EQ(cleaned, QStringLiteral("/Artist/") + QString(191, QLatin1Char('a')) +
                           core::MD5ShortString(long201) + QStringLiteral("/x.mp3"));
    // Exactly 200 characters is still within the limit, so the name passes unchanged.
    EXPECT_EQ(d.cleanedpathForFile(QStringLiteral("/m/Artist/") + long200 + QStringLiteral("/x.mp3")),
              QStringLiteral("/Artist/") + long200 + QStringLiteral("/x.mp3"));
}

// One table drives the whole path building: each row gives settings, a record, a card root and the
// podcast flag, with the exact path that must come out. Rows are filled in the order of the
// fields, so a new field in the middle of Case shifts the values of all rows.
TEST(Destinations, NamingSettingsCases) {
    const QString root = QStringLiteral("/Volumes/CARD");
    const QString beatles = QStringLiteral("file:///Users/me/Music/Beatles/Abbey%20Road/01%20x.mp3");
    const QVariantMap beatlesKey = sortKey(QStringLiteral("Beatles"));
    struct Case {
        // Printed when the row fails, as the only label that tells the rows apart.
        const char* what;
        NamingSettings settings;
        TrackRecord record;
        // Put in front of the path as it stands, so it may also be a storage name without a
        // leading slash. When it is empty the result starts with a slash and the first folder.
        QString cardRoot;
        bool podcast;
        QString expected;
    };
    // The settings below are copies taken at that point: `music` and the two compilation settings
    // inherit the letter folder from here, and a later change to `letters` would not reach them.
    NamingSettings letters = plain();
    letters.arrangeMusicInAlphabeticFolder = true;
    NamingSettings music = letters;
    music.DAPDirectory = QStringLiteral("Music");
    // Value 1 capitalises each word of folders and file name and treats the extension the same
    // way: "01 x.MP3" becomes "01 X.Mp3".
    NamingSettings title = plain();
    title.capitalizeint = 1;
    // Value 2 differs from 1 in the extension, which goes to lower case: "01 x.MP3" becomes "01
    // X.mp3".
    NamingSettings titleLowerExt = plain();
    titleLowerExt.capitalizeint = 2;
    // Mode 1 replaces the artist folder by "Compilation", and the letter folder follows that name:
    // the sort key "Zeta" would give Z, but the path has C.
    NamingSettings compilation1 = letters;
    compilation1.compilationsMode = 1;
    // Mode 2 uses the album artist as the folder and keeps the letter of the sort key, so "deep
    // purple" with the key "Zeta" lies in Z/Deep Purple. It is capitalised although capitalizeint
    // is 0. Without an album artist the result is that of mode 1.
    NamingSettings compilation2 = letters;
    compilation2.compilationsMode = 2;
    // Sorting by "Album" leaves out the artist folder, so the album lies directly below the root.
    NamingSettings byAlbum = plain();
    byAlbum.useSortDescriptorForPath = true;
    byAlbum.sortDescriptor = QStringLiteral("Album");
    // With this descriptor the sort key takes the place of the artist folder: "Artist feat. Guest"
    // in the source becomes "Artist".
    NamingSettings bySortKey = plain();
    bySortKey.useSortDescriptorForPath = true;
    bySortKey.sortDescriptor = QStringLiteral("Album Artist");

    QVariantMap various = sortKey(QStringLiteral("Zeta"));
    various.insert(QStringLiteral("Compilation"), true);
    QVariantMap variousWithArtist = various;
    variousWithArtist.insert(QStringLiteral("Album Artist"), QStringLiteral("deep purple"));
    // In the podcast form the folders and the file name come from the Artist, Album and Name tags.
    // The source path supplies only the extension: ep1.m4a becomes Host/The Show/Episode 1.m4a.
    QVariantMap podcast = sortKey(QStringLiteral("Host"));
    podcast.insert(QStringLiteral("Artist"), QStringLiteral("Host"));
    podcast.insert(QStringLiteral("Album"), QStringLiteral("The Show"));
    podcast.insert(QStringLiteral("Name"), QStringLiteral("Episode 1"));
    // insert() replaces the tags already in the copy, so just the sort key remains from `podcast`.
    QVariantMap slashed = podcast;
    slashed.insert(QStringLiteral("Artist"), QStringLiteral("AC/DC"));
    slashed.insert(QStringLiteral("Album"), QStringLiteral("Live 1/2"));
    slashed.insert(QStringLiteral("Name"), QStringLiteral("Q/A"));
    QVariantMap variousSlashed = various;
    variousSlashed.insert(QStringLiteral("Album Artist"), QStringLiteral("AC/DC"));

    const QString hits = QStringLiteral("file:///m/Various/Hits/01%20x.mp3");
    const QList<Case> cases = {
        {"plain", plain(), track(beatles, beatlesKey), root, false,
         QStringLiteral("/Volumes/CARD/Beatles/Abbey Road/01 x.mp3")},
        {"letter folder", letters, track(beatles, beatlesKey), root, false,
         QStringLiteral("/Volumes/CARD/B/Beatles/Abbey Road/01 x.mp3")},
        {"music folder", music, track(beatles, beatlesKey), root, false,
         QStringLiteral("/Volumes/CARD/Music/B/Beatles/Abbey Road/01 x.mp3")},
        {"MTP storage", letters, track(beatles, beatlesKey), QStringLiteral("Internal storage"), false,
         QStringLiteral("Internal storage/B/Beatles/Abbey Road/01 x.mp3")},
        {"no root", music, track(beatles, beatlesKey), QString(), false,
         QStringLiteral("/Music/B/Beatles/Abbey Road/01 x.mp3")},
        {"digit key", letters, track(beatles, sortKey(QStringLiteral("10cc"))), root, false,
         QStringLiteral("/Volumes/CARD/1/Beatles/Abbey Road/01 x.mp3")},
        {"punctuation key", letters, track(beatles, sortKey(QStringLiteral("(Hed) P.E."))), root, false,
         QStringLiteral("/Volumes/CARD/1/Beatles/Abbey Road/01 x.mp3")},
        {"no sort key", letters, track(beatles), root, false,
         QStringLiteral("/Volumes/CARD/1/Beatles/Abbey Road/01 x.mp3")},
        {"title case", title, track(QStringLiteral("file:///m/ac/dc/01%20x.MP3")), QString(), false,
         QStringLiteral("/Ac/Dc/01 X.Mp3")},
        {"title case, lower extension", titleLowerExt, track(QStringLiteral("file:///m/ac/dc/01%20x.MP3")),
         QString(), false, QStringLiteral("/Ac/Dc/01 X.mp3")},
        {"no extension", titleLowerExt, track(QStringLiteral("file:///m/a/b/readme")), QString(), false,
         QStringLiteral("/A/B/Readme.")},
        {"compilation, mode 1", compilation1, track(hits, various), root, false,
         QStringLiteral("/Volumes/CARD/C/Compilation/Hits/01 x.mp3")},
        {"compilation, mode 2 without album artist", compilation2, track(hits, various), root, false,
         QStringLiteral("/Volumes/CARD/C/Compilation/Hits/01 x.mp3")},
        {"compilation, mode 2 with album artist", compilation2, track(hits, variousWithArtist), root, false,
         QStringLiteral("/Volumes/CARD/Z/Deep Purple/Hits/01 x.mp3")},
        {"compilation, no mode", letters, track(hits, various), root, false,
         QStringLiteral("/Volumes/CARD/Z/Various/Hits/01 x.mp3")},
        {"sort descriptor Album", byAlbum,
         track(QStringLiteral("file:///m/Artist/Album/01%20x.mp3"), sortKey("Album")), QString(), false,
         QStringLiteral("/Album/01 x.mp3")},
        {"sort key folder", bySortKey,
         track(QStringLiteral("file:///m/Artist%20feat.%20Guest/Album/01%20x.mp3"), sortKey("Artist")),
         QString(), false, QStringLiteral("/Artist/Album/01 x.mp3")},
        {"podcast", plain(), track(QStringLiteral("file:///m/Pods/Show/ep1.m4a"), podcast), root, true,
         QStringLiteral("/Volumes/CARD/Host/The Show/Episode 1.m4a")},
        // A "/" in a tag that becomes one name never splits it into folders.
        {"podcast, slashes in tags", plain(), track(QStringLiteral("file:///m/Pods/Show/ep1.m4a"), slashed), root,
         true, QStringLiteral("/Volumes/CARD/AC_DC/Live 1_2/Q_A.m4a")},
        {"compilation, album artist with a slash", compilation2, track(hits, variousSlashed), root, false,
         QStringLiteral("/Volumes/CARD/Z/Ac_Dc/Hits/01 x.mp3")},
        {"sort key folder with a slash", bySortKey,
         track(QStringLiteral("file:///m/AC_DC/Album/01%20x.mp3"), sortKey("AC/DC")), QString(), false,
         QStringLiteral("/AC_DC/Album/01 x.mp3")},
    };
    // A new Destinations is built for each row, so no settings carry over from one to the next.
    // EXPECT_EQ goes on after a failure, and one run reports all the failing rows.
    for (const Case& c : cases)
        EXPECT_EQ(Destinations(c.settings).destinationFileFromSong(c.record, c.cardRoot, c.podcast),
                  c.expected)
            << c.what;

    // The cover image takes the same folder as the track, letter folder included, and only the
    // file name is exchanged.
    EXPECT_EQ(Destinations(letters).destinationFolderImageFromSong(track(beatles, beatlesKey), root),
              QStringLiteral("/Volumes/CARD/B/Beatles/Abbey Road/folder.jpg"));
}

// A file name over 200 characters keeps its first 184 and gets the longer digest, unlike a folder,
// which keeps 191 and gets the short one. The extension is neither counted nor hashed, and is put
// back after the digest.
TEST(Destinations, LongFileNames) {
    const QString name201(201, QLatin1Char('n'));
    const QString expectedName = QString(184, QLatin1Char('n')) + core::MD5String(name201);
    Destinations d(plain());
    EXPECT_EQ(d.destinationFileFromSong(track(QStringLiteral("file:///m/Artist/Album/") + name201 + ".mp3"),
                                        QStringLiteral("/Volumes/CARD")),
              QStringLiteral("/Volumes/CARD/Artist/Album/") + expectedName + QStringLiteral(".mp3"));
    // The same text as a folder name changes with it (folders may be longer here).
    NamingSettings longFolders = plain();
    // Raises the folder limit so that the folder of 201 characters is not shortened by the folder
    // rule, which would leave 191 characters and a short digest. The file name is still shortened
    // at 201, so its own limit does not follow this setting.
    longFolders.longestComponent = 300;
    EXPECT_EQ(Destinations(longFolders)
                  .destinationFileFromSong(
                      track(QStringLiteral("file:///m/Artist/") + name201 + "/" + name201 + ".mp3"),
                      QStringLiteral("/Volumes/CARD")),
              QStringLiteral("/Volumes/CARD/Artist/") + expectedName + "/" + expectedName + ".mp3");
    // The boundary on the other side: 200 characters and the extension pass unchanged.
    const QString name200(200, QLatin1Char('n'));
    EXPECT_EQ(d.destinationFileFromSong(track(QStringLiteral("file:///m/Artist/Album/") + name200 + ".mp3"),
                                        QStringLiteral("/Volumes/CARD")),
              QStringLiteral("/Volumes/CARD/Artist/Album/") + name200 + QStringLiteral(".mp3"));
}

// A long name is cut only between characters: never inside a surrogate pair (half a character,
// which no card takes) nor between a letter and its accent. It keeps the digest of the whole, and
// comes out a little shorter than the limit.
TEST(Destinations, LongNamesAreCutBetweenCharacters) {
    // One character outside the basic plane, which QString stores as two units. The accented
    // letter below is also two units, a base letter and a combining mark, but two code points.
    const QString note = QStringLiteral("\U0001F3B5");
    const QString accented = QStringLiteral("e\u0301");
    // In `files`, 151 letters and 25 notes make 201 units. The cut at 184 leaves 33 units of
    // notes, or 16 and a half, so 16 stay and 183 units are kept. In the second row the cut falls
    // between the "e" after 183 letters and its accent, so both go. In the third it falls right
    // before a note and all 184 units stay.
    struct Case {
        const char* what;
        QString name; // over the limit
        QString kept; // what stays of it before the digest
    };
    // A file name's cut comes after 184 units; a folder's after 191.
    const Case files[] = {
        {"after half a pair", QString(151, QLatin1Char('n')) + note.repeated(25),
         QString(151, QLatin1Char('n')) + note.repeated(16)},
        {"after a letter before its accent", QString(183, QLatin1Char('n')) + accented.repeated(9),
         QString(183, QLatin1Char('n'))},
        {"on a boundary", QString(184, QLatin1Char('n')) + note.repeated(9), QString(184, QLatin1Char('n'))},
    };
    const QString root = QStringLiteral("/Volumes/CARD");
    Destinations d(plain());
    for (const Case& c : files) {
        // The digest is taken from the uncut name, so it does not depend on where the cut was
        // moved to.
        const QString expected = c.kept + core::MD5String(c.name);
        EXPECT_EQ(d.destinationFileFromSong(track(QStringLiteral("file:///m/Artist/Album/") + c.name + ".mp3"), root),
                  root + QStringLiteral("/Artist/Album/") + expected + QStringLiteral(".mp3"))
            << c.what;
    }
    // Both names have 202 units with a two-unit character starting after 190, so the cut at 191
    // would split it and moves back by one.
    const Case folders[] = {
        {"after half a pair", QString(190, QLatin1Char('a')) + note + QString(10, QLatin1Char('a')),
         QString(190, QLatin1Char('a'))},
        {"after a letter before its accent", QString(190, QLatin1Char('a')) + accented.repeated(6),
         QString(190, QLatin1Char('a'))},
    };
    for (const Case& c : folders)
        EXPECT_EQ(d.cleanedpathForFile(QStringLiteral("/m/") + c.name + QStringLiteral("/Album/x.mp3")),
                  QLatin1Char('/') + c.kept + core::MD5ShortString(c.name) + QStringLiteral("/Album/x.mp3"))
            << c.what;
}

TEST(Destinations, TagsNeverLeaveTheCard) {
    // Tags become folders in the podcast form, the compilation folder and the sort-key folder:
    // "." and ".." there must not name the card's own folders or what lies above the card.
    QVariantMap podcast = sortKey(QStringLiteral("x"));
    podcast.insert(QStringLiteral("Artist"), QStringLiteral(".."));
    // The slash is replaced first, which makes this the single name ".._..". That is an ordinary
    // folder name and stays, while the artist, exactly "..", becomes "Unknown".
    podcast.insert(QStringLiteral("Album"), QStringLiteral("../.."));
    podcast.insert(QStringLiteral("Name"), QStringLiteral("x"));
    EXPECT_EQ(
        Destinations(plain()).destinationFileFromSong(track(QStringLiteral("file:///m/a/b/c.mp3"), podcast),
                                                      QStringLiteral("/Volumes/CARD"), true),
        QStringLiteral("/Volumes/CARD/Unknown/.._../x.mp3"));

    // The letter folder is off here, so the album artist is the first folder below the root, where
    // ".." would lead out of the card.
    NamingSettings compilation2 = plain();
    compilation2.compilationsMode = 2;
    QVariantMap various = sortKey(QStringLiteral("x"));
    various.insert(QStringLiteral("Compilation"), true);
    various.insert(QStringLiteral("Album Artist"), QStringLiteral(".."));
    EXPECT_EQ(Destinations(compilation2)
                  .destinationFileFromSong(track(QStringLiteral("file:///m/a/b/c.mp3"), various),
                                           QStringLiteral("/V/C")),
              QStringLiteral("/V/C/Unknown/b/c.mp3"));

    // sortDescriptor stays at its default here, and the sort key still becomes the artist folder.
    // The key "." would otherwise name the card's root itself.
    NamingSettings bySortKey = plain();
    bySortKey.useSortDescriptorForPath = true;
    EXPECT_EQ(Destinations(bySortKey).destinationFileFromSong(
                  track(QStringLiteral("file:///m/a/b/c.mp3"), sortKey(QStringLiteral("."))),
                  QStringLiteral("/V/C")),
              QStringLiteral("/V/C/Unknown/b/c.mp3"));
}

// Additional files come with a path and no tags, so the caller passes the letter index itself. As
// with tracks, the last three parts of the source path are kept.
TEST(Destinations, AdditionalFiles) {
    Destinations d(plain());
    const QString source = QStringLiteral("/Users/me/Extra/ABBA/Gold/01 Dancing Queen.mp3");
    // The index has no effect on this path, because the letter folder is off in the plain
    // settings.
    EXPECT_EQ(d.destinationForAdditionalFile(source, library::letterIndexForSortKey(QStringLiteral("ABBA")),
                                             QStringLiteral("/Volumes/CARD")),
              QStringLiteral("/Volumes/CARD/ABBA/Gold/01 Dancing Queen.mp3"));
    // With letter folders on, index 26 gives the folder "1". The file lies directly in Extra, so
    // the three parts kept are me/Extra/x.mp3, which are then capitalised with the extension.
    NamingSettings letters = plain();
    letters.arrangeMusicInAlphabeticFolder = true;
    letters.capitalizeint = 1;
    EXPECT_EQ(Destinations(letters).destinationForAdditionalFile(QStringLiteral("/Users/me/Extra/x.mp3"), 26,
                                                                 QStringLiteral("/V/C")),
              QStringLiteral("/V/C/1/Me/Extra/X.Mp3"));
}

// The music folder in any spelling the setting may hold, at every level of the sanitiser: each
// track's row (its destination, sanitised) lies below the folder in the form the marking compares
// with, and spellings of one folder name one folder.
TEST(Destinations, TheMusicFolderHasOneFormOnTheCard) {
    const QString root = QStringLiteral("/Volumes/CARD");
    const TrackRecord song = track(QStringLiteral("file:///Users/me/Music/Abba/Arrival/Dancing%20Queen.m4a"));
    struct Spelling {
        QString setting, same; // `same` names the same folder
    };
    // Slashes at either end, doubled slashes and "." parts drop out, while ".." turns into
    // "Unknown". Entries paired with themselves have no second spelling: they are here for the
    // characters a sanitiser may change, which must change alike in the row and in the folder.
    const QList<Spelling> spellings = {
        {QStringLiteral("/Music/"), QStringLiteral("Music")},
        {QStringLiteral("Music/"), QStringLiteral("Music")},
        {QStringLiteral("./Music"), QStringLiteral("Music")},
        {QStringLiteral("Sub//M\u00fasica/./"), QStringLiteral("Sub/M\u00fasica")},
        {QStringLiteral("Mu$ic!"), QStringLiteral("Mu$ic!")},
        {QStringLiteral("Tunes: Mine /Best"), QStringLiteral("Tunes: Mine /Best")},
        {QStringLiteral("\u6771\u4eac"), QStringLiteral("\u6771\u4eac")},
        {QStringLiteral("../Music"), QStringLiteral("Unknown/Music")},
    };
    for (qint64 level = 1; level <= 6; ++level) {
        library::SanitiserSettings settings;
        settings.level = level;
        settings.pathPartOfDriveName = QStringLiteral("/Volumes/");
        // Captures the settings of this round by reference, so it must not outlive the loop body.
        // The same function serves the rows and the folder, which is what makes the two
        // comparable.
        const auto sanitise = [&](const QString& path) {
            return library::NameSanitiser::sanitise(path, {false, false, false, false, true, true}, settings,
                                                    {root});
        };
        for (const Spelling& sp : spellings) {
            SCOPED_TRACE(QStringLiteral("level %1, %2").arg(level).arg(sp.setting).toStdString());
            NamingSettings naming = plain();
            // The naming settings get the cleaned folder, while musicFolderOnCard below gets the
            // raw spelling. The two ways must still meet in one form.
            naming.DAPDirectory = core::musicFolderBelowRoot(sp.setting);
            const QString row = sanitise(Destinations(naming).destinationFileFromSong(song, root));
            const QString folder = core::musicFolderOnCard(root, sp.setting, sanitise);
            // The slash belongs to the comparison: without it a folder "Music" would also match a
            // row in "Music2".
            EXPECT_TRUE(row.startsWith(folder + QLatin1Char('/')))
                << row.toStdString() << " " << folder.toStdString();
            // What follows the folder must be what the track would have without a music folder, so
            // the setting adds a prefix and changes nothing below it. Cutting at root.size()
            // relies on the sanitiser keeping the length of the root.
            EXPECT_EQ(row.mid(folder.size()),
                      sanitise(root + QStringLiteral("/Abba/Arrival/Dancing Queen.m4a")).mid(root.size()));
            EXPECT_EQ(core::musicFolderOnCard(root, sp.same, sanitise), folder);
        }
    }
    // A setting of only slashes and dots names no folder, and the answer is empty, not the root of
    // the card.
    EXPECT_EQ(core::musicFolderOnCard(root, QStringLiteral("/./"), {}), QString());
    // Without a sanitiser the cleaned folder is simply joined to the root.
    EXPECT_EQ(core::musicFolderOnCard(root, QStringLiteral("Music"), {}), root + QStringLiteral("/Music"));
}
