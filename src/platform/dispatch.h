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
    // Stops the queue (see stop()). Destroyed from one of its own work items, the queue leaves its
    // thread to finish what is queued on its own: everything that thread touches lives in a state
    // it shares, never in this object.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }

    // Queues the work and returns at once. False, with a log line, when the queue refuses new
    // work (the program is quitting) or has stopped; the work is then dropped unrun.
    bool async(std::function<void()> work);

    // Runs the work on this queue and returns once it has run. Called from work already running
    // on this queue, a real serial queue would wait for itself forever; we log the mistake and run
    // the work in place instead, which keeps the order of the queue (nothing else can run there
    // meanwhile) and keeps the program alive. False, the work unrun, once the queue has stopped.
    // While the quit only refuses new work, a waiting caller is still served: it needs the answer
    // of work that is already under way.
    bool sync(const std::function<void()>& work);

    // The same, giving back what the work returns, or a value-initialised result when refused.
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

    // The queue whose thread is calling, or nullptr on any other thread (or once that queue has
    // been destroyed).
    static SerialQueue* current();

    // How often a synchronous dispatch to the running queue itself was caught (for tests).
    int selfSyncCount() const;

    // From now on async() refuses work; queued work and sync() callers are still served.
    void refuseNewWork();
    // Nothing queued and nothing running.
    bool isIdle() const;
    // Refuses every new unit, runs what is queued and waits for the thread to end. While the main
    // thread waits here, hops to it from that work answer at once with a failure.
    void stop();

private:
    struct State;
    static void run(std::shared_ptr<State> state);
    bool enqueue(std::function<void()> work, bool forWaitingCaller);

    QString label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Counts outstanding work so that a caller can wait for all of it, with or without a limit.
class DispatchGroup {
public:
    void enter();
    void leave();
    // Queues the work on the queue as a member of this group. Work the queue refuses never
    // counts, so a wait does not hang on it. Answers whether the queue took the work.
    bool async(SerialQueue& queue, std::function<void()> work);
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

// Work shared out among a few threads, for a caller that waits for all of it: work(lane) runs
// for every lane from 0 to lanes - 1, lane 0 on the calling thread and each other on a thread of
// its own, and all have ended when this returns. A lane no thread can be had for runs on the
// calling thread, after lane 0.
void runLanes(size_t lanes, const std::function<void(size_t lane)>& work);
// The lanes `items` are worth at `perLane` items each: at least 1, at most `most` and the cores.
size_t lanesFor(size_t items, size_t perLane, size_t most);

} // namespace platform
