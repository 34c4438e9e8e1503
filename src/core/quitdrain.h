#pragma once
// The first step of every quit, before the settings are saved, the databases closed and anything
// destroyed. Work still queued at a quit would otherwise run during the teardown, when the main
// thread no longer answers: a unit that asks it for something (a settings save, an alert, the
// library load) would wait for ever, and a whole queued sync would run before the program ends.

#include <chrono>
#include <functional>

namespace core {

class AppContext;

// How long a quit lets queued work come to rest while the main thread still answers it.
inline constexpr std::chrono::milliseconds kQuitDrainBound{10000};

// Raises mustStop so that long loops end, makes every work queue refuse new work, and handles
// main-thread events until every queue is idle and `busy` (when given; the sync engine's "a sync
// is in flight") answers false, at most `bound`. Then the main thread stops answering: a unit still
// running that asks it for something gets its failure answer at once. Call it on the main thread.
// Answers whether everything came to rest within the bound.
bool drainForQuit(AppContext& ctx, std::chrono::milliseconds bound, const std::function<bool()>& busy = {});

} // namespace core
