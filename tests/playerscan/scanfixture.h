#pragma once
// A context on a temporary home with everything the player scans and the end of a card use: the
// card drives, the simulated MTP player behind the transport, both side databases, the scan and
// the finish, and a worker queue to run them on while the main thread answers.

#include "core/sidedatabases.h"
#include "platform/volumeejector.h"
#include "player/drives.h"
#include "player/mtp/mtplisting.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "simplayer.h"
#include "support/cards.h"
#include "support/itemrows.h"
#include "support/logcapture.h"
#include "support/qtprint.h"
#include "support/testhome.h"
#include "sync/drivefinish.h"
#include "sync/playerscan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

namespace scantest {

// The program's limits for a client that answers (a sanitized simulator starting on a busy
// machine has taken over a second to print its first line), shrunk waits and pauses.
inline player::mtp::MtpTiming quickTiming() {
    player::mtp::MtpTiming t;
    t.cycle = 0.05;
    t.pauseAfterTimeout = t.pauseAfterGiveUp = t.pauseBeforeRetry = 0.01;
    t.listingSlotWait = 0.3;
    t.progressInterval = 0.0;
    return t;
}

// For a test whose listing client hangs on purpose: the silence that ends it comes in a second.
inline player::mtp::MtpTiming hungListingTiming() {
    player::mtp::MtpTiming t = quickTiming();
    t.listingSilence = 1.0;
    return t;
}

// One row of a side database as the scans write it.
struct Row {
    QString filepath;
    QVariant dapSize;
    QString sizeText;
    double date = 0;
    int isDirectory = 0;
    int isOnDap = 0;
};

struct ScanFixture {
    explicit ScanFixture(core::LaunchValues launch = {}, player::mtp::MtpTiming timing = quickTiming())
        : tc(launch), shared(sim.clientFolder(), timing), runner(*tc.ctx, shared, nullptr),
          storages(*tc.ctx, shared, runner), listing(*tc.ctx, shared, storages),
          databases(*tc.ctx, [this] { ctx().settings().saveDef(); }) {
        sim.addStorage(QStringLiteral("int"), 65537, QStringLiteral("Phone"),
                       QStringLiteral("Internal shared storage"), 1000000);
        media = tc.home.path() + QStringLiteral("/media/");
        ctx().settings().set(core::keys::PathPartOfDriveName, media);
        drives = std::make_unique<player::Drives>(ctx(), &storages, desktop);
        drives->links.attachScreen(screen);
        scan = std::make_unique<syncengine::PlayerScan>(
            ctx(), databases, *drives, shared, storages, listing,
            [](double, qint64 done, qint64 total, bool, bool) {
                return QStringLiteral("%1 of %2").arg(done).arg(total);
            });
        finish = std::make_unique<syncengine::DriveFinish>(ctx(), *drives, storages, ejector);
        finish->setEjectRetryWait(std::chrono::milliseconds(20));
        databases.deleteDB();
        databases.openDB(1);
        databases.openDB(2);
    }

    ~ScanFixture() {
        worker.reset();
        // Hand-overs still queued for the main thread name the fake interface: they run now.
        drainMain();
    }

    core::AppContext& ctx() { return *tc.ctx; }
    core::Settings& settings() { return tc.ctx->settings(); }

    static void drainMain() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Runs the work on the worker queue while the main thread answers, then what it handed over.
    template <typename F> auto onWorker(F work) -> decltype(work()) {
        using R = decltype(work());
        std::atomic<bool> done{false};
        R result{};
        worker->async([&] {
            result = work();
            done = true;
        });
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return done.load(); }, 240000));
        worker->sync([] {});
        drainMain();
        return result;
    }

    // Every row of a side, by key.
    std::map<QString, Row> rows(int side) {
        std::map<QString, Row> out;
        databases.inDatabase(side, [&](platform::SqliteConnection& db) {
            platform::SqliteResult r = db.executeQuery(QStringLiteral(
                "select key, filepath, DAPsize, songname, DAPdate, isDirectory, isOnDAP from items"));
            while (r.next())
                out[r.text(0)] = Row{r.text(1),
                                     r.value(2),
                                     r.text(3),
                                     r.doubleValue(4),
                                     int(r.longLongInt(5)),
                                     int(r.longLongInt(6))};
        });
        return out;
    }
    qint64 rowCount(int side) { return testsupport::itemRowCount(databases, side); }
    // A library row on a side, so that an emptying shows.
    void plantLibraryRow(int side, const QString& path) {
        databases.insertItemFromiTunes(path, QStringLiteral("/music/x.mp3"), path, 10, 10, QDateTime(), {},
                                       side, {}, {}, {}, {}, {}, 0);
    }

    // What a card's detail line showed (side 1 left, 2 right) and the progress lines, write by
    // write.
    QStringList details(int side) const { return tc.board.details(core::StatusBoard::cardRow(side)); }
    QStringList progressLines() const { return tc.board.progressLines(); }

    testsupport::TestContext tc;
    mtptest::SimPlayer sim;
    player::mtp::MtpShared shared;
    player::mtp::MtpRunner runner;
    player::mtp::MtpStorages storages;
    player::mtp::MtpDirectoryListing listing;
    core::SideDatabases databases;
    QString media;
    std::atomic<int> dapIconUpdates{0};
    // The player pictures count their rebuilds; nothing else is drawn.
    struct Screen : player::DriveScreen {
        explicit Screen(std::atomic<int>& n) : updates(n) {}
        void updateDapIcon() override { ++updates; }
        void updateDistributionWithValue(int) override {}
        std::atomic<int>& updates;
    };
    Screen screen{dapIconUpdates};
    player::NoDriveDesktop desktop;
    std::unique_ptr<player::Drives> drives;
    platform::VolumeEjector ejector;
    std::unique_ptr<syncengine::PlayerScan> scan;
    std::unique_ptr<syncengine::DriveFinish> finish;
    // Last, so it stops before anything its work uses goes.
    std::unique_ptr<platform::SerialQueue> worker =
        std::make_unique<platform::SerialQueue>(QStringLiteral("test.worker"));
};

inline void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// What find prints for a tree, one "path size type date" per entry below the root (folders 0
// bytes), staying on the root's file system.
struct FoundEntry {
    qint64 size = 0;
    QChar type;
    double date = 0;
};
std::map<QString, FoundEntry> findTree(const QString& root);

} // namespace scantest
