#include "platform/mainthread.h"

#include "platform/hopswaiting.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// The application object's life as the hops see it. A detached worker (a library read) may still
// post when the process ends: it must learn that the application is gone from state of its own,
// never by touching the object while its destructor runs.
enum class AppState { Never, Alive, Gone };

// Whether the main thread still answers hops, and the hops waiting for it. One lock for all: hops
// are rare next to the work they carry.
std::mutex g_hopMutex;
std::condition_variable g_hopCv;
bool g_loopEnded = false;
int g_mainWaiting = 0;
int g_hopsPosted = 0; // posted by mainSync, not yet taken up or given up
AppState g_app = AppState::Never;
std::atomic<Qt::HANDLE> g_mainThread{nullptr};
Qt::HANDLE g_formerMainThread = nullptr; // under g_hopMutex

bool hopsRefusedLocked() {
    return g_loopEnded || g_mainWaiting > 0 || g_app == AppState::Gone;
}

// Runs first in the application's destructor, before anything of it is torn down: from then on no
// hop is posted to it (posting happens under the same lock) and every waiting hop is answered.
void applicationEnding() {
    {
        std::lock_guard lock(g_hopMutex);
        g_app = AppState::Gone;
        g_formerMainThread = g_mainThread.exchange(nullptr, std::memory_order_acq_rel);
    }
    g_hopCv.notify_all();
}

// Runs in every application object's constructor, on the thread that will be the main thread.
void applicationStarted() {
    {
        std::lock_guard lock(g_hopMutex);
        g_app = AppState::Alive;
        g_mainThread.store(QThread::currentThreadId(), std::memory_order_release);
    }
    qAddPostRoutine(applicationEnding);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(applicationStarted)

bool isMainThread() {
    const Qt::HANDLE main = g_mainThread.load(std::memory_order_acquire);
    return main && QThread::currentThreadId() == main;
}

namespace {

// A hop abandoned by its worker must never run later: its work lives on that worker's stack.
struct Hop {
    enum class Stage { Pending, Running, Done, Abandoned };
    Stage stage = Stage::Pending;
};

} // namespace

void mainAsync(std::function<void()> work) {
    std::function<void()> dropped;
    {
        std::lock_guard lock(g_hopMutex);
        auto* app = QCoreApplication::instance();
        if (g_app == AppState::Alive && app && !g_loopEnded) {
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
            return;
        }
        // Destroyed outside the lock: what the work holds may hop again as it goes.
        dropped = std::move(work);
    }
}

bool mainSync(const std::function<void()>& work) {
    if (isMainThread()) {
        work();
        return true;
    }
    auto hop = std::make_shared<Hop>();
    std::unique_lock posting(g_hopMutex);
    auto* app = QCoreApplication::instance();
    if ((g_app == AppState::Never && !app) ||
        (g_app == AppState::Gone && QThread::currentThreadId() == g_formerMainThread)) {
        // No application at all (a tool or a test without one), or the teardown after it on what
        // was the main thread: there is no other thread to hop to.
        posting.unlock();
        work();
        return true;
    }
    if (hopsRefusedLocked() || !app) {
        posting.unlock();
        logTo(LogChannel::General, LogLevel::Error,
              "A call to the main thread was refused: it no longer handles events");
        return false;
    }
    QMetaObject::invokeMethod(
        app,
        [hop, &work] {
            {
                std::lock_guard lock(g_hopMutex);
                if (hop->stage != Hop::Stage::Pending)
                    return;
                hop->stage = Hop::Stage::Running;
                --g_hopsPosted;
            }
            work();
            {
                std::lock_guard lock(g_hopMutex);
                hop->stage = Hop::Stage::Done;
            }
            g_hopCv.notify_all();
        },
        Qt::QueuedConnection);
    ++g_hopsPosted;
    posting.unlock();
    std::unique_lock lock(g_hopMutex);
    g_hopCv.wait(lock, [&] {
        return hop->stage == Hop::Stage::Done || (hop->stage == Hop::Stage::Pending && hopsRefusedLocked());
    });
    if (hop->stage == Hop::Stage::Done)
        return true;
    hop->stage = Hop::Stage::Abandoned;
    --g_hopsPosted;
    lock.unlock();
    logTo(LogChannel::General, LogLevel::Error,
          "A call to the main thread was given up: it no longer handles events");
    return false;
}

int mainSyncHopsWaiting() {
    std::lock_guard lock(g_hopMutex);
    return g_hopsPosted;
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
