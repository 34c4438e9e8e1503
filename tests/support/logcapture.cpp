/*
 * Collects Qt log messages in a process-wide list while a LogCapture lives, for tests to search by
 * substring.
 */
#include "support/logcapture.h"

#include "platform/logging.h"

#include <QMutex>

namespace testsupport {

namespace {
QStringList g_logLines;
QMutex g_logMutex;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& msg) {
    // Qt calls the handler on whichever thread logs, hence the lock.
    QMutexLocker lock(&g_logMutex);
    g_logLines << msg;
}
} // namespace

LogCapture::LogCapture() {
    {
        QMutexLocker lock(&g_logMutex);
        // The list is shared, so each new capture starts by discarding the lines of the one
        // before.
        g_logLines.clear();
    }
    platform::setDebugLogging(true);
    previous_ = qInstallMessageHandler(captureLog);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous_);
    platform::setDebugLogging(false);
}

bool LogCapture::saw(const QString& text) const {
    return !linesWith(text).isEmpty();
}

QStringList LogCapture::linesWith(const QString& text) const {
    QMutexLocker lock(&g_logMutex);
    QStringList out;
    for (const QString& line : g_logLines)
        if (line.contains(text))
            out << line;
    return out;
}

} // namespace testsupport
