#pragma once
// Hops to the main thread, where the interface, the settings and every alert live.

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

class QTimer;

namespace platform {

bool isMainThread();

// Queues the work on the main thread's event loop and returns at once. Once the main loop has
// ended the work is dropped: nothing would ever run it, and what it refers to is being torn down.
void mainAsync(std::function<void()> work);

// Runs the work on the main thread and waits for it; runs it in place when already there.
// A worker may call this only while the main thread is not waiting for that worker. Answers false,
// the work unrun, when the main thread no longer handles events (the loop has ended) or is waiting
// for a worker's thread to end: such a hop would otherwise wait for ever.
bool mainSync(const std::function<void()>& work);

// The same with the work's result; `failure` is the answer when the hop was refused.
template <typename F, typename R = std::invoke_result_t<F&>>
R mainSyncResult(F&& f, std::type_identity_t<R> failure = R{}) {
    R result = std::move(failure);
    mainSync([&] { result = f(); });
    return result;
}

// The program calls this once its main loop has ended and the quit has let queued work finish:
// from then on hops to the main thread answer at once. Tests that play a quit set it back.
void setMainLoopEnded(bool ended);
bool mainLoopEnded();

// While it exists on the main thread, the main thread is taken to be waiting for a worker (a
// queue's thread to end): hops from workers, already waiting or new, answer at once with a failure.
// On any other thread it does nothing.
class MainThreadWaiting {
public:
    MainThreadWaiting();
    ~MainThreadWaiting();
    MainThreadWaiting(const MainThreadWaiting&) = delete;
    MainThreadWaiting& operator=(const MainThreadWaiting&) = delete;

private:
    bool counted_ = false;
};

// Handles main-thread events until the condition holds or the bound passes; answers whether the
// condition held. Works inside the main loop and after it has ended. Called on another thread it
// only waits for the condition.
bool serveMainThreadUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound);

// Runs the work once on the main loop after the delay.
void mainAfter(int milliseconds, std::function<void()> work);

// A one-shot main-loop timer that can be re-armed (the newer start replaces the pending one)
// and cancelled, from any thread.
class OneShotTimer {
public:
    OneShotTimer();
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void start(int milliseconds, std::function<void()> work);
    void cancel();
    bool isActive() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
