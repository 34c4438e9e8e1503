// Conversion speed during a sync with both cards: the transcoder converts on
// the workers of side 1 and side 2 at once (half the files each), which this
// compares with the plain way to convert the same files: one ffmpeg after the
// other with the same arguments.
//
// Each side names the files it will ask for, as a sync's copy loop does, so the
// transcoder converts the next ones while the side takes the current one.
//
// Usage: bench_transcode [folder] [--jobs N] [--ahead N]
//   folder   m4a files to convert, found below it (default: 24 one-minute
//   tracks made with
//            ffmpeg in a temporary folder in the current directory)
//   --jobs   how many sides convert at once, 1 or 2 (default 2)
//   --ahead  how many conversions of a side may run ahead of it (default: the
//            transcoder's own limit from the cores; 0 converts one at a time)
// Prints converted, failed, seconds (transcoder), loop_seconds (plain loop), the
// CPU seconds of each (this process and its tools, user + system) and last the
// ratio. On a busy machine the wall times swing with the other work; the CPU
// seconds show what each way costs beyond the conversions themselves. Before the
// ratio, start_cpu_seconds: what one ffmpeg costs only to start and end (the mean
// of a few runs of `ffmpeg -version`), which the plain loop pays for every file
// and the transcoder once for each run of several files.

#include "core/appcontext.h"
#include "media/transcoder.h"
#include "platform/childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int kTracks = 24;
constexpr int kSeconds = 60;

bool runFfmpeg(const QStringList& arguments) {
    QProcess p;
    platform::prepareChildProcess(p, QStringLiteral("/usr/bin/ffmpeg"), arguments);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Tracks below folder/Music/Artist/Album, so each conversion also writes its
// size record.
QStringList makeTracks(const QString& folder) {
    QStringList out;
    const QString album = folder + QStringLiteral("/Music/Bench Artist/Bench Album");
    QDir().mkpath(album);
    for (int i = 0; i < kTracks; ++i) {
        const QString path = album + QStringLiteral("/%1 Track.m4a").arg(i + 1, 2, 10, QLatin1Char('0'));
        const QString tone = QStringLiteral("sine=frequency=%1:duration=%2").arg(220 + 20 * i).arg(kSeconds);
        if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), tone,
                        QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                        QStringLiteral("128k"), path})) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(path));
            return {};
        }
        out << path;
    }
    return out;
}

QStringList findTracks(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, {QStringLiteral("*.m4a")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// CPU seconds (user + system) of this process and of its ended children so far.
struct Cpu {
    double self = 0, children = 0;
};

Cpu cpuNow() {
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return {secs(self.ru_utime) + secs(self.ru_stime), secs(children.ru_utime) + secs(children.ru_stime)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString sourceFolder;
    int jobs = 2;
    int ahead = -1;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--jobs") && i + 1 < argc)
            jobs = QString::fromLocal8Bit(argv[++i]).toInt() == 1 ? 1 : 2;
        else if (a == QLatin1String("--ahead") && i + 1 < argc)
            ahead = QString::fromLocal8Bit(argv[++i]).toInt();
        else
            sourceFolder = a;
    }
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-transcode-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(QDir::currentPath()));
        return 1;
    }
    const QStringList tracks = sourceFolder.isEmpty() ? makeTracks(work.path()) : findTracks(sourceFolder);
    if (tracks.isEmpty()) {
        std::fprintf(stderr, "no tracks to convert\n");
        return 1;
    }

    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), work.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.path() + QStringLiteral("/home/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work.path() + QStringLiteral("/home/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path() + QStringLiteral("/home/config"));
    core::AppContext ctx{platform::Locations(env), core::LaunchValues{}, nullptr};
    QDir().mkpath(ctx.locations().scripts());
    QFile::link(QStringLiteral("/usr/bin/ffmpeg"), ctx.locations().scripts() + QStringLiteral("/ffmpeg"));
    core::Settings& s = ctx.settings();
    s.set(core::keys::CompressTarget, true);
    s.set(core::keys::TypeOfTranscode, QStringLiteral("MP3"));
    s.set(core::keys::CompressRate, QStringLiteral("256"));
    s.set(core::keys::Capitalizeint, qint64(1));

    std::printf("tracks: %lld from %s\n", static_cast<long long>(tracks.size()),
                qPrintable(sourceFolder.isEmpty() ? work.path() : sourceFolder));
    std::printf("sides converting at once: %d\n", jobs);

    media::Transcoder transcoder(ctx);
    if (ahead >= 0)
        transcoder.setAheadLimit(ahead);
    std::printf("conversions ahead per side: %d\n", transcoder.aheadLimit());
    std::atomic<int> converted{0}, failed{0};
    const Cpu cpuStart = cpuNow();
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> sides;
    for (int side = 1; side <= jobs; ++side)
        sides.emplace_back([&, side] {
            QStringList mine;
            for (qsizetype i = side - 1; i < tracks.size(); i += jobs)
                mine << tracks.at(i);
            transcoder.convertAhead(side, mine);
            for (qsizetype i = side - 1; i < tracks.size(); i += jobs) {
                const core::ConvertedFile r = transcoder.convertedFiles(
                    tracks.at(i), QStringLiteral("/card/Music/%1.m4a").arg(i), side);
                (r.status == core::ConvertedFile::Status::Converted ? converted : failed)++;
            }
        });
    for (std::thread& t : sides)
        t.join();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const Cpu cpuSides = cpuNow();

    const QString out = work.path() + QStringLiteral("/loop.mp3");
    timer.restart();
    for (const QString& track : tracks) {
        QFile::remove(out);
        if (!runFfmpeg(media::Transcoder::mp3Arguments(track, QStringLiteral("256"), out)))
            std::fprintf(stderr, "plain ffmpeg failed on %s\n", qPrintable(track));
    }
    const double loopSeconds = timer.nsecsElapsed() / 1e9;
    const Cpu cpuLoop = cpuNow();

    constexpr int kStarts = 8;
    for (int i = 0; i < kStarts; ++i)
        runFfmpeg({QStringLiteral("-version")});
    const double startCpu = (cpuNow().children - cpuLoop.children) / kStarts;

    std::printf("converted: %d\n", converted.load());
    std::printf("failed: %d\n", failed.load());
    std::printf("seconds: %.3f\n", seconds);
    std::printf("loop_seconds: %.3f\n", loopSeconds);
    std::printf("cpu_seconds: %.3f (this process %.3f, tools %.3f)\n",
                cpuSides.self - cpuStart.self + cpuSides.children - cpuStart.children,
                cpuSides.self - cpuStart.self, cpuSides.children - cpuStart.children);
    std::printf("loop_cpu_seconds: %.3f (this process %.3f, tools %.3f)\n",
                cpuLoop.self - cpuSides.self + cpuLoop.children - cpuSides.children,
                cpuLoop.self - cpuSides.self, cpuLoop.children - cpuSides.children);
    std::printf("start_cpu_seconds: %.3f per ffmpeg (%d runs of ffmpeg -version)\n", startCpu, kStarts);
    std::printf("ratio: %.3f\n", seconds / loopSeconds);
    return failed.load() == 0 ? 0 : 1;
}
