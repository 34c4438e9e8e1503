/*
 * Drives the Qt side of the UI port with real widgets and checks what a user would see and which
 * answer comes back. runAlert and runAlertWithTextField block in a modal loop, so those tests
 * first queue a zero-delay timer; it fires inside that loop, copies what the box shows into locals
 * and clicks a button, and the checks on those locals follow once the call returns. Sheets return
 * a handle at once, so they are inspected inline and closed by a click or through endSheet.
 */
#include "app/wiring/qtuiport.h"
#include "support/qtprint.h"
#include "support/testhome.h"
#include "support/urlrecorder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

#include <gtest/gtest.h>

TEST(QtUiPort, AlertShowsItsAccessoryAndAnswersTheButtonPressed) {
    app::QtUiPort ui;
    core::Alert alert;
    alert.message = QStringLiteral("Sonaro X1");
    alert.informativeText =
        QStringLiteral("Quiven has detected that you have connected a digital audio player.");
    // The answer is a position in this list: "Ignore this DAP" is entry 1, the value expected from
    // runAlert below.
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Ignore this DAP"),
                     QStringLiteral("Keep my customization")};
    alert.accessory.text =
        QStringLiteral("\nPlaylists will be split across cards\nDirectory separator will be set to /");
    alert.accessory.images = {QStringLiteral("SongIcon"), QStringLiteral("PlayListIcon")};

    QString shown;
    QStringList pictures;
    // Tied to the port: should the alert's loop end without running it, it goes with this test
    // instead of firing into the next one with this frame's references.
    QTimer::singleShot(0, &ui, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (auto* text = box->findChild<QPlainTextEdit*>(QStringLiteral("dapDetailText")))
            shown = text->toPlainText();
        // Names are collected in the accessory's own order, and only where a label of that name
        // holds a real pixmap, so comparing the two lists catches both a missing label and an
        // empty one.
        for (const QString& name : alert.accessory.images)
            if (auto* picture = box->findChild<QLabel*>(name); picture && !picture->pixmap().isNull())
                pictures << name;
        // A picture for a person to look at.
        const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        // QPixmap::save does not create directories, so the folder has to exist first.
        QDir().mkpath(shots);
        box->grab().save(shots + QStringLiteral("/profiledialog.png"));
        // The button is found by its text rather than its position, so the expected 1 checks the
        // port's mapping from the pressed button back to alert.buttons.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String("Ignore this DAP"))
                b->click();
    });
    EXPECT_EQ(ui.runAlert(alert), 1);
    // The accessory text starts with a newline that the box is expected to drop, hence the trimmed
    // comparison.
    EXPECT_EQ(shown, alert.accessory.text.trimmed());
    EXPECT_EQ(pictures, alert.accessory.images);
}

TEST(QtUiPort, AnAlertWithNoWindowToStandOverOpensInTheMiddleOfItsScreen) {
    // At launch no window of the program shows; the window with the focus is a small one in the
    // screen's corner, which is where Qt centres an alert that has no parent.
    QWindow corner;
    corner.setGeometry(0, 0, 4, 4);
    corner.show();
    corner.requestActivate();
    // Activation is asynchronous: the focus has to have arrived before the alert opens, or the
    // corner case is not set up.
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return QGuiApplication::focusWindow() == &corner; }, 5000));
    // A bare QWindow is no widget, so it can hold the focus while QApplication still reports no
    // active window to serve as a parent.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    app::QtUiPort ui;
    core::Alert alert;
    alert.message = QStringLiteral("Reset settings");
    alert.informativeText = QStringLiteral("Do you want to clear all of the Quiven settings?");
    alert.buttons = {QStringLiteral("No"), QStringLiteral("Yes")};
    // Both start empty; if the timer's body does not reach the box, the isEmpty check below stops
    // the test before the centres are compared.
    QRect shown, screen;
    QTimer::singleShot(0, &ui, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->geometry();
        screen = box->screen()->availableGeometry();
        box->buttons().first()->click();
    });
    ui.runAlert(alert);
    ASSERT_FALSE(shown.isEmpty());
    // Two pixels of slack absorb integer halving: a width of 100 starting at 0 has its centre at
    // 49, a width of 101 at 50. A box centred on the corner window would miss by far more.
    EXPECT_LE(std::abs(shown.center().x() - screen.center().x()), 2) << shown.x() << "," << shown.y();
    EXPECT_LE(std::abs(shown.center().y() - screen.center().y()), 2) << shown.x() << "," << shown.y();
}

TEST(QtUiPort, AnAlertsTextFieldHandsBackWhatWasTyped) {
    app::QtUiPort ui;
    core::Alert alert;
    alert.message = QStringLiteral("Embed Artwork");
    alert.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    alert.textField = QStringLiteral("You must enter a filter here.");
    // Both buttons are tried because the typed text must come back with "No" (1) as well as with
    // "Yes" (0).
    for (int press : {0, 1}) {
        QString shown;
        QTimer::singleShot(0, &ui, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            auto* field = box->findChild<QLineEdit*>(QStringLiteral("alertTextField"));
            ASSERT_NE(field, nullptr);
            // Read before it is overwritten: alert.textField is expected as the field's initial
            // content, not as a placeholder, which text() would not return.
            shown = field->text();
            field->setText(QStringLiteral("Rock & Roll"));
            box->buttons().at(press)->click();
        });
        QString text;
        EXPECT_EQ(ui.runAlertWithTextField(alert, text), press);
        EXPECT_EQ(shown, *alert.textField);
        EXPECT_EQ(text, QStringLiteral("Rock & Roll"));
    }
}

namespace {

// Clicks the start of the label's first line, where a link at the head of its text is drawn.
void clickTextStart(QLabel* label) {
    // Twelve pixels in and half a line down, so with a font height of 16 the click lands 8 pixels
    // below the top, on the first characters.
    const QPointF at = label->contentsRect().topLeft() + QPointF(12, label->fontMetrics().height() / 2.0);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The fifth argument is the state of the buttons after the event, so the left button is
        // still down on the press and already up on the release. A link needs both events to
        // activate.
        QMouseEvent event(type, at, label->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(label, &event);
    }
}

} // namespace

// A notice or a name from outside shown in an alert is text: markup in it stays as typed, and a
// link in it opens nothing (the program's own links go through its page opener).
TEST(QtUiPort, AlertTextsFromOutsideArePlainAndTheirLinksOpenNothing) {
    // The repeated word makes the first link wide enough for clickTextStart to hit it if the
    // markup were rendered.
    const QString hostile = QStringLiteral("<a href=\"file:///etc/passwd\">passwd passwd passwd passwd</a> "
                                           "<a href=\"https://example.com/x\">x</a>");
    testsupport::UrlRecorder files(QStringLiteral("file")), web(QStringLiteral("https"));
    // The defaults differ from what is expected, so a label that was not found cannot pass as
    // plain text.
    struct Shown {
        bool found = false;
        Qt::TextFormat format = Qt::AutoText;
        QString text;
    };
    // The label as the alert shows it, and a click on the link's place.
    const auto look = [](QMessageBox* box) {
        Shown shown;
        // This is the object name Qt itself gives the informative label inside a QMessageBox.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (!label)
            return shown;
        // Format and text are recorded before the click, so they describe the label as it was
        // first shown.
        shown = {true, label->textFormat(), label->text()};
        clickTextStart(label);
        return shown;
    };
    app::QtUiPort ui;
    core::Alert alert;
    alert.message = QStringLiteral("<b>News</b>");
    alert.informativeText = hostile;
    alert.buttons = {QStringLiteral("OK")};

    for (const bool sheet : {false, true}) {
        SCOPED_TRACE(sheet ? "sheet" : "alert");
        Shown shown;
        Qt::TextFormat messageFormat = Qt::AutoText;
        if (sheet) {
            // The sheet attaches to this window, which is why the box is looked up among its
            // children; the sheet is ended before the window leaves scope.
            QMainWindow window;
            window.show();
            const quint64 handle = ui.beginSheet(alert, {});
            auto* box = window.findChild<QMessageBox*>();
            ASSERT_NE(box, nullptr);
            shown = look(box);
            messageFormat = box->textFormat();
            ui.endSheet(handle);
        } else {
            QTimer::singleShot(0, &ui, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                shown = look(box);
                messageFormat = box->textFormat();
                box->buttons().constFirst()->click();
            });
            EXPECT_EQ(ui.runAlert(alert), 0);
        }
        // Gives anything the click may have queued a turn before the recorders are checked for
        // opened links.
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown.found);
        EXPECT_EQ(shown.format, Qt::PlainText);
        EXPECT_EQ(shown.text, hostile);
        EXPECT_EQ(messageFormat, Qt::PlainText);
        EXPECT_EQ(files.opened, QList<QUrl>{});
        EXPECT_EQ(web.opened, QList<QUrl>{});
    }
}

TEST(QtUiPort, SheetIsModalToTheMainWindowAndEndedEitherWay) {
    app::QtUiPort ui;
    QMainWindow window;
    window.show();
    core::Alert alert;
    alert.message = QStringLiteral("Switch drives!");
    alert.informativeText = QStringLiteral("Please connect the <b>CARD2</b> drive now...");
    alert.buttons = {QStringLiteral("Cancel sync")};
    // Shared by both sheets' callbacks, so a wrong second report would show up as an extra entry
    // at the end.
    QList<int> pressed;

    // Pressed by the user: told once, with the button.
    const quint64 first = ui.beginSheet(alert, [&](int button) { pressed << button; });
    ASSERT_NE(first, 0u);
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->informativeText(), alert.informativeText);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    box->buttons().constFirst()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(pressed, QList<int>{0});
    ui.endSheet(first); // already gone: nothing happens

    // Ended by the program: gone, and nothing is told.
    const quint64 second = ui.beginSheet(alert, [&](int button) { pressed << button; });
    // A QPointer turns null when its widget is deleted, so it can still be examined after the
    // sheet has ended.
    QPointer<QMessageBox> open = window.findChild<QMessageBox*>();
    ASSERT_FALSE(open.isNull());
    ui.endSheet(second);
    // Deletions requested with deleteLater are not carried out by a plain processEvents call here,
    // so they are flushed explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull() || !open->isVisible());
    EXPECT_EQ(pressed, QList<int>{0});
}

TEST(QtUiPort, MainWindowComesAndGoes) {
    app::QtUiPort ui;
    QMainWindow window;
    // The window is not handed to the port; merely existing as a QMainWindow has to be enough for
    // it to be found, even while hidden.
    ui.bringMainWindowToFront();
    EXPECT_TRUE(window.isVisible());
    ui.orderMainWindowOut();
    EXPECT_FALSE(window.isVisible());
}
