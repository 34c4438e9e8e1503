// The additional music folder's scan: every file below the folder the settings name, entered into
// the side database of its card by the folder names it lies under; and the folder's total size.
#include "library/libraryscan.h"

#include "core/cardnames.h"
#include "core/log.h"
#include "library/location.h"
#include "library/scanshared.h"
#include "platform/bookmarkdata.h"
#include "platform/logging.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/statvfs.h>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

using scanshared::creationDate;
using scanshared::fileWithoutFile;

namespace {

constexpr core::StatusRow kAdditionalRow = core::StatusRow::Additional;

} // namespace

// Passes the same number as lockAdditionalFolder, so the two act on one entry. The scans here
// ignore the result and test the path and the drive themselves.
bool LibraryScan::unlockAdditionalFolder() {
    return drives_.unlockSandboxDrive(100);
}

// Turns the bookmark stored in the settings into the folder's URL and hands it to library.access.
// Both failures, no stored bookmark and one that does not resolve, put an empty URL there, so a
// folder from an earlier unlock does not stay in use.
bool unlockAdditionalFolderFromBookmark(Library& library) {
    core::AppContext& ctx = library.source.ctx();
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Unlocking additional files bookmark"));
    const QByteArray data = ctx.settings().get(core::keys::AdditionalFilesAccessData);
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

// Empty when no folder is set. The URL is written out fully encoded and then decoded once, so a
// folder called "100%" goes through "100%25" and comes back unchanged. Text that does not decode
// is used as it stands.
QString LibraryScan::additionalFolderPath() const {
    const QUrl url = library_.access.additionalFolderURL();
    if (url.isEmpty())
        return QString();
    const QString text = url.toString(QUrl::FullyEncoded);
    QString path = percentDecodeStrict(text).value_or(text);
    return fileWithoutFile(path);
}

// Calls f with the path of each entry, folders included, until f returns false. The result tells
// only whether the folder could be read: a walk that f ended early returns true as well.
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

// Counts the same files as the scan's run.total, hidden and very small ones included, so the two
// figures can be compared. Gives 0 when no folder is set or its drive is missing.
qint64 LibraryScan::sizeOfAdditionalMusic() {
    qint64 total = 0;
    unlockAdditionalFolder();
    const QString folder = additionalFolderPath();
    if (folder.size() > 5) {
        struct statvfs vfs {};
        // Only success or failure counts here; the figures in vfs are not read.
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
                // exists() follows links, so a link whose target is gone is reported here and adds
                // nothing.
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

// The state of one scan of the additional folder.
struct LibraryScan::AdditionalRun {
    core::AppContext& ctx;
    bool keepAlive = true;
    NamingSettings naming;
    // Holds default names only until the settings are read and a new one replaces it, before the
    // walk begins.
    Destinations destinations{NamingSettings{}};
    QString sortDescriptor;
    bool removeThe = false;

    qint64 total = 0; // the size of every file met, entered or not
    // Set by scanAdditionalFile when a stop is requested, since walkFolder's result does not show
    // it.
    bool stopped = false;
    ScanClock::time_point keepAliveMoment = ScanClock::now();
    // The row being gathered, for the message about a refused row only.
    QString rowRoot, rowPath;
    // Declared last and so destroyed first, while the row texts its filter reads still exist.
    std::unique_ptr<core::SideDatabases::UpsertBatch> batch;

    explicit AdditionalRun(core::AppContext& c) : ctx(c) {}
};

// Unlocks the folder, checks that it is set and its drive present, then walks it with
// scanAdditionalFile, which puts rows into a batch that is flushed at the end. Every return after
// the unlock must lock the folder again. The side decides only whether the opening status is
// shown.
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
        // Without a folder the stored size becomes 0. A missing drive or a stopped scan leaves the
        // last stored size as it was.
        settings.set(core::keys::SizeOfAdditionalItems, qint64(0));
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

    AdditionalRun run(ctx);
    run.keepAlive = keepAlive;
    run.naming = NamingSettings::from(settings);
    run.destinations = Destinations(run.naming);
    run.sortDescriptor = settings.get(core::keys::SortDescriptor);
    // With "Album Artist" the sort word is the third part from the end of a file's path, the
    // folder above the album's.
    if (!settings.has(core::keys::SortDescriptor))
        run.sortDescriptor = QStringLiteral("Album Artist");
    run.removeThe = settings.get(core::keys::RemoveThe);

    logTo(LogChannel::Sync, LogLevel::Info,
          QStringLiteral("Building a database based on files in card %{public}@"), folder);
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("localfilemanager ok"));
    run.keepAliveMoment = ScanClock::now();
    run.batch = std::make_unique<core::SideDatabases::UpsertBatch>(databases_);
    // The filter is given only the row's key and target, so it takes the card's root from run,
    // where scanAdditionalFile puts it just before the insert. The description is passed as a
    // function, so its text is built only if acceptRow asks for it.
    run.batch->setFilter([this, &run](int, const QString& key, const QString& target) {
        return acceptRow(key, target, run.rowRoot, core::cardNameKey(run.rowRoot), [&run] {
            return platform::fmt(QStringLiteral("the additional file %@"), run.rowPath);
        });
    });
    const bool walked =
        walkFolder(folder, [this, &run](const QString& path) { return scanAdditionalFile(run, path); });
    // A half-finished scan must not pass for a full list of files. The pending rows are dropped
    // before the databases are emptied, so none of them is written afterwards.
    if (run.stopped) {
        run.batch->discard();
        databases_.emptyDatabases();
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Must stop. Aborting"));
        lockAdditionalFolder();
        return;
    }
    run.batch->flush();
    if (walked)
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Done enumerating directory"));
    show(
        [](core::StatusBoard& board) {
            // The range is set here too, because the opening status ran only for side 1.
            board.setBarRange(kAdditionalRow, 0.0, 100.0);
            board.setBarValue(kAdditionalRow, 100.0);
            board.setBarText(kAdditionalRow, QString());
            board.setDetail(kAdditionalRow, QStringLiteral("Done scanning additional files."));
        },
        __LINE__);
    lockAdditionalFolder();
    settings.set(core::keys::SizeOfAdditionalItems, run.total);
}

// Handles one entry of the walk. A file that is skipped still returns true, so the walk goes on;
// only a requested stop returns false and ends it.
bool LibraryScan::scanAdditionalFile(AdditionalRun& run, const QString& path) {
    keepDrivesAwake(run.keepAliveMoment, run.keepAlive);
    logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Looking at %{public}@"), path);
    if (stopRequested()) {
        run.stopped = true;
        return false;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        logTo(LogChannel::Sync, LogLevel::Error, QStringLiteral("Unable to stat file at %{public}@"), path);
        return true;
    }
    if (info.isDir())
        return true;
    const qint64 size = info.size();
    // Added before the tests below, so files that get no row still count towards the stored size.
    run.total += size;
    // The walk delivers hidden entries, so they are left out here. Only the file's own name is
    // tested, not the folders above it.
    if (info.fileName().startsWith(QLatin1Char('.')))
        return true;
    // Depth counts from the file system's root, not from the additional folder. The leading "/"
    // gives an empty first part, so "/a/b/c.mp3" has four parts.
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() <= 2) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Ignoring file %{public}@ because it does not have enough directory depth for "
                             "Artist, Album, Song"),
              path);
        return true;
    }
    // For ".../Quartet/Jazz/Song.mp3" sorted by "Album Artist", "Quartet" gives index 16, which at
    // cutoff 13 means card 2; sorted by "Album", "Jazz" gives 9 and card 1. A name that starts
    // with a digit gets 26, also card 2 at that cutoff.
    const int letterIndex =
        letterIndexForSortKey(additionalFileSortWord(parts, run.sortDescriptor, run.removeThe));
    const int card = cardForLetterIndex(letterIndex, run.naming.cutoff);
    const QString root = cardRoot(card);
    // A file of exactly the minimum size is ignored too. This test comes before the one of the
    // card's root, so a small file does not raise the error count.
    if (size <= additionalMinimumSize) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Ignoring file %{public}@ because it is not big enough"), path);
        return true;
    }
    // The destination is built on the root, so without a usable one the file gets no row. The
    // error is shown and counted, and the scan carries on with the next file.
    if (!isUsableCardRoot(root)) {
        core::LogToWindow(
            run.ctx.logWindow(),
            QStringLiteral("The additional file %@ belongs on card %d, which has no known place "
                           "(%@). It will not be copied."),
            path, card, root);
        ++run.ctx.syncState().syncErrorCount();
        return true;
    }
    // Takes the index that chose the card, so the letter folder, where the settings ask for one,
    // agrees with the card.
    const QString destination = run.destinations.destinationForAdditionalFile(path, letterIndex, root);
    // Both must be set before the insert, because the batch's filter reads them.
    run.rowRoot = root;
    run.rowPath = path;
    run.batch->insertItemFromAdditional(destination, path, size, creationDate(info), card,
                                        core::SourceStamp::ofPath(path));
    return true;
}

} // namespace library
