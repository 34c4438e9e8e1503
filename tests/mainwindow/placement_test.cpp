#include "app/mainwindow.h"
#include "app/mainwindowcontroller.h"
#include "app/qtwindowhost.h"
#include "app/placement.h"
#include "support/qtprint.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <ostream>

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
        EXPECT_TRUE(c.available.contains(p.main) || p.main.size() == kMainMin);
        EXPECT_TRUE(c.available.contains(p.other) || p.other.size() == kOtherMin);
    }
}

TEST(Placement, AFrameIsNeverCutBelowItsMinimum) {
    // A screen smaller than the window's minimum: its top-left corner stays on the screen.
    EXPECT_EQ(app::keepInside({0, 0, 300, 200}, {-50, -40, 600, 500}, {400, 300}), QRect(0, 0, 400, 300));
}

namespace {

class FakeHost : public app::WindowHost {
public:
    explicit FakeHost(QRect f, bool position = true) : frame_(f), position_(position) {}
    QRect frame() const override { return frame_; }
    QSize minimumFrameSize() const override { return {300, 200}; }
    void setFrame(const QRect& f) override {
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
    app::WindowHost* parent = nullptr;
};

} // namespace

TEST(Placement, WhereWindowsCannotBePlacedOnlySizesChangeAndTheOthersStayWithTheMainWindow) {
    FakeHost main({100, 600, 600, 400}, false);
    FakeHost preview({30, 40, 800, 500}, false);
    app::MainWindowController controller(main);
    controller.positionChangesWindow(preview);
    EXPECT_EQ(main.frame(), QRect(100, 600, 600, 400));
    EXPECT_EQ(preview.frame(), QRect(30, 40, 1000, 1080));
    EXPECT_EQ(preview.parent, &main);

    FakeHost placedMain({100, 600, 600, 400});
    FakeHost settings({0, 0, 500, 300});
    app::MainWindowController placing(placedMain);
    placing.positionSettingsWindow(settings);
    EXPECT_EQ(placedMain.frame(), QRect(100, 380, 600, 400));
    EXPECT_EQ(settings.frame(), QRect(100, 780, 600, 300));
    EXPECT_EQ(settings.parent, nullptr);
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
    QCoreApplication::processEvents();
    const QRect m = mainHost.frame();
    const QRect s = settingsHost.frame();
    EXPECT_EQ(s.x(), m.x());
    EXPECT_EQ(s.width(), m.width());
    EXPECT_TRUE(screen.contains(m)) << testing::PrintToString(m) << " on " << testing::PrintToString(screen);
    EXPECT_TRUE(screen.contains(s)) << testing::PrintToString(s) << " on " << testing::PrintToString(screen);
    // Below the main window, or resting on the screen's bottom where the two do not fit.
    if (m.height() + s.height() <= screen.height()) {
        EXPECT_EQ(s.top(), m.bottom() + 1);
    } else {
        EXPECT_EQ(m.top(), screen.top());
        EXPECT_EQ(s.bottom(), screen.bottom());
    }
}
