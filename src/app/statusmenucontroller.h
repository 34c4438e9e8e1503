#pragma once
// The tray menu's logic, without widgets: the show/hide item's title as the main window comes and
// goes, the status line and the tray's image. The menu's items are set through the interface
// port by their names ("showHideItem", "statusLineItem"); the image through the tray view.

#include "app/windowhost.h"

#include <QString>

#include <functional>

namespace core {
class UiPort;
}

namespace app {

// The tray as the controller sees it.
class TrayView {
public:
    virtual ~TrayView() = default;
    // Whether the desktop shows tray icons (not stock GNOME, not offscreen).
    virtual bool available() const = 0;
    // One of the images "menuicon", "menuiconready", "menuicongreen".
    virtual void setImage(const QString& name) = 0;
};

struct StatusMenuHooks {
    // The first-run tutorial's window: whether it shows, and bringing it up centred.
    std::function<bool()> tutorialShowing;
    std::function<void()> showTutorial;
};

class StatusMenuController {
public:
    StatusMenuController(core::UiPort& ui, WindowHost& mainWindow, StatusMenuHooks hooks = {});

    void setTray(TrayView* tray) { tray_ = tray; }
    void setHooks(StatusMenuHooks hooks) { hooks_ = std::move(hooks); }

    // The initial titles, once the menu exists.
    void createMenuBar();
    // The show/hide item and a left click on the tray icon.
    void menuClicked();
    // The main window became visible or stopped being visible (hidden, minimised, unexposed).
    void windowDidChangeOcclusionState(bool visible);
    // The set-up's title for the window it showed or left minimised.
    void setShowHideTitle(const QString& title);
    // The status line and the image (subsystems 2 and 4 through the interface port).
    void setStatus(const QString& text, const QString& image);

    bool mainWindowOccluded() const { return mainWindowOccluded_; }

    // Out of sight: hidden while a tray offers the way back, else minimised.
    void orderMainWindowOut();

private:
    core::UiPort& ui_;
    WindowHost& main_;
    StatusMenuHooks hooks_;
    TrayView* tray_ = nullptr;
    bool mainWindowOccluded_ = false;
};

} // namespace app
