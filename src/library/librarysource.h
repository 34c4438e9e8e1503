#pragma once
// What the library code reads from: the mode, the open native snapshot and the loaded library
// file. Each is replaced as a whole, under a lock, so a reader on any thread takes one consistent
// object and keeps it for the length of its work while a newer one is swapped in.

#include "core/appcontext.h"
#include "library/librarymodel.h"
#include "library/nativelibrary.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace library {

// What the library code needs from the application shell and from subsystems above it. The
// shell fills these in at start-up; a member left empty does nothing (or answers no).
struct FolderPanel {
    QString title;
    QString prompt;
    QString startFolder;
};

struct LibraryHooks {
    std::function<void()> saveSettings;       // saveDef
    std::function<void()> calculateAllSizes;  // a new size calculation
    std::function<bool()> sizesCalculating;   // a size calculation runs
    std::function<bool()> areChangesIniTunes; // the library changed since the last sync
    std::function<void()> checkForChangedVolumes;
    std::function<void()> quitTheAppOutright;
    std::function<void()> resetSettings;
    std::function<void()> setUIFromDefaults;
    std::function<void(const QString& url)> openUrl;
    // An open panel for one folder; answers the picked folder's path, "" when cancelled.
    std::function<QString(const FolderPanel&)> chooseFolder;
    // The tutorial's stage number and its change (getLibraryLocation moves it from 2 to 3).
    std::function<int()> tutorialStage;
    std::function<void(int)> setTutorialStage;
    // The product's web service host, after the scheme prefix.
    QString webServiceHost = QString::fromLatin1(core::kWebServiceHost);
};

class LibrarySource {
public:
    LibrarySource(core::AppContext& ctx, LibraryHooks hooks, NativeLibraryFactory nativeFactory);

    core::AppContext& ctx() const { return ctx_; }
    const LibraryHooks& hooks() const { return hooks_; }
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

    void saveSettings() const {
        if (hooks_.saveSettings)
            hooks_.saveSettings();
    }

private:
    core::AppContext& ctx_;
    LibraryHooks hooks_;
    NativeLibraryFactory nativeFactory_;
    NativeLibraryLocator nativeLocator_;
    mutable std::mutex mutex_;
    NativeLibraryPtr native_;
    LibraryModelPtr xml_;
    QString xmlPath_;
    QString loaded_ = QStringLiteral("NO");
};

} // namespace library
