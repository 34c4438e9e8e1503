// Alerts on the real message box: which button Escape, Return, a close of the window and a quit
// of the program answer. A wrong answer here is a "Yes" to deleting every setting.
#include "app/wiring/qtuiport.h"
#include "support/qtprint.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

enum class Act { Escape, Return, FocusLast, Close, Quit };

QMessageBox* shownAlert() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() ? box : nullptr;
}

void press(QMessageBox* box, int key) {
    // Keys go where a person's would: to the focused button, and on to the box when it ignores them.
    QWidget* target = box->focusWidget() ? box->focusWidget() : box;
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

struct Outcome {
    int answer = -100;
    int actsDone = 0;
    bool sameAlertThroughout = true; // every act reached the one alert still showing
    bool mnemonics = false;          // some button title became a keyboard shortcut
};

// Runs the alert inside the program's event loop (a quit ends only a running loop) and applies
// the acts one by one to it while it shows.
Outcome runAlert(const core::Alert& alert, const QList<Act>& acts, const QString& picture = {}) {
    Outcome out;
    app::QtUiPort port;
    QMessageBox* first = nullptr;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QMessageBox* box = shownAlert();
        if (!box || out.actsDone == acts.size())
            return;
        if (!first) {
            first = box;
            for (QAbstractButton* b : box->buttons())
                out.mnemonics = out.mnemonics || !QKeySequence::mnemonic(b->text()).isEmpty();
            if (!picture.isEmpty()) {
                const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
                QDir().mkpath(shots);
                box->grab().save(shots + QLatin1Char('/') + picture);
            }
        }
        out.sameAlertThroughout = out.sameAlertThroughout && box == first && out.answer == -100;
        switch (acts.at(out.actsDone++)) {
        case Act::Escape:
            press(box, Qt::Key_Escape);
            break;
        case Act::Return:
            press(box, Qt::Key_Return);
            break;
        case Act::FocusLast:
            box->buttons().last()->setFocus();
            break;
        case Act::Close:
            box->close();
            break;
        case Act::Quit:
            QCoreApplication::quit();
            break;
        }
    });
    driver.start();
    QTimer::singleShot(0, [&] {
        out.answer = port.runAlert(alert);
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return out;
}

} // namespace

TEST(Alert, EscapeReturnCloseAndQuitAnswerTheSafeButton) {
    struct Row {
        const char* name;
        QStringList buttons;
        std::optional<int> closedAnswer;
        QList<Act> acts;
        int answer;
    };
    const QStringList noYes{"No", "Yes"};
    const Row rows[] = {
        {"No/Yes: Escape presses nothing, the close after it answers No",
         noYes,
         {},
         {Act::Escape, Act::Close},
         0},
        {"No/Yes: the window closed answers No", noYes, {}, {Act::Close}, 0},
        {"No/Yes: the program quitting answers No", noYes, {}, {Act::Quit}, 0},
        {"No/Yes: Return with the focus on Yes presses No", noYes, {}, {Act::FocusLast, Act::Return}, 0},
        {"OK/Cancel: Escape presses Cancel", {"OK", "Cancel"}, {}, {Act::Escape}, 1},
        {"OK/Cancel: the window closed answers Cancel", {"OK", "Cancel"}, {}, {Act::Close}, 1},
        {"Cancel in any case, a title with &", {"Rock & Roll", "cancel"}, {}, {Act::Escape}, 1},
        {"Continue/Stop: Escape presses nothing, then Return presses Continue",
         {"Continue", "Stop"},
         {},
         {Act::Escape, Act::Return},
         0},
        {"one button: Escape presses it", {"Okay"}, {}, {Act::Escape}, 0},
        {"no buttons given: one OK, Return presses it", {}, {}, {Act::Return}, 0},
        {"an alert naming its closed answer: the window closed", {"Switch", "Stay"}, 1, {Act::Close}, 1},
        {"an alert naming its closed answer: the program quitting", {"Switch", "Stay"}, 1, {Act::Quit}, 1},
    };
    bool pictured = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::Alert alert;
        alert.message = QStringLiteral("Reset settings");
        alert.informativeText = QStringLiteral("Do you want to clear all of the Quiven settings?");
        alert.buttons = row.buttons;
        alert.closedAnswer = row.closedAnswer;
        const Outcome out = runAlert(alert, row.acts, pictured ? QString() : QStringLiteral("alert.png"));
        pictured = true;
        EXPECT_EQ(out.answer, row.answer);
        EXPECT_EQ(out.actsDone, row.acts.size());
        EXPECT_TRUE(out.sameAlertThroughout);
        EXPECT_FALSE(out.mnemonics);
        EXPECT_EQ(shownAlert(), nullptr);
    }
}

TEST(Alert, ASecondAlertWaitsUntilTheFirstIsAnswered) {
    // Two questions at one launch: the mode switch, and a warning a timer raises while the first
    // is still unanswered. Only one box may show at any time, each gets its own answer, and the
    // second shows only after the first was answered. A quit while one waits answers it unseen.
    for (const bool quitWhileWaiting : {false, true}) {
        SCOPED_TRACE(quitWhileWaiting ? "a quit while the second waits" : "both answered in turn");
        app::QtUiPort port;
        core::Alert first;
        first.message = QStringLiteral("Switch to Direct Music acess mode!");
        first.buttons = {QStringLiteral("Switch"), QStringLiteral("Stay")};
        core::Alert second;
        second.message = QStringLiteral("Warning");
        second.buttons = {QStringLiteral("Continue")};
        second.closedAnswer = 0;

        int firstAnswer = -100;
        int secondAnswer = -100;
        int mostShown = 0;
        QStringList shownInTurn;
        QTimer driver;
        driver.setInterval(10);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            int shown = 0;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(top) && top->isVisible())
                    ++shown;
            mostShown = std::max(mostShown, shown);
            QMessageBox* box = shownAlert();
            if (!box)
                return;
            if (shownInTurn.isEmpty() || shownInTurn.last() != box->text())
                shownInTurn << box->text();
            if (box->text() == first.message) {
                if (quitWhileWaiting) {
                    port.endAlerts();
                    return;
                }
                box->buttons().at(1)->click(); // "Stay"
            } else {
                box->buttons().first()->click();
            }
        });
        QTimer::singleShot(0, [&] {
            // The second question comes from a timer while the first is showing.
            QTimer::singleShot(50, [&] {
                // Clicks start once both have been asked for.
                driver.start();
                secondAnswer = port.runAlert(second);
            });
            firstAnswer = port.runAlert(first);
            QTimer::singleShot(200, [] { QCoreApplication::quit(); });
        });
        QCoreApplication::exec();

        EXPECT_EQ(mostShown, 1);
        if (quitWhileWaiting) {
            EXPECT_EQ(shownInTurn, QStringList{first.message});
            EXPECT_EQ(firstAnswer, first.answerWhenClosed());
            EXPECT_EQ(secondAnswer, second.answerWhenClosed());
        } else {
            EXPECT_EQ(shownInTurn, (QStringList{first.message, second.message}));
            EXPECT_EQ(firstAnswer, 1);
            EXPECT_EQ(secondAnswer, 0);
        }
        EXPECT_EQ(shownAlert(), nullptr);
    }
}
