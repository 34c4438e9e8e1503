// Loads a library file the way the application does and compares the time with xmllint's
// streaming parse of the same file, measured in the same run:
// library_load FILE
// Prints tracks, playlists, seconds, the load's CPU time and page faults, peak memory, xmllint's
// seconds and CPU time and, last, "ratio: R" (our time / xmllint's). On a busy machine the wall
// times swing with the other work; the CPU times and the fault count are the steadier figures.
// Both run on the core the bench starts on: on a virtual machine whose cores run at different
// speeds, the two programs on two cores swung the ratio between 0.18 and 0.55 from run to run,
// where on one core it stays near the programs' own difference.

#include "library/libraryaccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <sched.h>
#include <sys/resource.h>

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

struct Usage {
    double cpu = 0;  // user + system seconds
    long faults = 0; // minor and major page faults
};

Usage usage(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {secs(u.ru_utime) + secs(u.ru_stime), u.ru_minflt + u.ru_majflt};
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
    // xmllint inherits the affinity.
    const int core = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    if (core >= 0)
        CPU_SET(core, &one);
    if (core < 0 || sched_setaffinity(0, sizeof one, &one) != 0)
        std::fprintf(stderr,
                     "could not keep to one core: the two programs may run on cores of other speeds\n");
    else
        std::printf("core: %d (both programs)\n", core);

    // xmllint first, so that both runs find the file in the page cache.
    bool xmlOk = false;
    timeXmllint(path, &xmlOk); // warm-up
    const Usage xmlBefore = usage(RUSAGE_CHILDREN);
    const double xmllint = timeXmllint(path, &xmlOk);
    const double xmllintCpu = usage(RUSAGE_CHILDREN).cpu - xmlBefore.cpu;

    const Usage before = usage(RUSAGE_SELF);
    QElapsedTimer t;
    t.start();
    QString error;
    library::LibraryModelPtr model = library::LibraryAccess::readLibraryFile(path, &error);
    const double seconds = t.nsecsElapsed() / 1e9;
    const Usage after = usage(RUSAGE_SELF);
    if (!model) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 peak = peakResident();
    std::printf("file: %lld bytes\n", static_cast<long long>(fileSize));
    std::printf("tracks: %lld\n", static_cast<long long>(model->trackEntryCount));
    std::printf("playlists: %lld\n", static_cast<long long>(model->playlists.size()));
    std::printf("seconds: %.3f\n", seconds);
    std::printf("cpu seconds: %.3f\n", after.cpu - before.cpu);
    std::printf("page faults: %ld\n", after.faults - before.faults);
    std::printf("peak memory: %lld bytes (%.2f x file size)\n", static_cast<long long>(peak),
                fileSize > 0 ? double(peak) / double(fileSize) : 0.0);
    std::printf("xmllint seconds: %.3f%s\n", xmllint, xmlOk ? "" : " (xmllint failed)");
    std::printf("xmllint cpu seconds: %.3f\n", xmllintCpu);
    std::printf("cpu ratio: %.2f\n", xmllintCpu > 0 ? (after.cpu - before.cpu) / xmllintCpu : 0.0);
    std::printf("ratio: %.2f\n", xmllint > 0 ? seconds / xmllint : 0.0);
    return 0;
}
