/*
 * Closes a sync: gives back access to drives and folders, records what the sync achieved, resets
 * the display and tells the user how it ended. finishSync stores whether the cards were reached
 * and brings doneSync to the main thread, where the closing steps run in a fixed order. The error
 * count, the stop request and that stored flag together decide the outcome texts, whether the
 * success totals grow and whether the library's date is saved. areChangesIniTunes later compares
 * that saved date with the library's current one to tell whether there is anything new.
 */
#include "sync/syncend.h"

#include "buildinfo.h"
#include "core/appcontext.h"
#include "core/helpers.h"
#include "core/log.h"
#include "library/library.h"
#include "library/libraryscan.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "sync/gobutton.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {

// Seconds on the steady clock, whose starting point is unspecified: one value means nothing alone,
// only the difference between two logged ones does.
double mediaTime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

SyncEnd::SyncEnd(SyncDeps& deps, GoButton& go) : deps_(deps), go_(go) {}

// finishSync calls this on a worker only, before it hops to the main thread. doneSync releases the
// unlocked locations itself as well, so they are also given back when the sync ends on the main
// thread.
void SyncEnd::releaseSyncAccess() {
    deps_.library.access.releaseUnlockedLocations();
    for (int side : {1, 2, 100})
        deps_.ports.drives.quivenLockSandboxDrive(side);
}

// `first` may be empty; otherwise it runs just before doneSync, in the same piece of main-thread
// work, so its effects are in place when the closing steps begin. On the main thread the result is
// true; on a worker it is what mainSync reports.
bool SyncEnd::finishSync(bool reachedTheCards, const std::function<void()>& first) {
    platform::systemLog(QStringLiteral("DONE SYNC: %f"), mediaTime());
    // Stored before any hop, because doneSync, outcomeTexts and countSuccess read it on the main
    // thread.
    reachedTheCards_.store(reachedTheCards);
    if (platform::isMainThread()) {
        if (first)
            first();
        doneSync();
        return true;
    }
    releaseSyncAccess();
    // The lambda borrows `first` by reference, which relies on mainSync not returning while the
    // work may still run.
    const bool ran = platform::mainSync([this, &first] {
        if (first)
            first();
        doneSync();
    });
    // What is still open (music folders granted on the way, cards opened by the phases) goes
    // with the sync.
    deps_.ctx.bookmarks().lockAllBookmarks();
    return ran;
}

// Runs the closing steps on the main thread. Called from a worker it only queues itself and
// returns, so that caller cannot take the steps as done; finishSync waits through mainSync
// instead.
void SyncEnd::doneSync() {
    if (!platform::isMainThread()) {
        platform::systemLog(QStringLiteral("DONE SYNC: %f"), mediaTime());
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock())
                doneSync();
        });
        return;
    }
    core::AppContext& ctx = deps_.ctx;
    core::SyncState& state = ctx.syncState();
    core::Settings& settings = ctx.settings();
    library::Library& library = deps_.library;
    core::StatusBoard& board = ctx.board();

    go_.setEnabled(true);
    library.access.releaseUnlockedLocations();
    library.access.clearGrantedMusicFolders();
    // The granted folders were just cleared, and only the default library's folder is put back:
    // "/Music/iTunes/Library.xml" gives "/Music/iTunes". With no default library the list stays
    // empty.
    const QString defaultLibrary = settings.get(core::keys::DefaultLibrary);
    if (!defaultLibrary.isEmpty())
        library.access.addGrantedMusicFolder(QFileInfo(defaultLibrary).path());

    // The date says the player holds this library. A stopped sync, one that ended before its
    // cards, or one with errors (a copy that failed, a playlist not placed) left the player
    // behind: the next sync must not announce "No changes in iTunes" and leave it so.
    if (!state.mustStop() && reachedTheCards_.load() && state.syncErrorCount().load() == 0)
        syncLastChanges();
    else
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("The library's date is kept from the last finished sync"));
    const qint64 changed = state.changed();
    const int playlists = state.playlistsCopiedCount().load();
    // With 0 bytes changed and 3 playlists the line reads "No music was synced. 3 playlists
    // written." The test above 0 also keeps a negative total out of the unsigned cast.
    const QString statusLine =
        changed > 0
            ? platform::fmt(QStringLiteral("Synced %@"), core::sizeAsString(static_cast<quint64>(changed)))
            : platform::fmt(QStringLiteral("No music was synced. %d playlists written."), playlists);
    board.setTrayLine(statusLine, QStringLiteral("menuicongreen"));
    // This text is built whatever the total is, so a negative one is raised to 0 first; cast as it
    // is, -1 would become 18446744073709551615 bytes.
    board.setProgressText(
        platform::fmt(QStringLiteral("Synced %@ and %d playlists."),
                      core::sizeAsString(static_cast<quint64>(std::max<qint64>(changed, 0))), playlists));
    if (settings.get(core::keys::Autodisconnect))
        board.setDetail(core::StatusRow::Card1, QStringLiteral("Cleanup..."));
    const qint64 errors = state.syncErrorCount().load();
    if (errors > 0)
        core::LogToWindow(ctx.logWindow(), QStringLiteral("There were %lld errors copying files to the DAP"),
                          errors);

    // Lowered before the monitor starts again and GO is offered, so whatever those set off finds
    // no sync marked as running.
    state.storeIsSyncing(false);

    library.monitor.startMonitoringForITunes();
    board.setProgress(-1.0);
    board.setTrayLine(statusLine, QStringLiteral("menuicon"));
    go_.updateGoButtonWith(QStringLiteral("GO"), false, true, QStringLiteral("Done Sync"));

    // The display is cleared in two stages: this call passes false, and the timer below passes
    // true once the clearBars wait is over, 3000 ms by default.
    clearAllProgressBarsAndHide(board, go_, false);
    // A sync started before this fires cancels it; one that is in flight when it fires keeps its
    // area: the clear would make the running sync look idle and offer GO.
    clearTimer_.start(static_cast<int>(deps_.timing.clearBars.count()),
                      [this, alive = std::weak_ptr<int>(alive_)] {
                          if (alive.lock() && !(syncInFlight_ && syncInFlight_()))
                              clearAllProgressBarsAndHide(deps_.ctx.board(), go_, true);
                      });

    // The alert this may show is modal, so the notification, the library reload and the totals
    // below wait until it is answered.
    warnAboutDuplicates();

    if (settings.get(core::keys::ZoomOnSync))
        platform::mainAfter(static_cast<int>(deps_.timing.orderOut.count()),
                            [ui = ctx.ui(), alive = std::weak_ptr<int>(alive_)] {
                                if (alive.lock() && ui)
                                    ui->orderMainWindowOut();
                            });

    // One notification per sync, and one that says how it ended: a stopped or failed sync did
    // not complete, and only a card that was let go of was disconnected.
    const SyncOutcomeTexts told = outcomeTexts();
    if (core::UiPort* ui = ctx.ui())
        ui->notify(told.title, told.body);

    // A reload that was put off during the sync happens here. The flag is lowered before the load,
    // so a request raised while loading is not wiped out.
    if (library.monitor.reloadLibraryAfterSync()) {
        library.monitor.setReloadLibraryAfterSync(false);
        library.access.loadItunesDataFromLocation(library.source.libraryXmlPath());
    }

    // Takes the place of the "Synced ..." text set above, so the outcome is what stays readable.
    board.setProgressText(told.progress);
    board.setSpinner(false);
    go_.updateGoButtonWith(QStringLiteral("GO"), false, true, QStringLiteral("Done Sync()"));

    deps_.ports.shell.checkVersion();
    // Call this once per sync: each successful call adds one to the total of syncs and adds the
    // bytes again.
    const bool synced = countSuccess();
    deps_.ports.shell.sendEmailStatus(synced);

    // With the library monitor off, one check is scheduled instead. The interval is in seconds: 30
    // gives 30000 ms, and a negative value counts as 0. The library is captured by reference, and
    // the token keeps the check from running once this object is gone.
    if (!library.monitor.libraryMonitorOn()) {
        const qint64 seconds = library.monitor.pollInterval();
        platform::mainAfter(static_cast<int>(std::max<qint64>(seconds, 0) * 1000),
                            [&library, alive = std::weak_ptr<int>(alive_)] {
                                if (alive.lock())
                                    library.monitor.checkForITunes();
                            });
    }
}

// The order of the tests decides which text wins. Not reaching the cards comes first, even when
// there were errors or a stop; then the stop, then the errors, then an ejected card. A sync
// stopped after 2 errors reports "Sync stopped after 2 errors", not a completed sync.
SyncOutcomeTexts SyncEnd::outcomeTexts() const {
    core::SyncState& state = deps_.ctx.syncState();
    const qint64 errors = state.syncErrorCount().load();
    if (!reachedTheCards_.load())
        return {QStringLiteral("Nothing synced"),
                QStringLiteral("Quiven ended the sync before writing to your Digital Audio Player."),
                QStringLiteral("Nothing was synced.")};
    if (state.mustStop()) {
        if (errors > 0)
            return {
                QStringLiteral("Sync stopped"),
                platform::fmt(QStringLiteral("Quiven stopped the sync after %lld errors. The log window "
                                             "lists them."),
                              errors),
                platform::fmt(QStringLiteral("Sync stopped after %lld errors: see the log window."), errors)};
        return {QStringLiteral("Sync stopped"),
                QStringLiteral("Quiven stopped the sync before it was complete."),
                QStringLiteral("Sync stopped.")};
    }
    if (errors > 0)
        return {
            QStringLiteral("Completed Sync"),
            platform::fmt(QStringLiteral("Quiven has finished, with %lld errors. The log window lists them."),
                          errors),
            platform::fmt(QStringLiteral("Done, with %lld errors: see the log window."), errors)};
    // Reached only without a stop and without errors, so a sync that had errors reports those and
    // does not mention a disconnected card.
    if (state.cardsEjected().load() > 0)
        return {QStringLiteral("Quiven disconnecting DAP"),
                QStringLiteral("Quiven has finished syncing and has disconnected your Digital Audio Player"),
                QStringLiteral("Done.")};
    return {QStringLiteral("Completed Sync"), QStringLiteral("Quiven has finished."),
            QStringLiteral("Done.")};
}

// Warns about duplicates once; after that the stored setting makes it return early until it is
// cleared. When the queues no longer accept work it returns before changing anything, so a later
// sync can still warn.
void SyncEnd::warnAboutDuplicates() {
    core::AppContext& ctx = deps_.ctx;
    core::Settings& settings = ctx.settings();
    if (!ctx.syncState().duplicatesFound().load() ||
        settings.get(core::keys::HasWarnedAboutiTunesDupes))
        return;
    // A modal alert would hold a quit that is letting the last work finish.
    if (!ctx.queues().acceptingWork())
        return;
    ctx.syncState().duplicatesFound().store(false);
    if (core::UiPort* ui = ctx.ui()) {
        core::Alert alert;
        alert.message = QStringLiteral("Duplicate files for the same track were found in iTunes");
        alert.buttons = {QStringLiteral("Continue")};
        alert.informativeText = QStringLiteral(
            "While scaning iTunes, at least one copy of a track was found. If you have duplicates tracks in "
            "your DAP, this is because you have duplicates in iTunes.\nYou may want to check the error log "
            "to "
            "see which tracks they are and clean up the duplicates to free up space in your iTunes "
            "library.\n\nEach time you sync, these tracks will be logged in the error log.\n\nYou will not "
            "be "
            "notified again unless you select \"Clear Warnings\" in the Utils tab");
        ui->runAlert(alert);
    }
    // Recorded after the alert has returned, and saved at once with saveDef so that the warning is
    // not repeated after a restart.
    settings.set(core::keys::HasWarnedAboutiTunesDupes, true);
    settings.saveDef();
}

// Adds a successful sync to the totals and returns whether it was one. A failed or stopped sync
// leaves the settings untouched, and doneSync passes the result on to the status mail.
bool SyncEnd::countSuccess() {
    core::AppContext& ctx = deps_.ctx;
    core::SyncState& state = ctx.syncState();
    core::Settings& settings = ctx.settings();
    // A sync that ended before the cards (a drive not writable, no playlists, ...) failed, even
    // though it counted no error and nobody stopped it.
    if (state.syncErrorCount().load() != 0 || state.mustStop() || !reachedTheCards_.load())
        return false;
    const qint64 changed = state.changed();
    const qint64 syncs = settings.get(core::keys::TotalSyncs) + 1;
    // Bytes become whole MiB, rounded down for each sync: 1,500,000 bytes give 1464 and then 1,
    // while 900,000 bytes add nothing. Small syncs therefore raise the number of syncs but not
    // this total.
    const qint64 transferred = settings.get(core::keys::TotalTransferred) + changed / 1024 / 1024;
    settings.set(core::keys::TotalSyncs, syncs);
    settings.set(core::keys::HasSucessfullySynced, true);
    settings.set(core::keys::TotalTransferred, transferred);
    // Every condition must hold. The 11th successful sync is the first that can ask, and the total
    // must have reached 10001 MiB.
    if (syncs > 10 && changed > 50 && transferred > 10000 &&
        settings.get(core::keys::AskedForReviewVersion) != QStringLiteral(QUIVEN_VERSION_STRING))
        deps_.ports.shell.requestReview();
    return true;
}

// Saves the date the library itself carries, not the current time, because areChangesIniTunes
// tests the two for equality.
void SyncEnd::syncLastChanges() {
    const library::LibraryModelPtr model = deps_.library.source.libraryXmlDictionary();
    const QVariant date = model ? model->properties.value(QStringLiteral("Date")) : QVariant();
    // Two tests, since a value can be present and still not convert to a date. In both cases, as
    // with no model at all, the date saved earlier stays.
    if (!date.isValid() || !date.toDateTime().isValid()) {
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Error: No last sync %{public}@"), date);
        return;
    }
    deps_.ctx.settings().set(core::keys::LastiTunesXMLFileDate, date.toDateTime());
    deps_.ctx.settings().saveDef();
}

// Without this call, only the syncInFlight_ test in the timer's action keeps the last sync's
// delayed clear away from a new sync's display.
void SyncEnd::cancelPendingClear() {
    clearTimer_.cancel();
}

// Returns true when there may be something new to sync. If the dates match, the size of the
// additional music has the last word: 5000 saved and 5200 found gives true, 5000 and 5000 gives
// false. Besides answering, it writes a detail to the status board, but only when it gets past the
// two early returns.
bool SyncEnd::areChangesIniTunes() {
    core::Settings& settings = deps_.ctx.settings();
    const QDateTime saved = settings.get(core::keys::LastiTunesXMLFileDate);
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Last Quiven Saved Sync time is %{public}@"),
          saved);
    const library::LibraryModelPtr model = deps_.library.source.libraryXmlDictionary();
    const QDateTime libraryDate =
        model ? model->properties.value(QStringLiteral("Date")).toDateTime() : QDateTime();
    if (!libraryDate.isValid())
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("No last sync date has been saved: %{public}@"), saved);
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Last iTunes xml date is %{public}@"),
          libraryDate);

    // With native access the dates are logged but do not decide: the answer is true before they
    // are compared.
    if (deps_.library.source.nativeAccess())
        return true;
    // A missing date on either side counts as a change, and so does any difference: a library
    // older than the saved date, such as a restored one, is new as well.
    if (!saved.isValid() || !libraryDate.isValid() || saved != libraryDate)
        return true;

    bool answer = false;
    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("The iTunes database has not changed since the last sync..."));
    const qint64 additional = deps_.ports.libraryScan.sizeOfAdditionalMusic();
    if (additional > 0) {
        // Logged for every size above 0; the comparison below is what decides the answer.
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Size of additional items has changed, overriding iTunes stuff"));
        if (static_cast<quint64>(additional) !=
            static_cast<quint64>(settings.get(core::keys::SizeOfAdditionalItems)))
            answer = true;
    }
    // The detail goes to the row of the source that decided: the additional folder when its size
    // differs, otherwise the library.
    if (answer)
        deps_.ctx.board().setDetail(core::StatusRow::Additional, QStringLiteral("Additional files changed"));
    else
        deps_.ctx.board().setDetail(core::StatusRow::Library, QStringLiteral("No changes in iTunes."));
    return answer;
}

} // namespace syncengine
