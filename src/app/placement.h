#pragma once
// Where the main window and a window placed with it go on the main window's screen. Pure: frames
// in, frames out, top-down, title bars included, within the available rectangle of the screen.
//
// Every frame comes back inside the available rectangle: moved in first, then cut, never below
// its minimum size. A window that cannot be reached (a title bar above the screen, the preview's
// buttons off its side) cannot be moved back by the user, and an unreachable preview holds the
// sync that waits for its answer.

#include <QRect>
#include <QSize>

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

} // namespace app
