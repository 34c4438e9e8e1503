// The size calculation over a whole library, against the least such a count must do:
// size_calc WORK [N=50000] [--library FILE]
// Without a library file, make_library writes one of N tracks whose files lie (sparse) under
// WORK/music, with an "All Quiven Music" playlist of every track, so exactly that playlist is
// walked. The support and cache folders live under WORK. Alternating, three times each, it times
// the calculation from its queueing to its end, and a reference loop: the same track read, then
// per new Location (a hash set) one stat, added at its letter index. Prints tracks, the totals of
// both, both medians and, last, "ratio: R" (calculation / reference); fails unless the totals agree.

#include "../support/benchhome.h"
#include "core/appcontext.h"
#include "library/destinations.h"
#include "library/library.h"
#include "library/location.h"
#include "player/drivenames.h"
#include "sync/sizecalculation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/stat.h>

namespace {

// No additional folder to open, no window to show hints in; GO counts the runs that ended.
class BenchDrives : public player::SideAccess {
public:
    bool unlockSandboxDrive(int) override { return false; }
};
class BenchWindow : public syncengine::SizeWindow {
public:
    void bindTableView() override {}
    bool tutorialShowing() override { return false; }
    void popOver(core::HintAnchor, const QString&, const QString&, std::function<void()>) override {}
    void showHelp() override {}
};
class BenchGo : public syncengine::SizeGoButton {
public:
    explicit BenchGo(std::atomic<int>& ended) : ended_(ended) {}
    void updateGoButtonWith(const QString&, bool, bool, const QString&) override { ++ended_; }

private:
    std::atomic<int>& ended_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string line(const syncengine::LetterTotals& t) {
    std::string s;
    for (quint64 v : t)
        s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString libraryFile;
    if (const qsizetype at = args.indexOf(QStringLiteral("--library")); at >= 0 && at + 1 < args.size()) {
        libraryFile = QFileInfo(args.at(at + 1)).absoluteFilePath();
        args.remove(at, 2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: size_calc WORK [N=50000] [--library FILE]\n");
        return 2;
    }
    const QString work = QFileInfo(args.at(0)).absoluteFilePath();
    const int n = args.size() > 1 ? args.at(1).toInt() : 50000;
    QDir().mkpath(work);
    if (libraryFile.isEmpty()) {
        libraryFile = work + QStringLiteral("/Library.xml");
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(QCoreApplication::applicationDirPath() + QStringLiteral("/make_library"),
                   {QString::number(n), libraryFile, QStringLiteral("--files"),
                    work + QStringLiteral("/music"), QStringLiteral("--all-music")});
        if (!make.waitForFinished(-1) || make.exitCode() != 0) {
            std::fprintf(stderr, "make_library failed\n");
            return 1;
        }
    }

    QProcessEnvironment env = bench::homeEnvironment(work);
    core::LaunchValues launch;
    launch.cpuCount = QThread::idealThreadCount();
    core::AppContext ctx(platform::Locations(env), launch, nullptr);
    core::Settings& settings = ctx.settings();
    settings.getDef();
    settings.set(core::keys::NativeAccess, true);

    const std::unique_ptr<library::Library> library = bench::openLibrary(ctx, libraryFile);
    if (!library)
        return 1;
    library::Library& lib = *library;
    player::DriveNames names(settings, work + QStringLiteral("/media/"));
    std::atomic<int> ended{0};
    BenchDrives drives;
    BenchWindow window;
    BenchGo go(ended);
    syncengine::SizeDelays delays;
    delays.debounceMs = 0;
    syncengine::SizeCalculation sizes(ctx, lib, names, drives, window, delays);
    sizes.attachGoButton(go);

    // The reference: what any such count must do.
    qint64 tracks = 0;
    auto reference = [&]() {
        syncengine::LetterTotals totals{};
        const library::StopTest never = [] { return false; };
        const auto bar = library::ProgressIndicator::onBatchBar();
        for (const QString& id : lib.playlists.playlistsOfSync(false, never).value_or(QStringList())) {
            const library::TrackRecords records =
                lib.tracks.tracksForPlaylistID(id, false, &bar, false, never)
                    .value_or(library::TrackRecords());
            tracks = records.size();
            QSet<QString> seen;
            struct stat st {};
            for (const library::TrackRecord& r : records) {
                const QString location = r.text(u"Location");
                if (location.isEmpty() || seen.contains(location))
                    continue;
                seen.insert(location);
                const auto path = library::filePathFromLocation(location);
                const QString key = r.text(u"SortKey");
                if (!path || key.isEmpty())
                    continue;
                if (::stat(QFile::encodeName(*path).constData(), &st) == 0)
                    totals[library::letterIndexForSortKey(key)] += static_cast<quint64>(st.st_size);
            }
        }
        return totals;
    };
    auto calculation = [&]() {
        const int before = ended.load();
        sizes.calculateAllSizesDelayed();
        while (ended.load() == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const syncengine::LettersSnapshot s = sizes.c_letters();
        return s ? *s : syncengine::LetterTotals{};
    };

    std::vector<double> calcSeconds, refSeconds;
    syncengine::LetterTotals calcTotals{}, refTotals{};
    QElapsedTimer t;
    for (int round = 0; round < 3; ++round) {
        t.start();
        calcTotals = calculation();
        calcSeconds.push_back(t.nsecsElapsed() / 1e9);
        t.restart();
        refTotals = reference();
        refSeconds.push_back(t.nsecsElapsed() / 1e9);
    }
    const double calc = median(calcSeconds), ref = median(refSeconds);
    std::printf("tracks: %lld\n", static_cast<long long>(tracks));
    std::printf("totals: %s\n", line(calcTotals).c_str());
    std::printf("reference totals: %s\n", line(refTotals).c_str());
    std::printf("calculation seconds (median of 3): %.3f\n", calc);
    std::printf("reference seconds (median of 3): %.3f\n", ref);
    if (calcTotals != refTotals) {
        std::fprintf(stderr, "the totals differ\n");
        return 1;
    }
    std::printf("ratio: %.2f\n", ref > 0 ? calc / ref : 0.0);
    return 0;
}
