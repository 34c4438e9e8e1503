/*
 * Collects Qt log messages in one shared list while a LogCapture lives, from the constructor
 * installing its handler to the destructor putting the previous one back.
 */
#include "sidedbfixture.h"

namespace dbtest {

namespace {
QStringList g_logLines;
// Messages can arrive from several threads, so the list is touched under this lock.
QMutex g_logMutex;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& msg) {
    QMutexLocker lock(&g_logMutex);
    g_logLines << msg;
}
} // namespace

LogCapture::LogCapture() {
    {
        QMutexLocker lock(&g_logMutex);
        g_logLines.clear();
    }
    platform::setDebugLogging(true);
    previous = qInstallMessageHandler(captureLog);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
    platform::setDebugLogging(false);
}

bool LogCapture::saw(const QString& text) const {
    QMutexLocker lock(&g_logMutex);
    for (const QString& line : g_logLines)
        if (line.contains(text))
            return true;
    return false;
}

} // namespace dbtest
