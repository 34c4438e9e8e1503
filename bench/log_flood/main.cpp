// A flood of log lines from worker threads into a shown log window:
// log_flood [LINES=50000] [THREADS=3]
// A 1 ms main-loop timer records the longest gap between its ticks while the threads log
// through LogToWindow, until every line has reached the window (or was dropped for newer ones). Prints lines, the lines held,
// whether each thread's held lines are consecutive and in order, the seconds taken, the longest
// stall, a reference (the same lines, made beforehand, appended one by one to a plain
// QStringListModel) and, last, "ratio: S/R". Run offscreen: QT_QPA_PLATFORM=offscreen.

#include "app/log/logwindow.h"
#include "core/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringListModel>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Counts what reaches the window (lines it would drop at once may be dropped before they reach
// it). The run ends once the threads are done and the drains they queued have run.
class CountingLogWindow : public app::LogWindow {
public:
    qint64 arrived = 0;
    void addLogEntries(const QStringList& lines) override {
        arrived += lines.size();
        app::LogWindow::addLogEntries(lines);
    }
};

QString lineText(int thread, int n) {
    return QStringLiteral("t%1 %2 Error copying /media/card/Music/Some Artist/Some Album/track.flac")
        .arg(thread)
        .arg(n);
}

bool heldInOrder(const QStringList& held, int threads) {
    std::vector<long> last(static_cast<size_t>(threads), -1);
    for (const QString& line : held) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const int t = line.mid(1, space - 1).toInt();
        const long n = line.mid(space + 1, line.indexOf(QLatin1Char(' '), space + 1) - space - 1).toLong();
        if (t < 0 || t >= threads)
            return false;
        long& prev = last[static_cast<size_t>(t)];
        if (prev >= 0 && n != prev + 1)
            return false;
        prev = n;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int perThread = total / threads;
    const qint64 lines = static_cast<qint64>(perThread) * threads;

    CountingLogWindow window;
    window.show();
    QCoreApplication::processEvents();

    QElapsedTimer tick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, tick.restart());
    });

    QElapsedTimer clock;
    std::vector<std::thread> workers;
    ticker.start();
    tick.start();
    clock.start();
    std::atomic<int> finished{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&window, &finished, t, perThread] {
            for (int i = 0; i < perThread; ++i)
                core::LogToWindow(&window, QStringLiteral("%@"), lineText(t, i));
            ++finished;
        });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished < threads)
            return;
        poll.stop();
        // Every drain the threads queued is ahead of this in the main loop's queue.
        QMetaObject::invokeMethod(&app, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    poll.start(1);
    loop.exec();
    // The refresh that follows the last batch.
    QCoreApplication::processEvents();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    longestGap = std::max(longestGap, tick.elapsed());
    ticker.stop();
    for (auto& w : workers)
        w.join();

    QStringList made;
    made.reserve(lines);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            made << lineText(t, i);
    QStringListModel plain;
    QElapsedTimer ref;
    ref.start();
    for (const QString& line : made) {
        const int row = plain.rowCount();
        plain.insertRows(row, 1);
        plain.setData(plain.index(row), line);
    }
    const double reference = static_cast<double>(ref.nsecsElapsed()) / 1e9;

    const QStringList held = window.lines();
    std::printf("lines: %lld\n", static_cast<long long>(lines));
    std::printf("reached the window: %lld\n", static_cast<long long>(window.arrived));
    std::printf("held: %lld\n", static_cast<long long>(held.size()));
    std::printf("order: %s\n", heldInOrder(held, threads) ? "ok" : "BROKEN");
    std::printf("seconds: %.3f\n", seconds);
    std::printf("longest stall: %lld ms\n", static_cast<long long>(longestGap));
    std::printf("reference: %.3f\n", reference);
    std::printf("ratio: %.2f\n", seconds / reference);
    return heldInOrder(held, threads) ? 0 : 1;
}
