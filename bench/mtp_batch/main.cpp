// Copies N files of 64 KiB in 15 folders to the simulated player three ways: directly (one client
// per file), batched (appends, then one client reading the batch file), and the same batch file
// fed straight to the simulator. Prints the seconds of each, the batch run's overhead over the
// bare client (target at most 1.5) and, last, how much faster batching is (target at least 3).
// Beside each time it prints the CPU seconds spent in that phase by this process and by the
// clients it waited for: on a busy machine the wall times swing with the other work, and the
// CPU seconds say where the time of each phase went.
//   bench_mtp_batch [N]      N defaults to 300
#include "core/appcontext.h"
#include "player/mtp/mtpbatch.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "player/mtp/mtptransfers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace player::mtp;

namespace {

constexpr int kFolders = 15;
constexpr qint64 kFileSize = 64 * 1024;
const QString kStorage = QStringLiteral("Internal shared storage");

// CPU seconds (user and system) so far of this process, and of the children it has waited for.
struct Cpu {
    double self = 0;
    double children = 0;
};

Cpu cpuNow() {
    auto seconds = [](int who) {
        rusage u{};
        ::getrusage(who, &u);
        return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    };
    return {seconds(RUSAGE_SELF), seconds(RUSAGE_CHILDREN)};
}

Cpu operator-(const Cpu& a, const Cpu& b) {
    return {a.self - b.self, a.children - b.children};
}

int filesOnPlayer(const QString& storageFolder) {
    int n = 0;
    for (QDirIterator it(storageFolder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++n;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 300;

    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/root");
    const QString storageFolder = root + QStringLiteral("/int");
    const QString bin = dir.path() + QStringLiteral("/bin");
    QDir().mkpath(storageFolder);
    QDir().mkpath(bin);
    QFile manifest(root + QStringLiteral("/int.manifest"));
    manifest.open(QIODevice::WriteOnly);
    manifest.write("id=65537\nlabel=Phone\ndescription=Internal shared storage\ncapacity=100000000000\n");
    manifest.close();
    const QString simulator = QCoreApplication::applicationDirPath() + QStringLiteral("/aft-mtp-sim");
    if (!QFile::link(simulator, bin + QStringLiteral("/aft-mtp-cli"))) {
        std::fprintf(stderr, "no simulator at %s\n", qPrintable(simulator));
        return 1;
    }
    qputenv("AFT_MTP_SIM_ROOT", root.toUtf8());

    // The music: N files spread over the folders.
    QStringList sources, destinations;
    const QByteArray block(kFileSize, 'm');
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("Artist %1").arg(i % kFolders);
        const QString name = QStringLiteral("Track %1.mp3").arg(i, 4, 10, QLatin1Char('0'));
        QDir().mkpath(dir.path() + QStringLiteral("/music/") + folder);
        QFile f(dir.path() + QStringLiteral("/music/") + folder + '/' + name);
        f.open(QIODevice::WriteOnly);
        f.write(block);
        sources << f.fileName();
        destinations << kStorage + QStringLiteral("/Music/") + folder + '/' + name;
    }

    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    core::AppContext ctx(platform::Locations(env), {}, nullptr);
    ctx.settings().set(core::keys::Mtpdevice, true);
    MtpShared shared(bin);
    MtpRunner runner(ctx, shared, nullptr);
    MtpStorages storages(ctx, shared, runner);
    NoBatchMusic noMusic;
    NoTransferNotices noNotices;
    MtpBatch batch(ctx, shared, runner, noMusic);
    MtpTransfers transfers(ctx, shared, runner, storages, batch, noNotices);
    if (!storages.getMTPStorages()) {
        std::fprintf(stderr, "the simulator lists no storage\n");
        return 1;
    }
    auto wipe = [&] {
        QDir(storageFolder).removeRecursively();
        QDir().mkpath(storageFolder);
    };

    ctx.settings().set(core::keys::BatchMTPCommands, false);
    QElapsedTimer timer;
    const Cpu directStart = cpuNow();
    timer.start();
    int done = 0;
    for (int i = 0; i < files; ++i)
        done += transfers.copyFileUsingMTPFrom(sources[i], destinations[i], 1) == MtpTransferOutcome::Done;
    const double direct = timer.nsecsElapsed() / 1e9;
    const Cpu directCpu = cpuNow() - directStart;
    const bool directOk = done == files && filesOnPlayer(storageFolder) == files;
    wipe();

    ctx.settings().set(core::keys::BatchMTPCommands, true);
    const Cpu appendsStart = cpuNow();
    timer.restart();
    int recorded = 0;
    for (int i = 0; i < files; ++i)
        recorded +=
            transfers.copyFileUsingMTPFrom(sources[i], destinations[i], 1) == MtpTransferOutcome::Recorded;
    const double appends = timer.nsecsElapsed() / 1e9;
    const Cpu appendsCpu = cpuNow() - appendsStart;
    // Kept for the bare run; not timed.
    const QString bareFile = dir.path() + QStringLiteral("/bare.txt");
    QFile::copy(batch.batchFilePath(), bareFile);
    const Cpu runStart = cpuNow();
    timer.restart();
    const MtpBatchOutcome outcome = batch.executeCachedMTP();
    const double batched = appends + timer.nsecsElapsed() / 1e9;
    const Cpu runCpu = cpuNow() - runStart;
    const bool batchOk =
        recorded == files && outcome == MtpBatchOutcome::Completed && filesOnPlayer(storageFolder) == files;
    wipe();

    QFile bareText(bareFile);
    bareText.open(QIODevice::Append);
    bareText.write("exit\n");
    bareText.close();
    const Cpu bareStart = cpuNow();
    timer.restart();
    QProcess sim;
    sim.setProgram(simulator);
    sim.setArguments({QStringLiteral("-i")});
    sim.setStandardInputFile(bareFile);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.setStandardErrorFile(QProcess::nullDevice());
    sim.start();
    const bool bareRan = sim.waitForFinished(-1) && sim.exitCode() == 0;
    const double bare = timer.nsecsElapsed() / 1e9;
    const Cpu bareCpu = cpuNow() - bareStart;
    const bool bareOk = bareRan && filesOnPlayer(storageFolder) == files;

    std::printf("files: %d of %lld bytes in %d folders\n", files, static_cast<long long>(kFileSize),
                kFolders);
    std::printf("direct: %.3f (cpu: bench %.3f, clients %.3f)\n", direct, directCpu.self, directCpu.children);
    std::printf("batch: %.3f (appends %.3f, cpu %.3f; run %.3f, cpu: bench %.3f, client %.3f)\n", batched,
                appends, appendsCpu.self, batched - appends, runCpu.self, runCpu.children);
    std::printf("bare: %.3f (cpu: bench %.3f, client %.3f)\n", bare, bareCpu.self, bareCpu.children);
    std::printf("overhead: %.2f\n", batched / bare);
    std::printf("ratio: %.2f\n", direct / batched);
    std::fflush(stdout);
    if (!directOk || !batchOk || !bareOk) {
        std::fprintf(stderr, "copies missing: direct %d, batch %d, bare %d\n", directOk, batchOk, bareOk);
        return 1;
    }
    return 0;
}
