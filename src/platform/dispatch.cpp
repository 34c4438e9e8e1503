/*
 * Runs work on dedicated threads and lets callers wait for it. A SerialQueue puts each unit
 * through enqueue() onto a deque in its shared State, and run(), on the queue's one thread, takes
 * them off the front in order. The mutex in State guards the deque and the flags, and a
 * thread-local pointer to that State tells a call whether it is already on the queue's thread.
 * DispatchGroup and Semaphore are counters under a lock; runLanes() starts short-lived threads of
 * its own instead of using a queue.
 */
#include "platform/dispatch.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace platform {

// Everything the queue's thread touches. The thread holds its own reference, so a queue destroyed
// from one of its own work items leaves the thread with live state to finish on.
struct SerialQueue::State {
    explicit State(QString l) : label(std::move(l)) {}
    const QString label;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
    bool refusing = false; // async() refuses
    bool stopping = false; // everything refuses; the thread ends once the queue is empty
    bool running = false;  // a unit is running
    std::atomic<SerialQueue*> owner{nullptr};
    std::atomic<int> selfSyncs{0};
};

namespace {
// The state of the queue whose thread this is.
thread_local const void* tlsCurrentQueue = nullptr;
} // namespace

SerialQueue::SerialQueue(QString label) : label_(std::move(label)), state_(std::make_shared<State>(label_)) {
    state_->owner = this;
    // Started last and given its own copy of the shared pointer, so run() finds a finished State
    // and never needs this object.
    thread_ = std::thread(&SerialQueue::run, state_);
}

SerialQueue::~SerialQueue() {
    stop();
    state_->owner = nullptr;
}

void SerialQueue::run(std::shared_ptr<State> state) {
    tlsCurrentQueue = state.get();
    // Linux limits thread names to 15 characters; the tail of the label is the distinctive part.
    QByteArray name = state->label.section('.', -1).left(15).toUtf8();
    pthread_setname_np(pthread_self(), name.constData());
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(state->mutex);
            // Cleared under the same lock that takes the next unit and sets the flag again, so
            // isIdle() can't see an empty deque and no running unit while one is in hand.
            state->running = false;
            state->cv.wait(lock, [&] { return state->stopping || !state->work.empty(); });
            if (state->work.empty())
                return; // stopping and drained
            item = std::move(state->work.front());
            state->work.pop_front();
            state->running = true;
        }
        item();
        // What the work captured goes now, while the queue still counts as busy.
        item = nullptr;
    }
}

bool SerialQueue::enqueue(std::function<void()> work, bool forWaitingCaller) {
    {
        std::lock_guard lock(state_->mutex);
        const bool refused = state_->stopping || (state_->refusing && !forWaitingCaller);
        if (!refused) {
            state_->work.push_back(std::move(work));
            state_->cv.notify_one();
            return true;
        }
    }
    logTo(LogChannel::General, LogLevel::Error, "Work for %@ refused: the program is quitting", label_);
    return false;
}

bool SerialQueue::async(std::function<void()> work) {
    return enqueue(std::move(work), false);
}

bool SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        state_->selfSyncs.fetch_add(1);
        qCCritical(logGeneral(), "%s",
                   qUtf8Printable(formatMessage(
                       "Synchronous dispatch to %@ from its own work was run in place", {label_})));
        work();
        return true;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    const bool queued = enqueue(
        [&] {
            work();
            // The mutex and condition variable live on the waiting caller's stack. Notifying under
            // the lock keeps that caller from returning and destroying them before notify_one() is
            // done.
            std::lock_guard lock(doneMutex);
            done = true;
            doneCv.notify_one();
        },
        true);
    // A refused unit will never set done, so waiting for it would hang.
    if (!queued)
        return false;
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    return true;
}

bool SerialQueue::isCurrent() const {
    return tlsCurrentQueue == state_.get();
}

SerialQueue* SerialQueue::current() {
    return tlsCurrentQueue ? static_cast<const State*>(tlsCurrentQueue)->owner.load() : nullptr;
}

int SerialQueue::selfSyncCount() const {
    return state_->selfSyncs.load();
}

void SerialQueue::refuseNewWork() {
    std::lock_guard lock(state_->mutex);
    state_->refusing = true;
}

bool SerialQueue::isIdle() const {
    std::lock_guard lock(state_->mutex);
    return state_->work.empty() && !state_->running;
}

void SerialQueue::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->refusing = true;
        state_->stopping = true;
    }
    state_->cv.notify_all();
    // A second stop(), such as the destructor's after an explicit one, has no thread left to join.
    if (!thread_.joinable())
        return;
    // A thread can't join itself; detached, it drains the deque through its own reference to
    // State.
    if (isCurrent()) {
        thread_.detach();
        return;
    }
    MainThreadWaiting waiting;
    thread_.join();
}

void DispatchGroup::enter() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
}

void DispatchGroup::leave() {
    std::lock_guard lock(mutex_);
    // An extra leave() takes the count from 0 to -1; putting it back to 0 keeps the test in wait()
    // true.
    if (--outstanding_ <= 0) {
        outstanding_ = 0;
        cv_.notify_all();
    }
}

bool DispatchGroup::async(SerialQueue& queue, std::function<void()> work) {
    // Counted before queueing: otherwise a quick unit could call leave() at 0, which stays 0, and
    // the late enter() would leave a 1 that nothing takes off. The unit captures this, so the
    // group must outlive it.
    enter();
    const bool queued = queue.async([this, work = std::move(work)] {
        work();
        leave();
    });
    if (!queued)
        leave();
    return queued;
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return outstanding_ == 0; });
}

void DispatchGroup::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return outstanding_ == 0; });
}

void Semaphore::signal() {
    std::lock_guard lock(mutex_);
    // The count keeps a signal that comes before its wait; a successful wait takes one off.
    ++count_;
    cv_.notify_one();
}

bool Semaphore::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

void runLanes(size_t lanes, const std::function<void(size_t lane)>& work) {
    std::vector<std::thread> threads;
    std::vector<size_t> inline_;
    threads.reserve(lanes);
    for (size_t lane = 1; lane < lanes; ++lane) {
        try {
            threads.emplace_back(work, lane);
        } catch (const std::system_error&) {
            inline_.push_back(lane);
        }
    }
    work(0);
    for (size_t lane : inline_)
        work(lane);
    for (std::thread& t : threads)
        t.join();
}

// With 1000 items at 300 per lane, a limit of 8 and 4 cores, 1000 / 300 gives 3 lanes; 5000 items
// give 16, cut to 4. A perLane of 0 counts as 1, as does a core count reported as 0 (unknown).
// most must be at least 1, because clamp() needs bounds in order.
size_t lanesFor(size_t items, size_t perLane, size_t most) {
    static const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    return std::clamp<size_t>(items / std::max<size_t>(perLane, 1), 1, std::min(most, cores));
}

} // namespace platform
