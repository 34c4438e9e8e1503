#include "media/artworkembedding.h"

#include "core/appcontext.h"
#include "core/log.h"
#include "core/sidedatabases.h"
#include "library/libraryscan.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace media {

namespace {

const QString kOperation = QStringLiteral("embedAutomationScriptTask");

// A source given as a file URL loses its scheme. Nothing else of the path is changed: the folder
// reaches the script exactly as it is named on disk.
QString withoutScheme(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^file:(//(localhost)?)?"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString path = text;
    path.remove(scheme);
    return path;
}

} // namespace

ArtworkEmbedding::ArtworkEmbedding(core::AppContext& ctx, core::SideDatabases& databases,
                                   library::SyncScans& scan)
    : ctx_(ctx), databases_(databases), scan_(scan), scripts_(ctx.locations().scripts()) {}

ArtworkEmbedding::~ArtworkEmbedding() {
    shutDown();
}

void ArtworkEmbedding::showProgress(const QString& text) const {
    ctx_.board().setProgressText(text);
}

void ArtworkEmbedding::embedArtButtonClicked() {
    core::UiPort* ui = ctx_.ui();
    if (!ui)
        return;
    core::Alert alert;
    alert.message = QStringLiteral("Embed Artwork");
    alert.informativeText = QStringLiteral(
        "Are you sure you want to embed album artwork into all the tracks that will sync?\n\nIf you choose "
        "yes, Quiven will run through each album you have already in the Quiven database and will instruct "
        "Kid3 to embed the Artwork that Quiven has extracted from iTunes into the files on this computer.\n\n"
        "Please make sure you have a backup of your music before proceeding.\n\nYou may enter a filter "
        "string "
        "below. Only albums or artists with the string in it will be processed");
    alert.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    alert.icon = core::AlertIcon::Warning;
    alert.textField = QStringLiteral("You must enter a filter here.");
    // "Yes" starts changing the user's music files: an alert closed unanswered means "No".
    alert.closedAnswer = 1;
    QString filter;
    if (ui->runAlertWithTextField(alert, filter) != 0)
        return;
    settingsWindow_->closeSettings();
    ctx_.board().setProgressText(QStringLiteral("Running Kid3..."));
    delay_.start(1000, [this, filter] { embedArtworkDelayed(filter); });
}

bool ArtworkEmbedding::embedArtworkDelayed(const QString& filterText) {
    const QString filter = filterText.isEmpty() ? QStringLiteral("/") : filterText;
    core::SyncState& sync = ctx_.syncState();
    // A sync rebuilds the side databases the walk reads, and the walk's scan would rebuild them
    // under the sync: whichever comes second does not start.
    if (sync.isSyncing() || !sync.tryClaimDatabases(core::DatabaseClaim::ArtworkEmbedding)) {
        const QString refusal = QStringLiteral("Artwork is not embedded while a sync is running.");
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("%@"), refusal);
        showProgress(refusal);
        return false;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->alive) {
            sync.releaseDatabases(core::DatabaseClaim::ArtworkEmbedding);
            return false;
        }
        ++state_->running;
    }
    std::shared_ptr<State> state = state_;
    const bool queued = ctx_.queues().dwnld().async([this, state, filter] {
        bool alive;
        {
            std::lock_guard lock(state->mutex);
            alive = state->alive;
        }
        if (alive)
            runJob(filter);
        std::lock_guard lock(state->mutex);
        // The last job queued gives the databases back.
        if (--state->running == 0)
            ctx_.syncState().releaseDatabases(core::DatabaseClaim::ArtworkEmbedding);
        state->idle.notify_all();
    });
    if (!queued) {
        // The program is quitting: the job will never run.
        std::lock_guard lock(state_->mutex);
        if (--state_->running == 0)
            sync.releaseDatabases(core::DatabaseClaim::ArtworkEmbedding);
        state_->idle.notify_all();
    }
    return queued;
}

void ArtworkEmbedding::runJob(const QString& filter) {
    // The claim keeps every sync out, so a stop request still set belongs to a sync that has
    // ended; left standing it would end this walk before its first album.
    ctx_.syncState().setMustStop(false);
    shownReason_.clear();
    showProgress(QStringLiteral("Tagging on side 1"));
    // A side that is not open refuses the scan's rows, and between syncs nothing holds the sides
    // open: a sync leaves them open within the program's run, a launch opens none. The job makes
    // them afresh as a sync does, so that its walk reads what its own scan entered, on tables
    // of this version, rather than what an earlier job left or a file without a table; and it
    // leaves open afterwards only the sides it found open.
    std::array<bool, 2> wasOpen{databases_.isOpen(1), databases_.isOpen(2)};
    databases_.deleteDB();
    for (int side : {1, 2}) {
        if (databases_.openDB(side))
            continue;
        const QString failure = platform::fmt(
            QStringLiteral("Artwork is not embedded: the database of side %d could not be opened."), side);
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("%@"), failure);
        showProgress(failure);
        closeUnlessOpenBefore(wasOpen);
        return;
    }
    // Both sides, the player kept awake; the scan returns when the side databases hold them.
    scan_.buildDatabaseFromiTunes(1, 1, true);
    int albums = 0;
    bool ended = false;
    for (int side = 1; side <= 2; ++side) {
        {
            std::lock_guard lock(state_->mutex);
            ended = !state_->alive;
        }
        if (ended)
            break;
        if (side == 2)
            showProgress(QStringLiteral("Tagging on side 2"));
        albums += embedAlbumArt(side, filter);
    }
    closeUnlessOpenBefore(wasOpen);
    if (ended)
        return;
    if (albums > 0 || ctx_.syncState().mustStop()) {
        showProgress(QStringLiteral("Completed tagging using Kid3"));
        return;
    }
    // The script ran for nothing: "Completed" would tell the user their files now carry covers.
    const QString none =
        filter == QLatin1String("/")
            ? QStringLiteral("No album was found to tag: Kid3 was not run.")
            : platform::fmt(QStringLiteral("No album matched the filter \"%@\": Kid3 was not run."), filter);
    core::LogToWindow(ctx_.logWindow(), QStringLiteral("%@"), none);
    showProgress(none);
}

void ArtworkEmbedding::closeUnlessOpenBefore(const std::array<bool, 2>& wasOpen) {
    for (int side : {1, 2})
        if (!wasOpen[side - 1])
            databases_.closeDB(side);
}

QString ArtworkEmbedding::albumFolderForPath(const QString& sourcePath) {
    QString path = withoutScheme(sourcePath);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

int ArtworkEmbedding::embedAlbumArt(int side, const QString& filter) {
    if (side != 1 && side != 2)
        return 0;
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Embed Artwork into Files. "));
    // Read in one unit of work and walk after it: a script may run for minutes, and holding the
    // side's queue meanwhile would hold every other user of the side with it.
    struct Row {
        QString source;
        QString artist;
        QString album;
    };
    QList<Row> rows;
    databases_.inDatabase(side, [&rows](platform::SqliteConnection& db) {
        platform::SqliteResult found = db.executeQuery(
            QStringLiteral("select sourceFile, artistName, albumName from `items` order by sourceFile"));
        while (found.next())
            rows.append({found.text(0), found.text(1), found.text(2)});
    });
    const auto stopped = [this] {
        if (ctx_.syncState().mustStop())
            return true;
        std::lock_guard lock(state_->mutex);
        return !state_->alive;
    };
    // The tracks of one album folder, by the cover the scan made for them: a folder may hold
    // tracks the library gives different artists or albums (a compilation), each with its own.
    const QString artCache = ctx_.cacheFolders().tempArtLocation();
    QString folder;
    QList<AlbumCover> covers;
    int calls = 0;
    const auto embedFolder = [&] {
        for (const AlbumCover& cover : std::as_const(covers)) {
            if (stopped())
                return;
            const QString albumName = folder.section(QLatin1Char('/'), -1);
            logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Processing album at: %{public}@"),
                  folder);
            showProgress(platform::fmt(QStringLiteral("Processing: %@"), albumName));
            QThread::msleep(albumPauseMs);
            doAlbumEmbed(folder, cover);
            ++calls;
        }
        covers.clear();
    };
    for (const Row& row : std::as_const(rows)) {
        if (stopped())
            break;
        const QString path = withoutScheme(row.source);
        // Rows known only on the player carry no source.
        if (path.isEmpty() || !path.contains(filter))
            continue;
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Processing %{public}@"), path);
        if (path.contains(QLatin1String("folder.jpg")))
            continue; // the cover's own row
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Has album art"));
        const QString trackFolder = albumFolderForPath(path);
        if (trackFolder.isEmpty())
            continue;
        // Consecutive tracks of one folder give one call per cover.
        if (trackFolder != folder) {
            embedFolder();
            folder = trackFolder;
        }
        const QString cover = library::albumArtCacheFile(artCache, row.artist, row.album);
        auto same = std::find_if(covers.begin(), covers.end(),
                                 [&cover](const AlbumCover& c) { return c.cover == cover; });
        if (same == covers.end())
            covers.append({cover, {path}});
        else
            same->tracks << path;
    }
    embedFolder();
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Done"));
    return calls;
}

ArtworkEmbedding::ScriptReport ArtworkEmbedding::readScriptOutput(const QString& output,
                                                                  const QString& errorOutput) {
    ScriptReport report;
    const QString marker = QString::fromLatin1(scriptLogMarker);
    const QString missing = QString::fromLatin1(missingCoverText);
    const QString missingAfterPath = QStringLiteral(": ") + missing;
    QString unmarked = errorOutput;
    for (QString line : output.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.startsWith(marker)) {
            unmarked += QLatin1Char('\n') + line;
            continue;
        }
        const QString text = line.mid(marker.size());
        if (text.size() > missingAfterPath.size() && text.endsWith(missingAfterPath))
            report.missingCovers << text.left(text.size() - missingAfterPath.size());
        else if (!text.trimmed().isEmpty())
            report.messages << text;
    }
    report.missingCoverUnmarked = unmarked.contains(missing);
    return report;
}

void ArtworkEmbedding::doAlbumEmbed(const QString& albumFolder, const AlbumCover& cover) {
    // The folder first, as scripts written for it alone expect; the cover and its tracks after it.
    const platform::ScriptResult r =
        scripts_.callHandler(QString::fromLatin1(scriptName), QString::fromLatin1(handlerName),
                             QStringList{albumFolder, cover.cover} + cover.tracks, scriptTimeoutMs);
    core::LogWindowPort* window = ctx_.logWindow();
    if (!r.started) {
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("%{public}s no AppleScript task error = %{public}@"), kOperation, r.error);
        core::LogToWindow(window, QStringLiteral("Unable to embed artwork to %@"), albumFolder);
        // Why, once: a missing or refused script is the same reason for every album after it.
        if (r.error != shownReason_) {
            core::LogToWindow(window, QStringLiteral("%@"), r.error);
            shownReason_ = r.error;
        }
        return;
    }
    const ScriptReport report = readScriptOutput(r.output, r.ok ? QString() : r.error);
    for (const QString& path : report.missingCovers)
        core::LogToWindow(window, QStringLiteral("Quiven was unable to extract artwork for %@"), path);
    // The older form counts only when the call failed, as a script's error.
    const bool unmarkedMissingCover = !r.ok && report.missingCovers.isEmpty() && report.missingCoverUnmarked;
    if (unmarkedMissingCover)
        core::LogToWindow(window, QStringLiteral("Quiven was unable to extract artwork for %@"), albumFolder);
    for (const QString& message : report.messages)
        core::LogToWindow(window, QStringLiteral("%@"), message);
    if (!r.ok) {
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("%{public}s AppleScript task error = %{public}@"),
              QStringLiteral("doAlbumEmbed"), r.error);
        // A script that failed without a word (ended, crashed, timed out) is told all the same.
        if (report.messages.isEmpty() && report.missingCovers.isEmpty() && !unmarkedMissingCover)
            core::LogToWindow(window, QStringLiteral("Embedding artwork for %@ failed: %@"), albumFolder,
                              r.error);
        return;
    }
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Result: %{public}@"), r.output);
}

void ArtworkEmbedding::shutDown() {
    delay_.cancel();
    {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
    }
    scripts_.cancel();
    std::unique_lock lock(state_->mutex);
    while (state_->running > 0) {
        if (platform::isMainThread()) {
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            lock.lock();
            state_->idle.wait_for(lock, std::chrono::milliseconds(5));
        } else {
            state_->idle.wait(lock);
        }
    }
}

} // namespace media
