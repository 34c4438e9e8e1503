/*
 * Decides from the mount table, or in MTP mode from the raw storage list, whether a drive is
 * present, writable and the one chosen. isMounted picks between the two sources by its flags and
 * the Mtpdevice setting. isWritable requires a mounted volume, then writes, reads back and removes
 * a small test file; failures go as text to warnUnwritableDrive, whose answer becomes its own.
 * There, stored defaults or the user's button decide whether the sync goes on.
 */
#include "player/mountchecks.h"

#include "core/log.h"
#include "platform/bookmarkdata.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/mtp/mtpstorages.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace player {

bool isSameVolume(platform::MountTable& mounts, const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString first = QDir::cleanPath(a);
    const QString second = QDir::cleanPath(b);
    // Equal paths count as one volume even when nothing is mounted there, so this comes before the
    // mount lookups.
    if (first == second)
        return true;
    const auto one = mounts.mountAt(first);
    const auto other = mounts.mountAt(second);
    if (!one || !other)
        return false;
    if (one->device == other->device)
        return true;
    // "tmpfs" and the like name no device.
    if (one->source == other->source && one->source.startsWith(QLatin1String("/dev/")))
        return true;
    const QString uuid = mounts.volumeIdentity(*one).uuid;
    // Two volumes without a UUID would compare equal, so an empty one never counts as a match.
    return !uuid.isEmpty() && uuid == mounts.volumeIdentity(*other).uuid;
}

namespace {
const QString kTestText = QStringLiteral("Test writing data.");

// Reads a whole small file without following a link at its name; 0 or an errno value.
int readSmallFile(const QString& path, QByteArray& out) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[4096];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no error, and the read
        // is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // errno is saved here because the close below may overwrite it.
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        out.append(buffer, n);
        // Bounds memory if the name holds something large. The size is tested after the append:
        // with full reads, 256 pieces make exactly 1048576 bytes and pass, and the 257th ends the
        // loop. The cut text is returned with 0, as a success.
        if (out.size() > 1 << 20)
            break;
    }
    ::close(fd);
    return err;
}
} // namespace

MountChecks::MountChecks(core::AppContext& ctx, DriveNames& names, platform::MountTable& mounts,
                         PlayerFiles& files, mtp::MtpStorages* storages, const DriveLinks& links)
    : ctx_(ctx), names_(names), mounts_(mounts), files_(files), storages_(storages), links_(links) {}

// Only a null string or the printed form of a null pointer is missing; an empty but non-null
// string goes on to the callers' later tests.
bool MountChecks::isMissingPath(const QString& path) {
    return path.isNull() || path == QLatin1String("(null)") || path == QLatin1String("(nil)") ||
           path == QLatin1String("(nul)");
}

QString MountChecks::descriptionFromNSError(const QString& description) {
    if (description.isEmpty())
        return QString();
    // Four quotes cut the text into five pieces, and piece 1 lies between the first two: a "b" c
    // "d" gives b. An error text that itself holds a quote yields more pieces and so the empty
    // text.
    const QStringList pieces = description.split(QLatin1Char('"'));
    return pieces.size() == 5 ? pieces.at(1) : QString();
}

QString MountChecks::posixErrorDescription(int error) {
    const QString text = QString::fromLocal8Bit(::strerror(error));
    // The error text is put in twice, each time in quotes, which gives the four quotes
    // descriptionFromNSError counts on. Changing this format breaks the extraction in isWritable.
    return platform::fmt(
        QStringLiteral(
            "Error Domain=NSPOSIXErrorDomain Code=%d \"%@\" UserInfo={NSLocalizedDescription=\"%@\"}"),
        error, text, text);
}

bool MountChecks::isListedMtpStorage(const QString& name) const {
    const QString raw = storages_ ? storages_->getStoragesRaw() : QString();
    if (raw.isEmpty())
        return false;
    // The piece after the last line break is never looked at: a list cut short in its last line
    // must not name a storage.
    const QStringList lines = raw.split(QLatin1Char('\n'));
    // "A\nB\n" splits into A, B and an empty piece, so the search starts at B; "A\nB" starts at A.
    // A list with no line break has one piece and the loop does not run.
    for (qsizetype i = lines.size() - 2; i >= 0; --i)
        if (mtp::MtpStorages::mtp_device_description_from_line(lines.at(i)) == name)
            return true;
    return false;
}

bool MountChecks::isVolumeMounted(const QString& path) {
    const QString base = names_.basePath();
    if (!path.startsWith(base) || !DriveNames::isPlainName(path.mid(base.size())))
        return false;
    return PlayerFiles::isCleanAbsolute(path) && mounts_.isMountPoint(path);
}

bool MountChecks::isMounted(const QString& path, bool, bool ignoringMTP, bool ignoringNormal) {
    if (isMissingPath(path))
        return false;
    // Tested first, so it wins over ignoringMTP when both are set, and it asks the storage list
    // even outside MTP mode.
    if (ignoringNormal)
        return isListedMtpStorage(path);
    if (ignoringMTP || !ctx_.settings().get(core::keys::Mtpdevice))
        return isVolumeMounted(path);
    return isListedMtpStorage(path);
}

bool MountChecks::isMountedRegardlessOfType(const QString& path) {
    return PlayerFiles::isCleanAbsolute(path) && mounts_.isMountPoint(path);
}

bool MountChecks::isMountedURL(const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    // A folder's URL may end in "/", which the mount point's path does not.
    const auto entry = mounts_.mountAt(QDir::cleanPath(url.toLocalFile()));
    return entry && !entry->readOnly() && entry->mountPoint != QLatin1String("/");
}

bool MountChecks::isSyncMateRunning() const {
    return links_.desktop().isSyncMateRunning();
}

bool MountChecks::isWritable(const QString& root) {
    if (isMissingPath(root))
        return false;
    // In MTP mode the root is a storage name, not a path where a test file could be written.
    if (ctx_.settings().get(core::keys::Mtpdevice))
        return true;
    // Writing into a root that is no mount point would put the test file, and then the sync,
    // on the system disk.
    if (!isVolumeMounted(root)) {
        core::LogToWindow(ctx_.logWindow(), QStringLiteral("Drive not mounted: %@"), root);
        return false;
    }
    const auto entry = mounts_.mountAt(root);
    // A root without a mount entry counts as not writable.
    const bool fileSystemWritable = entry && !entry->readOnly();

    QString problem;
    bool pass = true;
    const SideGuard guard = files_.guardRoot(0, root);
    const QString testFile = root + QStringLiteral("/quiven.txt");
    // Whatever stands at the name goes first; the new file is never made through a link.
    guard.removeFile(testFile);
    if (const int err = guard.createFile(testFile, kTestText.toUtf8())) {
        const QString description = posixErrorDescription(err);
        // The round trip through the description leaves only the system's error text, one line for
        // each failed step, to stand above the root in the alert.
        problem += descriptionFromNSError(description) + QLatin1Char('\n');
        platform::systemLog(QStringLiteral("Error checking write access to card %@: %@"), testFile,
                            description);
        pass = false;
    }
    QByteArray read;
    // Runs even after a failed create, so one cause can add two lines, such as a refused write
    // followed by a file that is not found.
    if (const int err = readSmallFile(testFile, read)) {
        const QString description = posixErrorDescription(err);
        problem += descriptionFromNSError(description) + QLatin1Char('\n');
        platform::systemLog(QStringLiteral("Error checking read access to card %@: %@"), testFile,
                            description);
        pass = false;
    } else if (QString::fromUtf8(read) != kTestText) {
        // A mismatch adds nothing to the problem text; the alert then names just the root, and the
        // log holds the reason.
        platform::systemLog(
            QStringLiteral("Error checking that the data written to the card was read back and equal"));
        pass = false;
    }
    guard.removeFile(testFile);

    // The exchange is reached only for a file system not mounted writable, and just the first such
    // call takes this branch, even with calls on several threads. Later ones are judged by the
    // file test alone.
    if (!fileSystemWritable && !unwritableWarnedOnce_.exchange(true))
        return warnUnwritableDrive(problem + root);
    if (!pass)
        return warnUnwritableDrive(problem + root);
    return true;
}

bool MountChecks::warnUnwritableDrive(const QString& problem) {
    // Matches only when no error line precedes the root: a text naming no drive gives nothing to
    // ask about.
    if (problem == QLatin1String("(null)") || problem == names_.basePath())
        return true;
    platform::UserDefaults& defaults = ctx_.defaults();
    const QString key = QStringLiteral("IgnoreUnwritable") + problem;
    if (defaults.boolValue(key) || defaults.boolValue(QStringLiteral("IgnoreAllUnwritable")))
        return true;
    core::UiPort* ui = ctx_.ui();
    // With nobody to ask, the sync goes on.
    if (!ui)
        return true;
    core::Alert alert;
    alert.message = QStringLiteral("Unable to read and write to disk");
    // The problem text is put in as it is; the finished text is never used as a format again.
    alert.informativeText =
        QStringLiteral(
            "Quiven is unable to sync because the system will not allow it to read and write to the disk:\n\n") +
        problem +
        QStringLiteral(
            "\n\nPlease check the drive and re-select it by unlocking Quiven and clicking the drive "
            "icon... then try again.\n\nThis message will only be displayed once per Quiven session.");
    // The order matters: the answer below is the button's index, 0 to stop, 1 to continue, 2 to
    // continue and remember.
    alert.buttons = {QStringLiteral("Stop sync."), QStringLiteral("Continue anyway"),
                     QStringLiteral("Ignore for this drive forever")};
    // The lambda may capture locals by reference because the caller waits here until the alert is
    // answered.
    const int answer = platform::mainSyncResult([&] { return ui->runAlert(alert); });
    if (answer == 0)
        return false;
    if (answer == 2)
        defaults.setValue(key, true);
    return true;
}

bool MountChecks::isChosenCard(int side) {
    if (ctx_.settings().get(core::keys::Mtpdevice))
        return true;
    const QString root = names_.dapMountedDrive(side, true);
    // Comes before the UUID checks, so an absent card fails even when no UUID was recorded.
    if (!isVolumeMounted(root))
        return false;
    const QByteArray data = ctx_.settings().get(core::cardKeys(side == 1 ? 1 : 2).driveNameAccessData);
    const auto contents = platform::readBookmarkData(data);
    if (!contents || contents->uuid.isEmpty())
        return true;
    // The recorded UUID is not empty here, so a mounted volume that shows none fails the
    // comparison.
    return mounts_.volumeIdentityAt(root).uuid == contents->uuid;
}

} // namespace player
