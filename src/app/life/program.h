#pragma once
// The running program's windows and services wired to each other: the main window and its
// shell, the tray, the start-up, the tutorial and the hints, the settings window, the player
// configurations. The program's main builds one around its context once the early launch dialogs
// have answered; a test builds one in a temporary home and walks the launch through it as a
// person would.
//
//   app::Program program(context, ui, options);
//   const int status = program.startup().exec();
//   program.startup().shutDown();

#include "app/life/appstartup.h"

#include <functional>
#include <memory>

namespace app {

class Hints;
class LogWindow;
class MainShell;
class MainWindow;
class MultiDapSelection;
class QtUiPort;
class QtWindowHost;
class SettingsController;
class SettingsWindow;
class TutorialHost;

class Program {
public:
    // endProcess and scheduler go to the start-up (defaults: end at once; main-loop timers).
    // relaunch starts the program again once this process has ended and answers whether it could;
    // unset, this executable is started again.
    Program(core::AppContext& ctx, QtUiPort& ui, LaunchOptions options, std::function<void(int)> endProcess = {},
            LaunchScheduler scheduler = {}, std::function<bool(double seconds)> relaunch = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    AppStartup& startup() { return *startup_; }
    TutorialHost& tutorial() { return *tutorial_; }
    Hints& hints() { return *hints_; }
    MainWindow& mainWindow() { return *window_; }
    MainShell& shell() { return *shell_; }
    LogWindow& logWindow() { return *logWindow_; }
    SettingsWindow& settingsWindow() { return *settingsWindow_; }

private:
    // What the tutorial, the hints, the tray menu and the settings controller ask of the program.
    class Owner;

    core::AppContext& ctx_;
    QtUiPort& ui_;
    // Declared in the order they are built; they go in the reverse order (the owner last: every
    // window and controller below calls it).
    std::unique_ptr<Owner> owner_;
    std::unique_ptr<LogWindow> logWindow_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MultiDapSelection> configurations_;
    std::unique_ptr<MainShell> shell_;
    std::unique_ptr<AppStartup> startup_;
    std::unique_ptr<Hints> hints_;
    std::unique_ptr<TutorialHost> tutorial_;
    std::unique_ptr<SettingsController> settingsController_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<QtWindowHost> settingsHost_;
};

} // namespace app
