// The tray menu: its items, the show/hide item's logic over a window host, the occlusion stand-in
// on a real window, and the status line.
#include "app/desktop/bundleimages.h"
#include "app/desktop/qtwindowhost.h"
#include "app/life/sessionend.h"
#include "app/mainwindow/mainwindow.h"
#include "app/settings/settingscontroller.h"
#include "app/settings/settingswindow.h"
#include "app/tray/dbusmenu.h"
#include "app/tray/statusmenucontroller.h"
#include "app/tray/traymenu.h"
#include "app/wiring/mainshell.h"
#include "app/wiring/qtuiport.h"
#include "app/wiring/services.h"
#include "core/appcontext.h"
#include "support/sniwatcher.h"
#include "support/testhome.h"
#include "support/udisksmock.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace traymenutest {

namespace {

class FakeHost : public app::WindowHost {
public:
    QRect frame() const override { return {0, 0, 600, 400}; }
    QSize minimumFrameSize() const override { return {300, 200}; }
    void setFrame(const QRect&) override {}
    QRect availableScreen() const override { return {0, 0, 1920, 1080}; }
    bool canPosition() const override { return true; }
    bool isShown() const override { return shown; }
    bool isMinimised() const override { return minimised; }
    bool isExposed() const override { return shown && !minimised; }
    void orderOut() override {
        shown = false;
        calls << QStringLiteral("out");
    }
    void bringToFront() override {
        shown = true;
        minimised = false;
        calls << QStringLiteral("front");
    }
    bool shown = false;
    bool minimised = false;
    QStringList calls;
};

// Queues a hide of the window the first time it is exposed.
class HideOnFirstExposure : public QObject {
public:
    explicit HideOnFirstExposure(QWidget* window) : window_(window) {}
    bool fired = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* handle = qobject_cast<QWindow*>(watched);
        if (!fired && event->type() == QEvent::Expose && handle && handle->isExposed()) {
            fired = true;
            QMetaObject::invokeMethod(window_, &QWidget::hide, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* window_;
};

QString itemTitle(app::TrayMenu& tray, const char* name) {
    auto* item = tray.menu()->findChild<QAction*>(QString::fromLatin1(name));
    return item ? item->text() : QStringLiteral("<none>");
}

} // namespace

TEST(TrayMenu, FiveItemsAndQuitAnswersQWhileOpen) {
    core::StatusBoard board;
    FakeHost host;
    app::StatusMenuController controller(board, host);
    int quits = 0;
    app::TrayMenu tray(controller, [&] { ++quits; });
    controller.createMenuBar();
    QStringList items;
    for (QAction* a : tray.menu()->actions())
        items << (a->isSeparator() ? QStringLiteral("-")
                                   : a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
    EXPECT_EQ(items, (QStringList{QStringLiteral("Open Quiven..."), QStringLiteral("-"),
                                  QStringLiteral("Ready... (off)"), QStringLiteral("-"),
                                  QStringLiteral("&Quit Quiven")}));
    EXPECT_EQ(tray.image(), QStringLiteral("menuicon"));
    tray.menu()->popup(QPoint(10, 10));
    QKeyEvent q(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    QCoreApplication::sendEvent(tray.menu(), &q);
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 1);
    // A picture for a person to look at.
    tray.menu()->popup(QPoint(10, 10));
    QCoreApplication::processEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(tray.menu()->grab().save(dir + QStringLiteral("/traymenu.png")));
    tray.menu()->hide();
}

TEST(TrayMenu, MenuClickedBranches) {
    const struct Case {
        const char* what;
        bool tutorial, shown, minimised, occluded;
        const char* title;
        const char* calls;
        bool tutorialShown;
    } cases[] = {
        {"tutorial showing", true, true, false, false, "Open Quiven...", "out", true},
        {"visible but not seen", false, true, false, true, "Hide window...", "front", false},
        {"visible", false, true, false, false, "Open Quiven...", "out", false},
        {"hidden", false, false, false, false, "Hide Quiven...", "front", false},
        {"minimised", false, true, true, true, "Hide Quiven...", "front", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::StatusBoard board;
        FakeHost host;
        host.shown = c.shown;
        host.minimised = c.minimised;
        struct Tutorial : app::TrayTutorial {
            bool showing = false, shown = false;
            bool tutorialShowing() override { return showing; }
            void showTutorial() override { shown = true; }
        } tutorial;
        tutorial.showing = c.tutorial;
        app::StatusMenuController controller(board, host);
        controller.setTutorial(&tutorial);
        app::TrayMenu tray(controller, {});
        controller.createMenuBar();
        if (c.occluded)
            controller.windowDidChangeOcclusionState(false);
        controller.menuClicked();
        EXPECT_EQ(itemTitle(tray, "showHideItem"), QString::fromLatin1(c.title));
        // The board holds the title the tray shows.
        EXPECT_EQ(board.snapshot().showHideTitle, QString::fromLatin1(c.title));
        EXPECT_EQ(host.calls.join(QLatin1Char(' ')), QString::fromLatin1(c.calls));
        EXPECT_EQ(tutorial.shown, c.tutorialShown);
    }
}

TEST(TrayMenu, TheShowHideItemFollowsTheRealWindowAndWithoutATrayOrderingOutMinimises) {
    core::StatusBoard board;
    app::MainWindow window;
    app::QtWindowHost host(&window, [] { return false; });
    app::StatusMenuController controller(board, host);
    host.setOcclusionHandler([&](bool visible) { controller.windowDidChangeOcclusionState(visible); });
    app::TrayMenu tray(controller, {});
    controller.createMenuBar();
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    host.bringToFront();
    settle();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return host.isExposed(); }, 5000));
    settle();
    EXPECT_EQ(itemTitle(tray, "showHideItem"), QStringLiteral("Hide Quiven..."));
    EXPECT_FALSE(controller.mainWindowOccluded());
    // No tray: out of sight means minimised, so the window can still be found.
    host.orderOut();
    settle();
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(itemTitle(tray, "showHideItem"), QStringLiteral("Show Quiven..."));
    EXPECT_TRUE(controller.mainWindowOccluded());
    controller.menuClicked();
    settle();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(itemTitle(tray, "showHideItem"), QStringLiteral("Hide Quiven..."));
    window.hide();
    settle();
    EXPECT_EQ(itemTitle(tray, "showHideItem"), QStringLiteral("Show Quiven..."));

    // Shown and hidden again before the event loop came round: the hide is queued ahead of the
    // host's own look once the window is exposed. The item still ends on "Show".
    ASSERT_NE(window.windowHandle(), nullptr);
    HideOnFirstExposure hideOnExposure(&window);
    window.windowHandle()->installEventFilter(&hideOnExposure); // runs before the host's filter
    controller.menuClicked();
    EXPECT_TRUE(
        testsupport::processEventsUntil([&] { return hideOnExposure.fired && !window.isVisible(); }, 5000));
    settle();
    EXPECT_EQ(itemTitle(tray, "showHideItem"), QStringLiteral("Show Quiven..."));
    EXPECT_TRUE(controller.mainWindowOccluded());
}

// A session bus of the test's own, where a panel comes and goes, and the tray's controller over a
// fake window.
struct TrayOnABus : ::testing::Test {
    testsupport::PrivateSystemBus session;
    QDBusConnection bus{QString()};
    core::StatusBoard board;
    FakeHost host;
    app::StatusMenuController controller{board, host};

    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error().toStdString();
        bus = QDBusConnection::connectToBus(session.address(), QStringLiteral("tray-panel-test"));
        ASSERT_TRUE(bus.isConnected());
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("tray-panel-test")); }
};

TEST_F(TrayOnABus, APanelThatStartsAfterTheProgramShowsTheIconAndTakesItsClicks) {
    // The panel (a StatusNotifierItem host and its watcher) starts after the program, stops and
    // starts again, as a panel restarting does.
    {
        app::TrayMenu tray(controller, {}, nullptr, bus);
        controller.createMenuBar();
        QList<bool> changes;
        QObject::connect(&tray, &app::TrayMenu::availabilityChanged, [&](bool now) { changes << now; });
        // Nothing shows the icon: a window hidden now could not come back.
        EXPECT_FALSE(tray.available());

        QString item;
        {
            testsupport::SniWatcher panel(session.address());
            ASSERT_EQ(panel.start(), QString());
            ASSERT_TRUE(testsupport::processEventsUntil(
                [&] { return !panel.items().isEmpty() && tray.available(); }, 10000))
                << panel.items().join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(changes, QList<bool>{true});
            item = panel.items().first();
            EXPECT_TRUE(item.startsWith(QStringLiteral("org.kde.StatusNotifierItem-"))) << item.toStdString();
            EXPECT_EQ(panel.property(item, QStringLiteral("Title")).toString(), QStringLiteral("Quiven"));
            // The tray's own picture, as ARGB pixels.
            app::SniPixmaps pixmaps;
            panel.property(item, QStringLiteral("IconPixmap")).value<QDBusArgument>() >> pixmaps;
            ASSERT_FALSE(pixmaps.isEmpty());
            for (const app::SniPixmap& p : pixmaps)
                EXPECT_EQ(p.argb.size(), qsizetype(p.width) * p.height * 4);
            EXPECT_EQ(pixmaps, app::sniPixmaps(tray.icon()->icon()));

            // A click on the icon is the tray's click; the host's menu request opens the menu there.
            EXPECT_EQ(panel.click(item, QStringLiteral("Activate"), 10, 10), QString());
            EXPECT_EQ(host.calls, QStringList{QStringLiteral("front")});
            EXPECT_EQ(panel.click(item, QStringLiteral("ContextMenu"), 50, 60), QString());
            EXPECT_TRUE(tray.menu()->isVisible());
            tray.menu()->hide();
        }
        // The panel went: the icon shows nowhere.
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return !tray.available(); }, 10000));
        EXPECT_EQ(changes, (QList<bool>{true, false}));

        // It comes back: the icon is offered again, also when the watcher, not ready yet, lost the
        // first offer.
        testsupport::SniWatcher again(session.address());
        again.offersToDrop = 1;
        ASSERT_EQ(again.start(), QString());
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return tray.available(); }, 10000));
        EXPECT_EQ(again.items(), QStringList{item});
        EXPECT_EQ(again.offersToDrop, 0);
    }
}

// A panel that draws the menu itself (com.canonical.dbusmenu) reads the items, their titles and
// states, chooses them, and is told when a title changes.
TEST_F(TrayOnABus, APanelThatDrawsTheMenuItselfReadsTheItemsAndChoosesThem) {
    {
        int quits = 0;
        app::TrayMenu tray(controller, [&] { ++quits; }, nullptr, bus);
        controller.createMenuBar();
        testsupport::SniWatcher panel(session.address());
        ASSERT_EQ(panel.start(), QString());
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return tray.available(); }, 10000));
        const QString item = panel.items().value(0);
        const QString service = panel.serviceOf(item);
        const QString path = panel.property(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        ASSERT_EQ(path, QStringLiteral("/MenuBar"));
        // Called as the panel calls, from its own connection: this thread serves the menu meanwhile.
        const auto call = [&](const QString& method, const QVariantList& args) {
            QDBusMessage m = QDBusMessage::createMethodCall(service, path, QStringLiteral("com.canonical.dbusmenu"), method);
            m.setArguments(args);
            const QDBusMessage reply = panel.connection().call(m, QDBus::BlockWithGui, 10000);
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": "
                                                                << reply.errorMessage().toStdString();
            return reply.arguments();
        };
        {
            QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("com.canonical.dbusmenu") << QStringLiteral("Version");
            const QDBusMessage version = panel.connection().call(get, QDBus::BlockWithGui, 10000);
            ASSERT_EQ(version.arguments().size(), 1) << version.errorMessage().toStdString();
            EXPECT_EQ(version.arguments().at(0).value<QDBusVariant>().variant().toUInt(), 3u);
        }

        struct Read {
            uint revision = 0;
            QStringList items; // as the panel draws them: label, "-" for a separator, "(off)" when disabled
            QList<int> ids;
        };
        const auto read = [&] {
            Read out;
            const QVariantList reply = call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
            if (reply.size() != 2)
                return out;
            out.revision = reply.at(0).toUInt();
            app::DBusMenuLayout root;
            reply.at(1).value<QDBusArgument>() >> root;
            EXPECT_EQ(root.properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
            for (const app::DBusMenuLayout& child : root.children) {
                const QVariantMap& p = child.properties;
                out.ids << child.id;
                out.items << (p.value(QStringLiteral("type")) == QStringLiteral("separator")
                                  ? QStringLiteral("-")
                                  : p.value(QStringLiteral("label")).toString() +
                                        (p.value(QStringLiteral("enabled")).toBool() ? QString()
                                                                                       : QStringLiteral(" (off)")));
            }
            return out;
        };
        const Read first = read();
        // The key q chooses Quit in the panel's menu as in the program's.
        EXPECT_EQ(first.items, (QStringList{QStringLiteral("Open Quiven..."), QStringLiteral("-"),
                                            QStringLiteral("Ready... (off)"), QStringLiteral("-"),
                                            QStringLiteral("_Quit Quiven")}));
        ASSERT_EQ(first.ids.size(), 5);

        // A click on the status line does nothing; on the first item it acts as the program's menu
        // does; on Quit it quits, once the panel has had its answer.
        const auto click = [&](int id) {
            call(QStringLiteral("Event"), {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        };
        click(first.ids.at(2));
        click(first.ids.at(0));
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return !host.calls.isEmpty(); }, 5000));
        EXPECT_EQ(host.calls, QStringList{QStringLiteral("front")});
        click(first.ids.at(4));
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return quits == 1; }, 5000));
        // An item the menu does not hold is named back in a group of events.
        const QVariantList group = call(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0, 99})});
        ASSERT_EQ(group.size(), 2);
        EXPECT_EQ(qdbus_cast<QList<int>>(group.at(1)), QList<int>{99});
        const QVariantList events = call(QStringLiteral("EventGroup"),
                                         {QVariant::fromValue(app::DBusMenuEventList{
                                             {99, QStringLiteral("clicked"), QDBusVariant(0), 0}})});
        EXPECT_EQ(qdbus_cast<QList<int>>(events.value(0)), QList<int>{99});

        // A title that changes reaches the panel: it is told, and reads the new one.
        // The panel's end of the signal: a timer that the signal starts (and that never fires).
        QTimer told;
        told.setInterval(3'600'000);
        ASSERT_TRUE(panel.connection().connect(service, path, QStringLiteral("com.canonical.dbusmenu"),
                                               QStringLiteral("LayoutUpdated"), &told, SLOT(start())));
        controller.windowDidChangeOcclusionState(false);
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return told.isActive(); }, 5000));
        const Read second = read();
        EXPECT_GT(second.revision, first.revision);
        EXPECT_EQ(second.items.value(0), QStringLiteral("Show Quiven..."));
        EXPECT_EQ(second.ids, first.ids);
        EXPECT_EQ(quits, 1);
    }
}

TEST(TrayMenu, StatusLineAndImageAsTheOwnersSetThem) {
    core::StatusBoard board;
    FakeHost host;
    app::StatusMenuController controller(board, host);
    app::TrayMenu tray(controller, {});
    controller.createMenuBar();
    const auto listening = board.listen(
        [&](const core::StatusSnapshot& s, const core::StatusChanges& c) { controller.render(s, c); });
    const struct {
        const char* text;
        const char* image;
    } rows[] = {
        {"New stuff in music library!", "menuiconready"},
        {"Syncing...", "menuicongreen"},
        {"Synced 03 MB", "menuicon"},
        {"No music was synced. 2 playlists written.", "menuicon"},
    };
    for (const auto& r : rows) {
        // Through the board, as the library monitor and the sync write it.
        board.setTrayLine(QString::fromLatin1(r.text), QString::fromLatin1(r.image));
        board.deliver();
        EXPECT_EQ(itemTitle(tray, "statusLineItem"), QString::fromLatin1(r.text));
        EXPECT_EQ(tray.image(), QString::fromLatin1(r.image));
        EXPECT_FALSE(tray.icon()->icon().isNull());
    }
}

TEST(TrayMenu, ClosingTheMainWindowHidesItOnlyWhileATrayShowsTheIconAndATrayLostBringsItBack) {
    testsupport::TestHome home;
    app::QtUiPort ui;
    app::MainWindow window;
    core::AppContext ctx(home.locations(), core::LaunchValues{}, &ui);
    // The close of the main window as the program wires it.
    app::hideOnClose(window, [&ui] { ui.orderMainWindowOut(); });
    app::MainShell shell(ctx, ui, window);
    shell.createMenuBar();
    app::TrayMenu* tray = shell.tray();
    ASSERT_NE(tray, nullptr);
    bool trayHost = false;
    tray->setAvailabilityProbe([&] { return trayHost; });
    // Shown with no tray there: one that starts later takes it up.
    EXPECT_TRUE(tray->icon()->isVisible());
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };

    // A bare session: the close minimises, where the desktop still lists the window.
    shell.mainHost().bringToFront();
    settle();
    window.close();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());

    // A tray appears: the close hides, the tray brings it back.
    QList<bool> changes;
    QObject::connect(tray, &app::TrayMenu::availabilityChanged, [&](bool now) { changes << now; });
    trayHost = true;
    tray->recheck();
    EXPECT_EQ(changes, QList<bool>{true});
    shell.mainHost().bringToFront();
    settle();
    window.close();
    settle();
    EXPECT_FALSE(window.isVisible());

    // The tray goes away while the window is hidden: the window comes back minimised.
    trayHost = false;
    tray->recheck();
    settle();
    EXPECT_EQ(changes, (QList<bool>{true, false}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    // Asking again with nothing changed tells nothing.
    tray->recheck();
    EXPECT_EQ(changes.size(), 2);
}

// What the board holds of the top row, the split and the tray's first item reaches the real window
// and tray through the shell, at the loop's turn; a title the tray chose itself since the set-up
// wrote one is what stays.
TEST(TrayMenu, TheShellDrawsTheTopRowTheSplitAndTheShowHideTitleFromTheBoard) {
    testsupport::TestHome home;
    app::QtUiPort ui;
    app::MainWindow window;
    core::AppContext ctx(home.locations(), core::LaunchValues{}, &ui);
    app::Services services(ctx);
    // The split's move shows the card names in the settings form.
    app::SettingsController settingsController(ctx, services);
    app::SettingsWindow settingsWindow(settingsController);
    app::MainShell shell(ctx, ui, window);
    shell.createMenuBar();
    ASSERT_NE(shell.tray(), nullptr);
    shell.wire(services, [] {});
    app::MainWindowActions actions = window.actions();
    // The heart unwired: hidden until something shows it.
    actions.gear = actions.lock = actions.review = [] {};
    window.setActions(actions);
    Ui::MainWindow& u = window.ui();
    core::StatusBoard& board = ctx.board();

    board.setTopButtonHidden(core::TopButton::Gear, true);
    board.setTopButtonImage(core::TopButton::Lock, QStringLiteral("ClosedLock"));
    board.setTopButtonHidden(core::TopButton::Review, true);
    board.setTopButtonEnabled(core::TopButton::Heart, false);
    board.setSplitEnabled(false);
    board.setShowHideTitle(QStringLiteral("Hide window..."));
    // Nothing drawn before the turn.
    EXPECT_FALSE(u.gearButton->isHidden());
    EXPECT_EQ(itemTitle(*shell.tray(), "showHideItem"), QStringLiteral("Open Quiven..."));
    board.deliver();
    EXPECT_TRUE(u.gearButton->isHidden());
    EXPECT_TRUE(u.submitReviewButton->isHidden());
    EXPECT_FALSE(u.heartButton->isEnabled());
    EXPECT_FALSE(u.lockButton->icon().isNull());
    EXPECT_EQ(u.lockButton->icon().pixmap(32).toImage(),
              QIcon(app::namedImage(QStringLiteral("ClosedLock"))).pixmap(32).toImage());
    EXPECT_FALSE(u.distributionSlider->isEnabled());
    EXPECT_FALSE(u.calculateButton->isEnabled());
    EXPECT_EQ(itemTitle(*shell.tray(), "showHideItem"), QStringLiteral("Hide window..."));
    // What the program never told stays as the actions left it: the heart (told only that it takes
    // no clicks) hidden, the lock shown.
    EXPECT_TRUE(u.heartButton->isHidden());
    EXPECT_FALSE(u.lockButton->isHidden());
    // A picture name the program has none for leaves the picture there.
    const QImage lock = u.lockButton->icon().pixmap(32).toImage();
    board.setTopButtonImage(core::TopButton::Lock, QStringLiteral("NoSuchPicture"));
    board.deliver();
    EXPECT_EQ(u.lockButton->icon().pixmap(32).toImage(), lock);

    // The set-up's title, then the tray's own choice in the same turn: the tray's stays.
    board.setShowHideTitle(QStringLiteral("Hide Quiven..."));
    shell.statusMenu().windowDidChangeOcclusionState(false);
    EXPECT_EQ(itemTitle(*shell.tray(), "showHideItem"), QStringLiteral("Show Quiven..."));
    board.deliver();
    EXPECT_EQ(itemTitle(*shell.tray(), "showHideItem"), QStringLiteral("Show Quiven..."));

    // The user's move of the split is the board's position too: the program's later write of the
    // position it had set before is still drawn.
    board.setSplit(20);
    board.deliver();
    ASSERT_EQ(u.distributionSlider->value(), 20);
    u.distributionSlider->setEnabled(true);
    u.distributionSlider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(board.snapshot().split, 21);
    board.setSplit(20);
    board.deliver();
    EXPECT_EQ(u.distributionSlider->value(), 20);
}

TEST(TrayMenu, AMainWindowNeverShownStaysHiddenWhenOrderedOut) {
    // A first run puts the main window out of sight for the tutorial before it was ever shown:
    // minimising it then put the half-set-up window on screen.
    app::MainWindow window;
    app::QtWindowHost host(&window, [] { return false; });
    host.orderOut();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    host.bringToFront();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    host.orderOut();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isMinimized());
}

} // namespace traymenutest
