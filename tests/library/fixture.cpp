/*
 * Builds a small music library as plain Track and Playlist values, renders it as property list
 * XML, writes it to disk and loads it into a library object. Track ids tie the pieces together:
 * playlists list them, and the XML uses them as dictionary keys. Data runs from the two list
 * builders through the XML writer to a file, and the loader then takes that file's path. No state
 * is kept between calls, so a caller can alter the lists it gets without affecting the next one.
 */
#include "fixture.h"

#include "support/testhome.h"

#include <QFile>
#include <QUrl>

#include <atomic>

namespace fixture {

namespace {
// The ampersand has to be replaced first: in the other order "<" would become "&lt;" and then
// "&amp;lt;". Quotes are left alone, so the result suits element text but not attribute values.
QString esc(QString s) {
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    return s;
}
} // namespace

// Ids run from 101 to 120 without repeats, and playlists() refers to them by number, so
// renumbering a track means changing both. The rows fill Track by position; members left off the
// end keep their defaults, and reordering the struct's QString members would shift values without
// a compile error.
QList<Track> tracks() {
    // Both strings display the same but compare unequal: the first ends in the single code point
    // U+00E9, the second in a plain "e" followed by the combining accent U+0301. They name tracks
    // 111 and 112.
    const QString nfc = QStringLiteral("Caf\u00e9");
    const QString nfd = QStringLiteral("Cafe\u0301");
    QList<Track> t;
    auto add = [&t](Track tr) { t << tr; };
    // Date order differs from track order on this album: track 2 was added at 09:00, an hour
    // before track 1.
    add({101, "Come Together", "The Beatles", "The Beatles", "Abbey Road", "Rock", 1, "2020-01-01T10:00:00Z",
         "auto"});
    add({102, "Something", "The Beatles", "The Beatles", "Abbey Road", "Rock", 2, "2020-01-01T09:00:00Z",
         "auto"});
    add({103, "Here Comes the Sun", "The Beatles", "The Beatles", "Abbey Road", "Rock", 7,
         "2020-01-02T08:00:00Z", "auto"});
    add({104, "Zebra Song", "Zebra", "Zebra", "Stripes", "Pop", 1, "2020-01-01T23:00:00Z", "auto"});
    // The lower-case name sorts before "Zebra Song" when case is ignored and after it when code
    // points are compared.
    add({105, "apple", "Zebra", "Zebra", "Stripes", "Pop", 2, "2020-01-01T11:00:00Z", "auto"});
    Track comp{106,   "Hit One", "Some Singer", "various ARTISTS", "Hits", "Pop", 3, "2020-02-01T10:00:00Z",
               "auto"};
    comp.compilation = true;
    add(comp);
    // Shares the album "Hits" with track 106 but not its artist. The flag set below drops the
    // Album Artist key altogether, which differs from writing it with an empty string.
    Track comp2{107, "Hit Two", "Other Singer", "", "Hits", "Pop", 4, "2020-02-01T10:00:00Z", "auto"};
    comp2.compilation = true;
    comp2.noAlbumArtist = true;
    add(comp2);
    Track url{108,
              "Radio Stream",
              "Radio",
              "Radio",
              "Live",
              "Talk",
              1,
              "2020-01-01T10:00:00Z",
              "http://radio.example/stream"};
    url.trackType = QStringLiteral("URL");
    add(url);
    Track noLoc{109, "Lost Track", "Nobody", "Nobody", "Nowhere", "Rock", 1, "2020-01-01T10:00:00Z", ""};
    add(noLoc);
    // This location is already percent-encoded and is not "auto", so it reaches the XML without
    // being encoded a second time.
    Track localhost{110,
                    "Old Style",
                    "Oldie",
                    "Oldie",
                    "Vintage",
                    "Jazz",
                    1,
                    "2019-05-05T05:05:05Z",
                    "file://localhost/home/user/Music/Media/Oldie/Vintage/01%20Old%20Style.mp3"};
    add(localhost);
    add({111, nfc, "Chanteuse", "Chanteuse", "Paris", "Pop", 1, "2020-03-01T10:00:00Z", "auto"});
    add({112, nfd, "Chanteuse", "Chanteuse", "Paris", "Pop", 2, "2020-03-01T10:00:00Z", "auto"});
    Track pod{113,   "Episode 1", "Pod Host", "Pod Host", "The Show", "Podcast", 1, "2020-04-01T10:00:00Z",
              "auto"};
    pod.podcast = true;
    add(pod);
    Track book{114,   "Chapter 1", "Author", "Author", "Big Book", "Audiobooks", 1, "2020-04-02T10:00:00Z",
               "auto"};
    book.kind = QStringLiteral("Audible file");
    add(book);
    // This artist and those of 116, 117 and 120 vary a leading "The": repeated, standing alone, in
    // capitals, and as the start of the longer word "Thee".
    add({115, "Them", "The The", "The The", "Soul Mining", "Rock", 1, "2020-05-01T10:00:00Z", "auto"});
    add({116, "Short", "The", "The", "Tiny", "Rock", 1, "2020-05-01T10:00:00Z", "auto"});
    add({117, "Loud", "THE ROLLING STONES", "THE ROLLING STONES", "Sticky", "Rock", 1, "2020-05-01T10:00:00Z",
         "auto"});
    add({118, "Ampersand", "Simon & Garfunkel", "Simon & Garfunkel", "Bridge", "Folk", 1,
         "2020-06-01T10:00:00Z", "auto"});
    // Third by track number but second by date on "Stripes": 105 was added at 11:00, this one at
    // 12:00 and 104 at 23:00.
    add({119, "Second Hits", "Zebra", "Zebra", "Stripes", "Pop", 3, "2020-01-01T12:00:00Z", "auto"});
    add({120, "Thee Song", "Thee", "Thee", "Olde", "Folk", 1, "2020-06-02T10:00:00Z", "auto"});
    return t;
}

QList<Playlist> playlists() {
    QList<Playlist> p;
    QList<int> all;
    for (const Track& t : tracks())
        all << t.id;
    p << Playlist{"Library", "00000000000000A0", "", false, false, all};
    p << Playlist{"Music", "00000000000000A1", "", false, true, all};
    p << Playlist{"Quiven", "00000000000000B0", "", true, false, {}};
    // The ids are deliberately out of numeric order; libraryXml() writes them in the order given
    // here.
    p << Playlist{"Road Trip",
                  "00000000000000B1",
                  "00000000000000B0",
                  false,
                  false,
                  {104, 101, 105, 102, 119, 103, 111, 112}};
    p << Playlist{"Nested", "00000000000000B2", "00000000000000B0", true, false, {}};
    // Sits two levels down, in B2, which is itself in B0. It includes 109, which has no location,
    // and 108, which is a stream.
    p << Playlist{
        "Deep Cuts", "00000000000000B3", "00000000000000B2", false, false, {115, 116, 117, 120, 109, 108}};
    p << Playlist{"Vizi Albums",
                  "00000000000000B4",
                  "00000000000000B0",
                  false,
                  false,
                  {101, 104, 102, 106, 107, 110, 105}};
    p << Playlist{"Podcasts", "00000000000000C0", "", false, false, {113}};
    p << Playlist{"Audiobooks", "00000000000000C1", "", false, false, {114}};
    // Has the folder's name within its own, in lower case, yet its empty parent places it at the
    // top level.
    p << Playlist{"Best of quiven", "00000000000000C2", "", false, false, {118, 110}};
    p << Playlist{"Other", "00000000000000C3", "", false, false, {101}};
    p << Playlist{"Movies", "00000000000000C4", "00000000000000B0", false, false, {101}};
    return p;
}

QList<Playlist> syncFolderPlaylists(const PlaylistItems& inFolder, const PlaylistItems& topLevel) {
    const QString folder = QStringLiteral("00000000000000B0");
    QList<Playlist> p;
    p << Playlist{QStringLiteral("Quiven"), folder, QString(), true, false, {}};
    // The counter carries on from the first loop into the second. With two lists in the folder and
    // one outside, the ids end in 0101, 0102 and 0203. The number is hexadecimal, and two digits
    // keep the id at 16 characters up to 255 lists.
    int n = 1;
    for (const auto& [name, items] : inFolder)
        p << Playlist{name, QString::asprintf("00000000000001%02X", n++), folder, false, false, items};
    for (const auto& [name, items] : topLevel)
        p << Playlist{name, QString::asprintf("00000000000002%02X", n++), QString(), false, false, items};
    return p;
}

// Nothing is checked against anything else: a playlist may name an id that no track has, and
// repeated track ids give repeated keys. An empty musicFolder omits that key.
QByteArray libraryXml(const QList<Track>& tracks, const QList<Playlist>& playlists,
                      const QString& musicFolder) {
    QString x =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n<dict>\n<key>Major Version</key><integer>1</integer>\n"
                       "<key>Date</key><date>2024-06-01T10:00:00Z</date>\n<key>Application "
                       "Version</key><string>1.4</string>\n");
    if (!musicFolder.isEmpty())
        x += QStringLiteral("<key>Music Folder</key><string>%1</string>\n").arg(esc(musicFolder));
    x += QStringLiteral("<key>Tracks</key>\n<dict>\n");
    for (const Track& t : tracks) {
        // One arg() call fills both markers, so the dictionary key and the Track ID cannot differ.
        x += QStringLiteral("<key>%1</key>\n<dict>\n<key>Track ID</key><integer>%1</integer>\n").arg(t.id);
        x += QStringLiteral("<key>Name</key><string>%1</string>\n").arg(esc(t.name));
        x += QStringLiteral("<key>Artist</key><string>%1</string>\n").arg(esc(t.artist));
        if (!t.noAlbumArtist)
            x += QStringLiteral("<key>Album Artist</key><string>%1</string>\n").arg(esc(t.albumArtist));
        x += QStringLiteral("<key>Album</key><string>%1</string>\n").arg(esc(t.album));
        x += QStringLiteral("<key>Genre</key><string>%1</string>\n").arg(esc(t.genre));
        x += QStringLiteral("<key>Kind</key><string>%1</string>\n").arg(esc(t.kind));
        x += QStringLiteral("<key>Comments</key><string>c%1</string>\n").arg(t.id);
        x += QStringLiteral("<key>Size</key><integer>%1</integer>\n").arg(1000000 + t.id);
        x += QStringLiteral("<key>Total Time</key><integer>%1</integer>\n").arg(200000 + t.id);
        x += QStringLiteral("<key>Track Number</key><integer>%1</integer>\n").arg(t.trackNumber);
        x += QStringLiteral(
            "<key>Bit Rate</key><integer>320</integer>\n<key>Sample Rate</key><integer>44100</integer>\n");
        x += QStringLiteral("<key>Date Modified</key><date>2021-01-01T10:00:00Z</date>\n");
        x += QStringLiteral("<key>Date Added</key><date>%1</date>\n").arg(t.dateAdded);
        // The offset keeps these ids apart from the track ids themselves: 101 is 0x65, which gives
        // 000000000000F065.
        x += QStringLiteral("<key>Persistent ID</key><string>%1</string>\n")
                 .arg(QString::asprintf("%016X", 0xF000 + t.id));
        x += QStringLiteral("<key>Track Type</key><string>%1</string>\n").arg(t.trackType);
        if (t.compilation)
            x += QStringLiteral("<key>Compilation</key><true/>\n");
        if (t.podcast)
            x += QStringLiteral("<key>Podcast</key><true/>\n");
        QString loc = t.location;
        // Excluding "/" from the encoding keeps the folder separators. Track 104 ends in
        // Zebra/Stripes/Zebra%20Song.mp3. The folder prefix is fixed, so passing another
        // musicFolder does not move these tracks.
        if (loc == QLatin1String("auto"))
            loc = QStringLiteral("file:///home/user/Music/Media/") +
                  QString::fromLatin1(QUrl::toPercentEncoding(t.artist + QLatin1Char('/') + t.album +
                                                                  QLatin1Char('/') + t.name +
                                                                  QStringLiteral(".mp3"),
                                                              "/"));
        if (!loc.isEmpty())
            x += QStringLiteral("<key>Location</key><string>%1</string>\n").arg(esc(loc));
        x += QStringLiteral("</dict>\n");
    }
    x += QStringLiteral("</dict>\n<key>Playlists</key>\n<array>\n");
    for (const Playlist& p : playlists) {
        x += QStringLiteral("<dict>\n<key>Name</key><string>%1</string>\n").arg(esc(p.name));
        x += QStringLiteral("<key>Playlist Persistent ID</key><string>%1</string>\n").arg(p.id);
        if (!p.parent.isEmpty())
            x += QStringLiteral("<key>Parent Persistent ID</key><string>%1</string>\n").arg(p.parent);
        if (p.folder)
            x += QStringLiteral("<key>Folder</key><true/>\n");
        if (p.music)
            x += QStringLiteral("<key>Music</key><true/>\n");
        // Written for folders and empty playlists too, which then hold an empty array.
        x += QStringLiteral("<key>Playlist Items</key>\n<array>\n");
        for (int id : p.items)
            x += QStringLiteral("<dict><key>Track ID</key><integer>%1</integer></dict>\n").arg(id);
        x += QStringLiteral("</array>\n</dict>\n");
    }
    x += QStringLiteral("</array>\n</dict>\n</plist>\n");
    return x.toUtf8();
}

QByteArray defaultLibraryXml() {
    return libraryXml(tracks(), playlists());
}

// The directory must already exist, since opening a QFile does not create it. Existing content is
// replaced, and a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// Leaves native access switched off and the path set in the library after it returns.
bool loadLibraryFile(library::Library& library, const QString& path) {
    core::Settings& settings = library.source.ctx().settings();
    settings.set(core::keys::NativeAccess, false);
    library.source.setLibraryXmlPath(path);
    // Shared with the callback: should the wait run out on a busy machine, a load that ends later
    // writes into these rather than into this frame.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    // The result is stored before the finished flag, so whoever sees the flag set also reads the
    // final result.
    library.access.loadItunesDataFromLocation(path, [finished, loaded](bool ok) {
        *loaded = ok;
        *finished = true;
    });
    testsupport::processEventsUntil([&] { return finished->load(); }, 120000);
    // Still false if the wait ran out before the callback came, so a timeout and a failed load
    // look the same to the caller.
    return loaded->load();
}

} // namespace fixture
