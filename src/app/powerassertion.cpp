/*
 * Keeps the computer awake by holding a logind inhibitor lock, which lasts as long as its file
 * descriptor stays open. Asserting gets the descriptor over D-Bus and keeps a copy in fd_;
 * deasserting or destroying the object closes it. The mutex guards fd_, where a negative value
 * means no lock is held.
 */
#include "app/powerassertion.h"

#include "platform/logging.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace app {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

LogindInhibitor::LogindInhibitor(std::function<QDBusConnection()> bus) : bus_(std::move(bus)) {
    if (!bus_)
        bus_ = [] { return QDBusConnection::systemBus(); };
}

LogindInhibitor::~LogindInhibitor() {
    deassertPowerRequirement();
}

bool LogindInhibitor::held() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void LogindInhibitor::assertPowerRequirement(const QString& reason) {
    std::lock_guard lock(mutex_);
    // Calls are not counted: a second assert changes nothing, and one deassert releases the lock.
    if (fd_ >= 0)
        return;
    QDBusConnection bus = bus_();
    if (!bus.isConnected()) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("No system bus: the computer may sleep during the sync (%@)"), reason);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("Quiven") << reason << QStringLiteral("block");
    // Waits for the reply with the mutex held, so held() and deassertPowerRequirement() on other
    // threads wait too, up to the timeout.
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Could not keep the computer awake: %@ %@"),
              reply.errorName(), reply.errorMessage());
        // fd_ stays negative after a failure, so a later call asks again.
        return;
    }
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    // The reply's descriptor closes with the reply; the lock lasts as long as a copy of ours.
    fd_ = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Keeping the computer awake: %@"), reason);
}

void LogindInhibitor::deassertPowerRequirement() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    ::close(fd_);
    // Forgotten at once, since the system may reuse the number and a second close would hit
    // another file.
    fd_ = -1;
}

} // namespace app
