// The GO button and the status area as the sync drives them, on the real main window.
#include "app/mainwindow.h"
#include "app/qtuiport.h"
#include "core/appcontext.h"
#include "support/testhome.h"
#include "sync/syncdisplay.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The real port, recording the titles the GO button is given, in the order they arrive.
class RecordingPort : public app::QtUiPort {
public:
    void setControl(const QString& outlet, const QString& property, const QVariant& value) override {
        if (outlet == QLatin1String("actionButton") && property == QLatin1String("title"))
            titles << value.toString();
        QtUiPort::setControl(outlet, property, value);
    }
    QStringList titles;
};

struct Window {
    testsupport::TestHome home;
    RecordingPort ui;
    core::AppContext ctx{home.locations(), core::LaunchValues{}, &ui};
    app::MainWindow window;
    syncengine::SyncDisplay display{ctx};
    QPushButton* go() { return window.ui().actionButton; }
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
        {"GO", false, true, "Done calculating sizes"},  {"STOP", false, true, "In DoSync"},
        {"Stopping...", false, false, "Stop Sync Selected"}, {"STOPPED", false, false, "stopSync()"},
        {"GO", false, true, "Done Sync"},               {"Connect Dap Drives", false, false, "Drives are not connected"},
        {"Duplicate Drive", false, false, "CheckForChangedVolumes found a dupe"},
        {"GO", true, true, "hidden by a caller"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        w.display.updateGoButtonWith(QString::fromLatin1(r.title), r.hidden, r.enabled, QString::fromLatin1(r.reason));
        EXPECT_EQ(w.go()->text(), QString::fromLatin1(r.title));
        EXPECT_EQ(w.go()->isHidden(), r.hidden);
        EXPECT_EQ(w.go()->isEnabled(), r.enabled);
    }
}

TEST(GoButton, BeforeTheSizesAreKnownOnlyTheTitleAndVisibilityChange) {
    Window w;
    // Enabled at load, so an early automatic sync can be stopped.
    EXPECT_TRUE(w.go()->isEnabled());
    w.go()->setEnabled(false);
    w.display.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    EXPECT_EQ(w.go()->text(), QStringLiteral("STOP"));
    EXPECT_FALSE(w.go()->isEnabled());
}

TEST(GoButton, AWorkersCallsArriveInTheirOrder) {
    Window w;
    w.ctx.syncState().sizesReady().store(true);
    QStringList sent;
    for (int i = 0; i < 200; ++i)
        sent << QStringLiteral("T%1").arg(i);
    sent << QStringLiteral("STOPPED");
    QThread* worker = QThread::create([&] {
        for (const QString& t : sent)
            w.display.updateGoButtonWith(t, false, false, QStringLiteral("worker"));
    });
    worker->start();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return w.ui.titles.size() == sent.size(); }));
    worker->wait();
    delete worker;
    EXPECT_EQ(w.ui.titles, sent);
    EXPECT_EQ(w.go()->text(), QStringLiteral("STOPPED"));
    EXPECT_FALSE(w.go()->isEnabled());
}

TEST(StatusArea, TheFullClearLeavesTheIdleAreaAndTheCardDetails) {
    Window w;
    w.ctx.syncState().sizesReady().store(true);
    Ui::MainWindow& u = w.window.ui();
    // A sync at work: box, spinner, bars and texts shown.
    w.display.setStatusBoxShown(true);
    w.display.setSpinner(true);
    w.ui.setControl(QStringLiteral("statusProgressLeftStorageBar"), QStringLiteral("hidden"), false);
    w.display.setBar(1, 60.0);
    w.display.setText(QStringLiteral("statusProgressLeftStorageBarText"), QStringLiteral("Copying"));
    w.display.setText(QStringLiteral("statusProgressLeftStorageDetail"), QStringLiteral("Cleanup..."));
    w.display.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    EXPECT_EQ(u.workingSpinner->width(), 32);

    w.display.clearAllProgressBarsAndHide(false);
    EXPECT_TRUE(u.statusProgressLeftStorageBarText->text().isEmpty());
    EXPECT_FALSE(u.statusProgressLeftStorageBar->isHidden());
    EXPECT_FALSE(u.syncStatusBox->isHidden());

    w.display.clearAllProgressBarsAndHide(true);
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
    w.display.setStatusBoxShown(true);
    w.display.setSpinner(true);
    w.ui.setControl(QStringLiteral("statusProgressLeftStorageBar"), QStringLiteral("hidden"), false);
    w.display.setText(QStringLiteral("progressTextLabel"), QStringLiteral("Copying to SONARO_INT..."));
    w.display.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    EXPECT_EQ(placeOf(w.window, w.go()), idle);
    w.display.clearAllProgressBarsAndHide(false);
    w.display.setSpinner(false);
    w.display.setText(QStringLiteral("progressTextLabel"), QStringLiteral("Done."));
    EXPECT_EQ(placeOf(w.window, w.go()), idle);
    w.display.clearAllProgressBarsAndHide(true);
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
