#pragma once
// Finding the library file in the library-file mode: asking for the music folder, looking for
// library files in it and one level below, letting the user choose among several, remembering
// the choice, explaining what to do when there is none (with the library files a search of the
// disks found), and the one-time offer of the native mode.

#include "library/librarysource.h"
#include "platform/dispatch.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace library {

class LibraryAccess;

class LibraryLocation {
public:
    LibraryLocation(LibrarySource& source, LibraryAccess& access);
    ~LibraryLocation();

    // The three file names the search looks for.
    static const QStringList& libraryFileNames();

    // Searches the disks for library files (plocate when it answers, else a bounded walk of the
    // home folder and the removable media) and replaces the list. Runs on the calling thread;
    // queueLibrarySearch runs it on the search's own queue, never on "variables", so the sync
    // flags are never held up by a slow disk.
    void getLibrariesFromSpotlight();
    void queueLibrarySearch();
    // Waits until the queued searches have run (for tests and the sync's missing-playlists alert).
    void waitForSearches();
    // The program is quitting: a walk under way ends at its next folder, a search tool running
    // is ended, and neither changes the list; no later search starts one. Any thread.
    void stopSearches() { stopping_.store(true); }
    std::optional<QStringList> spotLightLibraries() const;
    // The library files themselves, as the last search found them.
    std::optional<QStringList> spotLightLibraryFiles() const;

    // The folders of the found files, each once, in the order found, the removable-media prefix
    // taken off (what the search tool printed, one output per file name).
    QStringList foldersFromSearchOutput(const QStringList& outputs) const;

    bool isValidLibrary(const QString& path) const;
    bool setDefaultLibrary(const QString& path);
    static bool isStringInArray(const QString& text, const QStringList& list);
    void warnShareiTunesFiles();
    QString getLibraryLocation();
    // Asks for the music folder and picks the library file in it or one level below (asking
    // which when there are several), stores it as "defaultLibrary" and answers it; asks again
    // while the folder holds none; "" when the user gave up.
    QString libraryFromMusicFolder();
    // The file that native mode reads in place of the system's library: "defaultLibrary", or else
    // the library file the search found (asked among several, the no-library alert when there is
    // none), which is then stored. On the main thread, where its alerts live.
    QString nativeLibraryFile();
    void delayedAskToUpgradeToCatalina();
    // The library button: forgets the stored file, locates it again and reloads.
    void selectiTunesLibrary();
    void setReloadHook(std::function<void()> reload) { reload_ = std::move(reload); }

    // The search tool ("" = none, always walk) and the walk's bounds.
    void setLocateProgram(const QString& program) { locate_ = program; }
    void setWalkLimits(int maxDepth, int maxEntries) {
        maxDepth_ = maxDepth;
        maxEntries_ = maxEntries;
    }

private:
    // The valid ones of the candidates, each with the text of its modification time.
    void keepValid(const QStringList& candidates, QStringList& valid, QStringList& dates) const;
    // One of several valid files, by the "Which Library?" alert; answers its index.
    int askWhichLibrary(const QStringList& valid, const QStringList& dates) const;
    QStringList searchWithLocate(const QString& name, bool* ok) const;
    QStringList searchByWalking() const;

    LibrarySource& source_;
    LibraryAccess& access_;
    std::function<void()> reload_;
    QString locate_;
    int maxDepth_ = 8;
    int maxEntries_ = 200000;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::optional<QStringList> found_;
    std::optional<QStringList> foundFiles_;
    std::unique_ptr<platform::SerialQueue> queue_;
};

} // namespace library
