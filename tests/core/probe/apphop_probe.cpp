// Workers keep hopping to the main thread while the application object is destroyed under them,
// as a detached library read may when the program ends. Exits 0 when the hops that were served ran,
// the ones after the end were refused, and nothing touched the dead application (the sanitizer tree
// turns such a touch into a report and a failed exit).
#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    auto* app = new QCoreApplication(argc, argv);
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0}, refused{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            while (!stop.load()) {
                platform::mainAsync([&ran] { ++ran; });
                if (!platform::mainSync([&ran] { ++ran; }))
                    ++refused;
            }
        });
    QDeadlineTimer serve(150);
    while (!serve.hasExpired() || ran.load() == 0)
        QCoreApplication::processEvents();
    delete app;
    // Every worker goes on hopping until it has been refused at least once after the end.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (refused.load() < int(workers.size()) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (std::thread& t : workers)
        t.join();
    std::printf("ran %d, refused %d\n", ran.load(), refused.load());
    return ran.load() > 0 && refused.load() >= int(workers.size()) ? 0 : 1;
}
