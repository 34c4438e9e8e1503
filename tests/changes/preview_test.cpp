/*
 * Checks the preview of pending card changes at three levels, on one small marked library and
 * card. The first test reads rows, texts and colours straight from the controller. The second
 * opens the real window on such a controller and gives each of three answers, following each one
 * to the controller, the sync's stop flag and a semaphore. The third runs the permission gate on a
 * worker thread while the main thread keeps processing events, since the window has to be drawn
 * and clicked there while the worker is blocked.
 */
#include "changesfixture.h"

#include "app/changes/changeswindow.h"
#include "app/wiring/qtuiport.h"
#include "core/appcontext.h"
#include "platform/dispatch.h"
#include "sync/changepreviewcontroller.h"
#include "sync/permissiongate.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <thread>

using namespace changestest;
using syncengine::ChangePreviewController;
using Answer = core::ChangePreview::Answer;
using Colour = core::ChangePreview::Colour;

namespace {

struct PreviewFixture : ChangesFixture {
    PreviewFixture() {
        // A marked card: a copy, a move, a delete and a file left alone.
        set(core::keys::DAPDirectory, QString());
        library(QStringLiteral("Music/Artist/Album/new.mp3"), 3 * 1024 * 1024);
        // The same name and size under different folders on the two sides is what comes out as a
        // single Rename/Move row, not a copy plus a delete.
        library(QStringLiteral("Music/Artist/Album/moved.mp3"), 4096);
        card(QStringLiteral("Music/Old/moved.mp3"), 4096);
        card(QStringLiteral("Music/<b>Old & new<b>/gone.mp3"), 1000);
        // Path and size agree on both sides, so this file yields no row: four files are set up,
        // but the tests expect three rows.
        library(QStringLiteral("Music/Artist/Album/same.mp3"), 10);
        card(QStringLiteral("Music/Artist/Album/same.mp3"), 10);
        // Has to follow the library and card entries above, because the marks come from comparing
        // the two sides.
        markAll();
    }

    // Each call builds a fresh controller over the same database and the same semaphore. It does
    // not call setupData(), so a test that reads rows without opening a window must do that itself
    // first.
    std::shared_ptr<ChangePreviewController> controller(bool batchShown = false) {
        ChangePreviewController::Setup setup;
        setup.message =
            QStringLiteral("Quiven is about to make the following changes: 03 MB will be copied. ");
        setup.titles = {QStringLiteral("<i>MY_CARD</i>"), QStringLiteral("OTHER")};
        setup.batchCheckboxShown = batchShown;
        return std::make_shared<ChangePreviewController>(*tc.ctx, db, setup, answered);
    }

    // Starts at zero, so a wait succeeds only after an answer has signalled it. Shared ownership
    // lets the controller keep it as well.
    std::shared_ptr<platform::Semaphore> answered = std::make_shared<platform::Semaphore>(0);
};

// What one row should show. A single colour is enough because the three columns of a row must
// agree.
struct Cells {
    QString path, operation, size;
    Colour colour;
};

} // namespace

TEST_F(PreviewFixture, CellsFromTheMarkedDatabase) {
    auto c = controller();
    c->setupData();
    // Only card 1 has been marked; cards 2 and 3 check that a card without changes counts zero
    // rows.
    ASSERT_EQ(c->rowCount(1), 3);
    EXPECT_EQ(c->rowCount(2), 0);
    EXPECT_EQ(c->rowCount(3), 0);
    // In key order; the last three parts of each path; every column in its operation's colour.
    const Cells want[] = {
        {QStringLiteral("Music/<b>Old & new<b>/gone.mp3"), QStringLiteral("Delete from DAP"),
         QStringLiteral("1000 bytes"), Colour::Red},
        // A move names the card file it takes as well as where it goes.
        {QStringLiteral("Music/Old/moved.mp3 -> Artist/Album/moved.mp3"), QStringLiteral("Rename/Move"),
         QStringLiteral("04 KB"), Colour::Blue},
        {QStringLiteral("Artist/Album/new.mp3"), QStringLiteral("Copy to DAP"), QStringLiteral("03 MB"),
         Colour::Green},
    };
    // The order fits the full target paths: '<' sorts before 'A', then moved.mp3 before new.mp3.
    // Music/Artist/Album/new.mp3 has four parts and loses "Music", while the deleted file's path
    // has exactly three and stays whole. Sizes are scaled by 1024 and padded to two digits, so
    // 4096 gives "04 KB", but 1000 stays in bytes.
    for (qint64 row = 0; row < 3; ++row) {
        const QString got[] = {c->cell(1, row, 0).text, c->cell(1, row, 1).text, c->cell(1, row, 2).text};
        EXPECT_EQ(got[0], want[row].path) << row;
        EXPECT_EQ(got[1], want[row].operation) << row;
        EXPECT_EQ(got[2], want[row].size) << row;
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(c->cell(1, row, column).colour, want[row].colour) << row << " " << column;
    }
    // Past the end: no cell.
    EXPECT_FALSE(c->cell(1, 3, 0).present);
    // Card 2 has no rows, so even row 0 is past its end.
    EXPECT_FALSE(c->cell(2, 0, 1).present);
    EXPECT_EQ(ChangePreviewController::colourFor(QStringLiteral("Force Update")), Colour::Green);
    EXPECT_EQ(ChangePreviewController::colourFor(QStringLiteral("Tombstone")), Colour::Red);
    // An empty operation falls back to the ordinary label colour.
    EXPECT_EQ(ChangePreviewController::colourFor(QString()), Colour::Label);

    // The count is read once per set-up: a change after it shows at the next set-up.
    db.inDatabase(1, [](platform::SqliteConnection& d) {
        // There is no where clause, so the file that was left alone becomes pending too and the
        // count must rise above 3 once it is read again.
        d.executeUpdate(QStringLiteral("update items set MustUpdate=1"));
    });
    EXPECT_EQ(c->rowCount(1), 3);
    c->setupData();
    EXPECT_GT(c->rowCount(1), 3);

    // The batch checkbox writes the setting.
    c->batchCheckboxChanged(true);
    EXPECT_TRUE(tc.ctx->settings().get(core::keys::BatchMTPCommands));
    EXPECT_TRUE(c->batchCheckboxOn());
    c->batchCheckboxChanged(false);
    EXPECT_FALSE(c->batchCheckboxOn());
}

TEST_F(PreviewFixture, WindowShowsTheListsAndAnswers) {
    struct Case {
        const char* name;
        const char* button; // nullptr: the window's own close control
        Answer answer;
        bool stops;
    };
    const Case cases[] = {
        {"continue", "changesContinueButton", Answer::Continue, false},
        {"stop", "changesStopButton", Answer::Stop, true},
        {"close", nullptr, Answer::Closed, true},
    };
    // One port serves all three cases in turn, so each window must be gone before the next case
    // opens its own.
    app::QtUiPort ui;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The stop case leaves the flag set; without this reset the close case would pass on that
        // old value.
        tc.ctx->syncState().setMustStop(false);
        // Only the close case asks for the batch checkbox, so the visibility check below sees it
        // both shown and hidden.
        auto c = controller(k.button == nullptr);
        ui.openChangePreview(c);
        // QPointer becomes null when the window is destroyed, which the end of the loop waits for.
        QPointer<app::ChangesWindow> window = ui.changesWindow();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
        auto* message = window->findChild<QLabel*>(QStringLiteral("changesDetailText"));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        EXPECT_EQ(message->text(), c->message());
        EXPECT_EQ(window->findChild<QGroupBox*>(QStringLiteral("leftCardLabel"))->title(),
                  QStringLiteral("<i>MY_CARD</i>"));
        auto* left = window->findChild<QTableView*>(QStringLiteral("leftTableView"));
        ASSERT_EQ(left->model()->rowCount(), 3);
        EXPECT_EQ(left->model()->index(1, 1).data().toString(), QStringLiteral("Rename/Move"));
        // Row 1 is the move, so the controller's Blue has to reach the view as a real QColor
        // through the foreground role.
        EXPECT_EQ(left->model()->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::blue));
        EXPECT_EQ(left->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Size"));
        EXPECT_EQ(window->findChild<QTableView*>(QStringLiteral("rightTableView"))->model()->rowCount(), 0);
        // isVisibleTo() asks about the checkbox relative to its window, not about what is on
        // screen.
        EXPECT_EQ(
            window->findChild<QCheckBox*>(QStringLiteral("changesWindowMTPBatchButton"))->isVisibleTo(window),
            k.button == nullptr);
        if (k.button == nullptr) {
            const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
            QDir().mkpath(shots);
            window->grab().save(shots + QStringLiteral("/changeswindow.png"));
            // The operation and the size are read whole at the window's own size; only the file
            // column gives way, in the middle of its names.
            for (const char* name : {"leftTableView", "rightTableView"}) {
                SCOPED_TRACE(name);
                auto* table = window->findChild<QTableView*>(QLatin1String(name));
                EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
                const QFontMetrics fm = table->fontMetrics();
                for (const QString& whole : {QStringLiteral("Delete from DAP"), QStringLiteral("Force Update"),
                                             QStringLiteral("Rename/Move")})
                    EXPECT_GT(table->columnWidth(1), fm.horizontalAdvance(whole));
                EXPECT_GT(table->columnWidth(2), fm.horizontalAdvance(QStringLiteral("1000 bytes")));
                EXPECT_GT(table->columnWidth(0), table->columnWidth(1));
            }
            window->close();
        } else {
            window->findChild<QPushButton*>(QLatin1String(k.button))->click();
        }
        EXPECT_EQ(c->answerGiven(), k.answer);
        EXPECT_EQ(tc.ctx->syncState().mustStop(), k.stops);
        // A zero timeout means the signal must already have been given by the click or close
        // itself. Taking it also brings the semaphore back to zero for the next case.
        EXPECT_TRUE(answered->wait(std::chrono::milliseconds(0)));
        // The window is destroyed only as events are processed, so the loop has to turn here.
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return window.isNull(); }));
    }
}

TEST_F(PreviewFixture, MainLoopTurnsWhileTheSyncWaits) {
    // The gate on a worker with the real window: the worker waits, the main loop draws the
    // window and takes the click.
    struct Stopper : syncengine::StopSyncPort {
        // Does nothing: the outcome is read from the context's stop flag instead.
        void stopSync() override {}
    };
    struct Music : syncengine::MusicAccessPort {
        QString commonMusicRoot() override { return QString(); }
        void askForLibraryPermission(const QString&, const QString&) override {}
    };
    app::QtUiPort ui;
    // Built on the real port, so the gate's request opens an actual window. The port is declared
    // first and therefore outlives the context that points to it.
    core::AppContext ctx(tc.home.locations(), core::LaunchValues{}, &ui);
    ctx.setLogWindow(&tc.ui);
    Music music;
    // The fixture's databases: the gate's own context differs only in its interface.
    syncengine::PermissionGate gate(ctx, db, drives, std::make_shared<Stopper>(), music);
    // Set before the worker starts, so the two threads do not touch the totals at once.
    ctx.syncState().changeTotals().bytesToCopy = 4096;
    // Atomic because the worker writes it while the main thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        gate.askForPermission();
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return ui.changesWindow() != nullptr; }));
    auto* left = ui.changesWindow()->findChild<QTableView*>(QStringLiteral("leftTableView"));
    EXPECT_EQ(left->model()->rowCount(), 3); // read on the main thread while the worker waits
    // The window is up but unanswered, so askForPermission() must still be blocked.
    EXPECT_FALSE(done.load());
    ui.changesWindow()->findChild<QPushButton*>(QStringLiteral("changesContinueButton"))->click();
    // Waits for both the worker's return and the window's removal while still processing events.
    // Joining straight after the click would stop the main loop, which the window needs in order
    // to go away.
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return done.load() && ui.changesWindow() == nullptr; }));
    worker.join();
    EXPECT_FALSE(ctx.syncState().mustStop());
}
