// The quits: asked and unasked, with an MTP client running, with a sync in flight, with work that
// waits for an alert or never ends, and the application's own quit event.
#include "harness.h"

#include "platform/logging.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace {

using launchtest::Harness;

// Every system-log line while it lives.
struct SystemLog {
    SystemLog() {
        platform::setSystemLogTap([this](const QString& line) {
            QMutexLocker lock(&mutex);
            lines << line;
        });
    }
    ~SystemLog() { platform::setSystemLogTap({}); }
    QStringList all() {
        QMutexLocker lock(&mutex);
        return lines;
    }
    QMutex mutex;
    QStringList lines;
};

// A launched program with one setting changed since the load: a save shows in the stored file.
struct Running : Harness {
    Running(const QVariantMap& more = {}) {
        fileModeUser(more);
        launch();
        EXPECT_TRUE(startup->setUpRan());
        ctx->settings().set(core::keys::Cutoff, 9);
    }
    bool saved() const { return stored().value(QStringLiteral("cutoff")).toInt() == 9; }
};

TEST(Quit, TheQuestionAndItsAnswers) {
    struct Row {
        const char* name;
        bool noAskToQuit;
        int answer; // FakeUi::closed: the question's window closed
        QStringList alerts;
        bool quits;
    };
    const Row rows[] = {
        {"noAskToQuit", true, 0, {}, true},
        {"Yes", false, 0, {QStringLiteral("Quit Quiven")}, true},
        {"No", false, 1, {QStringLiteral("Quit Quiven")}, false},
        {"closed unanswered", false, testsupport::FakeUi::closed, {QStringLiteral("Quit Quiven")}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Running r({{QStringLiteral("noAskToQuit"), row.noAskToQuit}});
        r.ui.scriptAlertAnswers({row.answer});
        r.startup->quitTheApp();
        EXPECT_EQ(r.alertMessages(), row.alerts);
        EXPECT_EQ(r.endedWith.has_value(), row.quits);
        EXPECT_EQ(r.saved(), row.quits);
        EXPECT_EQ(r.ctx->syncState().mustStop(), row.quits);
        EXPECT_EQ(r.calls.contains(QStringLiteral("closeWindows")), row.quits);
        if (!row.alerts.isEmpty()) {
            EXPECT_EQ(r.ui.alerts().first().informativeText, QStringLiteral("Are you sure you want to quit Quiven?"));
        }
    }
}

TEST(Quit, YesWhileAnMtpClientRunsWarnsThenEndsTheClient) {
    Running r;
    QProcess client;
    client.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(client.waitForStarted());
    player::mtp::MtpTaskSlot& slot = r.startup->services().mtpShared().slot();
    const auto token = slot.claim();
    ASSERT_NE(token, 0u);
    slot.setProcess(token, client.processId());
    r.ui.scriptAlertAnswers({0, 0});
    r.startup->quitTheApp();
    EXPECT_EQ(r.alertMessages(), (QStringList{QStringLiteral("Quit Quiven"), QStringLiteral("Media Transfer")}));
    EXPECT_EQ(r.ui.alerts().last().informativeText,
              QStringLiteral("The Media Transfer Protocol task is still communicating to the DAP.\nQuiven will "
                             "attempt to stop it."));
    EXPECT_EQ(r.endedWith, std::optional<int>(0));
    EXPECT_TRUE(r.saved());
    // No client is left behind: it was ended, not left to run out its minute. The quit turns the
    // event loop, so the client may have been reaped already (waitForFinished is false then).
    EXPECT_TRUE(client.state() == QProcess::NotRunning || client.waitForFinished(10000));
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
}

TEST(Quit, ASyncInFlightGetsThreeSecondsThenTheQuitGoesOn) {
    SystemLog log;
    Running r;
    // The sync's unit waits behind one that holds its queue until the stop.
    core::AppContext& ctx = *r.ctx;
    std::atomic<bool> hold{true};
    ASSERT_TRUE(ctx.queues().task1().async([&] {
        while (hold.load())
            QThread::msleep(5);
    }));
    ctx.syncState().storeIsSyncing(true);
    r.startup->services().syncEngine().doSyncMain();
    ASSERT_TRUE(r.startup->services().syncEngine().syncInFlight());

    r.startup->quitTheAppOutright();
    EXPECT_TRUE(log.all().contains(QStringLiteral("Quit signal received but syncing...."))) << log.all().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ctx.syncState().mustStop());
    EXPECT_FALSE(ctx.syncState().isSyncing());
    // Nothing is saved or ended before the grace period is over.
    EXPECT_EQ(r.timerNames().filter(QStringLiteral("quitTheAppOutright")), QStringList{QStringLiteral("quitTheAppOutright@3000")});
    EXPECT_FALSE(r.endedWith.has_value());
    EXPECT_FALSE(r.saved());
    EXPECT_TRUE(r.startup->quitting());

    // The sync starts meanwhile (it would have been under way); the quit goes on all the same.
    hold = false;
    ASSERT_TRUE(r.fire(QStringLiteral("quitTheAppOutright")));
    EXPECT_EQ(r.endedWith, std::optional<int>(0));
    EXPECT_TRUE(r.saved());
    EXPECT_FALSE(r.startup->services().syncEngine().syncInFlight());
    EXPECT_FALSE(r.startup->services().sideDatabases().isOpen(1));
}

TEST(Quit, AnAlertAWorkerWaitsForIsAnsweredUnseenThenTheSidesClose) {
    Running r;
    core::AppContext& ctx = *r.ctx;
    core::SideDatabases& sides = r.startup->services().sideDatabases();
    ASSERT_TRUE(sides.openDB(1));
    std::atomic<int> answer{-2};
    std::atomic<bool> inUnit{false};
    std::atomic<bool> sideOpenAtAnswer{false};
    // A unit on side 1's connection that asks the user something once the quit has begun.
    ASSERT_TRUE(ctx.queues().stats().async([&] {
        sides.inDatabase(1, [&](platform::SqliteConnection&) {
            inUnit = true;
            while (!ctx.syncState().mustStop())
                QThread::msleep(5);
            core::Alert a;
            a.message = QStringLiteral("Card full");
            a.buttons = {QStringLiteral("Stop"), QStringLiteral("Continue")};
            int got = -1;
            platform::mainSync([&] { got = ctx.ui()->runAlert(a); });
            sideOpenAtAnswer = sides.isOpen(1);
            answer = got;
        });
    }));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return inUnit.load(); }));
    r.startup->quitTheAppOutright();
    EXPECT_EQ(r.endedWith, std::optional<int>(0));
    // Answered with its harmless first button, and nobody saw it.
    EXPECT_EQ(answer.load(), 0);
    ASSERT_EQ(r.ui.unseenAlerts().size(), 1);
    EXPECT_EQ(r.ui.unseenAlerts().first().message, QStringLiteral("Card full"));
    EXPECT_TRUE(r.ui.alerts().isEmpty());
    EXPECT_TRUE(sideOpenAtAnswer.load());
    EXPECT_FALSE(sides.isOpen(1));
    EXPECT_TRUE(r.saved());
}

TEST(Quit, WorkThatNeverEndsStillEndsTheProcessSaved) {
    Running r;
    core::AppContext& ctx = *r.ctx;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    // Deaf to the stop, as a hung library call would be.
    ASSERT_TRUE(ctx.queues().task2().async([&] {
        started = true;
        while (!release.load())
            QThread::msleep(5);
    }));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return started.load(); }));
    r.startup->quitWithinBound(std::chrono::milliseconds(300));
    EXPECT_EQ(r.endedWith, std::optional<int>(0));
    EXPECT_TRUE(r.saved());
    release = true;
}

TEST(Quit, TheApplicationsQuitEventTakesOurQuit) {
    Running r;
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return r.endedWith.has_value(); }, 5000));
    EXPECT_EQ(r.endedWith, std::optional<int>(0));
    EXPECT_TRUE(r.saved());
    EXPECT_TRUE(r.calls.contains(QStringLiteral("closeWindows")));
}

TEST(Quit, ALibrarySearchWalkingALargeHomeStopsAtItsNextFolder) {
    Running r;
    library::LibraryLocation& location = r.startup->services().library().location;
    location.waitForSearches();
    const std::optional<QStringList> before = location.spotLightLibraries();
    // Thousands of folders (a walk of a tenth of a second or more, where the quit comes within
    // a millisecond), and behind them a library file the search has not seen yet.
    const QString big = r.file(QStringLiteral("Big"));
    for (int i = 0; i < 50; ++i) {
        const QString outer = big + QStringLiteral("/d%1").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(QDir().mkpath(outer));
        for (int j = 0; j < 100; ++j)
            ASSERT_TRUE(QDir().mkdir(outer + QStringLiteral("/e%1").arg(j, 4, 10, QLatin1Char('0'))));
    }
    ASSERT_TRUE(QDir().mkpath(big + QStringLiteral("/zz")));
    ASSERT_TRUE(fixture::writeFile(big + QStringLiteral("/zz/iTunes Library.xml"), fixture::defaultLibraryXml()));

    location.queueLibrarySearch();
    r.startup->quitTheAppOutright();
    EXPECT_EQ(r.endedWith, std::optional<int>(0));
    location.waitForSearches();
    // The walk ended before it reached the new file, and left the last complete answer alone.
    EXPECT_EQ(location.spotLightLibraries(), before);
}

TEST(Quit, ASearchToolStillRunningIsEndedByTheQuit) {
    // A search tool that says nothing for a minute, and first notes its process number.
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString pidFile = tools.filePath(QStringLiteral("pid"));
    const QString locate = tools.filePath(QStringLiteral("locate"));
    ASSERT_TRUE(fixture::writeFile(locate, QStringLiteral("#!/bin/sh\necho $$ > '%1.part' && mv '%1.part' '%1'\nexec sleep 60\n")
                                               .arg(pidFile)
                                               .toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(locate, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Running r;
    library::LibraryLocation& location = r.startup->services().library().location;
    location.waitForSearches();
    location.setLocateProgram(locate);

    location.queueLibrarySearch();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFile::exists(pidFile); }, 30000));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t tool = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(tool, 0);

    r.startup->quitTheAppOutright();
    EXPECT_EQ(r.endedWith, std::optional<int>(0));
    EXPECT_TRUE(r.saved());
    // Ended and reaped by the time the quit is done: nothing of ours runs on after it (a minute
    // otherwise).
    EXPECT_NE(::kill(tool, 0), 0);
}

TEST(Quit, ALibraryStillBeingReadNeitherHoldsTheQuitNorOutlivesWhatItUses) {
    struct Row {
        const char* name;
        bool halfRead;          // the read has begun, else it waits at the file's open
        bool endsAfterTeardown; // the read ends once everything is gone, else between quit and teardown
    };
    const Row rows[] = {{"nothing read yet, ends after the quit", false, false},
                        {"half read, ends after the teardown", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int readsBefore = testsupport::libraryReadThreads();
        auto h = std::make_unique<Harness>();
        launchtest::HeldLibrary library(h->file(QStringLiteral("held-library.pipe")));
        h->nativeModeUser(library);
        const QByteArray xml = fixture::defaultLibraryXml();
        h->launch();
        ASSERT_TRUE(h->startup->libraryOpening());
        ASSERT_TRUE(platform::serveMainThreadUntil([&] { return testsupport::libraryReadThreads() == readsBefore + 1; },
                                                   std::chrono::minutes(1)));
        library.feed(xml, row.halfRead ? xml.size() / 2 : 0);
        h->ctx->settings().set(core::keys::Cutoff, 9);

        // Returns while the read is held: the quit waits for nothing the read does.
        h->startup->quitTheAppOutright();
        EXPECT_EQ(h->endedWith, std::optional<int>(0));
        const QVariantMap saved = h->stored();
        EXPECT_EQ(saved.value(QStringLiteral("cutoff")).toInt(), 9);

        if (row.endsAfterTeardown)
            h.reset();
        library.finish();
        // The read's result reaches the main thread once the quit is over, or after everything it
        // would touch is gone: it is dropped (the sanitizers see any use of what is gone).
        ASSERT_TRUE(platform::serveMainThreadUntil([&] { return testsupport::libraryReadThreads() == readsBefore; },
                                                   std::chrono::minutes(1)));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (h) {
            // Nothing taken in and nothing written after the quit's save.
            EXPECT_FALSE(h->startup->services().library().source.nativeLibrary());
            EXPECT_EQ(h->stored(), saved);
        }
    }
}

TEST(Quit, AStartWaitingForTheLibraryNeitherHoldsTheQuitNorRunsAfterIt) {
    struct Row {
        const char* name;
        bool endsAfterTeardown; // the read ends once everything is gone, else between quit and teardown
    };
    const Row rows[] = {{"the read ends after the quit", false}, {"the read ends after the teardown", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int readsBefore = testsupport::libraryReadThreads();
        auto h = std::make_unique<Harness>();
        // Outside the home, which goes with the teardown.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        launchtest::HeldLibrary library(folder.path() + QStringLiteral("/held-library.pipe"));
        // A user of the file mode just after a launch: the library file is not read yet.
        h->store({{QStringLiteral("hasShownIntro01"), true},
                  {QStringLiteral("audiophileMode"), true},
                  {QStringLiteral("defaultLibrary"), library.path()}});
        h->launch();
        ASSERT_TRUE(h->startup->setUpRan());
        syncengine::SyncEngine& engine = h->startup->services().syncEngine();
        engine.getiTunesData();
        EXPECT_TRUE(engine.startWaiting());
        ASSERT_TRUE(platform::serveMainThreadUntil([&] { return testsupport::libraryReadThreads() > readsBefore; },
                                                   std::chrono::minutes(1)));
        EXPECT_TRUE(engine.startWaiting());
        EXPECT_FALSE(engine.syncInFlight());

        // Returns while the read is held: the quit waits for nothing the read does.
        h->startup->quitTheAppOutright();
        EXPECT_EQ(h->endedWith, std::optional<int>(0));

        if (row.endsAfterTeardown)
            h.reset();
        library.feed(fixture::defaultLibraryXml(), fixture::defaultLibraryXml().size());
        library.finish();
        // The library monitor's first reload may have begun a read of the pipe of its own, after
        // the feed: it gets an empty file.
        for (int i = 0; i < 50 && testsupport::libraryReadThreads() > readsBefore; ++i) {
            platform::serveMainThreadUntil([] { return false; }, std::chrono::milliseconds(100));
            library.releaseReaders();
        }
        // The read's end reaches a start that must not run any more, or nothing at all (the
        // sanitizers see any use of what is gone).
        ASSERT_TRUE(platform::serveMainThreadUntil([&] { return testsupport::libraryReadThreads() == readsBefore; },
                                                   std::chrono::minutes(1)));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (h) {
            EXPECT_FALSE(h->startup->services().syncEngine().syncInFlight());
            EXPECT_FALSE(h->ctx->syncState().isSyncing());
            EXPECT_FALSE(h->ui.notifications().contains(QStringLiteral(
                "Starting Sync | Quiven is starting to sync your music library with your DAP")));
        }
    }
}

TEST(Quit, BeforeTheSettingsLoadNothingIsSaved) {
    Harness h;
    h.fileModeUser({{QStringLiteral("cutoff"), 7}});
    const QVariantMap before = h.stored();
    core::LaunchValues values;
    h.ctx = std::make_unique<core::AppContext>(h.home->locations(), values, &h.ui);
    h.startup = std::make_unique<app::AppStartup>(*h.ctx, app::LaunchOptions{}, h.windows,
                                                  [&h](int status) { h.endedWith = status; });
    h.startup->quitTheAppOutright();
    EXPECT_EQ(h.endedWith, std::optional<int>(0));
    EXPECT_EQ(h.stored(), before);
}

} // namespace
