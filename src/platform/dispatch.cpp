#include "platform/dispatch.h"

#include "platform/logging.h"

#include <pthread.h>

namespace platform {

namespace {
thread_local SerialQueue* tlsCurrentQueue = nullptr;
}

SerialQueue::SerialQueue(QString label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialQueue::run() {
    tlsCurrentQueue = this;
    // Linux limits thread names to 15 characters; the tail of the label is the distinctive part.
    QByteArray name = label_.section('.', -1).left(15).toUtf8();
    pthread_setname_np(pthread_self(), name.constData());
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty())
                return; // stopping and drained
            item = std::move(work_.front());
            work_.pop_front();
        }
        item();
    }
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        selfSyncs_.fetch_add(1);
        qCCritical(logGeneral(), "%s",
                   qUtf8Printable(formatMessage(
                       "Synchronous dispatch to %@ from its own work was run in place", {label_})));
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const {
    return tlsCurrentQueue == this;
}

SerialQueue* SerialQueue::current() {
    return tlsCurrentQueue;
}

void DispatchGroup::enter() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
}

void DispatchGroup::leave() {
    std::lock_guard lock(mutex_);
    if (--outstanding_ <= 0) {
        outstanding_ = 0;
        cv_.notify_all();
    }
}

void DispatchGroup::async(SerialQueue& queue, std::function<void()> work) {
    enter();
    queue.async([this, work = std::move(work)] {
        work();
        leave();
    });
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

} // namespace platform
