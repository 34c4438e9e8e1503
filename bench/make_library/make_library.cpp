// Writes a library file of the shape the Music app exports, for the load and scan benchmarks:
// make_library [N] [FILE] [--files ROOT] [--all-music] [--synced P] [--folder-loop L]
// (default 50000 tracks, 200 playlists, to "Library.xml"; --all-music adds an "All Quiven Music"
// playlist of every track; --synced adds P playlists of 10 tracks each directly in the "Quiven"
// folder; --folder-loop adds L folders whose parent chain runs in a circle, as in a damaged file,
// each holding one playlist of 10 tracks).
// The keys, value kinds and text lengths follow real exports; the content is made up and
// repeatable (fixed seed). With --files the tracks lie below ROOT and each is written there as a
// sparse file of its "Size", so a scan finds every file without the disk space they name.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

namespace {

// Turns command-line options into one plist document, streamed front to back: header, track
// dictionary, then playlist array. `main` strips the named options from the argument list first,
// so what remains is read by position. Random choices come from a single seeded generator, so
// adding, removing or moving a draw changes what follows it. Tracks and playlists are tied
// together only by the track ID formula, which the track loop and the `items` lambda must share.
// Text passes through `esc` on its way into the XML, and paths pass through `pathPart` to become
// URLs.
QString esc(const QString& s) {
    QString out = s;
    // The ampersand has to go first: done last, it would turn a fresh "&lt;" into "&amp;lt;".
    // "R&B" becomes "R&amp;B".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

// Slashes are kept so that a whole path can be encoded in one call; "Café/Blue Sky" gives
// "Caf%C3%A9/Blue%20Sky". The result is pure ASCII, which is why Latin-1 is enough to read it
// back.
QString pathPart(const QString& s) {
    return QString::fromLatin1(QUrl::toPercentEncoding(s, "/"));
}

const char* kWords[] = {"Blue",      "Night", "River",  "Song",   "Light", "Heart", "Fire",   "Dream",
                        "Road",      "Rain",  "Summer", "Winter", "Moon",  "Star",  "Love",   "Time",
                        "City",      "Ocean", "Gold",   "Shadow", "Echo",  "Wild",  "Silver", "Dance",
                        "Caf\u00e9", "Stone", "Glass",  "Paper",  "Sky",   "Home"};
const char* kGenres[] = {"Rock",    "Pop",  "Jazz",  "Classical", "Electronic",
                         "Hip-Hop", "Folk", "Blues", "Soul",      "R&B"};

// Draws with replacement, so a word may occur twice in one title. Each word advances the shared
// generator.
QString words(QRandomGenerator& rng, int n) {
    QStringList w;
    for (int i = 0; i < n; ++i)
        w << QString::fromUtf8(kWords[rng.bounded(int(std::size(kWords)))]);
    return w.join(QLatin1Char(' '));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString filesRoot;
    // Taken out before the options with values, so this flag is never mistaken for one of their
    // values.
    const bool allMusic = args.removeAll(QStringLiteral("--all-music")) > 0;
    const char* usage = "usage: make_library [N] [FILE] [--files ROOT] [--all-music] [--synced P] "
                        "[--folder-loop L]\n";
    // A count option's value; 0 when it is absent, -1 when it is not a count.
    auto countOption = [&args](const QString& name) {
        const qsizetype at = args.indexOf(name);
        if (at < 0)
            return 0;
        bool ok = false;
        // A missing value leaves `ok` false and so ends as -1, the same as text that is no number
        // or a negative one.
        const int value = at + 1 < args.size() ? args.at(at + 1).toInt(&ok) : 0;
        // Removes the option with its value, or the option alone when it is the last argument,
        // where a count of 2 would run past the end.
        args.remove(at, qMin<qsizetype>(2, args.size() - at));
        return ok && value >= 0 ? value : -1;
    };
    const int synced = countOption(QStringLiteral("--synced"));
    const int folderLoop = countOption(QStringLiteral("--folder-loop"));
    if (synced < 0 || folderLoop < 0) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    if (const qsizetype at = args.indexOf(QStringLiteral("--files")); at >= 0) {
        if (at + 1 >= args.size()) {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
        filesRoot = QFileInfo(args.at(at + 1)).absoluteFilePath();
        args.remove(at, 2);
    }
    // Text that is not a number gives 0 and is caught by the check below, so an unknown option in
    // first place ends in the usage message.
    const int n = args.size() > 0 ? args.at(0).toInt() : 50000;
    const QString path = args.size() > 1 ? args.at(1) : QStringLiteral("Library.xml");
    if (n <= 0) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    // Where the locations point: the made-up home, or the folder the files are written to.
    const QString musicFolder =
        filesRoot.isEmpty() ? QStringLiteral("/home/user/Music/Media/") : filesRoot + '/';
    // Ends in a slash, as `musicFolder` does, so track paths can be appended directly.
    const QString musicUrl = QStringLiteral("file://") + pathPart(musicFolder);
    qint64 filesWritten = 0;
    QFile file(path);
    // Truncates an existing file, and so comes after the argument checks: a usage error leaves the
    // old library as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    QTextStream out(&file);
    // Must agree with the encoding named in the XML declaration.
    out.setEncoding(QStringConverter::Utf8);
    QRandomGenerator rng(20240601);
    // About 40 tracks an artist: 50000 tracks give 1250 artists. The minimum of 1 keeps the list
    // from being empty for fewer than 40 tracks, since each track picks an entry from it.
    const int artists = qMax(1, n / 40);
    QStringList artistNames;
    for (int a = 0; a < artists; ++a)
        artistNames << (rng.bounded(5) == 0 ? QStringLiteral("The ") : QString()) +
                           words(rng, 1 + rng.bounded(2));

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n\t<key>Minor Version</key><integer>1</integer>\n"
           "\t<key>Date</key><date>2024-06-01T10:00:00Z</date>\n"
           "\t<key>Application Version</key><string>1.4.5.7</string>\n"
           "\t<key>Features</key><integer>5</integer>\n\t<key>Show Content Ratings</key><true/>\n"
           "\t<key>Music Folder</key><string>"
        << esc(musicUrl)
        << "</string>\n"
           "\t<key>Library Persistent ID</key><string>8C3B0F1A2D4E5F60</string>\n"
           "\t<key>Tracks</key>\n\t<dict>\n";
    for (int i = 0; i < n; ++i) {
        // Even numbers from 1000 on: track 0 is 1000, track 3 is 1006. `items` computes the same
        // IDs, so change both together.
        const int id = 1000 + i * 2;
        const QString artist = artistNames.at(rng.bounded(artists));
        const QString album = words(rng, 1 + rng.bounded(3));
        const QString name = words(rng, 1 + rng.bounded(4));
        const QString genre = QString::fromLatin1(kGenres[rng.bounded(int(std::size(kGenres)))]);
        const int trackNo = 1 + rng.bounded(14);
        const QString relative = QStringLiteral("Music/") + artist + QLatin1Char('/') + album +
                                 QLatin1Char('/') + QString::asprintf("%02d ", trackNo) + name +
                                 QStringLiteral(".m4a");
        // The URL form of the file that `relative` names on disk; the two must keep the same parts
        // in the same order for a scan to match them.
        const QString loc =
            musicUrl +
            pathPart(QStringLiteral("Music/") + artist + QLatin1Char('/') + album + QLatin1Char('/')) +
            QString::asprintf("%02d ", trackNo) + pathPart(name) + QStringLiteral(".m4a");
        // Days stop at 28 so that the date is valid in every month; years run from 2005 to 2023.
        const int day = 1 + rng.bounded(28), month = 1 + rng.bounded(12), year = 2005 + rng.bounded(19);
        const QString date = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day,
                                               rng.bounded(24), rng.bounded(60), rng.bounded(60));
        // Drawn whether or not files are written, so --files does not shift the later random
        // values.
        const int size = 3000000 + rng.bounded(9000000);
        if (!filesRoot.isEmpty()) {
            const QString file = musicFolder + relative;
            QDir().mkpath(QFileInfo(file).path());
            QFile f(file);
            // Existing files are left alone and not counted. This covers a second run and also two
            // tracks that drew the same path, where the first one's size stays.
            if (!f.exists()) {
                // Resizing the new, empty file sets its length without writing any data.
                if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                ++filesWritten;
            }
        }
        // The play date is added in unsigned arithmetic: 3600000000 is too big for a signed 32-bit
        // int, while the highest sum, 3699999999, still fits an unsigned one.
        out << "\t\t<key>" << id << "</key>\n\t\t<dict>\n"
            << "\t\t\t<key>Track ID</key><integer>" << id << "</integer>\n"
            << "\t\t\t<key>Size</key><integer>" << size << "</integer>\n"
            << "\t\t\t<key>Total Time</key><integer>" << (120000 + rng.bounded(300000)) << "</integer>\n"
            << "\t\t\t<key>Disc Number</key><integer>1</integer>\n\t\t\t<key>Disc "
               "Count</key><integer>1</integer>\n"
            << "\t\t\t<key>Track Number</key><integer>" << trackNo << "</integer>\n"
            << "\t\t\t<key>Track Count</key><integer>14</integer>\n"
            << "\t\t\t<key>Year</key><integer>" << year << "</integer>\n"
            << "\t\t\t<key>Date Modified</key><date>" << date << "</date>\n"
            << "\t\t\t<key>Date Added</key><date>" << date << "</date>\n"
            << "\t\t\t<key>Bit Rate</key><integer>256</integer>\n\t\t\t<key>Sample "
               "Rate</key><integer>44100</integer>\n"
            << "\t\t\t<key>Play Count</key><integer>" << rng.bounded(50) << "</integer>\n"
            << "\t\t\t<key>Play Date</key><integer>" << (3600000000u + rng.bounded(100000000))
            << "</integer>\n"
            << "\t\t\t<key>Play Date UTC</key><date>" << date << "</date>\n"
            << "\t\t\t<key>Release Date</key><date>" << date << "</date>\n"
            << "\t\t\t<key>Artwork Count</key><integer>1</integer>\n"
            << "\t\t\t<key>Persistent ID</key><string>"
            << QString::asprintf("%08X%08X", rng.generate(), rng.generate()) << "</string>\n"
            << "\t\t\t<key>Track Type</key><string>File</string>\n";
        if (i % 25 == 0)
            out << "\t\t\t<key>Compilation</key><true/>\n";
        out << "\t\t\t<key>File Folder Count</key><integer>5</integer>\n"
            << "\t\t\t<key>Library Folder Count</key><integer>1</integer>\n"
            << "\t\t\t<key>Name</key><string>" << esc(name) << "</string>\n"
            << "\t\t\t<key>Artist</key><string>" << esc(artist) << "</string>\n"
            << "\t\t\t<key>Album Artist</key><string>" << esc(artist) << "</string>\n"
            << "\t\t\t<key>Composer</key><string>" << esc(words(rng, 2)) << "</string>\n"
            << "\t\t\t<key>Album</key><string>" << esc(album) << "</string>\n"
            << "\t\t\t<key>Genre</key><string>" << esc(genre) << "</string>\n"
            << "\t\t\t<key>Kind</key><string>AAC audio file</string>\n"
            << "\t\t\t<key>Sort Album</key><string>" << esc(album) << "</string>\n"
            << "\t\t\t<key>Location</key><string>" << esc(loc) << "</string>\n"
            << "\t\t</dict>\n";
    }
    out << "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    // Counts the three fixed entries (Library, Music, Quiven) plus the 197 made by the loop that
    // starts at 3.
    const int playlists = 200;
    // Leaves the playlist's <dict> open, so the caller can add its own keys and items and must
    // then write the closing tag. A `parent` of 0 means top level and writes no parent key.
    auto playlistHead = [&](const QString& name, quint64 pid, quint64 parent, bool folder) {
        out << "\t\t<dict>\n\t\t\t<key>Name</key><string>" << esc(name) << "</string>\n"
            << "\t\t\t<key>Description</key><string></string>\n"
            << "\t\t\t<key>Playlist ID</key><integer>" << (100000 + pid % 100000) << "</integer>\n"
            << "\t\t\t<key>Playlist Persistent ID</key><string>" << QString::asprintf("%016llX", pid)
            << "</string>\n";
        if (parent)
            out << "\t\t\t<key>Parent Persistent ID</key><string>" << QString::asprintf("%016llX", parent)
                << "</string>\n";
        out << "\t\t\t<key>All Items</key><true/>\n";
        if (folder)
            out << "\t\t\t<key>Folder</key><true/>\n";
    };
    // Steps through the tracks by `stride` and wraps at `n`: stride 7 lists IDs 1000, 1014, 1028.
    // A count of 0 writes an empty array, as the folders need.
    auto items = [&](int count, int stride) {
        out << "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        for (int k = 0; k < count; ++k)
            out << "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" << 1000 + ((k * stride) % n) * 2
                << "</integer>\n\t\t\t\t</dict>\n";
        out << "\t\t\t</array>\n";
    };
    // The low 32 bits are free for offsets: 1 to 201 for the regular playlists, then blocks from
    // 0x100000 (synced), 0x200000 (loop folders) and 0x300000 (loop playlists). The blocks stay
    // apart while each holds at most 1048576 entries.
    const quint64 base = 0x1A2B3C4D00000000ull;
    playlistHead(QStringLiteral("Library"), base + 1, 0, false);
    out << "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Visible</key><false/>\n";
    items(n, 1);
    out << "\t\t</dict>\n";
    playlistHead(QStringLiteral("Music"), base + 2, 0, false);
    out << "\t\t\t<key>Distinguished Kind</key><integer>4</integer>\n\t\t\t<key>Music</key><true/>\n";
    items(n, 1);
    out << "\t\t</dict>\n";
    // Its ID, `base + 3`, is the parent that later playlists refer to.
    playlistHead(QStringLiteral("Quiven"), base + 3, 0, true);
    items(0, 1);
    out << "\t\t</dict>\n";
    // Draws nothing random, so the playlists after it are the same with or without the option.
    if (allMusic) {
        playlistHead(QStringLiteral("All Quiven Music"), base + playlists + 1, 0, false);
        items(n, 1);
        out << "\t\t</dict>\n";
    }
    for (int p = 3; p < playlists; ++p) {
        // Every third playlist (3, 6, up to 198) goes into the Quiven folder, 66 in all; the
        // others are top level.
        playlistHead(words(rng, 2) + QString::asprintf(" %d", p), base + 1 + p, p % 3 == 0 ? base + 3 : 0,
                     false);
        items(100 + rng.bounded(900), 1 + rng.bounded(97));
        out << "\t\t</dict>\n";
    }
    for (int p = 0; p < synced; ++p) {
        playlistHead(words(rng, 2) + QString::asprintf(" synced %d", p), base + 0x100000 + p, base + 3,
                     false);
        // The stride differs for each playlist: the first takes tracks 0 to 9, the second 0, 2, 4
        // and so on.
        items(10, 1 + p);
        out << "\t\t</dict>\n";
    }
    for (int f = 0; f < folderLoop; ++f) {
        // The modulo closes the circle: with 3 folders the parents run 0 to 1 to 2 to 0, and a
        // single folder is its own parent. No folder here leads to the top level.
        playlistHead(QString::asprintf("Loop folder %d", f), base + 0x200000 + f,
                     base + 0x200000 + (f + 1) % folderLoop, true);
        items(0, 1);
        out << "\t\t</dict>\n";
        playlistHead(QString::asprintf("Loop playlist %d", f), base + 0x300000 + f, base + 0x200000 + f,
                     false);
        items(10, 1 + f);
        out << "\t\t</dict>\n";
    }
    out << "\t</array>\n</dict>\n</plist>\n";
    // Pushes out the text still buffered in the stream, so that the error check below covers the
    // end of the document too.
    out.flush();
    if (file.error() != QFile::NoError) {
        std::fprintf(stderr, "write failed: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    // Each loop step wrote two entries, a folder and its playlist, hence the factor 2.
    std::printf("wrote %d tracks and %d playlists to %s\n", n, playlists + synced + 2 * folderLoop,
                qPrintable(path));
    if (!filesRoot.isEmpty())
        std::printf("wrote %lld sparse files below %s\n", static_cast<long long>(filesWritten),
                    qPrintable(filesRoot));
    return 0;
}
