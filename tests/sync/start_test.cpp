// The way into a sync: a start put off while the sizes are calculated or the library is still
// read, refused while the player question is open, turned into a stop while a sync runs, and the
// two expert questions.

#include "enginefixture.h"
#include "support/heldlibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

using enginetest::EngineHarness;

namespace {

QStringList alertMessages(const testsupport::FakeUi& ui) {
    QStringList out;
    for (const core::Alert& a : ui.alerts())
        out << a.message;
    return out;
}

// Turns the main loop for a while, for what must not happen.
void settle(int ms) {
    testsupport::processEventsUntil([] { return false; }, ms);
}

const QString kLibraryWait = QStringLiteral("Waiting for the music library to load before syncing...");

// The library as a launch has it: nothing taken in yet, the file to read at `path`.
void nothingReadYet(EngineHarness& e, const QString& path) {
    e.h.lib->source.setLibraryXmlDictionary(nullptr);
    e.h.lib->source.setLibraryLoaded(QStringLiteral("NO"));
    e.h.lib->source.setLibraryXmlPath(path);
}

// The library file the Music app would write, cut off in the middle of its tracks.
QByteArray truncatedLibrary() {
    const QByteArray xml = fixture::defaultLibraryXml();
    return xml.left(xml.indexOf("<key>Playlists</key>") / 2);
}

// The calculation ends: the sync that waited for it runs once, and counts.
void endCalculationAndExpectOneSync(EngineHarness& e) {
    e.state().sizesCalculating().store(false);
    e.sizesQueued.store(false);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return e.calls.contains(QStringLiteral("email")); }));
    ASSERT_TRUE(e.waitUntilIdle());
    EXPECT_FALSE(e.engine->startWaiting());
    EXPECT_EQ(e.calls.count(QStringLiteral("checkForScripts")), 1);
    EXPECT_EQ(e.calls.count(QStringLiteral("copies 1")), 1);
    EXPECT_EQ(e.ui().notifications().count(QStringLiteral("Completed Sync | Quiven has finished.")), 1);
    EXPECT_EQ(e.shell.lastEmailSynced.load(), 1);
    EXPECT_EQ(e.settings().get(core::keys::TotalSyncs), 1);
    EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
}

} // namespace

TEST(SyncStart, WaitsForTheSizeCalculationAndRetriesUntilItEnds) {
    // A calculation is marked only once it runs; between its timer and its run it is queued.
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "queued, not yet marked");
        EngineHarness e;
        (running ? e.state().sizesCalculating() : e.sizesQueued).store(true);
        e.engine->getiTunesData();
        // GO still reads "GO" while the start waits, so a person presses it again: the presses
        // join the waiting start instead of each scheduling a start that stops the other's sync.
        settle(60);
        e.engine->getiTunesData();
        e.engine->getiTunesData();
        // Several retries go by: nothing starts and the button keeps its look.
        settle(300);
        EXPECT_FALSE(e.calls.contains(QStringLiteral("checkForScripts")));
        EXPECT_TRUE(
            e.board().values(core::StatusField::Go, [](const auto& s) { return s.go.title; }).isEmpty());
        EXPECT_FALSE(e.engine->syncInFlight());
        EXPECT_TRUE(e.engine->startWaiting());

        endCalculationAndExpectOneSync(e);
    }
}

TEST(SyncStart, ACalculationQueuedAfterGoPutsTheSyncOffUntilItEndsInsteadOfEndingIt) {
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running when the sync's turn comes" : "queued when the sync's turn comes");
        EngineHarness e;
        // "task1" is held so that GO is dispatched first and the calculation comes before its turn.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        ASSERT_TRUE(e.ctx().queues().task1().async([released] { released.wait(); }));
        auto releaseTask1 = qScopeGuard([&release] { release.set_value(); });
        e.engine->getiTunesData();
        EXPECT_TRUE(e.engine->syncInFlight());
        (running ? e.state().sizesCalculating() : e.sizesQueued).store(true);
        releaseTask1.dismiss();
        release.set_value();

        // The unit hands the start back to the main thread, which does not turn here: from the
        // moment the unit leaves the flight the start already counts as waiting, or whoever waits
        // for the sync would take that moment for its end.
        QDeadlineTimer deadline(30000);
        while (e.engine->syncInFlight() && !deadline.hasExpired())
            QThread::msleep(1);
        ASSERT_FALSE(e.engine->syncInFlight());
        EXPECT_TRUE(e.engine->startWaiting());

        // The sync's turn: it does not begin, tells nothing and keeps the button at "STOP".
        ASSERT_TRUE(e.waitUntilIdle());
        settle(200);
        EXPECT_FALSE(e.calls.contains(QStringLiteral("checkForScripts")));
        EXPECT_FALSE(e.calls.contains(QStringLiteral("email")));
        EXPECT_FALSE(e.ui().notifications().contains(QStringLiteral("Completed Sync | Quiven has finished.")))
            << e.ui().notifications().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(e.shown().go.title, QStringLiteral("STOP"));
        EXPECT_FALSE(e.engine->syncInFlight());
        EXPECT_TRUE(e.engine->startWaiting());

        endCalculationAndExpectOneSync(e);
    }
}

TEST(SyncStart, RefusedWhileThePlayerQuestionIsOpen) {
    EngineHarness e;
    e.state().profileQuestionOpen().store(true);
    e.engine->getiTunesData();
    settle(200);
    EXPECT_TRUE(e.calls.all().isEmpty());
    EXPECT_FALSE(e.engine->syncInFlight());
    EXPECT_TRUE(e.ui().alerts().isEmpty());
}

TEST(SyncStart, GoDuringASyncStopsItAndStartsNoOther) {
    EngineHarness e;
    // The user presses GO again while the sync waits at its question.
    e.calls.setHook([&e](const QString& call) {
        if (call != QStringLiteral("ask"))
            return;
        platform::mainAsync([&e] { e.engine->getiTunesData(); });
        while (!e.state().mustStop())
            QThread::msleep(2);
    });
    ASSERT_TRUE(e.runSync());
    EXPECT_EQ(e.calls.count(QStringLiteral("libraryScan 1")), 1);
    EXPECT_FALSE(e.calls.contains(QStringLiteral("moves 1")));
    EXPECT_FALSE(e.state().isSyncing());
    EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
    EXPECT_EQ(e.shown().go.enabled, true);
}

TEST(SyncStart, ExpertQuestionsOnlyWithOptionAloneOnTheMainThread) {
    struct Case {
        const char* what;
        bool option, control, fromWorker;
        std::initializer_list<int> answers;
        QStringList alerts;
        bool cleared;
        QVariant findMovedFiles;
    };
    const QString clean = QStringLiteral("Do a clean Sync?");
    const QString cleared = QStringLiteral("Database Cleared");
    const QString moved = QStringLiteral("Re-copy Moved Files?");
    const Case cases[] = {
        {"Option, Yes and Yes", true, false, false, {1, 0, 1}, {clean, cleared, moved}, true, false},
        {"Option, No and No", true, false, false, {0, 0}, {clean, moved}, false, true},
        {"Option and Control", true, true, false, {}, {}, false, QVariant()},
        {"automatic start with Option", true, false, true, {}, {}, false, QVariant()},
        {"no keys", false, false, false, {}, {}, false, QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness e;
        e.settings().clear(core::keys::FindMovedFiles);
        e.ui().scriptAlertAnswers(c.answers);
        const syncengine::GoModifiers keys{c.option, c.control};
        if (c.fromWorker) {
            std::thread monitor([&] { e.engine->getiTunesDataSync(keys); });
            monitor.join();
        } else {
            e.engine->getiTunesData(keys);
        }
        ASSERT_TRUE(e.waitUntilIdle());
        EXPECT_EQ(alertMessages(e.ui()), c.alerts);
        // The reset ran before the sync it was asked for.
        EXPECT_EQ(e.calls.contains(QStringLiteral("dbReset")), c.cleared);
        if (c.cleared) {
            EXPECT_LT(e.calls.indexOf(QStringLiteral("dbReset")),
                      e.calls.indexOf(QStringLiteral("checkForScripts")));
        }
        EXPECT_EQ(e.settings().value(core::keys::FindMovedFiles), c.findMovedFiles);
        EXPECT_EQ(e.calls.count(QStringLiteral("libraryScan 1")), 1);
    }
}

TEST(SyncStart, GoWhileTheLibraryIsStillReadWaitsForTheReadThenSyncsWhatItRead) {
    struct Row {
        const char* what;
        bool readUnderWay; // else nobody reads the file yet, and the start reads it itself
    };
    for (const Row row : {Row{"a read under way", true}, Row{"no read yet", false}}) {
        SCOPED_TRACE(row.what);
        EngineHarness e;
        testsupport::HeldLibrary held(e.h.tc.home.path() + QStringLiteral("/Music/held library.xml"));
        nothingReadYet(e, held.path());
        // Music in the additional folder lets a sync go on without playlists: the way a library
        // not yet read used to empty the player.
        e.libraryScan.additionalSize = 4096;
        if (row.readUnderWay)
            e.h.lib->access.loadItunesDataFromLocation(held.path());
        qsizetype playlistsAtScan = -1;
        e.calls.setHook([&e, &playlistsAtScan](const QString& call) {
            if (call == QStringLiteral("libraryScan 1"))
                playlistsAtScan = e.h.lib->playlists.playlistIDs(true).value_or(QStringList()).size();
        });

        e.engine->getiTunesData();
        settle(100);
        // GO still reads "GO": pressed again, it joins the waiting start.
        e.engine->getiTunesData();
        settle(200);
        EXPECT_TRUE(e.h.lib->access.readingLibrary());
        EXPECT_FALSE(e.calls.contains(QStringLiteral("checkForScripts")));
        EXPECT_FALSE(e.engine->syncInFlight());
        EXPECT_TRUE(e.engine->startWaiting());
        EXPECT_EQ(e.shown().progressText, kLibraryWait);
        EXPECT_EQ(e.shown().go.title, QStringLiteral("Loading library..."));
        EXPECT_TRUE(e.ui().alerts().isEmpty());

        held.feed(fixture::defaultLibraryXml(), fixture::defaultLibraryXml().size());
        held.finish();
        ASSERT_TRUE(
            testsupport::processEventsUntil([&] { return e.calls.contains(QStringLiteral("email")); }));
        ASSERT_TRUE(e.waitUntilIdle());
        EXPECT_FALSE(e.engine->startWaiting());
        EXPECT_TRUE(e.ui().alerts().isEmpty()) << alertMessages(e.ui()).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(e.calls.count(QStringLiteral("checkForScripts")), 1);
        EXPECT_EQ(e.calls.count(QStringLiteral("libraryScan 1")), 1);
        // The scan read the library the read gave, with its playlists.
        EXPECT_GT(playlistsAtScan, 0);
        EXPECT_EQ(e.settings().get(core::keys::TotalSyncs), 1);
        // The start's own read counts as the library loaded, as the monitor's does.
        if (!row.readUnderWay) {
            EXPECT_EQ(e.h.lib->source.libraryLoaded(), QStringLiteral("YES"));
        }
    }
}

TEST(SyncStart, AStartWhoseLibraryCannotBeReadEndsWithTheErrorAndSyncsNothing) {
    struct Row {
        const char* what;
        bool pipe; // a file cut short, fed through the pipe the test holds; else no file at all
    };
    for (const Row row : {Row{"a damaged file", true}, Row{"no file", false}}) {
        SCOPED_TRACE(row.what);
        EngineHarness e;
        const QString path = e.h.tc.home.path() + QStringLiteral("/Music/held library.xml");
        std::optional<testsupport::HeldLibrary> held;
        if (row.pipe) {
            held.emplace(path);
            nothingReadYet(e, path);
            e.h.lib->access.loadItunesDataFromLocation(path);
        } else {
            nothingReadYet(e, path);
        }
        e.libraryScan.additionalSize = 4096;
        e.engine->getiTunesData();
        if (held) {
            settle(100);
            EXPECT_TRUE(e.engine->startWaiting());
            EXPECT_EQ(e.shown().go.title, QStringLiteral("Loading library..."));
            held->feed(truncatedLibrary(), truncatedLibrary().size());
            held->finish();
        }
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !e.ui().alerts().isEmpty(); }));
        settle(100);
        ASSERT_EQ(alertMessages(e.ui()), QStringList{QStringLiteral("Can not read the iTunes Library")});
        const QString text = e.ui().alerts().first().informativeText;
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("Quiven could not read your music library, so the sync did "
                                           "not start and nothing on your DAP was changed.\n\n") +
                            path + QStringLiteral(" (")))
            << text.toStdString();
        EXPECT_TRUE(e.ui()
                        .logLines()
                        .filter(QStringLiteral("#ERROR:  The music library could not be read: "))
                        .size() == 1)
            << e.ui().logLines().join(QLatin1Char('\n')).toStdString();
        // Nothing began: no sync, no end of one, nothing counted, GO as it was.
        EXPECT_FALSE(e.calls.contains(QStringLiteral("checkForScripts")));
        EXPECT_FALSE(e.calls.contains(QStringLiteral("email")));
        EXPECT_FALSE(e.engine->syncInFlight());
        EXPECT_FALSE(e.engine->startWaiting());
        EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
        EXPECT_EQ(e.shown().progressText,
                  QStringLiteral("Sync not started: the music library could not be read."));

        // Once the file is whole, GO reads it and syncs.
        held.reset();
        ASSERT_TRUE(fixture::writeFile(path, fixture::defaultLibraryXml()));
        e.engine->getiTunesData();
        ASSERT_TRUE(
            testsupport::processEventsUntil([&] { return e.calls.contains(QStringLiteral("email")); }));
        ASSERT_TRUE(e.waitUntilIdle());
        EXPECT_EQ(e.ui().alerts().size(), 1);
        EXPECT_EQ(e.calls.count(QStringLiteral("libraryScan 1")), 1);
        EXPECT_EQ(e.settings().get(core::keys::TotalSyncs), 1);
    }
}

TEST(SyncStart, ATeardownWhileAStartWaitsForTheLibraryNeitherWaitsForTheReadNorOutlivesIt) {
    // Outside the harness's home, which goes with it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    testsupport::HeldLibrary held(folder.path() + QStringLiteral("/library.xml"));
    const int readsBefore = testsupport::libraryReadThreads();
    {
        EngineHarness e;
        nothingReadYet(e, held.path());
        e.engine->getiTunesData();
        settle(100);
        ASSERT_TRUE(e.engine->startWaiting());
        ASSERT_TRUE(e.h.lib->access.readingLibrary());
        // The engine and the library go while the read waits at the pipe's open.
    }
    // The read ends after everything it would report to is gone: its result is dropped, and the
    // start it held never runs (the sanitizers see any use of what is gone).
    held.feed(fixture::defaultLibraryXml(), fixture::defaultLibraryXml().size());
    held.finish();
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return testsupport::libraryReadThreads() == readsBefore; }, 60000));
    settle(100);
}
