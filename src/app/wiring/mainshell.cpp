#include "app/wiring/mainshell.h"

#include "app/log/logwindow.h"
#include "app/mainwindow/mainwindow.h"
#include "app/tray/traymenu.h"
#include "app/wiring/qtuiport.h"
#include "app/wiring/services.h"
#include "core/appcontext.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

namespace app {

MainShell::MainShell(core::AppContext& ctx, QtUiPort& ui, MainWindow& window, QDBusConnection bus)
    : ctx_(ctx), ui_(ui), window_(window), host_(&window, [this] { return trayAvailable(); }),
      controller_(host_), statusMenu_(ctx.board(), host_),
      launcher_(std::move(bus), [&ctx] { return ctx.settings().get(core::keys::ShowInDock); }) {
    host_.setOcclusionHandler([this](bool visible) { statusMenu_.windowDidChangeOcclusionState(visible); });
    // The window, the tray and the launcher entry all show the board.
    ui_.setBoard(&ctx_.board());
    controller_.watch(ctx_.board(), window_);
    boardListener_ =
        ctx_.board().listen([this](const core::StatusSnapshot& s, const core::StatusChanges& changed) {
            statusMenu_.render(s, changed);
            if (changed.has(core::StatusField::Progress))
                launcher_.setProgress(s.progress);
        });
    ui_.setWindowHooks([this] { host_.bringToFront(); }, [this] { host_.orderOut(); });
    ui_.setChangesPlacement([this](WindowHost& preview) { controller_.positionChangesWindow(preview); });
    window_.setQuitHandler([this] {
        if (quit_)
            quit_();
        else
            QCoreApplication::quit();
    });
}

MainShell::~MainShell() {
    boardListener_.reset();
    controller_.unwatch();
    ui_.setBoard(nullptr);
    ui_.setWindowHooks({}, {});
    ui_.setChangesPlacement({});
}

bool MainShell::trayAvailable() const {
    return tray_ && tray_->available();
}

void MainShell::createMenuBar() {
    if (tray_)
        return;
    tray_ = std::make_unique<TrayMenu>(statusMenu_, [this] {
        if (quit_)
            quit_();
        else
            QCoreApplication::quit();
    });
    // A tray that goes away (its panel quit or crashed) while the main window is hidden would leave
    // nothing to bring it back: the window comes back minimised, where the desktop lists it. One
    // that comes while the window waits minimised for want of it takes the window.
    connect(tray_.get(), &TrayMenu::availabilityChanged, this, [this](bool available) {
        if (available ? host_.minimisedForWantOfTray() : !host_.isShown())
            host_.orderOut();
    });
    statusMenu_.createMenuBar();
}

void MainShell::wire(Services& services, std::function<void()> quitTheApp) {
    quit_ = std::move(quitTheApp);
    MainWindowActions a;
    a.go = [&services](bool alt, bool ctrl) { services.syncEngine().getiTunesData({alt, ctrl}); };
    a.drive1 = [&services] { services.drives().selection.selectFirstDriveName(); };
    a.drive2 = [&services] { services.drives().selection.selectSecondDriveName(); };
    a.sliderMoved = [this, &services](int position) {
        // The board holds what the slider shows, the user's move too: a later write of the
        // position the program had set before is then still drawn.
        ctx_.board().setSplit(position);
        services.cardSplit().distributionSliderMoved(position);
    };
    a.calculate = [&services] { services.cardSplit().calculatePressed(); };
    a.dapIcon = [this, &services] {
        services.playerMenu().mainMultiDapIconButtonClicked(
            ui_.optionKeyHeld(), QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
    };
    // Most window managers keep the Alt-click the icon's action asks for: a right-click opens the
    // configurations as well.
    a.dapIconMenu = [&services] { services.playerMenu().openPlayerConfigurations(); };
    a.embed = [&services] { services.artworkEmbedding().embedArtButtonClicked(); };
    a.mtpMicro = [&services] { services.webServices().mtpMicroButtonClicked(); };
    a.viewLog = [this] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* log = qobject_cast<LogWindow*>(top)) {
                log->show();
                log->raise();
                log->activateWindow();
                break;
            }
    };
    window_.setActions(std::move(a));
}

} // namespace app
