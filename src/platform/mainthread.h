#pragma once
// Hops to the main thread, where the interface, the settings and every alert live.

#include <functional>
#include <memory>

class QTimer;

namespace platform {

bool isMainThread();

// Queues the work on the main thread's event loop and returns at once.
void mainAsync(std::function<void()> work);

// Runs the work on the main thread and waits for it; runs it in place when already there.
// A worker may call this only while the main thread is not waiting for that worker.
void mainSync(const std::function<void()>& work);

template <typename F> auto mainSyncResult(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        mainSync(std::forward<F>(f));
    } else {
        R result{};
        mainSync([&] { result = f(); });
        return result;
    }
}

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
