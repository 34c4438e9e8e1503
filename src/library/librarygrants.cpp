// The grants of music locations: the music folder, further folders in which the library keeps
// music files, and the additional music folder. On Linux an open panel already gives access, and
// the stored bookmarks are the path blobs of platform/bookmarkdata.h.

#include "library/libraryaccess.h"
#include "platform/bookmarkdata.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDir>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

namespace {
// Shared by the panels for the music folder and for further locations; the panel for the
// additional folder has its own "Select".
const QString kPanelPrompt = QStringLiteral("Yes, Quiven can access this stuff...");
}

// In native mode no panel opens and the result is a fixed marker text, not a path, so a caller
// must not use it as a folder. A caller that needs a real folder in either mode goes to
// chooseMusicFolder directly.
QString LibraryAccess::selectiMusicFolder() {
    if (source_.nativeAccess())
        return QStringLiteral("Native Access");
    return chooseMusicFolder();
}

QString LibraryAccess::chooseMusicFolder() {
    core::AppContext& ctx = source_.ctx();
    LibraryShell& shell = source_.shell();
    // The panel starts in the Music folder below the home: with a home of /home/u that is
    // /home/u/Music/.
    FolderPanel panel{QStringLiteral("Please select your Music Folder to grant Quiven access..."),
                      kPanelPrompt, QDir(ctx.locations().home()).filePath(QStringLiteral("Music/"))};
    const QString picked = shell.chooseFolder(panel);
    // An empty pick means the user gave up. The settings are reset before the quit is requested,
    // and the empty result is still returned, so callers have to stop on it.
    if (picked.isEmpty()) {
        core::Alert alert;
        alert.message = QStringLiteral("Good bye...");
        alert.informativeText = QStringLiteral("Quiven can not proceed without access to your Music.");
        alert.buttons = {QStringLiteral("Quit")};
        if (ctx.ui())
            ctx.ui()->runAlert(alert);
        source_.settingsStore().resetSettings();
        shell.quitTheAppOutright();
        return {};
    }
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Selected music folder is: %@"), picked);
    QString error;
    // The stored data changes only when a bookmark could be made. On failure the picked folder is
    // still returned and usable now, but nothing new is kept for a later launch.
    if (const auto data = platform::makeBookmarkData(picked, &error)) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Successful sandbox key generated for music folder: %@"), picked);
        ctx.settings().set(core::keys::MusicAccessData, *data);
        source_.saveSettings();
    } else {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Error getting a sandbox key for Music Folder %{public}@"), error);
    }
    return picked;
}

// Tries the bookmark stored for this path first and asks the user only when that gives no access.
// Returns `path` itself after an unlock, the folder picked in the panel otherwise (it may differ
// from `path`), and an empty string when the panel was cancelled or `path` was empty. Don't call
// it with mutex_ held: the unlock branch takes that lock, possibly on the main thread while the
// calling worker waits.
QString LibraryAccess::askForLibraryPermission(const QString& path, const QString& title) {
    // Alerts and panels live on the main thread; a worker (the library scan) waits for the answer.
    if (!platform::isMainThread())
        return platform::mainSyncResult([&] { return askForLibraryPermission(path, title); });
    core::AppContext& ctx = source_.ctx();
    platform::UserDefaults& defaults = ctx.defaults();
    // One entry per requested path: /mnt/disk is kept under "BMDB/mnt/disk". The key comes from
    // the path asked for, not from the folder picked, so the same request finds its bookmark again
    // even if the user chose a parent folder.
    const QString key = QStringLiteral("BMDB") + path;
    if (!path.isEmpty() && defaults.contains(key)) {
        QString error;
        if (const auto resolved = platform::resolveBookmarkData(defaults.value(key).toByteArray(), &error)) {
            const QUrl url = QUrl::fromLocalFile(*resolved);
            logTo(LogChannel::General, LogLevel::Info,
                  QStringLiteral("Unlocking an alternative location for %@"), path);
            // Only a location unlocked here joins the list that the end of a sync releases. When
            // the unlock is refused, the entry stays stored and the user is asked below; a new
            // pick then overwrites it.
            if (ctx.bookmarks().unlockBookmark(url)) {
                std::lock_guard lock(mutex_);
                unlockedLocations_ << url;
                return path;
            }
        } else {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("There is no stored SandBox data entitlement saved for music files"));
            // Data that no longer resolves is dropped, so that the next request doesn't try it
            // again if the user cancels the panel now.
            defaults.remove(key);
        }
    }
    // Without a path there is nothing to name in the alert and no key to store under, so no
    // question is asked.
    if (path.isEmpty())
        return path;
    core::Alert alert;
    alert.message = title;
    alert.buttons = {QStringLiteral("Continue")};
    alert.informativeText = platform::fmt(QStringLiteral("You have music stored on:\n\n%@\n\nThe system "
                                                         "currently will not let Quiven access this disk.\n\n"
                                                         "Lets grant Quiven permission to the disk..."),
                                          path);
    // The alert only explains and its answer is not used; the user declines by cancelling the
    // panel that follows. Without a UI the panel is still requested.
    if (ctx.ui())
        ctx.ui()->runAlert(alert);
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Asking for perms: %@"), path);
    LibraryShell& shell = source_.shell();
    FolderPanel panel{QStringLiteral("Please select your Music Files Folder to grant Quiven access..."),
                      kPanelPrompt, path};
    const QString picked = shell.chooseFolder(panel);
    if (picked.isEmpty())
        return {};
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("Selected music location folder is: %{public}@"), picked);
    QString error;
    if (const auto data = platform::makeBookmarkData(picked, &error)) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Successful sandbox key generated for music data folder: %{public}@"), picked);
        // Goes to the user defaults, not to the settings that hold the music folder's bookmark,
        // hence no saveSettings here.
        defaults.setValue(key, *data);
    } else {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Error getting a sandbox key for Music data Folder %{public}@"), error);
    }
    // Also reached when no bookmark could be made: the pick counts for this call, and the next
    // request for the same path asks again.
    return picked;
}

// For a location met while reading music; native mode answers with a marker text and never asks.
QString LibraryAccess::askForLibraryPermission(const QString& path) {
    if (source_.nativeAccess())
        return QStringLiteral("Native Library");
    return askForLibraryPermission(path, QStringLiteral("Found a new music location!"));
}

QString LibraryAccess::askForLibraryPermissionOnError(const QString& path) {
    if (source_.nativeAccess())
        return QStringLiteral("Native Library");
    return askForLibraryPermission(path, QStringLiteral("Can't copy file"));
}

// Same title as the variant for errors, but without the native mode check: this one looks up the
// bookmark and asks in both modes.
QString LibraryAccess::askForLibraryPermissionOverride(const QString& path) {
    return askForLibraryPermission(path, QStringLiteral("Can't copy file"));
}

void LibraryAccess::selectAdditionalFilesPressed() {
    core::AppContext& ctx = source_.ctx();
    LibraryShell& shell = source_.shell();
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("User is about to choose the additional directory"));
    FolderPanel panel{
        QStringLiteral("Select the folder containing all the additional music you want to sync..."),
        QStringLiteral("Select"), QDir(ctx.locations().home()).filePath(QStringLiteral("Music/"))};
    // Any folder may be the additional one, not only a volume's root.
    ctx.syncState().panelVolumesOnly().store(false);
    const QString picked = shell.chooseFolder(panel);
    // Restored before the pick is looked at, so that the cancel branch, which returns early, also
    // leaves the flag set for other panels.
    ctx.syncState().panelVolumesOnly().store(true);
    // Cancelling is how the additional folder is removed: the stored bookmark and the URL are both
    // cleared and saved before the sizes are calculated again.
    if (picked.isEmpty()) {
        ctx.settings().clear(core::keys::AdditionalFilesAccessData);
        setAdditionalFolderURL(QUrl());
        source_.saveSettings();
        core::Alert alert;
        alert.message = QStringLiteral("Additional Items removed.");
        alert.buttons = {QStringLiteral("OK")};
        alert.informativeText =
            QStringLiteral("Quiven will now only sync items that are in iTunes Quiven playlists");
        if (ctx.ui())
            ctx.ui()->runAlert(alert);
        source_.sizes().calculateAllSizes();
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("No additional files selected"));
        return;
    }
    if (core::SettingsWindowPort* window = ctx.settingsWindow())
        window->showAdditionalFolder(picked);
    const QUrl url = QUrl::fromLocalFile(picked);
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("Saving a sandbox bookmark to: %{public}@ based on %{public}@"), url, picked);
    QString error;
    // Saving and the new size calculation depend on the bookmark; if it can't be made, the
    // settings keep what they held before.
    if (const auto data = platform::makeBookmarkData(picked, &error)) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Successful sandbox key retrieved for: %{public}@"), url);
        ctx.settings().set(core::keys::AdditionalFilesAccessData, *data);
        source_.saveSettings();
        source_.sizes().calculateAllSizes();
    } else {
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Error getting a sandbox key: %{public}@"),
              error);
    }
}

} // namespace library
