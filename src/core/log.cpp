#include "core/log.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

#include <deque>
#include <mutex>

namespace core {

// A flood of lines from workers must not become an event per line: the main loop would spend
// its time on them and freeze. Workers append here; the first line after a drain queues the next
// drain, which hands everything gathered to the window in one batch.
struct LogWindowPort::Pending {
    explicit Pending(LogWindowPort* window) : window(window) {}
    LogWindowPort* const window;
    std::mutex mutex;
    std::deque<QString> lines;
    bool drainQueued = false;

    // Called with the mutex held.
    void push(const QString& line, qsizetype keep) {
        lines.push_back(line);
        while (lines.size() > static_cast<size_t>(keep) && !lines.empty())
            lines.pop_front();
    }
    QStringList take() {
        std::lock_guard lock(mutex);
        QStringList out;
        out.reserve(static_cast<qsizetype>(lines.size()));
        for (QString& line : lines)
            out.append(std::move(line));
        lines.clear();
        return out;
    }
};

LogWindowPort::LogWindowPort() : pending_(std::make_shared<Pending>(this)) {}
LogWindowPort::~LogWindowPort() = default;

namespace {

void drain(const std::weak_ptr<LogWindowPort::Pending>& weak) {
    // The window is destroyed on the main thread, where this runs: alive now, alive throughout.
    const std::shared_ptr<LogWindowPort::Pending> pending = weak.lock();
    if (!pending)
        return;
    {
        std::lock_guard lock(pending->mutex);
        pending->drainQueued = false;
    }
    const QStringList lines = pending->take();
    if (!lines.isEmpty())
        pending->window->addLogEntries(lines);
}

} // namespace

void logToWindowMessage(LogWindowPort* window, const QString& message) {
    platform::logMessage(platform::LogChannel::Sync, platform::LogLevel::Error, message,
                         platform::LogPrefix::None);
    if (!window)
        return;
    const std::shared_ptr<LogWindowPort::Pending>& pending = window->pending();
    if (platform::isMainThread()) {
        // Lines logged on workers before this one go first: the window shows them in the order
        // they were logged.
        QStringList lines = pending->take();
        lines.append(message);
        window->addLogEntries(lines);
        return;
    }
    // Once the main loop has ended no drain would run: the line would only wait for ever.
    if (platform::mainLoopEnded())
        return;
    bool queue = false;
    {
        std::lock_guard lock(pending->mutex);
        pending->push(message, std::max<qsizetype>(window->maxLogLines(), 1));
        queue = !pending->drainQueued;
        pending->drainQueued = true;
    }
    if (queue)
        platform::mainAsync([weak = std::weak_ptr(pending)] { drain(weak); });
}

} // namespace core
