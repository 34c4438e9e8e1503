#pragma once
// Serial work queues, groups and semaphores: the threading model the whole program is built on.
// Each queue owns one named thread and runs its work items one after another in order.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }

    // Queues the work and returns at once.
    void async(std::function<void()> work);

    // Runs the work on this queue and returns once it has run. Called from work already running
    // on this queue, a real serial queue would wait for itself forever; we log the mistake and run
    // the work in place instead, which keeps the order of the queue (nothing else can run there
    // meanwhile) and keeps the program alive.
    void sync(const std::function<void()>& work);

    // The same, giving back what the work returns.
    template <typename F> auto syncResult(F&& f) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(f));
        } else {
            R result{};
            sync([&] { result = f(); });
            return result;
        }
    }

    // True when the calling thread is this queue's thread.
    bool isCurrent() const;

    // The queue whose thread is calling, or nullptr on any other thread.
    static SerialQueue* current();

    // How often a synchronous dispatch to the running queue itself was caught (for tests).
    int selfSyncCount() const { return selfSyncs_.load(); }

private:
    void run();

    QString label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::atomic<int> selfSyncs_{0};
    std::thread thread_;
};

// Counts outstanding work so that a caller can wait for all of it, with or without a limit.
class DispatchGroup {
public:
    void enter();
    void leave();
    // Queues the work on the queue as a member of this group.
    void async(SerialQueue& queue, std::function<void()> work);
    // Waits until the group is empty. Returns false when the timeout passed first.
    bool wait(std::chrono::milliseconds timeout);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long outstanding_ = 0;
};

class Semaphore {
public:
    explicit Semaphore(long initial = 0) : count_(initial) {}
    void signal();
    // Returns false when the timeout passed before a signal.
    bool wait(std::chrono::milliseconds timeout);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
};

} // namespace platform
