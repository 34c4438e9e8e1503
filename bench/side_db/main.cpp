// Side database write speed during a sync: the four scans of a sync write both sides at once, the
// library scans through an upsert batch and the card scans in groups of rows, each group one unit
// of work and one transaction. This compares that with the fastest way to enter the same rows (one
// transaction per file on one thread, same pragmas) and prints the ratio. The same threads with
// every row its own upsert are timed too, for comparison. Each run prints its processor time (all
// threads of the process) and its page faults beside its wall time: on a loaded machine the wall
// time swings, and on some virtual machines a page fault costs tens of microseconds.
//
// Usage: bench_side_db [folder]   (default: a temporary folder in the current directory, so the
// files land on the same disk as the build rather than in a memory file system)

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "platform/sqlitedb.h"
#include "sync/playerscan.h"

#include "../support/processcost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sqlite3.h>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kRows = 50000;

// What a run cost besides its wall time: the processor time of the whole process (every thread)
// and the page faults, each of which is memory taken fresh from the system. On a machine shared
// with other work the wall time swings with the load; these much less.
struct Cost {
    double wall = 0, cpu = 0;
    long faults = 0;
};

using bench::pageFaults;
using bench::processCpuSeconds;

class CostMeter {
public:
    CostMeter() : cpu_(processCpuSeconds()), faults_(pageFaults()) { timer_.start(); }
    Cost cost() const {
        return {double(timer_.nsecsElapsed()) / 1e9, processCpuSeconds() - cpu_, pageFaults() - faults_};
    }

private:
    QElapsedTimer timer_;
    double cpu_;
    long faults_;
};

struct Track {
    QString path, source;
    qint64 size;
    QDateTime date;
};

// Library paths; every second one is also on the player (the usual case: most files are there).
std::vector<Track> tracksFor(int side) {
    std::vector<Track> out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        const QString rel = QStringLiteral("Music/Artist %1/Album %2/%3 Track %4.mp3")
                                .arg(i / 200)
                                .arg(i / 12)
                                .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                .arg(i);
        out.push_back({QStringLiteral("/media/u/CARD%1/").arg(side) + rel,
                       QStringLiteral("/home/u/Music/") + rel, 3000000 + i,
                       QDateTime::fromSecsSinceEpoch(1600000000 + i, QTimeZone::utc())});
    }
    return out;
}

std::vector<Track> playerFilesFor(int side) {
    std::vector<Track> lib = tracksFor(side);
    std::vector<Track> out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // Even rows: the library's file; odd rows: files only on the player.
        Track t = lib[size_t(i)];
        if (i % 2)
            t.path.replace(QStringLiteral("/Music/"), QStringLiteral("/Old/"));
        out.push_back(t);
    }
    return out;
}

// The scans of a sync on four threads at once (library scan and card scan of each side), each
// writing as the sync's scans do: `batched` gathers the library rows in an upsert batch and hands
// the card's rows over in groups of the card scan's size; otherwise every row is its own upsert,
// committed on its own (the single-row writers the scans used before they gathered rows).
Cost concurrentRun(const QString& folder, bool batched) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_DATA_HOME"),
               folder + (batched ? QStringLiteral("/scans") : QStringLiteral("/single")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    core::AppContext ctx{platform::Locations(env), core::LaunchValues{}, nullptr};
    core::SideDatabases db(ctx, [] {});
    db.deleteDB();
    db.openDB(1);
    db.openDB(2);

    const std::vector<Track> lib[2] = {tracksFor(1), tracksFor(2)};
    const std::vector<Track> dap[2] = {playerFilesFor(1), playerFilesFor(2)};
    const CostMeter meter;
    std::vector<std::thread> threads;
    for (int side : {1, 2}) {
        threads.emplace_back([&, side] {
            std::unique_ptr<core::SideDatabases::UpsertBatch> batch;
            if (batched)
                batch = std::make_unique<core::SideDatabases::UpsertBatch>(db);
            // The batch and the databases take a library row the same way.
            const auto put = [side](auto& writer, const Track& t, const QString& target) {
                writer.insertItemFromiTunes(target, t.source, target, t.size, t.size, t.date,
                                            QStringLiteral("ABCDEF0123456789"), side, QByteArray(),
                                            QStringLiteral("Track"), QStringLiteral("Artist"),
                                            QStringLiteral("Album"), QStringLiteral("Playlist"), 44100);
            };
            for (const Track& t : lib[side - 1]) {
                const QString target = t.path.mid(t.path.indexOf(QStringLiteral("/Music/")));
                if (batch)
                    put(*batch, t, target);
                else
                    put(db, t, target);
            }
            if (batch)
                batch->flush();
        });
        threads.emplace_back([&, side] {
            std::vector<core::DapRow> rows;
            for (const Track& t : dap[side - 1]) {
                const QString target = t.path.mid(t.path.indexOf(QLatin1Char('/'), 14));
                if (!batched) {
                    db.insertItemFromDap(target, t.size, t.date, side, 0);
                    continue;
                }
                rows.push_back(core::DapRow{target, t.size, core::SideDatabases::dateValue(t.date), 0});
                if (int(rows.size()) >= syncengine::PlayerScan::kBatchRows) {
                    db.insertItemsFromDap(side, rows);
                    rows.clear();
                }
            }
            if (!rows.empty())
                db.insertItemsFromDap(side, rows);
        });
    }
    for (auto& t : threads)
        t.join();
    const Cost cost = meter.cost();
    for (int side : {1, 2})
        db.inDatabase(side, [&](platform::SqliteConnection& c) {
            platform::SqliteResult r =
                c.executeQuery(QStringLiteral("select count(*), sum(isOnDAP) from items"));
            if (r.next())
                std::printf("side %d: %lld rows, %lld on the player\n", side, r.longLongInt(0) + 0LL,
                            r.longLongInt(1) + 0LL);
        });
    return cost;
}

// The same rows and statements on one thread without the queues: in one transaction per file, or
// (grouped false) each statement committed on its own.
Cost directRun(const QString& folder, bool grouped) {
    const QString sqlLib = QStringLiteral(
        "insert into `items`(key,filepath, OSXsize, OSXOsize, "
        "OSXdate,UUID,sourceFile,tombStone,SandBoxBookMark,"
        "songname,albumartist,trackName,albumName,artistName,playlistName) "
        "values(?,?,?,?,?,?,?,0,?,?,?,?,?,?,?) ON "
        "CONFLICT(key) DO update set OSXsize=?,OSXOsize=?, OSXDate=?, UUID=?,sourceFile=?,tombStone=0,"
        "SandBoxBookMark=?,songname=?,albumartist=? ");
    const QString sqlDap = QStringLiteral(
        "insert into `items`(key,filepath, DAPsize, DAPdate,isOnDAP,songname,albumartist,isDirectory) "
        "values(?,?,?,?,1,?,?,?) ON CONFLICT(key) DO update set DAPsize=?, DAPDate=?, isOnDAP=1, songname=?, "
        "albumartist=?");
    // The table comes from a side database made the normal way, so the schema is the same.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_DATA_HOME"),
               folder + (grouped ? QStringLiteral("/batched") : QStringLiteral("/direct")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    core::AppContext ctx{platform::Locations(env), core::LaunchValues{}, nullptr};
    QString paths[2];
    {
        core::SideDatabases db(ctx, [] {});
        db.deleteDB();
        paths[0] = db.databasePath(1);
        paths[1] = db.databasePath(2);
    }
    const std::vector<Track> lib[2] = {tracksFor(1), tracksFor(2)};
    const std::vector<Track> dap[2] = {playerFilesFor(1), playerFilesFor(2)};
    const CostMeter meter;
    for (int side : {1, 2}) {
        platform::SqliteConnection c;
        c.open(paths[side - 1], SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        for (const QString& pragma : core::SideDatabases::setupPragmas())
            c.executeUpdate(pragma);
        if (grouped)
            c.executeUpdate(QStringLiteral("BEGIN"));
        for (const Track& t : lib[side - 1]) {
            const QString target = t.path.mid(t.path.indexOf(QStringLiteral("/Music/")));
            const QString text = core::SideDatabases::sizeText(t.size);
            const double when = core::SideDatabases::dateValue(t.date);
            const platform::SqlArgs update = {
                t.size, t.size, when, QStringLiteral("ABCDEF0123456789"), t.source, QByteArray(), text, text};
            platform::SqlArgs args = {target.toLower(), target};
            args.insert(args.end(), update.begin(), update.begin() + 6);
            args.insert(args.end(), {text, text, QStringLiteral("Track"), QStringLiteral("Album"),
                                     QStringLiteral("Artist"), QStringLiteral("Playlist")});
            args.insert(args.end(), update.begin(), update.end());
            c.executeUpdate(sqlLib, args);
        }
        for (const Track& t : dap[side - 1]) {
            const QString target = t.path.mid(t.path.indexOf(QLatin1Char('/'), 14));
            const QString text = core::SideDatabases::sizeText(t.size);
            const double when = core::SideDatabases::dateValue(t.date);
            c.executeUpdate(
                sqlDap, {target.toLower(), target, t.size, when, text, text, 0, t.size, when, text, text});
        }
        if (grouped)
            c.executeUpdate(QStringLiteral("COMMIT"));
        if (c.hadError())
            std::printf("batched run error: %s\n", qPrintable(c.lastErrorMessage()));
    }
    return meter.cost();
}

void print(const char* what, const Cost& c) {
    std::printf("%s: %.3f s (processor %.3f s, %ld page faults)\n", what, c.wall, c.cpu, c.faults);
}

} // namespace

int main(int argc, char** argv) {
    // As the program itself does at its start, so the figures are those of what ships.
    platform::keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_side_db-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    std::printf("files in %s\n", qPrintable(dir.path()));
    std::printf("workload: %d library and %d player upserts per side, 2 sides, 4 threads\n", kRows, kRows);
    const Cost batched = directRun(dir.path(), true);
    const Cost direct = directRun(dir.path(), false);
    const Cost single = concurrentRun(dir.path(), false);
    const Cost total = concurrentRun(dir.path(), true);
    print("one transaction, one thread", batched);
    print("one commit per statement, one thread, no queues", direct);
    print("the scans' threads, every row its own upsert", single);
    print("total (the scans' threads, rows in batches as the sync writes them)", total);
    std::printf("processor time ratio: %.2f\n", total.cpu / batched.cpu);
    std::printf("ratio: %.2f\n", total.wall / batched.wall);
    return 0;
}
