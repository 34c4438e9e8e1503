#include "platform/embeddedpicture.h"

#include "platform/childprocess.h"
#include "platform/logging.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

QByteArray embeddedPicture(const QString& filePath) {
    // An absolute path never reads as one of ffmpeg's options or protocols ("-x", "http:").
    if (!QDir::isAbsolutePath(filePath))
        return {};
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("No ffmpeg is installed to read the picture of %{public}@"), filePath);
        return {};
    }
    // The first picture stream copied as it is stored, to standard output: an attached picture
    // is the only picture stream a music file has.
    QProcess p;
    prepareChildProcess(p, ffmpeg,
                        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                         QStringLiteral("-i"), filePath, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                         QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-c:v"),
                         QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("image2pipe"),
                         QStringLiteral("pipe:1")});
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(10000))
        return {};
    if (!p.waitForFinished(embeddedPictureTimeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("ffmpeg did not read the picture of %{public}@ within %d seconds"), filePath,
              embeddedPictureTimeoutMs / 1000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

} // namespace platform
