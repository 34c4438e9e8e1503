// The command runner: its timeline of attempts, limits, resets and alerts; copy progress and the
// deadline push; the error-line filter; refusal while the slot is held; the quick runner.
#include "mtpfixture.h"
#include "player/mtp/mtpreply.h"
#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace player::mtp;
using mtptest::MtpFixture;

namespace {

QString hangFirst(int runs) {
    QStringList n;
    for (int i = 1; i <= runs; ++i)
        n << QString::number(i);
    return QStringLiteral("hang=") + n.join(QLatin1Char(','));
}

} // namespace

TEST(MtpRunner, TimelineOfHangsAgainstRetries) {
    // Each hung run logs its one command; so "hang the first K runs" is hang=1..K.
    struct Row {
        const char* name;
        int hungRuns;
        int retries;
        std::initializer_list<int> answers; // to the not-responding alert; 1 is "Stop"
        bool multiDap;
        MtpStatus status;
        QList<double> limits;
        int alerts;
        int resets;
        bool mustStop;
        double growth = 0.25; // of the limit after each timeout, up to four times this
    };
    const double T = 1.0;
    // A client that answers gets a limit it never reaches, also when a sanitized simulator starts
    // slowly on a busy machine: only the hung runs meet the short ones.
    const double A = 60.0;
    const Row rows[] = {
        {"finishes", 0, 1, {}, false, MtpStatus::Ok, {A}, 0, 0, false},
        {"hang then finish", 1, 1, {}, false, MtpStatus::Ok, {T, T + A}, 0, 1, false, A},
        {"hang then finish, multi-player: no reset",
         1,
         1,
         {},
         true,
         MtpStatus::Ok,
         {T, T + A},
         0,
         0,
         false,
         A},
        {"retries 0 gives up at the first timeout", 9, 0, {}, false, MtpStatus::GaveUp, {T}, 0, 1, false},
        {"two timeouts: alert, try again, give up",
         9,
         1,
         {0},
         false,
         MtpStatus::GaveUp,
         {T, T + 0.25},
         1,
         2,
         false},
        {"Stop ends the command with retries left",
         9,
         3,
         {1},
         false,
         MtpStatus::Stopped,
         {T, T + 0.25},
         1,
         2,
         true},
        {"the alert closed unanswered stops as Stop does",
         9,
         3,
         {testsupport::FakeUi::closed},
         false,
         MtpStatus::Stopped,
         {T, T + 0.25},
         1,
         2,
         true},
        {"limits grow to the cap; an alert every second timeout",
         9,
         5,
         {0, 0, 0},
         false,
         MtpStatus::GaveUp,
         {T, T + 0.25, T + 0.5, T + 0.75, T + 1.0, T + 1.0},
         3,
         6,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MtpTiming timing = mtptest::fastTiming();
        timing.timeoutGrowth = row.growth;
        timing.timeoutGrowthLimit = 4 * row.growth;
        MtpFixture f(timing);
        if (row.hungRuns)
            f.sim.configure({hangFirst(row.hungRuns)});
        f.tc.ctx->settings().set(core::keys::MultiDAP, row.multiDap);
        f.tc.ui.scriptAlertAnswers(row.answers);

        const MtpReply r = f.runner.executeMTPCommand({QStringLiteral("storage-list")}, row.limits.first(),
                                                      row.retries, false);

        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.limits, row.limits);
        EXPECT_EQ(r.attempts, row.limits.size());
        EXPECT_EQ(f.tc.ui.alerts().size(), row.alerts);
        if (row.alerts) {
            EXPECT_EQ(f.tc.ui.alerts().first().message, QStringLiteral("DAP is not responding properly."));
            EXPECT_EQ(f.tc.ui.alerts().first().buttons, (QStringList{"Try again", "Stop"}));
        }
        EXPECT_EQ(f.reset.calls.load(), row.resets);
        EXPECT_EQ(f.tc.ctx->syncState().mustStop(), row.mustStop);
        const qint64 timeouts = row.status == MtpStatus::Ok ? row.limits.size() - 1 : row.limits.size();
        EXPECT_EQ(f.runner.mtpTimeoutCount(), timeouts);
        // Showing the statistics first raises a success count of 0 to 1, the counter itself.
        EXPECT_EQ(f.runner.mtpSuccessCount(), (row.status == MtpStatus::Ok ? 1 : 0) + (timeouts > 0 ? 1 : 0));
        if (row.status == MtpStatus::Ok) {
            EXPECT_EQ(r.text, QStringLiteral("65537 volume: Phone, description: Internal shared storage\n"));
            EXPECT_EQ(f.runner.mtpConsecutiveTimeouts(), 0);
            EXPECT_EQ(f.sim.commandLog().last(), QStringLiteral("quit"));
        }
        // One client per attempt; the runner appends "quit" to every argument list.
        EXPECT_EQ(f.sim.commandLog().count(QStringLiteral("storage-list")), row.limits.size());
        EXPECT_FALSE(f.shared.slot().isTaken());
    }
}

TEST(MtpRunner, ConsecutiveTimeoutsCarryAcrossCommands) {
    MtpFixture f;
    // The player hangs through the first two commands: it answers again after the second reset.
    f.sim.configure({mtptest::hangEveryLine()});
    f.reset.then = [&f](int resets) {
        if (resets == 2)
            f.sim.configure({});
    };
    EXPECT_EQ(f.runner.executeMTPCommand({QStringLiteral("device-info")}, 1.0, 0, false).status,
              MtpStatus::GaveUp);
    EXPECT_TRUE(f.tc.ui.alerts().isEmpty());
    EXPECT_EQ(f.runner.executeMTPCommand({QStringLiteral("device-info")}, 1.0, 0, false).status,
              MtpStatus::GaveUp);
    EXPECT_EQ(f.tc.ui.alerts().size(), 1); // the second timeout in a row, in another command
    // The client answers this time: a limit it never reaches, also on a busy machine.
    EXPECT_EQ(f.runner.executeMTPCommand({QStringLiteral("device-info")}, 60.0, 0, false).status,
              MtpStatus::Ok);
    EXPECT_EQ(MtpRunner::statisticsText(f.runner.mtpSuccessCount(), f.runner.mtpTimeoutCount(),
                                        f.runner.mtpConsecutiveTimeouts()),
              QStringLiteral("MTP: Success 2  Retries: 2 (100%)  Consecutive: 0 "));
    EXPECT_EQ(MtpRunner::statisticsText(0, 0, 0),
              QStringLiteral("MTP: Success 1  Retries: 0 (0%)  Consecutive: 0 "));
    EXPECT_EQ(MtpRunner::statisticsText(10, 5, 2),
              QStringLiteral("MTP Retries: 5 (50%)  Consecutive: 2    DAP is having issues"));
    EXPECT_EQ(MtpRunner::statisticsText(4, 1, 3),
              QStringLiteral("MTP Retries: 1 (25%)  Consecutive: 3    DAP is having serious issues"));
}

TEST(MtpRunner, RefusesAtOnceWhileAnotherClientHoldsTheSlot) {
    MtpFixture f;
    const auto token = f.shared.slot().claim();
    ASSERT_NE(token, 0u);
    const MtpReply r = f.runner.executeMTPCommand({QStringLiteral("storage-list")}, 10, 1, false);
    EXPECT_EQ(r.status, MtpStatus::Refused);
    EXPECT_TRUE(r.text.isEmpty());
    EXPECT_EQ(r.attempts, 0);
    EXPECT_TRUE(f.sim.commandLog().isEmpty());
    EXPECT_TRUE(f.shared.slot().holds(token)); // the holder keeps its process
    EXPECT_EQ(f.runner.runQuickMTPCommand(QStringLiteral("storage-list")).status, MtpStatus::Refused);
    EXPECT_TRUE(f.shared.slot().holds(token));
    EXPECT_TRUE(f.sim.commandLog().isEmpty());
}

TEST(MtpRunner, MissingOrUnstartableClientAndLineBreaks) {
    mtptest::SimPlayer sim;
    testsupport::TestContext tc;
    MtpShared nowhere(QString(), mtptest::fastTiming());
    MtpRunner r1(*tc.ctx, nowhere, nullptr);
    EXPECT_EQ(r1.executeMTPCommand({QStringLiteral("storage-list")}, 1, 1, false).status,
              MtpStatus::NoClient);
    EXPECT_EQ(r1.runQuickMTPCommand(QStringLiteral("device-info")).status, MtpStatus::NoClient);

    MtpShared empty(sim.scratch(), mtptest::fastTiming()); // a folder without the client
    MtpRunner r2(*tc.ctx, empty, nullptr);
    EXPECT_EQ(r2.executeMTPCommand({QStringLiteral("storage-list")}, 1, 1, false).status,
              MtpStatus::LaunchFailed);
    EXPECT_FALSE(empty.slot().isTaken());
    EXPECT_EQ(r2.mtpTimeoutCount() + r2.mtpSuccessCount(), 0);

    MtpShared shared(sim.clientFolder(), mtptest::fastTiming());
    MtpRunner r3(*tc.ctx, shared, nullptr);
    EXPECT_EQ(r3.executeMTPCommand({QStringLiteral("rm \"a\nstorage 1\"")}, 1, 1, false).status,
              MtpStatus::Invalid);
    EXPECT_TRUE(sim.commandLog().isEmpty());
}

TEST(MtpRunner, CopyWithDataFlowingOutlivesItsTimeoutAndShowsProgress) {
    const QStringList setUp{QStringLiteral("storage 65537"), QStringLiteral("mkpath \"/M/\""),
                            QStringLiteral("cd \"/M/\"")};
    // The copy's limit is shrunk so that the transfer outlives it, but the client must still start
    // and send its first data within it: only data flowing pushes the deadline. A sanitized
    // simulator on a busy machine has taken over a second to get there, so the limit is sized on
    // how long the client takes here and now to start and run the lines before the "put": four
    // times that, and never under 1 s. The transfer takes 2.5 times the limit, the push gives a
    // limit's worth more time.
    double limit = 1.0;
    {
        mtptest::SimPlayer probe;
        probe.addStorage(QStringLiteral("int"), 65537, QStringLiteral("Phone"),
                         QStringLiteral("Internal shared storage"), 1000000);
        QElapsedTimer clock;
        clock.start();
        const mtptest::ClientRun run = probe.run(setUp + QStringList{QStringLiteral("quit")});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        limit = std::max(1.0, 4.0 * double(clock.elapsed()) / 1000.0);
    }
    MtpTiming timing = mtptest::fastTiming();
    timing.copyPushWindow = 0.8 * limit;
    timing.copyPush = limit;
    MtpFixture f(timing);
    const qint64 size = 250000;
    f.sim.configure({QStringLiteral("rate=%1").arg(qint64(double(size) / (2.5 * limit)))});
    const QString local = f.sim.localFile(QStringLiteral("song.mp3"), size);
    const QStringList lines = setUp + QStringList{QStringLiteral("put \"%1\" \"song.mp3\"").arg(local)};
    const MtpReply copy = f.runner.executeMTPCommand(lines, limit, 0, true);
    EXPECT_EQ(copy.status, MtpStatus::Ok) << "limit " << limit << " s";
    EXPECT_EQ(copy.attempts, 1);
    // It ran past its limit: the transfer alone takes 2.5 times as long.
    EXPECT_GT(f.runner.mtpCommandEnd() - f.runner.mtpCommandStart(),
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(limit)));
    // The cycles read the output for the progress; the reply still holds all of it.
    const QString head = QStringLiteral(":progress %1 ").arg(local);
    EXPECT_TRUE(copy.text.startsWith(head + QStringLiteral("0 250000\n"))) << copy.text.toStdString();
    EXPECT_TRUE(copy.text.endsWith(head + QStringLiteral("250000 250000\n"))) << copy.text.toStdString();
    EXPECT_GE(copy.text.count(head), 10); // a line every 100 ms over 2.5 s or more
    EXPECT_EQ(QFileInfo(f.sim.root() + QStringLiteral("/int/M/song.mp3")).size(), size);
    // The batch bar followed the copy and was hidden after it.
    const core::BatchBarView bar = f.tc.ctx->board().snapshot().batchBar;
    EXPECT_EQ(bar.maximum, double(size));
    EXPECT_GT(bar.value, 0.0);
    const QList<bool> shown = f.tc.board.values(
        core::StatusField::BatchBar, [](const core::StatusSnapshot& s) { return s.batchBar.shown; },
        {QStringLiteral("batchBarShown")});
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains(true));
    EXPECT_FALSE(shown.last());

    // The same transfer not marked as a copy keeps its deadline and is ended by the watchdog.
    const MtpReply plain = f.runner.executeMTPCommand(lines, limit, 0, false);
    EXPECT_EQ(plain.status, MtpStatus::GaveUp);
    EXPECT_EQ(f.runner.mtpTimeoutCount(), 1);
}

TEST(MtpRunner, AClientThatFailsOrCrashesIsNoSuccessButItsOutputIsKept) {
    struct Row {
        const char* name;
        QStringList conf;
        QStringList lines;
        MtpStatus status;
        QProcess::ExitStatus exitStatus;
        int exitCode; // for a normal exit
        const char* error;
    };
    const Row rows[] = {
        {"runs to its end", {}, {"device-info"}, MtpStatus::Ok, QProcess::NormalExit, 0, ""},
        {"put of an unreadable file",
         {},
         {"storage 65537", "device-info", "put \"/nonexistent/x.mp3\" \"x.mp3\""},
         MtpStatus::Failed,
         QProcess::NormalExit,
         1,
         "could not read /nonexistent/x.mp3"},
        {"no player",
         {"no_device=1"},
         {"device-info"},
         MtpStatus::Failed,
         QProcess::NormalExit,
         1,
         "no mtp device found"},
        // storage, device-info, then the third command line kills the client.
        {"crash",
         {"crash=3"},
         {"storage 65537", "device-info", "rm x"},
         MtpStatus::Failed,
         QProcess::CrashExit,
         0,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MtpFixture f;
        f.sim.configure(row.conf);
        const MtpReply r = f.runner.executeMTPCommand(row.lines, 5.0, 1, false);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.ok(), row.status == MtpStatus::Ok);
        EXPECT_TRUE(r.present());
        EXPECT_EQ(r.attempts, 1); // a failure is no timeout: no retry
        EXPECT_EQ(r.exitStatus, row.exitStatus);
        if (row.exitStatus == QProcess::NormalExit) {
            EXPECT_EQ(r.exitCode, row.exitCode);
        }
        EXPECT_TRUE(r.errors.contains(QString::fromUtf8(row.error))) << r.errors.toStdString();
        if (row.lines.contains(QStringLiteral("device-info")) &&
            !row.conf.contains(QStringLiteral("no_device=1"))) {
            EXPECT_TRUE(r.text.contains(QStringLiteral("Device: Simulated Player"))) << r.text.toStdString();
        }
        EXPECT_FALSE(f.shared.slot().isTaken());
    }

    // The quick runner the same way.
    MtpFixture f;
    f.sim.configure({QStringLiteral("no_device=1")});
    MtpReply quick = f.runner.runQuickMTPCommand(QStringLiteral("storage-list"));
    EXPECT_EQ(quick.status, MtpStatus::Failed);
    EXPECT_EQ(quick.exitCode, 1);
    f.sim.configure({QStringLiteral("crash=1")});
    quick = f.runner.runQuickMTPCommand(QStringLiteral("storage-list"));
    EXPECT_EQ(quick.status, MtpStatus::Failed);
    EXPECT_EQ(quick.exitStatus, QProcess::CrashExit);
    f.sim.configure({});
    EXPECT_EQ(f.runner.runQuickMTPCommand(QStringLiteral("storage-list")).status, MtpStatus::Ok);
}

TEST(MtpRunner, CopyProgressIsReadFromTheLastCompleteLine) {
    struct Case {
        const char* chunk;
        std::optional<std::pair<qint64, qint64>> expected;
    };
    const Case cases[] = {
        {":progress /a b/c.mp3 5 10\n", std::make_pair(5, 10)},
        {":progress x 1 10\n:progress x 6 10\n:progress x 7", std::make_pair(6, 10)},
        {"x 5 10\n", std::nullopt},          // three fields
        {":progress x 5 10", std::nullopt},  // no complete line
        {"a b c d\n", std::make_pair(0, 0)}, // not numbers
    };
    for (const Case& c : cases)
        EXPECT_EQ(MtpRunner::copyProgress(QString::fromUtf8(c.chunk)), c.expected) << c.chunk;
}

TEST(MtpRunner, ErrorLinesAreFilteredIntoTheLogWindowAsText) {
    struct Case {
        const char* line;
        bool hiddenWithoutMtp, hiddenWithMtp;
    };
    const Case cases[] = {
        {"MTP: Device::Find failed:vector", true, true},
        {"MTP: IOCreatePlugInInterfaceForService(...)", true, true},
        {"MTP: could not find x.m3u in path", true, true},
        {"MTP: could not find x.mp3 in path", false, false},
        {"MTP: no mtp device found", true, false},
        {"MTP: 100% done %@ %d", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MtpRunner::errorLineHidden(QString::fromUtf8(c.line), false), c.hiddenWithoutMtp) << c.line;
        EXPECT_EQ(MtpRunner::errorLineHidden(QString::fromUtf8(c.line), true), c.hiddenWithMtp) << c.line;
    }

    MtpFixture f;
    f.sim.configure({QStringLiteral("stderr=no mtp device found"),
                     QStringLiteral("stderr=Device::Find failed:vector"),
                     QStringLiteral("stderr=odd 100% %@ line")});
    f.tc.ctx->settings().set(core::keys::Mtpdevice, true);
    EXPECT_EQ(f.runner.executeMTPCommand({QStringLiteral("device-info")}, 5, 0, false).status, MtpStatus::Ok);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.tc.ui.logLines(), (QStringList{QStringLiteral("MTP: no mtp device found"),
                                               QStringLiteral("MTP: odd 100% %@ line")}));
}

TEST(MtpRunner, QuickRunnerEndsAHangAtItsLimitAndReportsStorageErrors) {
    // The limit is shrunk for the hung client only: the one that answers gets the fixture's
    // generous limit, which a sanitized simulator starting on a busy machine never reaches.
    MtpTiming shortQuick = mtptest::fastTiming();
    shortQuick.quickLimit = 1.0;
    MtpFixture h(shortQuick);
    h.sim.configure({QStringLiteral("hang=1")});
    QElapsedTimer clock;
    clock.start();
    const MtpReply hung = h.runner.runQuickMTPCommand(QStringLiteral("storage-list"));
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_EQ(hung.status, MtpStatus::TimedOut);
    EXPECT_TRUE(hung.text.isEmpty());
    EXPECT_FALSE(h.shared.slot().isTaken());
    EXPECT_EQ(h.runner.mtpSuccessCount() + h.runner.mtpTimeoutCount(), 0); // no statistics

    MtpFixture f;
    f.sim.configure({QStringLiteral("stderr=odd 50% line")});
    const MtpReply ok = f.runner.runQuickMTPCommand(QStringLiteral("storage-list"));
    EXPECT_EQ(ok.status, MtpStatus::Ok);
    EXPECT_EQ(ok.text, QStringLiteral("65537 volume: Phone, description: Internal shared storage\n"));
    EXPECT_EQ(f.runner.mtpSuccessCount() + f.runner.mtpTimeoutCount(), 0); // no statistics
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.tc.ui.logLines().contains(QStringLiteral("odd 50% line\n")));
}

TEST(MtpRunner, DefaultTimingsAreTheProgramsOwn) {
    // Every other test shrinks the timings, so a wrong default would pass them all.
    const MtpTiming t;
    struct Row {
        const char* name;
        double value, expected;
    };
    const Row rows[] = {
        {"a cycle waits for the client", t.cycle, 1.0},
        {"pause after a timeout", t.pauseAfterTimeout, 2.0},
        {"pause before giving up", t.pauseAfterGiveUp, 2.0},
        {"pause before the next attempt", t.pauseBeforeRetry, 5.0},
        {"growth of the limit after a timeout", t.timeoutGrowth, 5.0},
        {"cap of that growth over the caller's limit", t.timeoutGrowthLimit, 20.0},
        {"a copy this close to its deadline...", t.copyPushWindow, 8.0},
        {"...gets this much more time", t.copyPush, 10.0},
        {"the quick runner's limit", t.quickLimit, 5.0},
        {"the storage-list cache", t.storageCache, 15.0},
        {"the pace of progress texts", t.progressInterval, 1.0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.value, row.expected) << row.name;
}

TEST(MtpRunner, AQuitWhileTheMainThreadWaitsAnswersStoppedAndTheSlotIsFreed) {
    MtpFixture f;
    f.sim.configure({QStringLiteral("hang=1")});
    std::optional<MtpReply> reply;
    // As in the program: the command is asked for from the running event loop, and the quit comes
    // while the main thread waits for it in a loop of its own.
    QTimer::singleShot(
        0, [&] { reply = f.runner.executeMTPCommand({QStringLiteral("storage-list")}, 60.0, 1, false); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (f.sim.commandLog().contains(QStringLiteral("storage-list"))) {
            poll.stop();
            QCoreApplication::exit(0);
        }
    });
    poll.start(20);
    QCoreApplication::exec();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, MtpStatus::Stopped);
    EXPECT_FALSE(reply->ok());
    EXPECT_TRUE(reply->text.isEmpty());

    // The quit then ends the client in the slot, as the program's shut-down does; the command,
    // still running on its queue, sees its client end and gives the slot back.
    EXPECT_TRUE(f.shared.slot().terminate());
    f.tc.ctx->queues().mtp().sync([] {});
    EXPECT_FALSE(f.shared.slot().isTaken());
    EXPECT_EQ(f.runner.mtpTimeoutCount(), 0);
}

TEST(RunAndWait, AQueueRefusingWorkAtAQuitAnswersAtOnce) {
    // The main thread's wait keeps a loop turning that only the queued work ends; a worker's wait
    // is a plain synchronous dispatch.
    platform::SerialQueue queue(QStringLiteral("com.kel-vor.Quiven.refusing"));
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto work = [ran] {
        ++*ran;
        return 7;
    };
    queue.refuseNewWork();
    EXPECT_EQ(player::mtp::waitOnQueue(queue, work, -1), -1);
    queue.stop();
    platform::SerialQueue worker(QStringLiteral("com.kel-vor.Quiven.asker"));
    EXPECT_EQ(worker.syncResult([&] { return player::mtp::waitOnQueue(queue, work, -1); }), -1);
    EXPECT_EQ(ran->load(), 0);
}

TEST(RunAndWait, AWaitOnTheMainThreadAfterTheMainLoopEndedStillEnds) {
    // After the quit, hops to the main thread are dropped: the one that would end a turning wait
    // among them. A wait asked for then (the tear-down disconnecting the player, say) must still
    // end once its work is done.
    struct LoopBack {
        ~LoopBack() { platform::setMainLoopEnded(false); }
    } loopBack;
    platform::setMainLoopEnded(true);
    platform::SerialQueue queue(QStringLiteral("com.kel-vor.Quiven.afterquit"));
    auto ran = std::make_shared<std::atomic<int>>(0);
    EXPECT_EQ(player::mtp::waitOnQueue(queue, [ran] { return ++*ran; }, -1), 1);
    EXPECT_EQ(ran->load(), 1);
}

// A sync's copy to a player that hangs in the transfer: the stop request ends its client, no
// further attempt follows and nothing is sent after it, however long the copy's limit. A command
// that is not a sync's copy or delete (a storage read) does not look at the request.
TEST(MtpRunner, AStopEndsAHungCopyAndSendsNothingAfterIt) {
    MtpFixture f;
    f.sim.configure({QStringLiteral("hang_on=put ")});
    const QString local = f.sim.localFile(QStringLiteral("song.mp3"), 20000);
    const QStringList lines{QStringLiteral("storage 65537"), QStringLiteral("mkpath \"/M/\""),
                            QStringLiteral("cd \"/M/\""), QStringLiteral("put \"%1\" \"song.mp3\"").arg(local)};
    core::SyncState& state = f.tc.ctx->syncState();
    // The stop comes once the player has the put.
    std::thread stopper([&] {
        for (int i = 0; i < 3000 && f.sim.commandLog().filter(QStringLiteral("put ")).isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.setMustStop(true);
    });
    const MtpReply copy = f.runner.executeMTPCommand(lines, 3600, 3, true, true);
    stopper.join();
    EXPECT_EQ(copy.status, MtpStatus::Stopped);
    EXPECT_EQ(copy.attempts, 1);
    EXPECT_EQ(f.sim.commandLog().last(), lines.last()) << f.sim.commandLog().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.sim.root() + QStringLiteral("/int/M/song.mp3")));
    EXPECT_EQ(f.reset.calls.load(), 0);
    EXPECT_EQ(f.runner.mtpTimeoutCount(), 0);
    EXPECT_FALSE(f.shared.slot().isTaken());

    // Once stopped, the next copy is not sent at all.
    const qsizetype ran = f.sim.commandLog().size();
    EXPECT_EQ(f.runner.executeMTPCommand(lines, 3600, 3, true, true).status, MtpStatus::Stopped);
    EXPECT_EQ(f.sim.commandLog().size(), ran);
    // A storage read goes on.
    EXPECT_EQ(f.runner.executeMTPCommand({QStringLiteral("storage-list")}, 60, 1, false).status, MtpStatus::Ok);
}
