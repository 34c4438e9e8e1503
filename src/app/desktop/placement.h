#pragma once
// Where the main window and a window placed with it go on the main window's screen. Pure: frames
// in, frames out, top-down, title bars included, within the available rectangle of the screen.
//
// Every frame comes back inside the available rectangle: moved in first, then cut, never below
// its minimum size. A window that cannot be reached (a title bar above the screen, the preview's
// buttons off its side) cannot be moved back by the user, and an unreachable preview holds the
// sync that waits for its answer.

#include <QElapsedTimer>
#include <QHash>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QWidget;

namespace app {

struct PlacedWindow {
    QRect frame;
    QSize minimum;
};

struct Placement {
    QRect main;
    QRect other;
};

// The settings window hangs below the main window, at its x and width. When it would pass the
// bottom of the screen both move up until it rests there; when the two do not fit one above the
// other, the main window's top rests on the screen's top and the settings window's bottom on the
// screen's bottom, over it.
Placement placeSettingsWindow(const QRect& available, const PlacedWindow& main, const PlacedWindow& settings);

// The change preview: the main window at the top of the screen, the preview 200 wider on each side
// than the main window, from the top of the screen to its bottom.
Placement placeChangesWindow(const QRect& available, const PlacedWindow& main, const PlacedWindow& preview);

// The music window: the main window at the top of the screen, the music window below it at its
// own x, the main window's width and the rest of the screen's height.
Placement placeMusicWindow(const QRect& available, const PlacedWindow& main, const PlacedWindow& music);

// The frame moved inside the rectangle, then cut to it, never below the minimum.
QRect keepInside(const QRect& available, const QRect& frame, const QSize& minimum);

// The same rule for a window known by its inside (what a program sizes) and the frame the
// desktop draws around it: the inside to ask for so that the frame, title bar included, lies
// within the rectangle. The minimum is the inside's.
QRect keepFramedInside(const QRect& available, const QRect& inside, const QMargins& frame, const QSize& minimum);

// Keeps every window and alert of the program on the screen it opens on: each top-level window
// (dialogs and message boxes included; menus, tooltips and popovers place themselves) is put
// through keepInside when it shows, and again while the window manager settles it (framing it,
// placing it by its own rules) for a moment after. Windows that a controller places (the
// settings window, the change preview) pass the same rule once more here, which leaves a window
// already inside alone.
class ScreenFit : public QObject {
public:
    // Watches the whole application from now on. assumedFrame: the frame of a window not framed
    // yet (tests); unset, that of the program's framed windows.
    explicit ScreenFit(QObject* parent = nullptr, std::optional<QMargins> assumedFrame = {});
    ~ScreenFit() override;

    // Puts one window inside the available part of its screen now (where windows can be placed;
    // elsewhere only its size is cut). Answers whether it changed anything.
    static bool fit(QWidget* window, const std::optional<QMargins>& assumedFrame = {});
    // Whether the window is one this rule places: the program's own windows, dialogs and alerts;
    // never a tray icon's window nor one the window manager does not place.
    static bool placed(const QWidget* window);

    // How long after showing a window's moves by the window manager are still checked.
    static constexpr int settleMs = 2000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Settling {
        QPointer<QWidget> window;
        QElapsedTimer since;
        int fits = 0;
    };
    QHash<QObject*, Settling> settling_;
    bool fitting_ = false;
    std::optional<QMargins> assumedFrame_;
};

} // namespace app
