#include "app/desktop/placement.h"

#include "app/desktop/qtwindowhost.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace app {

QRect keepInside(const QRect& available, const QRect& frame, const QSize& minimum) {
    QRect r = frame;
    r.setWidth(std::max(std::min(r.width(), available.width()), minimum.width()));
    r.setHeight(std::max(std::min(r.height(), available.height()), minimum.height()));
    // A frame larger than the screen even at its minimum keeps its top-left corner on it.
    const int x = std::clamp(r.x(), available.left(), std::max(available.left(), available.right() + 1 - r.width()));
    const int y = std::clamp(r.y(), available.top(), std::max(available.top(), available.bottom() + 1 - r.height()));
    r.moveTo(x, y);
    return r;
}

QRect keepFramedInside(const QRect& available, const QRect& inside, const QMargins& frame, const QSize& minimum) {
    const QRect placed = keepInside(available, inside.marginsAdded(frame), minimum.grownBy(frame));
    return placed.marginsRemoved(frame);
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
    const QRect w(music.frame.x(), m.bottom() + 1, m.width(), available.height() - m.height());
    return {m, keepInside(available, w, music.minimum)};
}

ScreenFit::ScreenFit(QObject* parent, std::optional<QMargins> assumedFrame)
    : QObject(parent), assumedFrame_(assumedFrame) {
    qApp->installEventFilter(this);
}

ScreenFit::~ScreenFit() {
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ScreenFit::placed(const QWidget* window) {
    if (!window || !window->isWindow())
        return false;
    // Windows that something else places: a tray icon's window (Qt's own, which the tray takes
    // into its slot and moves inside itself: moved "onto the screen" it left the slot, a grey
    // square that took no clicks) and any window the window manager does not manage, or that
    // lives inside another program's window.
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags.testFlag(Qt::BypassWindowManagerHint))
        return false;
    if (window->inherits("QSystemTrayIconSys"))
        return false;
    if (const QWindow* handle = window->windowHandle(); handle && handle->parent())
        return false;
    switch (window->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

bool ScreenFit::fit(QWidget* window, const std::optional<QMargins>& assumedFrame) {
    if (!placed(window) || !window->isVisible() || window->isMinimized() || window->isMaximized() ||
        window->isFullScreen())
        return false;
    QtWindowHost host(window);
    host.setAssumedFrame(assumedFrame);
    const QRect available = host.availableScreen();
    const QRect frame = host.frame();
    if (available.isEmpty() || available.contains(frame))
        return false;
    QRect wanted = keepInside(available, frame, host.minimumFrameSize());
    if (!host.canPosition())
        wanted.moveTopLeft(frame.topLeft());
    if (wanted == frame)
        return false;
    host.setFrame(wanted);
    return true;
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize)
        return false;
    if (!watched->isWidgetType() || fitting_)
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || !placed(window))
        return false;
    if (type == QEvent::Show) {
        for (auto old = settling_.begin(); old != settling_.end();)
            old = (!old->window || old->since.elapsed() > settleMs) ? settling_.erase(old) : std::next(old);
        Settling& s = settling_[window];
        s.window = window;
        s.since.start();
        s.fits = 0;
    }
    const auto it = settling_.find(window);
    if (it == settling_.end())
        return false;
    if (!it->window || it->since.elapsed() > settleMs) {
        settling_.erase(it);
        return false;
    }
    // Bounded: a window manager that insists on its own place is not fought for ever.
    if (it->fits >= 8)
        return false;
    // After the event has taken effect (a show's geometry, the window manager's move). A timer,
    // not a posted call: an alert shown from inside a posted call's handler (a timer's question)
    // runs its loop where calls posted meanwhile wait until that handler returns.
    QPointer<QWidget> target = window;
    QTimer::singleShot(
        1, this,
        [this, target] {
            if (!target)
                return;
            fitting_ = true;
            const bool changed = fit(target, assumedFrame_);
            fitting_ = false;
            if (changed)
                if (auto found = settling_.find(target.data()); found != settling_.end())
                    ++found->fits;
        });
    return false;
}

} // namespace app
