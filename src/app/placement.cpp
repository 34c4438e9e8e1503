/*
 * Computes where two windows go on one screen, without touching either. Each placing function
 * works out the wanted frames from the main window's, then has keepInside fit both to the screen,
 * so a minimum size can still make the two overlap.
 */
#include "app/placement.h"

#include <algorithm>

namespace app {

QRect keepInside(const QRect& available, const QRect& frame, const QSize& minimum) {
    QRect r = frame;
    // The minimum is applied last, so it wins over the screen's size.
    r.setWidth(std::max(std::min(r.width(), available.width()), minimum.width()));
    r.setHeight(std::max(std::min(r.height(), available.height()), minimum.height()));
    // A frame larger than the screen even at its minimum keeps its top-left corner on it.
    const int x = std::clamp(r.x(), available.left(), std::max(available.left(), available.right() + 1 - r.width()));
    // QRect's bottom() is the last row inside, hence the + 1: on a screen 1000 high from 0, a
    // frame 300 high gets y from 0 to 700. The inner max keeps clamp's upper limit from falling
    // below its lower one, which is undefined.
    const int y = std::clamp(r.y(), available.top(), std::max(available.top(), available.bottom() + 1 - r.height()));
    r.moveTo(x, y);
    return r;
}

Placement placeSettingsWindow(const QRect& available, const PlacedWindow& main, const PlacedWindow& settings) {
    // From where the main window can be: a main window half off the screen would drag the settings
    // window with it.
    QRect m = keepInside(available, main.frame, main.minimum);
    QRect s(m.x(), m.bottom() + 1, m.width(), settings.frame.height());
    const int bottom = available.bottom() + 1;
    if (m.height() + s.height() > available.height()) {
        m.moveTop(available.top());
        s.moveTop(bottom - s.height());
    } else if (s.y() + s.height() > bottom) {
        // On a screen 1000 high from 0, a main window at 300, 400 high, puts a settings window 500
        // high at 700; both move up 200, to 100 and 500.
        const int up = s.y() + s.height() - bottom;
        m.translate(0, -up);
        s.translate(0, -up);
    }
    return {keepInside(available, m, main.minimum), keepInside(available, s, settings.minimum)};
}

Placement placeChangesWindow(const QRect& available, const PlacedWindow& main, const PlacedWindow& preview) {
    QRect m = main.frame;
    m.moveTop(available.top());
    const QRect p(m.x() - 200, available.top(), m.width() + 400, available.height());
    return {keepInside(available, m, main.minimum), keepInside(available, p, preview.minimum)};
}

Placement placeMusicWindow(const QRect& available, const PlacedWindow& main, const PlacedWindow& music) {
    QRect m = keepInside(available, main.frame.translated(0, available.top() - main.frame.top()), main.minimum);
    // Measured from the main window after fitting, so the height left is the real one.
    const QRect w(music.frame.x(), m.bottom() + 1, m.width(), available.height() - m.height());
    return {m, keepInside(available, w, music.minimum)};
}

} // namespace app
