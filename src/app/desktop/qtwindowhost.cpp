#include "app/desktop/qtwindowhost.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace app {

QtWindowHost::QtWindowHost(QWidget* window, std::function<bool()> trayAvailable)
    : window_(window), trayAvailable_(std::move(trayAvailable)) {
    window->installEventFilter(this);
}

bool QtWindowHost::platformCanPosition() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QMargins QtWindowHost::frameMargins(const QWidget* window, const std::optional<QMargins>& assumed) {
    if (!window)
        return {};
    if (assumed)
        return *assumed;
    const QRect frame = window->frameGeometry();
    const QRect inside = window->geometry();
    const QMargins own(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                       frame.bottom() - inside.bottom());
    if (!own.isNull())
        return own;
    // A window just shown has no frame yet: the window manager adds it a moment later. Sizing it
    // without one made a preview as tall as the screen 25 pixels taller once framed, its title
    // bar above the top. The frames of the program's windows already framed are the best guess.
    QMargins guess;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || other->windowType() != Qt::Window)
            continue;
        const QRect f = other->frameGeometry();
        const QRect g = other->geometry();
        const QMargins m(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
        if (m.top() > guess.top())
            guess = m;
    }
    return guess;
}

QRect QtWindowHost::frame() const {
    return window_ ? window_->geometry().marginsAdded(frameMargins(window_, assumedFrame_)) : QRect();
}

QSize QtWindowHost::minimumFrameSize() const {
    if (!window_)
        return {};
    return window_->minimumSizeHint().expandedTo(window_->minimumSize()).grownBy(frameMargins(window_, assumedFrame_));
}

void QtWindowHost::setFrame(const QRect& frame) {
    if (!window_)
        return;
    const QMargins margins = frameMargins(window_, assumedFrame_);
    // The inside is placed, not the frame: a window not framed yet would otherwise have its
    // frame put where the window manager guesses, which it does only once it has framed it.
    // Where the compositor places windows itself, only the size is ours to give.
    if (canPosition())
        window_->setGeometry(frame.marginsRemoved(margins));
    else
        window_->resize(frame.size().shrunkBy(margins));
}

QRect QtWindowHost::availableScreen() const {
    QScreen* screen = window_ ? window_->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool QtWindowHost::canPosition() const {
    return platformCanPosition();
}

bool QtWindowHost::isShown() const {
    return window_ && window_->isVisible();
}

bool QtWindowHost::isMinimised() const {
    return window_ && window_->isMinimized();
}

bool QtWindowHost::isExposed() const {
    return window_ && window_->windowHandle() && window_->windowHandle()->isExposed();
}

void QtWindowHost::orderOut() {
    if (!window_)
        return;
    // A window never shown is out of sight already: minimising it would put it on screen (a
    // first run's main window, half set up, behind the tutorial).
    if (!window_->isVisible() && !everShown_ && !startedOutOfSight_)
        return;
    // Without a tray icon a hidden window could not be brought back.
    minimisedForWantOfTray_ = !(trayAvailable_ && trayAvailable_());
    if (minimisedForWantOfTray_)
        window_->showMinimized();
    else
        window_->hide();
    checkVisible();
}

void QtWindowHost::startOutOfSight() {
    startedOutOfSight_ = true;
    orderOut();
}

void QtWindowHost::whenVisible(std::function<void()> work) {
    whenVisible_ << std::move(work);
    checkVisible();
}

void QtWindowHost::bringToFront() {
    if (!window_)
        return;
    if (window_->isMinimized())
        window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
    checkVisible();
}

bool QtWindowHost::eventFilter(QObject* watched, QEvent* event) {
    // Exposure is told to the native window, which exists only once the widget is shown.
    if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle() &&
        window_->windowHandle() != handle_) {
        handle_ = window_->windowHandle();
        handle_->installEventFilter(this);
    }
    if (watched == window_ && event->type() == QEvent::Show)
        everShown_ = true;
    if (watched == window_ || (handle_ && watched == handle_)) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Expose:
            // Now and once the event has taken effect. The exposure and a hide are in effect when
            // their events arrive; a look made only later could find the window hidden again
            // (shown and hidden within one pass of the event loop) and, seeing no change from
            // before, leave the tray's item on the title the click wrote ahead of the show.
            checkVisible();
            QTimer::singleShot(0, this, [this] { checkVisible(); });
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void QtWindowHost::checkVisible() {
    const bool visible = isShown() && !isMinimised() && isExposed();
    if (visible) {
        minimisedForWantOfTray_ = false;
        // Run outside whatever event brought the window into sight.
        for (std::function<void()>& work : std::exchange(whenVisible_, {}))
            QTimer::singleShot(0, this, std::move(work));
    }
    if (int(visible) == lastVisible_)
        return;
    lastVisible_ = visible;
    if (occlusion_)
        occlusion_(visible);
}

} // namespace app

namespace app {

void QtWindowHost::setTransientParent(WindowHost* parent) {
    auto* host = dynamic_cast<QtWindowHost*>(parent);
    if (!window_ || !host || !host->window_)
        return;
    window_->winId(); // makes the native windows exist
    host->window_->winId();
    if (window_->windowHandle())
        window_->windowHandle()->setTransientParent(host->window_->windowHandle());
}

} // namespace app
