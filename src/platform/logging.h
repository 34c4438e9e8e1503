#pragma once
// The three log channels and the system log. The channels print only while debug logging is on;
// the system log always receives its few messages (build banner, quit while syncing, end of sync).

#include "platform/format.h"

#include <QLoggingCategory>

#include <functional>

namespace platform {

const QLoggingCategory& logGeneral();
const QLoggingCategory& logSync();

enum class LogChannel { General, Sync, Mtp };
enum class LogLevel { Debug, Info, Error, Fault };

// Switches all three channels on or off. Set once at launch.
void setDebugLogging(bool on);
bool debugLoggingEnabled();

// Writes an already formatted message to a channel at a level. The program's own lines carry the
// channel's name in front ("[sync] "); a line that mirrors what the user is shown goes out as it is.
enum class LogPrefix { Channel, None };
void logMessage(LogChannel channel, LogLevel level, const QString& message,
                LogPrefix prefix = LogPrefix::Channel);

template <typename... Args>
void logTo(LogChannel channel, LogLevel level, const QString& format, Args&&... args) {
    if (!debugLoggingEnabled())
        return;
    logMessage(channel, level, fmt(format, std::forward<Args>(args)...));
}

// A message that goes to the system log whatever the debug setting.
void systemLogMessage(const QString& message);
// Hands every system-log message to the tap as well (tests read what the program told the system
// log); an empty tap removes it. Any thread.
void setSystemLogTap(std::function<void(const QString&)> tap);

template <typename... Args> void systemLog(const QString& format, Args&&... args) {
    systemLogMessage(fmt(format, std::forward<Args>(args)...));
}

} // namespace platform
