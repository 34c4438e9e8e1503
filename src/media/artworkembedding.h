#pragma once
// Embedding album artwork into the music files on this computer. The program changes no music
// file itself: for every album folder of the synced music it calls the user's script
// "EmbedArtworkForAlbum.scpt", which drives a tag editor, with the handler "quiveninput" and the
// folder's path, then the album-art cache's cover the library scan made for the folder's tracks
// and those tracks' paths. The script is handed the very cover the scan made, named as the scan
// named it, rather than finding it again from the files' tags, which may differ from the
// library's texts. The job runs on the "dwnld" queue: it makes both side databases afresh and
// opens them, the library scan fills them, then each side's source files are walked in path
// order, one call per album folder and cover.
//
// The job and a sync work on the same side databases, so each refuses to start while the other
// holds them (the database claim of the sync state).

#include "platform/mainthread.h"
#include "platform/userscripts.h"

#include <QString>
#include <QStringList>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace core {
class AppContext;
class SideDatabases;
} // namespace core

namespace library {
class SyncScans;
} // namespace library

namespace media {

// The settings window, which the job's button closes before the job starts (main thread).
class EmbeddingSettingsWindow {
public:
    virtual ~EmbeddingSettingsWindow() = default;
    virtual void closeSettings() = 0;
};

// Nothing attached: there is no settings window to close.
class NoEmbeddingSettingsWindow final : public EmbeddingSettingsWindow {
public:
    void closeSettings() override {}
};

class ArtworkEmbedding {
public:
    static constexpr const char* scriptName = "EmbedArtworkForAlbum.scpt";
    static constexpr const char* handlerName = "quiveninput";

    // What the script tells the user: each line of its standard output that starts with
    // scriptLogMarker is one line for the log window, the text after the marker. A text of the
    // form "PATH: folder.jpg: No such file or directory" (missingCoverText) says that no cover
    // was found for PATH, and the window says so in the program's words. The shipped script
    // writes these lines; a test runs it through here, so the two cannot drift apart. A script
    // without the marker is still understood the older way: the missing-cover text anywhere in
    // a failed call's output stands for the whole album folder.
    static constexpr const char* scriptLogMarker = "quiven-log: ";
    static constexpr const char* missingCoverText = "folder.jpg: No such file or directory";
    struct ScriptReport {
        QStringList messages;              // for the log window as they are
        QStringList missingCovers;         // the paths no cover was found for
        bool missingCoverUnmarked = false; // the older form, without the marker
    };
    static ScriptReport readScriptOutput(const QString& output, const QString& errorOutput);

    // A call of the script that has not ended by then is ended and counts as failed.
    static constexpr int scriptTimeoutMs = 10 * 60 * 1000;
    // The pause before each album, so the progress text can be read.
    static constexpr int albumPauseMs = 100;

    // The job fills the side databases through the library scan of a sync before its walk.
    ArtworkEmbedding(core::AppContext& ctx, core::SideDatabases& databases, library::SyncScans& scan);
    // Ends a running job as shutDown does.
    ~ArtworkEmbedding();
    ArtworkEmbedding(const ArtworkEmbedding&) = delete;
    ArtworkEmbedding& operator=(const ArtworkEmbedding&) = delete;

    // The settings window is made and goes while the program runs: it is attached while it
    // exists (main thread); until then, and after, the button has no window to close.
    void attachSettingsWindow(EmbeddingSettingsWindow& window) { settingsWindow_ = &window; }
    void detachSettingsWindow() { settingsWindow_ = &noSettingsWindow_; }

    // The settings window's button: asks first, with a filter field; on "Yes" closes the settings
    // window and starts the job a second later with the filter.
    void embedArtButtonClicked();
    // Starts the job on "dwnld" without waiting; an empty filter takes every album. Refused, with
    // a line in the log window, while a sync holds the side databases. Answers whether it started.
    bool embedArtworkDelayed(const QString& filter);

    // The walk of one side's albums (1 or 2; any other does nothing), on the caller's thread;
    // answers how many calls of the script it made.
    // The rows are read in one unit of the side's database work; the scripts run after it, so
    // the side stays usable (an emptying of the databases from the settings window waits for
    // one unit, never for the scripts).
    int embedAlbumArt(int side, const QString& filter);
    // The cover the library scan made for tracks of an album folder, and those tracks.
    struct AlbumCover {
        QString cover;
        QStringList tracks;
    };
    // One call of the script for an album folder and one cover; returns when it has ended.
    void doAlbumEmbed(const QString& albumFolder, const AlbumCover& cover);

    // The album folder of a source path: the path without a leading URL scheme and without its
    // last component, passed exactly as it is otherwise. "" for a path with no folder.
    static QString albumFolderForPath(const QString& sourcePath);

    // Ends the running script and the job, and waits for the job; queued jobs do nothing. On the
    // main thread it keeps serving the main thread's work meanwhile (the scan may wait for it).
    void shutDown();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        bool alive = true;
        int running = 0;
    };
    void runJob(const QString& filter);
    // Closes the sides the job opened, leaving those it found open.
    void closeUnlessOpenBefore(const std::array<bool, 2>& wasOpen);
    void showProgress(const QString& text) const;

    core::AppContext& ctx_;
    core::SideDatabases& databases_;
    library::SyncScans& scan_;
    NoEmbeddingSettingsWindow noSettingsWindow_;
    EmbeddingSettingsWindow* settingsWindow_ = &noSettingsWindow_;
    platform::UserScripts scripts_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    platform::OneShotTimer delay_;
    // The reason last shown for a script that could not be run; the job's thread only.
    QString shownReason_;
};

} // namespace media
