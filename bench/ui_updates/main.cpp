// What the status board costs a sync's progress updates on the real main window.
//
// Usage: ui_updates [UPDATES]   (default 300000)
// Three workers write UPDATES updates in all (a card row's bar value, its text, its detail) to the
// status board, which the main window draws once per turn of its loop; the time runs until the
// window shows every worker's last values. Then the same updates are posted as direct widget
// calls, one hop to the main thread each, as a loop without the board would. Prints both rates in
// updates per second and, last, `ratio: R`: the board's time over the direct calls' time (the
// target is at most 1.0).

#include "app/desktop/qtwindowhost.h"
#include "app/mainwindow/levelbar.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/mainwindowcontroller.h"
#include "core/statusboard.h"
#include "platform/mainthread.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kWorkers = 3;

// Runs `post(worker, i)` for every update from three threads and turns the main loop until
// `finished` holds once they are through; answers the seconds taken.
template <typename Post, typename Finished> double run(int updates, Post post, Finished finished) {
    std::atomic<int> through{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = w; i < updates; i += kWorkers)
                post(w, i);
            through.fetch_add(1);
        });
    while (through.load() < kWorkers || !finished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double seconds = timer.nsecsElapsed() / 1e9;
    for (auto& t : workers)
        t.join();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int updates = argc > 1 ? std::max(3, std::atoi(argv[1])) : 300000;
    app::MainWindow window;
    window.show();
    app::QtWindowHost host(&window);
    app::MainWindowController controller(host);
    core::StatusBoard board;
    controller.watch(board, window);
    Ui::MainWindow& w = window.ui();

    app::LevelBar* barWidgets[] = {w.statusProgressLeftStorageBar, w.statusProgressRightStorageBar,
                                   w.statusProgressiTunesBar};
    QLabel* textWidgets[] = {w.statusProgressLeftStorageBarText, w.statusProgressRightBarText,
                             w.statusProgressItunesBarText};
    QLabel* detailWidgets[] = {w.statusProgressLeftStorageDetail, w.statusProgressRightStorageDetail,
                               w.statusProgressItunesDetail};
    // The last update each worker makes of each kind, as the window must show it at the end.
    const auto lastOf = [updates](int worker, int kind) {
        int last = -1;
        for (int i = worker; i < updates; i += kWorkers)
            if (i % 3 == kind)
                last = i;
        return last;
    };
    const auto showsTheLast = [&] {
        for (int worker = 0; worker < kWorkers; ++worker) {
            const int bar = lastOf(worker, 0), text = lastOf(worker, 1), detail = lastOf(worker, 2);
            if ((bar >= 0 && barWidgets[worker]->doubleValue() != double(bar % 100)) ||
                (text >= 0 && textWidgets[worker]->text() != QString::number(text)) ||
                (detail >= 0 && detailWidgets[worker]->text() != QString::number(detail)))
                return false;
        }
        return true;
    };

    const core::StatusRow rows[] = {core::StatusRow::Card1, core::StatusRow::Card2, core::StatusRow::Library};
    const double viaBoard = run(
        updates,
        [&](int worker, int i) {
            switch (i % 3) {
            case 0:
                board.setBarValue(rows[worker], double(i % 100));
                break;
            case 1:
                board.setBarText(rows[worker], QString::number(i));
                break;
            default:
                board.setDetail(rows[worker], QString::number(i));
            }
        },
        showsTheLast);

    // The same updates again from a clean window, as direct calls.
    for (int worker = 0; worker < kWorkers; ++worker) {
        barWidgets[worker]->setDoubleValue(-1);
        textWidgets[worker]->clear();
        detailWidgets[worker]->clear();
    }
    std::atomic<int> handled{0};
    const double direct = run(
        updates,
        [&](int worker, int i) {
            const QString text = QString::number(i);
            platform::mainAsync([&, worker, i, text] {
                switch (i % 3) {
                case 0:
                    barWidgets[worker]->setDoubleValue(double(i % 100));
                    break;
                case 1:
                    textWidgets[worker]->setText(text);
                    break;
                default:
                    detailWidgets[worker]->setText(text);
                }
                handled.fetch_add(1);
            });
        },
        [&] { return handled.load() == updates; });
    if (!showsTheLast()) {
        std::fprintf(stderr, "the direct calls left the window without the last values\n");
        return 1;
    }

    std::printf("updates: %d from %d workers\n", updates, kWorkers);
    std::printf("board: %.0f updates/s (%.3f s)\n", updates / viaBoard, viaBoard);
    std::printf("direct: %.0f updates/s (%.3f s)\n", updates / direct, direct);
    std::printf("ratio: %.2f\n", viaBoard / direct);
    return 0;
}
