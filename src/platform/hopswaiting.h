#pragma once
// What the main-thread hops (mainthread.h) have in flight, for a caller on the main thread that
// must act while a worker waits for it: looking does not serve the hop, as handling events would.
// Kept apart from mainthread.h, which nearly every file includes.

namespace platform {

// How many workers have posted a hop with mainSync that the main thread has not yet taken up.
int mainSyncHopsWaiting();

} // namespace platform
