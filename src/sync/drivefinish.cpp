/*
 * Finishes a card through separate steps: removing metadata, recording free space and ejecting,
 * with progress shown on the status board. The record and the clean-up need the card still
 * mounted, so both must come before the eject; a record taken after the clean-up also includes the
 * space it freed. The record is stored in the settings, where checkDAPFreeSizeChanged later
 * compares it with the current free space. MTP mode bypasses the clean-up and the eject and takes
 * its free space from the MTP storages. A trial run neither cleans through cleanDrive nor unmounts
 * anything.
 */
#include "sync/drivefinish.h"

#include "core/log.h"
#include "platform/cardcleaner.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/drives.h"
#include "player/mtp/mtpstorages.h"
#include "sync/cardpanel.h"

#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace syncengine {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {

// The metadata folders removed whole from directly under the root.
const char* const kMetadataFolders[] = {".Spotlight", ".Spotlight-V100", ".fseventsd", ".Trashes"};

// AppleDouble files and the folder-view files, anywhere below the root.
bool isMetadataName(QByteArrayView name) {
    // The prefix alone decides, so a file such as "._song.flac" matches too; removeResource's
    // check of the kept files is what spares one that belongs to the library.
    return name.startsWith("._") || name == ".DS_Store";
}

// Whole MiB, cut towards zero; -1 (unreadable) gives 0.
qint64 wholeMiB(qint64 bytes) {
    // 5.5 MiB gives 5. The division comes before the narrowing, so the 32-bit value holds a number
    // of MiB, not of bytes.
    return qint64(qint32(bytes / 1024 / 1024));
}

} // namespace

DriveFinish::DriveFinish(core::AppContext& ctx, player::Drives& drives, player::mtp::MtpStorages& mtpStorages,
                         platform::VolumeEjector& ejector)
    : ctx_(ctx), drives_(drives), mtpStorages_(mtpStorages), ejector_(ejector) {}

qint64 DriveFinish::diskFreeSpaceOnDrive(const QString& path) const {
    struct statvfs fs = {};
    // An empty path is answered here as unreadable, which is what a side without a mounted card
    // comes to if its path is empty.
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return -1;
    // Counts the blocks open to ordinary users, not those reserved for root. Both factors are
    // widened first so that the product is computed in 64 bits: 1000 blocks of 4096 bytes give
    // 4096000.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// `what` is a verb phrase that completes the log sentence "Will not ... <root>", as in "clean".
bool DriveFinish::isCardRoot(const QString& root, const char* what) const {
    if (player::PlayerFiles::isCleanAbsolute(root) && drives_.checks.isVolumeMounted(root))
        return true;
    logTo(LogChannel::Sync, LogLevel::Error, "Will not %@ %{public}@: it is not a mounted card",
          QString::fromLatin1(what), root);
    return false;
}

StepOutcome DriveFinish::saveDriveSize(const QString& root, int side) {
    core::Settings& settings = ctx_.settings();
    // Only the two card sides keep a record of their free space.
    const bool recorded = side == 1 || side == 2;
    const core::NumberKey key = core::cardKeys(side).diskFree;
    // MTP mode is handled before the mount check and does not use the root at all; the side number
    // alone picks the storage.
    if (settings.get(core::keys::Mtpdevice)) {
        if (recorded)
            settings.set(key, mtpStorages_.diskMTPFreeSpaceOnDrive(side));
        settings.saveDef();
        return StepOutcome::done();
    }
    // The system disk's free space under the folder a pulled card left would be recorded as the
    // card's.
    if (!isCardRoot(root, "record the free space of"))
        return StepOutcome::failed(QStringLiteral("the card is not mounted"));
    const qint64 free = diskFreeSpaceOnDrive(root);
    // A reading of 0 or -1 leaves the earlier record in place, and the step still counts as done.
    if (free > 0) {
        if (recorded)
            settings.set(key, free);
        logTo(LogChannel::Sync, LogLevel::Info, "Saved drive %d at %{public}@ as %lld", side, root, free);
        settings.saveDef();
    }
    return StepOutcome::done();
}

// Compares the recorded free space with the present one; a true result is logged as the reason for
// a deep scan.
bool DriveFinish::checkDAPFreeSizeChanged() {
    core::Settings& settings = ctx_.settings();
    const QVariant record1 = settings.value(core::keys::Disk1Free);
    const QVariant record2 = settings.value(core::keys::Disk2Free);
    // Without any record there is nothing to compare with. If just one is missing it is read as 0,
    // so more than 2 MiB free on that card counts as a change when that card is compared.
    if (!record1.isValid() && !record2.isValid()) {
        logTo(LogChannel::Sync, LogLevel::Info,
              "Saved drive free space is nil, so returnign FALSE for changes");
        return false;
    }
    const qint64 saved1 = record1.isValid() ? record1.toLongLong() : 0;
    const qint64 saved2 = record2.isValid() ? record2.toLongLong() : 0;
    qint64 now1 = 0, now2 = 0;
    if (settings.get(core::keys::Mtpdevice)) {
        now1 = mtpStorages_.diskMTPFreeSpaceOnDrive(1);
        now2 = mtpStorages_.diskMTPFreeSpaceOnDrive(2);
    } else {
        now1 = diskFreeSpaceOnDrive(drives_.names.dapMountedDrive(1));
        now2 = diskFreeSpaceOnDrive(drives_.names.dapMountedDrive(2));
    }
    // Both values are cut to whole MiB before subtracting: 1000.0 saved and 1002.9 now differ by
    // 2, which is no change, while 1003.0 now differs by 3 and is one. An unreadable card reads as
    // 0 MiB, so a record of 5000 MiB gives -5000 and counts as changed.
    const qint64 d1 = wholeMiB(now1) - wholeMiB(saved1);
    const qint64 d2 = wholeMiB(now2) - wholeMiB(saved2);
    // Logs the difference and returns true, so each return below can report and answer in one
    // expression.
    const auto changed = [](int card, qint64 saved, qint64 now) {
        logTo(LogChannel::Sync, LogLevel::Info,
              "The DAP drive free space is different than last time, so we will do a deep scan: D%d was %lld "
              "now %lld",
              card, saved, now);
        return true;
    };
    // At 26 only card 1 is compared and at 0 only card 2; at any other value both are, card 1
    // first, and the first difference found is the one logged.
    const qint64 cutoff = settings.get(core::keys::Cutoff);
    if (cutoff == 26)
        return qAbs(d1) > 2 ? changed(1, saved1, now1) : false;
    if (cutoff == 0)
        return qAbs(d2) > 2 ? changed(2, saved2, now2) : false;
    if (qAbs(d1) > 2)
        return changed(1, saved1, now1);
    if (qAbs(d2) > 2)
        return changed(2, saved2, now2);
    logTo(LogChannel::Sync, LogLevel::Info, "The DAP drive free space is similar than last time");
    return false;
}

// A done outcome does not prove that the card was let go of: MTP mode, an eject that is switched
// off and a trial run all return it too. ejectedDrive exists to tell these cases apart.
StepOutcome DriveFinish::ejectDrive(const QString& root, int side) {
    const core::Settings& settings = ctx_.settings();
    if (settings.get(core::keys::Mtpdevice))
        return StepOutcome::done();
    // Either setting is enough to go on to the eject; only with both off does it stop here.
    if (!settings.get(core::keys::Autodisconnect) &&
        !settings.get(core::keys::SingleDriveSyncMode)) {
        logTo(LogChannel::Sync, LogLevel::Info, "Aborting eject since autoEject is off");
        return StepOutcome::done();
    }
    logTo(LogChannel::Sync, LogLevel::Info, "Ejecting drive %{public}@ (%d)", root, side);
    if (settings.get(core::keys::Trialrun))
        return StepOutcome::done();
    return forceEject(root, side);
}

// Looks at the mount before and after, because the outcome alone is not enough. A card that was
// already gone beforehand gives false, as does one still mounted after a done outcome.
bool DriveFinish::ejectedDrive(const QString& root, int side) {
    const bool wasMounted = !root.isEmpty() && drives_.checks.isMounted(root, false);
    const StepOutcome outcome = ejectDrive(root, side);
    return wasMounted && outcome.isDone() && !drives_.checks.isMounted(root, false);
}

void DriveFinish::waitBeforeRetry() const {
    // Sleeps in steps of 50 ms so that a quit is noticed quickly instead of after the full wait.
    // The steady clock keeps the wait right when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + ejectRetryWait_;
    while (std::chrono::steady_clock::now() < until && ctx_.queues().acceptingWork())
        QThread::msleep(50);
}

// Does not look at the autodisconnect setting, so a direct call ejects even when automatic
// ejecting is off; MTP mode and a trial run still hold it back.
StepOutcome DriveFinish::forceEject(const QString& root, int side) {
    const core::Settings& settings = ctx_.settings();
    if (settings.get(core::keys::Mtpdevice))
        return StepOutcome::done();
    // A card whose reader died cannot be asked for its attributes, but is still mounted there and
    // can be let go of; only a root that is not there at all is passed over.
    struct stat st = {};
    // Only "no such file" and "not a directory" mean that the root is absent. Any other failure,
    // such as an input/output error from a dead reader, goes on to the unmount.
    if (root.isEmpty() ||
        (::lstat(QFile::encodeName(root).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))) {
        logTo(LogChannel::Sync, LogLevel::Info, "Unable to eject %{public}@ because its not here.", root);
        return StepOutcome::done();
    }
    core::StatusBoard& board = ctx_.board();
    const core::StatusRow row = core::StatusBoard::cardRow(side);
    const QString shown = drives_.names.displayPath(root);
    if (offMainThread(__LINE__))
        board.setDetail(row, platform::fmt(QStringLiteral("Ejecting %@"), shown));

    StepOutcome outcome = StepOutcome::done();
    if (!settings.get(core::keys::Trialrun)) {
        // The player's cards share one drive in card-reader mode, where the next card goes into
        // the same reader: only the file system is let go of there.
        const bool powerOff = !settings.get(core::keys::SingleDriveSyncMode);
        int failures = 0;
        // Asking again on each round also ends the loop, with a done outcome, when something else
        // has unmounted the card during the wait.
        while (drives_.checks.isMounted(root, false)) {
            const platform::VolumeEjector::Result r = ejector_.unmountAndEject(root, powerOff);
            // Letting go of the file system is what counts as success; a drive that would not
            // power off is only logged.
            if (r.unmounted) {
                if (!r.powerOffError.isEmpty())
                    logTo(LogChannel::Sync, LogLevel::Info,
                          "Unmounted %{public}@ but did not power its drive off: %@", root, r.powerOffError);
                break;
            }
            ++failures;
            // The wait comes before the attempts are checked, so the last failure waits as well:
            // eleven failures at 10 seconds each take at least 110 seconds before the user is
            // told.
            waitBeforeRetry();
            logTo(LogChannel::Sync, LogLevel::Error, "Failed to eject %{public}@", r.error);
            if (offMainThread(__LINE__))
                board.setDetail(row, platform::fmt(QStringLiteral("Wait for eject %d"), failures));
            if (failures >= kEjectAttempts) {
                core::LogToWindow(
                    ctx_.logWindow(),
                    QStringLiteral("Could not eject the drive at %@ .. please eject manually: %@"), root,
                    r.error);
                outcome = StepOutcome::failed(r.error);
                break;
            }
            // During a quit waitBeforeRetry returns at once, so without this exit the remaining
            // attempts would follow each other with no pause.
            if (!ctx_.queues().acceptingWork()) {
                logTo(LogChannel::Sync, LogLevel::Info, "The eject of %{public}@ ends with the program",
                      root);
                outcome = StepOutcome::failed(r.error);
                break;
            }
        }
    }
    if (offMainThread(__LINE__))
        board.setDetail(row, QString());
    logTo(LogChannel::Sync, LogLevel::Info, "Ejected drive %{public}@ (%d)", root, side);
    return outcome;
}

bool DriveFinish::encodable(const QString& root) {
    const QByteArray bytes = QFile::encodeName(root);
    // The name must survive encoding and decoding unchanged, or the system calls would be handed a
    // different path from the one meant. A NUL byte is refused because a C string would end there,
    // leaving a shorter path.
    if (!root.isEmpty() && bytes.size() <= 2047 && !bytes.contains('\0') && QFile::decodeName(bytes) == root)
        return true;
    core::Alert alert;
    alert.message = QStringLiteral("Can not be carried out.");
    alert.informativeText = QStringLiteral("Perhaps there is encoding error or something.");
    alert.buttons = {QStringLiteral("OK")};
    alert.icon = core::AlertIcon::Critical;
    // Without a user interface the alert is skipped and the answer is still false. The lambda
    // borrows `alert` by reference, so it has to finish before this function returns; that is why
    // the call is the synchronous one.
    if (core::UiPort* ui = ctx_.ui())
        platform::mainSync([ui, &alert] { ui->runAlert(alert); });
    return false;
}

// Answers true even when the root cannot be encoded, so the result says nothing about the path;
// the alert has already told the user.
bool DriveFinish::spotlightOffFromCmd(const QString& root) {
    if (!encodable(root))
        return true;
    // Nothing to switch off: the desktop indexers of this system keep their index in the user's
    // home folder and leave removable media alone unless told otherwise.
    logTo(LogChannel::Sync, LogLevel::Info, "No indexing to switch off on %{public}@", root);
    return true;
}

bool DriveFinish::disableSpotlight(const QString& root) {
    if (ctx_.settings().get(core::keys::Mtpdevice))
        return true;
    return spotlightOffFromCmd(root);
}

// Returns true on each path, including a refused root and failed removals; what really happened is
// found only in the log.
bool DriveFinish::removeResource(const QString& root) {
    if (ctx_.settings().get(core::keys::Mtpdevice))
        return true;
    if (!encodable(root) || !isCardRoot(root, "clean"))
        return true;
    // The guard must outlive the cleaner, whose check holds a reference to it and consults it for
    // the paths it is asked about.
    const player::SideGuard guard = drives_.files.guardRoot(0, root);
    if (!guard.isValid()) {
        logTo(LogChannel::Sync, LogLevel::Error, "Will not clean %{public}@: %@", root, guard.refusal());
        return true;
    }
    spotlightOffFromCmd(root);
    // The library's own music on the card is never metadata, whatever its name.
    platform::CardCleaner cleaner(
        [&guard, kept = kept_](const QString& path) {
            // The check answers with an error number, 0 meaning that the path may be removed. The
            // guard's refusal comes first; then a library file gives EPERM. With no kept list set,
            // the guard decides alone.
            if (const int refused = guard.check(path))
                return refused;
            return kept && kept->contains(path) ? EPERM : 0;
        },
        [](const QString& path, int error) {
            if (error == 0)
                logTo(LogChannel::Sync, LogLevel::Info, "Removed %{public}@", path);
            else
                logTo(LogChannel::Sync, LogLevel::Error, "Could not remove %{public}@: %@", path,
                      QString::fromLocal8Bit(::strerror(error)));
        });
    // A failure here is logged and does not stop the folder removals below, which are tried
    // separately.
    if (const int err = cleaner.removeMatching(root, isMetadataName))
        logTo(LogChannel::Sync, LogLevel::Error, "Could not open %{public}@ to clean it: %@", root,
              QString::fromLocal8Bit(::strerror(err)));
    for (const char* folder : kMetadataFolders)
        cleaner.removeTree(root, QString::fromLatin1(folder));
    return true;
}

// Adds the setting check and a status text to removeResource. It has no trial-run check of its
// own, and neither does removeResource, so a caller must make that decision first.
bool DriveFinish::removeResources(const QString& root) {
    if (!ctx_.settings().get(core::keys::RemoveOSXGarbage))
        return true;
    const QString shown = drives_.names.displayPath(root);
    if (offMainThread(__LINE__))
        ctx_.board().setBarText(core::StatusRow::Card1,
                                platform::fmt(QStringLiteral("Trying to clean up garbage on %@..."), shown));
    logTo(LogChannel::General, LogLevel::Info, "Attempt garbage cleanup on %{public}@", root);
    return removeResource(root);
}

StepOutcome DriveFinish::cleanDrive(const QString& root, int side) {
    const core::Settings& settings = ctx_.settings();
    if (settings.get(core::keys::Mtpdevice))
        return StepOutcome::done();
    // Only a null string stops here; an empty one that is not null falls to the length test below.
    // Both count as done, whereas a root that is not a mounted card is a failure.
    if (root.isNull()) {
        logTo(LogChannel::Sync, LogLevel::Info, "Clean drive ignoring nil path passed.");
        return StepOutcome::done();
    }
    // "/mnt" has 4 characters and is ignored, while a longer path goes on to the mount check.
    if (root.size() < 5) {
        logTo(LogChannel::Sync, LogLevel::Info, "Clean drive ignoring short path.");
        return StepOutcome::done();
    }
    // "/boot", "/home" or a sentinel read as a relative path would pass the length test.
    if (!isCardRoot(root, "clean"))
        return StepOutcome::failed(QStringLiteral("the card is not mounted"));
    logTo(LogChannel::Sync, LogLevel::Info, "Cleaning drive %{public}@ (%d)", root, side);
    // Placed after the mount check, so a trial run still reports a card that is missing, but
    // before the first change to the status board or the card.
    if (settings.get(core::keys::Trialrun))
        return StepOutcome::done();
    core::StatusBoard& board = ctx_.board();
    const core::StatusRow row = core::StatusBoard::cardRow(side);
    if (offMainThread(__LINE__))
        board.setCardImage(side, QStringLiteral("Clean"));
    if (settings.get(core::keys::RemoveOSXGarbage))
        disableSpotlight(drives_.names.dapMountedDrive(side));
    const QString shown = drives_.names.displayPath(root);
    if (offMainThread(__LINE__))
        board.setDetail(row, platform::fmt(QStringLiteral("Cleaning %@..."), shown));
    // Its answer is not used: a file that could not be removed is logged and does not make this
    // step fail.
    removeResource(root);
    if (offMainThread(__LINE__)) {
        // The drive's own picture back in place of "Clean" (the pictures hand themselves to the
        // main thread).
        drives_.links.screen().updateDapIcon();
        board.setDetail(row, QString());
    }
    logTo(LogChannel::Sync, LogLevel::Info, "Cleaned drive %{public}@ (%d)", root, side);
    return StepOutcome::done();
}

} // namespace syncengine
