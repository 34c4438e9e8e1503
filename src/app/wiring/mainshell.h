#pragma once
// The main window's place in the running program: its host, its controller, the tray menu, the
// launcher progress, and the wiring of its buttons to the services. The program's main builds one
// beside the main window; the launch calls createMenuBar() during its set-up.
//
//   app::MainShell shell(context, ui, window);
//   windows.createMenuBar = [&] { shell.createMenuBar(); };         // the launch's hook
//   shell.wire(startup.services(), [&] { startup.quitTheAppOutright(); });

#include "app/desktop/qtwindowhost.h"
#include "app/mainwindow/mainwindowcontroller.h"
#include "app/tray/launcherprogress.h"
#include "app/tray/statusmenucontroller.h"

#include <QObject>

#include <functional>
#include <memory>

namespace core {
class AppContext;
}

namespace app {

class MainWindow;
class QtUiPort;
class Services;
class TrayMenu;

class MainShell : public QObject {
public:
    MainShell(core::AppContext& ctx, QtUiPort& ui, MainWindow& window, QDBusConnection bus = QDBusConnection::sessionBus());
    ~MainShell() override;

    // The tray icon and its menu, once.
    void createMenuBar();
    // The buttons to the services, Quit (the menu bar's and the tray's) to `quitTheApp`.
    void wire(Services& services, std::function<void()> quitTheApp);
    void setTrayTutorial(TrayTutorial& tutorial) { statusMenu_.setTutorial(&tutorial); }

    QtWindowHost& mainHost() { return host_; }
    MainWindowController& controller() { return controller_; }
    StatusMenuController& statusMenu() { return statusMenu_; }
    LauncherProgress& launcher() { return launcher_; }
    TrayMenu* tray() const { return tray_.get(); }
    bool trayAvailable() const;

private:
    core::AppContext& ctx_;
    QtUiPort& ui_;
    MainWindow& window_;
    QtWindowHost host_;
    MainWindowController controller_;
    StatusMenuController statusMenu_;
    LauncherProgress launcher_;
    std::unique_ptr<TrayMenu> tray_;
    std::function<void()> quit_;
    std::shared_ptr<void> boardListener_;
};

} // namespace app
