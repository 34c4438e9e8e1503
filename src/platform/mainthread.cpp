#include "platform/mainthread.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

// Whether the main thread still answers hops, and the hops waiting for it. One lock for all: hops
// are rare next to the work they carry.
std::mutex g_hopMutex;
std::condition_variable g_hopCv;
bool g_loopEnded = false;
int g_mainWaiting = 0;

bool hopsRefusedLocked() {
    return g_loopEnded || g_mainWaiting > 0;
}

// A hop abandoned by its worker must never run later: its work lives on that worker's stack.
struct Hop {
    enum class Stage { Pending, Running, Done, Abandoned };
    Stage stage = Stage::Pending;
};

} // namespace

void mainAsync(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    {
        std::lock_guard lock(g_hopMutex);
        if (g_loopEnded)
            return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool mainSync(const std::function<void()>& work) {
    if (isMainThread()) {
        work();
        return true;
    }
    auto* app = QCoreApplication::instance();
    if (!app) {
        work();
        return true;
    }
    auto hop = std::make_shared<Hop>();
    {
        std::lock_guard lock(g_hopMutex);
        if (hopsRefusedLocked()) {
            logTo(LogChannel::General, LogLevel::Error,
                  "A call to the main thread was refused: it no longer handles events");
            return false;
        }
    }
    QMetaObject::invokeMethod(
        app,
        [hop, &work] {
            {
                std::lock_guard lock(g_hopMutex);
                if (hop->stage != Hop::Stage::Pending)
                    return;
                hop->stage = Hop::Stage::Running;
            }
            work();
            {
                std::lock_guard lock(g_hopMutex);
                hop->stage = Hop::Stage::Done;
            }
            g_hopCv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(g_hopMutex);
    g_hopCv.wait(lock, [&] {
        return hop->stage == Hop::Stage::Done || (hop->stage == Hop::Stage::Pending && hopsRefusedLocked());
    });
    if (hop->stage == Hop::Stage::Done)
        return true;
    hop->stage = Hop::Stage::Abandoned;
    lock.unlock();
    logTo(LogChannel::General, LogLevel::Error,
          "A call to the main thread was given up: it no longer handles events");
    return false;
}

void setMainLoopEnded(bool ended) {
    {
        std::lock_guard lock(g_hopMutex);
        g_loopEnded = ended;
    }
    g_hopCv.notify_all();
}

bool mainLoopEnded() {
    std::lock_guard lock(g_hopMutex);
    return g_loopEnded;
}

MainThreadWaiting::MainThreadWaiting() {
    if (!isMainThread())
        return;
    {
        std::lock_guard lock(g_hopMutex);
        ++g_mainWaiting;
    }
    counted_ = true;
    g_hopCv.notify_all();
}

MainThreadWaiting::~MainThreadWaiting() {
    if (!counted_)
        return;
    std::lock_guard lock(g_hopMutex);
    --g_mainWaiting;
}

bool serveMainThreadUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    QDeadlineTimer deadline(bound);
    if (!isMainThread()) {
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
        return true;
    }
    // Work finishing on a worker posts no event here; the tick makes the wait below look at the
    // condition again.
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void mainAfter(int milliseconds, std::function<void()> work) {
    auto arm = [milliseconds, work = std::move(work)]() mutable {
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(work));
    };
    if (isMainThread())
        arm();
    else
        mainAsync(std::move(arm));
}

// The timer object lives on the main thread; a generation number makes a late firing of a
// replaced or cancelled start do nothing.
struct OneShotTimer::State {
    std::mutex mutex;
    QTimer* timer = nullptr;
    std::atomic<quint64> generation{0};
    std::atomic<bool> active{false};
};

OneShotTimer::OneShotTimer() : state_(std::make_shared<State>()) {}

OneShotTimer::~OneShotTimer() {
    cancel();
    auto state = state_;
    auto drop = [state] {
        delete state->timer;
        state->timer = nullptr;
    };
    if (isMainThread())
        drop();
    else
        mainAsync(drop);
}

void OneShotTimer::start(int milliseconds, std::function<void()> work) {
    const quint64 gen = ++state_->generation;
    state_->active = true;
    std::weak_ptr<State> weak = state_;
    auto arm = [weak, gen, milliseconds, work = std::move(work)]() mutable {
        auto state = weak.lock();
        if (!state || state->generation != gen)
            return;
        if (!state->timer) {
            state->timer = new QTimer();
            state->timer->setSingleShot(true);
        }
        state->timer->disconnect();
        QObject::connect(state->timer, &QTimer::timeout, [weak, gen, work] {
            auto s = weak.lock();
            if (!s || s->generation != gen)
                return;
            s->active = false;
            work();
        });
        state->timer->start(milliseconds);
    };
    if (isMainThread())
        arm();
    else
        mainAsync(std::move(arm));
}

void OneShotTimer::cancel() {
    ++state_->generation;
    state_->active = false;
    std::weak_ptr<State> weak = state_;
    auto stop = [weak] {
        if (auto s = weak.lock(); s && s->timer)
            s->timer->stop();
    };
    if (isMainThread())
        stop();
    else
        mainAsync(stop);
}

bool OneShotTimer::isActive() const {
    return state_->active;
}

} // namespace platform
