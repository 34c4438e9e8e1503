// Writes the playlist files of a large library and compares the writing with the least it takes:
// playlist_write WORK
// Builds in WORK a library file of 20,000 tracks with 200 synced playlists of 2,000 entries each
// and "Vizi Albums" holding all 20,000 tracks in 2,000 albums; the support and cache folders live
// under WORK too. Prints the time to list the 200 playlists' tracks (as pass 1 lists them), the
// best of three runs of the 200 writePlaylistFile calls (default settings: UTF-8, header, two
// lines per track), the best of three runs of a plain loop writing the same bytes line by line to
// a buffered file, the album writer in a trial run, and, last, "ratio: R" (writer / reference).

#include "../support/benchhome.h"
#include "core/appcontext.h"
#include "core/scriptruns.h"
#include "library/library.h"
#include "library/nativelibrary.h"
#include "media/playlistwriter.h"
#include "player/drives.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// Track index i runs from 0 to 19,999 and is written as Track ID 1000 + i, so the IDs span 1000 to
// 20999. Playlist entries are built from the same offset.
constexpr int kTracks = 20000;
// Each playlist number becomes two hex digits of a 16-digit ID (199 gives C7), so a count above
// 256 would make some IDs a digit longer.
constexpr int kPlaylists = 200;
constexpr int kEntries = 2000;
constexpr int kAlbumSize = 10;

// The last word holds a non-ASCII letter, so names, percent-encoded locations and playlist lines
// include multi-byte UTF-8.
const char* kWords[] = {"Blue", "Night", "River", "Song",   "Light", "Heart", "Fire", "Dream",
                        "Road", "Rain",  "Stone", "Winter", "Moon",  "Star",  "Love", "Caf\u00e9"};

// Wraps round the 16 words, so callers can pass any non-negative number: word(17) is "Night". A
// negative one would index before the array.
QString word(int i) {
    return QString::fromUtf8(kWords[i % int(std::size(kWords))]);
}

// Generates the same library on every run, since all values derive from the track or playlist
// number. Returns false if the file can't be opened or a write failed.
bool writeLibrary(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>Major Version</key><integer>1</integer>\n"
           "<key>Music Folder</key><string>file:///home/user/Music/Media/</string>\n"
           "<key>Tracks</key>\n<dict>\n";
    for (int i = 0; i < kTracks; ++i) {
        // Ten consecutive tracks share an album: tracks 1000 to 1009 all get album 100.
        const int album = i / kAlbumSize;
        // Depends on the album alone, so an album's tracks agree on their artist. Album 100 gives
        // words 4 and 6 and the remainder 3: "Light Fire3".
        const QString artist =
            word(album) + QLatin1Char(' ') + word(album / 16) + QString::number(album % 97);
        // The number at the end keeps album names distinct although the words repeat; album 100
        // becomes "Moon Album 100".
        const QString albumName = word(album * 7) + QStringLiteral(" Album ") + QString::number(album);
        const QString name = word(i) + QLatin1Char(' ') + word(i * 3) + QLatin1Char(' ') + QString::number(i);
        const int id = 1000 + i;
        // Values go out without XML escaping, which works because the names hold just words from
        // kWords, spaces and digits. The location is percent-encoded with "/" left alone, so the
        // folder structure survives while spaces and accented letters are encoded.
        out << "<key>" << id << "</key>\n<dict>\n<key>Track ID</key><integer>" << id << "</integer>\n"
            << "<key>Name</key><string>" << name << "</string>\n"
            << "<key>Artist</key><string>" << artist << "</string>\n"
            << "<key>Album Artist</key><string>" << artist << "</string>\n"
            << "<key>Album</key><string>" << albumName << "</string>\n"
            << "<key>Total Time</key><integer>" << (150000 + i % 200000) << "</integer>\n"
            << "<key>Size</key><integer>" << (4000000 + i) << "</integer>\n"
            << "<key>Date Added</key><date>2020-01-01T10:00:00Z</date>\n"
            << "<key>Persistent ID</key><string>" << QString::asprintf("%016X", 0x10000 + i) << "</string>\n"
            << "<key>Track Type</key><string>File</string>\n"
            << "<key>Location</key><string>file:///home/user/Music/Media/"
            << QString::fromLatin1(QUrl::toPercentEncoding(
                   artist + QLatin1Char('/') + albumName + QLatin1Char('/') + name + QStringLiteral(".m4a"),
                   "/"))
            << "</string>\n</dict>\n";
    }
    out << "</dict>\n<key>Playlists</key>\n<array>\n";
    // Writes one playlist entry. `item` maps a position from 0 to count - 1 to a track index, and
    // the loop adds the 1000 that turns it into a Track ID.
    auto playlist = [&out](const QString& name, const QString& id, const QString& parent, bool folder,
                           const std::function<int(int)>& item, int count) {
        out << "<dict>\n<key>Name</key><string>" << name << "</string>\n"
            << "<key>Playlist Persistent ID</key><string>" << id << "</string>\n";
        // A top-level playlist passes a null QString, which counts as empty, and so gets no parent
        // key.
        if (!parent.isEmpty())
            out << "<key>Parent Persistent ID</key><string>" << parent << "</string>\n";
        if (folder)
            out << "<key>Folder</key><true/>\n";
        out << "<key>Playlist Items</key>\n<array>\n";
        for (int k = 0; k < count; ++k)
            out << "<dict><key>Track ID</key><integer>" << 1000 + item(k) << "</integer></dict>\n";
        out << "</array>\n</dict>\n";
    };
    // This ID is both the folder's own and the parent ID of the playlists below; the two must
    // match for them to sit inside the folder.
    const QString folder = QStringLiteral("00000000000000B0");
    // With a count of 0 the item function is never called, and the folder gets an empty item
    // array.
    playlist(
        QStringLiteral("Quiven"), folder, QString(), true, [](int) { return 0; }, 0);
    // Playlist p starts at track p * 97 and steps by 13, wrapping at 20,000: p = 1, k = 2 gives
    // index 123, Track ID 1123. As 13 shares no factor with 20,000, the 2,000 entries of a
    // playlist are all different tracks.
    for (int p = 0; p < kPlaylists; ++p)
        playlist(
            word(p) + QStringLiteral(" Mix ") + QString::number(p),
            QString::asprintf("00000000000010%02X", p), folder, false,
            [p](int k) { return (p * 97 + k * 13) % kTracks; }, kEntries);
    playlist(
        QStringLiteral("Vizi Albums"), QStringLiteral("00000000000000C0"), folder, false,
        [](int k) { return k; }, kTracks);
    out << "</array>\n</dict>\n</plist>\n";
    // The stream buffers its text, so it must be flushed before the error check; otherwise a
    // failure on the last part would go unnoticed.
    out.flush();
    return file.error() == QFileDevice::NoError;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: playlist_write WORK\n");
        return 2;
    }
    // Made absolute first, because the path goes into the environment, the settings and the file
    // names below.
    const QString work = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QDir().mkpath(work + QStringLiteral("/media/CARD1"));
    const QString libraryFile = work + QStringLiteral("/Library.xml");
    if (!writeLibrary(libraryFile)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(libraryFile));
        return 1;
    }

    QProcessEnvironment env = bench::homeEnvironment(work);
    // Must be in the environment before Locations is built from it on the next line.
    env.insert(QStringLiteral("QUIVEN_MEDIA_ROOT"), work + QStringLiteral("/media/"));
    core::AppContext ctx(platform::Locations(env), core::LaunchValues{}, nullptr);
    core::Settings& settings = ctx.settings();
    settings.getDef();
    settings.set(core::keys::PathPartOfDriveName, work + QStringLiteral("/media/"));
    settings.set(core::keys::Card1DriveName, QStringLiteral("CARD1"));
    settings.set(core::keys::NativeAccess, true);

    const std::unique_ptr<library::Library> library = bench::openLibrary(ctx, libraryFile);
    if (!library)
        return 1;
    library::Library& lib = *library;
    player::NoDriveDesktop desktop;
    player::Drives drives(ctx, nullptr, desktop);
    // Keeps a reference to `drives` and asks it for both card roots at each call. It is declared
    // after `drives` and before the sanitiser it is attached to, so locals are destroyed in a
    // fitting order.
    struct Roots final : library::SanitiserCardRoots {
        explicit Roots(player::Drives& d) : drives(d) {}
        QStringList cardRoots() override {
            return {drives.names.dapMountedDrive(1), drives.names.dapMountedDrive(2)};
        }
        player::Drives& drives;
    } cardRoots(drives);
    auto sanitiser = std::make_shared<library::NameSanitiser>(settings);
    sanitiser->attachCardRoots(cardRoots);
    core::ScriptRuns scripts(ctx.locations().scripts());
    media::PlaylistWriter writer(ctx, lib.playlists, lib.tracks, drives, sanitiser, scripts);

    // The playlists' tracks, listed as pass 1 lists them (with their sort orders).
    const QStringList ids = lib.playlists.playlistIDs(true).value_or(QStringList()).mid(0, kPlaylists);
    // Gets one list per ID, an empty one if the read fails, so the position in `lists` can serve
    // as the file number later.
    QList<library::TrackRecords> lists;
    QElapsedTimer t;
    t.start();
    for (const QString& id : ids)
        lists << lib.tracks.tracksForPlaylistID(id, true, nullptr, false).value_or(library::TrackRecords());
    const double listing = t.nsecsElapsed() / 1e9;

    const QString out = work + QStringLiteral("/out");
    QDir().mkpath(out);
    auto pathOf = [&out](int i) { return out + QStringLiteral("/P%1.m3u").arg(i); };
    // Starts far above any real time, so the first round replaces it and the minimum is then kept.
    double seconds = 1e9;
    qint64 entries = 0;
    for (int round = 0; round < 3; ++round) {
        // A run's writer: its settings and its track names are made anew, as in each sync.
        media::PlaylistFileWriter fileWriter(media::PlaylistSettings::from(settings), writer.naming(),
                                             nullptr);
        // Restarted after the writer is built, so its construction isn't timed. Each round
        // overwrites the same P files, and the last round's output is what is read back below.
        t.restart();
        for (int i = 0; i < lists.size(); ++i)
            fileWriter.writePlaylistFile(pathOf(i), lists.at(i), 1);
        seconds = std::min(seconds, t.nsecsElapsed() / 1e9);
    }

    // The same bytes, line by line, to a buffered file.
    QList<QList<QByteArray>> lines;
    qint64 bytes = 0;
    // Reads the writer's output into memory before the reference is timed, so the plain loop pays
    // neither for reading nor for splitting.
    for (int i = 0; i < lists.size(); ++i) {
        QFile f(pathOf(i));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray all = f.readAll();
        bytes += all.size();
        QList<QByteArray> l;
        qsizetype from = 0;
        // Each piece keeps its newline, so writing the pieces in order reproduces the lines
        // exactly: "ab\ncd\n" is cut at 2 and 5 into "ab\n" and "cd\n", and the search from 6 then
        // finds nothing and ends the loop.
        for (qsizetype at = all.indexOf('\n'); at >= 0; at = all.indexOf('\n', from)) {
            l << all.mid(from, at + 1 - from);
            from = at + 1;
        }
        // Counts text lines, including the header, rather than tracks.
        entries += l.size();
        lines << l;
    }
    double reference = 1e9;
    for (int round = 0; round < 3; ++round) {
        t.restart();
        for (int i = 0; i < lines.size(); ++i) {
            // R files are separate from the writer's P files. Each QFile closes at the end of its
            // iteration, so opening, the final flush and closing all fall within the timed part.
            QFile f(out + QStringLiteral("/R%1.m3u").arg(i));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 1;
            for (const QByteArray& line : lines.at(i))
                f.write(line);
        }
        reference = std::min(reference, t.nsecsElapsed() / 1e9);
    }

    // The album writer, in a trial run: lists the album playlist, writes 2,000 files, places none.
    settings.set(core::keys::Trialrun, true);
    // The trial-run setting is switched on only after the timed rounds above, whose writers took
    // their settings earlier.
    t.restart();
    ctx.queues().task2().sync([&] { writer.saveAlbumPlaylistsToDrive(drives.names.dapMountedDrive(1), 1); });
    const double albums = t.nsecsElapsed() / 1e9;
    // Counts plain files only, in the folder for side 1, the side passed to the album writer. A
    // folder that doesn't exist gives 0.
    const qint64 albumFiles = QDir(ctx.cacheFolders().tempPlaylistLocation() + QStringLiteral("side1"))
                                  .entryList(QDir::Files)
                                  .size();

    std::printf("tracks: %d, playlists: %lld, lines written per run: %lld (%lld bytes)\n", kTracks,
                static_cast<long long>(lists.size()), static_cast<long long>(entries),
                static_cast<long long>(bytes));
    std::printf("listing seconds: %.3f\n", listing);
    std::printf("seconds: %.3f\n", seconds);
    std::printf("reference: %.3f\n", reference);
    std::printf("album files: %lld\n", static_cast<long long>(albumFiles));
    std::printf("albums seconds: %.3f\n", albums);
    // Above 1 the writer is slower than the plain loop: 0.30 s against 0.20 s prints 1.50. A
    // reference time of zero prints 0.00 instead of dividing by it.
    std::printf("ratio: %.2f\n", reference > 0 ? seconds / reference : 0.0);
    return 0;
}
