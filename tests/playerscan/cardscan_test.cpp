// The scan of a mounted card: its rows against what find sees on real exFAT and tmpfs cards, the
// cards that cannot be read (a plain folder, a reader that died before or during the walk), a stop
// request in the walk and in a pause, and a quit with scans still queued.
#include "scanfixture.h"

#include "core/quitdrain.h"
#include "platform/mainthread.h"

#include <QThread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <utime.h>

#include <thread>

using namespace scantest;
using syncengine::PlayerScan;
using syncengine::StepOutcome;
using testsupport::Card;

namespace {

// A fixed modification time, an even second (exFAT keeps 10 ms).
constexpr qint64 kWhen = 1700000000;

void touchAt(const QString& path, qint64 when) {
    struct utimbuf times = {when, when};
    ::utime(QFile::encodeName(path).constData(), &times);
}

// The tree every card gets: nested and empty folders, a 0-byte file, names with spaces, quotes
// and letters beyond ASCII, the metadata other systems leave, and a folder named like a package.
QStringList plantTree(const QString& root) {
    const QStringList files = {
        "Music/Artist One/Album 'Best'/01 Ünïcode – song.mp3",
        "Music/Artist One/Album 'Best'/02 second.mp3",
        "Music/zero.mp3",
        "Music/._x.mp3",
        ".DS_Store",
        ".Trashes/501/y",
        "Kit.app/inner",
        "Deep/a/b/c/d.mp3",
    };
    int n = 0;
    for (const QString& f : files)
        writeFile(root + '/' + f, f.endsWith("zero.mp3") ? QByteArray() : QByteArray(100 + 37 * n++, 'x'));
    QDir().mkpath(root + "/Music/Empty");
    // Folders last: writing into them moved their times.
    for (const QString& f : files)
        touchAt(root + '/' + f, kWhen);
    for (const char* d : {"Music/Empty", "Music/Artist One/Album 'Best'", "Music/Artist One", "Music"})
        touchAt(root + '/' + QString::fromUtf8(d), kWhen);
    return files;
}

} // namespace

TEST(CardScan, RowsAreWhatFindSeesOnTheCard) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        Card::Options card;
        int onSide, withSide;
    };
    // The tmpfs card also holds what exFAT cannot: double quotes, links and a card mounted inside.
    const Case cases[] = {{Card::exfat("CARD"), 1, 1}, {Card::tmpfs("CARD"), 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card.kind == Card::Kind::Exfat ? "exfat" : "tmpfs");
        ScanFixture f;
        Card card(f.tc.home.path(), c.card);
        ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
        const QString root = card.mountPoint();
        plantTree(root);
        const QString outside = f.tc.home.path() + "/outside";
        writeFile(outside + "/secret.mp3", "not on the card");
        Card inner(f.tc.home.path(), Card::tmpfs("INNER", 1));
        if (c.card.kind == Card::Kind::Tmpfs) {
            writeFile(root + "/Music/Say \"Hi\".mp3", "q");
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                                QFile::encodeName(root + "/Music/linked folder").constData()),
                      0);
            ASSERT_EQ(::symlink("../nowhere", QFile::encodeName(root + "/Music/dangling").constData()), 0);
            ASSERT_TRUE(inner.mount(root + "/Mounted")) << inner.error().toStdString();
            writeFile(root + "/Mounted/not scanned.mp3", "elsewhere");
            // More names than one read of a folder takes, with folders among them: what is left of
            // a folder's names must outlast the walk of each folder inside it.
            for (int i = 0; i < 1500; ++i)
                writeFile(root + QStringLiteral("/Music/Wide/a file with a longer name %1.mp3").arg(i), "w");
            for (int i = 0; i < 3; ++i)
                writeFile(root + QStringLiteral("/Music/Wide/folder %1/inside.mp3").arg(i), "i");
        }
        f.settings().set(core::keys::Card1DriveName, "CARD");

        const StepOutcome outcome =
            f.onWorker([&] { return f.scan->buildDatabaseFromDrive(root, c.onSide, c.withSide); });
        EXPECT_TRUE(outcome.isDone()) << outcome.why.toStdString();

        const std::map<QString, Row> rows = f.rows(c.withSide);
        const std::map<QString, FoundEntry> found = findTree(root);
        ASSERT_GE(found.size(), 15u);
        EXPECT_EQ(rows.size(), found.size());
        for (const auto& [path, e] : found) {
            SCOPED_TRACE(path.toStdString());
            const auto it = rows.find(path.toLower());
            ASSERT_NE(it, rows.end());
            EXPECT_EQ(it->second.filepath, path);
            EXPECT_EQ(it->second.dapSize.toLongLong(), e.size);
            EXPECT_EQ(it->second.sizeText, QString::number(e.size));
            EXPECT_EQ(it->second.isDirectory, e.type == 'd' ? 1 : 0);
            EXPECT_EQ(it->second.isOnDap, 1);
            if (c.card.kind == Card::Kind::Exfat) { // no birth time there: the modification time
                EXPECT_NEAR(it->second.date, e.date, 0.001);
            }
        }
        const QString song = root + "/Music/Artist One/Album 'Best'/01 Ünïcode – song.mp3";
        ASSERT_TRUE(rows.count(song.toLower()));
        if (c.card.kind == Card::Kind::Exfat) {
            EXPECT_EQ(rows.at(song.toLower()).date, double(kWhen));
        }
        EXPECT_EQ(rows.at((root + "/Kit.app/inner").toLower()).isDirectory, 0); // a package is a folder here
        EXPECT_EQ(rows.at((root + "/Music/zero.mp3").toLower()).dapSize.toLongLong(), 0);
        if (c.card.kind == Card::Kind::Tmpfs) {
            EXPECT_EQ(rows.at((root + "/Music/linked folder").toLower()).isDirectory,
                      0); // a link, not followed
            EXPECT_FALSE(rows.count((root + "/Music/linked folder/secret.mp3").toLower()));
            EXPECT_EQ(rows.at((root + "/Mounted").toLower()).isDirectory, 1);
            EXPECT_FALSE(rows.count((root + "/Mounted/not scanned.mp3").toLower()));
        }
        EXPECT_EQ(f.rowCount(c.withSide == 1 ? 2 : 1), 0);

        EXPECT_EQ(f.details(c.onSide).value(0), "Scanning DAP Storage...");
        EXPECT_EQ(f.details(c.onSide).last(),
                  c.onSide == 1 ? "Done reading DAP left drive" : "Done reading DAP right drive");
        EXPECT_EQ(f.progressLines().last(), "Done scanning the DAP drive...");
        EXPECT_EQ(f.tc.board.barValues(core::StatusBoard::cardRow(c.onSide)).last(), 100.0);
        EXPECT_EQ(f.ctx().board().snapshot().row(core::StatusBoard::cardRow(c.onSide)).bar,
                  (core::StatusBar{100, 0, 100, true}));
        EXPECT_TRUE(f.tc.ui.logLines().isEmpty());
        EXPECT_FALSE(f.ctx().syncState().mustStop());
    }
}

TEST(CardScan, AnUnreadableCardStopsTheSyncAndLeavesNoRows) {
    QUIVEN_REQUIRE_CARDS();
    struct Case {
        const char* name;
        bool mounted;
        int killBefore; // -1: never; 0: before the walk; N: after N entries
    };
    const Case cases[] = {
        {"a plain folder as the root", false, -1},
        {"its reader dead before the walk", true, 0},
        {"its reader dead during the walk", true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        Card card(f.tc.home.path(), Card::exfat("CARD"));
        const QString root = f.media + "CARD";
        if (c.mounted) {
            ASSERT_TRUE(card.mount(root)) << card.error().toStdString();
        }
        for (int folder = 0; folder < 8; ++folder)
            for (int file = 0; file < 4; ++file)
                writeFile(root + QStringLiteral("/Music/F%1/t%2.mp3").arg(folder).arg(file), "data");
        f.plantLibraryRow(1, root + "/Music/F0/t0.mp3");
        f.plantLibraryRow(2, root + "/Music/elsewhere.mp3");
        if (c.killBefore == 0) {
            ASSERT_TRUE(card.killDaemon());
        }
        if (c.killBefore > 0)
            f.scan->setEntryHook([&](qint64 n) {
                if (n == c.killBefore)
                    card.killDaemon();
            });

        const StepOutcome outcome = f.onWorker([&] { return f.scan->buildDatabaseFromDrive(root, 1, 1); });
        EXPECT_TRUE(outcome.isFailed());
        EXPECT_TRUE(f.ctx().syncState().mustStop());
        EXPECT_EQ(f.rowCount(1), 0);
        EXPECT_EQ(f.rowCount(2), 0);
        EXPECT_EQ(outcome.why, c.mounted ? "Transport endpoint is not connected" : "the card is not mounted");
        EXPECT_EQ(f.tc.ui.logLines(), QStringList{"Could not read the files on " + root + ": " + outcome.why +
                                                  ". The sync was stopped."});
        EXPECT_FALSE(f.progressLines().contains("Done scanning the DAP drive..."));
    }
}

TEST(CardScan, AStopDuringTheWalkEmptiesBothSides) {
    QUIVEN_REQUIRE_CARDS();
    ScanFixture f;
    Card card(f.tc.home.path(), Card::tmpfs("CARD"));
    ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
    plantTree(card.mountPoint());
    f.plantLibraryRow(1, card.mountPoint() + "/Music/x.mp3");
    f.plantLibraryRow(2, card.mountPoint() + "/Music/y.mp3");
    f.scan->setEntryHook([&](qint64 n) {
        if (n == 4)
            f.ctx().syncState().setMustStop(true);
    });
    const StepOutcome outcome =
        f.onWorker([&] { return f.scan->buildDatabaseFromDrive(card.mountPoint(), 1, 1); });
    EXPECT_TRUE(outcome.isStopped());
    EXPECT_EQ(f.rowCount(1), 0);
    EXPECT_EQ(f.rowCount(2), 0);
    EXPECT_FALSE(f.progressLines().contains("Done scanning the DAP drive..."));
    EXPECT_FALSE(f.details(1).contains("Done reading DAP left drive"));
    EXPECT_TRUE(f.tc.ui.logLines().isEmpty());
    // A scan asked for after the stop does nothing at all.
    EXPECT_TRUE(
        f.onWorker([&] { return f.scan->buildDatabaseFromDrive(card.mountPoint(), 1, 1); }).isStopped());
    EXPECT_EQ(f.rowCount(1), 0);
}

namespace {

core::LaunchValues twoProcessors() {
    core::LaunchValues launch;
    launch.cpuCount = 2;
    return launch;
}

// Two processors and "slowWaitTimer" 30, and a card whose first entry takes over a second: the
// scan's first pause, 30 seconds on a timer of the main loop, is due before its second entry.
struct SlowMachine {
    SlowMachine() : f(twoProcessors()), card(f.tc.home.path(), Card::tmpfs("CARD")) {
        f.settings().set(core::keys::SlowWaitTimer, 30.0);
        f.scan->setEntryHook([](qint64 n) {
            if (n == 1)
                QThread::msleep(1100);
        });
    }
    bool ready() {
        if (!card.mount(f.media + "CARD"))
            return false;
        plantTree(card.mountPoint());
        return true;
    }
    ScanFixture f;
    Card card;
};

} // namespace

// The main thread here never turns its loop, so the pause's timer cannot fire. A stop request
// ends the pause all the same.
TEST(CardScan, AStopEndsAPauseWhileTheMainThreadWaits) {
    QUIVEN_REQUIRE_CARDS();
    SlowMachine slow;
    ASSERT_TRUE(slow.ready()) << slow.card.error().toStdString();
    ScanFixture& f = slow.f;
    const Card& card = slow.card;
    std::thread stopper;
    f.scan->setPauseHook([&] {
        stopper = std::thread([&] {
            QThread::msleep(300);
            f.ctx().syncState().setMustStop(true);
        });
    });
    std::atomic<bool> done{false};
    StepOutcome outcome;
    f.worker->async([&] {
        outcome = f.scan->buildDatabaseFromDrive(card.mountPoint(), 1, 1);
        done = true;
    });
    while (!done) // no events served: the pause's timer cannot fire
        QThread::msleep(10);
    stopper.join();
    EXPECT_TRUE(outcome.isStopped());
    EXPECT_EQ(f.scan->pausesTaken(), 1);
    EXPECT_EQ(f.rowCount(1), 0);
}

namespace {
struct QuitPlayed {
    ~QuitPlayed() { platform::setMainLoopEnded(false); }
};
} // namespace

// The quit with one scan resting in a pause and another queued behind it: the drain's stop request
// ends both while the main thread still answers, and the queues stop with nothing left to run.
TEST(CardScan, AQuitEndsARunningScanAndTheOneQueuedBehindIt) {
    QUIVEN_REQUIRE_CARDS();
    SlowMachine slow;
    QuitPlayed played;
    ASSERT_TRUE(slow.ready()) << slow.card.error().toStdString();
    ScanFixture& f = slow.f;
    const Card& card = slow.card;
    std::atomic<bool> paused{false};
    f.scan->setPauseHook([&] { paused = true; });
    StepOutcome first, second;
    platform::SerialQueue& queue = f.ctx().queues().scanDrive1();
    queue.async([&] { first = f.scan->buildDatabaseFromDrive(card.mountPoint(), 1, 1); });
    queue.async([&] { second = f.scan->buildDatabaseFromDrive(card.mountPoint(), 2, 2); });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return paused.load(); }, 60000));

    EXPECT_TRUE(core::drainForQuit(f.ctx(), core::kQuitDrainBound));
    f.ctx().queues().tearDown();
    EXPECT_TRUE(first.isStopped());
    EXPECT_TRUE(second.isStopped());
    EXPECT_EQ(f.rowCount(1), 0);
    EXPECT_EQ(f.rowCount(2), 0);
}
