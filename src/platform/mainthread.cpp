#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace platform {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void mainAsync(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void mainSync(const std::function<void()>& work) {
    if (isMainThread()) {
        work();
        return;
    }
    auto* app = QCoreApplication::instance();
    if (!app) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        app, [&work] { work(); }, Qt::BlockingQueuedConnection);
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
