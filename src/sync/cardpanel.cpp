/*
 * Tests which thread is running and, from a worker, queues work for the main thread. One test,
 * offMainThread, decides for CardRow and both hand-over forms.
 */
#include "sync/cardpanel.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

namespace syncengine {

bool offMainThread(int line) {
    if (!platform::isMainThread())
        return true;
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                    QStringLiteral("Thread error line %d"), line);
    return false;
}

// The thread is tested once, here; on_ keeps the answer for every later write.
CardRow::CardRow(core::StatusBoard& board, int side, int line)
    : board_(board), side_(side), row_(core::StatusBoard::cardRow(side)), on_(offMainThread(line)) {}

bool handOver(core::UiPort* ui, int line, std::function<void(core::UiPort&)> work) {
    if (!offMainThread(line) || !ui)
        return false;
    platform::mainAsync([ui, work = std::move(work)] { work(*ui); });
    return true;
}

bool GuardedHandOver::operator()(core::UiPort* ui, int line, std::function<void(core::UiPort&)> work) const {
    // Only a weak pointer is captured, so queued work cannot keep its own guard alive.
    return handOver(ui, line, [alive = std::weak_ptr<int>(alive_), work = std::move(work)](core::UiPort& u) {
        if (alive.lock())
            work(u);
    });
}

} // namespace syncengine
