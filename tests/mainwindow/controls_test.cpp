// The controls of the whole program's windows that reach the change report, the MTP speed cache,
// the storages' re-read, the sort page's help, the player configurations and the known-player
// menu: each found by its object name in the real windows of app::Program, clicked as a person
// clicks it (QTest), and its effect checked. A picture of each is written for a person to look at
// (build/bin/screenshots/controls).
#include "app/configurations/multidapwindow.h"
#include "app/hints/hintpopover.h"
#include "app/life/program.h"
#include "app/mainwindow/mainwindow.h"
#include "app/settings/settingswindow.h"
#include "app/settings/sortorderpage.h"
#include "app/wiring/qtuiport.h"
#include "app/wiring/services.h"
#include "core/sidedatabases.h"
#include "platform/mainthread.h"
#include "player/drivenames.h"
#include "player/knownplayers.h"
#include "player/mtp/mtpstorages.h"
#include "player/simplayer.h"
#include "support/testhome.h"
#include "support/urlrecorder.h"
#include "ui_mainwindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>

namespace {

QString shots() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/controls");
    QDir().mkpath(folder);
    return folder;
}

void shot(QWidget& window, const QString& name) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.grab().save(shots() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Answers each alert that comes up with the button named for its message, and records it.
class AlertAnswers : public QObject {
public:
    AlertAnswers() {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == handled_ || !box->isVisible())
                return;
            handled_ = box;
            seen << box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answers.value(box->text())) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
            ADD_FAILURE() << "an alert nobody expected: " << box->text().toStdString();
            box->reject();
        });
        timer_.start();
    }
    QMap<QString, QString> answers;
    QStringList seen;

private:
    QTimer timer_;
    QPointer<QMessageBox> handled_;
};

// The hint showing just below the control, if any.
// The hint open at the anchor: below it, or above it where below has no room on the screen.
app::HintPopover* hintBelow(QWidget* anchor) {
    const int bottom = anchor->mapToGlobal(QPoint(0, anchor->height())).y();
    const int topEdge = anchor->mapToGlobal(QPoint(0, 0)).y();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* hint = qobject_cast<app::HintPopover*>(top);
            hint && hint->isVisible() && hint->parentWidget() == anchor->window() &&
            (std::abs(hint->y() - bottom) <= 8 || std::abs(hint->y() + hint->height() - topEdge) <= 8))
            return hint;
    return nullptr;
}

void closeHints() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<app::HintPopover*>(top))
            top->close();
    QCoreApplication::processEvents();
}

struct Controls : ::testing::Test {
    mtptest::SimPlayer sim;
    testsupport::TestHome home;
    app::QtUiPort ui;
    std::unique_ptr<core::AppContext> ctx;
    std::unique_ptr<app::Program> program;
    std::atomic<qint64> clockMs{1'000'000};

    Controls() {
        sim.addStorage(QStringLiteral("int"), 65537, QStringLiteral("Phone"),
                       QStringLiteral("Internal shared storage"), 1 << 30);
        ctx = std::make_unique<core::AppContext>(home.locations(), core::LaunchValues{}, &ui);
        app::LaunchOptions options;
        options.mtpClientFolder = sim.clientFolder();
        program = std::make_unique<app::Program>(
            *ctx, ui, std::move(options), [](int status) { ADD_FAILURE() << "the program ended with " << status; },
            [](std::chrono::milliseconds, const QString&, std::function<void()>) {}, [](double) { return false; });
        // The storage list's reply cache lasts 15 s on this clock.
        services().mtpStorages().setClock([this] { return clockMs.load(); });
        window().show();
        QCoreApplication::processEvents();
    }
    ~Controls() override {
        ctx->syncState().storeIsSyncing(false);
        closeHints();
        program->startup().shutDown();
        program.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        platform::setMainLoopEnded(false);
    }

    app::Services& services() { return program->startup().services(); }
    app::MainWindow& window() { return program->mainWindow(); }
    app::SettingsWindow& settingsWindow() { return program->settingsWindow(); }

    template <class T>
    T* named(QWidget& top, const char* name) {
        T* found = top.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QAction* menuItem(const char* name) {
        QAction* item = window().applicationMenu()->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    // Opens the application menu from the menu bar and answers whether the item is enabled as it
    // shows; with `click` an enabled item is then clicked, else the menu closes again.
    bool choose(QAction* item, bool click = true, const QString& picture = {}) {
        QMenuBar* bar = window().menuBar();
        QMenu* menu = window().applicationMenu();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return menu->isVisible(); }, 5000));
        if (!picture.isEmpty())
            shot(*menu, picture);
        const bool enabled = item->isEnabled();
        if (enabled && click)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        else
            menu->close();
        QCoreApplication::processEvents();
        return enabled;
    }

    void openSettingsTab(QWidget* tab) {
        if (!settingsWindow().isVisible())
            QTest::mouseClick(window().ui().gearButton, Qt::LeftButton);
        ASSERT_TRUE(settingsWindow().isVisible());
        named<QTabWidget>(settingsWindow(), "configTabView")->setCurrentWidget(tab);
        QCoreApplication::processEvents();
    }
};

} // namespace

// The page of the marked changes is offered while a sync holds them, from its change summary on,
// and opens with the desktop's handler for the file it wrote.
TEST_F(Controls, ChangeReportFromTheMenuWhileASyncHoldsMarkedChanges) {
    QAction* item = menuItem("showChangesToBeMadeItem");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Show Changes to Be Made"));
    core::SyncState& state = ctx->syncState();
    struct Case {
        bool syncing;
        qint64 filesToCopy;
        bool offered;
    };
    for (const Case& c : {Case{false, 0, false}, Case{true, 0, false}, Case{false, 3, false}, Case{true, 3, true}}) {
        state.storeIsSyncing(c.syncing);
        state.changeTotals().reset();
        state.changeTotals().filesToCopy.store(c.filesToCopy);
        EXPECT_EQ(choose(item, false), c.offered) << c.syncing << " " << c.filesToCopy;
    }

    // A sync past its summary: one file marked for card 1.
    ctx->settings().set(core::keys::PathPartOfDriveName, home.path() + QStringLiteral("/media/"));
    ctx->settings().set(core::keys::Card1DriveName, QStringLiteral("CARD1"));
    core::SideDatabases& db = services().sideDatabases();
    db.deleteDB();
    ASSERT_TRUE(db.openDB(1));
    const QString file = services().drives().names.dapMountedDrive(1) + QStringLiteral("/Music/A/Abba/x.mp3");
    ASSERT_TRUE(db.inDatabase(1, [&](platform::SqliteConnection& c) {
        ASSERT_TRUE(c.executeUpdate(
            QStringLiteral("insert into items(key, filepath, sourceFile, OSXOsize, MustUpdate) values(?,?,?,?,1)"),
            {file.toLower(), file, QStringLiteral("/music/x.mp3"), qint64(4200000)}));
    }));
    testsupport::UrlRecorder files(QStringLiteral("file"));
    ASSERT_TRUE(choose(item, true, QStringLiteral("application-menu-during-a-sync")));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !files.opened.isEmpty(); }, 30000));
    const QUrl opened = files.opened.first();
    EXPECT_EQ(opened.toLocalFile(), services().changeReport().reportPath());
    QFile page(opened.toLocalFile());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(page.readAll()).contains(QStringLiteral("0001 /Music/A/Abba/x.mp3 will be copied to the left card")));
    db.closeDB(1);
}

// The speed cache's button sits with the MTP controls of the settings window; the notice of its
// clearing shows at it.
TEST_F(Controls, ClearMtpSpeedCacheButton) {
    openSettingsTab(named<QWidget>(settingsWindow(), "playerTab"));
    auto* button = named<QPushButton>(settingsWindow(), "clearMTPSpeedCache");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    shot(settingsWindow(), QStringLiteral("settings-player-tab"));
    platform::UserDefaults& defaults = ctx->defaults();
    defaults.apply({{QStringLiteral("mtpSpeedFormp3"), 1474},
                    {QStringLiteral("mtpXfersFormp3"), 5},
                    {QStringLiteral("mtpSpeedForflac"), 3000}},
                   {});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(defaults.contains(QStringLiteral("mtpSpeedFormp3")));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("mtpXfersFormp3")), 5);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("mtpSpeedForflac")), 3000);
    app::HintPopover* hint = hintBelow(button);
    ASSERT_NE(hint, nullptr) << "the notice shows at the button";
    EXPECT_EQ(hint->label()->text(), QStringLiteral("MTP Speed Cache has been cleared."));
    ASSERT_NE(hint->button(), nullptr);
    EXPECT_EQ(hint->button()->text(), QStringLiteral("OK"));
    shot(*hint, QStringLiteral("speed-cache-cleared-notice"));
    QTest::mouseClick(hint->button(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(hintBelow(button), nullptr);
}

// The re-read button shows only in MTP mode, follows the mode as the user switches it, and reads
// the player's storages again (on the MTP queues: the window goes on answering meanwhile, and a
// read started from the button never waits for itself).
TEST_F(Controls, MtpRereadButtonFollowsTheModeAndReadsTheStoragesAgain) {
    QToolButton* reread = window().ui().mtpMicroButton;
    EXPECT_EQ(reread->objectName(), QStringLiteral("mtpMicroButton"));
    EXPECT_FALSE(reread->isVisible());
    openSettingsTab(named<QWidget>(settingsWindow(), "playerTab"));
    auto* mtpMode = named<QAbstractButton>(settingsWindow(), "useMTPforDeviceButton");
    // On its box: a check box takes clicks on its box and its text only.
    const QPoint box(mtpMode->height() / 2, mtpMode->height() / 2);
    QTest::mouseClick(mtpMode, Qt::LeftButton, {}, box);
    ASSERT_TRUE(ctx->settings().get(core::keys::Mtpdevice));
    // The "MTP" mark is the status board's: drawn at the loop's next turn.
    ctx->board().deliver();
    EXPECT_TRUE(reread->isVisible());
    EXPECT_TRUE(window().ui().mtpInUseLabel->isVisible());
    window().ui().dapNameLabel->setText(QStringLiteral("Current DAP: Sonaro X1 (A)"));
    shot(window(), QStringLiteral("mainwindow-mtp-mode"));
    EXPECT_LE(window().width(), 640) << "the button keeps the window's default width";

    player::mtp::MtpStorages& storages = services().mtpStorages();
    EXPECT_EQ(storages.getStoragesRaw(), QString());
    QTest::mouseClick(reread, Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return storages.getStoragesRaw().contains(QStringLiteral("Internal shared storage")); }, 30000));
    // A card put into the player shows at the next press (once the last reply is no longer
    // fresh). The player answers slowly: the window goes on answering meanwhile.
    sim.addStorage(QStringLiteral("sd"), 131073, QStringLiteral("Card"), QStringLiteral("SD card"), 1 << 30);
    sim.configure({QStringLiteral("latency_ms=1500")});
    clockMs += 16000;
    bool answeredDuringTheRead = false;
    QTimer::singleShot(300, &window(), [&] {
        answeredDuringTheRead = !storages.getStoragesRaw().contains(QStringLiteral("SD card"));
    });
    QTest::mouseClick(reread, Qt::LeftButton);
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&] { return storages.getStoragesRaw().contains(QStringLiteral("SD card")); }, 30000));
    EXPECT_TRUE(answeredDuringTheRead);

    QTest::mouseClick(mtpMode, Qt::LeftButton, {}, box);
    EXPECT_FALSE(ctx->settings().get(core::keys::Mtpdevice));
    ctx->board().deliver();
    EXPECT_FALSE(reread->isVisible());
    EXPECT_FALSE(window().ui().mtpInUseLabel->isVisible());
}

// The top row with everything it can hold (MTP mode with its marks, a long player name, Lock,
// Donate, Review and Embed Artwork): each text is whole in the window as it opens, none squeezed
// below the width it needs.
TEST_F(Controls, TheTopRowKeepsEveryTextWholeWithEveryButtonShown) {
    openSettingsTab(named<QWidget>(settingsWindow(), "playerTab"));
    auto* mtpMode = named<QAbstractButton>(settingsWindow(), "useMTPforDeviceButton");
    QTest::mouseClick(mtpMode, Qt::LeftButton, {}, QPoint(mtpMode->height() / 2, mtpMode->height() / 2));
    ASSERT_TRUE(ctx->settings().get(core::keys::Mtpdevice));
    settingsWindow().close();
    for (core::TopButton button :
         {core::TopButton::Lock, core::TopButton::Heart, core::TopButton::Review, core::TopButton::Embed})
        ctx->board().setTopButtonHidden(button, false);
    ctx->board().deliver();
    Ui::MainWindow& row = window().ui();
    row.dapNameLabel->setText(QStringLiteral("Current DAP: Sonaro X1 (A)"));
    // The layout answers the shown controls in steps (its request, the window's new minimum, the
    // resize that follows): looked at once it stands still.
    QList<QRect> was, now;
    const auto geometries = [&] {
        QList<QRect> out{window().geometry()};
        for (QWidget* w : window().findChildren<QWidget*>())
            out << w->geometry();
        return out;
    };
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&] {
            was = now;
            now = geometries();
            return was == now;
        },
        5000));
    shot(window(), QStringLiteral("mainwindow-top-row-full"));
    EXPECT_LE(window().width(), 640) << "the window keeps its default width";
    const QRect inside = window().centralWidget()->rect();
    int shown = 0;
    for (QWidget* w : {static_cast<QWidget*>(row.dapNameLabel), static_cast<QWidget*>(row.mtpInUseLabel),
                       static_cast<QWidget*>(row.mtpMicroButton), static_cast<QWidget*>(row.lockButton),
                       static_cast<QWidget*>(row.gearButton), static_cast<QWidget*>(row.heartButton),
                       static_cast<QWidget*>(row.submitReviewButton), static_cast<QWidget*>(row.embedButton),
                       static_cast<QWidget*>(row.viewLogButton)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        ASSERT_TRUE(w->isVisible());
        ++shown;
        // A label with one line of text needs its whole text's width; a button its own.
        const int needed = qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->wordWrap()
                               ? w->sizeHint().width()
                               : w->minimumSizeHint().width();
        EXPECT_GE(w->width(), needed);
        EXPECT_TRUE(inside.contains(QRect(w->mapTo(window().centralWidget(), QPoint(0, 0)), w->size())));
    }
    EXPECT_EQ(shown, 9);
}

// The sort page's help button shows the help hint at itself.
TEST_F(Controls, SortPageHelpButtonShowsTheHint) {
    app::SortOrderPage* page = settingsWindow().sortOrderPage();
    openSettingsTab(page);
    QToolButton* help = page->sortHelpButton();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->objectName(), QStringLiteral("sortHelpButton"));
    EXPECT_TRUE(help->isVisible());
    shot(settingsWindow(), QStringLiteral("settings-sort-page"));
    QTest::mouseClick(help, Qt::LeftButton);
    app::HintPopover* hint = hintBelow(help);
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->label()->text().startsWith(
        QStringLiteral("By default, Quiven writes playlist entries in exactly the same order\n")));
    EXPECT_EQ(hint->button(), nullptr);
    shot(*hint, QStringLiteral("sort-help-hint"));
}

// The menu item and the player icon's Alt-click ask the same question before the window of
// player configurations opens.
TEST_F(Controls, PlayerConfigurationsMenuItemAsksToSwitchFirst) {
    QAction* item = menuItem("playerConfigurationsItem");
    ASSERT_NE(item, nullptr);
    auto configurationsShown = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<app::MultiDapWindow*>(top) && top->isVisible())
                return true;
        return false;
    };
    const QString question = QStringLiteral("Switch to MultiDap?");
    ctx->settings().set(core::keys::MultiDAP, true);
    {
        AlertAnswers alerts;
        alerts.answers.insert(question, QStringLiteral("No"));
        EXPECT_TRUE(choose(item));
        EXPECT_EQ(alerts.seen, QStringList{question});
        EXPECT_FALSE(configurationsShown());
    }
    {
        AlertAnswers alerts;
        alerts.answers.insert(question, QStringLiteral("Yes"));
        EXPECT_TRUE(choose(item));
        EXPECT_EQ(alerts.seen, QStringList{question});
        EXPECT_TRUE(configurationsShown());
    }
}

// A right-click and a Ctrl-click on the player's picture, as the window system hands them over,
// open the player configurations too: most window managers keep the Alt-click for themselves. A
// plain click does not.
TEST_F(Controls, RightAndCtrlClickOnThePlayerPictureOpenTheConfigurations) {
    auto configurations = [] {
        QList<QWidget*> shown;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<app::MultiDapWindow*>(top) && top->isVisible())
                shown << top;
        return shown;
    };
    QToolButton* icon = window().ui().dapIcon;
    icon->setEnabled(true);
    QWindow* handle = window().windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint at = icon->mapTo(&window(), icon->rect().center());
    struct Case {
        const char* what;
        Qt::MouseButton button;
        Qt::KeyboardModifiers keys;
        bool opens;
    };
    const Case cases[] = {
        {"plain", Qt::LeftButton, Qt::NoModifier, false},
        {"right", Qt::RightButton, Qt::NoModifier, true},
        {"ctrl", Qt::LeftButton, Qt::ControlModifier, true},
        {"ctrl and alt", Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (QWidget* open : configurations())
            open->close();
        QCoreApplication::processEvents();
        QTest::mouseClick(handle, c.button, c.keys, at);
        // The keys let go again, as the next click finds them.
        QTest::mouseMove(handle, at);
        if (c.opens)
            EXPECT_TRUE(testsupport::processEventsUntil([&] { return !configurations().isEmpty(); }, 5000));
        else
            EXPECT_TRUE(configurations().isEmpty());
    }
}

// The menu item opens the known-player menu where it lives, in the settings window; not while
// the configuration is locked, which keeps that window closed.
TEST_F(Controls, ChoosePlayerProfileOpensTheKnownPlayerMenu) {
    QAction* item = menuItem("choosePlayerProfileItem");
    ASSERT_NE(item, nullptr);
    auto* popup = named<QComboBox>(settingsWindow(), "selectDAPPopupButton");
    auto* tabs = named<QTabWidget>(settingsWindow(), "configTabView");
    // As the set-up fills it: no list downloaded yet, so its first and last items only.
    services().knownPlayers().populateDAPPopup();
    ASSERT_EQ(popup->count(), 2);
    ctx->settings().set(core::keys::ConfigLocked, true);
    EXPECT_FALSE(choose(item, false));
    ctx->settings().set(core::keys::ConfigLocked, false);

    // From a closed window, and from an open one on another tab.
    for (bool open : {false, true}) {
        if (open)
            openSettingsTab(named<QWidget>(settingsWindow(), "syncTab"));
        EXPECT_EQ(settingsWindow().isVisible(), open);
        EXPECT_TRUE(choose(item));
        EXPECT_TRUE(settingsWindow().isVisible());
        EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("generalTab"));
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return popup->view()->isVisible(); }, 5000));
        if (open)
            shot(*popup->view()->window(), QStringLiteral("known-player-menu"));
        popup->hidePopup();
    }
}

// A quit while a press of the re-read button waits for a player that does not answer: the press
// returns, and the program's end stops the client and comes to rest within its bound (the
// fixture fails the test when the end has to cut it short).
TEST_F(Controls, AQuitWhileTheRereadWaitsForAHungPlayer) {
    openSettingsTab(named<QWidget>(settingsWindow(), "playerTab"));
    auto* mtpMode = named<QAbstractButton>(settingsWindow(), "useMTPforDeviceButton");
    QTest::mouseClick(mtpMode, Qt::LeftButton, {}, QPoint(mtpMode->height() / 2, mtpMode->height() / 2));
    ctx->board().deliver();
    QToolButton* reread = window().ui().mtpMicroButton;
    ASSERT_TRUE(reread->isVisible());
    sim.configure({QStringLiteral("hang=1")});
    bool pressReturned = false;
    QTimer::singleShot(0, &window(), [&] {
        QTest::mouseClick(reread, Qt::LeftButton);
        pressReturned = true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sim.commandLog().contains(QStringLiteral("storage-list"))) {
            poll.stop();
            QCoreApplication::exit(0);
        }
    });
    poll.start(20);
    QCoreApplication::exec();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return pressReturned; }, 5000));
    EXPECT_EQ(services().mtpStorages().getStoragesRaw(), QString());
}
