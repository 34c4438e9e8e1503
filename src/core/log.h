#pragma once
// LogToWindow: how a sync tells the user what it did and what went wrong. The message goes to
// the "sync" channel (with debug logging on) and, without any prefix, to the log window on the
// main thread. Callers on any thread return at once; lines from one thread keep their order.

#include "core/uiport.h"
#include "platform/format.h"

namespace core {

void logToWindowMessage(LogWindowPort* window, const QString& message);

template <typename... Args> void LogToWindow(LogWindowPort* window, const QString& format, Args&&... args) {
    logToWindowMessage(window, platform::fmt(format, std::forward<Args>(args)...));
}

} // namespace core
