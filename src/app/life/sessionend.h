#pragma once
// The ends that come from outside the program: the machine shutting down (logind), the desktop
// session ending (X11 session manager), and the main window's close button, which only hides.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace core {
class Settings;
}

namespace app {

class AppStartup;

// The close button hides the window (orderOut); the program lives on in the tray.
void hideOnClose(QWidget& window, std::function<void()> orderOut);

// Runs `closed` once, from the event loop, when the window is closed or hidden.
void onClose(QWidget& window, std::function<void()> closed);

// A "delay" inhibitor lock on shutdown, so logind waits for our save. When logind announces the
// shutdown the program quits within the delay logind grants, and the lock goes with it; a shutdown
// called off takes it again. Without a system bus (or logind) this is logged and nothing else.
class ShutdownInhibitor : public QObject {
    Q_OBJECT
public:
    // quit runs on the main thread with the time the quit may take; it returns once the settings
    // are saved (or never). busAddress: the system bus's unless a test gives its own.
    explicit ShutdownInhibitor(std::function<void(std::chrono::milliseconds bound)> quit,
                               QString busAddress = QString(), QObject* parent = nullptr);
    ~ShutdownInhibitor() override;

    bool held() const { return fd_ >= 0; }
    // How long the quit may take: logind's longest delay less a second, or this when unreadable.
    static constexpr std::chrono::milliseconds fallbackBound{5000};

private slots:
    void prepareForShutdown(bool starting);

private:
    void take();
    void release();
    std::chrono::milliseconds quitBound();

    std::function<void(std::chrono::milliseconds)> quit_;
    QString connectionName_;
    bool connected_ = false;
    int fd_ = -1;
};

// Wires the session's ends to the start-up: logind's shutdown, the X11 session's save request
// (the settings saved, no veto, no restart).
class SessionEnd {
public:
    SessionEnd(AppStartup& startup, core::Settings& settings, QString busAddress = QString());
    ~SessionEnd();

private:
    ShutdownInhibitor inhibitor_;
    QMetaObject::Connection commitData_;
};

} // namespace app
