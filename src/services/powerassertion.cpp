/*
 * Takes the sleep lock through a short-lived bus connection and keeps only the descriptor, whose
 * state (-1 or open) says whether the lock is held. The mutex guards that descriptor, so taking,
 * releasing and asking may come from different threads. A failure to get the lock is logged and
 * leaves -1 behind, and a later request tries again.
 */
#include "services/powerassertion.h"

#include "platform/logging.h"
#include "platform/volumeejector.h"

#include <QDBusConnection>

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace app {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {
// Qt keeps bus connections by name for the whole process, so each request needs a name of its own;
// a shared one would hand out a connection another request is about to close.
std::atomic<int> g_connectionNumber{0};
} // namespace

int takeLogindInhibitor(QDBusConnection& bus, const QString& what, const QString& why, const QString& mode,
                        int timeoutMs, QString* error) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << what << QStringLiteral("Quiven") << why << mode;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error)
            *error = reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
        return -1;
    }
    // The copy is numbered 3 or higher, clear of the standard streams, and closes on exec, so a
    // program started during the sync cannot keep the lock alive.
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    // The reply's descriptor closes with the reply; the lock lasts as long as a copy of ours.
    return descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
}

LogindInhibitor::LogindInhibitor(std::function<QString()> busAddress) : busAddress_(std::move(busAddress)) {
    if (!busAddress_)
        busAddress_ = [] { return platform::VolumeEjector::systemBusAddress(); };
}

LogindInhibitor::~LogindInhibitor() {
    deassertPowerRequirement();
}

bool LogindInhibitor::held() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void LogindInhibitor::assertPowerRequirement(const QString& reason) {
    // Held through the bus call, up to 5 seconds, so a release from another thread waits for the
    // answer instead of finding no lock yet.
    std::lock_guard lock(mutex_);
    // Requests are not counted: a second one keeps the first lock and its reason, and a single
    // release ends it.
    if (fd_ >= 0)
        return;
    // A connection of its own for the call: the lock lives in the descriptor, not the connection.
    const QString name = QStringLiteral("quiven-inhibit-%1").arg(g_connectionNumber.fetch_add(1));
    // Declared before `bus`, so it is destroyed after it: the name is disconnected once no
    // connection object uses it, on the early returns too.
    struct Disconnect {
        const QString& name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{name};
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_(), name);
    if (!bus.isConnected()) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("No system bus: the computer may sleep during the sync (%@)"), reason);
        return;
    }
    QString error;
    fd_ = takeLogindInhibitor(bus, QStringLiteral("idle:sleep"), reason, QStringLiteral("block"),
                              callTimeoutMs, &error);
    if (fd_ < 0) {
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Could not keep the computer awake: %@"),
              error);
        return;
    }
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Keeping the computer awake: %@"), reason);
}

void LogindInhibitor::deassertPowerRequirement() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

} // namespace app
