#pragma once
// WindowHost for a real window. It also stands in for the occlusion notices the desktop does not
// give: it tells when the window stops or starts being visible, visible meaning shown, not
// minimised and exposed.

#include "app/desktop/windowhost.h"

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>

namespace app {

class QtWindowHost : public QObject, public WindowHost {
public:
    // trayAvailable decides what ordering out means; unset: no tray, the window is minimised.
    explicit QtWindowHost(QWidget* window, std::function<bool()> trayAvailable = {});

    void setOcclusionHandler(std::function<void(bool visible)> handler) { occlusion_ = std::move(handler); }
    void setTrayAvailable(std::function<bool()> available) { trayAvailable_ = std::move(available); }

    QRect frame() const override;
    QSize minimumFrameSize() const override;
    void setFrame(const QRect& frame) override;
    QRect availableScreen() const override;
    bool canPosition() const override;
    bool isShown() const override;
    bool isMinimised() const override;
    bool isExposed() const override;
    void orderOut() override;
    void bringToFront() override;
    void setTransientParent(WindowHost* parent) override;

    // The start out of sight ("Start minimised"): hidden where a tray shows the icon, else
    // minimised, so that the desktop lists the window and something of the program is on screen.
    void startOutOfSight();
    // Minimised by orderOut or startOutOfSight for want of a tray, and still minimised: a tray
    // that comes now takes the window.
    bool minimisedForWantOfTray() const { return minimisedForWantOfTray_ && isMinimised(); }
    // Runs the work once the window is visible (shown, not minimised, exposed): at the next turn
    // of the event loop. Dropped with the host.
    void whenVisible(std::function<void()> work);

    QWidget* window() const { return window_; }

    // Whether the platform places windows as asked (not Wayland).
    static bool platformCanPosition();

    // The frame the desktop draws around the window (title bar, borders). `assumed` stands in for
    // the window manager's when given (tests: the offscreen platform draws none of its own); a
    // window not framed yet gets the frame of the program's windows already framed.
    static QMargins frameMargins(const QWidget* window, const std::optional<QMargins>& assumed = {});
    void setAssumedFrame(std::optional<QMargins> margins) { assumedFrame_ = margins; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkVisible();

    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    std::function<bool()> trayAvailable_;
    std::function<void(bool)> occlusion_;
    int lastVisible_ = -1;
    bool everShown_ = false;
    // Put out of sight at start: ordering it out again (a tray gone) puts it where it is found.
    bool startedOutOfSight_ = false;
    bool minimisedForWantOfTray_ = false;
    QList<std::function<void()>> whenVisible_;
    std::optional<QMargins> assumedFrame_;
};

} // namespace app
