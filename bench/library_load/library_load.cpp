// Loads a library file the way the application does and compares the time with xmllint's
// streaming parse of the same file, measured in the same run:
// library_load FILE
// Prints tracks, playlists, seconds, peak memory and, last, "ratio: R" (our time / xmllint's).

#include "library/libraryaccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace {

// The peak resident size of this process so far, in bytes (VmHWM).
qint64 peakResident() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

double timeXmllint(const QString& path, bool* ok) {
    QElapsedTimer t;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    t.start();
    p.start(QStringLiteral("xmllint"), {QStringLiteral("--stream"), QStringLiteral("--noout"), path});
    *ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: library_load FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const qint64 fileSize = QFileInfo(path).size();

    // xmllint first, so that both runs find the file in the page cache.
    bool xmlOk = false;
    timeXmllint(path, &xmlOk); // warm-up
    const double xmllint = timeXmllint(path, &xmlOk);

    QElapsedTimer t;
    t.start();
    QString error;
    library::LibraryModelPtr model = library::LibraryAccess::readLibraryFile(path, &error);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!model) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 peak = peakResident();
    std::printf("file: %lld bytes\n", static_cast<long long>(fileSize));
    std::printf("tracks: %lld\n", static_cast<long long>(model->trackEntryCount));
    std::printf("playlists: %lld\n", static_cast<long long>(model->playlists.size()));
    std::printf("seconds: %.3f\n", seconds);
    std::printf("peak memory: %lld bytes (%.2f x file size)\n", static_cast<long long>(peak),
                fileSize > 0 ? double(peak) / double(fileSize) : 0.0);
    std::printf("xmllint seconds: %.3f%s\n", xmllint, xmlOk ? "" : " (xmllint failed)");
    std::printf("ratio: %.2f\n", xmllint > 0 ? seconds / xmllint : 0.0);
    return 0;
}
