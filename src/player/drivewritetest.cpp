/*
 * Finds out whether files can be written by really creating, filling and deleting a small one,
 * first beside the music library file and then on the cards that the Cutoff setting brings into
 * use. Both public checks end in test(), which runs the probes one after the other and only then
 * turns their results into a single message. Each probe unlocks its place first and locks it again
 * afterwards, whatever the outcome. Progress is shown in the status row of card 1, and only when
 * the work runs off the main thread.
 */
#include "player/drivewritetest.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace player {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {

// The first 53 bytes of the Part's text: the sentence without its line end.
const QByteArray kTestContent =
    QByteArrayLiteral("This is a test file to see if Quiven has access here....").left(53);

void logSync(const QString& format) {
    logTo(LogChannel::Sync, LogLevel::Info, format);
}

// test() puts the failing side in place of %@, for instance "the second DAP drive"; used only when
// both cards were tested.
const QString kDrivesText = QStringLiteral(
    "Quiven is unable to access %@ for writing files. Please check your DAP.\nYou can try disconnecting and "
    "reconnecting it.\nIf this does not work, please re-select the DAP drives");

} // namespace

// Only references are kept, so all five objects must outlive this one.
DriveWriteTest::DriveWriteTest(core::AppContext& ctx, DriveNames& names, DriveAccess& access,
                               PlayerFiles& files, const DriveLinks& links)
    : ctx_(ctx), names_(names), access_(access), files_(files), links_(links) {}

// On the main thread the text is dropped and an error logged instead; the probes themselves still
// run.
void DriveWriteTest::showStatus(const QString& text) {
    if (platform::isMainThread()) {
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Thread error line %d"), __LINE__);
        return;
    }
    ctx_.board().setDetail(core::StatusRow::Card1, text);
}

bool DriveWriteTest::libraryFolderWritable() {
    links_.library().unlockiTunesXML();
    const QString library = links_.library().libraryXmlPath();
    // Stays false when the library path is empty or relative, so that case is reported as a
    // library failure.
    bool ok = false;
    // Without a library file there is no folder to test: a relative name would land in whatever
    // folder the program runs in.
    if (QDir::isAbsolutePath(library)) {
        const QByteArray file =
            QFile::encodeName(QFileInfo(library).path() + QStringLiteral("/quiven_test_file.txt"));
        ::unlink(file.constData());
        // O_EXCL demands a newly made file: if the unlink above could not remove a leftover, the
        // open fails and the folder counts as not writable. A link under that name is not followed
        // either.
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // A short write, as on a full disk, counts as a failure too.
            ok = ::write(fd, kTestContent.constData(), size_t(kTestContent.size())) == kTestContent.size();
            // close() stands first so that the descriptor is released even after a failed write;
            // an error reported only at close also fails the test.
            ok = ::close(fd) == 0 && ok;
        }
        ::unlink(file.constData());
    }
    links_.library().lockItunesXML();
    return ok;
}

// With root "/media/card", music folder "Music\" and separator "\", side 1 gives
// "/media/card/Music/TestFileDrive1.txt". Folder and file name are joined as they are, so the
// separator between them has to come from the setting.
QString DriveWriteTest::cardTestFilePath(int side) {
    const core::SettingsSnapshot v =
        ctx_.settings().snapshot();
    // The player's separator is a setting for the music folder below the card; the root is a path
    // of this system, taken as it is (a folder above the card may hold any character).
    QString below = platform::fmt(QStringLiteral("%@%@"), v.get(core::keys::DAPDirectory),
                                  side == 1 ? QStringLiteral("TestFileDrive1.txt")
                                            : QStringLiteral("TestFileDrive2.txt"));
    const QString slash = v.get(core::keys::SlashMode);
    if (!slash.isEmpty() && slash != QLatin1String("/"))
        below.replace(slash, QStringLiteral("/"));
    const QString path = names_.dapMountedDrive(side) + QLatin1Char('/') + below;
    // A music folder stored with a leading or doubled separator still names a folder on the card;
    // ".." that would climb out of it is caught by the guard.
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : path;
}

bool DriveWriteTest::cardWritable(int side, bool logged) {
    access_.unlockSandboxDrive(side);
    const QString path = cardTestFilePath(side);
    // The guard takes the root as a mounted card or refuses every write: a root that is only an
    // empty folder counts as not writable.
    const SideGuard guard = files_.guard(side);
    // Clears a leftover from an interrupted run, so that the result comes from a fresh creation.
    guard.removeFile(path);
    const bool counted = logged && side == 1;
    if (counted)
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Going to create %d"), 0);
    // createFile returns 0 on success.
    const bool ok = guard.createFile(path, kTestContent) == 0;
    if (counted)
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Going to remove%d"), 1);
    guard.removeFile(path);
    if (counted)
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Going to lock%d"), 2);
    access_.quivenLockSandboxDrive(side);
    return ok;
}

// In SingleDriveSyncMode nullopt means that nothing was tested, not that the drives proved
// writable.
std::optional<QString> DriveWriteTest::checkAllDrivesWritable() {
    if (ctx_.settings().get(core::keys::SingleDriveSyncMode))
        return std::nullopt;
    return test(true);
}

std::optional<QString> DriveWriteTest::checkAllMusicDrivesWritable() {
    return test(false);
}

std::optional<QString> DriveWriteTest::test(bool logged) {
    const int cutoff = static_cast<int>(ctx_.settings().get(core::keys::Cutoff));
    showStatus(logged ? QStringLiteral("Checking drive access... please wait...")
                      : QStringLiteral("Checking file access..."));

    showStatus(logged ? QStringLiteral("Checking iTunes access... please wait...")
                      : QStringLiteral("Checking iTunes access..."));
    if (logged)
        logSync(QStringLiteral("Checking all drives writable: Checking Music Library"));
    const bool library = libraryFolderWritable();

    // Cutoff 0 leaves out card 1 and 26 leaves out card 2; any other value, such as 13, tests
    // both.
    const bool test1 = cutoff != 0;
    const bool test2 = cutoff != 26;
    // A card that is not tested keeps true, so it can't count as a failure below.
    bool card1 = true, card2 = true;
    if (test1) {
        if (logged)
            logSync(QStringLiteral("Checking all drives writable: Checking Drive 1"));
        showStatus(logged ? QStringLiteral("Checking DAP1 access... Waiting for the system...")
                          : QStringLiteral("Checking DAP Drive 1 access... Waiting for the system"));
        card1 = cardWritable(1, logged);
    }
    if (test2) {
        if (logged)
            logSync(QStringLiteral("Checking all drives writable: Checking Drive 2"));
        showStatus(logged ? QStringLiteral("Checking DAP2 access... Waiting for the system...")
                          : QStringLiteral("Checking DAP Drive 2 access... Waiting for the system"));
        card2 = cardWritable(2, logged);
    }
    if (logged)
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Checking all drives writable: Drives checked %hhd %hhd %hhd"), int(library),
              int(card1), int(card2));
    showStatus(logged ? QString() : QStringLiteral("Done checking access..."));

    // A library failure hides any card failure, though the cards were tested as well.
    if (!library)
        return QStringLiteral(
            "Quiven was unable to read the iTunes library location.\n\nPlease "
            "re-select your Music folder to give Quiven access, and try again...");
    if (test1 && !test2 && !card1)
        return QStringLiteral("Quiven can not access the primary DAP drive for writing files and can not "
                              "continue.\nPlease re-select the drive.");
    if (test2 && !test1 && !card2)
        return QStringLiteral("Quiven can not access the DAP drive for writing files and can not "
                              "continue.\nPlease re-select the drive.");
    // With just one card in use, its failure has already returned above, so here it passed.
    if (test1 != test2) {
        if (logged)
            logSync(QStringLiteral("Checking all drives writable: Returning all OK"));
        return std::nullopt;
    }
    if (card1 && card2)
        return std::nullopt;
    // Must come before the single-card cases, or a double failure would name only the second
    // drive.
    if (!card1 && !card2)
        return platform::fmt(kDrivesText, QStringLiteral("either DAP drive"));
    if (!card2)
        return platform::fmt(kDrivesText, QStringLiteral("the second DAP drive"));
    // Only card 1 failing is left at this point.
    return platform::fmt(kDrivesText, QStringLiteral("the first DAP drive"));
}

} // namespace player
