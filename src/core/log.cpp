#include "core/log.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

namespace core {

void logToWindowMessage(LogWindowPort* window, const QString& message) {
    platform::logMessage(platform::LogChannel::Sync, platform::LogLevel::Error, message,
                         platform::LogPrefix::None);
    if (!window)
        return;
    if (platform::isMainThread()) {
        window->addLogEntry(message);
        return;
    }
    // The window may be gone by the time the main thread gets to the line (the quit destroys it).
    platform::mainAsync([window, alive = window->liveness(), message] {
        if (!alive.expired())
            window->addLogEntry(message);
    });
}

} // namespace core
