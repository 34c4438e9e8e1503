/*
 * Brings queued work to rest at a quit: the stop and the refusal come first, so that no new work
 * delays the idle test.
 */
#include "core/quitdrain.h"

#include "core/appcontext.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

namespace core {

bool drainForQuit(AppContext& ctx, std::chrono::milliseconds bound, const std::function<bool()>& busy) {
    ctx.syncState().setMustStop(true);
    ctx.queues().refuseNewWork();
    const bool rested = platform::serveMainThreadUntil(
        [&ctx, &busy] { return ctx.queues().idle() && !(busy && busy()); }, bound);
    if (!rested)
        platform::systemLog(QStringLiteral("Quitting with work still running after %lld ms"),
                            static_cast<qint64>(bound.count()));
    // Set after a timeout too, but not before the wait: work being drained may still need the main
    // thread.
    platform::setMainLoopEnded(true);
    return rested;
}

} // namespace core
