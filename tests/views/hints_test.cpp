/*
 * Checks the hints' wording, order and follow-ups, first against a fake port that records them,
 * then as real popovers over a window of buttons. In both, Hints hands its delays to an owner that
 * keeps the work until the test runs it, so no test waits for real time. Pressing a step's button
 * queues the next step, and running that work shows it. Real popovers are looked up among the
 * application's top-level widgets, so a test must close its own before another counts them.
 * Placement is checked separately, as plain rectangle arithmetic.
 */
#include "app/hints/hintanchors.h"
#include "app/hints/hintpopover.h"
#include "app/hints/hints.h"
#include "app/wiring/qtuiport.h"
#include "core/settings.h"
#include "screenshots.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <map>

using testsupport::FakeUi;

namespace {

// The hints with their delays run by hand: each timer is kept until the test fires it.
struct HintsHarness : app::HintsOwner {
    // Declared before hints, which is built on its context and so must be destroyed first.
    testsupport::TestContext tc;
    struct Timer {
        int ms;
        std::function<void()> work;
    };
    QList<Timer> timers;
    int tutorialCleared = 0;
    app::Hints hints{*tc.ctx, this};

    void clearTutorialShowing() override { ++tutorialCleared; }
    void after(int ms, std::function<void()> work) override { timers.append({ms, std::move(work)}); }

    core::Settings& settings() { return tc.ctx->settings(); }
    // Fires the oldest timer; answers its delay (-1 when none was set).
    int fire() {
        if (timers.isEmpty())
            return -1;
        // Taken off the list before it runs, because the work may append a new timer to the same
        // list.
        const Timer t = timers.takeFirst();
        t.work();
        return t.ms;
    }
};

const QString kGearShort = QStringLiteral("You can find Quivens settings by clicking this button.");
const QString kGearLong = kGearShort + QStringLiteral("\nYou will find a list standard DAP settings you can "
                                                      "choose from\nsince your DAP was not auto detected.");

} // namespace

TEST(Hints, TheWalkAfterTheTutorialStepByStep) {
    HintsHarness h;
    // With both ids at 0 the third step shows the longer gear text.
    h.settings().set(core::keys::VendorID, qint64(0));
    h.settings().set(core::keys::ProductID, qint64(0));
    h.hints.outOfTutorialShow();
    EXPECT_EQ(h.tutorialCleared, 1);
    EXPECT_EQ(h.tc.ui.windowCalls(), QStringList{QStringLiteral("front")});

    struct Step {
        core::HintAnchor anchor;
        QString text, button;
    };
    using core::HintAnchor;
    const Step steps[] = {
        {HintAnchor::DistributionSlider,
         "Use this slider to allocate your music between your DAP storage areas", "more..."},
        {HintAnchor::CalculateButton,
         "You can use this button to have Quiven calculate\nthe distriubtion of music for you automatically "
         "for you.",
         "more..."},
        {HintAnchor::GearButton, kGearLong, "more..."},
        {HintAnchor::LockButton,
         "And you can lock your settings here to\nstop them being changed accidentally.", "more..."},
        {HintAnchor::ActionButton, "When you are all set up,\nclick here to start syncing.", "OK"},
    };
    // The fake port keeps closed hints in its list, so index i is the hint just shown: at i = 2
    // the list holds three entries, the first two of them closed.
    for (qsizetype i = 0; i < std::ssize(steps); ++i) {
        SCOPED_TRACE(core::hintAnchorName(steps[i].anchor));
        const auto hints = h.tc.ui.hints();
        ASSERT_EQ(hints.size(), i + 1);
        EXPECT_EQ(hints[i].anchor, steps[i].anchor);
        EXPECT_EQ(hints[i].text, steps[i].text);
        EXPECT_EQ(hints[i].button, steps[i].button);
        ASSERT_TRUE(h.tc.ui.pressHintButton(i));
        // The pressed hint closes at once; the next one waits a second.
        EXPECT_FALSE(h.tc.ui.hints()[i].open);
        EXPECT_EQ(h.tc.ui.hints().size(), i + 1);
        // The last step sets no timer, so firing after it would answer -1 instead of the step
        // delay.
        if (i + 1 < std::ssize(steps)) {
            EXPECT_EQ(h.fire(), app::Hints::stepDelayMs);
        }
    }
    // "OK" ends the walk: nothing more is scheduled or shown.
    EXPECT_TRUE(h.timers.isEmpty());
    EXPECT_EQ(h.tc.ui.hints().size(), 5);
}

// The walk goes on only through a hint's button. Dismissing the first hint drops its follow-up, so
// a later press is refused and no timer is set. A hint the port could not show ends the walk in
// the same way.
TEST(Hints, ADismissedOrUnshownHintEndsTheWalk) {
    HintsHarness h;
    h.hints.outOfTutorialShow();
    ASSERT_TRUE(h.tc.ui.dismissHint(0));
    EXPECT_FALSE(h.tc.ui.pressHintButton(0));
    EXPECT_TRUE(h.timers.isEmpty());

    HintsHarness hidden;
    hidden.tc.ui.setHintsShown(false); // no main window to show it in
    hidden.hints.outOfTutorialShow();
    EXPECT_TRUE(hidden.tc.ui.hints().isEmpty());
    EXPECT_TRUE(hidden.timers.isEmpty());
}

TEST(Hints, TheGearHintSaysMoreOnlyForAnUnrecognisedPlayer) {
    struct Case {
        qint64 vendor, product;
        QString text;
    };
    // One id of 0 is not enough for the long text: 0,0 gives it, while 0,7 and 7,0 keep the short
    // one.
    for (const Case& c : {Case{0, 0, kGearLong}, Case{0, 7, kGearShort}, Case{7, 0, kGearShort}}) {
        SCOPED_TRACE(testing::Message() << c.vendor << "," << c.product);
        HintsHarness h;
        h.settings().set(core::keys::VendorID, c.vendor);
        h.settings().set(core::keys::ProductID, c.product);
        h.hints.tut_showGearButton();
        ASSERT_EQ(h.tc.ui.hints().size(), 1);
        EXPECT_EQ(h.tc.ui.hints()[0].text, c.text);
    }
}

TEST(Hints, LaunchSchedulesTheManualAndMultiPlayerHints) {
    struct Case {
        qint64 totalSyncs;
        bool clickedHelp, multiDAP;
        QList<int> delays;
    };
    // The rows pin the limit for the manual hint: 3 syncs schedule nothing, 4 schedule it, unless
    // help has already been clicked. The multi-player hint follows its own setting, so it comes
    // even at 0 syncs. With 9 syncs and the setting on, both are scheduled, the manual hint first.
    const Case cases[] = {
        {3, false, false, {}},
        {4, false, false, {app::Hints::helpHintDelayMs}},
        {4, true, false, {}},
        {0, false, true, {app::Hints::multiDapHintDelayMs}},
        {9, false, true, {app::Hints::helpHintDelayMs, app::Hints::multiDapHintDelayMs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.totalSyncs << " syncs, help " << c.clickedHelp << ", multi "
                                        << c.multiDAP);
        HintsHarness h;
        h.settings().set(core::keys::TotalSyncs, c.totalSyncs);
        h.settings().set(core::keys::HasClickedHelp, c.clickedHelp);
        h.settings().set(core::keys::MultiDAP, c.multiDAP);
        h.hints.scheduleLaunchHints();
        // Copied before anything is fired, since firing empties the timer list.
        QList<int> delays;
        for (const auto& t : h.timers)
            delays << t.ms;
        EXPECT_EQ(delays, c.delays);
        // Runs the timers in the order they were set, not by their length, until fire() answers
        // -1. That is why the anchors shown can be compared with the delays one by one.
        while (h.fire() >= 0) {
        }
        QList<core::HintAnchor> anchors;
        for (const auto& hint : h.tc.ui.hints())
            anchors << hint.anchor;
        QList<core::HintAnchor> expected;
        // Each delay stands for one hint, so the expected anchor is derived from it. This works
        // only while the two delay constants differ.
        for (int d : c.delays)
            expected << (d == app::Hints::helpHintDelayMs ? core::HintAnchor::HeartButton
                                                          : core::HintAnchor::PlayerPicture);
        EXPECT_EQ(anchors, expected);
    }
}

TEST(Hints, TheManualAndMultiPlayerHintsAnswerTheirButtons) {
    HintsHarness h;
    // Shown twice, so that one copy can be dismissed and the other pressed, and the setting
    // checked after each.
    h.hints.helpHint();
    h.hints.helpHint();
    // This is a copy of the list and is fetched again after each new hint. Indexes 0 and 1 are the
    // two manual hints, 2 is the multi-player hint and 3 the sort help.
    auto hints = h.tc.ui.hints();
    EXPECT_EQ(hints[0].text, QStringLiteral("Did you know there is a lot more to Quiven?\nClick here to download the "
                                            "full Quiven Manual\nand see whats new each release as well as\ndetail "
                                            "on speeding up syncs, managing music\nand exotic players!"));
    EXPECT_EQ(hints[0].button, QStringLiteral("I know this"));
    // A click outside does not count as seen.
    ASSERT_TRUE(h.tc.ui.dismissHint(0));
    EXPECT_FALSE(h.settings().get(core::keys::HasClickedHelp));
    ASSERT_TRUE(h.tc.ui.pressHintButton(1));
    EXPECT_TRUE(h.settings().get(core::keys::HasClickedHelp));

    h.hints.multiDapSwitchNotify();
    hints = h.tc.ui.hints();
    EXPECT_EQ(hints[2].anchor, core::HintAnchor::PlayerPicture);
    EXPECT_EQ(hints[2].text,
              QStringLiteral("Right-click here to take advantage of the new Multi-Dap functionality in Quiven"));
    EXPECT_EQ(hints[2].button, QStringLiteral("Show me more"));
    // Showing the hint opens no page by itself; the address is opened by the button press that
    // follows.
    EXPECT_TRUE(h.tc.ui.openedUrls().isEmpty());
    ASSERT_TRUE(h.tc.ui.pressHintButton(2));
    EXPECT_EQ(h.tc.ui.openedUrls(), QStringList{QStringLiteral("https://www.kel-vor.com/_db/quiven/newmultidap.php")});

    h.hints.help_sortPlaylistClicked();
    hints = h.tc.ui.hints();
    EXPECT_EQ(hints[3].anchor, core::HintAnchor::SortHelp);
    // The sort help only informs: with no button text there is nothing to press and no follow-up.
    EXPECT_TRUE(hints[3].button.isEmpty());
    EXPECT_TRUE(hints[3].text.startsWith(
        QStringLiteral("By default, Quiven writes playlist entries in exactly the same order\nas they")));
    EXPECT_TRUE(hints[3].text.endsWith(QStringLiteral("\n\nFor example you can sort by Date Added, then by Artist, Album etc.")));
}

// Two hints are open at once and the older one is answered. Its press must run the walk's own step
// and not the manual hint's follow-up, so the help setting stays unset and the newer hint stays
// open.
TEST(Hints, EachHintKeepsItsOwnFollowUp) {
    HintsHarness h;
    h.hints.outOfTutorialShow();    // hint 1: "more..." steps to hint 2
    h.hints.helpHint();             // then the manual hint
    ASSERT_TRUE(h.tc.ui.pressHintButton(0)); // the older one's button
    EXPECT_FALSE(h.tc.ui.hints()[0].open);
    EXPECT_TRUE(h.tc.ui.hints()[1].open);
    EXPECT_FALSE(h.settings().get(core::keys::HasClickedHelp));
    EXPECT_EQ(h.fire(), app::Hints::stepDelayMs);
    // The timer's hint is appended as the third entry, after the slider hint and the manual hint.
    EXPECT_EQ(h.tc.ui.hints().last().anchor, core::HintAnchor::CalculateButton);
    EXPECT_TRUE(h.timers.isEmpty());
}

namespace {

// A stand-in main window that holds a button for each anchor it is given and resolves only those.
class AnchorMainWindow : public QMainWindow, public app::HintAnchors {
public:
    // Answers null for an anchor that has no button here, and the port then shows no hint.
    QWidget* hintAnchor(core::HintAnchor anchor) const override {
        const auto found = buttons.find(anchor);
        return found == buttons.end() ? nullptr : found->second;
    }
    // These pointers do not own the buttons. The layout makes the buttons children of the central
    // widget, which the window deletes.
    std::map<core::HintAnchor, QPushButton*> buttons;
};

struct AnchorWindow {
    AnchorMainWindow window;
    explicit AnchorWindow(std::initializer_list<core::HintAnchor> anchors) {
        auto* central = new QWidget;
        auto* row = new QHBoxLayout(central);
        for (core::HintAnchor anchor : anchors) {
            auto* b = new QPushButton(QString::fromLatin1(core::hintAnchorName(anchor)));
            window.buttons[anchor] = b;
            row->addWidget(b);
        }
        window.setCentralWidget(central);
        // A low window near the top of the screen leaves room beneath its buttons, where the walk
        // with real popovers expects each hint.
        window.resize(800, 120);
        window.move(40, 40);
        window.show();
    }
    QWidget* button(core::HintAnchor anchor) const { return window.hintAnchor(anchor); }
};

// Lists only visible popovers, because a closed one can remain among the top-level widgets until
// its deletion is carried out.
QList<app::HintPopover*> openPopovers() {
    QList<app::HintPopover*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<app::HintPopover*>(w); p && p->isVisible())
            out << p;
    return out;
}

void closeAllPopovers() {
    for (auto* p : openPopovers())
        p->close();
    // Carries out by hand any deletion that closing has put off, as no event loop is running here
    // to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(HintPopover, RealPopoversBelowTheirAnchors) {
    using core::HintAnchor;
    AnchorWindow main({HintAnchor::DistributionSlider, HintAnchor::CalculateButton, HintAnchor::GearButton,
                       HintAnchor::LockButton, HintAnchor::ActionButton, HintAnchor::HeartButton,
                       HintAnchor::PlayerPicture, HintAnchor::SortHelp});
    app::QtUiPort ui;
    testsupport::TestHome home;
    // The hints' owner: the cleared flag counted, each delay's work kept for the test to run.
    struct Owner : app::HintsOwner {
        int tutorialCleared = 0;
        QList<std::function<void()>> timers;
        void clearTutorialShowing() override { ++tutorialCleared; }
        // The length of the delay is ignored here; the walk against the fake port checks it.
        void after(int, std::function<void()> work) override { timers << std::move(work); }
    } owner;
    QList<std::function<void()>>& timers = owner.timers;
    // The hints through the real port.
    auto ctx = std::make_unique<core::AppContext>(home.locations(), core::LaunchValues{}, &ui);
    // Declared after the port, the owner and the context it works through, so it is destroyed
    // before them.
    app::Hints hints(*ctx, &owner);
    ctx->settings().set(core::keys::VendorID, qint64(0));
    ctx->settings().set(core::keys::ProductID, qint64(0));

    const char* names[] = {"hint1-slider", "hint2-calculate", "hint3-gear", "hint4-lock", "hint5-action"};
    hints.outOfTutorialShow();
    // Each turn starts with exactly one open popover. Its button is clicked, the popover must be
    // gone, and the kept work is then run to open the next one. The fifth button leaves no work
    // behind.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        const auto shown = openPopovers();
        ASSERT_EQ(shown.size(), 1);
        app::HintPopover* p = shown.first();
        EXPECT_GE(p->width(), app::HintPopover::minimumSide);
        EXPECT_GE(p->height(), app::HintPopover::minimumSide);
        EXPECT_EQ(p->palette().color(QPalette::Window), app::HintPopover::background());
        // The whole text fits: the label is as tall as its wrapped text needs.
        EXPECT_GE(p->label()->height(), p->label()->heightForWidth(p->label()->width()));
        // Below its anchor.
        const QWidget* anchor = main.button(std::array{HintAnchor::DistributionSlider,
                                                       HintAnchor::CalculateButton, HintAnchor::GearButton,
                                                       HintAnchor::LockButton, HintAnchor::ActionButton}[i]);
        // The button's lower edge is turned into screen coordinates, the ones a top-level
        // popover's geometry uses.
        EXPECT_GE(p->geometry().top(), anchor->mapToGlobal(QPoint(0, anchor->height())).y());
        views::screenshot(*p, QString::fromLatin1(names[i]));
        ASSERT_NE(p->button(), nullptr);
        p->button()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(openPopovers().isEmpty());
        if (i < 4) {
            ASSERT_EQ(timers.size(), 1);
            timers.takeFirst()();
        }
    }
    EXPECT_TRUE(timers.isEmpty());

    hints.helpHint();
    ASSERT_EQ(openPopovers().size(), 1);
    views::screenshot(*openPopovers().first(), QStringLiteral("hint-help"));
    // Each of these hints is closed before the next is shown, so the size check and first() see
    // just the new one.
    closeAllPopovers();
    hints.multiDapSwitchNotify();
    ASSERT_EQ(openPopovers().size(), 1);
    views::screenshot(*openPopovers().first(), QStringLiteral("hint-multidap"));
    closeAllPopovers();
    hints.help_sortPlaylistClicked();
    ASSERT_EQ(openPopovers().size(), 1);
    // An empty button text makes no button at all, so callers must check for null before clicking.
    EXPECT_EQ(openPopovers().first()->button(), nullptr);
    views::screenshot(*openPopovers().first(), QStringLiteral("hint-sort-help"));
    // Escape closes it.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the popover, so the result does not depend on which window has the keyboard
    // focus.
    QApplication::sendEvent(openPopovers().first(), &escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(openPopovers().isEmpty());
}

// A hint opens at its anchor's lower edge as long as it ends no lower than the screen's bottom,
// here 30 + 770 = 800. An anchor at 540 ends at 580, and 580 + 220 is exactly 800, so the hint
// fits. At 541 the sum is 801, so the hint goes above instead, at 541 - 220 = 321.
TEST(HintPopover, OpensBelowItsAnchorOrAboveWhenBelowPassesTheScreensBottom) {
    // A 1280x800 screen with a panel of 30 at the top; hints of 300x220.
    const QRect area(0, 30, 1280, 770);
    const QSize hint(300, 220);
    // Sideways the hint is centred on its anchor and then kept on the screen. For the anchor at
    // 500 that is 500 + 50 - 150 = 400. At the left edge 20 - 150 is negative and becomes 0; at
    // the right edge 1250 + 15 - 150 = 1115 is cut to 1280 - 300 = 980.
    const struct {
        const char* what;
        QRect anchor;
        QPoint at;
    } rows[] = {
        {"room below", QRect(500, 100, 100, 40), QPoint(400, 140)},
        {"just room below", QRect(500, 540, 100, 40), QPoint(400, 580)},
        {"one short below: above", QRect(500, 541, 100, 40), QPoint(400, 321)},
        {"low on the screen: above", QRect(1100, 740, 120, 40), QPoint(980, 520)},
        {"at the left edge", QRect(0, 100, 40, 40), QPoint(0, 140)},
        {"at the right edge, low", QRect(1250, 700, 30, 30), QPoint(980, 480)},
        // A hint taller than the room on either side stays on the screen, its bottom on the
        // screen's bottom.
        {"no room either way", QRect(500, 200, 100, 400), QPoint(400, 580)},
    };
    // In the last row a hint below would end at 600 + 220 = 820 and one above would start at 200 -
    // 220 = -20, over the area's top. It is therefore put at 800 - 220 = 580 and covers part of
    // its anchor.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const QPoint at = app::placeHint(area, r.anchor, hint);
        EXPECT_EQ(at, r.at);
        EXPECT_TRUE(area.contains(QRect(at, hint)));
    }
}

TEST(HintPopover, TheOlderHintsButtonRunsItsOwnFollowUpOnce) {
    AnchorWindow main({core::HintAnchor::GearButton, core::HintAnchor::LockButton});
    app::QtUiPort ui;
    int older = 0, newer = 0;
    ASSERT_TRUE(ui.popOver(core::HintAnchor::GearButton, QStringLiteral("older"), QStringLiteral("more..."),
                           [&] { ++older; }));
    ASSERT_TRUE(ui.popOver(core::HintAnchor::LockButton, QStringLiteral("newer"), QStringLiteral("more..."),
                           [&] { ++newer; }));
    auto shown = openPopovers();
    ASSERT_EQ(shown.size(), 2);
    // The order of the top-level widgets does not tell which hint was opened first, so the older
    // one is picked by its text.
    app::HintPopover* olderHint = shown[0]->label()->text() == QLatin1String("older") ? shown[0] : shown[1];
    olderHint->button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Counted after the closed popover's deletion, so a follow-up that ran a second time on
    // closing would show here as 2.
    EXPECT_EQ(older, 1);
    EXPECT_EQ(newer, 0);
    shown = openPopovers();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first()->label()->text(), QStringLiteral("newer"));
    closeAllPopovers();
}

// The same hint is refused with no window at all, with a hidden one and with a minimised one, and
// no popover may be left open by these tries. Once the window is restored the same call succeeds,
// which shows that the refusals came from the window's state.
TEST(HintPopover, NoHintWithoutAVisibleAnchor) {
    app::QtUiPort ui;
    EXPECT_FALSE(ui.popOver(core::HintAnchor::GearButton, QStringLiteral("t"), QString(), {}));
    AnchorWindow main({core::HintAnchor::GearButton});
    main.window.hide();
    EXPECT_FALSE(ui.popOver(core::HintAnchor::GearButton, QStringLiteral("t"), QString(), {}));
    main.window.showMinimized();
    EXPECT_FALSE(ui.popOver(core::HintAnchor::GearButton, QStringLiteral("t"), QString(), {}));
    EXPECT_TRUE(openPopovers().isEmpty());
    main.window.showNormal();
    // The window is visible again but holds only the gear button, so this anchor resolves to null
    // and the hint is refused.
    EXPECT_FALSE(ui.popOver(core::HintAnchor::ClearSpeedCache, QStringLiteral("t"), QString(), {}));
    EXPECT_TRUE(ui.popOver(core::HintAnchor::GearButton, QStringLiteral("t"), QString(), {}));
    closeAllPopovers();
}
