// "Start Quiven minimised", the whole program launched in a temporary home: the main window goes
// to the tray where one shows the icon, else it waits minimised where the desktop lists it; the
// launch's help hint, due while the window is out of sight, comes when the window does.
#include "app/hints/hintpopover.h"
#include "app/hints/hints.h"
#include "app/mainwindow/mainwindow.h"
#include "app/tray/traymenu.h"
#include "app/wiring/mainshell.h"
#include "fixture.h"
#include "platform/userdefaults.h"
#include "programwalk.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace startminimisedtest {

namespace {

app::HintPopover* hintShown() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* hint = qobject_cast<app::HintPopover*>(top); hint && hint->isVisible())
            return hint;
    return nullptr;
}

} // namespace

TEST(StartMinimised, TheWindowWaitsInTheTrayOrTheTaskBarAndTheHelpHintWaitsForIt) {
    for (const bool trayAtStart : {false, true}) {
        SCOPED_TRACE(trayAtStart ? "a tray shows the icon" : "no tray");
        tutorialtest::ProgramWalk w(QStringLiteral("start-minimised"));
        const QString library = w.home.path() + QStringLiteral("/Music/iTunes/iTunes Library.xml");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(library).path()));
        ASSERT_TRUE(fixture::writeFile(library, fixture::libraryXml({}, {})));
        // A later run of a user of the file mode, with the manual's hint due (more than three
        // syncs, never clicked).
        ASSERT_TRUE(w.ctx->defaults().apply({{QStringLiteral("audiophileMode"), true},
                                {QStringLiteral("defaultLibrary"), library},
                                {QStringLiteral("hasShownIntro01"), true},
                                {QStringLiteral("minimizeOnStartup"), true},
                                {QStringLiteral("totalSyncs"), 4}}));
        app::TrayMenu* tray = w.program->shell().tray();
        ASSERT_NE(tray, nullptr);
        bool trayShows = trayAtStart;
        tray->setAvailabilityProbe([&] { return trayShows; });
        app::MainWindow& main = w.program->mainWindow();

        w.program->startup().launch();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return w.program->startup().setUpRan(); }, 30000))
            << w.modals->alerts.size() << " alerts, " << w.modals->panels.size() << " panels";
        QCoreApplication::processEvents();
        if (trayAtStart) {
            EXPECT_FALSE(main.isVisible());
        } else {
            // Something of the program is on screen: the window, minimised.
            EXPECT_TRUE(main.isVisible());
            EXPECT_TRUE(main.isMinimized());
        }
        // The hint's time passes with the window out of sight: no hint, and none lost.
        testsupport::processEventsUntil([] { return hintShown() != nullptr; }, app::Hints::helpHintDelayMs + 700);
        EXPECT_EQ(hintShown(), nullptr);

        if (!trayAtStart) {
            // A tray that comes now takes the window out of the task bar.
            trayShows = true;
            tray->recheck();
            QCoreApplication::processEvents();
            EXPECT_FALSE(main.isVisible());
        }
        // The window opened from the tray: the hint comes with it.
        QAction* showHide = tray->menu()->findChild<QAction*>(QStringLiteral("showHideItem"));
        ASSERT_NE(showHide, nullptr);
        showHide->trigger();
        ASSERT_TRUE(testsupport::processEventsUntil([] { return hintShown() != nullptr; }, 10000))
            << "the help hint was lost";
        EXPECT_TRUE(main.isVisible() && !main.isMinimized());
        EXPECT_TRUE(hintShown()->label()->text().startsWith(QStringLiteral("Did you know there is a lot more")));
        QTest::mouseClick(hintShown()->button(), Qt::LeftButton);
        EXPECT_TRUE(testsupport::processEventsUntil([] { return hintShown() == nullptr; }, 10000));
        EXPECT_EQ(w.modals->alerts.size(), 0);
        w.end();
    }
}

} // namespace startminimisedtest
