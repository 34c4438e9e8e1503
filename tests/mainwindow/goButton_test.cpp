// The GO button and the status area as the sync drives them, on the real main window.
#include "app/mainwindow/mainwindow.h"
#include "app/wiring/qtuiport.h"
#include "core/appcontext.h"
#include "support/testhome.h"
#include "sync/gobutton.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The real window drawing the board, as the program's main shell has it; what was written is
// drawn when a check looks (draw(), go()), as at the next turn of the main loop.
struct Window {
    testsupport::TestHome home;
    app::QtUiPort ui;
    core::AppContext ctx{home.locations(), core::LaunchValues{}, &ui};
    app::MainWindow window;
    syncengine::GoButton display{ctx};
    std::shared_ptr<void> drawing =
        ctx.board().listen([this](const core::StatusSnapshot& s, const core::StatusChanges& changed) {
            window.render(s, changed);
        });
    core::StatusBoard& board() { return ctx.board(); }
    void draw() { ctx.board().deliver(); }
    QPushButton* go() {
        draw();
        return window.ui().actionButton;
    }
};

} // namespace

TEST(GoButton, TheCallersStatesOnceTheSizesAreKnown) {
    Window w;
    w.ctx.syncState().sizesReady().store(true);
    const struct {
        const char* title;
        bool hidden, enabled;
        const char* reason;
    } rows[] = {
        {"GO", false, true, "Done calculating sizes"},
        {"STOP", false, true, "In DoSync"},
        {"Stopping...", false, false, "Stop Sync Selected"},
        {"STOPPED", false, false, "stopSync()"},
        {"GO", false, true, "Done Sync"},
        {"Connect Dap Drives", false, false, "Drives are not connected"},
        {"Duplicate Drive", false, false, "CheckForChangedVolumes found a dupe"},
        {"GO", true, true, "hidden by a caller"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        w.display.updateGoButtonWith(QString::fromLatin1(r.title), r.hidden, r.enabled,
                                     QString::fromLatin1(r.reason));
        EXPECT_EQ(w.go()->text(), QString::fromLatin1(r.title));
        EXPECT_EQ(w.go()->isHidden(), r.hidden);
        EXPECT_EQ(w.go()->isEnabled(), r.enabled);
    }
}

TEST(GoButton, BeforeTheSizesAreKnownOnlyTheTitleAndVisibilityChange) {
    Window w;
    // Enabled at load, so an early automatic sync can be stopped.
    EXPECT_TRUE(w.go()->isEnabled());
    // As a size calculation at work leaves it.
    w.board().setGoEnabled(false);
    EXPECT_FALSE(w.go()->isEnabled());
    w.display.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    EXPECT_EQ(w.go()->text(), QStringLiteral("STOP"));
    EXPECT_FALSE(w.go()->isEnabled());
}

TEST(GoButton, AWorkersCallsArriveInTheirOrder) {
    Window w;
    w.ctx.syncState().sizesReady().store(true);
    testsupport::BoardRecord record;
    record.attach(w.board());
    const auto titles = [&record] {
        return record.values(core::StatusField::Go, [](const auto& s) { return s.go.title; }, {"go"});
    };
    QStringList sent;
    for (int i = 0; i < 200; ++i)
        sent << QStringLiteral("T%1").arg(i);
    sent << QStringLiteral("STOPPED");
    QThread* worker = QThread::create([&] {
        for (const QString& t : sent)
            w.display.updateGoButtonWith(t, false, false, QStringLiteral("worker"));
    });
    worker->start();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return titles().size() == sent.size(); }));
    worker->wait();
    delete worker;
    EXPECT_EQ(titles(), sent);
    EXPECT_EQ(w.go()->text(), QStringLiteral("STOPPED"));
    EXPECT_FALSE(w.go()->isEnabled());
}

TEST(StatusArea, TheFullClearLeavesTheIdleAreaAndTheCardDetails) {
    Window w;
    w.ctx.syncState().sizesReady().store(true);
    Ui::MainWindow& u = w.window.ui();
    // A sync at work: box, spinner, bars and texts shown.
    w.board().setStatusBoxShown(true);
    w.board().setSpinner(true);
    w.board().setBarShown(core::StatusRow::Card1, true);
    w.board().setBarValue(core::StatusRow::Card1, 60.0);
    w.board().setBarText(core::StatusRow::Card1, QStringLiteral("Copying"));
    w.board().setDetail(core::StatusRow::Card1, QStringLiteral("Cleanup..."));
    w.display.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    w.draw();
    EXPECT_EQ(u.workingSpinner->width(), 32);

    syncengine::clearAllProgressBarsAndHide(w.board(), w.display, false);
    w.draw();
    EXPECT_TRUE(u.statusProgressLeftStorageBarText->text().isEmpty());
    EXPECT_FALSE(u.statusProgressLeftStorageBar->isHidden());
    EXPECT_FALSE(u.syncStatusBox->isHidden());

    syncengine::clearAllProgressBarsAndHide(w.board(), w.display, true);
    w.draw();
    EXPECT_TRUE(u.statusProgressLeftStorageBar->isHidden());
    EXPECT_EQ(u.statusProgressLeftStorageBar->doubleValue(), 0.0);
    EXPECT_TRUE(u.syncStatusBox->isHidden());
    EXPECT_TRUE(u.syncStatusBox->title().isEmpty());
    EXPECT_TRUE(u.workingSpinner->isHidden());
    EXPECT_FALSE(u.workingSpinner->animating());
    EXPECT_EQ(u.workingSpinner->width(), 16);
    EXPECT_EQ(w.go()->text(), QStringLiteral("GO"));
    EXPECT_TRUE(w.go()->isEnabled());
    EXPECT_EQ(u.statusProgressLeftStorageDetail->text(), QStringLiteral("Cleanup..."));
}

namespace {

// Where the control sits in its window, once the layouts have settled.
QRect placeOf(QWidget& window, QWidget* control) {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return {control->mapTo(&window, QPoint(0, 0)), control->size()};
}

} // namespace

// A click aimed at GO, at the lock or at Settings lands where the pointer went: nothing the program
// shows or hides by itself moves them (the status area's clear 3 s after a sync, the spinner, the
// lock hiding the settings button).
TEST(StatusArea, ControlsAPersonClicksKeepTheirPlace) {
    Window w;
    w.ctx.syncState().sizesReady().store(true);
    app::MainWindowActions actions = w.window.actions();
    actions.gear = [] {};
    actions.lock = [] {};
    w.window.setActions(actions);
    w.window.show();
    Ui::MainWindow& u = w.window.ui();
    const QRect idle = placeOf(w.window, w.go());
    const QRect lock = placeOf(w.window, u.lockButton);
    ASSERT_FALSE(idle.isEmpty());

    // A sync at work, then its end: the texts cleared at once, the whole area 3 s later.
    w.board().setStatusBoxShown(true);
    w.board().setSpinner(true);
    w.board().setBarShown(core::StatusRow::Card1, true);
    w.board().setProgressText(QStringLiteral("Copying to SONARO_INT..."));
    w.display.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    EXPECT_EQ(placeOf(w.window, w.go()), idle);
    syncengine::clearAllProgressBarsAndHide(w.board(), w.display, false);
    w.board().setSpinner(false);
    w.board().setProgressText(QStringLiteral("Done."));
    EXPECT_EQ(placeOf(w.window, w.go()), idle);
    syncengine::clearAllProgressBarsAndHide(w.board(), w.display, true);
    w.draw();
    ASSERT_TRUE(u.syncStatusBox->isHidden());
    EXPECT_EQ(placeOf(w.window, w.go()), idle);
    // The batch of an Android player collapses the box while its own bar runs.
    u.syncStatusBox->setHiddenFlag(false);
    u.syncStatusBox->setCollapsed(true);
    u.batchMTPProgressBar->show();
    EXPECT_EQ(placeOf(w.window, w.go()), idle);

    // The lock hides the settings button and shows it again, as the board draws it.
    core::StatusChanges topRow;
    topRow.fields.set(static_cast<size_t>(core::StatusField::TopRow));
    for (bool hidden : {true, false}) {
        core::StatusSnapshot shown;
        shown.topButtons[static_cast<int>(core::TopButton::Gear)].hidden = hidden;
        w.window.render(shown, topRow);
        ASSERT_EQ(u.gearButton->isHidden(), hidden);
        EXPECT_EQ(placeOf(w.window, u.lockButton), lock);
    }
}
