#pragma once
// What the window logic needs of one window, without widgets: its frame, its screen, whether it
// shows, and the moves that change that. Frames are top-down and include the title bar.
// QtWindowHost serves a real window; tests use a fake.

#include <QRect>
#include <QSize>

namespace app {

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // The frame with its title bar, and the smallest size the window can be cut to.
    virtual QRect frame() const = 0;
    virtual QSize minimumFrameSize() const = 0;
    // Moves and sizes the frame; where windows cannot be placed, only the size is taken.
    virtual void setFrame(const QRect& frame) = 0;
    // The part of the window's screen free of panels.
    virtual QRect availableScreen() const = 0;
    // Whether the desktop lets a program place its windows (not on Wayland).
    virtual bool canPosition() const = 0;

    virtual bool isShown() const = 0;
    virtual bool isMinimised() const = 0;
    // Whether the window's surface is on screen (a shown window can still be unexposed).
    virtual bool isExposed() const = 0;

    // Out of sight: hidden while the tray offers the way back, minimised where there is no tray.
    virtual void orderOut() = 0;
    // Shown, raised and made the active window.
    virtual void bringToFront() = 0;
    // Kept with the given window by the desktop (where the program cannot place it itself).
    virtual void setTransientParent(WindowHost* parent) { (void)parent; }
};

} // namespace app
