// The scan of an MTP storage on the simulated player: the guard against a player still indexing
// its music, what counts as music, the rows and their keys, and the listings that cannot be
// trusted.
#include "scanfixture.h"

#include <QDateTime>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace mtpscantest {

using namespace scantest;
using syncengine::StepOutcome;

namespace {

const QString kStorage = QStringLiteral("Internal shared storage");
const QDateTime kWhen(QDate(2023, 12, 24), QTime(18, 30, 0)); // this machine's time zone

// 150 music files in one album folder.
void plantAlbum(ScanFixture& f) {
    for (int i = 1; i <= 150; ++i)
        f.sim.writeFile(QStringLiteral("int/Music/Album/track%1.mp3").arg(i, 3, 10, QLatin1Char('0')),
                        QByteArray(i, 'a'), kWhen);
}

core::NumberKey countKey(int side) {
    return core::cardKeys(side).itemCountReadFromMTP;
}

} // namespace

TEST(MtpScan, TheCountDropGuard) {
    struct Case {
        const char* name;
        int side;
        std::optional<qint64> stored;
        std::optional<int> answer; // the button pressed, when the question is asked
        bool rows;
        qint64 storedAfter;
    };
    const Case cases[] = {
        {"first scan of the side", 1, std::nullopt, std::nullopt, true, 150},
        {"a drop of exactly 100", 1, 250, std::nullopt, true, 150},
        {"a drop of 101, Continue", 1, 251, 0, true, 150},
        {"a drop of 101, Cancel", 2, 251, 1, false, 251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        testsupport::LogCapture log;
        plantAlbum(f);
        f.settings().set(core::keys::Mtpdevice, true);
        f.settings().set(core::cardKeys(c.side).mtpName, kStorage);
        if (c.stored)
            f.settings().set(countKey(c.side), *c.stored);
        if (c.answer)
            f.tc.ui.scriptAlertAnswers({*c.answer});

        const StepOutcome outcome =
            f.onWorker([&] { return f.scan->buildDatabaseFromDrive("ignored", c.side, c.side); });

        EXPECT_EQ(outcome.isDone(), c.rows);
        EXPECT_EQ(f.ctx().syncState().mustStop(), !c.rows);
        EXPECT_EQ(f.settings().value(countKey(c.side)).toLongLong(), c.storedAfter);
        const QList<core::Alert> alerts = f.tc.ui.alerts();
        ASSERT_EQ(alerts.size(), c.answer ? 1 : 0);
        if (c.answer) {
            EXPECT_EQ(alerts[0].message, "MTP Device Sync Warning");
            EXPECT_EQ(alerts[0].buttons, (QStringList{"Continue", "Cancel"}));
            EXPECT_TRUE(alerts[0].informativeText.startsWith(
                QStringLiteral(
                    "The number of files your DAP %1 card has reported to Quiven is 101 less than last time.")
                    .arg(c.side == 1 ? "first" : "second")))
                << alerts[0].informativeText.toStdString();
            EXPECT_TRUE(
                log.saw(QStringLiteral("Return from Sync Warning is %1").arg(*c.answer == 0 ? 1 : 0)));
        }
        EXPECT_EQ(log.saw("Ratio of last number of scanned files to this current number of scanned files is"),
                  c.stored.has_value());
        if (c.stored == 250) {
            EXPECT_TRUE(log.saw("is 1.67"));
        }
        // The new count is saved with the settings; a cancelled scan saves nothing.
        EXPECT_EQ(f.ctx().defaults().value(countKey(c.side).string()).toLongLong(), c.rows ? 150 : 0);

        // Every entry of the listing is a row of the side's database, keyed in lower case.
        EXPECT_EQ(f.rowCount(c.side), c.rows ? 152 : 0);
        EXPECT_EQ(f.rowCount(c.side == 1 ? 2 : 1), 0);
        if (!c.rows) {
            EXPECT_FALSE(f.details(c.side).join('|').contains("Finished building"));
            continue;
        }
        const std::map<QString, Row> rows = f.rows(c.side);
        const Row& track = rows.at("internal shared storage/music/album/track007.mp3");
        EXPECT_EQ(track.filepath, "Internal shared storage/Music/Album/track007.mp3");
        EXPECT_EQ(track.dapSize.toLongLong(), 7);
        EXPECT_EQ(track.date, double(kWhen.toSecsSinceEpoch()));
        EXPECT_EQ(track.isOnDap, 1);
        EXPECT_EQ(rows.at("internal shared storage/music/album").isDirectory, 1);
        EXPECT_TRUE(f.details(c.side).contains("Reading data from Internal shared storage"));
        EXPECT_TRUE(f.details(c.side).contains("Parsing file information from Internal shared storage..."));
        EXPECT_EQ(f.details(c.side).last(), c.side == 1 ? "Finished building database from MTP left drive."
                                                        : "Finished building database from MTP right drive.");
        EXPECT_TRUE(f.tc.ui.logLines().isEmpty());
    }
}

TEST(MtpScan, OnlyMusicExtensionsCountButEveryEntryIsARow) {
    ScanFixture f;
    f.sim.writeFile("int/song.mp3", "1", kWhen);
    f.sim.writeFile("int/Upper/SONG.MP3", "22", kWhen);
    f.sim.writeFile("int/song.flac", "333", kWhen);
    f.sim.writeFile("int/cover.png", "4444", kWhen);
    f.sim.writeFile("int/no extension", "5", kWhen);
    f.settings().set(core::keys::Mtpdevice, true);
    f.settings().set(core::keys::Card1MTPName, kStorage);
    EXPECT_TRUE(f.onWorker([&] { return f.scan->buildDatabaseFromDrive("ignored", 1, 1); }).isDone());
    EXPECT_EQ(f.settings().value(countKey(1)).toLongLong(), 2);
    QStringList files;
    for (const auto& [key, row] : f.rows(1))
        if (!row.isDirectory)
            files << key;
    EXPECT_EQ(files, (QStringList{"internal shared storage/cover.png", "internal shared storage/no extension",
                                  "internal shared storage/song.flac", "internal shared storage/song.mp3",
                                  "internal shared storage/upper/song.mp3"}));
}

TEST(MtpScan, AnEmptyListingThatEndedWellIsAnEmptyPlayer) {
    ScanFixture f;
    f.settings().set(core::keys::Mtpdevice, true);
    f.settings().set(core::keys::Card1MTPName, kStorage);
    f.settings().set(countKey(1), 50);
    EXPECT_TRUE(f.onWorker([&] { return f.scan->buildDatabaseFromDrive("ignored", 1, 1); }).isDone());
    EXPECT_EQ(f.rowCount(1), 0);
    EXPECT_EQ(f.settings().value(countKey(1)).toLongLong(), 1); // none counts as one
    EXPECT_FALSE(f.ctx().syncState().mustStop());
}

TEST(MtpScan, AListingThatCannotBeTrustedStopsTheSync) {
    struct Case {
        const char* name;
        QStringList simulator; // sim.conf lines
        QString storage;
        bool holdSlot;
        const char* why;
    };
    const Case cases[] = {
        {"no player", {"no_device=1"}, kStorage, false, "no storage of the player could be listed"},
        {"unknown storage", {}, "Missing", false, "the player has no storage of that name"},
        // "storage-list", "quit", "storage 65537", then "lsext-r" never ends.
        {"hung listing", {"hang=4"}, kStorage, false, "the player stopped answering during the listing"},
        {"client slot held", {}, kStorage, true, "another MTP command was still running"},
        {"client failing mid-listing",
         {"list_fail=Album"},
         kStorage,
         false,
         "the MTP client ended with an error before the listing was complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the hung client meets the shrunk silence limit; the others answer within the
        // program's own.
        const bool hangs = c.simulator.contains(QStringLiteral("hang=4"));
        ScanFixture f({}, hangs ? hungListingTiming() : quickTiming());
        plantAlbum(f);
        f.sim.writeFile("int/Music/before.mp3", "x", kWhen);
        f.sim.configure(c.simulator);
        f.settings().set(core::keys::Mtpdevice, true);
        f.settings().set(core::keys::Card1MTPName, c.storage);
        f.settings().set(countKey(1), 500);
        player::mtp::MtpTaskSlot::Token held = 0;
        if (c.holdSlot) {
            // The storages were listed a moment ago; then another command takes the client.
            ASSERT_TRUE(f.storages.getMTPStorages());
            held = f.shared.slot().claim();
        }

        const StepOutcome outcome =
            f.onWorker([&] { return f.scan->buildDatabaseFromDrive("ignored", 1, 1); });

        EXPECT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.why, c.why);
        EXPECT_TRUE(f.ctx().syncState().mustStop());
        EXPECT_EQ(f.rowCount(1), 0);
        EXPECT_EQ(f.settings().value(countKey(1)).toLongLong(), 500);
        EXPECT_TRUE(f.tc.ui.alerts().isEmpty());
        // The transport may have said more before.
        EXPECT_EQ(f.tc.ui.logLines().value(f.tc.ui.logLines().size() - 1),
                  "Could not read the files on " + c.storage + ": " + c.why + ". The sync was stopped.");
        if (held)
            f.shared.slot().release(held);
    }
}

} // namespace mtpscantest
