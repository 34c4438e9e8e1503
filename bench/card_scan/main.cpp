// The scan of a mounted card beside find(1) walking the same card. Five rounds alternate
// `find ROOT -printf '%p %s %T@ %y\n'` (to /dev/null) and the player scan into fresh side
// databases in a temporary folder; before each pass it waits 2 seconds, so that the attribute
// cache of the FUSE mount has expired as it has when a sync finds a card. Prints the entries find
// lists, the rows the scan wrote, the median seconds of each and, last, `ratio: R` (scan / find).
//
// Usage: bench_card_scan [ROOT]
//   ROOT  a mounted card (its parent folder is taken as the media folder). Without it the bench
//         makes a 20,000-file exFAT card in 400 folders on a loop device, which needs root, a loop
//         device and FUSE.

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "player/drives.h"
#include "player/mtp/mtplisting.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "support/cards.h"
#include "support/testhome.h"
#include "sync/playerscan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds find takes over the card, and the lines it printed.
double timeFind(const QString& root, qint64& lines) {
    QProcess find;
    find.setProgram(QStringLiteral("find"));
    find.setArguments({root, QStringLiteral("-printf"), QStringLiteral("%p %s %T@ %y\\n")});
    find.setStandardOutputFile(QProcess::nullDevice());
    const auto start = Clock::now();
    find.start();
    find.waitForFinished(-1);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    QProcess count;
    count.start(QStringLiteral("find"), {root});
    count.waitForFinished(-1);
    lines = count.readAllStandardOutput().count('\n');
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    testsupport::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);

    testsupport::TestHome home;
    std::unique_ptr<testsupport::Card> card;
    QString root;
    if (argc > 1) {
        root = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    } else {
        const QString why = testsupport::cardsUnavailableReason();
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_card_scan cannot make a card here: %s\n", qPrintable(why));
            return 2;
        }
        card = std::make_unique<testsupport::Card>(home.path(), testsupport::Card::exfat("BENCH", {}, 256));
        if (!card->mount(home.path() + QStringLiteral("/media/BENCH"))) {
            std::fprintf(stderr, "mount: %s\n", qPrintable(card->error()));
            return 2;
        }
        root = card->mountPoint();
        std::fprintf(stderr, "making 20,000 files in 400 folders on %s...\n", qPrintable(root));
        const QByteArray data(1000, 'x');
        for (int folder = 0; folder < 400; ++folder) {
            const QString dir = QStringLiteral("%1/Music/Artist %2/Album %3")
                                    .arg(root)
                                    .arg(folder / 20, 2, 10, QLatin1Char('0'))
                                    .arg(folder % 20, 2, 10, QLatin1Char('0'));
            QDir().mkpath(dir);
            for (int track = 0; track < 50; ++track) {
                QFile f(QStringLiteral("%1/%2 Track name.mp3").arg(dir).arg(track, 2, 10, QLatin1Char('0')));
                if (f.open(QIODevice::WriteOnly))
                    f.write(data);
            }
        }
    }

    core::LaunchValues launch;
    launch.cpuCount = QThread::idealThreadCount();
    core::AppContext ctx(home.locations(), launch, nullptr);
    ctx.settings().set(core::keys::PathPartOfDriveName, QFileInfo(root).path() + QLatin1Char('/'));
    player::mtp::MtpShared shared(QString{});
    player::mtp::MtpRunner runner(ctx, shared, nullptr);
    player::mtp::MtpStorages storages(ctx, shared, runner);
    player::mtp::MtpDirectoryListing listing(ctx, shared, storages);
    player::NoDriveDesktop desktop;
    player::Drives drives(ctx, &storages, desktop);
    core::SideDatabases databases(ctx, [] {});
    syncengine::PlayerScan scan(ctx, databases, drives, shared, storages, listing, {});
    platform::SerialQueue worker(QStringLiteral("bench.scan"));

    std::vector<double> finds, scans;
    qint64 entries = 0, rows = 0;
    for (int round = 0; round < 5; ++round) {
        QThread::sleep(2);
        finds.push_back(timeFind(root, entries));

        databases.deleteDB();
        databases.openDB(1);
        databases.openDB(2);
        QThread::sleep(2);
        syncengine::StepOutcome outcome;
        const auto start = Clock::now();
        worker.sync([&] { outcome = scan.buildDatabaseFromDrive(root, 1, 1); });
        scans.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!outcome.isDone()) {
            std::fprintf(stderr, "the scan failed: %s\n", qPrintable(outcome.why));
            return 1;
        }
        databases.inDatabase(1, [&](platform::SqliteConnection& db) {
            platform::SqliteResult r = db.executeQuery(QStringLiteral("select count(*) from items"));
            rows = r.next() ? r.longLongInt(0) : -1;
        });
    }
    databases.closeDB(1);
    databases.closeDB(2);

    // find prints the root itself, the scan does not.
    std::printf("entries: %lld\n", static_cast<long long>(entries - 1));
    std::printf("rows: %lld\n", static_cast<long long>(rows));
    std::printf("find seconds: %.3f\n", median(finds));
    std::printf("scan seconds: %.3f\n", median(scans));
    std::printf("ratio: %.2f\n", median(scans) / median(finds));
    return 0;
}
