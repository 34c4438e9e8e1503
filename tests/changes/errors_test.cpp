#include "changesfixture.h"

#include "core/appcontext.h"
#include "core/syncerrors.h"
#include "platform/format.h"
#include "support/cards.h"
#include "sync/syncerrorreports.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace changestest;
using core::SyncError;
using core::SyncErrors;

namespace {

const QString kGone1 = QStringLiteral("DAP drive has been unexpectedly disconnected!");
const QString kGone2 = QStringLiteral("DAP drive has unexpectedly been disconnected!");
const QString kTooMany = QStringLiteral("Too many errors have occurred, something is wrong.");

QString haltText(const QString& reason) {
    return QStringLiteral("Quiven is halting this sync session:\n\n") + reason +
           QStringLiteral(
               "\n\nWe recommend stopping, rebooting the DAC and reconnecting it before trying again.");
}

struct ErrorsFixture : ChangesFixture {
    SyncErrors errors{*tc.ctx};
    // The same reports as the card loops make them, by errno alone.
    syncengine::SyncErrorReports cardReports{
        errors, [](int side) { return side == 1 ? QStringLiteral("MY_CARD") : QStringLiteral("%@ 100%"); }};
    // Lets posted alerts arrive; they are never waited for by the reporter.
    void settle() {
        testsupport::processEventsUntil([] { return false; }, 100);
    }
};

} // namespace

TEST_F(ErrorsFixture, ErrnoDecidesTheHalt) {
    struct Case {
        int code;
        qint64 before;  // errors already counted in this sync
        QString reason; // empty: no halt
    };
    // The disconnect tests read the errno, never the text; the tenth error wins over them.
    const Case cases[] = {
        {EIO, 0, kGone1},        {ENXIO, 0, kGone2}, {ENODEV, 0, kGone2}, {ENOTCONN, 0, kGone2},
        {EACCES, 0, QString()},  {0, 0, QString()},  {EIO, 9, kTooMany},  {ENOTCONN, 9, kTooMany},
        {EACCES, 9, kTooMany},   {0, 9, kTooMany},   {EIO, 10, kGone1},   {ENODEV, 10, kGone2},
        {EACCES, 10, QString()}, {0, 10, QString()},
    };
    for (const bool fromCardLoops : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.code) + " after " + std::to_string(c.before) +
                         (fromCardLoops ? " from the card loops" : ""));
            tc.ctx->syncState().setMustStop(false);
            tc.ctx->syncState().syncErrorCount() = int(c.before);
            const int alertsBefore = int(tc.ui.alerts().size());
            const int linesBefore = int(tc.ui.logLines().size());
            if (fromCardLoops)
                cardReports.reportError(c.code, QStringLiteral("Copying %@ to %@"));
            else
                errors.reportError(SyncError::fromErrno(c.code), QStringLiteral("Copying %@ to %@"));
            // The flag is up as the report returns, before anyone has seen the alert.
            EXPECT_EQ(tc.ctx->syncState().mustStop(), !c.reason.isEmpty());
            EXPECT_EQ(tc.ctx->syncState().syncErrorCount().load(), c.before + 1);
            settle();
            const QString description =
                c.code ? QString::fromLocal8Bit(strerror(c.code)) : QStringLiteral("Unknown");
            ASSERT_EQ(tc.ui.logLines().size(), linesBefore + 1);
            // The operation text is shown as it is, never read as a format.
            EXPECT_EQ(tc.ui.logLines().last(), QStringLiteral("#ERROR:  Copying %@ to %@  ") + description);
            ASSERT_EQ(tc.ui.alerts().size(), alertsBefore + (c.reason.isEmpty() ? 0 : 1));
            if (!c.reason.isEmpty()) {
                const core::Alert a = tc.ui.alerts().last();
                EXPECT_EQ(a.message, QStringLiteral("Error Syncing"));
                EXPECT_EQ(a.informativeText, haltText(c.reason));
                EXPECT_EQ(a.buttons, QStringList{QStringLiteral("OK")});
            }
        }
}

TEST_F(ErrorsFixture, TextErrorsHaltOnlyAtTheTenth) {
    for (int i = 1; i <= 11; ++i) {
        // A text that names a lost drive is not searched: only the count halts.
        errors.reportErrorString(QStringLiteral("Input/output error"),
                                 QStringLiteral("Out of space copying a to b"));
        EXPECT_EQ(tc.ctx->syncState().mustStop(), i >= 10) << i;
    }
    settle();
    EXPECT_EQ(tc.ui.logLines().size(), 11);
    EXPECT_EQ(tc.ui.logLines().first(),
              QStringLiteral("#ERROR:  Out of space copying a to b  Input/output error"));
    ASSERT_EQ(tc.ui.alerts().size(), 1);
    EXPECT_EQ(tc.ui.alerts().first().informativeText, haltText(kTooMany));
    EXPECT_EQ(SyncErrors::fileWithoutFile(QStringLiteral("file:///a/file://b")), QStringLiteral("/a/b"));
    EXPECT_EQ(SyncErrors::fileWithoutFile(QStringLiteral("/plain")), QStringLiteral("/plain"));
}

TEST_F(ErrorsFixture, FileErrorsAreCountedButNeverBringTheHaltCloser) {
    // Fifteen files the player will not delete, from the sync's reports and from the card loops'.
    for (int i = 1; i <= 15; ++i) {
        if (i % 2)
            errors.reportFileError(QStringLiteral("The player refused the delete."),
                                   QStringLiteral("Deleting x"));
        else
            cardReports.reportFileError(QStringLiteral("The player refused the delete."),
                                        QStringLiteral("Deleting x"));
        EXPECT_FALSE(tc.ctx->syncState().mustStop()) << i;
    }
    EXPECT_EQ(tc.ctx->syncState().syncErrorCount().load(), 15);
    // The halt still comes at the tenth error of another kind, not before and not never.
    for (int i = 1; i <= 10; ++i) {
        errors.reportErrorString(QStringLiteral("The player refused the copy."), QStringLiteral("Copying y"));
        EXPECT_EQ(tc.ctx->syncState().mustStop(), i == 10) << i;
    }
    EXPECT_EQ(tc.ctx->syncState().syncErrorCount().load(), 25);
    settle();
    EXPECT_EQ(tc.ui.logLines().size(), 25);
    EXPECT_EQ(tc.ui.logLines().first(),
              QStringLiteral("#ERROR:  Deleting x  The player refused the delete."));
    ASSERT_EQ(tc.ui.alerts().size(), 1);
    EXPECT_EQ(tc.ui.alerts().first().informativeText, haltText(kTooMany));
}

TEST_F(ErrorsFixture, FileErrorsBetweenParallelReportsLeaveExactlyOneHalt) {
    // Nine threads, each with one error that may halt among four file errors: nine such errors in
    // all, and no halt however the reports interleave.
    std::vector<std::thread> threads;
    for (int t = 0; t < 9; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 5; ++i) {
                if (i == t % 5)
                    errors.reportError(SyncError::fromErrno(EACCES), QStringLiteral("Copying"));
                else
                    errors.reportFileError(QStringLiteral("refused"), QStringLiteral("Deleting"));
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(tc.ctx->syncState().mustStop());
    errors.reportError(SyncError::fromErrno(EACCES), QStringLiteral("Copying"));
    EXPECT_TRUE(tc.ctx->syncState().mustStop());
    settle();
    EXPECT_EQ(tc.ctx->syncState().syncErrorCount().load(), 46);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.logLines().size() == 46; }));
    ASSERT_EQ(tc.ui.alerts().size(), 1);
}

TEST_F(ErrorsFixture, EightThreadsPassingTenRaiseOneAlert) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 3; ++i)
                errors.reportError(SyncError::fromErrno(EACCES), QStringLiteral("Copying"));
        });
    for (auto& t : threads)
        t.join();
    settle();
    EXPECT_EQ(tc.ctx->syncState().syncErrorCount().load(), 24);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.logLines().size() == 24; }));
    ASSERT_EQ(tc.ui.alerts().size(), 1);
    EXPECT_EQ(tc.ui.alerts().first().informativeText, haltText(kTooMany));
}

TEST_F(ErrorsFixture, AHaltInsideASideUnitWhileTheMainThreadClosesThatSide) {
    // A copy loop reports from inside its side's unit of work; meanwhile the main thread closes
    // that side, which waits for the unit. A report that waited for the main thread would hang.
    std::atomic<bool> inUnit{false}, reported{false};
    std::thread copyLoop([&] {
        db.inDatabase(1, [&](platform::SqliteConnection&) {
            inUnit = true;
            // Time for the main thread to be inside its close, waiting for this unit.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            errors.reportError(SyncError::fromErrno(EIO), QStringLiteral("Copying"));
            reported = true;
        });
    });
    while (!inUnit)
        std::this_thread::yield();
    db.closeDB(1); // on the main thread, waiting for the unit
    copyLoop.join();
    EXPECT_TRUE(reported.load());
    EXPECT_TRUE(tc.ctx->syncState().mustStop());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.alerts().size() == 1; }));
    EXPECT_EQ(tc.ui.alerts().first().informativeText, haltText(kGone1));
}

TEST_F(ErrorsFixture, AWriteToACardWhoseDaemonEndedHaltsTheSync) {
    QUIVEN_REQUIRE_CARDS();
    testsupport::Card card(tc.home.path(), testsupport::Card::exfat(QStringLiteral("MY_CARD")));
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    ASSERT_TRUE(card.mount(tc.home.path() + QStringLiteral("/media/MY_CARD"))) << card.error().toStdString();
    const QByteArray path = QFile::encodeName(card.mountPoint() + QStringLiteral("/song.mp3"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray data(4096, 'x');
    EXPECT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    // The file-system daemon ends while the copy has its file open.
    ASSERT_TRUE(card.killDaemon());
    int writeErrno = 0;
    std::thread copyLoop([&] {
        if (::write(fd, data.constData(), size_t(data.size())) >= 0)
            return;
        writeErrno = errno;
        errors.reportError(SyncError::fromErrno(writeErrno),
                           platform::fmt(QStringLiteral("Copying %@ to %@"),
                                         QStringLiteral("/home/tester/song.mp3"),
                                         QString::fromLocal8Bit(path)));
    });
    copyLoop.join();
    ::close(fd);
    EXPECT_EQ(writeErrno, ENOTCONN);
    EXPECT_TRUE(tc.ctx->syncState().mustStop());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.alerts().size() == 1; }));
    EXPECT_EQ(tc.ui.alerts().first().informativeText, haltText(kGone2));
}

TEST_F(ErrorsFixture, WorkStillQueuedForAReporterThatIsGoneIsDropped) {
    // A halt's alert is handed to the main thread and never waited for; the service that posted it
    // is torn down before the main loop gets to it. The marking's progress lines go to the board,
    // which outlives both, as they are written: nothing of the marking's comes after it has gone.
    qsizetype written = 0;
    {
        SyncErrors reporter(*tc.ctx);
        syncengine::ChangeMarking ownMarking(*tc.ctx, db, drives, kept);
        std::thread worker([&] {
            ownMarking.markMovedItemsInDatabase(1); // shows its progress lines
            reporter.reportError(SyncError::fromErrno(EIO), QStringLiteral("Copying"));
        });
        worker.join();
        EXPECT_TRUE(tc.ctx->syncState().mustStop());
        EXPECT_FALSE(tc.board.progressLines().isEmpty());
        written = tc.board.writes().size();
    }
    settle();
    EXPECT_TRUE(tc.ui.alerts().isEmpty());
    EXPECT_EQ(tc.board.writes().size(), written);
}

// A card without room: the halt that follows keeps its own text and adds, in a paragraph per card,
// which card ran out of space (a name that looks like a format is shown as it is), then what the
// card-reader swap says of the cards. A new sync forgets the full cards.
TEST_F(ErrorsFixture, AHaltSaysWhichCardRanOutOfSpace) {
    QString readerNote;
    errors.setHaltNotes(
        [&readerNote] { return readerNote.isEmpty() ? QStringList() : QStringList{readerNote}; });
    struct Case {
        const char* name;
        QList<int> full;
        int code; // of the report that halts
        QString reader;
        QString added; // after the halt's own text
    };
    const Case cases[] = {
        {"no card full", {}, 0, QString(), QString()},
        {"card 1", {1}, 0, QString(), QStringLiteral("\n\nCard 1 (MY_CARD) ran out of space.")},
        {"both, and a pulled card",
         {2, 1},
         ENODEV,
         QStringLiteral("The card reader holds no card."),
         QStringLiteral("\n\nCard 1 (MY_CARD) ran out of space.\n\nCard 2 (%@ 100%) ran out of space."
                        "\n\nThe card reader holds no card.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cardReports.newSync();
        tc.ctx->syncState().setMustStop(false);
        tc.ctx->syncState().syncErrorCount() = c.code ? 0 : 9;
        readerNote = c.reader;
        for (int side : c.full)
            cardReports.cardFull(side);
        const qsizetype alerts = tc.ui.alerts().size();
        if (c.code)
            cardReports.reportError(c.code, QStringLiteral("Copying a to b"));
        else
            cardReports.reportErrorString(QStringLiteral("Out of space"), QStringLiteral("Copying a to b"));
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.alerts().size() == alerts + 1; }));
        EXPECT_EQ(tc.ui.alerts().last().informativeText, haltText(c.code ? kGone2 : kTooMany) + c.added);
    }
    // Full in the last sync, not in this one.
    cardReports.newSync();
    readerNote.clear();
    tc.ctx->syncState().syncErrorCount() = 9;
    cardReports.reportErrorString(QStringLiteral("Final copied file size different"),
                                  QStringLiteral("Copying"));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tc.ui.alerts().size() == 4; }));
    EXPECT_EQ(tc.ui.alerts().last().informativeText, haltText(kTooMany));
    errors.setHaltNotes({});
}
