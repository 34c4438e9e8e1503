#pragma once
// What the library code reads from: the mode, the open native snapshot and the loaded library
// file. Each is replaced as a whole, under a lock, so a reader on any thread takes one consistent
// object and keeps it for the length of its work while a newer one is swapped in.

#include "core/appcontext.h"
#include "library/librarymodel.h"
#include "library/nativelibrary.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

namespace library {

// What the library code asks of the collaborators above it, one interface each; the application
// supplies them at start-up and tests give doubles.

// An open panel for one folder, as the shell shows it.
struct FolderPanel {
    QString title;
    QString prompt;
    QString startFolder;
};

// The player's drives: once the library is loaded, a look at the mounted volumes (a card that
// came or went while the library was being read).
class LibraryVolumeCheck {
public:
    virtual ~LibraryVolumeCheck() = default;
    virtual void checkForChangedVolumes() = 0;
};

// The sync, which keeps what the last sync carried: whether the library changed since.
class LibraryLastSync {
public:
    virtual ~LibraryLastSync() = default;
    virtual bool areChangesIniTunes() = 0;
};

// No sync exists yet (or any more): nothing was carried, so everything in the library is a change.
class NoLibraryLastSync final : public LibraryLastSync {
public:
    bool areChangesIniTunes() override { return true; }
};

// The user's stored settings: their save (saveDef), the reset to the first-run state, and the
// windows redrawn from them.
class LibrarySettingsStore {
public:
    virtual ~LibrarySettingsStore() = default;
    virtual void saveSettings() = 0;
    virtual void resetSettings() = 0;
    virtual void setUIFromDefaults() = 0;
};

// The application shell: the program's end, the browser, the folder panel and the tutorial.
class LibraryShell {
public:
    virtual ~LibraryShell() = default;
    // Saves, closes and ends the program.
    virtual void quitTheAppOutright() = 0;
    virtual void openUrl(const QString& url) = 0;
    // Answers the picked folder's path, "" when cancelled.
    virtual QString chooseFolder(const FolderPanel& panel) = 0;
    // The tutorial's stage number and its change (getLibraryLocation moves it from 2 to 3).
    virtual int tutorialStage() const = 0;
    virtual void setTutorialStage(int stage) = 0;
};

// The size calculation over the library: a new one, and whether one runs.
class LibrarySizes {
public:
    virtual ~LibrarySizes() = default;
    virtual void calculateAllSizes() = 0;
    virtual bool sizesCalculating() const = 0;
};

// No size calculation exists yet (or any more): none runs, and none is started.
class NoLibrarySizes final : public LibrarySizes {
public:
    void calculateAllSizes() override {}
    bool sizesCalculating() const override { return false; }
};

// The collaborators that exist before the library does.
struct LibraryCollaborators {
    LibraryVolumeCheck& volumes;
    LibrarySettingsStore& settings;
    LibraryShell& shell;
};

class LibrarySource {
public:
    LibrarySource(core::AppContext& ctx, LibraryCollaborators collaborators,
                  NativeLibraryFactory nativeFactory);

    core::AppContext& ctx() const { return ctx_; }
    LibraryVolumeCheck& volumes() const { return volumes_; }
    LibrarySettingsStore& settingsStore() const { return settings_; }
    LibraryShell& shell() const { return shell_; }

    // The sync and the size calculation are built on the library, so they are attached once they
    // exist and detached before they go (main thread, while no library work runs); until then
    // the library talks to NoLibraryLastSync and NoLibrarySizes. Any thread may ask them.
    void attachLastSync(LibraryLastSync& sync) { lastSync_.store(&sync); }
    void detachLastSync() { lastSync_.store(&noLastSync_); }
    LibraryLastSync& lastSync() const { return *lastSync_.load(); }
    void attachSizes(LibrarySizes& sizes) { sizes_.store(&sizes); }
    void detachSizes() { sizes_.store(&noSizes_); }
    LibrarySizes& sizes() const { return *sizes_.load(); }
    const NativeLibraryFactory& nativeFactory() const { return nativeFactory_; }
    // Set when the snapshot can be read off the main thread (see LibraryAccess).
    const NativeLibraryLocator& nativeLocator() const { return nativeLocator_; }
    void setNativeLocator(NativeLibraryLocator locator) { nativeLocator_ = std::move(locator); }

    // Native mode is the negation of the setting "audiophileMode"; an absent setting is native.
    bool nativeAccess() const;

    NativeLibraryPtr nativeLibrary() const;
    void setNativeLibrary(NativeLibraryPtr library);

    // The file of every track of the library in the mode in use (the native snapshot, or the
    // loaded library file), as local paths: each location that names a file, decoded. Empty while
    // nothing is loaded.
    QStringList trackFilePaths() const;

    LibraryModelPtr libraryXmlDictionary() const;
    void setLibraryXmlDictionary(LibraryModelPtr model);

    // How many tracks of the loaded library file have their file on the volume mounted at `root`
    // (0 when nothing is loaded, or `root` is no mount point: a plain folder shares the system
    // disk with the library). The tutorial asks it of a card the user chose.
    qint64 libraryTracksOn(const QString& root) const;

    QString libraryXmlPath() const;
    void setLibraryXmlPath(const QString& path);

    // "NO" until the library data were loaded once, then "YES".
    QString libraryLoaded() const;
    void setLibraryLoaded(const QString& value);

    void saveSettings() const { settings_.saveSettings(); }

private:
    core::AppContext& ctx_;
    LibraryVolumeCheck& volumes_;
    LibrarySettingsStore& settings_;
    LibraryShell& shell_;
    NoLibraryLastSync noLastSync_;
    NoLibrarySizes noSizes_;
    std::atomic<LibraryLastSync*> lastSync_{&noLastSync_};
    std::atomic<LibrarySizes*> sizes_{&noSizes_};
    NativeLibraryFactory nativeFactory_;
    NativeLibraryLocator nativeLocator_;
    mutable std::mutex mutex_;
    NativeLibraryPtr native_;
    LibraryModelPtr xml_;
    QString xmlPath_;
    QString loaded_ = QStringLiteral("NO");
};

} // namespace library
