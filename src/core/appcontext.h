#pragma once
// Everything the subsystems share, built once at start-up by the application (or by a test with
// fakes rooted in a temporary folder). There are no mutable globals besides this object.

#include "core/bookmarks.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "core/statusboard.h"
#include "core/storagenotices.h"
#include "core/syncstate.h"
#include "core/trackoutcomes.h"
#include "core/transcoder.h"
#include "core/uiport.h"
#include "core/workqueues.h"
#include "platform/locations.h"
#include "platform/userdefaults.h"

#include <QStringList>

#include <atomic>
#include <memory>

namespace core {

// The product's web service: every address is the scheme prefix, this host, then a path.
inline constexpr char kWebServiceHost[] = "www.kel-vor.com";

struct LaunchValues {
    bool isSandboxed = false;  // never on Linux
    bool debugLogging = false; // chosen at launch
    // The system version as one number, fixed at a current release so that no feature is held back
    // for an old system.
    int osVersionNumber = 140000;
    QString urlScheme = QStringLiteral("https://");
    // Tests put a local server of their own here (with "http://" as the scheme).
    QString webServiceHost = QString::fromLatin1(kWebServiceHost);
    int cpuCount = 1;
};

class AppContext {
public:
    AppContext(platform::Locations locations, LaunchValues launch, UiPort* ui,
               std::unique_ptr<ScopedAccessProvider> access = std::make_unique<NoScopedAccess>());
    // Stops the work queues before anything their work may use goes.
    ~AppContext();

    const platform::Locations& locations() const { return locations_; }
    platform::UserDefaults& defaults() { return defaults_; }
    // Where a save the disk refused or a damaged file is reported, to be told to the person.
    StorageNotices& storageNotices() { return storageNotices_; }
    Settings& settings() { return settings_; }
    const LaunchValues& launch() const { return launch_; }
    WorkQueues& queues() { return queues_; }
    SyncState& syncState() { return syncState_; }
    // What became of each track the running (or last) sync meant to put on a card.
    TrackOutcomes& trackOutcomes() { return trackOutcomes_; }
    BookmarkList& bookmarks() { return *bookmarks_; }
    const CacheFolders& cacheFolders() const { return cacheFolders_; }
    UiPort* ui() const { return ui_; }
    // What the main window, the tray and the launcher entry show; written from any thread.
    StatusBoard& board() { return board_; }

    // The 26 one-letter texts "A" to "Z".
    const QStringList& sortLetters() const { return sortLetters_; }

    // The conversion every copy to the player passes; absent until the shell supplies it (then
    // nothing is converted).
    Transcoder* transcoder() const { return transcoder_.load(); }
    void setTranscoder(Transcoder* transcoder) { transcoder_.store(transcoder); }

    // The log window, absent until the shell creates it.
    LogWindowPort* logWindow() const { return logWindow_.load(); }
    void setLogWindow(LogWindowPort* window) { logWindow_.store(window); }

    // The settings window, absent until its controller exists (main thread).
    SettingsWindowPort* settingsWindow() const { return settingsWindow_.load(); }
    void setSettingsWindow(SettingsWindowPort* window) { settingsWindow_.store(window); }

private:
    platform::Locations locations_;
    LaunchValues launch_;
    // Before the settings, which report to it from their first read on.
    StorageNotices storageNotices_;
    platform::UserDefaults defaults_;
    Settings settings_;
    SyncState syncState_;
    TrackOutcomes trackOutcomes_;
    std::unique_ptr<ScopedAccessProvider> access_;
    std::unique_ptr<BookmarkList> bookmarks_;
    CacheFolders cacheFolders_;
    UiPort* ui_;
    QStringList sortLetters_;
    // Before the queues: their work may write it up to the end of the teardown.
    StatusBoard board_;
    std::atomic<LogWindowPort*> logWindow_{nullptr};
    std::atomic<SettingsWindowPort*> settingsWindow_{nullptr};
    std::atomic<Transcoder*> transcoder_{nullptr};
    // Last, so it is destroyed first: queue work still running at teardown uses everything above.
    WorkQueues queues_;
};

} // namespace core
