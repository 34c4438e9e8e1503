// What a quit and a teardown do to work that is still queued or running.

#include "core/appcontext.h"
#include "core/log.h"
#include "core/quitdrain.h"
#include "platform/dispatch.h"
#include "platform/hopswaiting.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "support/fakeui.h"
#include "support/testhome.h"

#include <QMutex>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// A quit in a test ends the main loop's answering; the next test gets it back.
struct QuitPlayed {
    ~QuitPlayed() { platform::setMainLoopEnded(false); }
};

} // namespace

TEST(Quit, QueuedWorkIsServedByTheMainThreadWhileItDrains) {
    testsupport::TestContext t;
    QuitPlayed played;
    core::AppContext& ctx = *t.ctx;
    std::atomic<int> saved{-1};
    ASSERT_TRUE(ctx.queues().task1().async([&] { saved = ctx.settings().saveDef() ? 1 : 0; }));

    EXPECT_TRUE(core::drainForQuit(ctx, 600s));
    EXPECT_EQ(saved.load(), 1); // the hop was answered during the drain
    EXPECT_TRUE(ctx.syncState().mustStop());
    EXPECT_FALSE(ctx.queues().acceptingWork());
    bool ran = false;
    EXPECT_FALSE(ctx.queues().task1().async([&] { ran = true; }));
    ctx.queues().tearDown();
    EXPECT_FALSE(ran);
    // A torn-down queue is not made anew: work given to it later is refused, also a waiting caller.
    EXPECT_FALSE(ctx.queues().lockr().sync([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Quit, AHopAfterTheDrainAnswersAtOnceAndTheTeardownCompletes) {
    auto t = std::make_unique<testsupport::TestContext>();
    QuitPlayed played;
    core::AppContext& ctx = *t->ctx;
    platform::Semaphore release;
    std::atomic<int> saved{-1};
    std::atomic<int> loaded{-1};
    // A "task1" unit still busy when the bound passes, which then wants the main thread.
    ASSERT_TRUE(ctx.queues().task1().async([&] {
        release.wait();
        saved = ctx.settings().saveDef() ? 1 : 0;
        loaded = ctx.settings().getDef() ? 1 : 0;
    }));
    EXPECT_FALSE(core::drainForQuit(ctx, 50ms)); // it cannot end before it is released
    release.signal();
    t.reset(); // would wait for ever if the hop waited for the main thread
    EXPECT_EQ(saved.load(), 0);
    EXPECT_EQ(loaded.load(), 0);
}

TEST(Quit, HopsWaitingWhileTheMainThreadJoinsAQueueAreAnswered) {
    // No quit at all: a queue destroyed on the main thread while its unit waits for the main
    // thread is the same deadlock.
    auto queue = std::make_unique<platform::SerialQueue>(QStringLiteral("com.kel-vor.Quiven.joiner"));
    platform::Semaphore started;
    std::atomic<int> answer{-1};
    queue->async([&] {
        started.signal();
        answer = platform::mainSync([] {}) ? 1 : 0;
    });
    started.wait();
    queue.reset();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(platform::mainSyncHopsWaiting(), 0); // a hop given up waits no more
    EXPECT_FALSE(platform::mainLoopEnded());
    // Afterwards the main thread answers again.
    platform::SerialQueue next(QStringLiteral("com.kel-vor.Quiven.next"));
    std::atomic<int> later{-1};
    next.async([&] { later = platform::mainSync([] {}) ? 1 : 0; });
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return later.load() != -1; }));
    EXPECT_EQ(later.load(), 1);
    // The given-up hop's event, reached on the way, changed nothing.
    EXPECT_EQ(platform::mainSyncHopsWaiting(), 0);
}

TEST(Teardown, RunningUnitsStillFindTheAccessListAndSortLetters) {
    auto t = std::make_unique<testsupport::TestContext>();
    core::AppContext* ctx = t->ctx.get();
    // Each unit waits for the teardown to begin, then reads what the context holds.
    auto untilTeardown = [ctx] {
        while (ctx->queues().acceptingWork())
            std::this_thread::sleep_for(1ms);
    };
    std::atomic<int> unlocked{-1}, open{-1}, letters{-1};
    ASSERT_TRUE(ctx->queues().lockr().async([&, ctx] {
        untilTeardown();
        unlocked = ctx->bookmarks().unlockBookmark(QUrl::fromLocalFile(QStringLiteral("/media/x"))) ? 1 : 0;
        open = ctx->bookmarks().openCount();
    }));
    ASSERT_TRUE(ctx->queues().bcalc().async([&, ctx] {
        untilTeardown();
        letters = int(ctx->sortLetters().size());
    }));
    t.reset();
    EXPECT_EQ(unlocked.load(), 1);
    EXPECT_EQ(open.load(), 0); // outside the sandbox nothing is counted
    EXPECT_EQ(letters.load(), 26);
}

TEST(SerialQueue, DestroyedFromItsOwnWorkFinishesWhatIsQueued) {
    auto* queue = new platform::SerialQueue(QStringLiteral("com.kel-vor.Quiven.selfdelete"));
    platform::Semaphore gate, done;
    std::atomic<bool> currentGone{false};
    queue->async([queue, &gate] {
        gate.wait();
        delete queue;
    });
    queue->async([&] {
        currentGone = platform::SerialQueue::current() == nullptr;
        done.signal();
    });
    gate.signal();
    EXPECT_TRUE(done.wait(600s));
    EXPECT_TRUE(currentGone.load());
}

namespace {
QStringList g_syncLines;
QMutex g_syncLinesMutex;
void captureSync(QtMsgType, const QMessageLogContext& context, const QString& msg) {
    if (QByteArray(context.category) != "com.kel-vor.quiven.sync")
        return;
    QMutexLocker lock(&g_syncLinesMutex);
    g_syncLines << msg;
}
} // namespace

TEST(LogToWindow, TheChannelCopyIsTheMessageAsIs) {
    platform::setDebugLogging(true);
    auto previous = qInstallMessageHandler(captureSync);
    core::LogToWindow(nullptr, QStringLiteral("#ERROR:  %@  %@"), QStringLiteral("a.mp3"),
                      QStringLiteral("gone"));
    qInstallMessageHandler(previous);
    platform::setDebugLogging(false);
    QMutexLocker lock(&g_syncLinesMutex);
    EXPECT_EQ(g_syncLines, QStringList{QStringLiteral("#ERROR:  a.mp3  gone")});
}

TEST(LogToWindow, ALinePostedToAWindowThatWentIsDropped) {
    auto window = std::make_unique<testsupport::FakeUi>();
    testsupport::FakeUi other;
    platform::SerialQueue worker(QStringLiteral("com.kel-vor.Quiven.logger"));
    worker.sync([&] {
        core::LogToWindow(window.get(), QStringLiteral("to the window that goes"));
        core::LogToWindow(&other, QStringLiteral("to the one that stays"));
    });
    window.reset(); // the posted line has not reached it yet
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !other.logLines().isEmpty(); }));
    EXPECT_EQ(other.logLines(), QStringList{QStringLiteral("to the one that stays")});
}
