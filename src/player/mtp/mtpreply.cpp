#include "player/mtp/mtpreply.h"

#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>

namespace player::mtp {

bool holdsLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

std::optional<QString> quotedMtpWord(const QString& text) {
    if (text.contains(QChar(0)))
        return std::nullopt;
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
            continue;
        }
        if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
            continue;
        }
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

void MtpReply::takeExit(const QProcess& process) {
    exitStatus = process.exitStatus();
    exitCode = process.exitCode();
    status = exitStatus == QProcess::NormalExit && exitCode == 0 ? MtpStatus::Ok : MtpStatus::Failed;
}

void endClient(QProcess& process, double graceSeconds) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(static_cast<int>(graceSeconds * 1000))) {
        process.kill();
        process.waitForFinished(2000);
    }
}

bool runAndWait(platform::SerialQueue& queue, std::function<void()> work) {
    // Once the main loop has ended, hops to the main thread are dropped, and with them the one
    // that would end a turning wait: the main thread waits plainly then. That cannot deadlock,
    // as the queue's work gets a refusal at once from any hop it makes to the main thread.
    if (!platform::isMainThread() || queue.isCurrent() || platform::mainLoopEnded())
        return queue.sync(work); // false, the work unrun, once the queue has stopped
    struct Wait {
        std::atomic<bool> done{false};
        QEventLoop* loop = nullptr; // main thread only; null once the waiter has gone
    };
    auto wait = std::make_shared<Wait>();
    const bool queued = queue.async([wait, work = std::move(work)] {
        work();
        wait->done.store(true);
        platform::mainAsync([wait] {
            if (wait->loop)
                wait->loop->quit();
        });
    });
    if (!queued)
        return false; // refused (the program is quitting): nothing would ever end the loop
    QEventLoop loop;
    wait->loop = &loop;
    // Anything else that ends this loop is no reason to stop waiting; a quit of the program is
    // (exec answers -1 at once from then on).
    while (!wait->done.load()) {
        if (loop.exec() == -1)
            break;
    }
    wait->loop = nullptr;
    return wait->done.load();
}

} // namespace player::mtp
