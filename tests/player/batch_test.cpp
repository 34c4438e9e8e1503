// The batch run: a sync's commands in one client, its progress, the stop, the stall alert, a
// client with much to say on standard error, a quit, and batch files never replayed.
#include "transferfixture.h"

#include "platform/mainthread.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace player::mtp;
using mtptest::TransferFixture;

namespace {

const QString kInternal = QStringLiteral("Internal shared storage");

QStringList linesOf(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// What a run wrote to the batch bar's shown and to the status box's collapsed, write by write.
QList<bool> batchBarShown(const testsupport::BoardRecord& r) {
    return r.values(core::StatusField::BatchBar,
                    [](const core::StatusSnapshot& s) { return s.batchBar.shown; },
                    {QStringLiteral("batchBarShown")});
}
QList<bool> statusBoxCollapsed(const testsupport::BoardRecord& r) {
    return r.values(core::StatusField::StatusBox,
                    [](const core::StatusSnapshot& s) { return s.statusBox.collapsed; },
                    {QStringLiteral("statusBoxCollapsed")});
}

} // namespace

TEST(MtpBatchProgress, OnlyTheLastCompleteLineOfAPieceCounts) {
    struct Case {
        const char* piece;
        std::optional<std::array<const char*, 5>> read; // done, total, a, b, c
    };
    const Case cases[] = {
        {":progress /home/u/Music/Artist/Album/song.mp3 1000 5000\n",
         std::array{"1000", "5000", "Artist", "Album", "song.mp3  "}},
        // Several lines: the last complete one; what follows the last line feed is not read.
        {":progress /a/b/c/d/one.mp3 10 20\n:progress /a/b/c/d/two.mp3 5 20\n:progress /a/b/c/d/thr",
         std::array{"5", "20", "c", "d", "two.mp3  "}},
        {":progress /a/b/c/d/one.mp3 10 20", std::nullopt},   // no line feed
        {":progress /a/b/c/d/one.mp3 30 20\n", std::nullopt}, // done beyond the total
        {":progress /c/d/one.mp3 10 20\n", std::nullopt},     // four parts of a path
        {"put done 10 20\n", std::nullopt},                   // not a progress line
        {":progress 10 20\n", std::nullopt},                  // three fields
        {":progress /m/20/x/10/song.mp3 10 20\n", std::array{"10", "20", "x", "", "song.mp3  "}},
        {":progress /home/u/M/A/B/é.mp3 0 0\n", std::array{"0", "0", "A", "B", "é.mp3  "}},
    };
    for (const Case& c : cases) {
        const auto p = MtpBatch::progressFromPiece(QString::fromUtf8(c.piece));
        ASSERT_EQ(p.has_value(), c.read.has_value()) << c.piece;
        if (!p)
            continue;
        EXPECT_EQ(p->done, QByteArray((*c.read)[0]).toLongLong()) << c.piece;
        EXPECT_EQ(p->total, QByteArray((*c.read)[1]).toLongLong()) << c.piece;
        EXPECT_EQ(p->a, QString::fromUtf8((*c.read)[2])) << c.piece;
        EXPECT_EQ(p->b, QString::fromUtf8((*c.read)[3])) << c.piece;
        EXPECT_EQ(p->c, QString::fromUtf8((*c.read)[4])) << c.piece;
    }
    const MtpBatchProgress p{1, 2, QStringLiteral("Artist"), QStringLiteral("Album"),
                             QStringLiteral("song.mp3")};
    EXPECT_EQ(MtpBatch::progressText(3, 8, p), QStringLiteral("~37.50% complete. Artist:Album:song.mp3"));
    EXPECT_EQ(MtpBatch::progressText(1, 3, p), QStringLiteral("~33.33% complete. Artist:Album:song.mp3"));
    // Playlists only: no files to copy are counted, so no share of them can be shown.
    EXPECT_EQ(MtpBatch::progressText(2, 0, p), QStringLiteral("Artist:Album:song.mp3"));

    EXPECT_FALSE(MtpBatch::stalled(900.9, 900));
    EXPECT_TRUE(MtpBatch::stalled(901, 900));
}

TEST(MtpBatch, ASyncsChangesRunInOneClientWithProgressWhileStorageReadsAreBusy) {
    TransferFixture f;
    f.setBatchMode(true);
    ASSERT_TRUE(f.storages.getMTPStorages());
    f.sim.writeFile(QStringLiteral("int/Music/Old/gone.mp3"), "x");
    f.sim.configure({QStringLiteral("rate=400000")});
    const QString src = f.sim.scratch() + QStringLiteral("/Music");
    int files = 0;
    for (int a = 0; a < 3; ++a) {
        for (int t = 0; t < 4; ++t) {
            const QString rel = QStringLiteral("Artist %1/Album/%2.mp3").arg(a).arg(t);
            QDir().mkpath(src + QStringLiteral("/Artist %1/Album").arg(a));
            QFile local(src + QLatin1Char('/') + rel);
            ASSERT_TRUE(local.open(QIODevice::WriteOnly));
            local.write(QByteArray(40000, 'a' + t));
            local.close();
            ASSERT_EQ(f.transfers.copyFileUsingMTPFrom(local.fileName(),
                                                       kInternal + QStringLiteral("/Music/") + rel, 1),
                      MtpTransferOutcome::Recorded);
            ++files;
        }
    }
    ASSERT_EQ(f.transfers.deleteFileUsingMTPFrom(kInternal + QStringLiteral("/Music/Old/gone.mp3"), 1),
              MtpTransferOutcome::Recorded);
    const QStringList recorded = linesOf(f.batchText());
    f.tc.ctx->syncState().changeTotals().filesToCopy = files;
    const int before = f.sim.commandLog().size();

    MtpReply during;
    platform::mainAfter(200, [&] { during = f.storages.getMTPDevices(); });
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Completed);
    QCoreApplication::processEvents();

    // One client read every line once, up to the "exit" the run added.
    EXPECT_EQ(f.sim.commandLog().mid(before), recorded + QStringList{"exit"});
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(f.namesIn(QStringLiteral("int/Music/Artist %1/Album").arg(a)),
                  (QStringList{"0.mp3", "1.mp3", "2.mp3", "3.mp3"}));
    EXPECT_TRUE(f.namesIn(QStringLiteral("int/Music/Old")).isEmpty());
    EXPECT_EQ(during.status, MtpStatus::Busy);
    EXPECT_FALSE(f.shared.mtpBatchBusy);
    EXPECT_FALSE(f.tc.ctx->syncState().mtpBatchBusy());
    EXPECT_FALSE(f.shared.slot().isTaken());
    EXPECT_FALSE(QFile::exists(f.batch.batchFilePath()));

    // The batch view came and went; the progress named the files as it went.
    const QStringList texts = f.tc.board.progressLines();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), QStringLiteral("Processing all changes to your DAP - please wait..."));
    EXPECT_FALSE(
        texts.filter(QRegularExpression(QStringLiteral("^~[0-9.]+% complete\\. Artist 2:Album:3\\.mp3  $")))
            .isEmpty())
        << texts.join('|').toStdString();
    const core::StatusSnapshot shown = f.tc.ctx->board().snapshot();
    for (core::StatusRow row : {core::StatusRow::Card1, core::StatusRow::Card2, core::StatusRow::Additional})
        EXPECT_EQ(shown.row(row).detail, QStringLiteral("Quiven is making changes in Batch Mode..."));
    EXPECT_FALSE(shown.row(core::StatusRow::Card1).bar.shown);
    EXPECT_FALSE(shown.row(core::StatusRow::Card2).bar.shown);
    EXPECT_EQ(shown.row(core::StatusRow::Card1).barText, QString());
    EXPECT_EQ(shown.row(core::StatusRow::Card2).barText, QString());
    const QList<bool> bar = batchBarShown(f.tc.board);
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_TRUE(bar.contains(true));
    EXPECT_FALSE(bar.last());
    EXPECT_FALSE(shown.batchBar.shown);
    EXPECT_EQ(statusBoxCollapsed(f.tc.board), (QList<bool>{true, false}));
    EXPECT_FALSE(shown.statusBox.collapsed);
}

TEST(MtpBatch, NothingRunsOutsideBatchModeOrAfterAStopAndNoFileOutlivesARun) {
    TransferFixture f;
    f.setBatchMode(true);
    ASSERT_TRUE(f.storages.getMTPStorages());
    const QString a = f.sim.localFile(QStringLiteral("a.mp3"), 100);
    const QString b = f.sim.localFile(QStringLiteral("b.mp3"), 100);

    // Recorded, then the sync was stopped before the run: the lines are dropped, not kept for later.
    ASSERT_EQ(f.transfers.copyFileUsingMTPFrom(a, kInternal + QStringLiteral("/A/a.mp3"), 1),
              MtpTransferOutcome::Recorded);
    f.tc.ctx->syncState().setMustStop(true);
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::NotRun);
    f.tc.ctx->syncState().setMustStop(false);
    EXPECT_FALSE(QFile::exists(f.batch.batchFilePath()));
    f.setBatchMode(false);
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::NotRun);
    f.setBatchMode(true);
    EXPECT_TRUE(f.sim.commandLog().mid(2).isEmpty()); // the storage read only
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.tc.board.progressLines().isEmpty()); // no batch view
    EXPECT_TRUE(statusBoxCollapsed(f.tc.board).isEmpty());

    // Two runs in one sync: the second carries only its own lines.
    ASSERT_EQ(f.transfers.copyFileUsingMTPFrom(a, kInternal + QStringLiteral("/A/a.mp3"), 1),
              MtpTransferOutcome::Recorded);
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Completed);
    ASSERT_EQ(f.transfers.copyFileUsingMTPFrom(b, kInternal + QStringLiteral("/A/b.mp3"), 1),
              MtpTransferOutcome::Recorded);
    EXPECT_TRUE(linesOf(f.batchText()).first().startsWith(QStringLiteral("storage ")));
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Completed);
    const QStringList log = f.sim.commandLog();
    EXPECT_EQ(log.filter(QStringLiteral("a.mp3")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("b.mp3")).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("exit")), 2);

    // A run without commands starts the client, which reads its "exit" and ends well.
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Completed);
}

namespace {

// One copy recorded in batch mode, on whose first line the client hangs: only a stop or a quit
// ends the run.
void recordCopyTheClientHangsOn(TransferFixture& f) {
    f.setBatchMode(true);
    ASSERT_TRUE(f.storages.getMTPStorages());
    ASSERT_EQ(f.transfers.copyFileUsingMTPFrom(f.sim.localFile(QStringLiteral("a.mp3"), 100),
                                               kInternal + QStringLiteral("/A/a.mp3"), 1),
              MtpTransferOutcome::Recorded);
    // The storage read logged two lines; the batch's mkpath is the fourth.
    f.sim.configure({QStringLiteral("hang=4")});
}

// Batch mode on, with no client to be found.
struct NoClientBatch {
    NoClientBatch() {
        tc.ctx->settings().set(core::keys::Mtpdevice, true);
        tc.ctx->settings().set(core::keys::BatchMTPCommands, true);
    }
    testsupport::TestContext tc;
    MtpShared nowhere{QString(), mtptest::fastTiming()};
    MtpRunner runner{*tc.ctx, nowhere, nullptr};
    player::mtp::NoBatchMusic noMusic;
    MtpBatch batch{*tc.ctx, nowhere, runner, noMusic, mtptest::fastBatchTiming()};
};

} // namespace

TEST(MtpBatch, AStopEndsAHangingClient) {
    TransferFixture f;
    recordCopyTheClientHangsOn(f);
    platform::mainAfter(300, [&] { f.tc.ctx->syncState().setMustStop(true); });
    // Only the stop can end this run: the client never reads on.
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Stopped);
    EXPECT_FALSE(f.shared.slot().isTaken());
    EXPECT_FALSE(f.shared.mtpBatchBusy);
    EXPECT_TRUE(f.namesIn(QStringLiteral("int/A")).isEmpty());
    EXPECT_TRUE(f.tc.ui.alerts().isEmpty());
}

TEST(MtpBatch, AClientThatStopsReadingIsEndedWithOneAlert) {
    auto timing = mtptest::fastBatchTiming();
    timing.stallLimit = 1; // beyond one whole second without a command read
    TransferFixture f(timing);
    f.setBatchMode(true);
    ASSERT_TRUE(f.storages.getMTPStorages());
    ASSERT_EQ(f.transfers.copyFileUsingMTPFrom(f.sim.localFile(QStringLiteral("a.mp3"), 100),
                                               kInternal + QStringLiteral("/A/a.mp3"), 1),
              MtpTransferOutcome::Recorded);
    f.sim.configure({QStringLiteral("hang=5")}); // the cd line
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Stalled);
    testsupport::processEventsUntil([] { return false; }, 400); // any check still queued
    ASSERT_EQ(f.tc.ui.alerts().size(), 1);
    const core::Alert alert = f.tc.ui.alerts().first();
    EXPECT_EQ(alert.message, QStringLiteral("Digital Audio Player stopped Responding"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("Your digital audio player has not responded to Quiven in the "
                             "last 10 minutes.\nPlease disconnect it, reconnect and sync "
                             "again to complete the sync."));
    EXPECT_EQ(alert.buttons, QStringList{"OK"});
    EXPECT_FALSE(f.shared.slot().isTaken());
    EXPECT_FALSE(f.tc.ctx->syncState().mustStop());
}

TEST(MtpBatch, TwentyThousandErrorLinesNeitherBlockTheClientNorGetLost) {
    TransferFixture f;
    f.setBatchMode(true);
    ASSERT_TRUE(f.storages.getMTPStorages());
    QStringList conf;
    for (int i = 0; i < 20000; ++i)
        conf << QStringLiteral("stderr=warning %1 from the player").arg(i);
    f.sim.configure(conf);
    ASSERT_EQ(f.transfers.copyFileUsingMTPFrom(f.sim.localFile(QStringLiteral("a.mp3"), 100),
                                               kInternal + QStringLiteral("/A/a.mp3"), 1),
              MtpTransferOutcome::Recorded);
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Completed);
    EXPECT_EQ(f.namesIn(QStringLiteral("int/A")), QStringList{"a.mp3"});
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return f.tc.ui.logLines().filter(QStringLiteral("from the player")).size() >= 20000; }));
    const QStringList lines = f.tc.ui.logLines().filter(QStringLiteral("from the player"));
    EXPECT_EQ(lines.size(), 20000);
    EXPECT_EQ(lines.first(), QStringLiteral("MTP: warning 0 from the player"));
    EXPECT_EQ(lines.last(), QStringLiteral("MTP: warning 19999 from the player"));
}

TEST(MtpBatch, AQuitEndsTheRunAndAMissingClientStartsNone) {
    TransferFixture f;
    recordCopyTheClientHangsOn(f);
    // What the quit does to a running client.
    platform::mainAfter(300, [&] { EXPECT_TRUE(f.shared.slot().terminate()); });
    EXPECT_EQ(f.batch.executeCachedMTP(), MtpBatchOutcome::Failed);
    EXPECT_FALSE(f.shared.slot().isTaken());
    EXPECT_FALSE(f.shared.mtpBatchBusy);

    NoClientBatch n;
    testsupport::TestContext& tc = n.tc;
    MtpShared& nowhere = n.nowhere;
    MtpBatch& batch = n.batch;
    ASSERT_TRUE(batch.appendCommand(QStringLiteral("storage \"1\""), QStringLiteral("cd \"/\""),
                                    {QStringLiteral("cd \"/\"")}, QStringLiteral("rm \"x\"")));
    EXPECT_EQ(batch.executeCachedMTP(), MtpBatchOutcome::NotStarted);
    EXPECT_FALSE(QFile::exists(batch.batchFilePath()));
    EXPECT_FALSE(nowhere.mtpBatchBusy);
    // The view went up and came down again with no client to run.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !batchBarShown(tc.board).isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(batchBarShown(tc.board), QList<bool>{false});
    EXPECT_EQ(statusBoxCollapsed(tc.board), (QList<bool>{true, false}));
    EXPECT_FALSE(tc.ctx->board().snapshot().statusBox.collapsed);
}

TEST(MtpBatch, EachCopyAndDeleteTheRunDidNotCarryOutIsCounted) {
    struct Case {
        const char* name;
        QStringList conf;
        MtpBatchOutcome outcome;
        qint64 undone; // of 12 copies and 2 deletes (one a playlist the player may never have had)
        int copied;
    };
    // The storage read logs two lines, then the batch's storage, mkpath and cd lines: its first
    // copy is the sixth line, so "gone_at=8" lets two copies through. A copy or delete after the
    // storage has gone fails or is skipped, the playlist's delete too.
    const Case cases[] = {
        {"all carried out", {}, MtpBatchOutcome::Completed, 0, 12},
        {"the storage gone after two copies", {QStringLiteral("gone_at=8")}, MtpBatchOutcome::Failed, 12, 2},
        // The folder cannot be made, so no copy is tried; the playlist is still not there.
        {"a read-only storage", {QStringLiteral("read_only=1")}, MtpBatchOutcome::Failed, 13, 0},
        {"a delete the player refuses",
         {QStringLiteral("no_remove=old.mp3")},
         MtpBatchOutcome::Failed,
         1,
         12},
        {"a crash at the third copy", {QStringLiteral("crash=8")}, MtpBatchOutcome::Failed, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferFixture f;
        f.setBatchMode(true);
        f.sim.writeFile(QStringLiteral("int/Old/old.mp3"), "x");
        ASSERT_TRUE(f.storages.getMTPStorages());
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(f.transfers.copyFileUsingMTPFrom(f.sim.localFile(QStringLiteral("%1.mp3").arg(i), 100),
                                                       kInternal + QStringLiteral("/A/%1.mp3").arg(i), 1),
                      MtpTransferOutcome::Recorded);
        ASSERT_EQ(f.transfers.deleteFileUsingMTPFrom(kInternal + QStringLiteral("/Old/old.mp3"), 1),
                  MtpTransferOutcome::Recorded);
        ASSERT_EQ(f.transfers.deleteFileUsingMTPFrom(kInternal + QStringLiteral("/Old/never.m3u"), 1),
                  MtpTransferOutcome::Recorded);
        f.sim.configure(c.conf);
        EXPECT_EQ(f.batch.executeCachedMTP(), c.outcome);
        EXPECT_EQ(f.batch.lastBatchActions(), 14);
        EXPECT_EQ(f.batch.lastBatchUndone(), c.undone);
        EXPECT_EQ(f.namesIn(QStringLiteral("int/A")).size(), c.copied);
        // The copies it did not carry out, by the destination each was asked for: exactly the
        // files the player lacks.
        const QStringList undelivered = f.batch.lastUndeliveredCopies();
        for (int i = 0; i < 12; ++i) {
            const bool there = QFileInfo::exists(f.sim.root() + QStringLiteral("/int/A/%1.mp3").arg(i));
            EXPECT_NE(there, undelivered.contains(kInternal + QStringLiteral("/A/%1.mp3").arg(i))) << i;
        }
    }

    // No client at all: nothing of the batch was carried out.
    NoClientBatch n;
    MtpBatch& batch = n.batch;
    for (const char* action : {"rm \"x\"", "put \"/a\" \"b\""})
        ASSERT_TRUE(batch.appendCommand(QStringLiteral("storage \"1\""), QStringLiteral("cd \"/\""),
                                        {QStringLiteral("cd \"/\"")}, QString::fromLatin1(action)));
    EXPECT_EQ(batch.executeCachedMTP(), MtpBatchOutcome::NotStarted);
    EXPECT_EQ(batch.lastBatchUndone(), 2);
    QCoreApplication::processEvents();
}
