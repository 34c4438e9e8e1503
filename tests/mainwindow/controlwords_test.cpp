/*
 * Drives controls of an unshown main window by outlet name and word through the UI port, then
 * reads the widgets back to see what each word did. The port is never handed a window, so all of
 * this rests on its finding live controls by name, including after windows come and go. Failures
 * it reports reach a process-wide handler, which some tests swap for a collector so that an
 * expected failure can be counted. The last tests leave the port out and check the window's menus,
 * its quit handler and the way its buttons reach the installed actions.
 */
#include "app/controlwords.h"
#include "app/levelbar.h"
#include "app/mainwindow.h"
#include "app/qtuiport.h"
#include "app/statuswidgets.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QMenuBar>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Collects strict-mode failures for the length of a test instead of failing it.
struct FailureLog {
    QStringList failures;
    app::QtUiPort::StrictHandler previous;
    // The handler captures this, so the log must stay where it was built and must not be copied.
    // Logs have to end in reverse order of their creation, since each one puts back the handler it
    // found.
    FailureLog() {
        previous = app::QtUiPort::setStrictHandler([this](const QString& f) { failures << f; });
    }
    ~FailureLog() { app::QtUiPort::setStrictHandler(previous); }
};

} // namespace

// One window serves the whole table, so the rows run in order and some build on the row before. A
// maximum of 200 followed by a value of 50 gives the fraction 0.25, while the right bar gets 5
// with no maximum set first and must show 0.05, which needs a default range of 100.
TEST(ControlWords, EachWordReachesTheControlOfTheMainWindow) {
    app::MainWindow window;
    app::QtUiPort ui;
    Ui::MainWindow& w = window.ui();
    struct Case {
        const char* outlet;
        const char* word;
        QVariant value;
        // Runs after the word is set. The checks capture the window and the picture by reference,
        // so both must outlive the table.
        std::function<bool()> holds;
    };
    // Twice as wide as high, so that the dapIcon2 row can tell scaling from stretching: 40 by 20
    // enlarged 3.2 times is the 128 by 64 it expects.
    const QImage picture = [] {
        QImage i(40, 20, QImage::Format_RGB32);
        i.fill(Qt::blue);
        return i;
    }();
    const Case cases[] = {
        {"progressTextLabel", "stringValue", QStringLiteral("Drive disconnected."),
         [&] { return w.progressTextLabel->text() == QLatin1String("Drive disconnected."); }},
        {"actionButton", "title", QStringLiteral("STOP"), [&] { return w.actionButton->text() == QLatin1String("STOP"); }},
        {"window", "windowTitle", QStringLiteral("Quiven - Sonaro"),
         [&] { return window.windowTitle() == QLatin1String("Quiven - Sonaro"); }},
        {"leftStorageNSBox", "title", QStringLiteral("SONARO_SD"),
         [&] { return w.leftStorageNSBox->title() == QLatin1String("SONARO_SD"); }},
        {"statusProgressLeftStorageBar", "maxValue", 200.0, [&] { return w.statusProgressLeftStorageBar->maxValue() == 200.0; }},
        {"statusProgressLeftStorageBar", "doubleValue", 50.0,
         [&] { return w.statusProgressLeftStorageBar->fraction() == 0.25; }},
        {"statusProgressLeftStorageBar", "hidden", false, [&] { return !w.statusProgressLeftStorageBar->isHidden(); }},
        {"statusProgressRightStorageBar", "doubleValue", 5.0,
         [&] { return w.statusProgressRightStorageBar->fraction() == 0.05; }},
        // A range of zero, as the scans set before they know their totals: an empty bar.
        {"statusProgressRightStorageBar", "maxValue", 0.0, [&] { return w.statusProgressRightStorageBar->fraction() == 0.0; }},
        {"batchMTPProgressBar", "maxValue", 100.0, [&] { return w.batchMTPProgressBar->maximum() == 100; }},
        {"batchMTPProgressBar", "doubleValue", 60.4, [&] { return w.batchMTPProgressBar->value() == 60; }},
        {"distributionSlider", "intValue", 20, [&] { return w.distributionSlider->value() == 20; }},
        {"playListsLabel", "intValue", 12, [&] { return w.playListsLabel->text() == QLatin1String("12"); }},
        {"mtpInUseLabel", "visible", true, [&] { return !w.mtpInUseLabel->isHidden(); }},
        {"mtpInUseLabel", "hidden", true, [&] { return w.mtpInUseLabel->isHidden(); }},
        {"calculateButton", "enabled", false, [&] { return !w.calculateButton->isEnabled(); }},
        {"workingSpinner", "animating", true, [&] { return w.workingSpinner->animating(); }},
        {"card1TitleField", "textColor", QStringLiteral("red"),
         [&] { return w.card1TitleField->palette().color(QPalette::WindowText) != QApplication::palette().color(QPalette::WindowText); }},
        {"card1TitleField", "textColor", QStringLiteral("label"),
         [&] { return w.card1TitleField->palette().color(QPalette::WindowText) == QApplication::palette().color(QPalette::WindowText); }},
        {"drive1Button", "image", QStringLiteral("Clean"),
         [&] { return w.drive1Button->icon().pixmap(96).toImage() == app::namedImage(QStringLiteral("Clean")).toImage(); }},
        {"dapIcon", "image", QStringLiteral("USBExamine"),
         [&] { return w.dapIcon->icon().pixmap(64).toImage() == app::namedImage(QStringLiteral("USBExamine")).toImage(); }},
        {"dapIcon2", "image", picture, [&] { return w.dapIcon2->pixmap().size() == QSize(128, 64); }},
        {"dapIcon2", "imagePath", QStringLiteral("/nonexistent/player.png"), [&] { return w.dapIcon2->pixmap().isNull(); }},
        {"dapIcon", "opacity", 0.5, [&] {
             // The cast gives null when the button has no effect or one of another kind, so the
             // check fails instead of crashing. The row after this one expects full opacity to
             // remove the effect altogether, not to leave one set to 1.0.
             auto* e = qobject_cast<QGraphicsOpacityEffect*>(w.dapIcon->graphicsEffect());
             return e && e->opacity() == 0.5;
         }},
        {"dapIcon", "opacity", 1.0, [&] { return w.dapIcon->graphicsEffect() == nullptr; }},
        {"dapIcon", "bordered", true, [&] { return !w.dapIcon->autoRaise(); }},
        {"drive2Button", "alphaValue", 0.2, [&] {
             // 0.2 has no exact binary form, so the comparison allows for rounding; 0.5 above is
             // exact and can use ==.
             auto* e = qobject_cast<QGraphicsOpacityEffect*>(w.drive2Button->graphicsEffect());
             return e && qFuzzyCompare(e->opacity(), 0.2);
         }},
        {"actionQuit", "enabled", false, [&] { return !w.actionQuit->isEnabled(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outlet) + " " + c.word);
        ui.setControl(QString::fromLatin1(c.outlet), QString::fromLatin1(c.word), c.value);
        // The window is never shown, so isVisible() would be false for its controls whatever the
        // word did. The checks ask isHidden(), which reports the control's own state.
        EXPECT_TRUE(c.holds());
    }
}

// Covers the ways a call can go wrong: an unknown outlet, an unknown word, a word meant for
// another kind of control, and a value that cannot be used, such as a picture name that does not
// exist or text where a bar wants a number.
TEST(ControlWords, AWordAControlCannotTakeOrAMissingOutletFailsInStrictMode) {
    app::MainWindow window;
    app::QtUiPort ui;
    const struct {
        const char* outlet;
        const char* word;
        QVariant value;
    } cases[] = {
        {"noSuchOutlet", "stringValue", QStringLiteral("x")},
        {"progressTextLabel", "checked", true},   // a label is no check box
        {"progressTextLabel", "frobnicate", 1},   // no such word
        {"tracksLabel", "animating", true},       // only the spinner animates
        {"drive1Button", "image", QStringLiteral("NoSuchPicture")},
        {"statusProgressiTunesBar", "doubleValue", QStringLiteral("half")},
        {"syncStatusBox", "selectedTag", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outlet) + " " + c.word);
        // A fresh log for each row, so the count below belongs to this call alone: a bad call must
        // be reported exactly once, neither swallowed nor repeated.
        FailureLog log;
        ui.setControl(QString::fromLatin1(c.outlet), QString::fromLatin1(c.word), c.value);
        EXPECT_EQ(log.failures.size(), 1);
        // EXPECT_EQ lets the test go on after a wrong count, and first() must not be called on an
        // empty list.
        if (!log.failures.isEmpty()) {
            EXPECT_TRUE(log.failures.first().contains(QString::fromLatin1(c.outlet))) << log.failures.first().toStdString();
        }
    }
}

TEST(ControlWords, AValueSetByTheProgramFiresNoActionButTheUsersChangeDoes) {
    app::MainWindow window;
    app::QtUiPort ui;
    QList<int> moved;
    app::MainWindowActions actions;
    // Installed before the port touches the slider, so a value set by the program that leaked out
    // as a user's move would be recorded.
    actions.sliderMoved = [&](int position) { moved << position; };
    window.setActions(actions);
    ui.setControl(QStringLiteral("distributionSlider"), QStringLiteral("intValue"), 20);
    ui.setControl(QStringLiteral("distributionSlider"), QStringLiteral("value"), 21);
    EXPECT_TRUE(moved.isEmpty());
    // Stands in for the user's step. The one recorded position, 22, is a single step up from 21,
    // which also shows that the "value" word took effect.
    window.ui().distributionSlider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(moved, QList<int>{22});
}

// Hidden and collapsed are two separate flags, and the box shows only when both are false. The
// spinner is 32 wide while the box shows and 16 otherwise.
TEST(ControlWords, TheStatusBoxShowsOnlyWhileNeitherHiddenNorCollapsedAndSizesTheSpinner) {
    app::MainWindow window;
    app::QtUiPort ui;
    app::StatusBox* box = window.ui().syncStatusBox;
    app::Spinner* spinner = window.ui().workingSpinner;
    EXPECT_TRUE(box->isHidden());
    EXPECT_EQ(spinner->width(), 16);
    const QString name = QStringLiteral("syncStatusBox");
    ui.setControl(name, QStringLiteral("hidden"), false);
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(spinner->width(), 32);
    // The MTP batch collapses the box under a running sync; the sync's own "shown" stays.
    ui.setControl(name, QStringLiteral("collapsed"), true);
    EXPECT_TRUE(box->isHidden());
    EXPECT_EQ(spinner->width(), 16);
    // Clearing hidden again must not bring the box back while it is collapsed.
    ui.setControl(name, QStringLiteral("hidden"), false);
    EXPECT_TRUE(box->isHidden());
    // Lifting the collapse is enough to show the box, because hidden was last set to false.
    ui.setControl(name, QStringLiteral("collapsed"), false);
    EXPECT_FALSE(box->isHidden());
    ui.setControl(name, QStringLiteral("hidden"), true);
    EXPECT_TRUE(box->isHidden());
    // The opposite case: the box is hidden in its own right, so lifting a collapse must not reveal
    // it.
    ui.setControl(name, QStringLiteral("collapsed"), false);
    EXPECT_TRUE(box->isHidden());
}

TEST(ControlWords, TheLookupFollowsWindowsAndControlsThatComeAndGo) {
    app::QtUiPort ui;
    // Held by pointer so that the window can be destroyed halfway through the test.
    auto main = std::make_unique<app::MainWindow>();
    // This lookup comes before the settings window exists, so a port that gathered the controls
    // just once would miss those used below.
    ui.setControl(QStringLiteral("tracksLabel"), QStringLiteral("stringValue"), QStringLiteral("1"));
    // A window built after the first lookups, and a control added to it later.
    QWidget settings;
    settings.setObjectName(QStringLiteral("settingsWindow"));
    // The combo box and the labels added later are children of the settings window, which deletes
    // them.
    auto* popup = new QComboBox(&settings);
    popup->setObjectName(QStringLiteral("utfmodepopup"));
    popup->addItem(QStringLiteral("UTF-8"), 4);
    popup->addItem(QStringLiteral("UTF-16"), 2);
    // The tag is matched against each item's data, not its row: 2 belongs to the second item,
    // hence index 1.
    ui.setControl(QStringLiteral("utfmodepopup"), QStringLiteral("selectedTag"), 2);
    EXPECT_EQ(popup->currentIndex(), 1);
    ui.setControl(QStringLiteral("settingsWindow"), QStringLiteral("title"), QStringLiteral("Settings"));
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("Settings"));
    auto* late = new QLabel(&settings);
    late->setObjectName(QStringLiteral("dapNameLabel2"));
    ui.setControl(QStringLiteral("dapNameLabel2"), QStringLiteral("stringValue"), QStringLiteral("Sonaro"));
    EXPECT_EQ(late->text(), QStringLiteral("Sonaro"));

    // The main window gone and a new one built: its controls, not the dead ones, are found.
    main.reset();
    {
        // With no main window left, the name must be reported as missing once, not resolved to the
        // deleted label.
        FailureLog log;
        ui.setControl(QStringLiteral("tracksLabel"), QStringLiteral("stringValue"), QStringLiteral("2"));
        EXPECT_EQ(log.failures.size(), 1);
    }
    app::MainWindow second;
    ui.setControl(QStringLiteral("tracksLabel"), QStringLiteral("stringValue"), QStringLiteral("3"));
    EXPECT_EQ(second.ui().tracksLabel->text(), QStringLiteral("3"));
    // A name both windows hold goes to the main window.
    auto* twin = new QLabel(&settings);
    // The settings window is older than this main window, so the age of the windows must not
    // decide which label is found.
    twin->setObjectName(QStringLiteral("progressTextLabel"));
    ui.setControl(QStringLiteral("progressTextLabel"), QStringLiteral("stringValue"), QStringLiteral("main"));
    EXPECT_EQ(second.ui().progressTextLabel->text(), QStringLiteral("main"));
    EXPECT_TRUE(twin->text().isEmpty());
}

TEST(MainWindow, QuitAndTheMenusOthersFill) {
    app::MainWindow window;
    Ui::MainWindow& w = window.ui();
    EXPECT_EQ(w.actionQuit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_TRUE(window.applicationMenu()->actions().contains(w.actionQuit));
    EXPECT_TRUE(window.helpMenu()->actions().isEmpty());
    const QList<QAction*> bar = window.menuBar()->actions();
    // An assertion that stops the test, since at(1) below needs the second entry.
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar.at(1)->menu(), window.helpMenu());
    int quits = 0;
    window.setQuitHandler([&] { ++quits; });
    // The handler only counts, so the test can see that one trigger asks to quit exactly once.
    w.actionQuit->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(MainWindow, ButtonsWithoutAnActionStayHiddenAndClicksReachTheirActions) {
    app::MainWindow window;
    Ui::MainWindow& w = window.ui();
    // The casts give the braced list one element type, which the loop needs to deduce it.
    for (QWidget* b : {static_cast<QWidget*>(w.gearButton), static_cast<QWidget*>(w.lockButton),
                       static_cast<QWidget*>(w.heartButton), static_cast<QWidget*>(w.submitReviewButton)})
        EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
    QStringList clicked;
    app::MainWindowActions a;
    a.go = [&](bool alt, bool ctrl) { clicked << QStringLiteral("go %1 %2").arg(alt).arg(ctrl); };
    a.drive1 = [&] { clicked << QStringLiteral("drive1"); };
    a.drive2 = [&] { clicked << QStringLiteral("drive2"); };
    a.calculate = [&] { clicked << QStringLiteral("calculate"); };
    a.dapIcon = [&] { clicked << QStringLiteral("dapIcon"); };
    a.embed = [&] { clicked << QStringLiteral("embed"); };
    a.viewLog = [&] { clicked << QStringLiteral("viewLog"); };
    a.gear = [&] { clicked << QStringLiteral("gear"); };
    // Gear has an action and lock has none, so installing the set must reveal the first and leave
    // the second hidden.
    window.setActions(a);
    EXPECT_FALSE(w.gearButton->isHidden());
    EXPECT_TRUE(w.lockButton->isHidden());
    // click() works on a button that is not on screen but does nothing on a disabled one, so a
    // missing entry below may also mean a disabled button.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(w.actionButton), static_cast<QAbstractButton*>(w.drive1Button),
                               static_cast<QAbstractButton*>(w.drive2Button), static_cast<QAbstractButton*>(w.calculateButton),
                               static_cast<QAbstractButton*>(w.dapIcon), static_cast<QAbstractButton*>(w.embedButton),
                               static_cast<QAbstractButton*>(w.viewLogButton), static_cast<QAbstractButton*>(w.gearButton)})
        b->click();
    // The entries follow the order of the clicks, and "go 0 0" means neither Alt nor Ctrl was
    // held. The extra parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(clicked, (QStringList{QStringLiteral("go 0 0"), QStringLiteral("drive1"), QStringLiteral("drive2"),
                                    QStringLiteral("calculate"), QStringLiteral("dapIcon"), QStringLiteral("embed"),
                                    QStringLiteral("viewLog"), QStringLiteral("gear")}));
}
