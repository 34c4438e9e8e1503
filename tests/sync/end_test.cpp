// The end of a sync: what it tells, what it counts, the review request, the duplicates warning,
// and the comparison of the library with the last sync.

#include "buildinfo.h"
#include "core/syncerrors.h"
#include "enginefixture.h"
#include "platform/mainthread.h"

#include <gtest/gtest.h>

#include <utility>

#include <atomic>
#include <thread>

using enginetest::alertsNamed;
using enginetest::EngineHarness;

namespace {} // namespace

// Runs one whole sync per case and compares every place that reports its outcome: tray, progress
// lines, log, notifications, stored totals and the report. A sync counts when it ran to its end
// without errors, even if it copied nothing; an error or a stop leaves the totals as they were.
TEST(SyncEnd, ToldAndCountedByHowTheSyncWent) {
    struct Case {
        const char* what;
        qint64 bytesCopied;
        int errorsOnCard1;
        bool stopAtQuestion;
        bool cardReader;
        const char* status;
        const char* progress;
        bool counted;
        const char* done; // the last progress text
        const char* note; // the one notification of the end
    };
    const char* completed = "Completed Sync | Quiven has finished.";
    const char* withErrors =
        "Completed Sync | Quiven has finished, with 3 errors. The log window lists them.";
    const Case cases[] = {
        {"nothing copied, playlists written", 0, 0, false, false, "No music was synced. 1 playlists written.",
         "Synced 00 bytes and 1 playlists.", true, "Done.", completed},
        {"3 MiB copied", 3 << 20, 0, false, false, "Synced 03 MB", "Synced 03 MB and 1 playlists.", true,
         "Done.", completed},
        {"three errors", 100, 3, false, false, "Synced 100 bytes", "Synced 100 bytes and 1 playlists.", false,
         "Done, with 3 errors: see the log window.", withErrors},
        // Card 2 starts with its own count: card 1's errors still keep the sync from counting.
        {"three errors on card 1 of a swap", 0, 3, false, true, "No music was synced. 1 playlists written.",
         "Synced 00 bytes and 1 playlists.", false, "Done, with 3 errors: see the log window.", withErrors},
        {"stopped at the question", 0, 0, true, false, "No music was synced. 0 playlists written.",
         "Synced 00 bytes and 0 playlists.", false, "Sync stopped.",
         "Sync stopped | Quiven stopped the sync before it was complete."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness e;
        if (c.cardReader) {
            // These settings go with the card swap case. The sheet hook mounts the drive of side 2
            // when the engine shows a sheet, so the sync can go on without anybody answering.
            e.settings().set(core::keys::Cutoff, 13);
            e.settings().set(core::keys::SingleDriveSyncMode, true);
            e.ui().setSheetHook([&e](const core::Alert&) { e.drives.mount(e.drives.dapMountedDrive(2)); });
        }
        e.changes.stopAtQuestion = c.stopAtQuestion;
        // Stands in for the effect of copying to card 1: the changed bytes and the errors are put
        // straight into the engine's state when that call is recorded.
        e.calls.setHook([&](const QString& call) {
            if (call != QStringLiteral("copies 1"))
                return;
            e.state().incrimentChangedBy(c.bytesCopied);
            e.state().syncErrorCount().fetch_add(c.errorsOnCard1);
        });
        // Starting from 4 and 100 rather than zero shows both an increase and a value left alone;
        // a reset to zero would fail too.
        e.settings().set(core::keys::TotalSyncs, 4);
        e.settings().set(core::keys::TotalTransferred, 100);
        ASSERT_TRUE(e.runSync());
        const QStringList statuses = e.trayLines();
        ASSERT_FALSE(statuses.isEmpty());
        EXPECT_EQ(statuses.last(), QString::fromUtf8(c.status) + QStringLiteral(" | menuicon"));
        const QStringList progress = e.board().progressLines();
        // The totals are the last progress line but one and the verdict is the last, so both must
        // exist before they are indexed.
        ASSERT_GE(progress.size(), 2);
        EXPECT_EQ(progress.at(progress.size() - 2), QString::fromUtf8(c.progress));
        EXPECT_EQ(progress.last(), QString::fromUtf8(c.done));
        // The text names three errors, so the table may use only 0 or 3 for errorsOnCard1 unless
        // this line is built from the case.
        const QString errorLine = QStringLiteral("There were 3 errors copying files to the DAP");
        EXPECT_EQ(e.ui().logLines().contains(errorLine), c.errorsOnCard1 == 3);
        EXPECT_EQ(e.settings().get(core::keys::TotalSyncs), c.counted ? 5 : 4);
        // The total is kept in whole MiB: 3 << 20 bytes shifted right by 20 adds 3, which makes
        // 103.
        EXPECT_EQ(e.settings().get(core::keys::TotalTransferred),
                  c.counted ? 100 + (c.bytesCopied >> 20) : 100);
        EXPECT_EQ(e.settings().get(core::keys::HasSucessfullySynced), c.counted);
        // The report goes out once in every case, as checked below; this flag is what tells a
        // counted sync from the others.
        EXPECT_EQ(e.shell.lastEmailSynced.load(), c.counted ? 1 : 0);
        // Told once, reported and back to idle however it went.
        EXPECT_EQ(
            e.ui().notifications(),
            (QStringList{
                QStringLiteral("Starting Sync | Quiven is starting to sync your music library with your DAP"),
                QString::fromUtf8(c.note)}));
        EXPECT_EQ(e.calls.count(QStringLiteral("email")), 1);
        EXPECT_EQ(e.calls.count(QStringLiteral("checkVersion")), 1);
        // Four earlier syncs are too few for the review request, so it must stay away even after
        // the 3 MiB copy.
        EXPECT_FALSE(e.calls.contains(QStringLiteral("review")));
        EXPECT_EQ(
            e.board().values(core::StatusField::Progress, [](const auto& s) { return s.progress; }).last(),
            -1.0);
        EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
        EXPECT_FALSE(e.shown().spinner);
    }
}

// A sync halted by its tenth error did not complete: the end says it stopped and why, once.
TEST(SyncEnd, AHaltedSyncIsToldAsStoppedWithItsErrors) {
    EngineHarness e;
    // Built on the harness's own context, so its reports reach the same state, alerts and stop
    // flag that the running engine uses.
    core::SyncErrors errors(e.ctx());
    e.calls.setHook([&](const QString& call) {
        if (call != QStringLiteral("copies 1"))
            return;
        // All ten errors are reported within the one copy call. The tenth halts the sync, and the
        // user must see a single alert for them, not one for each.
        for (int i = 0; i < 10; ++i)
            errors.reportErrorString(QStringLiteral("No space left"), QStringLiteral("Copying a track "));
    });
    ASSERT_TRUE(e.runSync());
    EXPECT_TRUE(e.state().mustStop());
    EXPECT_EQ(alertsNamed(e.ui(), QStringLiteral("Error Syncing")), 1);
    const QStringList progress = e.board().progressLines();
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), QStringLiteral("Sync stopped after 10 errors: see the log window."));
    // The stop text has to replace the usual ending, not come in addition to it.
    EXPECT_FALSE(progress.contains(QStringLiteral("Done.")));
    EXPECT_EQ(e.ui().notifications(),
              (QStringList{QStringLiteral(
                               "Starting Sync | Quiven is starting to sync your music library with your DAP"),
                           QStringLiteral("Sync stopped | Quiven stopped the sync after 10 errors. The log "
                                          "window lists them.")}));
    EXPECT_EQ(e.shell.lastEmailSynced.load(), 0);
}

// The disconnect is told only of a card that was let go of, in the end's one notification.
TEST(SyncEnd, TheDisconnectIsToldOnlyWhenACardWasEjected) {
    struct Case {
        const char* what;
        bool autodisconnect, waitForAll, refuse;
        bool told;
    };
    // Both eject modes, at once and all at the end, run with a card that lets go and with one that
    // refuses. With the setting off nothing is ejected, whichever mode is chosen.
    const Case cases[] = {
        {"eject off", false, false, false, false},
        {"eject off, all at the end", false, true, false, false},
        {"ejected", true, false, false, true},
        {"ejected together at the end", true, true, false, true},
        {"the card refuses the eject", true, false, true, false},
        {"the card refuses the eject at the end", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness e;
        e.settings().set(core::keys::Cutoff, 26);
        e.settings().set(core::keys::Autodisconnect, c.autodisconnect);
        e.settings().set(core::keys::WaitForAllBeforeEject, c.waitForAll);
        // The end of a sync that waits for all ejects both sides, whichever it synced.
        for (int side : {1, 2})
            if (const std::optional<quint64> mount = e.drives.mountIdentity(e.drives.dapMountedDrive(side));
                mount && c.refuse)
                e.finish.refuseEjectOf(*mount);
        ASSERT_TRUE(e.runSync());
        // The eject step is called once in every case, also with the setting off or a refusing
        // card. The call alone therefore proves nothing; cardsEjected() tells whether a card was
        // let go of.
        EXPECT_EQ(e.calls.count(QStringLiteral("eject 1")), 1);
        EXPECT_EQ(e.state().cardsEjected().load() > 0, c.told);
        const QString note =
            c.told ? QStringLiteral(
                         "Quiven disconnecting DAP | Quiven has finished syncing and has disconnected "
                         "your Digital Audio Player")
                   : QStringLiteral("Completed Sync | Quiven has finished.");
        // The whole list is compared, so a disconnect note added beside the completion note,
        // instead of in its place, would fail.
        EXPECT_EQ(
            e.ui().notifications(),
            (QStringList{
                QStringLiteral("Starting Sync | Quiven is starting to sync your music library with your DAP"),
                note}));
        // A refused eject is no sync error: the last progress text is the same as after a good
        // one.
        EXPECT_EQ(e.board().progressLines().last(), QStringLiteral("Done."));
    }
}

// The setting stays on after the first good sync; the report is told how this sync went.
TEST(SyncEnd, TheReportAfterAnEarlierGoodSyncTellsThisSyncsOutcome) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "errors");
        EngineHarness e;
        // Set beforehand, so a report that took its outcome from this setting instead of from the
        // sync at hand would wrongly tell of success.
        e.settings().set(core::keys::HasSucessfullySynced, true);
        e.changes.stopAtQuestion = stop;
        e.calls.setHook([&](const QString& call) {
            if (call == QStringLiteral("copies 1"))
                e.state().syncErrorCount().fetch_add(2);
        });
        ASSERT_TRUE(e.runSync());
        EXPECT_EQ(e.calls.count(QStringLiteral("email")), 1);
        EXPECT_EQ(e.shell.lastEmailSynced.load(), 0);
        // A later sync that fails or is stopped must not take back the earlier success.
        EXPECT_TRUE(e.settings().get(core::keys::HasSucessfullySynced));
    }
}

// The first case meets every condition, and each of the others misses exactly one by the smallest
// step. The request needs more than 50 changed bytes, more than ten syncs including this one, more
// than 10000 MiB in total, and no earlier request for this version.
TEST(SyncEnd, ReviewAskedOnlyOfAHeavyUserAfterARealCopy) {
    struct Case {
        const char* what;
        qint64 bytesCopied;
        qint64 syncsBefore, transferredBefore;
        bool askedThisVersion;
        bool review;
    };
    const Case cases[] = {
        {"all above", 51, 10, 10001, false, true},
        {"changed of 50 bytes", 50, 10, 10001, false, false},
        {"the tenth sync", 51, 9, 10001, false, false},
        {"10000 MiB", 51, 10, 10000, false, false},
        {"asked for this version", 51, 10, 10001, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness e;
        e.calls.setHook([&](const QString& call) {
            if (call == QStringLiteral("copies 1"))
                e.state().incrimentChangedBy(c.bytesCopied);
        });
        e.settings().set(core::keys::TotalSyncs, c.syncsBefore);
        // The 51 or 50 bytes copied add 0 whole MiB to this total, so 10000 stays 10000 and
        // remains just below what the request needs.
        e.settings().set(core::keys::TotalTransferred, c.transferredBefore);
        // "1.0" stands for a request made in another version. It must differ from the version
        // being built, or the first case would count as already asked.
        e.settings().set(core::keys::AskedForReviewVersion,
                              c.askedThisVersion ? QStringLiteral(QUIVEN_VERSION_STRING)
                                                 : QStringLiteral("1.0"));
        ASSERT_TRUE(e.runSync());
        EXPECT_EQ(e.calls.contains(QStringLiteral("review")), c.review);
    }
}

TEST(SyncEnd, DuplicatesWarnedOnceUntilTheWarningsAreCleared) {
    EngineHarness e;
    // Every scan finds duplicates again, so the silence of the second sync can only come from the
    // stored warning flag, not from a clean library.
    e.libraryScan.duringLibraryScan = [&e] { e.state().duplicatesFound().store(true); };
    const QString title = QStringLiteral("Duplicate files for the same track were found in iTunes");
    const QString scan = QStringLiteral("libraryScan 1");
    ASSERT_TRUE(e.runSync());
    EXPECT_EQ(e.calls.count(scan), 1); // each run is a whole sync of its own
    EXPECT_EQ(alertsNamed(e.ui(), title), 1);
    EXPECT_TRUE(e.settings().get(core::keys::HasWarnedAboutiTunesDupes));
    ASSERT_TRUE(e.runSync());
    EXPECT_EQ(e.calls.count(scan), 2);
    // The counts add up over the syncs on this one harness: still 1 here means that the second
    // sync raised no alert.
    EXPECT_EQ(alertsNamed(e.ui(), title), 1);
    // The clear-warnings button.
    e.settings().set(core::keys::HasWarnedAboutiTunesDupes, false);
    ASSERT_TRUE(e.runSync());
    EXPECT_EQ(e.calls.count(scan), 3);
    EXPECT_EQ(alertsNamed(e.ui(), title), 2);
}

// Asks the comparison directly, without running a sync. Native mode always counts as changed;
// otherwise a stored date that is missing or differs from the library file's does, and so does a
// different size of the additional items.
TEST(SyncEnd, LibraryChangesInBothModes) {
    // Has to be the date the harness gives its library file, since the unchanged cases depend on
    // the two being equal.
    const QDateTime libraryDate = QDateTime::fromString(QStringLiteral("2024-06-01T10:00:00Z"), Qt::ISODate);
    struct Case {
        const char* what;
        bool native;
        QDateTime saved;
        quint64 additionalNow, additionalSaved;
        bool changed;
        // A null detail means that the row's text must be empty; it is turned into "" for the
        // comparison below.
        const char* itunesDetail;
        const char* additionalDetail;
    };
    const Case cases[] = {
        {"native mode", true, libraryDate, 0, 0, true, nullptr, nullptr},
        {"file unchanged, no additional folder", false, libraryDate, 0, 0, false, "No changes in iTunes.",
         nullptr},
        {"file unchanged, additional folder grew", false, libraryDate, 5000, 4000, true, nullptr,
         "Additional files changed"},
        {"file unchanged, additional folder the same", false, libraryDate, 5000, 5000, false,
         "No changes in iTunes.", nullptr},
        {"file changed", false, libraryDate.addSecs(60), 0, 0, true, nullptr, nullptr},
        {"no date stored", false, QDateTime(), 0, 0, true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness e;
        e.h.setNative(c.native);
        e.settings().set(core::keys::LastiTunesXMLFileDate, c.saved);
        e.settings().set(core::keys::SizeOfAdditionalItems,
                              static_cast<qint64>(c.additionalSaved));
        // The size the scan finds now, set against the stored one: 5000 against 4000 is a change
        // although the file's date is the same, 5000 against 5000 is not.
        e.libraryScan.additionalSize = c.additionalNow;
        EXPECT_EQ(e.engine->end().areChangesIniTunes(), c.changed);
        EXPECT_EQ(e.shown().row(core::StatusRow::Library).detail,
                  QString::fromUtf8(c.itunesDetail ? c.itunesDetail : ""));
        EXPECT_EQ(e.shown().row(core::StatusRow::Additional).detail,
                  QString::fromUtf8(c.additionalDetail ? c.additionalDetail : ""));
    }
}

// Each case runs two syncs on the same library. The first may be cut short or have an error, and
// must then leave no date behind; the second has nothing in its way and must store it. A date
// stored too early would make the next sync say "Nothing new" although the cards lack part of the
// library.
TEST(SyncEnd, TheLibraryDateIsRememberedOnlyOnceTheCardsHoldTheLibrary) {
    const QDateTime libraryDate = QDateTime::fromString(QStringLiteral("2024-06-01T10:00:00Z"), Qt::ISODate);
    const QString nothingNew =
        QStringLiteral("Nothing new | Quiven is ignoring the connected DAP: No changes in iTunes");
    struct Case {
        const char* what;
        // errors has a default so that the cases without errors can leave it out.
        bool stop, unwritable, remembered, errors = false;
    };
    const Case cases[] = {
        {"finished", false, false, true},
        {"stopped at the question", true, false, false},
        {"ended before the cards", false, true, false},
        {"finished with errors", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness e;
        e.changes.stopAtQuestion = c.stop;
        bool failOnce = c.errors;
        e.calls.setHook([&](const QString& call) {
            // The hook stays in place for the second sync as well. The exchange clears the flag on
            // its first use, so only the first sync gets the error.
            if (call == QStringLiteral("copies 1") && std::exchange(failOnce, false))
                e.state().syncErrorCount().fetch_add(1);
        });
        if (c.unwritable)
            e.drives.setUnwritable(e.drives.dapMountedDrive(1));
        ASSERT_TRUE(e.runSync());
        // A default QDateTime is invalid and stands for a date that was never stored.
        EXPECT_EQ(e.settings().get(core::keys::LastiTunesXMLFileDate),
                  c.remembered ? libraryDate : QDateTime());

        // The next GO on the same library: "Nothing new" only when the last sync got through.
        e.changes.stopAtQuestion = false;
        // Takes away what held up the first sync, so that the second differs from it only in what
        // was remembered.
        e.drives.setUnwritable(e.drives.dapMountedDrive(1), false);
        e.calls.clear();
        // Notifications pile up over both syncs; only those from this index on belong to the
        // second.
        const qsizetype before = e.ui().notifications().size();
        ASSERT_TRUE(e.runSync());
        EXPECT_EQ(e.ui().notifications().mid(before).contains(nothingNew), c.remembered)
            << e.ui().notifications().mid(before).join(QLatin1Char('\n')).toStdString();
        // The copy step runs in every case, even after the "Nothing new" notification.
        EXPECT_TRUE(e.calls.contains(QStringLiteral("copies 1")));
        EXPECT_EQ(e.settings().get(core::keys::LastiTunesXMLFileDate), libraryDate);
    }
}

namespace {

// Index of the last write that hid the status box; -1 when none.
qsizetype lastBoxHidden(const testsupport::BoardRecord& board) {
    const auto writes = board.writes();
    // Searches from the end for the newest match. The setter is checked besides the field, so
    // another kind of write to the status box is not taken for hiding it. The index can be
    // compared with an earlier writes().size().
    for (qsizetype i = writes.size() - 1; i >= 0; --i)
        if (writes.at(i).field == core::StatusField::StatusBox &&
            writes.at(i).setter == QLatin1String("statusBoxShown") && !writes.at(i).after.statusBox.shown)
            return i;
    return -1;
}

void turnMainLoopFor(int ms) {
    // The condition is never true, so this serves the main thread for the full time. A plain sleep
    // would hold up the delayed work the tests are waiting for.
    platform::serveMainThreadUntil([] { return false; }, std::chrono::milliseconds(ms));
}

} // namespace

TEST(SyncEnd, TheStatusAreaClearsTextsAtOnceAndTheRestLaterKeepingTheCardDetails) {
    auto timing = EngineHarness::shortTiming();
    // Long enough to look at the area before the delayed clear; the 600 ms wait further down is
    // twice that, so the clear has surely come due by then.
    timing.clearBars = std::chrono::milliseconds(300);
    EngineHarness e(timing);
    e.settings().set(core::keys::Autodisconnect, true);
    ASSERT_TRUE(e.runSync());
    EXPECT_EQ(e.shown().row(core::StatusRow::Card1).barText, QString());
    EXPECT_EQ(e.shown().row(core::StatusRow::Library).detail, QString());
    // No write has hidden the box yet: right after the sync only the texts are gone.
    EXPECT_EQ(lastBoxHidden(e.board()), -1);
    turnMainLoopFor(600);
    EXPECT_GE(lastBoxHidden(e.board()), 0);
    EXPECT_FALSE(e.shown().row(core::StatusRow::Card1).bar.shown);
    EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
    // What the card's end said stays readable after the clear.
    EXPECT_EQ(e.shown().row(core::StatusRow::Card1).detail, QStringLiteral("Cleanup..."));
}

// Starts a second sync while the clear left by the first is still pending, and holds it in its
// copy step until that clear is overdue. The clear must then leave the running sync's status area
// and its STOP button alone.
TEST(SyncEnd, ASyncStartedBeforeTheDelayedClearKeepsItsAreaAndStop) {
    auto timing = EngineHarness::shortTiming();
    timing.clearBars = std::chrono::milliseconds(300);
    EngineHarness e(timing);
    ASSERT_TRUE(e.runSync());
    // Shared between the main thread and the one that runs the hook. The hook must not run on the
    // main thread, where its wait would block the very code that releases it.
    std::atomic<bool> reached{false}, release{false};
    e.calls.setHook([&](const QString& call) {
        if (call != QStringLiteral("copies 1"))
            return;
        reached = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Starts the sync without waiting for its end, as runSync() would; the next line serves the
    // main thread until the copy step is reached.
    e.engine->getiTunesData();
    ASSERT_TRUE(platform::serveMainThreadUntil([&] { return reached.load(); }, std::chrono::seconds(20)));
    // Marks where the second sync's held phase begins. A hide with a lower index came before it
    // and is allowed, and so is -1 for none at all.
    const qsizetype started = e.board().writes().size();
    turnMainLoopFor(600);
    const qsizetype hiddenAt = lastBoxHidden(e.board());
    EXPECT_LT(hiddenAt, started) << "the first sync's clear hid the running sync's area";
    EXPECT_EQ(e.shown().go.title, QStringLiteral("STOP"));
    // Has to come before the wait for idle, since the sync cannot end while the hook holds it.
    release = true;
    ASSERT_TRUE(e.waitUntilIdle());
}
