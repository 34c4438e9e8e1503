/*
 * Exercises the threading layer and what is built on it: shared counters, serial queues, groups,
 * hops to the main thread, a one-shot timer and log lines sent to a window. The tests themselves
 * run on the main thread, and a worker's hop or posted line is served only while that thread
 * handles events, mostly inside processEventsUntil(). Plain blocking waits are therefore used only
 * with work that does not hop. The last test destroys an application object, which has to happen
 * in a child process because this one still needs its own.
 */
#include "core/log.h"
#include "core/syncstate.h"
#include "platform/dispatch.h"
#include "platform/hopswaiting.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "support/fakeui.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(SyncState, ConcurrentAddsGiveExactTotalsAndDistinctResults) {
    core::SyncState state;
    state.setChanged(5);
    std::vector<qint64> a, b;
    // Each thread fills a vector of its own, passed by std::ref because std::thread would
    // otherwise copy it. The counter is the only thing they share.
    auto adder = [&state](std::vector<qint64>& out) {
        for (int i = 0; i < 1000; ++i)
            out.push_back(state.incrimentChangedBy(1));
    };
    std::thread t1(adder, std::ref(a)), t2(adder, std::ref(b));
    t1.join();
    t2.join();
    // 5 to begin with plus 2 * 1000 additions of 1.
    EXPECT_EQ(state.changed(), 2005);
    QSet<qint64> all;
    for (qint64 v : a)
        all.insert(v);
    for (qint64 v : b)
        all.insert(v);
    // The set drops duplicates, so 2000 entries mean that no two calls returned the same total.
    // With 6 as the smallest and 2005 as the largest, each total in between was returned exactly
    // once. Adding and then reading in two separate steps could fail this even with a correct sum.
    EXPECT_EQ(all.size(), 2000);
    EXPECT_EQ(*std::min_element(all.begin(), all.end()), 6);
    EXPECT_EQ(*std::max_element(all.begin(), all.end()), 2005);
}

TEST(SyncState, CountersStartAtZeroAndSetterReplaces) {
    core::SyncState state;
    EXPECT_EQ(state.incrimentNumberChanged(), 1);
    EXPECT_EQ(state.incrimentNumberDeleted(), 1);
    EXPECT_EQ(state.incrimentDeletedBy(10), 10);
    state.incrimentOverallProgressNumberBy(123);
    // Despite the ending of its name this setter replaces the number: 123 becomes 0, where adding
    // 0 would have left 123.
    state.setOverallProgressNumberBy(0);
    EXPECT_EQ(state.overallProgressNumber(), 0u);
    state.setMustStop(true);
    state.storeIsSyncing(false);
    EXPECT_TRUE(state.mustStop()); // stays set until the next sync start clears it
}

namespace {
// A message handler is a plain function and cannot capture anything, so its lines go to globals.
// It runs on whichever thread logs, hence the mutex.
QStringList g_captured;
QMutex g_capturedMutex;
void captureHandler(QtMsgType, const QMessageLogContext&, const QString& msg) {
    QMutexLocker lock(&g_capturedMutex);
    g_captured << msg;
}
} // namespace

TEST(SerialQueue, SyncToItselfIsCaughtAndLoggedNotAHang) {
    platform::SerialQueue queue(QStringLiteral("com.kel-vor.Quiven.test"));
    auto previous = qInstallMessageHandler(captureHandler);
    std::vector<int> order;
    // The outer block occupies the queue's thread, so an inner sync() that waited for its turn
    // would wait for itself. It has to run in place, which puts 2 between 1 and 3.
    queue.sync([&] {
        order.push_back(1);
        queue.sync([&] { order.push_back(2); });
        order.push_back(3);
    });
    // The handler is put back before any check, so that a failing one cannot leave it installed
    // for later tests.
    qInstallMessageHandler(previous);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Only the inner call counts; the outer one came from another thread.
    EXPECT_EQ(queue.selfSyncCount(), 1);
    QMutexLocker lock(&g_capturedMutex);
    ASSERT_FALSE(g_captured.isEmpty());
    EXPECT_TRUE(g_captured.last().contains(QStringLiteral("com.kel-vor.Quiven.test")));
}

TEST(SerialQueue, RunsInOrderOnOneNamedThread) {
    platform::SerialQueue queue(QStringLiteral("com.kel-vor.Quiven.order"));
    // Neither container is locked: the units run one after another on the queue's thread, and this
    // thread reads them only after syncResult() has returned.
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    // Queued behind the 100 units, so it sees all of them done.
    const int last = queue.syncResult([&] { return static_cast<int>(seen.size()); });
    EXPECT_EQ(last, 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(threads.size(), 1u);
    // The question is about the calling thread, which here is the test's and not the queue's.
    EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchGroup, WaitsForMembersAndTimesOut) {
    platform::SerialQueue q1(QStringLiteral("g1")), q2(QStringLiteral("g2"));
    platform::DispatchGroup group;
    platform::Semaphore release;
    std::atomic<int> done{0};
    // The members sit on two queues, so the blocked one cannot hold up the other.
    group.async(q1, [&] {
        release.wait();
        ++done;
    });
    group.async(q2, [&] { ++done; });
    EXPECT_FALSE(group.wait(50ms)); // q1's member is still blocked
    release.signal();
    // A wait that timed out leaves the group usable: the blocked member still belongs to it and is
    // waited for again.
    EXPECT_TRUE(group.wait(10s));
    EXPECT_EQ(done.load(), 2);
    platform::Semaphore never;
    EXPECT_FALSE(never.wait(10ms));
}

TEST(MainThread, SyncHopsFromWorkerAndFromMainBothComplete) {
    ASSERT_TRUE(platform::isMainThread());
    bool inline_ran = false;
    // Called on the main thread, the block must run in place; queued, it would wait for the very
    // thread that is waiting.
    platform::mainSync([&] { inline_ran = platform::isMainThread(); });
    EXPECT_TRUE(inline_ran);

    platform::SerialQueue worker(QStringLiteral("worker"));
    std::atomic<bool> workerDone{false};
    std::atomic<bool> ranOnMain{false};
    worker.async([&] {
        const int v = platform::mainSyncResult([&] {
            ranOnMain = platform::isMainThread();
            return 42;
        });
        // Set only after the hop has returned, so it proves both that the worker went on and that
        // 42 came back to it.
        workerDone = (v == 42);
    });
    // The worker's hop is seen waiting while the main thread handles no events, and only then.
    QDeadlineTimer posted(10000);
    // Sleeps instead of handling events, which would serve the hop and make the count drop again.
    // The deadline keeps a lost hop from hanging the test.
    while (platform::mainSyncHopsWaiting() == 0 && !posted.hasExpired())
        QThread::msleep(1);
    EXPECT_EQ(platform::mainSyncHopsWaiting(), 1);
    EXPECT_FALSE(ranOnMain.load());
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return workerDone.load(); }));
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_EQ(platform::mainSyncHopsWaiting(), 0);
}

TEST(MainThread, OneShotTimerReplacesPendingStart) {
    platform::OneShotTimer timer;
    std::vector<int> fired;
    timer.start(20, [&] { fired.push_back(1); });
    timer.start(20, [&] { fired.push_back(2); });
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !fired.empty(); }));
    QCoreApplication::processEvents();
    // 60 ms is three times the delay, time enough for the replaced start to fire if it were still
    // pending.
    QThread::msleep(60);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, std::vector<int>{2});
    timer.start(10, [&] { fired.push_back(3); });
    timer.cancel();
    // Well past the 10 ms of the cancelled start, so a 3 would have shown up by now.
    QThread::msleep(40);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, std::vector<int>{2});
}

TEST(LogToWindow, LinesOfEachThreadKeepTheirOrder) {
    testsupport::FakeUi window;
    platform::SerialQueue qa(QStringLiteral("a")), qb(QStringLiteral("b"));
    for (auto* q : {&qa, &qb}) {
        q->async([&window, q] {
            for (int i = 0; i < 300; ++i)
                core::LogToWindow(&window, QStringLiteral("%@ %d"), q->label(), i);
        });
    }
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return window.logLines().size() == 600; }));
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        int expected = 0;
        for (const QString& line : window.logLines())
            if (line.startsWith(name + ' ')) {
                // Only lines of one thread are counted; how the lines of the two threads mix is
                // left open.
                EXPECT_EQ(line, name + ' ' + QString::number(expected++));
            }
        // Two queues with 300 lines each make the 600 awaited above. This catches a total reached
        // with lines of one queue missing.
        EXPECT_EQ(expected, 300);
    }
}

TEST(LogToWindow, OutsideTextIsShownLiterallyAndFromMainAtOnce) {
    testsupport::FakeUi window;
    // The arguments carry format marks of their own. If inserted text were scanned again, the %@
    // inside the song name would swallow the second argument.
    core::LogToWindow(&window, QStringLiteral("#ERROR:  %@  %@"), QStringLiteral("song %@ 100% %1 %d.mp3"),
                      QStringLiteral("%s"));
    ASSERT_EQ(window.logLines().size(), 1); // on the main thread the line is added at once
    EXPECT_EQ(window.logLines().first(), QStringLiteral("#ERROR:  song %@ 100% %1 %d.mp3  %s"));
    core::LogToWindow(nullptr, QStringLiteral("no window %@"),
                      QStringLiteral("x")); // nothing to see, no crash
}

// A detached worker (a library read) may hop while the process ends: the hop must learn that the
// application is gone without touching it. Several runs, each a race of its own.
TEST(MainThread, HopsWhileTheApplicationIsDestroyedAreRefusedWithoutTouchingIt) {
    for (int run = 0; run < 5; ++run) {
        QProcess p;
        // Merged so that error output of the child also lands in the text shown on failure.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(testsupport::binDir() + QStringLiteral("/apphop_probe"), {});
        // Longer than the 30 seconds the probe allows its workers to be refused, so a slow run can
        // still end by itself and report.
        ASSERT_TRUE(p.waitForFinished(120000)) << "run " << run;
        const std::string out = p.readAll().toStdString();
        // Checked apart from the exit code, which means nothing after a crash.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "run " << run << ": " << out;
        EXPECT_EQ(p.exitCode(), 0) << "run " << run << ": " << out;
    }
}
