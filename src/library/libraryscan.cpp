#include "library/libraryscan.h"

#include "core/cardnames.h"
#include "core/log.h"
#include "library/location.h"
#include "library/transcoderules.h"
#include "platform/bookmarkdata.h"
#include "platform/foundationtext.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

namespace {

constexpr core::StatusRow kLibraryRow = core::StatusRow::Library;
constexpr core::StatusRow kAdditionalRow = core::StatusRow::Additional;

QString posixErrorDescription(int error) {
    return platform::fmt(QStringLiteral("Error Domain=NSPOSIXErrorDomain Code=%d \"%@\""), error,
                         QString::fromLocal8Bit(std::strerror(error)));
}

// Every "file://" removed: the form in which a location is a path of the file system.
QString fileWithoutFile(const QString& text) {
    QString out = text;
    out.remove(QStringLiteral("file://"));
    return out;
}

QDateTime creationDate(const QFileInfo& info) {
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

// The record as text for the log window.
QString describeRecord(const TrackRecord& record) {
    return platform::describe(record.toVariantMap());
}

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

    QSet<QString> metLocations;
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
    QHash<QString, QString> artistFolders, albumFolders;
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

// Opens scoped access to a track's file and closes it again on every path out of the track.
struct LibraryScan::AccessGuard {
    core::BookmarkList* bookmarks = nullptr;
    QUrl url;
    ~AccessGuard() {
        if (bookmarks && url.isValid())
            bookmarks->quivenLockBookmark(url);
    }
};

LibraryScan::LibraryScan(Library& library, core::SideDatabases& databases,
                         std::shared_ptr<const NameSanitiser> sanitiser, ScanThrottle& throttle,
                         ScanDrives& drives, ScanPlayerPicture& picture, CoverMaker* covers)
    : library_(library), databases_(databases), sanitiser_(std::move(sanitiser)), throttle_(throttle),
      drives_(drives), picture_(picture), covers_(covers) {}

LibraryScan::~LibraryScan() {
    shutDown();
    alive_.reset();
}

bool LibraryScan::stopRequested() const {
    return cancelled_.load() || library_.source.ctx().syncState().mustStop();
}

// Counts a scan as running for the life of the object, so the teardown can wait for it.
struct LibraryScan::Running {
    explicit Running(LibraryScan& scan) : scan(scan) { scan.enterScan(); }
    ~Running() { scan.leaveScan(); }
    LibraryScan& scan;
};

void LibraryScan::enterScan() {
    std::lock_guard lock(mutex_);
    ++running_;
    if (platform::SerialQueue* q = platform::SerialQueue::current())
        queuesUsed_.insert(q);
}

void LibraryScan::leaveScan() {
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
}

void LibraryScan::shutDown() {
    cancelled_.store(true);
    // A scan resting in a pause would wait for a timer the main loop may never run again; it
    // wakes, finds the scan cancelled and ends. The program's other scans rest no more either.
    throttle_.releaseAll();
    core::WorkQueues& queues = library_.source.ctx().queues();
    QSet<platform::SerialQueue*> used;
    {
        std::lock_guard lock(mutex_);
        used = queuesUsed_;
    }
    used.insert(&queues.scanItunes());
    used.insert(&queues.scanAdditional());
    // Scan work already queued runs now, finds the scan cancelled and returns at once; work
    // running may be waiting for the main thread, so the main thread keeps serving it.
    for (platform::SerialQueue* q : used) {
        if (q->isCurrent())
            continue;
        // A queue that already refuses new work (the program is quitting) is waited for until
        // it has nothing left; the others until a marker queued behind the scan work has run.
        auto drained = std::make_shared<std::atomic<bool>>(false);
        const bool marked = q->async([drained] { drained->store(true); });
        while (marked ? !drained->load() : !q->isIdle()) {
            if (platform::isMainThread())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            else
                QThread::msleep(5);
        }
    }
    std::unique_lock lock(mutex_);
    while (running_ > 0) {
        if (platform::isMainThread()) {
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            lock.lock();
        } else {
            idle_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
}

void LibraryScan::show(const std::function<void(core::StatusBoard&)>& update, int line) const {
    if (platform::isMainThread()) {
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Thread error line %d"), line);
        return;
    }
    update(library_.source.ctx().board());
}

QString LibraryScan::cardRoot(int card) const {
    return drives_.dapMountedDrive(card);
}

bool LibraryScan::acceptRow(const QString& key, const QString& target, const QString& root,
                            const QString& lowerCaseRoot, const std::function<QString()>& what) {
    // The forms checked are the stored ones, after the sanitiser: those must lie on the card. The
    // key is stored as the card compares names (core::cardNameKey).
    if (isUnderCardRoot(target, root) && isUnderCardRoot(key, lowerCaseRoot))
        return true;
    core::LogToWindow(
        library_.source.ctx().logWindow(),
        QStringLiteral("The place on the player for %@ would lie outside the card %@: %@. It will "
                       "not be copied."),
        what(), root, target);
    ++library_.source.ctx().syncState().syncErrorCount();
    return false;
}

// ---- the library scan ----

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
    const core::Settings& s = ctx.settings();
    run.xmlMode = !library_.source.nativeAccess();
    run.keepAlive = keepAlive;
    run.naming = NamingSettings::from(s);
    run.destinations = Destinations(run.naming);
    run.collectAlbumArt = s.flag(QStringLiteral("collectAlbumArt"));
    run.compressTarget = s.flag(QStringLiteral("compressTarget"));
    run.typeOfTranscode = s.text(QStringLiteral("typeOfTranscode"));
    run.compressRate = s.text(QStringLiteral("compressRate"));
    run.multiDAP = s.flag(QStringLiteral("multiDAP"));
    run.dapCode = s.dapCode();
    run.detailedTimeDisplay = s.flag(QStringLiteral("detailedTimeDisplay"));
    run.artSize =
        static_cast<int>(s.hasValue(QStringLiteral("artSize")) ? s.integer(QStringLiteral("artSize")) : 1500);
    run.hasInstalledScripts0004 = s.flag(QStringLiteral("hasInstalledScripts0004"));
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

    const QStringList playlists = library_.playlists.playlistsOfSync(true).value_or(QStringList());
    run.keepAliveMoment = ScanClock::now();

    for (const QString& id : playlists) {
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
        // Each file is entered once, by its first record in the first playlist that has it; the
        // later records of a location met before are not even built (nor their bookmarks made),
        // but count in the playlist's total as before.
        qint64 passedOver = 0;
        const LocationTest firstMeeting = [&run, &passedOver](const QString& location) {
            const qsizetype met = run.metLocations.size();
            run.metLocations.insert(location);
            if (run.metLocations.size() != met)
                return true;
            ++passedOver;
            return false;
        };
        const TrackRecords records =
            library_.tracks.tracksForPlaylistID(id, false, &indicator, true, {}, firstMeeting)
                .value_or(TrackRecords());
        // A stop while the tracks were read ends the scan here as at any track: the databases
        // must not keep a part of the library.
        if (stopRequested()) {
            stopScan(run, run.xmlMode);
            return;
        }

        run.estimateStart = run.lastPause = ScanClock::now();
        run.done = 0;
        run.total = records.size() + passedOver;
        const qint64 total = run.total;
        show(
            [&name, total](core::StatusBoard& board) {
                board.setBarValue(kLibraryRow, 0.0);
                board.setBarRange(kLibraryRow, board.snapshot().row(kLibraryRow).bar.minimum, double(total));
                board.setBarShown(kLibraryRow, true);
                board.setDetail(kLibraryRow,
                                platform::fmt(QStringLiteral("Checking \"%@\" & Artwork"), name));
                board.setBarText(kLibraryRow, QString());
            },
            __LINE__);

        for (const TrackRecord& record : records) {
            if (stopRequested()) {
                stopScan(run, run.xmlMode);
                return;
            }
            scanTrack(run, record);
        }
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Scanned %lld songs into database"), run.done);
    }
    // A stop that came while the playlists were listed ends the scan like one at a track.
    if (stopRequested()) {
        stopScan(run, run.xmlMode);
        return;
    }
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
          static_cast<qint64>(ctx.bookmarks().openCount()));
    state.libraryScanActive().store(false);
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

void LibraryScan::scanTrack(Run& run, const TrackRecord& record) {
    core::AppContext& ctx = run.ctx;
    core::LogWindowPort* window = ctx.logWindow();
    std::atomic<int>& errors = ctx.syncState().syncErrorCount();

    const auto now = ScanClock::now();
    if (now - run.keepAliveMoment > std::chrono::seconds(keepAliveSeconds)) {
        run.keepAliveMoment = now;
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Polling storage cards to keep DAP alive..."));
        if (run.keepAlive)
            drives_.pollDAPToKeepAlive();
    }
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
    // The location is decoded once for both of its path forms.
    const QString location = record.text(RecordKeys::Location);
    const std::optional<QString> decodedLocation = percentDecodeStrict(location);
    const QString sourcePath = Destinations::sourcePathForLocation(location, decodedLocation);
    const QString destination =
        run.destinations.destinationFileFromSong(record, sourcePath, root, podcastForm);
    if (run.podcasts) {
        platform::systemLog(QStringLiteral("FOund pc: %@"), record.text(RecordKeys::Location));
        platform::systemLog(QStringLiteral("Got a podcast"));
    }
    if (run.audiobooks)
        platform::systemLog(QStringLiteral("Got an audiobok"));

    bool readable = true;
    if (!record.contains(RecordKeys::Location)) {
        core::LogToWindow(
            window,
            QStringLiteral("The music database does not contain a file location for the song %@ by "
                           "%@ in the playlist %@:  %@  "),
            name, artist, run.playlistName, describeRecord(record));
        ++errors;
        return;
    }
    // A location that does not decode to a path names no file: the track is an error of its own.
    QString decodeError;
    const std::optional<QString> filePath = filePathFromLocation(location, decodedLocation, &decodeError);
    if (!filePath) {
        core::LogToWindow(window, QStringLiteral("Could not read a track '%@' by '%@' in playlist '%@': %@"),
                          name, artist, run.playlistName, decodeError);
        core::LogToWindow(window, QStringLiteral("'%@'will not be copied."), name);
        ++errors;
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

    qint64 fileSize = 0;
    // The file as this scan saw it: its copy later refuses a file that has changed since.
    core::SourceStamp scanned;
    {
        struct stat st {};
        const QByteArray native = QFile::encodeName(*filePath);
        int error = 0;
        if (::stat(native.constData(), &st) != 0)
            error = errno;
        else if (S_ISDIR(st.st_mode))
            error = EISDIR;
        if (error != 0) {
            core::LogToWindow(window,
                              QStringLiteral("Could not read a track '%@' by '%@' in playlist '%@': %@"),
                              name, artist, run.playlistName, posixErrorDescription(error));
            core::LogToWindow(window, QStringLiteral("'%@'will not be copied."), name);
            ++errors;
            readable = false;
        } else {
            fileSize = static_cast<qint64>(st.st_size);
            scanned = core::SourceStamp::of(st);
        }
    }
    QVariant sourceSize = fileSize;
    QVariant sizeToCopy = fileSize;

    const QDateTime date = record.value(RecordKeys::DateModified).toDateTime();
    const QString uuid = record.text(RecordKeys::PersistentID);

    if (run.xmlMode) {
        // The probe looks at the file system's path of the source, whichever URL form the
        // library file used for it.
        const QString path = fileWithoutFile(sourcePath);
        const QString duplicate =
            platform::fmt(QStringLiteral("%@ 1.%@"), platform::stringByDeletingPathExtension(path),
                          platform::pathExtension(path));
        if (QFileInfo::exists(duplicate)) {
            core::LogToWindow(
                window, QStringLiteral("A duplicate file was found for a song in playlist %@:  %@  %@  "),
                run.playlistID, sourcePath, duplicate);
            ctx.syncState().duplicatesFound().store(true);
        }
    }

    if (!library_.access.isInGrantedMusicFolder(sourcePath)) {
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

    QString key = destination;
    if (run.compressTarget && validFileForCompression(sourcePath, run.typeOfTranscode)) {
        const QString extension = transcodeExtension(run.typeOfTranscode, run.naming.capitalizeint);
        if (!extension.isEmpty())
            key = platform::fmt(QStringLiteral("%@.%@"), platform::stringByDeletingPathExtension(destination),
                                extension);
        const auto names = transcodeSizeRecordNames(ctx.cacheFolders().tempCompressDataLocation(), sourcePath,
                                                    run.compressRate, run.multiDAP, run.dapCode);
        if (names) {
            const TranscodeSizes sizes = readTranscodeSizeRecord(names, fileSize);
            sizeToCopy = sizes.sizeToCopy;
            sourceSize = sizes.sourceSize;
        }
    }

    if (!readable) {
        // The track still belongs on the card: without a row, its file there would count as
        // music the library no longer wants and be deleted (a music disk that is not mounted
        // would empty the player). A row without a size keeps what the card has at its place.
        run.rowRoot = root;
        run.rowFormat = QStringLiteral("the song %@ by %@");
        run.rowName = name;
        run.rowArtist = artist;
        run.batch->insertItemFromiTunes(destination, sourcePath, key, QVariant(), QVariant(), date, uuid,
                                        card, bookmark, name, artist, record.text(RecordKeys::Album),
                                        run.playlistName, record.value(RecordKeys::SampleRate).toLongLong());
        return;
    }
    run.rowRoot = root;
    run.rowFormat = QStringLiteral("the song %@ by %@");
    run.rowName = name;
    run.rowArtist = artist;
    if (!run.batch->insertItemFromiTunes(destination, sourcePath, key, sizeToCopy, sourceSize, date, uuid,
                                         card, bookmark, name, artist, record.text(RecordKeys::Album),
                                         run.playlistName, record.value(RecordKeys::SampleRate).toLongLong(),
                                         scanned))
        return;

    if (run.collectAlbumArt) {
        // The cover lies beside the track's ordinary destination, also for a podcast.
        const QString plain = podcastForm
                                  ? run.destinations.destinationFileFromSong(record, sourcePath, root, false)
                                  : destination;
        albumArt(run, record, filePath, card, root,
                 platform::stringByDeletingLastPathComponent(plain) + QStringLiteral("/folder.jpg"));
    }
    throttle_.scanThrottlePause(ScanThrottle::Left, run.lastPause);
    pace(run, record);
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

void LibraryScan::albumArt(Run& run, const TrackRecord& record, const std::optional<QString>& trackPath,
                           int card, const QString& cardRoot, const QString& destination) {
    // Each cache folder carries a digest of the name it stands for, so that two artists or
    // albums whose names share their ASCII letters (or have none) never share a cover.
    const QString artist = record.text(RecordKeys::Artist);
    const QString album = record.text(RecordKeys::Album);
    auto folderName = [](QHash<QString, QString>& met, const QString& name) {
        auto it = met.constFind(name);
        if (it == met.constEnd())
            it = met.insert(name, albumArtFolderName(name));
        return it.value();
    };
    const QString artFolder = run.artCache + folderName(run.artistFolders, artist) + QLatin1Char('/') +
                              folderName(run.albumFolders, album) + QLatin1Char('/');
    const QString artFile = artFolder + QStringLiteral("folder.jpg");

    // Every track of an album comes here: the cache file is looked at once, and again only after
    // this scan may have changed it (a stale cover deleted, a maker run that may have written).
    QFileInfo art(artFile);
    bool present = false;
    if (const auto seen = run.coverFiles.constFind(artFile); seen != run.coverFiles.constEnd()) {
        present = seen->has_value();
        if (present)
            art = **seen;
    } else {
        present = art.exists();
    }
    const QDateTime trackDate = record.value(RecordKeys::DateModified).toDateTime();
    if (present && trackDate.isValid() && art.lastModified() < trackDate) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral(
                  "The cache date for %{public}@ of %{public}@ is older than %{public}@ - deleting it."),
              artFile, art.lastModified(), trackDate);
        QFile::remove(artFile);
        art.refresh();
        present = art.exists();
    }
    if (!present) {
        if (!run.native)
            run.native = library_.source.nativeAccess() ? library_.source.nativeLibrary() : nullptr;
        if (!run.native) {
            logTo(
                LogChannel::Sync, LogLevel::Info,
                QStringLiteral("We have no library reference, so we are unable to ask iTunes for an image"));
        } else if (covers_) {
            const QByteArray image = libraryArtwork(run, record.text(RecordKeys::Location));
            // The folder is made only for a maker that may write into it: without a picture and
            // without the tool, every album would leave an empty folder in the cache.
            const bool extract = run.hasInstalledScripts0004 && trackPath;
            if ((extract || !image.isEmpty()) && !QDir().mkpath(artFolder))
                logTo(LogChannel::Sync, LogLevel::Error,
                      QStringLiteral("Could not create a folder for %{public}@ because %{public}@"),
                      artFolder, QStringLiteral("the folder could not be made"));
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Generating art file"));
            if (run.hasInstalledScripts0004) {
                if (trackPath)
                    covers_->genberateThubnailUsingFFMEGForTrack(*trackPath, artFile, run.artSize);
                if (!QFileInfo::exists(artFile))
                    covers_->generateThumbnailForImage(image, artFile, run.artSize);
            } else {
                covers_->generateThumbnailForImage(image, artFile, run.artSize);
            }
            // Without a picture and without the tool, no maker writes anything.
            if (extract || !image.isEmpty()) {
                art.refresh();
                present = art.exists();
            }
        }
    }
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

// ---- the additional music folder ----

bool LibraryScan::unlockAdditionalFolder() {
    return drives_.unlockSandboxDrive(100);
}

bool unlockAdditionalFolderFromBookmark(Library& library) {
    core::AppContext& ctx = library.source.ctx();
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Unlocking additional files bookmark"));
    const QByteArray data = ctx.settings().data(QStringLiteral("additionalFilesAccessData"));
    if (data.isEmpty()) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("There is no stored SandBox data entitlement saved for additional files"));
        library.access.setAdditionalFolderURL(QUrl());
        return false;
    }
    QString error;
    const auto path = platform::resolveBookmarkData(data, &error);
    if (!path) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Bogus stored SandBox entitlement saved for additional files"));
        library.access.setAdditionalFolderURL(QUrl());
        return false;
    }
    library.access.setAdditionalFolderURL(QUrl::fromLocalFile(*path));
    return true;
}

void LibraryScan::lockAdditionalFolder() {
    drives_.quivenLockSandboxDrive(100);
}

QString LibraryScan::additionalFolderPath() const {
    const QUrl url = library_.access.additionalFolderURL();
    if (url.isEmpty())
        return QString();
    const QString text = url.toString(QUrl::FullyEncoded);
    QString path = percentDecodeStrict(text).value_or(text);
    return fileWithoutFile(path);
}

bool LibraryScan::walkFolder(const QString& folder, const std::function<bool(const QString&)>& f) {
    if (!QFileInfo(folder).isDir() || !QDir(folder).isReadable()) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Could not build a directory enumerator"));
        return false;
    }
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Directory enumerator for %{public}@ is ok"),
          folder);
    // Hidden files and folders are part of the walk; links to folders are not followed, so the
    // walk stays inside the folder and ends.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!f(path))
            break;
    }
    return true;
}

qint64 LibraryScan::sizeOfAdditionalMusic() {
    qint64 total = 0;
    unlockAdditionalFolder();
    const QString folder = additionalFolderPath();
    if (folder.size() > 5) {
        struct statvfs vfs {};
        if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0) {
            logTo(LogChannel::Sync, LogLevel::Error,
                  QStringLiteral(
                      "Drive is not connected: Aborting database build from additional files location: "
                      "%{public}@"),
                  folder);
        } else {
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("localfilemanager ok"));
            walkFolder(folder, [&total](const QString& path) {
                const QFileInfo info(path);
                if (!info.exists())
                    logTo(LogChannel::Sync, LogLevel::Error,
                          QStringLiteral("Unable to stat file at %{public}@"), path);
                else if (!info.isDir())
                    total += info.size();
                return true;
            });
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Done enumerating directory"));
        }
    }
    lockAdditionalFolder();
    return total;
}

void LibraryScan::buildDatabaseFromAdditionalMusicOnSide(int side, int withSide, bool keepAlive) {
    Q_UNUSED(withSide);
    if (stopRequested())
        return;
    const Running running(*this);

    core::AppContext& ctx = library_.source.ctx();
    core::Settings& settings = ctx.settings();
    platform::systemLog(QStringLiteral("Building database from additional storage"));
    unlockAdditionalFolder();
    const QString folder = additionalFolderPath();
    if (folder.size() <= 5) {
        lockAdditionalFolder();
        settings.setValue(QStringLiteral("sizeOfAdditionalItems"), qint64(0));
        return;
    }
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Begin scanning the additional files directory for all files there"));
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0) {
        logTo(
            LogChannel::Sync, LogLevel::Error,
            QStringLiteral("Drive is not connected: Aborting database build from additional files location: "
                           "%{public}@"),
            folder);
        lockAdditionalFolder();
        return;
    }
    if (side == 1) {
        show(
            [](core::StatusBoard& board) {
                board.showBar(kAdditionalRow, 0.0, 100.0, 50.0);
                board.setDetail(kAdditionalRow, QStringLiteral("Scanning additional files..."));
            },
            __LINE__);
    }

    const NamingSettings naming = NamingSettings::from(settings);
    const Destinations destinations(naming);
    QString sortDescriptor = settings.text(QStringLiteral("sortDescriptor"));
    if (!settings.hasValue(QStringLiteral("sortDescriptor")))
        sortDescriptor = QStringLiteral("Album Artist");
    const bool removeThe = settings.flag(QStringLiteral("removeThe"));
    std::atomic<int>& errors = ctx.syncState().syncErrorCount();

    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Building a database based on files in card %{public}@"), folder);
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("localfilemanager ok"));
    qint64 total = 0;
    bool stopped = false;
    auto keepAliveMoment = ScanClock::now();
    QString rowRoot, rowPath;
    core::SideDatabases::UpsertBatch batch(databases_);
    batch.setFilter([this, &rowRoot, &rowPath](int, const QString& key, const QString& target) {
        return acceptRow(key, target, rowRoot, core::cardNameKey(rowRoot), [&rowPath] {
            return platform::fmt(QStringLiteral("the additional file %@"), rowPath);
        });
    });
    const bool walked = walkFolder(folder, [&](const QString& path) {
        const auto now = ScanClock::now();
        if (now - keepAliveMoment > std::chrono::seconds(keepAliveSeconds)) {
            keepAliveMoment = now;
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("Polling storage cards to keep DAP alive..."));
            if (keepAlive)
                drives_.pollDAPToKeepAlive();
        }
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Looking at %{public}@"), path);
        if (stopRequested()) {
            stopped = true;
            return false;
        }
        const QFileInfo info(path);
        if (!info.exists()) {
            logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Unable to stat file at %{public}@"),
                  path);
            return true;
        }
        if (info.isDir())
            return true;
        const qint64 size = info.size();
        total += size;
        if (info.fileName().startsWith(QLatin1Char('.')))
            return true;
        const QStringList parts = path.split(QLatin1Char('/'));
        if (parts.size() <= 2) {
            logTo(
                LogChannel::Sync, LogLevel::Info,
                QStringLiteral("Ignoring file %{public}@ because it does not have enough directory depth for "
                               "Artist, Album, Song"),
                path);
            return true;
        }
        const int letterIndex =
            letterIndexForSortKey(additionalFileSortWord(parts, sortDescriptor, removeThe));
        const int card = cardForLetterIndex(letterIndex, naming.cutoff);
        const QString root = cardRoot(card);
        if (size <= additionalMinimumSize) {
            logTo(LogChannel::Sync, LogLevel::Info,
                  QStringLiteral("Ignoring file %{public}@ because it is not big enough"), path);
            return true;
        }
        if (!isUsableCardRoot(root)) {
            core::LogToWindow(
                ctx.logWindow(),
                QStringLiteral("The additional file %@ belongs on card %d, which has no known place "
                               "(%@). It will not be copied."),
                path, card, root);
            ++errors;
            return true;
        }
        const QString destination = destinations.destinationForAdditionalFile(path, letterIndex, root);
        rowRoot = root;
        rowPath = path;
        batch.insertItemFromAdditional(destination, path, size, creationDate(info), card,
                                       core::SourceStamp::ofPath(path));
        return true;
    });
    if (stopped) {
        batch.discard();
        databases_.emptyDatabases();
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Must stop. Aborting"));
        lockAdditionalFolder();
        return;
    }
    batch.flush();
    if (walked)
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Done enumerating directory"));
    show(
        [](core::StatusBoard& board) {
            board.setBarRange(kAdditionalRow, 0.0, 100.0);
            board.setBarValue(kAdditionalRow, 100.0);
            board.setBarText(kAdditionalRow, QString());
            board.setDetail(kAdditionalRow, QStringLiteral("Done scanning additional files."));
        },
        __LINE__);
    lockAdditionalFolder();
    settings.setValue(QStringLiteral("sizeOfAdditionalItems"), total);
}

} // namespace library
