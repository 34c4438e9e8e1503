#include "sync/sizecalculation.h"

#include "core/appcontext.h"
#include "core/log.h"
#include "library/destinations.h"
#include "library/location.h"
#include "platform/logging.h"
#include "player/drivenames.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace syncengine {

// Other sources of this library, compiled with this one as a single unit, define helpers of the
// same names: this file's own live in a namespace of their own.
namespace sizecalculation {
namespace {

const QString kLoading = QStringLiteral("Loading sizes of all music across storage locations...");
const QString kCalculating = QStringLiteral("Calculating sizes of all music across storage locations...");

template <typename... Args> void logInfo(const QString& format, Args&&... args) {
    logTo(LogChannel::General, LogLevel::Info, format, std::forward<Args>(args)...);
}

} // namespace
} // namespace sizecalculation

SizeCalculation::SizeCalculation(core::AppContext& ctx, library::Library& library, player::DriveNames& names,
                                 player::SideAccess& drives, SizeWindow& window, SizeDelays delays)
    : ctx_(ctx), library_(library), names_(names), drives_(drives), window_(window), delays_(delays) {}

SizeCalculation::~SizeCalculation() {
    shutDown();
    alive_.reset();
}

bool SizeCalculation::quitting() const {
    return quitting_.load();
}

// ---- requests ----

bool SizeCalculation::busy() const {
    if (requestPending())
        return true;
    std::lock_guard lock(mutex_);
    return pending_ > 0;
}

void SizeCalculation::calculateAllSizes() {
    if (!platform::isMainThread()) {
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired())
                calculateAllSizes();
        });
        return;
    }
    if (quitting())
        return;
    if (requestTimer_.isActive())
        sizecalculation::logInfo(
            QStringLiteral("A new request to calculate sizes has happened... Delaying calc again.."));
    requestTimer_.start(delays_.debounceMs, [this] { calculateAllSizesDelayed(); });
    sizecalculation::logInfo(QStringLiteral("Set calculate timer for 3 seconds..."));
}

void SizeCalculation::calculateAllSizesDelayed() {
    sizecalculation::logInfo(QStringLiteral("Calculating sizes..."));
    if (ctx_.syncState().sizeTaskRunning().load()) {
        sizecalculation::logInfo(
            QStringLiteral("Aborting a new sizes tack calculating all sizes in the iTunes library since its "
                           "already being calculated.."));
        return;
    }
    if (quitting())
        return;
    // Counted as queued from the timer's end on, before the playlist counts below, so that a sync
    // start looking from another thread sees the timer or the run.
    {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    const library::StopTest stop = [this] { return quitting(); };
    const auto all = library_.playlists.playlistIDs(false, stop).value_or(QStringList());
    const auto toSync = library_.playlists.playlistIDs(true, stop).value_or(QStringList());
    ctx_.board().setPlaylistCounts(platform::fmt(QStringLiteral("%lu"), quint64(all.size())),
                                   platform::fmt(QStringLiteral("%lu"), quint64(toSync.size())));
    if (core::SettingsWindowPort* window = ctx_.settingsWindow())
        window->setSortOrderEnabled(false);
    const bool queued = ctx_.queues().bcalc().async([this] {
        run();
        // Notified under the lock: once it is released the waiting destructor may go on, and
        // nothing here touches this object any more.
        std::lock_guard lock(mutex_);
        --pending_;
        changed_.notify_all();
    });
    if (!queued) {
        std::lock_guard lock(mutex_);
        --pending_;
        changed_.notify_all();
    }
}

// ---- the calculation ----

void SizeCalculation::run() {
    if (quitting())
        return;
    core::SyncState& state = ctx_.syncState();
    core::Settings& settings = ctx_.settings();
    Tally t;
    // The bar counts against the library's whole size in native mode; a library file gives none.
    if (library_.source.nativeAccess()) {
        if (const library::NativeLibraryPtr lib = library_.source.nativeLibrary())
            t.progressTotal = lib->allMediaItems().size();
    }

    state.sizesCalculating().store(true);
    state.sizeTaskRunning().store(true);
    core::StatusBoard& board = ctx_.board();
    board.setProgressText(sizecalculation::kLoading);
    board.setGoEnabled(false);

    t.card1Size = cardSize(settings, 1);
    t.card2Size = cardSize(settings, 2);
    state.setOverallProgressNumberBy(0);
    publish(std::make_shared<const LetterTotals>(LetterTotals{}));
    t.lastRefresh = std::chrono::steady_clock::now();

    const library::StopTest stop = [this] { return quitting(); };
    const QStringList playlists = library_.playlists.playlistsOfSync(false, stop).value_or(QStringList());
    const auto bar = library::ProgressIndicator::onBatchBar();
    // Linux grants file access without bookmarks: asking for them would only cost a stat each.
    const bool bookmarks = ctx_.launch().isSandboxed;
    for (const QString& id : playlists) {
        if (quitting())
            break;
        ++t.playlistsBegun;
        if (t.playlistsBegun >= 3 && !t.hintShown && settings.get(core::keys::TotalSyncs) > 10) {
            t.hintShown = true;
            onMain([this] {
                window_.popOver(
                    core::HintAnchor::BatchBar,
                    QStringLiteral("Quiven is doing a lot of playlist scanning. You can speed this up "
                                   "by using the \"All Quiven Playlists\" playlist in order to reduce "
                                   "scan times.\nTake a look at the manual for details while you "
                                   "wait..."),
                    QStringLiteral("Show me"), [this] { window_.showHelp(); });
            });
        }
        pauseForThrottle();
        if (quitting())
            break;
        board.setProgressText(sizecalculation::kLoading);
        board.setGoEnabled(false);
        const library::TrackRecords records =
            library_.tracks.tracksForPlaylistID(id, false, &bar, bookmarks, stop)
                .value_or(library::TrackRecords());
        board.setBatchBarShown(true);
        board.setBatchBar(0.0, double(t.progressTotal));
        board.setProgressText(sizecalculation::kCalculating);
        for (const library::TrackRecord& record : records) {
            if (quitting())
                break;
            countTrack(t, record);
        }
    }
    if (!quitting())
        countAdditionalFolder(t);

    board.setBatchBarShown(false);
    board.setBatchBar(0.0, 0.0);
    if (quitting()) {
        // The program is ending: half-counted totals are never published as complete.
        state.sizeTaskRunning().store(false);
        state.sizesCalculating().store(false);
        return;
    }

    for (int i = 0; i < kLetterBuckets; ++i)
        sizecalculation::logInfo(QStringLiteral("Letter: %{public}@ %{public}@"),
                                 library::letterFolderForIndex(i), t.letters[i]);
    if (t.failures > 0)
        sizecalculation::logInfo(QStringLiteral("Quiven was unable to read the file size of %lld files."),
                                 t.failures);

    publish(std::make_shared<const LetterTotals>(t.letters));
    state.sizeTaskRunning().store(false);

    if (t.failures > 0)
        deferredErrorsStattingAlert(t.failures);

    onMain([this] {
        split_->updateDistributionWithValue(
            static_cast<int>(ctx_.settings().get(core::keys::Cutoff)));
        if (core::SettingsWindowPort* window = ctx_.settingsWindow())
            window->setSortOrderEnabled(true);
    });

    const quint64 overall = state.overallProgressNumber();
    sizecalculation::logInfo(
        QStringLiteral("Overall size of the music to be copied is %0.0llu bytes or %{public}@"), overall,
        core::sizeAsString(overall));

    state.sizesCalculating().store(false);
    state.sizesReady().store(true);

    onMain([this] {
        ctx_.board().setProgressText(QStringLiteral("Done calculating sizes."));
        go_->updateGoButtonWith(QStringLiteral("GO"), false, true, QStringLiteral("Done calculating sizes"));
        window_.bindTableView();
    });
}

void SizeCalculation::pauseForThrottle() {
    const double seconds = ctx_.settings().get(core::keys::SlowWaitTimer);
    if (ctx_.launch().cpuCount >= 3 || !(seconds > 0))
        return;
    // A pause of its own: the library scan's pauses belong to a sync and are released by it.
    std::unique_lock lock(mutex_);
    ++resting_;
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return quitting(); });
    --resting_;
}

int SizeCalculation::pausesResting() const {
    std::lock_guard lock(mutex_);
    return resting_;
}

void SizeCalculation::countTrack(Tally& t, const library::TrackRecord& record) {
    ++t.visited;
    postBarValue(t.visited, t.progressTotal);
    if (!record.contains(u"Location"))
        return;
    const QString location = record.text(u"Location");
    QString reason;
    const std::optional<QString> path = library::filePathFromLocation(location, &reason);
    // A file is counted once, whichever form of file URL names it.
    const QString counted = path.value_or(location);
    if (t.counted.contains(counted))
        return;
    // The shared folder is a place on disk (the MTP batch asks for access to it), so it is made
    // from decoded paths: "My%20Music" names no folder.
    if (path)
        narrowCommonRoot(*path);
    // Counted even when its size cannot be read, so a later playlist does not try it again.
    t.counted.insert(counted);

    const std::optional<QString> sortKey = library::Destinations::getSortKeyFromPath(record);
    if (!sortKey) {
        sizecalculation::logInfo(QStringLiteral("could not get artist from path"));
        return;
    }
    if (sortKey->isEmpty()) {
        sizecalculation::logInfo(QStringLiteral("Got a null or zero length artist while iterating songs"));
        return;
    }
    const int bucket = library::letterIndexForSortKey(*sortKey);
    quint64 size = 0;
    if (!path) {
        reportUnreadable(t, record.text(u"Name"), QString(location).remove(QStringLiteral("file://")),
                         reason);
    } else {
        struct stat st {};
        bool found = ::stat(QFile::encodeName(*path).constData(), &st) == 0;
        const int error = errno;
        // As the library scan finds it: a file spelt in the other Unicode normal form is the one.
        if (!found && error == ENOENT)
            if (const std::optional<QString> other = library::pathInOtherNormalForm(*path))
                found = ::stat(QFile::encodeName(*other).constData(), &st) == 0;
        if (found)
            size = static_cast<quint64>(st.st_size);
        else
            reportUnreadable(t, record.text(u"Name"), *path, qt_error_string(error));
    }
    addToLetter(t, bucket, size);
    refreshTitlesIfDue(t);
}

void SizeCalculation::countAdditionalFolder(Tally& t) {
    // Opening side 100 also hands the library the folder's location; the access stays open.
    drives_.unlockSandboxDrive(100);
    const QUrl url = library_.access.additionalFolderURL();
    if (url.isEmpty())
        return;
    const QString text = url.toString(QUrl::FullyEncoded);
    QString folder = library::percentDecodeStrict(text).value_or(text);
    folder.remove(QStringLiteral("file://"));
    if (folder.size() <= 5)
        return;
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0)
        return;
    const core::Settings& settings = ctx_.settings();
    // The additional-folder scan of a sync reads an absent sort field the same way, without storing it.
    const QString sortDescriptor = settings.has(core::keys::SortDescriptor)
                                       ? settings.get(core::keys::SortDescriptor)
                                       : QStringLiteral("Album Artist");
    const bool removeThe = settings.get(core::keys::RemoveThe);
    // Hidden files and folders are walked; links to folders are not followed, so the walk ends.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && !quitting()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.exists() || info.isDir() || info.fileName().startsWith(QLatin1Char('.')))
            continue;
        const QStringList parts = entry.split(QLatin1Char('/'));
        if (parts.size() <= 2)
            continue;
        const int bucket =
            library::letterIndexForSortKey(library::additionalFileSortWord(parts, sortDescriptor, removeThe));
        addToLetter(t, bucket, static_cast<quint64>(std::max<qint64>(info.size(), 0)));
        refreshTitlesIfDue(t);
    }
}

void SizeCalculation::addToLetter(Tally& t, int bucket, quint64 size) {
    t.letters[bucket] += size;
    ctx_.syncState().incrimentOverallProgressNumberBy(size);
}

void SizeCalculation::reportUnreadable(Tally& t, const QString& name, const QString& path,
                                       const QString& reason) {
    // Counted here only: these are not errors of a sync, so no sync is halted for them.
    ++t.failures;
    core::LogToWindow(ctx_.logWindow(), QStringLiteral("#ERROR:  %@  %@"),
                      platform::fmt(QStringLiteral("Cant get info on: %@ at %@"), name, path), reason);
}

void SizeCalculation::narrowCommonRoot(const QString& filePath) {
    std::lock_guard lock(mutex_);
    // Once the root is a folder ("/m/a/"), a path that starts with it leaves it as it is: the
    // component rule below would give the same folder back, at the cost of splitting both.
    if (commonMusicRoot_.endsWith(QLatin1Char('/')) && filePath.startsWith(commonMusicRoot_))
        return;
    if (commonMusicRoot_.isNull())
        commonMusicRoot_ = filePath;
    else if (!path(commonMusicRoot_, filePath))
        commonMusicRoot_ = commonPathWith(commonMusicRoot_, filePath);
}

QString SizeCalculation::commonMusicRoot() const {
    std::lock_guard lock(mutex_);
    return commonMusicRoot_;
}

void SizeCalculation::publish(LettersSnapshot letters) {
    std::lock_guard lock(mutex_);
    letters_ = std::move(letters);
}

LettersSnapshot SizeCalculation::c_letters() const {
    std::lock_guard lock(mutex_);
    return letters_;
}

void SizeCalculation::refreshTitlesIfDue(Tally& t) {
    const auto now = std::chrono::steady_clock::now();
    if (now - t.lastRefresh <= std::chrono::milliseconds(delays_.titleRefreshMs))
        return;
    t.lastRefresh = now;
    const CardSums sums =
        cardSums(&t.letters, static_cast<int>(ctx_.settings().get(core::keys::Cutoff)));
    for (int side : {1, 2}) {
        const CardTitle title = cardTitle(names_.dapMountedShortDriveForDisplay(side), sums.forSide(side),
                                          side == 1 ? t.card1Size : t.card2Size);
        showCardTitle(ctx_.board(), side, title);
    }
}

void SizeCalculation::postBarValue(qint64 visited, qint64 total) {
    ctx_.board().setBatchBar(double(visited), double(total));
}

// ---- paths ----

QStringList SizeCalculation::pathComponents(const QString& p) {
    QStringList parts;
    if (p.isEmpty())
        return parts;
    const QStringList segments = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (p.startsWith(QLatin1Char('/')))
        parts << QStringLiteral("/");
    parts += segments;
    if (p.endsWith(QLatin1Char('/')) && !segments.isEmpty())
        parts << QStringLiteral("/");
    return parts;
}

bool SizeCalculation::path(const QString& a, const QString& b) {
    if (a.isNull() || b.isNull())
        return false;
    const QStringList outer = pathComponents(a);
    if (outer.isEmpty()) {
        sizecalculation::logInfo(QStringLiteral("Being asked to find nil"));
        return false;
    }
    const QStringList inner = pathComponents(b);
    if (inner.isEmpty()) {
        sizecalculation::logInfo(QStringLiteral("Being asked to find nil"));
        return true;
    }
    if (outer.size() > inner.size())
        return false;
    for (qsizetype i = 0; i < outer.size(); ++i)
        if (outer.at(i) != inner.at(i))
            return false;
    return true;
}

QString SizeCalculation::commonPathWith(const QString& a, const QString& b) {
    const QString root = QStringLiteral("/");
    if (a.isNull() || b.isNull() || a == root || b == root)
        return root;
    const QStringList x = pathComponents(a), y = pathComponents(b);
    if (x.isEmpty() || y.isEmpty())
        return root;
    QString common = root;
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 1; i < n; ++i) {
        if (x.at(i) != y.at(i))
            break;
        common += x.at(i) + root;
    }
    return common;
}

// ---- the shell ----

void SizeCalculation::deferredErrorsStattingAlert(qint64 count) {
    platform::mainAfter(delays_.errorAlertMs, [this, alive = std::weak_ptr<int>(alive_), count] {
        core::UiPort* ui = alive.expired() ? nullptr : ctx_.ui();
        if (!ui)
            return;
        core::Alert alert;
        alert.message = QStringLiteral("Music files missing/inaccessible");
        alert.informativeText = platform::fmt(
            QStringLiteral(
                "Quiven was unable to find the music files for %lld tracks in your playlists. Your "
                "library may reference songs on drives that are not connected, or songs that have "
                "been moved/deleted...\n\nYou should fix these issues before syncing by finding the "
                "files in the Music app or removing them from the playlists.\n\nSee the error log "
                "window for more details."),
            count);
        alert.buttons = {QStringLiteral("Continue")};
        ui->runAlert(alert);
    });
}

void SizeCalculation::onMain(std::function<void()> work) const {
    platform::mainAsync([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (!alive.expired())
            work();
    });
}

void SizeCalculation::quit() {
    requestTimer_.cancel();
    {
        std::lock_guard lock(mutex_);
        quitting_.store(true);
    }
    changed_.notify_all();
}

void SizeCalculation::shutDown() {
    quit();
    // A run may ask the main thread for something (the folder's access warning): while this
    // waits such a hop is refused, so the two never wait for each other.
    platform::MainThreadWaiting waiting;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == 0; });
}

} // namespace syncengine
