#include "sync/cardreaderswap.h"

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/drivenames.h"
#include "player/mtp/mtpstorages.h"
#include "sync/cardworkers.h"

#include <thread>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

CardReaderSwap::CardReaderSwap(SyncDeps& deps, CardWorkers& workers) : deps_(deps), workers_(workers) {}

bool CardReaderSwap::cardPresent(int side) {
    DriveAccessPort& drives = deps_.ports.drives;
    const QString root = workers_.root(side);
    if (!drives.isMounted(root))
        return false;
    if (side != 2 || !card1MountKnown_.load() || root != workers_.root(1))
        return true;
    const std::optional<quint64> now = drives.mountIdentity(root);
    return now.has_value() && now != card1Mount_;
}

QString CardReaderSwap::cardName(int side) {
    return deps_.ports.names.displayPath(workers_.root(side));
}

QString CardReaderSwap::wrongCardNote(int wanted) {
    if (wanted != 1 && wanted != 2)
        return {};
    const int other = wanted == 1 ? 2 : 1;
    if (cardPresent(wanted))
        return {};
    // Card 1's root mounted while card 2 is not there is card 1 (under a shared root, the mount it
    // was synced on); card 2 counts only as a new mount.
    const bool otherIn = other == 1 ? deps_.ports.drives.isMounted(workers_.root(1)) : cardPresent(2);
    if (!otherIn)
        return {};
    return platform::fmt(QStringLiteral("The card reader holds %@ (card %d); this part of the sync needs %@ "
                                        "(card %d)."),
                         cardName(other), other, cardName(wanted), wanted);
}

QString CardReaderSwap::readerNote() {
    const int wanted = turn_.load();
    if ((wanted != 1 && wanted != 2) || cardPresent(wanted))
        return {};
    const QString note = wrongCardNote(wanted);
    if (!note.isEmpty())
        return note;
    return platform::fmt(QStringLiteral("The card reader holds no card of this sync; this part of the sync "
                                        "needs %@ (card %d)."),
                         cardName(wanted), wanted);
}

QString CardReaderSwap::promptMessage(int side) {
    const core::Settings& settings = deps_.ctx.settings();
    const QString name = deps_.ports.names.displayPath(workers_.root(side));
    QString message = platform::fmt(QStringLiteral("Please connect the %@ drive now..."), name);
    const QString extra = settings.get(core::cardKeys(side == 1 ? 1 : 2).waitMessage);
    if (!extra.isEmpty())
        message += QStringLiteral("\n\n") + extra;
    // A sheet asking for a card while the reader holds the other one: without this the user sees
    // the card in the reader and cannot tell why the sync waits.
    const QString note = wrongCardNote(side);
    if (!note.isEmpty())
        message += QStringLiteral("\n\n") + note;
    return message;
}

void CardReaderSwap::promptForSide(int side) {
    deps_.ports.shell.sendEmailSwitch(deps_.ports.names.displayPath(workers_.root(side)));
    waitForDrive(side, promptMessage(side));
}

void CardReaderSwap::waitForDrive(int side, const QString& message) {
    core::SyncState& state = deps_.ctx.syncState();
    if (state.mtpBatchBusy().load())
        return;
    if (driveSheet_ != 0) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Error - trying to throw an alert for %{public}@ but theres already one up!"),
              message);
        return;
    }
    workers_.readStorages();
    // A quit has raised the stop for good.
    if (deps_.ctx.queues().acceptingWork())
        state.setMustStop(false);
    if (cardPresent(side))
        return;
    beginDriveSheet(message);
}

void CardReaderSwap::beginDriveSheet(const QString& message) {
    core::UiPort* ui = deps_.ctx.ui();
    if (!ui)
        return;
    core::Alert alert;
    alert.message = QStringLiteral("Switch drives!");
    alert.informativeText = message;
    alert.buttons = {QStringLiteral("Cancel sync")};
    sheetMessage_ = message;
    driveSheet_ = ui->beginSheet(alert, [this, alive = std::weak_ptr<int>(alive_)](int) {
        if (!alive.lock())
            return;
        driveSheet_ = 0;
        deps_.ctx.syncState().setMustStop(true);
    });
}

void CardReaderSwap::endDriveSheet() {
    platform::mainSync([this] {
        if (driveSheet_ != 0 && deps_.ctx.ui())
            deps_.ctx.ui()->endSheet(driveSheet_);
        driveSheet_ = 0;
    });
}

void CardReaderSwap::forgetDriveSheet() {
    platform::mainSync([this] { driveSheet_ = 0; });
}

void CardReaderSwap::sleep(std::chrono::milliseconds duration) {
    // In short steps, so that a stop ends the wait at once.
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!workers_.mustStop() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(50),
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()) +
                std::chrono::milliseconds(1)));
}

void CardReaderSwap::waitUntilPresent(int side, const QString& logLine) {
    QString lastMessage;
    while (!cardPresent(side) && !workers_.mustStop()) {
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("%@"), logLine);
        sleep(deps_.timing.cardPoll);
        workers_.readStorages();
        if (workers_.mustStop() || cardPresent(side))
            break;
        // The sheet follows what the reader holds: put up again (no second e-mail) when its
        // text would now read otherwise. Only a sheet that is still up is replaced; one the user
        // answered has raised the stop.
        const QString message = promptMessage(side);
        if (message == lastMessage)
            continue;
        lastMessage = message;
        platform::mainSync([this, &message] {
            if (driveSheet_ == 0 || message == sheetMessage_ || !deps_.ctx.ui())
                return;
            deps_.ctx.ui()->endSheet(driveSheet_);
            driveSheet_ = 0;
            beginDriveSheet(message);
        });
    }
}

void CardReaderSwap::stopWhileWaiting() {
    deps_.databases.emptyDatabases();
    deps_.ports.power.deassertPowerRequirement();
    deps_.ctx.syncState().storeIsSyncing(false);
}

void CardReaderSwap::cardReaderSwapTask() {
    core::SyncState& state = deps_.ctx.syncState();
    auto clearStop = [this, &state] {
        if (deps_.ctx.queues().acceptingWork())
            state.setMustStop(false);
    };
    card1MountKnown_.store(false);

    workers_.setDbInUse(true);
    workers_.scans(1, {});
    if (!workers_.waitForScans())
        return;

    state.cardInUse(2).store(false);
    state.cardInUse(1).store(true);
    deps_.ports.finish.ejectedDrive(workers_.root(2), 2);
    clearStop();
    workers_.readStorages();

    if (!cardPresent(1)) {
        workers_.phase(1, SyncPhase::WaitForCard);
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock())
                promptForSide(1);
        });
        waitUntilPresent(1, QStringLiteral("Waiting for the first drive to connect..."));
        endDriveSheet();
    }
    forgetDriveSheet();
    sleep(deps_.timing.cardSettle);
    if (workers_.mustStop()) {
        stopWhileWaiting();
        return;
    }

    clearStop();
    // The turn of a card runs from its scan to its eject; a halt meanwhile says where it stands.
    struct TurnEnd {
        std::atomic<int>& turn;
        ~TurnEnd() { turn.store(0); }
    } turnEnd{turn_};
    turn_.store(1);
    const QString root1 = workers_.root(1);
    if (root1 == workers_.root(2)) {
        card1Mount_ = deps_.ports.drives.mountIdentity(root1);
        card1MountKnown_.store(true);
    }
    workers_.scanCard(1);
    workers_.mark(1);
    workers_.setDbInUse(false);
    workers_.askForCards({1});
    if (workers_.mustStop()) {
        workers_.stopAtPermission();
        return;
    }

    workers_.setDbInUse(true);
    workers_.readStorages();
    deps_.databases.openDB(1);
    if (deps_.ports.drives.isMounted(root1)) {
        workers_.execute(1);
        if (!workers_.setting(core::keys::Mtpdevice))
            workers_.playlists(1);
        workers_.phase(1, SyncPhase::Finish);
        if (workers_.setting(core::keys::RemoveOSXGarbage))
            deps_.ports.finish.cleanDrive(root1, 1);
        deps_.ports.finish.saveDriveSize(root1, 1);
        workers_.ejectCard(1);
    }

    state.cardInUse(1).store(false);
    state.cardInUse(2).store(true);
    deps_.ports.finish.ejectedDrive(root1, 1);
    turn_.store(0);

    workers_.readStorages();
    if (!cardPresent(2)) {
        workers_.phase(2, SyncPhase::WaitForCard);
        // Cleared before the sheet is asked for, never after: a "Cancel sync" pressed before this
        // thread runs on again would otherwise be wiped, and the loop below would wait for card 2
        // with no sheet up and no way to stop it.
        clearStop();
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock())
                promptForSide(2);
        });
        waitUntilPresent(2, QStringLiteral("Loop for waitForDrive"));
        endDriveSheet();
        if (workers_.mustStop()) {
            stopWhileWaiting();
            return;
        }
    }
    forgetDriveSheet();
    sleep(deps_.timing.cardSettle);
    clearStop();

    // Card 2 starts with its own figures and its own tenth-error halt; card 1's errors are added
    // back at the end, so that an error on card 1 never passes as an error-free sync.
    state.setChanged(0);
    state.setDeleted(0);
    state.setNumberChanged(0);
    state.setNumberDeleted(0);
    const int card1Errors = state.syncErrorCount().exchange(0);
    const int card1FileErrors = state.fileErrorCount().exchange(0);
    state.changeTotals().reset();
    struct AddBack {
        std::atomic<int>& count;
        int errors;
        ~AddBack() { count.fetch_add(errors); }
    } addBack{state.syncErrorCount(), card1Errors}, addBackFiles{state.fileErrorCount(), card1FileErrors};

    turn_.store(2);
    const QString root2 = workers_.root(2);
    workers_.scanCard(2);
    workers_.mark(2);
    workers_.setDbInUse(false);
    workers_.askForCards({2});
    if (workers_.mustStop()) {
        workers_.stopAtPermission();
        return;
    }

    workers_.setDbInUse(true);
    workers_.readStorages();
    if (cardPresent(2)) {
        workers_.execute(2);
        // Card 2's own playlists when the music is split; card 1's files were written in its turn
        // (an MTP player, whose storages are both there, gets card 1's now).
        if (workers_.setting(core::keys::SplitPlaylists))
            workers_.playlists(2);
        if (workers_.setting(core::keys::Mtpdevice))
            workers_.playlists(1);
        workers_.setDbInUse(false);
        workers_.phase(2, SyncPhase::Finish);
        if (workers_.setting(core::keys::RemoveOSXGarbage))
            deps_.ports.finish.cleanDrive(root2, 2);
        deps_.ports.finish.saveDriveSize(root2, 2);
    }
    if (!workers_.setting(core::keys::WaitForAllBeforeEject))
        workers_.ejectCard(2);
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Secondary task has shut down"));
}

} // namespace syncengine
