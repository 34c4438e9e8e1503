#pragma once
// The start of the running program in its order (the settings load, the library, the set-up) and
// the ways it ends. The program's main builds the windows around it; the start-up itself needs
// none, so it runs the same under tests.
//
// The launch runs from the event loop (a zero-delay timer once the loop turns): a quit asked for
// before the loop runs would be lost, as the loop's own quit does nothing until then, and the
// program would go on with its settings reset and its databases closed. A quit that still comes
// while no loop runs (a step called outside it, or after it ended) ends the process itself.

#include "app/wiring/services.h"
#include "core/appcontext.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace app {

// The modifier keys as a launch dialog reads them at its turn.
struct KeyState {
    bool option = false;  // Alt
    bool control = false; // Ctrl
};

// The dialogs that come before the program's context exists: what they decided.
struct EarlyLaunch {
    // Option and Control held with a stored player configuration: the configuration picker opens
    // and nothing else of the launch runs.
    bool openPicker = false;
    bool debugLogging = false;
    bool resetSettings = false;
    // A quit came while a dialog showed: the process ends without saving.
    bool quitBegan = false;
};

// Runs the picker check, "Turn on Debugging" and "Reset settings", each reading the keys afresh.
// hasSelectedDap: the user defaults hold "multiDapSelectedDap". quitBegan is asked after each
// dialog; once it answers true nothing further is asked. debugAnswered: "Yes" to the debugging
// question comes from the command line and needs no dialog.
EarlyLaunch runEarlyLaunchDialogs(core::UiPort& ui, const std::function<KeyState()>& keys, bool hasSelectedDap,
                                  bool debugAnswered, const std::function<bool()>& quitBegan = {});

// Which launch hints are due; their owner shows each after its own delay.
struct LaunchHints {
    bool helpHint = false;             // the help button's hint, after 2 s
    bool multiDapSwitchNotify = false; // the multi-player notice, after 15 s
};

struct LaunchOptions {
    // Stands for answering "Yes" to "Reset settings" at launch: the settings are removed and the
    // program ends.
    bool resetSettings = false;
    // Option and Control held with a stored configuration: only the picker opens.
    bool openPicker = false;
    // The keys, read afresh by each dialog after the settings load; unset: none held.
    std::function<KeyState()> keys;
    // The build number shown in the version label and the build banner.
    QString version;
    QString buildNumber;
    // The folder the MTP client is looked for in; empty: beside our own executable.
    QString mtpClientFolder;
};

// What the start-up needs of the windows and of the steps other parts of the shell build. The
// bodies here are those of a program without the window or step: nothing happens, or the answer
// written beside it is given.
class StartupWindows {
public:
    virtual ~StartupWindows() = default;
    // The music-folder panel; "" (cancelled) without one.
    virtual QString chooseFolder(const library::FolderPanel& panel) {
        (void)panel;
        return {};
    }
    // The set-up brings the main window up once the library location is known.
    virtual void showMainWindow() {}
    // ... or, started minimised, puts it out of sight: in the tray where one shows the icon, else
    // minimised where the desktop lists it.
    virtual void showMainWindowOutOfSight() {}
    // Opens the window of player configurations.
    virtual void popMultiDapSelection();
    // The setting "showInDock" switched on (and the set-up with it on): the launcher entry shows
    // the sync's progress at once.
    virtual void becomeForegroundApp() {}
    // The tray icon and its menu.
    virtual void createMenuBar() {}
    // The first-run tutorial. Without it a first run starts as a later one.
    virtual bool hasTutorial() const { return false; }
    virtual void showTutorialWindow() {}
    // Brings the tutorial window forward, centred (a second launch while it shows).
    virtual void frontAndCenterTutorial() {}
    // The same window opened by the launch (Option and Control held); the picker calls
    // closedWithoutSwitch when it closes without switching, which ends the process unsaved
    // (nothing else would ever show). Without a picker the launch goes on as a later one.
    virtual bool hasPicker() const { return false; }
    virtual void launchPicker(std::function<void()> closedWithoutSwitch) { (void)closedWithoutSwitch; }
    virtual void scheduleLaunchHints(const LaunchHints& due) { (void)due; }
    virtual void checkVersion() {}
    virtual void heartMode(bool on) { (void)on; }
    virtual void checkScripts() {}
    // At a quit: the music window and the main window closed.
    virtual void closeWindows() {}
    // At a quit: every alert showing ends with its closed answer, and later ones are answered so
    // at once, unseen.
    virtual void endAlerts() {}
};

// One-shot timers of the launch, by name; a test records them and fires them by hand.
using LaunchScheduler = std::function<void(std::chrono::milliseconds delay, const QString& name,
                                           std::function<void()> work)>;

class AppStartup {
public:
    // endProcess ends the process when a quit comes while no event loop runs, or when work does
    // not come to rest within the quit's bound; the default flushes the output and exits at once.
    // The windows outlive the start-up.
    AppStartup(core::AppContext& ctx, LaunchOptions options, StartupWindows& windows,
               std::function<void(int status)> endProcess = {}, LaunchScheduler scheduler = {});
    ~AppStartup();

    Services& services() { return *services_; }

    // Arms the launch on the event loop, runs the loop and answers its status.
    int exec();

    // The launch, on the main thread: the reset asked for, the picker, the settings load and the
    // library-mode question, the library and the USB notices, then the first-run tutorial or the
    // set-up, the title and the launch timers.
    void launch();
    // The set-up runs in full once per process; a later call (the tutorial opened again) only
    // refreshes the library location, the controls from the settings, the known-player menu and
    // the button rows, and looks for a connected player.
    void initialSetup();
    bool setUpRan() const { return setUpRan_; }
    // The main-window title the launch chose.
    QString windowTitle() const { return windowTitle_; }
    // Native mode's library is still being read; the sizes and the title follow its end.
    bool libraryOpening() const { return libraryOpening_; }

    // The tray's Quit: asks first unless "noAskToQuit".
    void quitTheApp();
    // quitTheAppOutright: ends a running MTP client, saves, closes the databases and ends the
    // program. Callable from any thread. A sync in flight gets three seconds to notice first.
    void quitTheAppOutright();
    // The same with its own bound on the wait for work to come to rest (the session's end).
    void quitWithinBound(std::chrono::milliseconds bound);
    // The end that saves nothing (after a settings reset).
    void terminateWithoutSaving();
    bool quitting() const { return quitState_ != QuitState::Running; }

    // A second launch asked for us: the main window (or the tutorial) comes forward. Held until
    // the set-up ran.
    void reopen();

    // The first-run state the tutorial drives; the drives, the sizes and the library read it.
    bool tutorialShowing() const { return tutorialShowing_.load(); }
    void setTutorialShowing(bool on) { tutorialShowing_.store(on); }
    int tutorialStage() const { return tutorialStage_.load(); }
    void setTutorialStage(int stage) { tutorialStage_.store(stage); }

    // The last clean-up once the loop has ended.
    void shutDown();

    // How long a sync in flight has to notice a quit before the quit goes on.
    static constexpr std::chrono::milliseconds syncGrace{3000};

private:
    enum class QuitState { Running, Grace, Quitting };

    void end(int status);
    void finishQuit();
    void schedule(std::chrono::milliseconds delay, const QString& name, std::function<void()> work);
    // The library location, the controls from the settings, the known-player menu and the
    // button rows. False when the library question ended the program.
    bool refreshLibraryAndControls();
    void libraryModeQuestion();
    void startAppSecondary();
    void nativeLibraryOpened();
    // The title from the library, set on the main window and logged.
    void showTitle();
    void setTitleFromLibrary();
    void launchTimers();
    void refreshRows();

    core::AppContext& ctx_;
    LaunchOptions options_;
    StartupWindows& windows_;
    std::function<void(int)> endProcess_;
    LaunchScheduler scheduler_;
    // The windows and the program's life as the services see them; declared before them, so it
    // outlives them.
    class Shell final : public ServicesShell {
    public:
        explicit Shell(AppStartup& startup) : startup_(startup) {}
        QString chooseFolder(const library::FolderPanel& panel) override {
            return startup_.windows_.chooseFolder(panel);
        }
        void quitTheAppOutright() override { startup_.quitTheAppOutright(); }
        void popMultiDapSelection() override { startup_.windows_.popMultiDapSelection(); }
        bool tutorialShowing() override { return startup_.tutorialShowing(); }
        int tutorialStage() override { return startup_.tutorialStage(); }
        void setTutorialStage(int stage) override { startup_.setTutorialStage(stage); }

    private:
        AppStartup& startup_;
    };
    Shell shell_{*this};
    // The program as the settings see it: the player's presence and the library's folder from the
    // services, the ending and the task-bar presence from here.
    class SettingsSide final : public core::SettingsOwner {
    public:
        explicit SettingsSide(AppStartup& startup) : startup_(startup) {}
        bool isPlayerConnected() override { return startup_.services_->isPlayerConnected(); }
        void addGrantedMusicFolder(const QString& folder) override;
        void terminateWithoutSaving() override { startup_.terminateWithoutSaving(); }
        void becomeForegroundApp() override { startup_.windows_.becomeForegroundApp(); }

    private:
        AppStartup& startup_;
    };
    SettingsSide settingsOwner_{*this};
    std::unique_ptr<Services> services_;
    QObject* events_ = nullptr; // the application's quit event comes to it
    bool loopRunning_ = false;
    QuitState quitState_ = QuitState::Running;
    std::optional<std::chrono::milliseconds> quitBound_;
    bool settingsLoaded_ = false;
    bool setUpStarted_ = false;
    bool setUpRan_ = false;
    bool reopenPending_ = false;
    QString windowTitle_;
    bool titleShown_ = false;
    bool libraryOpening_ = false;
    std::atomic<bool> tutorialShowing_{false};
    std::atomic<int> tutorialStage_{0};
    // Work queued for the main thread checks it, so none runs once this object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
