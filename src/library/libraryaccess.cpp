/*
 * Gets the user's music library into the shared LibrarySource, either as a native snapshot or as a
 * parsed library file, depending on nativeAccess(). Background reads run on detached threads and
 * hand their result to the main thread, where takeNativeLibrary or applyLoaded installs it; a weak
 * pointer to alive_ tells those blocks whether the object still exists. readBegan and readEnded
 * bracket such reads, so others can wait for them or queue work behind them. An export goes from a
 * script through exportEnded into a normal file load, and ends by setting exportLock_ to 1. Access
 * to the music folder is counted on the lockr queue, while readMutex_ and mutex_ guard the
 * remaining shared values.
 */
#include "library/libraryaccess.h"

#include "core/log.h"
#include "library/libraryxmlreader.h"
#include "library/location.h"
#include "library/playlists.h"
#include "library/tracklists.h"
#include "platform/bookmarkdata.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <thread>

#include <pthread.h>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

namespace {
// Shown at the end of a file load whether it worked or failed, and also in native mode where no
// file is read, so the progress line never stays at "Loading".
const QString kLibraryLoaded = QStringLiteral("iTunes library loaded...");
const QString kOperationName = QStringLiteral("LibraryAccess::saveMusicAppLibrary");
// The native read's own thread, as ps and the debugger show it.
constexpr char kReadThreadName[] = "library read";
} // namespace

// ---- ConditionLock ----

void ConditionLock::setCondition(int condition) {
    {
        // The value changes under the mutex, so a waiter cannot miss it between testing its
        // predicate and going to sleep. The braces release the mutex before the notify, so woken
        // threads need not block on it straight away.
        std::lock_guard lock(mutex_);
        condition_ = condition;
    }
    cv_.notify_all();
}

// The value may be out of date as soon as it is returned; code that must act on a change uses
// waitForCondition.
int ConditionLock::condition() const {
    std::lock_guard lock(mutex_);
    return condition_;
}

// Returns true at once if the condition already has the value, and false if the timeout passes
// first. The predicate absorbs spurious wake-ups, and the match is exact: a wait for 1 is not
// ended by 2.
bool ConditionLock::waitForCondition(int condition, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return condition_ == condition; });
}

// ---- LibraryAccess ----

LibraryAccess::LibraryAccess(LibrarySource& source, Playlists& playlists, TrackLists& tracks)
    : source_(source), playlists_(playlists), tracks_(tracks), scripts_(source.ctx().locations().scripts()) {}

// Expires the weak pointers held by blocks still on their way to the main thread, which then
// return without touching this object. Since they test it on the main thread, destruction belongs
// there too; elsewhere it could fall between their test and their use of the members.
LibraryAccess::~LibraryAccess() {
    alive_.reset();
}

core::StatusBoard& LibraryAccess::board() const {
    return source_.ctx().board();
}

// Synchronous open: the caller's thread does the whole read. A library that is already open counts
// as success and is not read again, so this never refreshes a snapshot;
// reloadNativeLibraryInBackground does that.
bool LibraryAccess::openNativeLibrary(bool abortOnChange, QString* error) {
    if (source_.nativeLibrary())
        return true;
    // Native access being off is not reported as an error: the result is false and *error is left
    // as the caller had it.
    if (!source_.nativeAccess())
        return false;
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Loading media library"));
    QString reason;
    NativeLibraryPtr lib;
    if (source_.nativeFactory())
        lib = source_.nativeFactory()(&reason);
    else
        reason = QStringLiteral("No native music library is available.");
    return takeNativeLibrary(lib, reason, abortOnChange, error);
}

// The callback may run before this method returns, when the open can be settled on the spot, or
// later on the main thread after the read. Callers must be ready for both orders.
void LibraryAccess::openNativeLibraryInBackground(bool abortOnChange,
                                                  std::function<void(bool opened)> opened) {
    // Without a locator there is no separate step that picks the library ahead of the read, so the
    // open is done synchronously; the other two cases have nothing to read and return quickly.
    if (source_.nativeLibrary() || !source_.nativeAccess() || !source_.nativeLocator()) {
        const bool ok = openNativeLibrary(abortOnChange);
        if (opened)
            opened(ok);
        return;
    }
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Loading media library"));
    // Which library to read is settled here, where its questions may be asked.
    NativeLibraryFactory read = source_.nativeLocator()();
    // Counted before the thread exists, so a whenLibraryRead or waitForLibraryRead made right
    // after this call already sees the read in flight.
    readBegan();
    // A thread of its own rather than a queue: a quit never waits for the read (a queue is
    // drained and joined), and the read touches nothing but its own copy of the path, so it may
    // outlive everything else. Its result is dropped once this object is gone.
    std::thread([this, alive = std::weak_ptr<int>(alive_), read = std::move(read), abortOnChange,
                 opened = std::move(opened)]() mutable {
        ::pthread_setname_np(::pthread_self(), kReadThreadName);
        QString reason;
        NativeLibraryPtr lib = read(&reason);
        platform::mainAsync(
            [this, alive, lib = std::move(lib), reason, abortOnChange, opened = std::move(opened)] {
                if (alive.expired())
                    return;
                // Someone who could not wait (a sync's start) may have opened one meanwhile: theirs
                // stays, so no reader sees the snapshot change under it.
                const bool ok =
                    source_.nativeLibrary() ? true : takeNativeLibrary(lib, reason, abortOnChange, nullptr);
                // takeNativeLibrary can return false with the library already installed, when the
                // folders moved and abortOnChange is set. The second test covers that: an error is
                // kept only if no library is in place.
                setLibraryReadError(ok || source_.nativeLibrary() ? QString() : reason);
                if (opened)
                    opened(ok);
                // Last, so that functions queued by whenLibraryRead find the library, the error
                // text and the effects of the callback already in place.
                readEnded();
            });
    }).detach();
}

// Unlike the open, this reads even when a library is loaded and replaces it on success. A failure
// leaves both the old snapshot and the stored read error as they were, and is reported through the
// log and the callback.
void LibraryAccess::reloadNativeLibraryInBackground(std::function<void(bool reloaded)> reloaded) {
    NativeLibraryFactory read;
    // With native access off, read stays empty and the call ends below with false. With a locator
    // the choice of library is made here and just the read goes to the thread; without one, the
    // factory itself runs there.
    if (source_.nativeAccess())
        read = source_.nativeLocator() ? source_.nativeLocator()() : source_.nativeFactory();
    if (!read) {
        if (reloaded)
            reloaded(false);
        return;
    }
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Loading media library"));
    readBegan();
    // On a thread of its own, as the first open: see there.
    std::thread([this, alive = std::weak_ptr<int>(alive_), read = std::move(read),
                 reloaded = std::move(reloaded)]() mutable {
        ::pthread_setname_np(::pthread_self(), kReadThreadName);
        QString reason;
        NativeLibraryPtr lib = read(&reason);
        platform::mainAsync([this, alive, lib = std::move(lib), reason, reloaded = std::move(reloaded)] {
            if (alive.expired())
                return;
            // A file caught half written is no library: the one read before stays.
            const bool ok = lib && takeNativeLibrary(lib, reason, false, nullptr);
            // A null lib never reached takeNativeLibrary, which would have logged the same
            // failure, so it is logged here once.
            if (!ok)
                logTo(LogChannel::General, LogLevel::Error,
                      QStringLiteral("Unable to load Music Library: %{public}@"), reason);
            if (reloaded)
                reloaded(ok);
            readEnded();
        });
    }).detach();
}

// Installs a freshly read library and compares its folders with the ones remembered in the
// settings. False means either that lib was null or that the folders moved while abortOnChange was
// set; only in the first case is *error filled.
bool LibraryAccess::takeNativeLibrary(const NativeLibraryPtr& lib, const QString& reason, bool abortOnChange,
                                      QString* error) {
    if (!lib) {
        // A library that cannot be opened is an ordinary failure, not a reason to end the process:
        // every caller treats it as a failed open and carries on.
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Unable to load Music Library: %{public}@"), reason);
        if (error)
            *error = reason;
        return false;
    }
    // Installed before the folder check, so the new snapshot is in place even when the method
    // returns false further down because of a move.
    source_.setNativeLibrary(lib);

    const QUrl media = lib->mediaFolderLocation();
    const QUrl music = lib->musicFolderLocation();
    // The URLs are compared and stored in percent-encoded form, so both sides of the comparison
    // below have the same spelling; decoding is left to the alert.
    const QString mediaText =
        media.isEmpty() ? QStringLiteral("Unknown.") : QString::fromUtf8(media.toEncoded());
    const QString musicText =
        music.isEmpty() ? QStringLiteral("Unknown.") : QString::fromUtf8(music.toEncoded());
    core::Settings& s = source_.ctx().settings();
    const QString storedMedia = s.get(core::keys::NativeMediaFolderLocation);
    const QString storedMusic = s.get(core::keys::NativeMusicFolderLocation);
    bool changed = false;
    if (!media.isEmpty() && !music.isEmpty()) {
        if (!storedMedia.isEmpty() && !storedMusic.isEmpty()) {
            changed = storedMedia != mediaText || storedMusic != musicText;
        } else if (storedMedia.isEmpty() && storedMusic.isEmpty()) {
            s.set(core::keys::NativeMediaFolderLocation, mediaText);
            s.set(core::keys::NativeMusicFolderLocation, musicText);
            source_.saveSettings();
        }
    } else {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral(
                  "MacOS returned nil when Quiven asked it for the locartion of the Music library and music "
                  "library media."));
    }
    if (changed) {
        // Raised here and not in the posted block, so the flag is already set when this method
        // returns, before the user has seen the alert.
        source_.ctx().syncState().setMustStop(true);
        // Posted, so the caller is not held up by an open alert. The texts are captured by value
        // because the locals are gone by the time the block runs.
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_), abortOnChange, musicText, mediaText] {
            if (alive.expired())
                return;
            showLocationChangeAlert(abortOnChange, musicText, mediaText);
        });
        if (abortOnChange)
            return false;
    }
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("Opened the MacOS music library V%ld.%ld and found %ld playlists and %ld items"),
          static_cast<qint64>(lib->apiMajorVersion()), static_cast<qint64>(lib->apiMinorVersion()),
          static_cast<qint64>(lib->allPlaylists().size()), static_cast<qint64>(lib->allMediaItems().size()));
    return true;
}

// Native counterpart of the track count that applyLoaded shows in file mode. With no snapshot, or
// with native access off, the count on the board is left alone.
void LibraryAccess::showNativeTrackCount() const {
    const NativeLibraryPtr lib = source_.nativeLibrary();
    if (!lib || !source_.nativeAccess())
        return;
    // The music tracks with a file, as the library file's "Music" playlist counts them in the
    // other mode.
    qint64 tracks = 0;
    for (const NativeMediaItem& item : lib->allMediaItems())
        if (item.mediaKind == MediaKind::Song && item.locationType == LocationType::File && !item.location.isEmpty())
            ++tracks;
    board().setTrackCount(platform::fmt(QStringLiteral("%lu"), tracks));
}

void LibraryAccess::showLocationChangeAlert(bool abortOnChange, const QString& music, const QString& media) {
    auto shown = [](const QString& text) {
        QString t = percentDecodeStrict(text).value_or(text);
        t.remove(QStringLiteral("file://"));
        return t;
    };
    core::Alert alert;
    alert.message = QStringLiteral("Media folder/music folder changed");
    if (abortOnChange) {
        source_.ctx().syncState().setMustStop(true);
        alert.buttons = {QStringLiteral("Abort")};
        alert.informativeText = platform::fmt(
            QStringLiteral(
                "Your Music location has changed since you opened Quiven\nIn order to preserve your music on "
                "your DAP, Quiven will now Abort\nNew Library:\n%@\nNew Media:\n%@\n\nQuiven will now quit "
                "so "
                "you can run your music app and then re-run Quiven."),
            shown(music), shown(media));
    } else {
        alert.buttons = {QStringLiteral("OK"), QStringLiteral("Quit!")};
        // "OK" accepts the new locations for good; a warning closed unanswered accepts nothing.
        alert.closedAnswer = 1;
        alert.informativeText = platform::fmt(
            QStringLiteral(
                "Warning: The last time you ran Quiven your music and/or media was in a different location.\n"
                "Please make sure you are using the right library!\nNew Library:\n%@\nNew "
                "Media:\n%@\n\nClick "
                "Quit now to check your Music app, or click OK if you made this change..."),
            shown(music), shown(media));
    }
    // The answer is the button's position: 0 is the first button and 1 is "Quit!". With no user
    // interface the answer counts as 0, so the new locations are stored without a question.
    const int answer = source_.ctx().ui() ? source_.ctx().ui()->runAlert(alert) : 0;
    if (answer == 0) {
        core::Settings& s = source_.ctx().settings();
        s.set(core::keys::NativeMusicFolderLocation, music);
        s.set(core::keys::NativeMediaFolderLocation, media);
        source_.saveSettings();
    } else {
        source_.shell().quitTheAppOutright();
        source_.ctx().syncState().setMustStop(true);
    }
}

// Parses on the calling thread and uses no member state. A null model means failure, with the
// reason in *error.
LibraryModelPtr LibraryAccess::readLibraryFile(const QString& path, QString* error) {
    return LibraryXmlReader::readFile(path, error);
}

// May be called from any thread. On the main thread it returns at once and done runs later, after
// a background read; on another thread it reads right there and returns after the result has been
// applied. Where done runs, it runs on the main thread.
void LibraryAccess::loadItunesDataFromLocation(const QString& path, std::function<void(bool)> done) {
    const bool onMain = platform::isMainThread();
    bool proceed = false;
    // Runs on the main thread because it updates the status board. proceed stays false in native
    // mode, where there is no file to read, and for an empty path.
    auto begin = [&] {
        board().setProgressText(QStringLiteral("Loading iTunes library..."));
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Opening library at %{public}@"), path);
        if (source_.nativeAccess()) {
            board().setProgressText(kLibraryLoaded);
            return;
        }
        if (path.isEmpty())
            return;
        proceed = true;
    };
    if (onMain)
        begin();
    else
        platform::mainSync(begin);
    if (!proceed) {
        // The mode doubles as the result: native mode reports true because nothing had to be
        // loaded, and an empty path in file mode reports false.
        if (done && onMain)
            done(source_.nativeAccess());
        else if (done)
            platform::mainSync([&] { done(source_.nativeAccess()); });
        return;
    }
    // Access to the music folder has to be open before the read starts, since the library file may
    // lie inside it. A failure to open it is only logged; the read then goes ahead and reports its
    // own result.
    unlockiTunesXML();
    // Numbers the loads in the order they start, so the latest start wins whichever read finishes
    // first. If load 1 is slow and load 2 begins meanwhile, load 1 later finds the counter at 2
    // and is dropped.
    const quint64 generation = ++loadGeneration_;
    readBegan();
    if (onMain) {
        // A thread of its own rather than a queue, for the reason the native read has one: the
        // file may be on a slow disk or still being written, and a quit or a teardown that joined
        // the read would wait for it. The read touches nothing but its own copy of the path; its
        // result is dropped once this object is gone.
        std::thread([this, alive = std::weak_ptr<int>(alive_), path, generation, done] {
            ::pthread_setname_np(::pthread_self(), kReadThreadName);
            QString error;
            LibraryModelPtr model = readLibraryFile(path, &error);
            platform::mainAsync([this, alive, path, model = std::move(model), error, generation, done] {
                if (!alive.expired())
                    applyLoaded(path, model, error, generation, done);
            });
        }).detach();
        return;
    }
    QString error;
    LibraryModelPtr model = readLibraryFile(path, &error);
    // Capturing by reference works because mainSync holds this thread until the block has run.
    // applyLoaded counts the read out itself, so the count is lowered here only when the block did
    // not run.
    if (!platform::mainSync([&] { applyLoaded(path, model, error, generation, done); }))
        readEnded(); // the main thread no longer answers: counted out here, nothing taken in
}

// Each call needs exactly one readEnded. A missing one leaves waitForLibraryRead looping until its
// giveUp says stop, and leaves queued functions waiting.
void LibraryAccess::readBegan() {
    std::lock_guard lock(readMutex_);
    ++readsInFlight_;
}

void LibraryAccess::readEnded() {
    // The waiting functions are moved out under the lock and called after it is released, because
    // one of them may start another read or call whenLibraryRead, and both take readMutex_ again.
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(readMutex_);
        if (readsInFlight_ > 0)
            --readsInFlight_;
        // With two reads in flight, the first to end brings the count from 2 to 1 and releases
        // nobody. Queued functions expect the main thread, so a read counted out on another thread
        // leaves them in the list.
        if (readsInFlight_ == 0 && platform::isMainThread())
            waiters.swap(readWaiters_);
    }
    readEnded_.notify_all();
    for (const std::function<void()>& then : waiters)
        then();
}

bool LibraryAccess::readingLibrary() const {
    std::lock_guard lock(readMutex_);
    return readsInFlight_ > 0;
}

// With no read in flight, then runs at once on the caller's thread; otherwise it runs on the main
// thread when the last read ends. The test and the push share one lock, so a read cannot end
// between them and leave the function stranded.
void LibraryAccess::whenLibraryRead(std::function<void()> then) {
    {
        std::lock_guard lock(readMutex_);
        if (readsInFlight_ > 0) {
            readWaiters_.push_back(std::move(then));
            return;
        }
    }
    then();
}

// Must not be called on the main thread: background reads are counted out there, so blocking it
// would hold up the very thing being waited for. giveUp is called with readMutex_ held and so must
// not call methods that take it, such as readingLibrary. False means giveUp ended the wait.
bool LibraryAccess::waitForLibraryRead(const std::function<bool()>& giveUp) {
    std::unique_lock lock(readMutex_);
    while (readsInFlight_ > 0) {
        if (giveUp && giveUp())
            return false;
        // The wait releases the mutex so readEnded can lower the count. The 250 ms limit is there
        // for giveUp, which nobody signals: a change in its answer is noticed within about that
        // time.
        readEnded_.wait_for(lock, std::chrono::milliseconds(250));
    }
    return true;
}

// Only the snapshot of the current mode counts: a library file loaded earlier does not make this
// true once native access is on.
bool LibraryAccess::libraryInPlace() const {
    return source_.nativeAccess() ? source_.nativeLibrary() != nullptr : source_.libraryXmlDictionary() != nullptr;
}

QString LibraryAccess::libraryReadError() const {
    std::lock_guard lock(readMutex_);
    return libraryReadError_;
}

// An empty text means there is no error to report.
void LibraryAccess::setLibraryReadError(const QString& error) {
    std::lock_guard lock(readMutex_);
    libraryReadError_ = error;
}

void LibraryAccess::applyLoaded(const QString& path, LibraryModelPtr model, const QString& error,
                                quint64 generation, const std::function<void(bool)>& done) {
    // Counted out last, once the library is in place and `done` has run: a start that waited for
    // the read then finds what the read gave.
    const auto ended = qScopeGuard([this] { readEnded(); });
    // A newer load was started meanwhile: its result is the one to show.
    if (generation != loadGeneration_.load()) {
        // False here means the result was superseded, not that the file was bad; the newer load
        // reports to its own callback.
        if (done)
            done(false);
        return;
    }
    core::AppContext& ctx = source_.ctx();
    if (!model) {
        const QString url = QUrl::fromLocalFile(path).toString();
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Could not load library: %{public}@"),
              url);
        // The library loaded before stays in use, so a half-written or damaged file never
        // empties the playlists; the user learns why the new data did not arrive.
        core::LogToWindow(ctx.logWindow(), QStringLiteral("Could not load library: %@ (%@)"), path, error);
        // Kept only when there is no library at all. If an earlier one is still in use, the
        // failure goes to the log window and the stored error is not changed.
        if (!source_.libraryXmlDictionary())
            setLibraryReadError(platform::fmt(QStringLiteral("%@ (%@)"), path, error));
        board().setProgressText(kLibraryLoaded);
        if (done)
            done(false);
        return;
    }
    // The model goes in first because the steps below work from source_: the playlist name, the
    // playlist counts, the track count and the sizes would otherwise describe the previous
    // library.
    source_.setLibraryXmlDictionary(model);
    setLibraryReadError(QString());
    // Has to precede the track count below, which looks the playlist up by this name.
    getMusicPlaylistName();
    QString folder = displayPathOfFolderURL(model->musicFolder());
    // A library that names no music folder is logged with the path of its own file instead.
    if (model->musicFolder().isEmpty())
        folder = path;
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Music file location: %{public}@"), folder);

    // The argument false counts all playlists and true just those set to sync. If no list can be
    // had, it counts as 0.
    const qint64 all = playlists_.playlistIDs(false).value_or(QStringList()).size();
    const qint64 toSync = playlists_.playlistIDs(true).value_or(QStringList()).size();
    board().setPlaylistCounts(platform::fmt(QStringLiteral("%lu"), all),
                              platform::fmt(QStringLiteral("%lu"), toSync));
    core::Settings& s = ctx.settings();
    // 30 playlists pass without a word and 31 bring the warning. The stored flag makes it appear
    // once, and it is set even when there is no user interface to show it.
    if (toSync > 30 && !s.get(core::keys::HasWarnedPlaylistSizes)) {
        core::Alert alert;
        alert.message = QStringLiteral("Warning");
        alert.buttons = {QStringLiteral("Continue")};
        alert.informativeText =
            QStringLiteral("You have a lot of ptlaylists set to sync.\n\nPlease be aware that the more "
                           "playlists you sync, the longer "
                           "Quiven will need to work each time you sync in order to check for "
                           "changes.\n\nConsider optimizing your "
                           "playlists so that there are fewer of them, and so that there is minimal "
                           "overlap.\n\nFor example: 20 "
                           "playlists each containging all of your music causes 20x the work for your computer");
        if (ctx.ui())
            ctx.ui()->runAlert(alert);
        s.set(core::keys::HasWarnedPlaylistSizes, true);
        source_.saveSettings();
    }
    const qint64 tracks = tracks_.countTracksForPlaylistNamed(musicPlaylistName());
    board().setTrackCount(platform::fmt(QStringLiteral("%lu"), tracks));
    source_.sizes().calculateAllSizes();
    board().setProgressText(kLibraryLoaded);
    if (done)
        done(true);
}

// The first playlist flagged as music gives the name, which can differ from "Music". A flagged
// playlist without a name gives "Undefined"; no model, or no flagged playlist, gives "Music". The
// search runs without mutex_, which is taken just to store the result.
void LibraryAccess::getMusicPlaylistName() {
    QString name = QStringLiteral("Music");
    if (const LibraryModelPtr model = source_.libraryXmlDictionary()) {
        for (const LibraryPlaylist& pl : model->playlists) {
            if (pl.music) {
                name = pl.hasName ? pl.name : QStringLiteral("Undefined");
                break;
            }
        }
    }
    std::lock_guard lock(mutex_);
    musicPlaylistName_ = name;
}

QString LibraryAccess::musicPlaylistName() const {
    std::lock_guard lock(mutex_);
    return musicPlaylistName_;
}

QString LibraryAccess::exportErrorText() const {
    std::lock_guard lock(mutex_);
    return exportErrorText_;
}

void LibraryAccess::setExportErrorText(const QString& text) {
    std::lock_guard lock(mutex_);
    exportErrorText_ = text;
}

// Returns before the export is done; the end is signalled by exportLock_ reaching 1. Nothing in
// this method lowers the condition, so a caller that means to wait must have set it to another
// value beforehand, or the wait ends at once.
void LibraryAccess::saveMusicAppLibrary() {
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("About to ask Music.app to export library"));
    const QString xmlPath = source_.libraryXmlPath();
    const QString scriptName = QStringLiteral("savemusicapplibrary.scpt");
    QString error;
    bool haveTask = false;
    // Both checks write their reason into error, which becomes the export error text below if
    // either one fails.
    if (scripts_.folder(&error).isEmpty()) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("%{public}s no Application Scripts folder error = %{public}@"), kOperationName,
              error);
    } else if (!platform::UserScripts::isRunnable(scripts_.scriptPath(scriptName), &error)) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("%{public}s no AppleScript task error = %{public}@"), kOperationName, error);
    } else {
        haveTask = true;
    }
    if (!haveTask) {
        if (setScriptRunBusy_)
            setScriptRunBusy_(false);
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("No post Playlists Script"));
        // Without a script nothing would ever open the lock and a sync waiting for the export
        // would wait for ever: the export ends here, failed, with the reason.
        setExportErrorText(error);
        exportLock_.setCondition(1);
        return;
    }
    // The completion runs on the scripts' queue, which this object's end joins: it must neither
    // touch the object there nor wait for the main thread, so it only hands the result over.
    scripts_.callHandlerAsync(scriptName, QStringLiteral("exportLibraryAt"), xmlPath, exportTimeoutMs_,
                              [this, alive = std::weak_ptr<int>(alive_)](const platform::ScriptResult& r) {
                                  // The result is copied into the posted block, since that block
                                  // runs after this callback has returned.
                                  platform::mainAsync([this, alive, r] {
                                      // Once the object is gone its lock is too: no wait on it is left to
                                      // end.
                                      if (!alive.expired())
                                          exportEnded(r);
                                  });
                              });
}

void LibraryAccess::exportEnded(const platform::ScriptResult& r) {
    if (!r.ok) {
        // Stored before the condition is set, so a thread woken by the lock already finds the
        // reason.
        setExportErrorText(r.error);
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Script execution failed with error: %{public}@"), r.error);
        exportLock_.setCondition(1);
        return;
    }
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Done exporting library"));
    // The wait ends once the exported file is loaded (or failed to load), so the sync that waits
    // works on the new library. Every end of the load calls this.
    loadItunesDataFromLocation(source_.libraryXmlPath(), [this](bool) {
        // Set whatever the load's result was, and before the condition, so the woken thread sees
        // it.
        source_.setLibraryLoaded(QStringLiteral("YES"));
        exportLock_.setCondition(1);
    });
}

// ---- counted access to the music folder ----

void LibraryAccess::unlockiTunesXML() {
    // The count and the URL are touched only in blocks run on the lockr queue, which is what keeps
    // concurrent loads from opening the folder twice. Being synchronous, this returns once the
    // attempt is over.
    source_.ctx().queues().lockr().sync([this] {
        // Only the step from 0 to 1 opens the folder. Two unlocks give 1, then 2, so the first
        // lockItunesXML merely goes back to 1 and the second, reaching 0, closes it.
        if (musicFolderOpenCount_ >= 1) {
            ++musicFolderOpenCount_;
            logTo(
                LogChannel::General, LogLevel::Info,
                QStringLiteral(
                    "We already have an unlock... skipping actual unlockitunesXML but incrimenting number of "
                    "tasks locking it to %d"),
                musicFolderOpenCount_);
            return;
        }
        const QByteArray data = source_.ctx().settings().get(core::keys::MusicAccessData);
        // This and the other failures below leave the count at 0, so the next call makes a full
        // new attempt.
        if (data.isEmpty()) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Error: There is no information in the Music Folder bookmark data entity. "
                                 "Please reselect "
                                 "your iTunes Library in Quiven."));
            return;
        }
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Attempting to unlock the originally selected music folder..."));
        // Emptied first, so a bookmark that fails to resolve does not leave the previous folder's
        // URL behind.
        musicFolderURL_ = QUrl();
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Resolving Bokmark Data to a URL..."));
        QString error;
        const auto path = platform::resolveBookmarkData(data, &error);
        if (!path) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Error converting the bookmark data saved for access to the music folder. "
                                 "Error: %{public}@"),
                  error);
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Bogus stored SandBox entitlement saved for XML"));
            return;
        }
        musicFolderURL_ = QUrl::fromLocalFile(*path);
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Successfully unarchived the bookmark data - trying to use it to unlock the "
                             "Music folder...."));
        // Counted only on success, so a count of 1 or more means that the folder was really
        // opened.
        if (source_.ctx().bookmarks().unlockBookmark(musicFolderURL_)) {
            ++musicFolderOpenCount_;
            logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Music folder successfully unlocked"));
        } else {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral(
                      "Quiven was unable to use the unarchived bookmark data to unlock the Music folder!"));
        }
    });
}

void LibraryAccess::lockItunesXML() {
    source_.ctx().queues().lockr().sync([this] {
        // Keeps the count from going below 0, which would make later unlocks and locks lose step
        // with each other.
        if (musicFolderOpenCount_ < 1) {
            logTo(LogChannel::General, LogLevel::Info,
                  QStringLiteral("There are no locks on iTunes XML. Exiting lock function."));
            return;
        }
        --musicFolderOpenCount_;
        if (musicFolderOpenCount_ >= 1)
            return;
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Locking entire music folder since number of opens is 0"));
        if (source_.ctx().settings().get(core::keys::MusicAccessData).isEmpty()) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Error: There is no information in the Music Folder bookmark data entity"));
            return;
        }
        if (!musicFolderURL_.isEmpty()) {
            source_.ctx().bookmarks().quivenLockBookmark(musicFolderURL_);
            logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Music folder successfully locked"));
        }
        // The next unlock resolves the bookmark afresh, so a newly selected folder is picked up.
        musicFolderURL_ = QUrl();
    });
}

// Read on the lockr queue like every other use of the count, so it needs no mutex.
int LibraryAccess::musicFolderOpenCount() const {
    return source_.ctx().queues().lockr().syncResult([this] { return musicFolderOpenCount_; });
}

// ---- granted and unlocked folders ----

QList<QUrl> LibraryAccess::unlockedLocations() const {
    std::lock_guard lock(mutex_);
    return unlockedLocations_;
}

// Swapping the list out under the lock means each URL is released by one caller only, even if two
// arrive together, and mutex_ is not held during the bookmark calls.
void LibraryAccess::releaseUnlockedLocations() {
    QList<QUrl> list;
    {
        std::lock_guard lock(mutex_);
        list.swap(unlockedLocations_);
    }
    for (const QUrl& url : list)
        source_.ctx().bookmarks().quivenLockBookmark(url);
}

QStringList LibraryAccess::grantedMusicFolders() const {
    std::lock_guard lock(mutex_);
    return grantedMusicFolders_;
}

void LibraryAccess::addGrantedMusicFolder(const QString& folder) {
    if (folder.isEmpty())
        return; // an empty folder is a substring of every path and would grant everything
    std::lock_guard lock(mutex_);
    grantedMusicFolders_ << folder;
}

// removeAll also drops duplicates of the old folder, which addGrantedMusicFolder lets in. If the
// old folder is not listed, the new one is simply added.
void LibraryAccess::replaceGrantedMusicFolder(const QString& oldFolder, const QString& newFolder) {
    std::lock_guard lock(mutex_);
    grantedMusicFolders_.removeAll(oldFolder);
    // An empty new folder just removes the old one; stored, it would match every path in
    // isInGrantedMusicFolder.
    if (!newFolder.isEmpty())
        grantedMusicFolders_ << newFolder;
}

void LibraryAccess::clearGrantedMusicFolders() {
    std::lock_guard lock(mutex_);
    grantedMusicFolders_.clear();
}

bool LibraryAccess::isInGrantedMusicFolder(const QString& path) const {
    std::lock_guard lock(mutex_);
    for (const QString& folder : grantedMusicFolders_)
        if (path.contains(folder))
            return true;
    return false;
}

QUrl LibraryAccess::additionalFolderURL() const {
    std::lock_guard lock(mutex_);
    return additionalFolderURL_;
}

void LibraryAccess::setAdditionalFolderURL(const QUrl& url) {
    std::lock_guard lock(mutex_);
    additionalFolderURL_ = url;
}

} // namespace library
