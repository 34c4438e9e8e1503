/*
 * Checks the bounded line model behind the log window and the path a line takes from
 * core::LogToWindow into it. The model tests compare appends with a slow line-by-line reference
 * and count the signals a view would receive. Lines logged on the main thread enter the model at
 * once, while showing the window waits for the event loop; lines from other threads wait until the
 * main thread processes events. The tests therefore run the loop at chosen moments and assert on
 * both sides of such a turn.
 */
#include "app/log/logwindow.h"
#include "core/log.h"
#include "screenshots.h"
#include "support/qtprint.h"
#include "support/fakeui.h"
#include "support/testhome.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testsupport::processEventsUntil;

namespace {

// Both ends are included, and an end below the start gives an empty list: numbered(1, 0) for a
// model that starts empty, numbered(11, 10) for an empty batch.
QStringList numbered(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QString::number(i);
    return out;
}

// What appending one line at a time keeps: more than 5000 held before a line drops the oldest.
QStringList oneByOne(QStringList held, const QStringList& batch) {
    for (const QString& line : batch) {
        // The size is tested before the append and strictly, so the list settles at maxLines + 1
        // entries: with 5000 held nothing is dropped and 5001 remain, with 5001 held one goes and
        // one comes. The models here are built with maxLines + 1 to match.
        if (held.size() > app::LogWindow::maxLines)
            held.removeFirst();
        held << line;
    }
    return held;
}

} // namespace

TEST(LogLines, ABatchKeepsWhatLineByLineAppendsWould) {
    struct Case {
        int held, batch;
        int count, first, last;
        bool reset; // the batch alone fills the ring
    };
    // Lines are numbered from 1, so last is held + batch, and in a full ring first is last - 5000:
    // 4990 held and 20 more end at 5010 and start at 10. A reset is expected from a batch of 5001
    // up, where nothing held before can survive.
    const Case cases[] = {
        {5001, 1, 5001, 2, 5002, false},        {5000, 1, 5001, 1, 5001, false},
        {4990, 20, 5001, 10, 5010, false},      {3000, 50000, 5001, 48000, 53000, true},
        {0, 5002, 5001, 2, 5002, true},         {0, 5001, 5001, 1, 5001, true},
        {10, 0, 10, 1, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " held, " << c.batch << " more");
        app::LogLines model(app::LogWindow::maxLines + 1);
        model.append(numbered(1, c.held));
        // Connected after the first fill, so that only the batch under test is counted.
        QList<int> removedFrom;
        int inserted = 0, reset = 0;
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [&](const QModelIndex&, int first, int) { removedFrom << first; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++reset; });
        model.append(numbered(c.held + 1, c.held + c.batch));
        ASSERT_EQ(model.rowCount(), c.count);
        EXPECT_EQ(model.index(0).data().toString(), QString::number(c.first));
        EXPECT_EQ(model.index(c.count - 1).data().toString(), QString::number(c.last));
        EXPECT_EQ(model.lines(), oneByOne(numbered(1, c.held), numbered(c.held + 1, c.held + c.batch)));
        // A view hears of the batch at most twice: never once per line.
        EXPECT_EQ(reset, c.reset ? 1 : 0);
        // Short of a reset, one removal and one insertion are allowed, and the empty batch may
        // send neither. A reset must come without row signals.
        EXPECT_LE(removedFrom.size() + inserted, c.reset ? 0 : 2);
        if (!removedFrom.isEmpty()) {
            EXPECT_EQ(removedFrom.first(), 0); // from the top
        }
    }
}

TEST(LogLines, TheRingWrapsManyTimesInOrder) {
    app::LogLines model(app::LogWindow::maxLines + 1);
    QStringList expected;
    int next = 1;
    // The first three batches reach 4241 lines, the next 4999 overflow the ring and leave 4240 to
    // 9240, and the batch of 5001 replaces everything. The last 333 then start on a full ring.
    for (int size : {1234, 3000, 7, 4999, 1, 2500, 5001, 333}) {
        const QStringList batch = numbered(next, next + size - 1);
        next += size;
        model.append(batch);
        expected = oneByOne(expected, batch);
        ASSERT_EQ(model.lines(), expected) << "after a batch of " << size;
    }
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    model.append({QStringLiteral("after")});
    EXPECT_EQ(model.lines(), QStringList{QStringLiteral("after")});
}

TEST(LogWindow, LinesComeForwardOncePerTurnAndCloseEmptiesIt) {
    app::LogWindow window;
    for (int i = 1; i <= 5010; ++i)
        core::LogToWindow(&window, QStringLiteral("line %d"), i);
    // The model has every line already; the window comes forward on the next turn of the loop.
    EXPECT_EQ(window.model().size(), 5001);
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.lines().first(), QStringLiteral("line 10"));
    EXPECT_EQ(window.lines().last(), QStringLiteral("line 5010"));
    // The newest line is in view.
    const QRect last = window.view()->visualRect(window.model().index(5000));
    EXPECT_TRUE(window.view()->viewport()->rect().intersects(last));
    views::screenshot(window, QStringLiteral("logwindow"));

    // A line whose refresh is still queued when the user closes: the window stays closed.
    core::LogToWindow(&window, QStringLiteral("queued"));
    // The close empties the model, and the turn of the loop after it runs the refresh still
    // queued, which must not bring the window back.
    window.close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.model().rowCount(), 0);

    // The log button shows it empty.
    window.show();
    EXPECT_EQ(window.view()->model()->rowCount(), 0);
    window.close();

    core::LogToWindow(&window, QStringLiteral("again"));
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.lines(), QStringList{QStringLiteral("again")});
}

TEST(LogWindow, ALongLineFitsTheHorizontalRange) {
    app::LogWindow window;
    for (int i = 0; i < 30; ++i)
        core::LogToWindow(&window, QStringLiteral("short %d"), i);
    const QString longLine = QStringLiteral("Error copying ") + QString(1986, QLatin1Char('w'));
    ASSERT_EQ(longLine.size(), 2000);
    core::LogToWindow(&window, longLine);
    core::LogToWindow(&window, QStringLiteral("short after"));
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
    QCoreApplication::processEvents();
    QTreeView* view = window.view();
    const int textWidth = view->fontMetrics().horizontalAdvance(longLine);
    // With the bar at its maximum, the right edge of the viewport lies at maximum plus viewport
    // width, so that sum has to reach the width of the text for its end to come into view.
    EXPECT_GE(view->horizontalScrollBar()->maximum() + view->viewport()->width(), textWidth);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    views::screenshot(window, QStringLiteral("logwindow-long-line-end"));
}

TEST(LogToWindow, LinesFromThreadsAndTheMainThreadKeepTheOrderLogged) {
    testsupport::FakeUi port; // keeps every line
    constexpr int kThreads = 3;
    constexpr int kLines = 2000;
    std::atomic<int> logged[kThreads] = {};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) {
                core::LogToWindow(&port, QStringLiteral("t%d %d"), t, i);
                logged[t].store(i + 1);
            }
        });
    go = true;
    // Main-thread lines between, each with what the threads had logged when it was.
    QList<std::array<int, kThreads>> before;
    auto allDone = [&] {
        for (auto& n : logged)
            if (n < kLines)
                return false;
        return true;
    };
    // At least five main-thread lines are logged even if the threads finish first. Processing
    // events inside the loop lets lines be delivered while others are still being logged.
    while (!allDone() || before.size() < 5) {
        std::array<int, kThreads> counts{};
        for (int t = 0; t < kThreads; ++t)
            counts[t] = logged[t].load();
        core::LogToWindow(&port, QStringLiteral("main %d"), static_cast<int>(before.size()));
        before << counts;
        QCoreApplication::processEvents();
    }
    for (auto& th : threads)
        th.join();
    const qsizetype total = kThreads * kLines + before.size();
    ASSERT_TRUE(processEventsUntil([&] { return port.logLines().size() == total; }))
        << port.logLines().size() << " of " << total;

    const QStringList lines = port.logLines();
    int next[kThreads] = {};
    int mains = 0;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("main "))) {
            ASSERT_EQ(line, QStringLiteral("main %1").arg(mains));
            // A lower bound: with counts of 10, 4 and 0, the lines "t0 9" and "t1 3" must already
            // have passed. Threads may log more between the reading of the counts and the main
            // line, so equality cannot be asked for.
            for (int t = 0; t < kThreads; ++t)
                ASSERT_GE(next[t], before[mains][t]) << line.toStdString() << " came before a line of thread " << t;
            ++mains;
            continue;
        }
        const int t = line.mid(1, 1).toInt();
        ASSERT_EQ(line, QStringLiteral("t%1 %2").arg(t).arg(next[t]));
        ++next[t];
    }
    EXPECT_EQ(mains, before.size());
}

TEST(LogToWindow, AWindowDestroyedWithLinesPendingIsNeverTouched) {
    auto window = std::make_unique<app::LogWindow>();
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i)
            core::LogToWindow(window.get(), QStringLiteral("pending %d"), i);
    });
    // The worker uses the bare pointer, so it has to end before the window is destroyed. No events
    // run meanwhile, which leaves its lines waiting.
    worker.join();
    // The drain is queued, the lines wait; the window goes first.
    EXPECT_EQ(window->model().size(), 0);
    window.reset();
    // Runs the queued drain, which must find the window gone (the sanitizer build would see a
    // touch of freed memory).
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // A live window does get the newest lines of such a run.
    app::LogWindow live;
    std::thread more([&] {
        for (int i = 0; i < 20000; ++i)
            core::LogToWindow(&live, QStringLiteral("kept %d"), i);
    });
    more.join();
    // The last line is 19999 and 5001 are kept, so the first is 19999 - 5000 = 14999.
    ASSERT_TRUE(processEventsUntil([&] { return live.model().size() == 5001; }));
    EXPECT_EQ(live.lines().first(), QStringLiteral("kept 14999"));
    EXPECT_EQ(live.lines().last(), QStringLiteral("kept 19999"));
}
