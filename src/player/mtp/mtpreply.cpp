#include "player/mtp/mtpreply.h"

#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace player::mtp {

bool holdsLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

std::optional<QString> quotedMtpWord(const QString& text) {
    if (holdsLineBreak(text))
        return std::nullopt;
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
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

void runAndWait(platform::SerialQueue& queue, const std::function<void()>& work) {
    if (!platform::isMainThread() || queue.isCurrent()) {
        queue.sync(work);
        return;
    }
    QEventLoop loop;
    queue.async([&work, &loop] {
        work();
        // The loop is alive until this quit has run: only it ends the loop.
        platform::mainAsync([&loop] { loop.quit(); });
    });
    loop.exec();
}

} // namespace player::mtp
