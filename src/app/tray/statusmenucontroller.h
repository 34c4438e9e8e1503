#pragma once
// The tray menu's logic, without widgets: the show/hide item's title as the main window comes and
// goes, the status line and the tray's image. It draws them through the typed tray view. The
// show/hide title is the status board's (the set-up writes it there too): each title this
// controller chooses goes to the board and to the tray at once, and the board's deliveries
// bring the set-up's.

#include "app/desktop/windowhost.h"
#include "core/statusboard.h"

#include <QString>

#include <functional>

namespace app {

// The tray as the controller sees it.
class TrayView {
public:
    virtual ~TrayView() = default;
    // Whether the desktop shows tray icons (not stock GNOME, not offscreen).
    virtual bool available() const = 0;
    // One of the images "menuicon", "menuiconready", "menuicongreen".
    virtual void setImage(const QString& name) = 0;
    // The titles of the show/hide item and of the (disabled) status line.
    virtual void setShowHideTitle(const QString& title) = 0;
    virtual void setStatusLine(const QString& text) = 0;
};

// The first-run tutorial's window as the tray menu sees it; its owner answers.
class TrayTutorial {
public:
    virtual ~TrayTutorial() = default;
    // Whether the tutorial's window shows.
    virtual bool tutorialShowing() = 0;
    // Brings the tutorial's window up, centred.
    virtual void showTutorial() = 0;
};

class StatusMenuController {
public:
    StatusMenuController(core::StatusBoard& board, WindowHost& mainWindow);

    void setTray(TrayView* tray) { tray_ = tray; }
    // None (until the program gives one): no tutorial shows.
    void setTutorial(TrayTutorial* tutorial) { tutorial_ = tutorial; }

    // The initial titles, once the menu exists.
    void createMenuBar();
    // The show/hide item and a left click on the tray icon.
    void menuClicked();
    // The main window became visible or stopped being visible (hidden, minimised, unexposed).
    void windowDidChangeOcclusionState(bool visible);
    // The set-up's title for the window it showed or left minimised.
    void setShowHideTitle(const QString& title);
    // Draws what the board changed of the tray: the status line and image, the show/hide title.
    void render(const core::StatusSnapshot& snapshot, const core::StatusChanges& changed);

    bool mainWindowOccluded() const { return mainWindowOccluded_; }

    // Out of sight: hidden while a tray offers the way back, else minimised.
    void orderMainWindowOut();

private:
    // The status line and the image, as the board holds them.
    void setStatus(const QString& text, const QString& image);

    core::StatusBoard& board_;
    WindowHost& main_;
    TrayTutorial* tutorial_ = nullptr;
    TrayView* tray_ = nullptr;
    bool mainWindowOccluded_ = false;
};

} // namespace app
