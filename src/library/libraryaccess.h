#pragma once
// Access to the music library in its two modes: the mode itself, the native snapshot with its
// check that the library has not moved, loading the library file (read on a thread of its own,
// swapped in on the main thread) with the counts of the main window, the reads still running
// (a sync does not start on a library that is not read yet), the export of the library file through
// the user's script, the counted access to the music folder, the grants of further music
// locations and of the additional music folder, and the lists of granted and unlocked folders.

#include "library/librarysource.h"
#include "platform/dispatch.h"
#include "platform/userscripts.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace library {

class Playlists;
class TrackLists;

// A lock with an integer condition: the sync start waits on it for the export to end.
class ConditionLock {
public:
    void setCondition(int condition);
    int condition() const;
    // Waits until the condition is reached; false when the timeout passed first.
    bool waitForCondition(int condition, std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int condition_ = 0;
};

class LibraryAccess {
public:
    LibraryAccess(LibrarySource& source, Playlists& playlists, TrackLists& tracks);
    ~LibraryAccess();

    bool isNativeAccess() const { return source_.nativeAccess(); }

    // Makes sure a native snapshot is open. A snapshot that cannot be taken is logged and gives
    // false with the reason in `error` (the caller treats it as a failed open).
    bool openNativeLibrary(bool abortOnChange, QString* error = nullptr);
    // The same without holding the main thread, from the main thread: the library is chosen
    // there (its questions are asked there), read on a thread of its own and taken in on the main
    // thread, where `opened` then runs. Without a locator, or with a snapshot already open, it
    // opens in place and `opened` runs before it returns. A quit never waits for the read.
    void openNativeLibraryInBackground(bool abortOnChange, std::function<void(bool opened)> opened);
    // Shows the open native library's music tracks in the main window's count (the library
    // file's load does so in the other mode). Main thread.
    void showNativeTrackCount() const;
    void dropNativeLibrary() { source_.setNativeLibrary(nullptr); }
    // Reads the native library again off the main thread (its file changed) and puts it in place
    // of the one read before; a read that fails leaves that one in place. `reloaded` runs on the
    // main thread with whether the new one is in place.
    void reloadNativeLibraryInBackground(std::function<void(bool reloaded)> reloaded);

    // Loads the library data. On the main thread the file is read on a thread of its own and the
    // result swapped in on the main thread later (done runs then); elsewhere it reads on the
    // calling thread and returns once the main thread has swapped it in. A file that cannot be
    // read is reported and the library loaded before stays in use. A quit or a teardown never
    // waits for the read (a library on a slow disk, a file still being written).
    void loadItunesDataFromLocation(const QString& path, std::function<void(bool loaded)> done = {});

    // Reads of the library begun and not yet taken in on the main thread: the file's, and the
    // native snapshot's in the background. Until they end, what the library answers is the state
    // before them (nothing at all at a launch), not the library.
    bool readingLibrary() const;
    // Runs `then` on the main thread once no read runs: here and now when none does, else right
    // after the last one was taken in. Main thread only; dropped with this object.
    void whenLibraryRead(std::function<void()> then);
    // Waits, off the main thread, until no read runs; false when `giveUp` answered true first
    // (it is asked every quarter second).
    bool waitForLibraryRead(const std::function<bool()>& giveUp);
    // A library is in place for the mode: the loaded file, or the open native snapshot.
    bool libraryInPlace() const;
    // Why the last read that ended without a library failed (the file and the reason); empty once
    // a library was taken in.
    QString libraryReadError() const;

    void getMusicPlaylistName();
    QString musicPlaylistName() const;

    // The export of the library file through the user's script. Called on the main thread.
    void saveMusicAppLibrary();
    ConditionLock& exportLock() { return exportLock_; }
    QString exportErrorText() const;
    void setExportErrorText(const QString& text);
    void setExportTimeoutMs(int ms) { exportTimeoutMs_ = ms; }
    void setScriptRunBusyHook(std::function<void(bool)> hook) { setScriptRunBusy_ = std::move(hook); }

    // One counted access to the music folder, on the "lockr" queue.
    void unlockiTunesXML();
    void lockItunesXML();
    int musicFolderOpenCount() const;

    // Grants (open panels and stored bookmarks).
    QString selectiMusicFolder();
    // The open panel for the music folder and the access it grants, in either mode; "" when the
    // user gave up (the program is then quitting).
    QString chooseMusicFolder();
    QString askForLibraryPermission(const QString& path, const QString& title);
    QString askForLibraryPermission(const QString& path);
    QString askForLibraryPermissionOnError(const QString& path);
    QString askForLibraryPermissionOverride(const QString& path);
    void selectAdditionalFilesPressed();
    QUrl additionalFolderURL() const;
    void setAdditionalFolderURL(const QUrl& url);

    // Further locations opened for a sync (`unlockedLocations`); the end of a sync releases them.
    QList<QUrl> unlockedLocations() const;
    void releaseUnlockedLocations();

    // The folders under which music files are already readable (`grantedMusicFolders`).
    QStringList grantedMusicFolders() const;
    void addGrantedMusicFolder(const QString& folder);
    void replaceGrantedMusicFolder(const QString& oldFolder, const QString& newFolder);
    void clearGrantedMusicFolders();
    // A source file is reachable when its path contains one of the granted folders.
    bool isInGrantedMusicFolder(const QString& path) const;

    // The reading and counting the load does, for the benchmark and the loader's queue.
    static LibraryModelPtr readLibraryFile(const QString& path, QString* error);

private:
    // The open's checks once a snapshot was taken (or not): the folders it reports against the
    // stored ones, the log line.
    bool takeNativeLibrary(const NativeLibraryPtr& lib, const QString& reason, bool abortOnChange,
                           QString* error);
    void applyLoaded(const QString& path, LibraryModelPtr model, const QString& error, quint64 generation,
                     const std::function<void(bool)>& done);
    void readBegan();
    // Counts the read out; on the main thread, once none is left, runs the waiting starts.
    void readEnded();
    void setLibraryReadError(const QString& error);
    // The end of the export script (main thread): reload the exported file, then end the wait.
    void exportEnded(const platform::ScriptResult& r);
    void showLocationChangeAlert(bool abortOnChange, const QString& music, const QString& media);
    // Where the counts and the loading lines are shown.
    core::StatusBoard& board() const;

    LibrarySource& source_;
    Playlists& playlists_;
    TrackLists& tracks_;
    std::atomic<quint64> loadGeneration_{0};
    // Guarded by readMutex_; the waiters are touched on the main thread only.
    mutable std::mutex readMutex_;
    std::condition_variable readEnded_;
    int readsInFlight_ = 0;
    QString libraryReadError_;
    std::vector<std::function<void()>> readWaiters_;
    std::function<void(bool)> setScriptRunBusy_;
    int exportTimeoutMs_ = 30 * 60 * 1000;

    mutable std::mutex mutex_;
    QString musicPlaylistName_ = QStringLiteral("Music");
    QString exportErrorText_;
    ConditionLock exportLock_;
    QList<QUrl> unlockedLocations_;
    QStringList grantedMusicFolders_;
    QUrl additionalFolderURL_;

    // Touched only on the "lockr" queue.
    QUrl musicFolderURL_;
    int musicFolderOpenCount_ = 0;

    // Work queued on the main thread checks this token: it never runs once the object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so that its thread ends first when the object goes.
    platform::UserScripts scripts_;
};

} // namespace library
