/*
 * Finds the music library XML file and remembers the choice as the DefaultLibrary setting. There
 * are two routes to a file: the user picks a folder that is looked through one level deep, or a
 * search of the disks supplies candidates. Both routes pass their candidates through the same
 * validity check, the same question when several remain, and the same storing step. The disk
 * search can run on its own serial queue and publishes its two result lists under mutex_, while an
 * atomic stop flag lets a quit cut it short. The alerts read those lists, so they show what the
 * last completed search found.
 */
#include "library/librarylocation.h"
#include "platform/childprocess.h"

#include "library/libraryaccess.h"
#include "library/libraryxmlreader.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <deque>
#include <set>

#include <sys/stat.h>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

// The tool is looked up once, here. When it is not found locate_ stays empty, searchWithLocate
// then reports no answer for each name, and the search falls back to the walk.
LibraryLocation::LibraryLocation(LibrarySource& source, LibraryAccess& access)
    : source_(source), access_(access), locate_(QStandardPaths::findExecutable(QStringLiteral("locate"))) {}

LibraryLocation::~LibraryLocation() = default;

// The order matters: the search produces one output per name in this order, and
// foldersFromSearchOutput treats index 2 as the output for QuivenLibrary.xml. A name added or
// moved here needs that index and the removals there changed with it.
const QStringList& LibraryLocation::libraryFileNames() {
    static const QStringList names{QStringLiteral("iTunes Music Library.xml"),
                                   QStringLiteral("iTunes Library.xml"), QStringLiteral("QuivenLibrary.xml")};
    return names;
}

// Sets ok to true just when the tool ran to a normal end with exit code 0. An empty list with ok
// true is a real answer, so no walk follows for that name; an empty list with ok false sends the
// caller to the walk.
QStringList LibraryLocation::searchWithLocate(const QString& name, bool* ok) const {
    *ok = false;
    if (locate_.isEmpty() || stopping_.load())
        return {};
    QProcess p;
    // The tool matches on the base name alone, ends each result with a NUL so that unusual
    // characters in a path cannot split it, and stops after 10000 results.
    platform::prepareChildProcess(
        p, locate_,
        {QStringLiteral("-b"), QStringLiteral("-0"), QStringLiteral("-l"), QStringLiteral("10000"), name});
    p.start();
    if (!p.waitForStarted(5000))
        return {};
    // The quit ends a search under way: a tool left running would outlive the program.
    QDeadlineTimer limit(60000);
    // The wait is cut into 50 ms slices so that a quit is noticed quickly instead of after the
    // full 60 seconds. After the kill, a short wait lets the process end before the QProcess
    // object goes away.
    while (!p.waitForFinished(50)) {
        if (stopping_.load() || limit.hasExpired()) {
            p.kill();
            p.waitForFinished(2000);
            return {};
        }
    }
    // No index, or nothing in it: the walk looks instead.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QStringList out;
    // A plain pattern matches anywhere in the base name, so "Old iTunes Library.xml" also comes
    // back for "iTunes Library.xml"; the exact comparison drops it. The index can be older than
    // the disk, hence the isFile check. The NUL after the last result leaves one empty piece,
    // which is skipped.
    for (const QByteArray& entry : p.readAllStandardOutput().split('\0')) {
        const QString path = QString::fromUtf8(entry);
        if (!path.isEmpty() && QFileInfo(path).fileName() == name && QFileInfo(path).isFile())
            out << path;
    }
    *ok = true;
    return out;
}

// Walks breadth first, so shallow files are found before deep ones under the same root. A root has
// depth 0 and folders up to maxDepth_ are listed: with the default of 8, a file directly inside a
// folder at depth 8 is still found.
QStringList LibraryLocation::searchByWalking() const {
    const platform::Locations& loc = source_.ctx().locations();
    QStringList roots{loc.home()};
    const QString media = loc.removableMediaBase();
    // The added slash keeps a mere shared prefix from counting as "inside": with home "/home/a",
    // the base "/home/ab/media" is still added. A base equal to the home folder is added too, but
    // firstVisit then refuses it.
    if (!media.isEmpty() && !media.startsWith(loc.home() + QLatin1Char('/')))
        roots << media;
    QStringList found;
    // One budget for both roots: if the home folder uses up maxEntries_, the removable media are
    // not walked.
    int visited = 0;
    // Links are followed (a music folder kept on another disk is a link in the home folder), so a
    // folder is known by what it is, not by the path that reached it: a link back up the tree, or
    // two links to one folder, would otherwise walk it again and again.
    std::set<std::pair<dev_t, ino_t>> seen;
    const auto firstVisit = [&seen](const QString& folder) {
        struct stat st {};
        // stat follows links, so a link and its target give the same device and inode. A folder
        // that cannot be examined, such as the end of a broken link, counts as not to be visited.
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return false;
        return seen.insert({st.st_dev, st.st_ino}).second;
    };
    for (const QString& root : roots) {
        if (!firstVisit(root))
            continue;
        std::deque<std::pair<QString, int>> pending{{root, 0}};
        while (!pending.empty() && visited < maxEntries_) {
            if (stopping_.load())
                return found;
            // Copied, not bound by reference, because pop_front destroys the element on the next
            // line.
            auto [folder, depth] = pending.front();
            pending.pop_front();
            const QFileInfoList entries =
                QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo& e : entries) {
                // The entry that brings the count up to the limit is not examined itself, and the
                // outer loops then stop as well. With a limit of 3, two entries are looked at.
                if (++visited >= maxEntries_)
                    break;
                // firstVisit comes last in this condition because asking it also records the
                // folder. If a folder refused for its depth or its hidden name were recorded, a
                // visible or shallower link to it would later be refused too.
                if (e.isDir()) {
                    // Hidden folders (caches, trash, settings) never hold the library's data.
                    if (depth + 1 <= maxDepth_ && !e.fileName().startsWith(QLatin1Char('.')) &&
                        firstVisit(e.filePath()))
                        pending.emplace_back(e.filePath(), depth + 1);
                } else if (e.isFile() && libraryFileNames().contains(e.fileName())) {
                    found << e.filePath();
                }
            }
        }
    }
    return found;
}

// Turns full file paths into folders for display. With the base "/media/u", the line
// "/media/u/Disk/Music/iTunes Library.xml" becomes "/Disk/Music", so the results are not usable as
// paths; foundFiles_ keeps those.
QStringList LibraryLocation::foldersFromSearchOutput(const QStringList& outputs) const {
    const QString media = source_.ctx().locations().removableMediaBase();
    QStringList out;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        for (QString line : outputs.at(i).split(QLatin1Char('\n'))) {
            // Files on removable media are shown by their volume's name: the folder the
            // volumes are mounted under means nothing to the user.
            if (!media.isEmpty() && line.startsWith(media))
                line = line.mid(media.size());
            // The leading slash is part of what is removed, so this does not touch "iTunes Music
            // Library.xml", and no slash is left at the end of the folder.
            line.remove(QStringLiteral("/iTunes Library.xml"));
            line.remove(QStringLiteral("/iTunes Music Library.xml"));
            if (i == 2)
                line.remove(QStringLiteral("/QuivenLibrary.xml"));
            // Two library files in one folder reduce to the same text and are listed once.
            if (!line.isEmpty() && !out.contains(line))
                out << line;
        }
    }
    return out;
}

void LibraryLocation::getLibrariesFromSpotlight() {
    QStringList outputs;
    bool walked = false;
    QStringList walkResult;
    // Each name is decided on its own: one may be answered by the tool and the next by the walk.
    for (const QString& name : libraryFileNames()) {
        logTo(LogChannel::General, LogLevel::Debug,
              name == libraryFileNames().first() ? QStringLiteral("Launching task to get xml files A")
                                                 : QStringLiteral("Launching task to get XML files B"));
        bool ok = false;
        QStringList paths = searchWithLocate(name, &ok);
        if (!ok) {
            // A walk looks for all the names at once, so its result is kept and shared by every
            // name the tool had no answer for. The disks are walked at most once per search.
            if (!walked) {
                walkResult = searchByWalking();
                walked = true;
            }
            paths.clear();
            for (const QString& p : walkResult)
                if (QFileInfo(p).fileName() == name)
                    paths << p;
        }
        // Appended even when empty, so that the position in outputs keeps matching the position of
        // the name.
        outputs << paths.join(QLatin1Char('\n'));
    }
    if (stopping_.load()) {
        // A walk cut short found only part of what is there: the last complete answer stands.
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Library search stopped by the quit"));
        return;
    }
    const QStringList folders = foldersFromSearchOutput(outputs);
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Found %ld libraries: %@"),
          static_cast<qint64>(folders.size()), folders);
    QStringList files;
    for (const QString& output : outputs)
        for (const QString& line : output.split(QLatin1Char('\n')))
            if (!line.isEmpty() && !files.contains(line))
                files << line;
    // The lock is taken after the slow work, so readers never wait for a disk. Both lists are
    // replaced under the one lock and come from the same search.
    std::lock_guard lock(mutex_);
    found_ = folders;
    foundFiles_ = files;
}

void LibraryLocation::queueLibrarySearch() {
    {
        // The queue is made on first use and not replaced afterwards, so the pointer can be used
        // once the lock is released.
        std::lock_guard lock(mutex_);
        if (!queue_)
            queue_ = std::make_unique<platform::SerialQueue>(QStringLiteral("com.kel-vor.Quiven.search"));
    }
    queue_->async([this] { getLibrariesFromSpotlight(); });
}

// An empty job run synchronously on a serial queue returns after the jobs queued before it. With
// no search ever queued there is nothing to wait for.
void LibraryLocation::waitForSearches() {
    platform::SerialQueue* q = nullptr;
    {
        // The lock covers just the reading of the pointer. Holding it during the sync would
        // deadlock, because a search needs mutex_ to publish its result.
        std::lock_guard lock(mutex_);
        q = queue_.get();
    }
    if (q)
        q->sync([] {});
}

// No value means that no search has completed yet; an empty list means that one completed and
// found nothing.
std::optional<QStringList> LibraryLocation::spotLightLibraries() const {
    std::lock_guard lock(mutex_);
    return found_;
}

std::optional<QStringList> LibraryLocation::spotLightLibraryFiles() const {
    std::lock_guard lock(mutex_);
    return foundFiles_;
}

bool LibraryLocation::isStringInArray(const QString& text, const QStringList& list) {
    return list.contains(text);
}

// The cheap checks come first, since the last step parses the whole file. The suffix comparison is
// case-sensitive: "Library.XML" is refused. The file's name is not checked, so a renamed library
// is accepted.
bool LibraryLocation::isValidLibrary(const QString& path) const {
    const QFileInfo info(path);
    logTo(LogChannel::General, LogLevel::Debug,
          QStringLiteral("Checking for a valid library xml file at: %{public}@ %{public}@"), path,
          info.suffix());
    if (!info.isFile() || info.suffix() != QLatin1String("xml"))
        return false;
    if (!QDir::isAbsolutePath(path)) {
        logTo(LogChannel::General, LogLevel::Debug,
              QStringLiteral("Unable to generate a file URL for %{public}@"), path);
        return false;
    }
    QString error;
    const LibraryModelPtr model = LibraryXmlReader::readFile(path, &error);
    if (!model) {
        logTo(LogChannel::General, LogLevel::Debug,
              QStringLiteral("Unable to get a data file at: %{public}@"), path);
        return false;
    }
    const bool hasTracks = model->trackEntryCount > 0 || model->properties.contains(QStringLiteral("Tracks"));
    const bool hasPlaylists =
        !model->playlists.isEmpty() || model->properties.contains(QStringLiteral("Playlists"));
    // Any one sign of content is enough: a library without tracks or playlists passes if it has
    // some other top-level entry, such as "Music Folder".
    if (model->properties.isEmpty() && !hasTracks && !hasPlaylists) {
        logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("Zero records read in the library"));
        return false;
    }
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("Valid music Library at %{public}@"), path);
    return true;
}

// Nothing is changed when the file fails the check. Otherwise the setting and the granted folder,
// which is the one holding the file, are put in place before the settings are saved.
bool LibraryLocation::setDefaultLibrary(const QString& path) {
    if (!isValidLibrary(path))
        return false;
    source_.ctx().settings().set(core::keys::DefaultLibrary, path);
    access_.addGrantedMusicFolder(QFileInfo(path).absolutePath());
    source_.saveSettings();
    return true;
}

void LibraryLocation::warnShareiTunesFiles() {
    core::AppContext& ctx = source_.ctx();
    // The product's own help pages, wherever the program's web services are pointed.
    const QString base = ctx.launch().urlScheme + QString::fromLatin1(core::kWebServiceHost);
    QString text;
    if (source_.nativeAccess()) {
        text = QStringLiteral("Quiven reads your music library from its library file (iTunes Library.xml, "
                              "iTunes Music Library.xml or QuivenLibrary.xml) in your Music folder.\n\n"
                              "If your music program keeps none there, export its library as an iTunes "
                              "library XML file into your Music folder and name it "
                              "QuivenLibrary.xml\n\nQuiven can "
                              "automate this process if you download and install our Quiven scripts from ") +
               base + QStringLiteral("/ds/");
    } else {
        text = QStringLiteral("Make sure your music library is set up to share music with apps like "
                              "Quiven:\n\nOpen iTunes, select "
                              "\"Preferences\" from the iTunes menu.\nClick on the \"Advanced\" tab and "
                              "check/tick the \"Share iTunes "
                              "Library XML with other applications\" button\n\nThen quit iTunes...\n\nGo "
                              "ahead and check... I'll "
                              "wait...\n\n\n\nIf you have shared the library in iTunes and it's still not "
                              "found, make sure to select the "
                              "folder that contains your iTunes Library Info, not necessarily your actual "
                              "Music files.\nFor example, if you "
                              "had iTunes move your files to an external drive, your iTunes library data "
                              "files may actually still be in "
                              "the Music folder on this computer's internal drive even if iTunes is storing your "
                              "actual Music files on another "
                              "drive.");
    }
    // These are folders from an earlier search, and the section is left out when there are none.
    const QStringList found = spotLightLibraries().value_or(QStringList());
    if (!found.isEmpty())
        text = platform::fmt(
            QStringLiteral(
                "%@\n\nThe search of this computer found music library files in the following locations... "
                "Please make sure you are selecting the correct one:\n\n%@"),
            text, found.join(QLatin1Char('\n')));
    core::Alert alert;
    alert.message = QStringLiteral("Your music library is not found or shared...");
    alert.informativeText = text;
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("More help...")};
    alert.icon = core::AlertIcon::Informational;
    // Without a user interface the answer counts as "OK" and no help page opens.
    const int answer = ctx.ui() ? ctx.ui()->runAlert(alert) : 0;
    if (answer == 1)
        source_.shell().openUrl(base + QStringLiteral("/_db/quiven/tutorial.php?url=LIBRARY"));
    // Queued after the alert, so its findings serve the next alert rather than this one.
    queueLibrarySearch();
}

namespace {

// The first library location found after the tutorial moves its stage from 2 to 3.
void advanceTutorialStage(LibraryShell& shell) {
    if (shell.tutorialStage() == 2)
        shell.setTutorialStage(3);
}

} // namespace

QString LibraryLocation::getLibraryLocation() {
    core::AppContext& ctx = source_.ctx();
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Get Library location..."));
    // Native mode has no path to give here; callers get this fixed marker instead.
    if (source_.nativeAccess()) {
        advanceTutorialStage(source_.shell());
        return QStringLiteral("INTERNAL");
    }
    // A stored path is returned as it is, without checking the file again. To make the user choose
    // anew, the setting must be cleared first, as selectiTunesLibrary does.
    const QString stored = ctx.settings().get(core::keys::DefaultLibrary);
    if (!stored.isEmpty())
        return stored;
    return libraryFromMusicFolder();
}

QString LibraryLocation::libraryFromMusicFolder() {
    // Another round starts just when the folder held no valid library; each other outcome returns.
    for (;;) {
        const QString folder = access_.chooseMusicFolder();
        advanceTutorialStage(source_.shell());
        if (folder.isEmpty())
            return {}; // the user gave up: the application is quitting
        QDir dir(folder);
        if (!dir.exists() || !dir.isReadable()) {
            logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Could not list the directory..."));
            return {};
        }
        const QStringList entries =
            dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        QStringList tried;
        // Only collects candidates. Cleaning the path and skipping repeats matters because
        // keepValid parses each candidate that looks like an XML file.
        auto test = [&](const QString& candidate) {
            const QString path = QDir::cleanPath(candidate);
            if (!isStringInArray(path, tried))
                tried << path;
        };
        for (const QString& entry : entries) {
            if (entry.isEmpty() || entry.startsWith(QLatin1Char('.')))
                continue;
            // An entry may be a library file itself or a folder holding one, so both are tried;
            // impossible combinations fail the isFile check later. A QuivenLibrary.xml directly in
            // the chosen folder is covered here, as it is one of the entries.
            const QString e = dir.filePath(entry);
            test(e);
            test(e + QStringLiteral("/iTunes Music Library.xml"));
            test(e + QStringLiteral("/iTunes Library.xml"));
            test(e + QStringLiteral("/QuivenLibrary.xml"));
            test(folder);
            test(folder + QStringLiteral("/iTunes Music Library.xml"));
            test(folder + QStringLiteral("/iTunes Library.xml"));
        }
        QStringList valid, dates;
        keepValid(tried, valid, dates);
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Valid iTunes Library files: %{public}@"),
              valid);
        if (valid.isEmpty()) {
            warnShareiTunesFiles();
            continue;
        }
        // The list is not empty here and askWhichLibrary answers an index within it, so at() stays
        // in range.
        const QString chosen = valid.at(askWhichLibrary(valid, dates));
        setDefaultLibrary(chosen);
        return chosen;
    }
}

// The two output lists stay in step: an unknown modification time adds an empty text rather than
// nothing, so dates.at(i) belongs to valid.at(i).
void LibraryLocation::keepValid(const QStringList& candidates, QStringList& valid, QStringList& dates) const {
    for (const QString& path : candidates) {
        if (!isValidLibrary(path))
            continue;
        const QDateTime modified = QFileInfo(path).lastModified();
        valid << path;
        dates << (modified.isValid() ? QLocale().toString(modified, QLocale::ShortFormat) : QString());
    }
}

// Answers 0 without asking for a single file, and for an empty list too, so callers must rule out
// the empty case before using the index.
int LibraryLocation::askWhichLibrary(const QStringList& valid, const QStringList& dates) const {
    if (valid.size() < 2)
        return 0;
    core::Alert alert;
    alert.message = QStringLiteral("Which Library?");
    alert.informativeText =
        QStringLiteral("Please select which library you want Quiven to use. Below are the names and last "
                       "modification times:");
    alert.icon = core::AlertIcon::Informational;
    // Buttons are added in list order, which makes the alert's answer the index of the file. The
    // label is the name of the containing folder: "/home/a/Music/iTunes/iTunes Library.xml" shows
    // as "iTunes" with its date.
    for (qsizetype i = 0; i < valid.size(); ++i)
        alert.buttons << platform::fmt(QStringLiteral("%@ (%@)"),
                                       QFileInfo(QFileInfo(valid.at(i)).absolutePath()).fileName(),
                                       dates.at(i));
    core::UiPort* ui = source_.ctx().ui();
    const int chosen = ui ? ui->runAlert(alert) : 0;
    // An answer outside the list falls back to the first file, as does having no user interface.
    return chosen < 0 || chosen >= valid.size() ? 0 : chosen;
}

QString LibraryLocation::nativeLibraryFile() {
    // On another thread the call is repeated on the main thread and its result waited for, so that
    // thread must hold nothing the main thread needs.
    if (!platform::isMainThread())
        return platform::mainSyncResult([this] { return nativeLibraryFile(); });
    const QString stored = source_.ctx().settings().get(core::keys::DefaultLibrary);
    if (!stored.isEmpty())
        return stored;
    // The launch has queued the search; a first open right after it waits for its answer.
    waitForSearches();
    // Still no value means that no search has completed, so one runs right here and blocks until
    // done. After stopSearches it publishes nothing, and the code below carries on with an empty
    // list.
    if (!spotLightLibraryFiles())
        getLibrariesFromSpotlight();
    QStringList valid, dates;
    keepValid(spotLightLibraryFiles().value_or(QStringList()), valid, dates);
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Valid iTunes Library files: %{public}@"),
          valid);
    // Unlike libraryFromMusicFolder this does not ask again: the alert is shown once and the
    // caller gets an empty path.
    if (valid.isEmpty()) {
        warnShareiTunesFiles();
        return {};
    }
    const QString chosen = valid.at(askWhichLibrary(valid, dates));
    setDefaultLibrary(chosen);
    return chosen;
}

void LibraryLocation::delayedAskToUpgradeToCatalina() {
    core::AppContext& ctx = source_.ctx();
    core::Settings& s = ctx.settings();
    if (source_.nativeAccess() || s.get(core::keys::HasAskedToConvertToNativeB) ||
        ctx.launch().osVersionNumber < 101300)
        return;
    core::Alert alert;
    alert.icon = core::AlertIcon::Application;
    alert.message = QStringLiteral("Switch to Direct Music acess mode!\n\nQuiven can now read your music "
                                   "library directly. It will automatically use the Music Library it "
                                   "finds on this computer.\n\nDirect mode no longer needs you to manually "
                                   "share the library as an XML file, so we highly recommend you make the "
                                   "move.\n\nIf your Music Library is "
                                   "bigger than 2TB, you may NOT want to switch because the new method does "
                                   "not do well for very large libraries.");
    alert.buttons = {QStringLiteral("Yeah, lets switch to Direct Mode"), QStringLiteral("Stay on XML Files")};
    // Switching quits the program: an offer closed unanswered keeps the mode.
    alert.closedAnswer = 1;
    // Having no user interface counts as staying on the files, like an offer closed unanswered.
    const int answer = ctx.ui() ? ctx.ui()->runAlert(alert) : 1;
    if (answer == 0) {
        // Held in memory as the library mode; the save stores it as "audiophileMode".
        s.set(core::keys::NativeAccess, true);
        // The save must come before the quit, or the new mode would be lost with the process.
        source_.saveSettings();
        core::Alert done;
        done.icon = core::AlertIcon::Application;
        done.message = QStringLiteral("Done! Quiven will now quit so you can restart in Direct mode!");
        done.buttons = {QStringLiteral("OK")};
        if (ctx.ui())
            ctx.ui()->runAlert(done);
        source_.shell().quitTheAppOutright();
    } else {
        s.set(core::keys::HasAskedToConvertToNativeB, true);
    }
}

void LibraryLocation::selectiTunesLibrary() {
    core::AppContext& ctx = source_.ctx();
    // The library is not exchanged while sizes are being calculated or a sync is running; the
    // click then has no effect.
    if (source_.nativeAccess() || source_.sizes().sizesCalculating() || ctx.syncState().isSyncing())
        return;
    // Must come before getLibraryLocation, which would otherwise hand back the stored file without
    // asking.
    ctx.settings().clear(core::keys::DefaultLibrary);
    // The path is empty when the user gave up choosing, and the steps below still run.
    source_.setLibraryXmlPath(getLibraryLocation());
    source_.settingsStore().setUIFromDefaults();
    if (reload_)
        reload_();
}

} // namespace library
