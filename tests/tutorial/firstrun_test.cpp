// First runs through the whole program: the launch opens the tutorial, a person clicks through
// it, and the program ends up where the tutorial leaves it (the main window in front with the
// first hint, the answers in the settings file, the set-up run once).
#include "programwalk.h"

#include "app/hints/hints.h"
#include "app/mainwindow/mainwindow.h"
#include "app/tray/traymenu.h"
#include "app/tutorial/tutorialhost.h"
#include "app/tutorial/tutorialwindow.h"
#include "app/wiring/mainshell.h"
#include "fixture.h"
#include "playersfixture.h"
#include "services/webservices.h"
#include "simplayer.h"
#include "support/cards.h"
#include "support/qtprint.h"

#include <QAction>
#include <QMenu>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using tutorialtest::ProgramWalk;
using B = ProgramWalk::B;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Shown and not minimised (without a tray, putting the main window away minimises it).
bool onScreen(const QWidget& w) {
    return w.isVisible() && !w.isMinimized();
}

const QString kHint1 = S("Use this slider to allocate your music between your DAP storage areas");

// What every walk's end leaves: the main window up with the first hint, the tutorial gone and its
// flags cleared, the tutorial marked as shown in the settings file, one tray.
void expectHandedOver(ProgramWalk& w) {
    app::AppStartup& startup = w.program->startup();
    EXPECT_EQ(w.program->tutorial().controller(), nullptr);
    EXPECT_EQ(w.program->tutorial().window(), nullptr);
    EXPECT_FALSE(startup.tutorialShowing());
    // Ended (2), then the set-up found the library location (3).
    EXPECT_GE(startup.tutorialStage(), 2);
    EXPECT_TRUE(startup.setUpRan());
    app::MainWindow& main = w.program->mainWindow();
    EXPECT_TRUE(onScreen(main));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return w.modals->hints.contains(kHint1); }, 5000))
        << w.modals->hints.join(S("|")).toStdString();
    EXPECT_EQ(w.stored().value(S("hasShownIntro01")), QVariant(true));
    main.grab().save(w.shots + S("/main-window-after.png"));
}

} // namespace

// A newcomer in the default mode with two exFAT cards: the launch's search finds the library file
// in the home folder and opens it natively, so the music-folder scenes are left out; each card is
// picked in the drive panel and the names land in the settings.
TEST(FirstRun, NewcomerPicksTheLibraryAndTwoCards) {
    QUIVEN_REQUIRE_CARDS();
    ProgramWalk w(S("newcomer-two-cards"));
    const QString music = w.home.path() + S("/Music");
    ASSERT_TRUE(QDir().mkpath(music));
    const QString library = music + S("/iTunes Library.xml");
    ASSERT_TRUE(fixture::writeFile(library, fixture::defaultLibraryXml()));
    testsupport::Card card1(w.home.path(), testsupport::Card::exfat(S("CARDA")));
    testsupport::Card card2(w.home.path(), testsupport::Card::exfat(S("CARDB")));
    ASSERT_TRUE(card1.mount(w.mediaFolder(S("CARDA")))) << card1.error().toStdString();
    ASSERT_TRUE(card2.mount(w.mediaFolder(S("CARDB")))) << card2.error().toStdString();

    w.modals->folders = {w.mediaFolder(S("CARDA")), w.mediaFolder(S("CARDB"))};
    w.launchFirstRun();
    app::MainWindow& main = w.program->mainWindow();
    EXPECT_FALSE(onScreen(main)) << "the tutorial comes instead of the main window";
    ASSERT_NE(w.program->tutorial().window(), nullptr);
    EXPECT_TRUE(w.program->startup().tutorialShowing());
    EXPECT_FALSE(w.program->startup().setUpRan());

    w.walk({{S("STEP1"), B::Middle}});
    EXPECT_EQ(w.tags, (QStringList{S("STEP1"), S("STEP1.5"), S("STEP2"), S("STEP3"), S("Playlist1"),
                                   S("Playlist2"), S("STEP7"), S("STEP7.2"), S("STEP059"), S("STEPANDROID"),
                                   S("STEPLEFTDRIVE"), S("STEPRIGHTDRIVE"), S("STEPSTRIP")}))
        << w.tags.join(S(" ")).toStdString();
    ASSERT_EQ(w.modals->panels.size(), 2);
    EXPECT_TRUE(w.modals->folders.isEmpty());
    EXPECT_EQ(w.modals->panels.at(0).message, S("Click on the drive you want to use..."));
    EXPECT_EQ(w.modals->panels.at(1).message, S("Click on the drive you want to use..."));
    w.settle();

    expectHandedOver(w);
    core::Settings& s = w.ctx->settings();
    EXPECT_EQ(s.get(core::keys::Card1DriveName), S("CARDA"));
    EXPECT_EQ(s.get(core::keys::Card2DriveName), S("CARDB"));
    EXPECT_EQ(s.get(core::keys::DefaultLibrary), library);
    EXPECT_EQ(s.get(core::keys::Specialcharstriplevel), 4) << "\"Yes\" strips most special characters";
    const QVariantMap stored = w.stored();
    EXPECT_EQ(stored.value(S("card1DriveName")), QVariant(S("CARDA")));
    EXPECT_EQ(stored.value(S("card2DriveName")), QVariant(S("CARDB")));
    EXPECT_NE(w.program->startup().services().library().source.nativeLibrary(), nullptr)
        << "the default mode opens the library natively from the file found";
    w.end();
}

// "Advanced Setup" on the first scene ends the tutorial at once. Before that the shell brings the
// tutorial back where the main window would come (the tray's first item, a second launch, after
// its close button only minimised it); afterwards they bring the main window. Opened again from
// the Help menu, it starts at the first scene and its end sets nothing up a second time.
TEST(FirstRun, AdvancedSetupThroughTheShell) {
    ProgramWalk w(S("advanced-setup"));
    ASSERT_TRUE(QDir().mkpath(w.home.path() + S("/Music")));
    ASSERT_TRUE(
        fixture::writeFile(w.home.path() + S("/Music/iTunes Library.xml"), fixture::defaultLibraryXml()));
    w.launchFirstRun();
    w.clock.runNext(); // the first scene
    app::TutorialWindow* tutorial = w.program->tutorial().window();
    ASSERT_NE(tutorial, nullptr);
    app::MainWindow& main = w.program->mainWindow();
    app::StatusMenuController& tray = w.program->shell().statusMenu();

    tutorial->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tutorial->isMinimized()) << "the close button only minimises the tutorial";
    EXPECT_TRUE(w.program->startup().tutorialShowing());
    tray.menuClicked();
    QCoreApplication::processEvents();
    EXPECT_TRUE(onScreen(*tutorial));
    EXPECT_FALSE(onScreen(main));
    ASSERT_NE(w.program->shell().tray(), nullptr);
    EXPECT_EQ(w.program->shell().tray()->menu()->findChild<QAction*>(S("showHideItem"))->text(),
              S("Open Quiven..."));
    tutorial->showMinimized();
    w.program->startup().reopen();
    QCoreApplication::processEvents();
    EXPECT_TRUE(onScreen(*tutorial)) << "a second launch brings the tutorial";
    EXPECT_FALSE(onScreen(main));
    EXPECT_EQ(w.program->tutorial().controller()->currentStepTag(), S("STEP1"));

    w.walk({{S("STEP1"), B::Left}});
    EXPECT_EQ(w.tags, QStringList{S("STEP1")});
    expectHandedOver(w);
    for (const auto& a : w.modals->alerts)
        EXPECT_EQ(a.message, S("Music files missing/inaccessible"));
    // The full set-up asks the web service for the latest version; nothing before it does.
    w.ctx->queues().dwnld().sync([] {});
    EXPECT_EQ(w.server.hits(app::WebServices::kVersionPath), 1);

    // The tray's item now works on the main window.
    tray.menuClicked();
    QCoreApplication::processEvents();
    EXPECT_FALSE(onScreen(main));
    tray.menuClicked();
    QCoreApplication::processEvents();
    EXPECT_TRUE(onScreen(main));

    // The Help menu's "Show Tutorial": from the first scene again; the end refreshes but builds
    // no second tray.
    QAction* show = nullptr;
    for (QAction* a : main.helpMenu()->actions())
        if (a->text() == QLatin1String("Show Tutorial"))
            show = a;
    ASSERT_NE(show, nullptr);
    app::TrayMenu* trayBefore = w.program->shell().tray();
    w.tags.clear();
    show->trigger();
    EXPECT_TRUE(w.program->startup().tutorialShowing());
    w.walk({{S("STEP1"), B::Left}});
    EXPECT_EQ(w.tags, QStringList{S("STEP1")});
    EXPECT_EQ(w.program->shell().tray(), trayBefore);
    EXPECT_FALSE(w.program->startup().tutorialShowing());
    w.ctx->queues().dwnld().sync([] {});
    EXPECT_EQ(w.server.hits(app::WebServices::kVersionPath), 1)
        << "the second end ran the whole set-up again";
}

// An Android player on the simulated client, the known-player list downloaded as the launch
// has it: "Its my DAP" applies the list's "Standard Android DAP" profile, the web service names
// the storages so the drive scenes skip themselves, and "No" keeps every script in the names.
TEST(FirstRun, AndroidPlayerTakesTheStandardProfile) {
    mtptest::SimPlayer sim;
    sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 1 << 30);
    sim.addStorage(S("sd"), 131073, S("Card"), S("SD card"), 1 << 30);
    ProgramWalk w(S("android"), sim.clientFolder());
    w.server.serve(S("/_db/quiven/knowndaps5x.plist"), 200, players::fixtureDapList());
    w.server.serve(S("/_db/quiven/telemetry.php"), 200, "FOUND\nInternal shared storage\nSD card\n");
    const QString music = w.home.path() + S("/Music");
    ASSERT_TRUE(QDir().mkpath(music));
    ASSERT_TRUE(fixture::writeFile(music + S("/iTunes Library.xml"), fixture::defaultLibraryXml()));
    w.modals->buttons.insert(S("Standard Android DAP Notice"), S("Got it!"));
    w.modals->buttons.insert(S("Standard Android DAP"), S("OK"));
    const QString list = w.ctx->locations().applicationSupport() + S("/daplist.plist");

    w.launchFirstRun();
    w.walk({{S("STEP1"), B::Middle}, {S("STEPANDROID"), B::Left}, {S("STEPSTRIP"), B::Middle}},
           [&](const QString& tag) {
               if (tag != QLatin1String("STEPANDROID"))
                   return;
               // The list the tutorial asked for when it opened, and the service's reply to the
               // question's telemetry, are in before the answer.
               ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFile::exists(list); }, 10000));
               w.ctx->queues().dwnld().sync([] {});
           });
    const qsizetype at = w.tags.indexOf(S("STEPANDROID"));
    ASSERT_GE(at, 0) << w.tags.join(S(" ")).toStdString();
    EXPECT_EQ(w.lefts.at(at), S("Its my DAP"));
    EXPECT_FALSE(w.tags.contains(S("STEPLEFTDRIVE")) || w.tags.contains(S("STEPRIGHTDRIVE")))
        << w.tags.join(S(" ")).toStdString();
    EXPECT_EQ(w.tags.last(), S("STEPSTRIP"));
    w.settle();

    expectHandedOver(w);
    core::Settings& s = w.ctx->settings();
    EXPECT_EQ(s.get(core::keys::DapName), S("Standard Android DAP"));
    EXPECT_EQ(s.get(core::keys::DapType), S("Android"));
    EXPECT_TRUE(s.get(core::keys::Mtpdevice));
    EXPECT_TRUE(s.get(core::keys::SingleThreaded));
    EXPECT_LE(s.get(core::keys::Specialcharstriplevel), 2) << "\"No\" keeps every script";
    QStringList messages;
    for (const auto& a : w.modals->alerts)
        messages << a.message;
    EXPECT_TRUE(messages.contains(S("Standard Android DAP"))) << messages.join(S("|")).toStdString();
    EXPECT_EQ(w.stored().value(S("mtpdevice")), QVariant(true));
    w.end();
}
