// The library scan: the tracks of the synced playlists, each entered into the side database of
// its card with the place it takes there, and the album covers beside them.
#include "library/libraryscan.h"

#include "core/cardnames.h"
#include "core/log.h"
#include "library/location.h"
#include "library/scanshared.h"
#include "library/transcoderules.h"
#include "platform/bookmarkdata.h"
#include "platform/dispatch.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

using scanshared::creationDate;
using scanshared::fileWithoutFile;

namespace {

constexpr core::StatusRow kLibraryRow = core::StatusRow::Library;

QString posixErrorDescription(int error) {
    return platform::fmt(QStringLiteral("Error Domain=NSPOSIXErrorDomain Code=%d \"%@\""), error,
                         QString::fromLocal8Bit(std::strerror(error)));
}

// The record as text for the log window.
QString describeRecord(const TrackRecord& record) {
    return platform::describe(record.toVariantMap());
}

// A track's file as the scan finds it: its size and stamp, or the error that hides it (a folder
// in its place counts as one), or why it holds no music to copy (a FIFO, a device, an empty file:
// a copy would hang on it or write nothing).
struct SourceFile {
    int error = 0;
    QString refusal;
    qint64 size = 0;
    core::SourceStamp scanned;

    bool readable() const { return error == 0 && refusal.isEmpty(); }
};

SourceFile statSource(const QString& filePath) {
    SourceFile found;
    struct stat st {};
    const QByteArray native = QFile::encodeName(filePath);
    if (::stat(native.constData(), &st) != 0)
        found.error = errno;
    else if (S_ISDIR(st.st_mode))
        found.error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        found.refusal = QStringLiteral("The file is not a regular file.");
    else if (st.st_size == 0)
        found.refusal = QStringLiteral("The file is empty.");
    if (found.readable()) {
        found.size = static_cast<qint64>(st.st_size);
        found.scanned = core::SourceStamp::of(st);
    }
    return found;
}

// Whether a folder holds an entry whose name contains " 1.", the mark of every name the duplicate
// check asks for; also true when the folder cannot be listed, so that the check then looks at the
// file itself. The comparison is of bytes: " 1." reads the same in every case and normalisation.
bool folderHoldsNumberedName(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return true;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strstr(entry->d_name, " 1.")) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The source file as the scan looks at it; a file the library names in the other Unicode normal
// form is found under that spelling (*foundAt).
SourceFile lookAtSource(const QString& filePath, std::optional<QString>* foundAt) {
    SourceFile source = statSource(filePath);
    if (source.error == ENOENT) {
        if (std::optional<QString> found = pathInOtherNormalForm(filePath)) {
            if (const SourceFile there = statSource(*found); there.error == 0) {
                source = there;
                *foundAt = std::move(found);
            }
        }
    }
    return source;
}

// The name of a copy of the source beside it, "NAME 1.EXT", on the file system's path of the
// source whichever URL form the library file used for it.
QString numberedCopyOf(const QString& sourcePath) {
    const QString path = fileWithoutFile(sourcePath);
    return platform::stringByDeletingPathExtension(path) + QStringLiteral(" 1.") + platform::pathExtension(path);
}

// Tracks a thread takes at a time, the tracks a thread is worth, and the most threads. One thread
// beside the scan's own keeps ahead of it: the side database's writer, which enters the rows of
// both scans, is then what the scans wait for, and further threads only took processor time from it.
constexpr size_t kAheadBatch = 32;
constexpr size_t kTracksPerLane = 256;
constexpr size_t kMostLanes = 2;

} // namespace

// The state of one library scan.
struct LibraryScan::Run {
    core::AppContext& ctx;
    bool xmlMode = false;
    bool keepAlive = true;
    NamingSettings naming;
    Destinations destinations{NamingSettings{}};
    bool collectAlbumArt = false;
    bool compressTarget = false;
    QString typeOfTranscode;
    QString compressRate;
    bool multiDAP = false;
    QString dapCode;
    bool detailedTimeDisplay = false;
    int artSize = 1500;
    bool hasInstalledScripts0004 = false;
    QString artCache;

    QSet<QString> metSources;
    // The duplicate check per source folder: a folder met once is only noted (its one track is
    // probed as it is); at its second track it is listed, once per scan, for whether it may hold a
    // "NAME 1.EXT" at all, and a track's own probe is then made only where it may.
    QHash<QString, NumberedNames> numberedNamesIn;
    ScanClock::time_point keepAliveMoment;
    ScanClock::time_point remainingRefresh;
    ScanClock::time_point indicatorRefresh;

    // The playlist being scanned.
    QString playlistID;
    QString playlistName;
    bool podcasts = false;
    bool audiobooks = false;
    ScanClock::time_point estimateStart;
    ScanClock::time_point lastPause;
    qint64 done = 0;
    qint64 total = 0;

    // The native library's items by location, made when the first cover is asked of it.
    NativeLibraryPtr native;
    std::optional<QHash<QString, qsizetype>> artworkIndex;

    // The cache folder names of the artists and albums met: each name costs a digest, and
    // every track of an album, in every playlist, asks for the same one.
    QHash<QString, QString> folderNames;
    // Each cover file as last seen in this scan, with what was read of it; none when missing.
    QHash<QString, std::optional<QFileInfo>> coverFiles;

    // The rows, written in transactions, and what the row being gathered belongs to: the card
    // root it must lie under and, for the message about a refused row only, what it is.
    std::unique_ptr<core::SideDatabases::UpsertBatch> batch;
    QString rowRoot;
    QString rowFormat; // "the song %@ by %@" or "the cover of %@ by %@"
    QString rowName, rowArtist;
    QHash<QString, QString> lowerCaseRoots; // each card root met, as keys hold it (cardNameKey)

    explicit Run(core::AppContext& c) : ctx(c) {}
};

// What a track's scan works out and reads before it enters anything: its paths under the card
// root, and (where no scoped access has to be opened for it) its source file's stat, whether a
// numbered copy lies beside it and its cover as first seen. None of it changes anything, so a
// long playlist has it worked out ahead by another thread, while the scan enters the rows, writes
// the log and makes the covers in the playlist's order, as it would alone.
struct LibraryScan::TrackAhead {
    QString root; // the card root the paths were made under
    QString sourcePath, destination;
    std::optional<QString> filePath; // the location as a path of this computer
    QString decodeError;             // why it is none
    bool looked = false;             // the file was looked at: the fields below hold
    SourceFile source;
    std::optional<QString> foundAt; // the file, found under the other normal form
    bool duplicate = false;         // the numbered copy exists (looked for in XML mode only)
    QString artFolder;              // the cover's cache folder; empty when no cover is asked for
    std::optional<QFileInfo> cover; // the cover file as first seen; none when missing
    // The destination as its row stores it; made only ahead, under the root above.
    std::optional<core::SideDatabases::StoredPath> stored;
};

// The playlist's tracks worked out ahead: threads take batches of tracks in order, and the scan
// waits for the track it comes to, taking a batch itself while any is left. Every thread has
// ended when the scan's pass returns.
class LibraryScan::TracksAhead {
public:
    TracksAhead(const Run& run, const core::SideDatabases& databases, const TrackRecords& records,
                std::array<QString, 2> roots)
        : run_(run), databases_(databases), records_(records), roots_(std::move(roots)),
          ahead_(size_t(records.size())), ready_(size_t(records.size())) {}

    // The paths of a track under a root, as scanTrack makes them.
    static void workOut(const Run& run, const TrackRecord& record, const QString& root, TrackAhead& a) {
        a.root = root;
        const QString location = record.text(RecordKeys::Location);
        const std::optional<QString> decoded = percentDecodeStrict(location);
        a.sourcePath = Destinations::sourcePathForLocation(location, decoded);
        a.destination =
            run.destinations.destinationFileFromSong(record, a.sourcePath, root, run.podcasts || run.audiobooks);
        if (record.contains(RecordKeys::Location))
            a.filePath = filePathFromLocation(location, decoded, &a.decodeError);
    }

    // The cache folder name of an artist or album, made once per name met.
    static QString folderName(QHash<QString, QString>& met, const QString& name) {
        auto it = met.constFind(name);
        if (it == met.constEnd())
            it = met.insert(name, albumArtFolderName(name));
        return it.value();
    }

    // Runs pass(track) for every track in order, each once its work is ready; pass answers false
    // to end early (a stop). Answers whether every track passed.
    bool run(size_t lanes, const std::function<bool(const TrackRecord&, const TrackAhead&)>& pass) {
        const size_t n = ahead_.size();
        bool all = true;
        platform::runLanes(lanes, [&](size_t lane) {
            if (lane != 0) {
                Memory memory;
                for (size_t from; !quit_.load() && (from = next_.fetch_add(kAheadBatch)) < n;)
                    prepare(from, memory);
                return;
            }
            Memory memory;
            for (size_t i = 0; i < n && all; ++i) {
                waitFor(i, memory);
                all = pass(records_.at(qsizetype(i)), ahead_[i]);
            }
            // The threads still working ahead end at their batch.
            quit_.store(true);
        });
        return all;
    }

private:
    // What one thread remembers from track to track: the folders it listed for numbered names
    // and the cache folder names it made.
    struct Memory {
        QHash<QString, NumberedNames> numberedNamesIn;
        QHash<QString, QString> folderNames;
    };

    void waitFor(size_t i, Memory& memory) {
        while (!ready_[i].load(std::memory_order_acquire)) {
            if (const size_t from = next_.fetch_add(kAheadBatch); from < ahead_.size()) {
                prepare(from, memory);
                continue;
            }
            // Taken by a thread that is working on it.
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return ready_[i].load(std::memory_order_acquire); });
        }
    }

    void prepare(size_t from, Memory& memory) {
        const size_t to = std::min(ahead_.size(), from + kAheadBatch);
        for (size_t i = from; i < to; ++i) {
            prepareTrack(records_.at(qsizetype(i)), ahead_[i], memory);
            ready_[i].store(true, std::memory_order_release);
        }
        std::lock_guard lock(mutex_);
        done_.notify_all();
    }

    void prepareTrack(const TrackRecord& record, TrackAhead& a, Memory& memory) const {
        const std::optional<QString> sortKey = Destinations::getSortKeyFromPath(record);
        const int card = cardForSortKey(sortKey.value_or(QString()), run_.naming.cutoff);
        const QString& root = roots_[card == 2 ? 1 : 0];
        // A track the scan passes over gets nothing worked out.
        if (!isUsableCardRoot(root))
            return;
        workOut(run_, record, root, a);
        // A track that is no file of this computer gets no row of its own from the scan.
        if ((record.contains(RecordKeys::TrackType) &&
             record.text(RecordKeys::TrackType) != QLatin1String("File")) ||
            !a.filePath)
            return;
        a.stored = databases_.storedPath(a.destination);
        // A file behind scoped access is looked at once the scan has opened it.
        if (run_.ctx.launch().isSandboxed && !record.value(RecordKeys::SandboxData).toByteArray().isEmpty())
            return;
        a.looked = true;
        a.source = lookAtSource(*a.filePath, &a.foundAt);
        const QString& source = a.foundAt ? *a.foundAt : a.sourcePath;
        if (run_.xmlMode) {
            const QString copy = numberedCopyOf(source);
            a.duplicate = mayHoldNumberedName(memory.numberedNamesIn, copy) && QFileInfo::exists(copy);
        }
        if (run_.collectAlbumArt && a.source.readable()) {
            a.artFolder = run_.artCache + folderName(memory.folderNames, record.text(RecordKeys::Artist)) +
                          QLatin1Char('/') + folderName(memory.folderNames, record.text(RecordKeys::Album)) +
                          QLatin1Char('/');
            // The look keeps the file's stat, which the scan reads its date and size from.
            if (QFileInfo art(a.artFolder + QStringLiteral("folder.jpg")); art.exists())
                a.cover = art;
        }
    }

    const Run& run_;
    const core::SideDatabases& databases_;
    const TrackRecords& records_;
    const std::array<QString, 2> roots_;
    std::vector<TrackAhead> ahead_;
    std::vector<std::atomic<bool>> ready_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::condition_variable done_;
};

// Opens scoped access to a track's file and closes it again on every path out of the track.
struct LibraryScan::AccessGuard {
    core::BookmarkList* bookmarks = nullptr;
    QUrl url;
    ~AccessGuard() {
        if (bookmarks && url.isValid())
            bookmarks->quivenLockBookmark(url);
    }
};

void LibraryScan::buildDatabaseFromiTunes(int side, int withSide, bool keepAlive) {
    Q_UNUSED(side);
    Q_UNUSED(withSide);
    core::AppContext& ctx = library_.source.ctx();
    core::SyncState& state = ctx.syncState();
    if (stopRequested())
        return;
    bool idle = false;
    if (!state.libraryScanActive().compare_exchange_strong(idle, true))
        return;
    const Running running(*this);

    platform::systemLog(QStringLiteral("Building database from the MacOS Music app"));
    Run run(ctx);
    beginLibraryScan(run, keepAlive);

    const QStringList playlists = library_.playlists.playlistsOfSync(true).value_or(QStringList());
    run.keepAliveMoment = ScanClock::now();
    for (const QString& id : playlists) {
        if (!scanPlaylist(run, id)) {
            stopScan(run, run.xmlMode);
            return;
        }
    }
    // A stop that came while the playlists were listed ends the scan like one at a track.
    if (stopRequested()) {
        stopScan(run, run.xmlMode);
        return;
    }
    endLibraryScan(run);
}

void LibraryScan::beginLibraryScan(Run& run, bool keepAlive) {
    core::AppContext& ctx = run.ctx;
    const core::Settings& s = ctx.settings();
    run.xmlMode = !library_.source.nativeAccess();
    run.keepAlive = keepAlive;
    run.naming = NamingSettings::from(s);
    run.destinations = Destinations(run.naming);
    run.collectAlbumArt = s.get(core::keys::CollectAlbumArt);
    run.compressTarget = s.get(core::keys::CompressTarget);
    run.typeOfTranscode = s.get(core::keys::TypeOfTranscode);
    run.compressRate = s.get(core::keys::CompressRate);
    run.multiDAP = s.get(core::keys::MultiDAP);
    run.dapCode = s.dapCode();
    run.detailedTimeDisplay = s.get(core::keys::DetailedTimeDisplay);
    run.artSize =
        static_cast<int>(s.has(core::keys::ArtSize) ? s.get(core::keys::ArtSize) : 1500);
    run.hasInstalledScripts0004 = s.get(core::keys::HasInstalledScripts0004);
    run.artCache = ctx.cacheFolders().tempArtLocation();
    run.remainingRefresh = run.indicatorRefresh = ScanClock::now();

    run.batch = std::make_unique<core::SideDatabases::UpsertBatch>(databases_);
    run.batch->setFilter([this, &run](int, const QString& key, const QString& target) {
        auto lower = run.lowerCaseRoots.constFind(run.rowRoot);
        if (lower == run.lowerCaseRoots.constEnd())
            lower = run.lowerCaseRoots.insert(run.rowRoot, core::cardNameKey(run.rowRoot));
        return acceptRow(key, target, run.rowRoot, lower.value(),
                         [&run] { return platform::fmt(run.rowFormat, run.rowName, run.rowArtist); });
    });

    if (run.xmlMode)
        library_.access.unlockiTunesXML();
}

bool LibraryScan::scanPlaylist(Run& run, const QString& id) {
    run.playlistID = id;
    run.playlistName = library_.playlists.playlistNameFromID(id).value_or(QString());
    run.podcasts = run.playlistName == QLatin1String("Podcasts");
    run.audiobooks = run.playlistName == QLatin1String("Audiobooks");
    if (run.podcasts)
        platform::systemLog(QStringLiteral("Podcasts found"));
    if (run.audiobooks)
        platform::systemLog(QStringLiteral("Audiobooks found"));

    const QString name = run.playlistName;
    show(
        [&name](core::StatusBoard& board) {
            board.setDetail(
                kLibraryRow,
                platform::fmt(QStringLiteral("Reading tracks for \"%@\" from the Music App..."), name));
        },
        __LINE__);
    const ProgressIndicator indicator = ProgressIndicator::onRow(kLibraryRow);
    // Each file is entered once, by its first record in the first playlist that has it; the later
    // records of a file met before are not even built (nor their bookmarks made), but count in
    // the playlist's total as before. A file is met by its source path, which both forms of a
    // file URL give alike.
    qint64 passedOver = 0;
    const LocationTest firstMeeting = [&run, &passedOver](const QString& location) {
        const qsizetype met = run.metSources.size();
        run.metSources.insert(Destinations::sourcePathForLocation(location, percentDecodeStrict(location)));
        if (run.metSources.size() != met)
            return true;
        ++passedOver;
        return false;
    };
    const TrackRecords records =
        library_.tracks.tracksForPlaylistID(id, false, &indicator, true, {}, firstMeeting, true)
            .value_or(TrackRecords());
    // A stop while the tracks were read ends the scan here as at any track: the databases must not
    // keep a part of the library.
    if (stopRequested())
        return false;

    run.estimateStart = run.lastPause = ScanClock::now();
    run.done = 0;
    run.total = records.size() + passedOver;
    const qint64 total = run.total;
    show(
        [&name, total](core::StatusBoard& board) {
            board.setBarValue(kLibraryRow, 0.0);
            board.setBarRange(kLibraryRow, board.snapshot().row(kLibraryRow).bar.minimum, double(total));
            board.setBarShown(kLibraryRow, true);
            board.setDetail(kLibraryRow, platform::fmt(QStringLiteral("Checking \"%@\" & Artwork"), name));
            board.setBarText(kLibraryRow, QString());
        },
        __LINE__);

    // Worked out ahead under the cards' roots as they are now: a track whose root differs by the
    // time the scan comes to it is worked out again. A throttled scan keeps to its own thread.
    TracksAhead ahead(run, databases_, records, {cardRoot(1), cardRoot(2)});
    const size_t lanes =
        throttle_.rests() ? 1 : platform::lanesFor(size_t(records.size()), kTracksPerLane, kMostLanes);
    const bool passed = ahead.run(lanes, [this, &run](const TrackRecord& record, const TrackAhead& worked) {
        if (stopRequested())
            return false;
        scanTrack(run, record, &worked);
        return true;
    });
    if (!passed)
        return false;
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Scanned %lld songs into database"), run.done);
    return true;
}

void LibraryScan::endLibraryScan(Run& run) {
    run.batch->flush();

    bool shown = false;
    show(
        [&shown](core::StatusBoard& board) {
            board.setBarValue(kLibraryRow, 100.0);
            board.setBarRange(kLibraryRow, 0.0, 100.0);
            board.setDetail(kLibraryRow, QString());
            board.setDetail(kLibraryRow, QStringLiteral("Done scanning music playlists and album covers..."));
            board.setBarText(kLibraryRow, QString());
            shown = true;
        },
        __LINE__);
    // The player's picture is redrawn on the main thread once the scan has shown its end.
    if (shown && library_.source.ctx().ui())
        platform::mainAsync([alive = std::weak_ptr<int>(alive_), &picture = picture_] {
            if (!alive.expired())
                picture.updateDapIcon();
        });
    if (run.xmlMode)
        library_.access.lockItunesXML();
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("On finishing building database we have %ld bookmarks open"),
          static_cast<qint64>(run.ctx.bookmarks().openCount()));
    run.ctx.syncState().libraryScanActive().store(false);
}

void LibraryScan::stopScan(Run& run, bool xmlMode) {
    // Rows still gathered would be written after the databases were emptied.
    if (run.batch)
        run.batch->discard();
    databases_.emptyDatabases();
    if (xmlMode)
        library_.access.lockItunesXML();
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("STOP selected. Quitting scan of library"));
    library_.source.ctx().syncState().libraryScanActive().store(false);
}

void LibraryScan::scanTrack(Run& run, const TrackRecord& record, const TrackAhead* ahead) {
    core::AppContext& ctx = run.ctx;
    core::LogWindowPort* window = ctx.logWindow();
    std::atomic<int>& errors = ctx.syncState().syncErrorCount();

    keepDrivesAwake(run.keepAliveMoment, run.keepAlive);
    ++run.done;

    const QString name = record.text(RecordKeys::Name);
    const QString artist = record.text(RecordKeys::Artist);
    const std::optional<QString> sortKey = Destinations::getSortKeyFromPath(record);
    const int card = cardForSortKey(sortKey.value_or(QString()), run.naming.cutoff);
    const QString root = cardRoot(card);
    // A card without a known place has no root to build paths under: the track's paths would be
    // relative ones, which name nothing on the player.
    if (!isUsableCardRoot(root)) {
        core::LogToWindow(
            window,
            QStringLiteral("The song %@ by %@ in the playlist %@ belongs on card %d, which has no "
                           "known place (%@). It will not be copied."),
            name, artist, run.playlistName, card, root);
        ++errors;
        return;
    }

    const bool podcastForm = run.podcasts || run.audiobooks;
    TrackAhead here;
    if (!ahead || ahead->root != root) {
        TracksAhead::workOut(run, record, root, here);
        ahead = &here;
    }
    QString sourcePath = ahead->sourcePath;
    const QString& destination = ahead->destination;
    if (run.podcasts) {
        platform::systemLog(QStringLiteral("FOund pc: %@"), record.text(RecordKeys::Location));
        platform::systemLog(QStringLiteral("Got a podcast"));
    }
    if (run.audiobooks)
        platform::systemLog(QStringLiteral("Got an audiobok"));

    // A track that is no file of this computer (kept in the cloud, a stream): a copy the card
    // holds of it stays, as that of a track whose file went missing does, and is an error of the
    // sync until the library names a file again; one the card never held is passed over.
    if (record.contains(RecordKeys::TrackType) && record.text(RecordKeys::TrackType) != QLatin1String("File")) {
        if (keepLastPlaces(run, record, card, root)) {
            core::LogToWindow(window,
                              QStringLiteral("The song %@ by %@ in the playlist %@ is no file on this computer "
                                             "(its type is \"%@\"): the card keeps the copy it has."),
                              name, artist, run.playlistName, record.text(RecordKeys::TrackType));
            ++errors;
        }
        return;
    }
    if (!record.contains(RecordKeys::Location)) {
        core::LogToWindow(
            window,
            QStringLiteral("The music database does not contain a file location for the song %@ by "
                           "%@ in the playlist %@:  %@  "),
            name, artist, run.playlistName, describeRecord(record));
        ++errors;
        keepLastPlaces(run, record, card, root);
        return;
    }
    // A location that does not decode to a path names no file: the track is an error of its own.
    std::optional<QString> filePath = ahead->filePath;
    if (!filePath) {
        core::LogToWindow(window, QStringLiteral("Could not read a track '%@' by '%@' in playlist '%@': %@"),
                          name, artist, run.playlistName, ahead->decodeError);
        core::LogToWindow(window, QStringLiteral("'%@'will not be copied."), name);
        ++errors;
        keepLastPlaces(run, record, card, root);
        return;
    }

    // Scoped access exists only inside the sandbox; outside it the bookmark's resolution would
    // only look at the file a second time.
    AccessGuard access;
    const QByteArray bookmark = record.value(RecordKeys::SandboxData).toByteArray();
    if (!bookmark.isEmpty() && ctx.launch().isSandboxed) {
        QString error;
        if (const auto resolved = platform::resolveBookmarkData(bookmark, &error)) {
            access.bookmarks = &ctx.bookmarks();
            access.url = QUrl::fromLocalFile(*resolved);
            access.bookmarks->unlockBookmark(access.url);
        } else {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Unable to resolve bookmark data to URL: %@"), error);
        }
    }

    // The file as this scan saw it: its copy later refuses a file that has changed since.
    std::optional<QString> foundAt;
    const SourceFile source = ahead->looked ? ahead->source : lookAtSource(*filePath, &foundAt);
    if (ahead->looked)
        foundAt = ahead->foundAt;
    // A file the library names in the other Unicode normal form is the track's file: it is copied
    // from where it is found, while its place on the card, made above from the library's own text,
    // stays what every sync gives it.
    if (foundAt) {
        databases_.noteSourceFoundAt(sourcePath, *foundAt);
        sourcePath = *foundAt;
        filePath = std::move(foundAt);
    }
    const bool readable = source.readable();
    if (!readable) {
        core::LogToWindow(window, QStringLiteral("Could not read a track '%@' by '%@' in playlist '%@': %@"),
                          name, artist, run.playlistName,
                          source.error ? posixErrorDescription(source.error) : source.refusal);
        core::LogToWindow(window, QStringLiteral("'%@'will not be copied."), name);
        ++errors;
    }
    QVariant sourceSize = source.size;
    QVariant sizeToCopy = source.size;

    const QDateTime date = record.value(RecordKeys::DateModified).toDateTime();
    const QString uuid = record.text(RecordKeys::PersistentID);

    if (run.xmlMode)
        noteDuplicate(run, sourcePath, ahead->looked ? std::optional<bool>(ahead->duplicate) : std::nullopt);
    if (!library_.access.isInGrantedMusicFolder(sourcePath))
        grantMusicFolder(sourcePath);
    const QString key = keyOnCard(run, destination, sourcePath, source.size, &sizeToCopy, &sourceSize);

    run.rowRoot = root;
    run.rowFormat = QStringLiteral("the song %@ by %@");
    run.rowName = name;
    run.rowArtist = artist;
    if (!readable) {
        // The track still belongs on the card: without a row, its file there would count as music
        // the library no longer wants and be deleted (a music disk that is not mounted would empty
        // the player). A row without a size keeps what the card has at its place.
        run.batch->insertItemFromiTunes(destination, sourcePath, key, QVariant(), QVariant(), date, uuid,
                                        card, bookmark, name, artist, record.text(RecordKeys::Album),
                                        run.playlistName, record.value(RecordKeys::SampleRate).toLongLong());
        return;
    }
    if (!run.batch->insertItemFromiTunes(destination, sourcePath, key, sizeToCopy, sourceSize, date, uuid,
                                         card, bookmark, name, artist, record.text(RecordKeys::Album),
                                         run.playlistName, record.value(RecordKeys::SampleRate).toLongLong(),
                                         source.scanned, ahead->stored ? &*ahead->stored : nullptr))
        return;

    if (run.collectAlbumArt) {
        // The cover lies beside the track's ordinary destination, also for a podcast.
        const QString plain = podcastForm
                                  ? run.destinations.destinationFileFromSong(record, sourcePath, root, false)
                                  : destination;
        albumArt(run, record, date, filePath, card, root,
                 platform::stringByDeletingLastPathComponent(plain) + QStringLiteral("/folder.jpg"),
                 ahead->looked ? ahead : nullptr);
    }
    throttle_.scanThrottlePause(ScanThrottle::Left, run.lastPause);
    pace(run, record);
}

void LibraryScan::noteDuplicate(Run& run, const QString& sourcePath, std::optional<bool> found) {
    // Its name is made only where it is needed: the check ahead most often found none.
    if (found && !*found)
        return;
    const QString duplicate = numberedCopyOf(sourcePath);
    if (!found)
        found = mayHoldNumberedName(run.numberedNamesIn, duplicate) && QFileInfo::exists(duplicate);
    if (*found) {
        core::LogToWindow(run.ctx.logWindow(),
                          QStringLiteral("A duplicate file was found for a song in playlist %@:  %@  %@  "),
                          run.playlistID, sourcePath, duplicate);
        run.ctx.syncState().duplicatesFound().store(true);
    }
}

bool LibraryScan::mayHoldNumberedName(QHash<QString, NumberedNames>& folders, const QString& duplicate) {
    const qsizetype slash = duplicate.lastIndexOf(QLatin1Char('/'));
    // A relative name: no folder to list, the file itself is looked at.
    if (slash < 0)
        return true;
    const QString folder = slash == 0 ? QStringLiteral("/") : duplicate.left(slash);
    const auto it = folders.find(folder);
    // A listing costs more than one probe: a folder holding a single track of the library (a
    // common layout) is never listed.
    if (it == folders.end()) {
        folders.insert(folder, NumberedNames::NotListed);
        return true;
    }
    if (it.value() == NumberedNames::NotListed)
        it.value() = folderHoldsNumberedName(folder) ? NumberedNames::Some : NumberedNames::None;
    return it.value() == NumberedNames::Some;
}

void LibraryScan::grantMusicFolder(const QString& sourcePath) {
    const QStringList parts = fileWithoutFile(sourcePath).split(QLatin1Char('/'));
    QString folder;
    if (parts.size() > 2) {
        folder = platform::fmt(QStringLiteral("/%@/%@"), parts.at(1), parts.at(2));
    } else {
        folder = sourcePath;
        for (int i = 0; i < 3; ++i)
            folder = platform::stringByDeletingLastPathComponent(folder);
    }
    if (!stopRequested())
        library_.access.askForLibraryPermission(folder);
    library_.access.addGrantedMusicFolder(folder);
}

bool LibraryScan::keepLastPlaces(Run& run, const TrackRecord& record, int card, const QString& root) {
    bool kept = false;
    const QString prefix = root + QLatin1Char('/');
    const QString sanitisedPrefix = databases_.sanitised(root) + QLatin1Char('/');
    for (const core::SideDatabases::LastPlace& last :
         databases_.lastPlacesOf(card, record.text(RecordKeys::PersistentID))) {
        // Only a place below the card's root as it is mounted now names its file.
        if ((!last.cardPath.startsWith(prefix) && !last.cardPath.startsWith(sanitisedPrefix)) ||
            last.source.trimmed().isEmpty())
            continue;
        run.rowRoot = root;
        run.rowFormat = QStringLiteral("the song %@ by %@");
        run.rowName = record.text(RecordKeys::Name);
        run.rowArtist = record.text(RecordKeys::Artist);
        // A row without a size, under the source the place was last filled from: the marking keeps
        // the file, the record of the sync finds it on the card, and the playlists name it.
        run.batch->insertItemFromiTunes(last.cardPath, last.source, last.cardPath, QVariant(), QVariant(),
                                        record.value(RecordKeys::DateModified).toDateTime(),
                                        record.text(RecordKeys::PersistentID), card, QByteArray(),
                                        record.text(RecordKeys::Name), record.text(RecordKeys::Artist),
                                        record.text(RecordKeys::Album), run.playlistName,
                                        record.value(RecordKeys::SampleRate).toLongLong());
        kept = true;
    }
    return kept;
}

QString LibraryScan::keyOnCard(Run& run, const QString& destination, const QString& sourcePath,
                               qint64 fileSize, QVariant* sizeToCopy, QVariant* sourceSize) {
    if (!run.compressTarget || !validFileForCompression(sourcePath, run.typeOfTranscode))
        return destination;
    QString key = destination;
    const QString extension = transcodeExtension(run.typeOfTranscode, run.naming.capitalizeint);
    if (!extension.isEmpty())
        key = platform::fmt(QStringLiteral("%@.%@"), platform::stringByDeletingPathExtension(destination),
                            extension);
    const auto names = transcodeSizeRecordNames(run.ctx.cacheFolders().tempCompressDataLocation(), sourcePath,
                                                run.compressRate, run.multiDAP, run.dapCode);
    if (names) {
        const TranscodeSizes sizes = readTranscodeSizeRecord(names, fileSize);
        *sizeToCopy = sizes.sizeToCopy;
        *sourceSize = sizes.sourceSize;
    }
    return key;
}

void LibraryScan::pace(Run& run, const TrackRecord& record) {
    const auto now = ScanClock::now();
    if (now - run.estimateStart > std::chrono::seconds(2) && progressRefreshDue(run.remainingRefresh, now)) {
        run.remainingRefresh = now;
        const double elapsed = std::chrono::duration<double>(now - run.estimateStart).count();
        const QString text = timeRemainingText(remainingSecondsEstimate(elapsed, run.done, run.total),
                                               run.detailedTimeDisplay);
        show([&text](core::StatusBoard& board) { board.setBarText(kLibraryRow, text); }, __LINE__);
    }
    if (progressRefreshDue(run.indicatorRefresh, now)) {
        run.indicatorRefresh = now;
        const QString format = run.collectAlbumArt
                                   ? QStringLiteral("Checking/extracting Art from %@: %@ / %@ / %@")
                                   : QStringLiteral("Checking %@: %@ / %@ / %@");
        const QString status =
            platform::fmt(format, run.playlistName, record.text(RecordKeys::Name),
                          record.text(RecordKeys::AlbumArtist), record.text(RecordKeys::Album));
        const double done = double(run.done);
        show(
            [done, &status](core::StatusBoard& board) {
                board.setBarValue(kLibraryRow, done);
                board.setDetail(kLibraryRow, status);
            },
            __LINE__);
    }
}

QByteArray LibraryScan::libraryArtwork(Run& run, const QString& location) const {
    if (!run.native)
        return {};
    if (!run.artworkIndex) {
        QHash<QString, qsizetype> index;
        const QList<NativeMediaItem>& items = run.native->allMediaItems();
        index.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i)
            if (!items.at(i).location.isEmpty())
                index.insert(run.native->locationText(i), i);
        run.artworkIndex = std::move(index);
    }
    const auto it = run.artworkIndex->constFind(location);
    return it == run.artworkIndex->constEnd() ? QByteArray() : run.native->artworkData(it.value());
}

QString albumArtFolderName(const QString& name) {
    return NameSanitiser::removeSpecialCharactersFromString(name) + core::MD5ShortString(name);
}

QString albumArtCacheFile(const QString& artCache, const QString& artist, const QString& album) {
    return artCache + albumArtFolderName(artist) + QLatin1Char('/') + albumArtFolderName(album) +
           QStringLiteral("/folder.jpg");
}

void LibraryScan::albumArt(Run& run, const TrackRecord& record, const QDateTime& trackDate,
                           const std::optional<QString>& trackPath, int card, const QString& cardRoot,
                           const QString& destination, const TrackAhead* ahead) {
    // Each cache folder carries a digest of the name it stands for, so that two artists or
    // albums whose names share their ASCII letters (or have none) never share a cover.
    const QString artist = record.text(RecordKeys::Artist);
    const QString album = record.text(RecordKeys::Album);
    if (ahead && ahead->artFolder.isEmpty())
        ahead = nullptr;
    const QString artFolder = ahead ? ahead->artFolder
                                    : run.artCache + TracksAhead::folderName(run.folderNames, artist) +
                                          QLatin1Char('/') + TracksAhead::folderName(run.folderNames, album) +
                                          QLatin1Char('/');
    const QString artFile = artFolder + QStringLiteral("folder.jpg");

    // Every track of an album comes here: the cache file is looked at once, and again only after
    // this scan may have changed it (a stale cover deleted, a maker run that may have written).
    QFileInfo art;
    bool present = false;
    // Whether what is known of the file differs from what the scan had noted of it.
    bool changed = false;
    if (const auto seen = run.coverFiles.constFind(artFile); seen != run.coverFiles.constEnd()) {
        present = seen->has_value();
        if (present)
            art = **seen;
    } else if (ahead) {
        // As first seen ahead of the scan: nothing in this scan changes a cover before the first
        // of its tracks comes here.
        present = ahead->cover.has_value();
        if (present)
            art = *ahead->cover;
        changed = true;
    } else {
        art.setFile(artFile);
        present = art.exists();
        changed = true;
    }
    if (present && trackDate.isValid() && art.lastModified() < trackDate) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral(
                  "The cache date for %{public}@ of %{public}@ is older than %{public}@ - deleting it."),
              artFile, art.lastModified(), trackDate);
        QFile::remove(artFile);
        art.refresh();
        present = art.exists();
        changed = true;
    }
    if (!present) {
        if (!run.native)
            run.native = library_.source.nativeAccess() ? library_.source.nativeLibrary() : nullptr;
        if (!run.native) {
            logTo(
                LogChannel::Sync, LogLevel::Info,
                QStringLiteral("We have no library reference, so we are unable to ask iTunes for an image"));
        } else if (covers_) {
            // The folder is made only for a maker that may write into it: without a picture and
            // without the tool, every album would leave an empty folder in the cache.
            const auto makeFolder = [&artFolder] {
                if (!QDir().mkpath(artFolder))
                    logTo(LogChannel::Sync, LogLevel::Error,
                          QStringLiteral("Could not create a folder for %{public}@ because %{public}@"),
                          artFolder, QStringLiteral("the folder could not be made"));
            };
            const bool extract = run.hasInstalledScripts0004 && trackPath;
            bool tried = extract;
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Generating art file"));
            if (extract) {
                makeFolder();
                covers_->genberateThubnailUsingFFMEGForTrack(*trackPath, artFile, run.artSize);
            }
            // The library's picture is asked for only when the user's tool made no cover: reading
            // it may take a tool's run of its own.
            if (!run.hasInstalledScripts0004 || !QFileInfo::exists(artFile)) {
                const QByteArray image = libraryArtwork(run, record.text(RecordKeys::Location));
                if (!image.isEmpty()) {
                    if (!extract)
                        makeFolder();
                    tried = true;
                }
                covers_->generateThumbnailForImage(image, artFile, run.artSize);
            }
            // Without a picture and without the tool, no maker writes anything.
            if (tried) {
                if (art.filePath().isEmpty())
                    art.setFile(artFile);
                art.refresh();
                present = art.exists();
                changed = true;
            }
        }
    }
    if (changed)
        run.coverFiles.insert(artFile, present ? std::optional<QFileInfo>(art) : std::nullopt);
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Do we have a valid album art file?"));
    if (!present) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Could not make album art for %{public}@"),
              destination);
        return;
    }
    if (art.size() <= 0) {
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("File exists for album art but is 0 bytes: %{public}@"), artFile);
        return;
    }
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Adding DB entry to copy album art"));
    run.rowRoot = cardRoot;
    run.rowFormat = QStringLiteral("the cover of %@ by %@");
    run.rowName = album;
    run.rowArtist = artist;
    run.batch->insertItemFromImages(destination, art.size(), creationDate(art), artFile, card);
}

} // namespace library
