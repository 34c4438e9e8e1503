// The change marking of one side over a large library and a full card: the two scans fill a side
// database on disk through their upserts with a planted mix (unchanged, resized, moved, new and
// card-only files, sizes shared by several files, a "Music2" beside the music folder, folders),
// then the marking, the second index built for the list of changes (timed apart), the change
// summaries and the empty-folder marking run as in a sync. It prints
// the seconds of each, the moves found against the moves planted (they must agree), and last the
// ratio of the whole to one plain grouping query stepped to its end over the same table, in
// processor time and in wall time.
//
// Usage: bench_change_marking [N]          N library tracks (default 20000), in a temporary folder
//                                          under the current one
//        bench_change_marking N --save F   the same, and first a copy of the filled side-1
//                                          database to F (for the --file form, or a profiler)
//        bench_change_marking --file F --root R --folder D
//                                          the marking, the summaries and the empty-folder
//                                          marking on an existing side-1 database file F (marked
//                                          in place, for sqlite3 to read), with card root R and
//                                          music folder D

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "platform/sqlitedb.h"
#include "player/drivenames.h"
#include "sync/changemarking.h"
#include "sync/changesummary.h"
#include "sync/syncports.h"

#include "../support/processcost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

const QString kRoot = QStringLiteral("/media/bench/MY_CARD");

struct Upsert {
    QString rel;
    qint64 size;
    bool folder = false;
};

struct Workload {
    std::vector<Upsert> library, card;
    int plantedMoves = 0;
};

// Sizes step by 7 from separate bases, so no two planted kinds share a size by accident and a
// resized file (one byte more) never takes another file's size.
Workload plant(int n) {
    Workload w;
    auto track = [](int i) {
        return QStringLiteral("Music/Artist %1/Album %2/%3 Track %4.mp3")
            .arg(i / 120)
            .arg(i / 12)
            .arg(i % 12 + 1)
            .arg(i);
    };
    auto sizeOf = [](int i) { return 3000000 + qint64(i) * 7; };
    for (int i = 0; i < n; ++i) {
        const int kind = i % 20;
        const QString rel = track(i);
        if (kind < 12) { // unchanged
            w.library.push_back({rel, sizeOf(i)});
            w.card.push_back({rel, sizeOf(i)});
        } else if (kind < 14) { // resized
            w.library.push_back({rel, sizeOf(i)});
            w.card.push_back({rel, sizeOf(i) + 1});
        } else if (kind < 16) { // moved: the same music under another name on the card
            w.library.push_back({rel, sizeOf(i)});
            w.card.push_back({QStringLiteral("Music/Old/%1.mp3").arg(i), sizeOf(i)});
            ++w.plantedMoves;
        } else if (kind == 16) { // new, with a file of its size in "Music2" that must not move
            w.library.push_back({rel, sizeOf(i)});
            w.card.push_back({QStringLiteral("Music2/%1.mp3").arg(i), sizeOf(i)});
        } else if (kind == 17) { // new, two tracks of one size and a card file of it: no move
            w.library.push_back({rel, 20000000 + qint64(i) * 7});
            w.library.push_back({rel + QStringLiteral(".twin.mp3"), 20000000 + qint64(i) * 7});
            w.card.push_back({QStringLiteral("Music/Old/twin %1.mp3").arg(i), 20000000 + qint64(i) * 7});
        } else if (kind == 18) { // new, two card files of its size: no move
            w.library.push_back({rel, 30000000 + qint64(i) * 7});
            w.card.push_back({QStringLiteral("Music/Old/dup a %1.mp3").arg(i), 30000000 + qint64(i) * 7});
            w.card.push_back({QStringLiteral("Music/Old/dup b %1.mp3").arg(i), 30000000 + qint64(i) * 7});
        } else { // a file the library no longer wants
            w.library.push_back({rel, sizeOf(i)});
            w.card.push_back({rel, sizeOf(i)});
            w.card.push_back(
                {QStringLiteral("Music/Gone/Album %1/%2.mp3").arg(i / 12).arg(i), 40000000 + qint64(i) * 7});
        }
    }
    // The folders found on the card: every artist and album folder, and the emptied ones.
    w.card.push_back({QStringLiteral("Music"), 0, true});
    w.card.push_back({QStringLiteral("Music/Old"), 0, true});
    w.card.push_back({QStringLiteral("Music/Gone"), 0, true});
    w.card.push_back({QStringLiteral("Music2"), 0, true});
    for (int a = 0; a <= (n - 1) / 120; ++a)
        w.card.push_back({QStringLiteral("Music/Artist %1").arg(a), 0, true});
    for (int b = 0; b <= (n - 1) / 12; ++b) {
        w.card.push_back({QStringLiteral("Music/Artist %1/Album %2").arg(b / 10).arg(b), 0, true});
        w.card.push_back({QStringLiteral("Music/Gone/Album %1").arg(b), 0, true});
    }
    return w;
}

using bench::pageFaults;
using bench::processCpuSeconds;

// The page faults of the process during the steps timed so far: memory a step takes fresh from
// the system costs a fault per page, which on some virtual machines weighs more than the step's
// own work.
long faults = 0;

// The wall time of the work; with cpu, the processor time of the whole process is added to it:
// on a machine shared with other work the wall time swings with the load, the processor time much
// less.
// The processor time of the last step timed, as added to cpu.
double stepCpu = 0;

double seconds(const std::function<void()>& work, double* cpu = nullptr) {
    QElapsedTimer t;
    t.start();
    const double before = processCpuSeconds();
    const long faultsBefore = pageFaults();
    work();
    stepCpu = processCpuSeconds() - before;
    if (cpu)
        *cpu += stepCpu;
    faults = pageFaults() - faultsBefore;
    return double(t.nsecsElapsed()) / 1e9;
}

QProcessEnvironment homeIn(const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    return env;
}

// Card 1 is the volume at root: the folder above it and its name, as the drive choice stores them.
void markingSettings(core::AppContext& ctx, const QString& root, const QString& folder) {
    core::Settings& s = ctx.settings();
    const QFileInfo card(root);
    s.set(core::keys::PathPartOfDriveName, card.path() + QLatin1Char('/'));
    s.set(core::keys::Card1DriveName, card.fileName());
    s.set(core::keys::FindMovedFiles, true);
    s.set(core::keys::CompressTarget, false);
    s.set(core::keys::Mtpdevice, false);
    s.set(core::keys::DAPDirectory, folder);
    s.set(core::keys::Cutoff, 13);
}

qint64 count(core::SideDatabases& db, const QString& sql) {
    qint64 n = -1;
    db.inDatabase(1, [&](platform::SqliteConnection& c) {
        platform::SqliteResult r = c.executeQuery(sql);
        if (r.next())
            n = r.longLongInt(0);
    });
    return n;
}

struct Timings {
    double markNew, markDeleted, markMoved, removeIrrelevant;
    double marking() const { return markNew + markDeleted + markMoved + removeIrrelevant; }
};

Timings markFourWays(syncengine::ChangeMarking& marking, double* cpu) {
    Timings t{};
    const double cpuBefore = *cpu;
    t.markNew = seconds([&] { marking.markNewItemsInDatabase(1); }, cpu);
    std::printf("markNewItemsInDatabase: %.4f s (processor %.4f s), %ld page faults\n", t.markNew, stepCpu, faults);
    t.markDeleted = seconds([&] { marking.markDeletedItemsInDatabase(1); }, cpu);
    std::printf("markDeletedItemsInDatabase: %.4f s (processor %.4f s), %ld page faults\n", t.markDeleted, stepCpu, faults);
    t.markMoved = seconds([&] { marking.markMovedItemsInDatabase(1); }, cpu);
    std::printf("markMovedItemsInDatabase: %.4f s (processor %.4f s), %ld page faults\n", t.markMoved, stepCpu, faults);
    t.removeIrrelevant = seconds([&] { marking.removeIrrelevantItemsFromDatabase(1); }, cpu);
    std::printf("removeIrrelevantItemsFromDatabase: %.4f s (processor %.4f s), %ld page faults\n", t.removeIrrelevant, stepCpu, faults);
    std::printf("marking total: %.4f s (processor %.4f s)\n", t.marking(), *cpu - cpuBefore);
    return t;
}

// The yardstick, the marking, the summaries and the empty-folder marking of side 1, as a sync runs
// them; plantedMoves < 0: not known.
int markAndReport(core::AppContext& ctx, core::SideDatabases& db, const QString& root, int plantedMoves) {
    // The yardstick: one grouping over the whole table, read to its end.
    double groupingCpu = 0;
    const double grouping = seconds(
        [&] {
            db.inDatabase(1, [](platform::SqliteConnection& c) {
                platform::SqliteResult r = c.executeQuery(
                    QStringLiteral("select albumartist, count(key) from items group by albumartist"));
                while (r.next()) {
                }
            });
        },
        &groupingCpu);
    std::printf("select albumartist, count(key) ... group by albumartist: %.4f s (processor %.4f s), %ld "
                "page faults\n",
                grouping, groupingCpu, faults);

    player::DriveNames drives(ctx.settings(), QString());
    // The bench's card is a folder name only: no library file lies on it.
    syncengine::LibraryFilesOnCards kept{{}, {}};
    syncengine::ChangeMarking marking(ctx, db, drives, kept);
    syncengine::ChangeSummary summary(ctx, db);
    double cpu = 0;
    const Timings t = markFourWays(marking, &cpu);
    // The sync marks without the table's second index and builds it again for the list of
    // changes, before the summaries. Printed apart and left out of the figures below, as the fill
    // is: a sync built it right after the scans before, where this bench never counted it either.
    double indexCpu = 0;
    const double index = seconds([&] { db.restoreIndexForChanges(1); }, &indexCpu);
    std::printf("index for the changes: %.4f s (processor %.4f s), %ld page faults\n", index, indexCpu, faults);
    QString lines;
    const double summaries = seconds(
        [&] {
            lines = summary.howManyMovesOnDrive(root, 1, 1) + summary.howManyDeletesFromDrive(root, 1, 1) +
                    summary.howManyChangesToDrive(root, 1, 1);
        },
        &cpu);
    std::printf("summaries: %.4f s (processor %.4f s), %ld page faults%s\n", summaries, stepCpu, faults,
                qPrintable(lines));
    const qint64 moves = count(db, QStringLiteral("select count(*) from items where MustMove=1"));
    const double folders = seconds([&] { marking.updateDeleteEmptyFolders(1); }, &cpu);
    const double foldersCpu = stepCpu;
    const long foldersFaults = faults;
    std::printf("updateDeleteEmptyFolders: %.4f s (processor %.4f s), %ld page faults, %lld empty folders "
                "marked\n",
                folders, foldersCpu, foldersFaults,
                count(db, QStringLiteral("select count(*) from items where isDirectory=1 and MustDelete=1")));
    const bool agree = plantedMoves < 0 || moves == plantedMoves;
    if (plantedMoves < 0)
        std::printf("moves found: %lld\n", moves);
    else
        std::printf("moves found: %lld, planted: %d%s\n", moves, plantedMoves, agree ? "" : "  MISMATCH");
    const double total = t.marking() + summaries + folders;
    std::printf("total: %.4f s (processor %.4f s)\n", total, cpu);
    std::printf("processor time ratio: %.2f\n", cpu / groupingCpu);
    std::printf("ratio: %.2f\n", total / grouping);
    return agree ? 0 : 1;
}

int runOnFile(const QString& file, const QString& root, const QString& folder) {
    if (!QFileInfo(file).isFile()) {
        std::fprintf(stderr, "no file %s\n", qPrintable(file));
        return 1;
    }
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_change_marking-XXXXXX"));
    core::AppContext ctx{platform::Locations(homeIn(dir.path())), core::LaunchValues{}, nullptr};
    markingSettings(ctx, root, folder);
    core::SideDatabases db(ctx, [] {});
    // The side's database name points at the given file, which is marked where it lies.
    QDir().mkpath(QFileInfo(db.databasePath(1)).absolutePath());
    if (!QFile::link(QFileInfo(file).absoluteFilePath(), db.databasePath(1)) || !db.openDB(1)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(file));
        return 1;
    }
    std::printf("rows: %lld\n", count(db, QStringLiteral("select count(*) from items")));
    const int result = markAndReport(ctx, db, root, -1);
    db.closeDB(1);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // As the program itself does at its start, so the figures are those of what ships.
    platform::keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--file")) {
        const int r = args.indexOf(QStringLiteral("--root")), f = args.indexOf(QStringLiteral("--folder"));
        if (args.size() < 2 || r < 0 || r + 1 >= args.size()) {
            std::fprintf(stderr, "usage: bench_change_marking --file F --root R [--folder D]\n");
            return 2;
        }
        return runOnFile(args.at(1), args.at(r + 1), f >= 0 ? args.value(f + 1) : QString());
    }
    const int n = args.isEmpty() ? 20000 : args.first().toInt();
    const int save = args.indexOf(QStringLiteral("--save"));
    const QString saveTo = save >= 0 ? args.value(save + 1) : QString();
    if (n < 20) {
        std::fprintf(stderr, "N must be at least 20\n");
        return 2;
    }
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_change_marking-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder in the current one\n");
        return 1;
    }
    core::AppContext ctx{platform::Locations(homeIn(dir.path())), core::LaunchValues{}, nullptr};
    markingSettings(ctx, kRoot, QStringLiteral("Music"));
    core::SideDatabases db(ctx, [] {});
    db.deleteDB();
    db.openDB(1);
    db.openDB(2);

    const Workload w = plant(n);
    // As the sync's scans do: the rows go in without the second index.
    db.deferIndex();
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1600000000, QTimeZone::utc());
    const double fill = seconds([&] {
        // The library scan and the card scan write at the same time, as in a sync.
        std::thread libraryScan([&] {
            for (const Upsert& u : w.library) {
                const QString path = kRoot + QLatin1Char('/') + u.rel;
                db.insertItemFromiTunes(path, QStringLiteral("/home/bench/") + u.rel, path, u.size, u.size,
                                        date, QStringLiteral("UUID"), 1, QByteArray(),
                                        QStringLiteral("Track"), QStringLiteral("Artist"),
                                        QStringLiteral("Album"), QStringLiteral("List"), 0);
            }
        });
        std::thread cardScan([&] {
            for (const Upsert& u : w.card)
                db.insertItemFromDap(kRoot + QLatin1Char('/') + u.rel, u.size, date, 1, u.folder ? 1 : 0);
        });
        libraryScan.join();
        cardScan.join();
    });
    std::printf("files in %s\n", qPrintable(dir.path()));
    std::printf("workload: %zu library and %zu card upserts (N=%d), filled in %.2f s; %lld rows\n",
                w.library.size(), w.card.size(), n, fill,
                count(db, QStringLiteral("select count(*) from items")));

    if (!saveTo.isEmpty()) {
        // Closed, the file holds every upsert; the copy is the table as the marking finds it.
        db.closeDB(1);
        QFile::remove(saveTo);
        if (!QFile::copy(db.databasePath(1), saveTo) || !db.openDB(1)) {
            std::fprintf(stderr, "cannot copy the database to %s\n", qPrintable(saveTo));
            return 1;
        }
        std::printf("filled database copied to %s\n", qPrintable(saveTo));
    }
    const int result = markAndReport(ctx, db, kRoot, w.plantedMoves);
    db.closeDB(1);
    db.closeDB(2);
    return result;
}
