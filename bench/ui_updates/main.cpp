// How much the interface port costs a sync's progress updates on the real main window.
//
// Usage: ui_updates [UPDATES]   (default 300000)
// Three workers post UPDATES updates in all (a bar's value, its text, the card's detail), each
// handed to the main thread and set through the port by outlet name and word. Then the same
// updates are posted as direct widget calls. Prints both rates in updates per second and, last,
// `ratio: R`: the port's time over the direct calls' time (the target is at most 1.5).

#include "app/levelbar.h"
#include "app/mainwindow.h"
#include "app/qtuiport.h"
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

// Runs `post(worker, i)` for every update from three threads and turns the main loop until all
// have been handled; answers the seconds taken.
template <typename Post>
double run(int updates, std::atomic<int>& handled, Post post) {
    handled = 0;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = w; i < updates; i += kWorkers)
                post(w, i);
        });
    while (handled.load() < updates)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto& t : workers)
        t.join();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int updates = argc > 1 ? std::max(3, std::atoi(argv[1])) : 300000;
    app::MainWindow window;
    window.show();
    app::QtUiPort ui;
    Ui::MainWindow& w = window.ui();
    std::atomic<int> handled{0};

    const QString bars[] = {QStringLiteral("statusProgressLeftStorageBar"), QStringLiteral("statusProgressRightStorageBar"),
                            QStringLiteral("statusProgressiTunesBar")};
    const QString texts[] = {QStringLiteral("statusProgressLeftStorageBarText"), QStringLiteral("statusProgressRightBarText"),
                             QStringLiteral("statusProgressItunesBarText")};
    const QString details[] = {QStringLiteral("statusProgressLeftStorageDetail"),
                               QStringLiteral("statusProgressRightStorageDetail"), QStringLiteral("statusProgressItunesDetail")};
    const QString doubleValue = QStringLiteral("doubleValue");
    const QString stringValue = QStringLiteral("stringValue");

    const double viaPort = run(updates, handled, [&](int worker, int i) {
        const QString text = QString::number(i);
        platform::mainAsync([&, worker, i, text] {
            switch (i % 3) {
            case 0:
                ui.setControl(bars[worker], doubleValue, double(i % 100));
                break;
            case 1:
                ui.setControl(texts[worker], stringValue, text);
                break;
            default:
                ui.setControl(details[worker], stringValue, text);
            }
            handled.fetch_add(1);
        });
    });

    app::LevelBar* barWidgets[] = {w.statusProgressLeftStorageBar, w.statusProgressRightStorageBar,
                                   w.statusProgressiTunesBar};
    QLabel* textWidgets[] = {w.statusProgressLeftStorageBarText, w.statusProgressRightBarText,
                             w.statusProgressItunesBarText};
    QLabel* detailWidgets[] = {w.statusProgressLeftStorageDetail, w.statusProgressRightStorageDetail,
                               w.statusProgressItunesDetail};
    const double direct = run(updates, handled, [&](int worker, int i) {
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
    });

    std::printf("updates: %d from %d workers\n", updates, kWorkers);
    std::printf("port: %.0f updates/s (%.3f s)\n", updates / viaPort, viaPort);
    std::printf("direct: %.0f updates/s (%.3f s)\n", updates / direct, direct);
    std::printf("ratio: %.2f\n", viaPort / direct);
    return 0;
}
