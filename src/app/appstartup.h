#pragma once
// The start of the running program in its order (the settings load, the library, the set-up) and
// the ways it ends. The program's main builds the windows around it; the start-up itself needs
// none, so it runs the same under tests.
//
// The launch runs from the event loop (a zero-delay timer once the loop turns): a quit asked for
// before the loop runs would be lost, as the loop's own quit does nothing until then, and the
// program would go on with its settings reset and its databases closed. A quit that still comes
// while no loop runs (a step called outside it, or after it ended) ends the process itself.

#include "app/services.h"
#include "core/appcontext.h"

#include <functional>
#include <memory>

namespace app {

struct LaunchOptions {
    // Stands for answering "Yes" to "Reset settings" at launch: the settings are removed and the
    // program ends.
    bool resetSettings = false;
};

struct WindowHooks {
    std::function<QString(const library::FolderPanel&)> chooseFolder;
    // The set-up brings the main window up once the library location is known.
    std::function<void()> showMainWindow;
    // Opens the window of player configurations.
    std::function<void()> popMultiDapSelection;
    // The setting "showInDock" switched on: the launcher entry shows the sync's progress at once.
    std::function<void()> becomeForegroundApp;
};

class AppStartup {
public:
    // endProcess ends the process when a quit comes while no event loop runs; the default flushes
    // the output and exits at once.
    AppStartup(core::AppContext& ctx, LaunchOptions options, WindowHooks windows,
               std::function<void(int status)> endProcess = {});
    ~AppStartup();

    Services& services() { return *services_; }

    // Arms the launch and the set-up on the event loop, runs the loop and answers its status.
    int exec();

    // The launch: the reset asked for at launch, the settings load, the USB notices, the search
    // for library files, in native mode the first open of the library. Then, unless a quit came,
    // the set-up: the library monitor, the library location, the known-player pop-up and, when
    // the list is old, its download, the known player plugged in before the launch, the main
    // window.
    void launch();
    void initialSetup();

    // quitTheAppOutright: ends a running MTP client, saves, closes the databases and ends the
    // program. Callable from any thread.
    void quitTheAppOutright();
    // The end that saves nothing (after a settings reset).
    void terminateWithoutSaving();
    bool quitting() const { return quitting_; }

    // The last clean-up once the loop has ended.
    void shutDown();

private:
    void end(int status);

    core::AppContext& ctx_;
    LaunchOptions options_;
    std::function<void()> showMainWindow_;
    std::function<void(int)> endProcess_;
    std::unique_ptr<Services> services_;
    bool loopRunning_ = false;
    bool quitting_ = false;
    // Work queued for the main thread checks it, so none runs once this object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
