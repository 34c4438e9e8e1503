/*
 * Checks the geometry of the program's windows at three levels. Plain calls to the placement
 * functions compare rectangles computed by hand. A fake window host then shows what the controller
 * does with those results on a desktop that allows moving windows and on one that doesn't. Last
 * come real widgets, where a move may take effect only after events have run, so those tests
 * process events before reading geometry. The test platform draws no window frame, so an assumed
 * one is passed in and added back when checking.
 */
#include "app/desktop/placement.h"
#include "app/desktop/qtwindowhost.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/mainwindowcontroller.h"
#include "app/wiring/qtuiport.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScreen>

#include <gtest/gtest.h>

#include <ostream>

// Has to stay at global scope, the namespace of QRect itself: GoogleTest finds it by
// argument-dependent lookup, which would not look inside the unnamed namespace below.
void PrintTo(const QRect& r, std::ostream* os) {
    *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ')';
}

namespace {

const QRect kScreen(0, 0, 1920, 1080);
const QSize kMainMin(400, 300);
const QSize kOtherMin(500, 200);

} // namespace

TEST(Placement, WindowsLandWhereTheyBelongAndStayOnTheScreen) {
    using Placer = app::Placement (*)(const QRect&, const app::PlacedWindow&, const app::PlacedWindow&);
    // In the settings cases the second window takes the main window's width and starts at its
    // lower edge. Near the bottom, 400 + 300 = 700 high, so the main window goes up to 1080 - 700
    // = 380 and the settings to 780. For the preview the main window goes to the top of the
    // screen, and the preview is 400 wider, 200 on each side: x 500 - 200 = 300, width 1000. At x
    // 50 that gives -150, which becomes 0. The music window starts at the main window's right edge
    // and lower edge: 100 + 600 = 700, height 1080 - 400 = 680.
    const struct Case {
        const char* what;
        Placer place;
        QRect available, main, other;
        QRect wantMain, wantOther;
    } cases[] = {
        {"settings fit below", &app::placeSettingsWindow, kScreen, {100, 100, 600, 400}, {700, 50, 500, 300},
         {100, 100, 600, 400}, {100, 500, 600, 300}},
        {"settings near the bottom: both move up", &app::placeSettingsWindow, kScreen, {100, 600, 600, 400},
         {0, 0, 500, 300}, {100, 380, 600, 400}, {100, 780, 600, 300}},
        {"both too tall: main at the top, settings on the bottom", &app::placeSettingsWindow, {0, 0, 1920, 600},
         {100, 100, 600, 400}, {0, 0, 500, 300}, {100, 0, 600, 400}, {100, 300, 600, 300}},
        {"a 32-pixel top panel", &app::placeSettingsWindow, {0, 32, 1920, 1048}, {100, 10, 600, 400},
         {0, 0, 500, 300}, {100, 32, 600, 400}, {100, 432, 600, 300}},
        {"a screen at (1920, -300)", &app::placeSettingsWindow, {1920, -300, 1280, 1024}, {2000, 500, 600, 400},
         {0, 0, 500, 300}, {2000, 24, 600, 400}, {2000, 424, 600, 300}},
        {"preview around the main window", &app::placeChangesWindow, kScreen, {500, 300, 600, 400},
         {0, 0, 800, 500}, {500, 0, 600, 400}, {300, 0, 1000, 1080}},
        {"preview of a main window at x 50 moved onto the screen", &app::placeChangesWindow, kScreen,
         {50, 300, 600, 400}, {0, 0, 800, 500}, {50, 0, 600, 400}, {0, 0, 1000, 1080}},
        {"a screen narrower than the preview", &app::placeChangesWindow, {0, 0, 900, 700}, {200, 100, 600, 400},
         {0, 0, 800, 500}, {200, 0, 600, 400}, {0, 0, 900, 700}},
        {"a main window taller than the screen", &app::placeChangesWindow, {0, 0, 1280, 600}, {100, 50, 600, 800},
         {0, 0, 800, 500}, {100, 0, 600, 600}, {0, 0, 1000, 600}},
        {"music below the main window", &app::placeMusicWindow, kScreen, {100, 300, 600, 400}, {700, 0, 300, 300},
         {100, 0, 600, 400}, {700, 400, 600, 680}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const app::Placement p = c.place(c.available, {c.main, kMainMin}, {c.other, kOtherMin});
        EXPECT_EQ(p.main, c.wantMain);
        EXPECT_EQ(p.other, c.wantOther);
        // Being off the screen is accepted only for a window already at its minimum size, since it
        // can't be cut further to fit.
        EXPECT_TRUE(c.available.contains(p.main) || p.main.size() == kMainMin);
        EXPECT_TRUE(c.available.contains(p.other) || p.other.size() == kOtherMin);
    }
}

// The minimum wins over the screen: 600 x 500 would be cut to 300 x 200, but stops at 400 x 300
// and so reaches 100 past the right and bottom edges.
TEST(Placement, AFrameIsNeverCutBelowItsMinimum) {
    // A screen smaller than the window's minimum: its top-left corner stays on the screen.
    EXPECT_EQ(app::keepInside({0, 0, 300, 200}, {-50, -40, 600, 500}, {400, 300}), QRect(0, 0, 400, 300));
}

namespace {

// Stands in for a window without creating one: it stores the frame it is given and records hiding,
// showing and the transient parent, so a test can read back what the controller asked for.
class FakeHost : public app::WindowHost {
public:
    explicit FakeHost(QRect f, bool position = true) : frame_(f), position_(position) {}
    QRect frame() const override { return frame_; }
    QSize minimumFrameSize() const override { return {300, 200}; }
    void setFrame(const QRect& f) override {
        // With positioning off the corner stays and only the size is taken, so code that relies on
        // its requested position being honoured shows up in the resulting frame.
        frame_ = position_ ? f : QRect(frame_.topLeft(), f.size());
    }
    QRect availableScreen() const override { return {0, 0, 1920, 1080}; }
    bool canPosition() const override { return position_; }
    bool isShown() const override { return shown; }
    bool isMinimised() const override { return false; }
    bool isExposed() const override { return shown; }
    void orderOut() override { shown = false; }
    void bringToFront() override { shown = true; }
    void setTransientParent(app::WindowHost* p) override { parent = p; }

    QRect frame_;
    bool position_;
    bool shown = true;
    // Stays null until the controller sets a parent, which lets a test tell that none was ever
    // set.
    app::WindowHost* parent = nullptr;
};

} // namespace

// The controller works on the main host it was built with, so each host is declared before its
// controller and outlives it.
TEST(Placement, WhereWindowsCannotBePlacedOnlySizesChangeAndTheOthersStayWithTheMainWindow) {
    FakeHost main({100, 600, 600, 400}, false);
    FakeHost preview({30, 40, 800, 500}, false);
    app::MainWindowController controller(main);
    controller.positionChangesWindow(preview);
    EXPECT_EQ(main.frame(), QRect(100, 600, 600, 400));
    // The size is the one computed for a main window moved to the top: 600 + 400 wide and the full
    // 1080 high. The corner stays at (30, 40), because this host ignores positions.
    EXPECT_EQ(preview.frame(), QRect(30, 40, 1000, 1080));
    // The parent link ties the preview to the main window where its position can't; the settings
    // further down, on a host that can be positioned, get none.
    EXPECT_EQ(preview.parent, &main);

    FakeHost placedMain({100, 600, 600, 400});
    FakeHost settings({0, 0, 500, 300});
    app::MainWindowController placing(placedMain);
    placing.positionSettingsWindow(settings);
    EXPECT_EQ(placedMain.frame(), QRect(100, 380, 600, 400));
    EXPECT_EQ(settings.frame(), QRect(100, 780, 600, 300));
    EXPECT_EQ(settings.parent, nullptr);
    // Takes no host argument: it hides the main window given at construction, seen here through
    // orderOut() clearing the flag.
    placing.miniaturizeTimer();
    EXPECT_FALSE(placedMain.shown);
}

TEST(Placement, OnRealWindowsTheSettingsHangBelowTheMainWindowWithinTheScreen) {
    app::MainWindow main;
    QWidget settings;
    settings.resize(500, 200);
    main.show();
    settings.show();
    app::QtWindowHost mainHost(&main);
    app::QtWindowHost settingsHost(&settings);
    const QRect screen = mainHost.availableScreen();
    ASSERT_FALSE(screen.isEmpty());
    app::MainWindowController controller(mainHost);
    controller.positionSettingsWindow(settingsHost);
    // Lets pending moves and resizes reach the widgets before their frames are read.
    QCoreApplication::processEvents();
    const QRect m = mainHost.frame();
    const QRect s = settingsHost.frame();
    EXPECT_EQ(s.x(), m.x());
    EXPECT_EQ(s.width(), m.width());
    EXPECT_TRUE(screen.contains(m)) << testing::PrintToString(m) << " on " << testing::PrintToString(screen);
    EXPECT_TRUE(screen.contains(s)) << testing::PrintToString(s) << " on " << testing::PrintToString(screen);
    // Below the main window, or resting on the screen's bottom where the two do not fit.
    if (m.height() + s.height() <= screen.height()) {
        // QRect::bottom() is top + height - 1, the last row inside, so the next window starts one
        // further down.
        EXPECT_EQ(s.top(), m.bottom() + 1);
    } else {
        EXPECT_EQ(m.top(), screen.top());
        EXPECT_EQ(s.bottom(), screen.bottom());
    }
}

TEST(Placement, AFramedWindowIsSizedSoThatItsFrameFits) {
    // The inside to ask for, given the frame the window manager will draw around it.
    const QMargins title(4, 25, 4, 4);
    // The wanted rectangle is again the inside, without its frame. With 25 above and 4 below, a
    // 1000 high screen leaves 1000 - 29 = 971, starting at y 25. A 480 high window on an 800 high
    // screen starts at 800 - 4 - 480 = 316. Under a panel 30 high the inside starts at 30 + 25 =
    // 55.
    const struct Case {
        const char* what;
        QRect available, inside;
        QMargins frame;
        QRect want;
    } cases[] = {
        {"as tall as the screen: cut by the title bar", {0, 0, 1600, 1000}, {100, 0, 800, 1000}, title,
         {100, 25, 800, 971}},
        {"its bottom past the screen: moved up", {0, 0, 1280, 800}, {300, 540, 600, 480}, title,
         {300, 316, 600, 480}},
        {"a top panel: the title bar below it", {0, 30, 1280, 770}, {50, 10, 600, 300}, title,
         {50, 55, 600, 300}},
        {"inside already: left alone", {0, 0, 1280, 800}, {100, 100, 600, 300}, title, {100, 100, 600, 300}},
        {"no frame (Wayland's client-side one counts as inside)", {0, 0, 1280, 800}, {0, -10, 600, 900}, {},
         {0, 0, 600, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect got = app::keepFramedInside(c.available, c.inside, c.frame, {300, 200});
        EXPECT_EQ(got, c.want);
        // The frame is added back, as it is the framed window that has to fit, not just its
        // inside.
        EXPECT_TRUE(c.available.contains(got.marginsAdded(c.frame)));
    }
}

namespace {

// The frame a window manager draws, which the offscreen platform does not.
const QMargins kFrame(4, 25, 4, 4);

// geometry() leaves out any frame, so the assumed margins are added by hand before comparing with
// the screen.
bool frameInside(const QWidget& w, const QRect& screen) {
    return screen.contains(w.geometry().marginsAdded(kFrame));
}

} // namespace

TEST(Placement, EveryWindowAndAlertOpensWithinItsScreen) {
    // Nothing calls this object afterwards: it acts on windows as they are shown, so it must exist
    // before the first show() and live until the end of the test.
    app::ScreenFit fit(nullptr, kFrame);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_FALSE(screen.isEmpty());

    // A window larger than the screen, opened above and left of it.
    QWidget big;
    big.setMinimumSize(200, 150);
    // Starts 80 left of the screen and is 300 wider, so it also reaches 220 past the right edge.
    // Moving alone can't fix that; the window has to shrink, which its small minimum size allows.
    big.setGeometry(screen.x() - 80, screen.y() - 60, screen.width() + 300, screen.height() + 200);
    big.show();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return frameInside(big, screen); }, 5000))
        << testing::PrintToString(big.geometry()) << " on " << testing::PrintToString(screen);

    // A window hanging off the bottom right keeps its size and moves in.
    QWidget low;
    low.setGeometry(screen.right() - 100, screen.bottom() - 50, 300, 200);
    low.show();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return frameInside(low, screen); }, 5000))
        << testing::PrintToString(low.geometry());
    EXPECT_EQ(low.size(), QSize(300, 200));

    // An alert through the interface port whose text is taller than the screen: its buttons stay
    // on the screen, the text scrolls.
    app::QtUiPort port;
    core::Alert alert;
    alert.message = QStringLiteral("Warning");
    alert.informativeText = QStringList(80, QStringLiteral("A line of the alert's long text.")).join(QLatin1Char('\n'));
    alert.buttons = {QStringLiteral("Continue")};
    bool fitted = false;
    QMessageBox* seen = nullptr;
    QRect shown;
    // Queued before runAlert(), which doesn't return until the box is answered; the lambda runs
    // inside the alert's own event loop. The box may not be up yet at that moment, hence the wait
    // inside.
    QTimer::singleShot(0, [&] {
        testsupport::processEventsUntil(
            [&] {
                seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return seen && seen->isVisible() && frameInside(*seen, screen);
            },
            5000);
        // Checked again because the wait may have ended by timing out. The geometry is copied now,
        // while the box exists; after runAlert() the pointer is only compared with null.
        fitted = seen && frameInside(*seen, screen);
        if (seen)
            shown = seen->geometry();
        if (seen)
            seen->buttons().first()->click();
    });
    // The result is the index of the clicked button, 0 for the single "Continue".
    EXPECT_EQ(port.runAlert(alert), 0);
    EXPECT_TRUE(fitted) << testing::PrintToString(shown);
    ASSERT_NE(seen, nullptr);

    // A menu places itself where it was asked: not this rule's.
    QMenu menu;
    // placed() is static and decides from the widget itself, so neither the menu nor the dialog
    // has to be shown.
    EXPECT_FALSE(app::ScreenFit::placed(&menu));
    QDialog dialog;
    EXPECT_TRUE(app::ScreenFit::placed(&dialog));
}

TEST(Placement, TheScreenFitLeavesAloneTheWindowsOthersPlace) {
    // A tray icon's window lies in the tray's slot, which the tray moves inside itself: one moved
    // "onto the screen" left its slot. Each window here hangs off the bottom right corner; only
    // the program's own window is moved in.
    app::ScreenFit fit(nullptr, kFrame);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint corner(screen.right() - 10, screen.bottom() - 10);
    // The two rows differ only in BypassWindowManagerHint, so that flag alone accounts for the
    // different outcome.
    const struct {
        const char* what;
        Qt::WindowFlags flags;
        bool fitted;
    } rows[] = {
        {"a tray icon's window", Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint, false},
        {"the program's own window", Qt::Window | Qt::FramelessWindowHint, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        QWidget window(nullptr, r.flags);
        window.setGeometry(QRect(corner, QSize(60, 60)));
        window.show();
        EXPECT_EQ(app::ScreenFit::placed(&window), r.fitted);
        // Waiting for a move that should not come uses up its whole time, so that row gets 500 ms;
        // the other ends as soon as the window has moved.
        const bool moved =
            testsupport::processEventsUntil([&] { return window.pos() != corner; }, r.fitted ? 5000 : 500);
        EXPECT_EQ(moved, r.fitted) << testing::PrintToString(window.geometry());
    }
}

TEST(Placement, TheChangePreviewJustShownFitsOnceFramed) {
    // A preview shown a moment ago has no frame yet: sized without one it was as tall as the
    // screen inside, and its title bar went above the top once the window manager framed it.
    app::MainWindow main;
    main.show();
    QWidget preview;
    preview.setMinimumSize(300, 200);
    preview.show();
    app::QtWindowHost mainHost(&main);
    app::QtWindowHost previewHost(&preview);
    // Set on both hosts before placing, since showing the preview moves the main window too. No
    // ScreenFit exists in this test, so nothing else corrects the result.
    mainHost.setAssumedFrame(kFrame);
    previewHost.setAssumedFrame(kFrame);
    const QRect screen = mainHost.availableScreen();
    app::MainWindowController controller(mainHost);
    controller.positionChangesWindow(previewHost);
    QCoreApplication::processEvents();
    EXPECT_TRUE(frameInside(preview, screen)) << testing::PrintToString(preview.geometry()) << " on "
                                              << testing::PrintToString(screen);
    EXPECT_TRUE(frameInside(main, screen)) << testing::PrintToString(main.geometry());
    // The top of the title bar, not of the inside, touches the screen's top: the inside starts 25
    // lower.
    EXPECT_EQ(preview.geometry().marginsAdded(kFrame).top(), screen.top());
}
