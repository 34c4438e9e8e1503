#include "core/log.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

namespace core {

void logToWindowMessage(LogWindowPort* window, const QString& message) {
    platform::logMessage(platform::LogChannel::Sync, platform::LogLevel::Error, message);
    if (!window)
        return;
    if (platform::isMainThread())
        window->addLogEntry(message);
    else
        platform::mainAsync([window, message] { window->addLogEntry(message); });
}

} // namespace core
