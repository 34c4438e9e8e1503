#include "platform/logging.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

// The channel names are the subsystem names of the log; the category follows in each line.
Q_LOGGING_CATEGORY(quivenGeneral, "com.kel-vor.quiven.general", QtWarningMsg)
Q_LOGGING_CATEGORY(quivenSync, "com.kel-vor.quiven.sync", QtWarningMsg)
Q_LOGGING_CATEGORY(quivenMtp, "com.kel-vor.quiven.mtp", QtWarningMsg)

namespace platform {

namespace {
std::atomic<bool> g_debugLogging{false};

const char* categoryOf(LogChannel channel) {
    switch (channel) {
    case LogChannel::General:
        return "general";
    case LogChannel::Sync:
        return "sync";
    case LogChannel::Mtp:
        return "mtp";
    }
    return "general";
}

const QLoggingCategory& categoryFor(LogChannel channel) {
    switch (channel) {
    case LogChannel::General:
        return quivenGeneral();
    case LogChannel::Sync:
        return quivenSync();
    case LogChannel::Mtp:
        return quivenMtp();
    }
    return quivenGeneral();
}
} // namespace

const QLoggingCategory& logGeneral() {
    return quivenGeneral();
}
const QLoggingCategory& logSync() {
    return quivenSync();
}

void setDebugLogging(bool on) {
    g_debugLogging.store(on);
    // Channels are quiet unless debug logging is on; errors of the program itself (a queue
    // waiting for itself) still print as warnings.
    QLoggingCategory::setFilterRules(on ? QStringLiteral("com.kel-vor.quiven.*=true")
                                        : QStringLiteral("com.kel-vor.quiven.*.debug=false\n"
                                                         "com.kel-vor.quiven.*.info=false"));
}

bool debugLoggingEnabled() {
    return g_debugLogging.load();
}

void logMessage(LogChannel channel, LogLevel level, const QString& message, LogPrefix prefix) {
    if (!g_debugLogging.load())
        return;
    const QLoggingCategory& cat = categoryFor(channel);
    const QByteArray line = prefix == LogPrefix::Channel
                                ? QByteArray("[") + categoryOf(channel) + "] " + message.toUtf8()
                                : message.toUtf8();
    switch (level) {
    case LogLevel::Debug:
        qCDebug(cat, "%s", line.constData());
        break;
    case LogLevel::Info:
        qCInfo(cat, "%s", line.constData());
        break;
    case LogLevel::Error:
    case LogLevel::Fault:
        qCCritical(cat, "%s", line.constData());
        break;
    }
}

namespace {
std::mutex g_tapMutex;
std::function<void(const QString&)> g_tap;
} // namespace

// Whether a system log daemon takes lines at /dev/log. While none does, syslog(3) tries to connect
// afresh on every call (a socket, a failed connect and a close), and the copy loop writes a line
// per file: thousands of wasted calls in a sync. So with nobody listening the socket is looked for
// again at most once a second; the lines in between are lost, as syslog(3) loses them too when
// nobody listens. Once a daemon was found, every line goes to syslog(3), which keeps its connection.
static bool systemLogListening() {
    static std::atomic<bool> listening{false};
    static std::atomic<qint64> lookAgainAt{0};
    if (listening.load(std::memory_order_relaxed))
        return true;
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (now < lookAgainAt.load(std::memory_order_relaxed))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool found = false;
    if (fd >= 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, _PATH_LOG, sizeof(address.sun_path) - 1);
        found = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
    }
    if (found)
        listening.store(true, std::memory_order_relaxed);
    else
        lookAgainAt.store(now + 1000, std::memory_order_relaxed);
    return found;
}

void setSystemLogTap(std::function<void(const QString&)> tap) {
    std::lock_guard lock(g_tapMutex);
    g_tap = std::move(tap);
}

void systemLogMessage(const QString& message) {
    {
        std::lock_guard lock(g_tapMutex);
        if (g_tap)
            g_tap(message);
    }
    if (!systemLogListening())
        return;
    static std::once_flag once;
    std::call_once(once, [] { openlog("quiven", LOG_PID, LOG_USER); });
    const QByteArray utf8 = message.toUtf8();
    // The message is an argument, never the format.
    syslog(LOG_NOTICE, "%s", utf8.constData());
}

} // namespace platform
