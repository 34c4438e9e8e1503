/*
 * Settles what happens when a window is closed and when the machine or session ends. One event
 * filter turns a close into a hide, another reports the first hide or close. For a shutdown, a
 * logind delay lock is requested at construction; when PrepareForShutdown arrives, the time logind
 * will wait is read and handed to the quit as its bound, with the lock still held. A session
 * manager's commit request takes a separate path that saves the settings and rules out a restart.
 */
#include "app/life/sessionend.h"

#include "app/life/appstartup.h"
#include "core/settings.h"
#include "platform/logging.h"
#include "platform/volumeejector.h"
#include "services/powerassertion.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <utility>

#include <unistd.h>

namespace app {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
// Numbers the bus connections: Qt hands back the existing connection when a name is reused, so
// each inhibitor needs its own.
std::atomic<int> g_connectionNumber{0};

class CloseHides : public QObject {
public:
    CloseHides(QObject* parent, std::function<void()> orderOut) : QObject(parent), orderOut_(std::move(orderOut)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || !watched->isWidgetType())
            return false;
        // Never closed: closing would end what the window holds, and the tray brings it back.
        event->ignore();
        // A close sent to a window already hidden is swallowed too, but orderOut_ is not run
        // again.
        if (static_cast<QWidget*>(watched)->isVisible())
            orderOut_();
        return true;
    }

private:
    std::function<void()> orderOut_;
};

// Reports the first hide or close and stays quiet afterwards: closing a visible window sends both
// events, and emptying closed_ on the first keeps the second from calling again.
class ClosedOnce : public QObject {
public:
    ClosedOnce(QObject* parent, std::function<void()> closed) : QObject(parent), closed_(std::move(closed)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // The timer has this filter as its context, so the callback is dropped if the window is
        // destroyed before the event loop runs it.
        if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) && closed_)
            // After the step that closed it: a switch asks for its quit first.
            QTimer::singleShot(0, this, [closed = std::exchange(closed_, nullptr)] { closed(); });
        return false;
    }

private:
    std::function<void()> closed_;
};

} // namespace

void onClose(QWidget& window, std::function<void()> closed) {
    window.installEventFilter(new ClosedOnce(&window, std::move(closed)));
}

void hideOnClose(QWidget& window, std::function<void()> orderOut) {
    // The default may hold the window by reference because the filter is the window's child and
    // goes with it.
    if (!orderOut)
        orderOut = [&window] { window.hide(); };
    window.installEventFilter(new CloseHides(&window, std::move(orderOut)));
}

ShutdownInhibitor::ShutdownInhibitor(std::function<void(std::chrono::milliseconds)> quit, QString busAddress,
                                     QObject* parent)
    : QObject(parent), quit_(std::move(quit)),
      connectionName_(QStringLiteral("quiven-shutdown-%1").arg(g_connectionNumber.fetch_add(1))) {
    if (busAddress.isEmpty())
        busAddress = platform::VolumeEjector::systemBusAddress();
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, connectionName_);
    if (!bus.isConnected()) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("No system bus: a shutdown will not wait for the settings to be saved"));
        return;
    }
    connected_ = bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                             SLOT(prepareForShutdown(bool)));
    take();
}

ShutdownInhibitor::~ShutdownInhibitor() {
    release();
    QDBusConnection::disconnectFromBus(connectionName_);
}

void ShutdownInhibitor::take() {
    // One lock at a time: overwriting a held descriptor would leave its lock open with nothing
    // able to release it.
    if (fd_ >= 0)
        return;
    QDBusConnection bus(connectionName_);
    QString error;
    fd_ = takeLogindInhibitor(bus, QStringLiteral("shutdown"), QStringLiteral("Saving settings"),
                              QStringLiteral("delay"), 5000, &error);
    if (fd_ < 0)
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Could not ask logind to wait at shutdown: %@"), error);
}

// Closing the descriptor gives the lock back to logind; -1 marks it as not held, so a second call
// does nothing and take() can ask again.
void ShutdownInhibitor::release() {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

// Asks logind for its delay limit in microseconds, blocking for up to one second. A limit of
// 5000000 gives (5000000 - 1000000) / 1000 = 4000 ms. A failed call, an unreadable value or a
// limit of one second or less gives fallbackBound, which also keeps the unsigned subtraction from
// wrapping.
std::chrono::milliseconds ShutdownInhibitor::quitBound() {
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kManager << QStringLiteral("InhibitDelayMaxUSec");
    const QDBusMessage reply = QDBusConnection(connectionName_).call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fallbackBound;
    bool ok = false;
    const qulonglong usec =
        qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toULongLong(&ok);
    // Less a second for what follows the save: the databases closed, the process ended.
    if (!ok || usec <= 1000000)
        return fallbackBound;
    return std::chrono::milliseconds((usec - 1000000) / 1000);
}

void ShutdownInhibitor::prepareForShutdown(bool starting) {
    if (!starting) {
        // The shutdown was called off: be ready for the next one.
        take();
        return;
    }
    const std::chrono::milliseconds bound = quitBound();
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("The system is shutting down: quitting within %lld ms"),
          static_cast<qint64>(bound.count()));
    // The lock goes with the process once the quit has saved and ended it.
    if (quit_)
        quit_(bound);
}

SessionEnd::SessionEnd(AppStartup& startup, core::Settings& settings, QString busAddress)
    : inhibitor_([&startup](std::chrono::milliseconds bound) { startup.quitWithinBound(bound); },
                 std::move(busAddress)) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        commitData_ = QObject::connect(app, &QGuiApplication::commitDataRequest, app,
                                       [&settings](QSessionManager& manager) {
                                           // The session may end us without another word: save now,
                                           // and never start us again by itself.
                                           settings.saveDef();
                                           manager.setRestartHint(QSessionManager::RestartNever);
                                       });
}

SessionEnd::~SessionEnd() {
    // The connection's context is the application, which can outlive this object, so it is cut
    // here before the captured settings reference can go stale.
    QObject::disconnect(commitData_);
}

} // namespace app
