#include "sync/permissiongate.h"

#include "core/appcontext.h"
#include "core/helpers.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "player/drivenames.h"
#include "sync/changepreviewcontroller.h"
#include "sync/syncports.h"

#include <chrono>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {
constexpr qint64 kGigabyte = 1000000000;
} // namespace

PermissionGate::PermissionGate(core::AppContext& ctx, core::SideDatabases& databases,
                               player::DriveNames& drives, std::shared_ptr<StopSyncPort> stopper,
                               MusicAccessPort& music)
    : ctx_(ctx), databases_(databases), drives_(drives), stopper_(std::move(stopper)), music_(music) {
    Q_ASSERT(stopper_);
}

PermissionGate::Question PermissionGate::compose(qint64 bytesToCopy, qint64 bytesToMove, qint64 bytesToDelete,
                                                 bool mtpDevice) {
    Question q;
    q.message = QStringLiteral("Quiven is about to make the following changes: ");
    auto size = [](qint64 bytes) { return core::sizeAsString(static_cast<quint64>(bytes)); };
    if (bytesToCopy > 0)
        q.message = platform::fmt(QStringLiteral("%@%@ will be copied. "), q.message, size(bytesToCopy));
    if (bytesToMove > 0)
        q.message =
            platform::fmt(QStringLiteral("%@%@ will be moved or renamed. "), q.message, size(bytesToMove));
    if (bytesToDelete > 0)
        q.message = platform::fmt(QStringLiteral("%@%@ will be deleted. "), q.message, size(bytesToDelete));
    const qint64 gigabytes = bytesToCopy / kGigabyte;
    if (gigabytes >= 5 && gigabytes <= 12 && mtpDevice) {
        q.message = platform::fmt(
            QStringLiteral(
                "This is a lot of data so Android, so Quiven is switching to MTP Batched mode.  %@"),
            q.message);
        q.switchesBatchOn = true;
    } else if (gigabytes >= 13 && mtpDevice) {
        q.message =
            platform::fmt(QStringLiteral("This is a lot of data, switching to MTP Batch Mode.  It may be "
                                         "faster to sync direct to the SDCard in a card reader. %@"),
                          q.message);
        q.switchesBatchOn = true;
    } else if (gigabytes >= 13) {
        q.message = platform::fmt(
            QStringLiteral(
                "This is a lot of data. It may be faster to sync direct to the SDCard in a card reader. %@"),
            q.message);
    }
    return q;
}

void PermissionGate::askForPermission() {
    core::SyncState& state = ctx_.syncState();
    core::Settings& settings = ctx_.settings();
    const core::ChangeTotals& totals = state.changeTotals();
    // Files to delete or move whose size is unknown weigh 0 bytes, yet they change the player:
    // only a sync with nothing at all to do skips the question.
    if (totals.nothingToChange()) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Nothing is set to change, so we are not asking for permissions."));
        return;
    }
    const qint64 copy = totals.bytesToCopy.load();
    const qint64 move = totals.bytesToMove.load();
    const qint64 remove = totals.bytesToDelete.load();
    if (settings.get(core::keys::DoNotAskBeforeAction) &&
        copy + remove + move < settings.get(core::keys::MostAllowedChanges))
        return;

    const bool mtpDevice = settings.get(core::keys::Mtpdevice);
    const Question question = compose(copy, move, remove, mtpDevice);
    if (question.switchesBatchOn)
        settings.set(core::keys::BatchMTPCommands, true);

    // A semaphore of this question alone: an answer to an earlier one can never let it pass.
    auto answered = std::make_shared<platform::Semaphore>(0);
    state.setChangesSemaphore(answered);
    ChangePreviewController::Setup setup;
    setup.message = question.message;
    setup.titles = {drives_.dapMountedShortDrive(1), drives_.dapMountedShortDrive(2)};
    setup.batchCheckboxShown = mtpDevice;
    auto preview = std::make_shared<ChangePreviewController>(ctx_, databases_, std::move(setup), answered);
    core::UiPort* ui = ctx_.ui();
    // With no interface to ask (or asked from the main thread, which would never draw it while
    // this waits) the question goes unseen, and an unseen question is a Stop.
    if (!handOver_(ui, __LINE__, [preview](core::UiPort& u) { u.openChangePreview(preview); }))
        preview->answer(core::ChangePreview::Answer::Closed);

    platform::systemLog(
        QStringLiteral("START SYNC: %f"),
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());

    while (!answered->wait(std::chrono::milliseconds(waitSliceMs))) {
        if (state.mustStop())
            break;
    }
    // Whatever ended the wait, the question is over: a press from now on does nothing, and the
    // window goes (a window answered by its button has closed itself already).
    const std::optional<core::ChangePreview::Answer> answer = preview->close();
    handOver_(ui, __LINE__, [preview](core::UiPort& u) { u.closeChangePreview(preview.get()); });

    if (state.mustStop()) {
        // The user's own stop starts the stop of the sync; a stop raised elsewhere has its own.
        if (answer && *answer != core::ChangePreview::Answer::Continue)
            ctx_.queues().stats().async([stopper = stopper_] { stopper->stopSync(); });
        return;
    }
    platform::systemLog(QStringLiteral("Must not stop"));

    // A batch run reads every music file at once: its folders must be readable before it starts.
    if (settings.get(core::keys::BatchMTPCommands) && mtpDevice) {
        const QString root = music_.commonMusicRoot();
        if (!root.isEmpty())
            music_.askForLibraryPermission(root,
                                           QStringLiteral("MTP Batch Mode needs Access to all your Music"));
    }
}

} // namespace syncengine
