#include "app/qtuiport.h"
#include "support/qtprint.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

TEST(QtUiPort, AlertShowsItsAccessoryAndAnswersTheButtonPressed) {
    app::QtUiPort ui;
    core::Alert alert;
    alert.message = QStringLiteral("Sonaro X1");
    alert.informativeText =
        QStringLiteral("Quiven has detected that you have connected a digital audio player.");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Ignore this DAP"),
                     QStringLiteral("Keep my customization")};
    alert.accessory.text =
        QStringLiteral("\nPlaylists will be split across cards\nDirectory separator will be set to /");
    alert.accessory.images = {QStringLiteral("SongIcon"), QStringLiteral("PlayListIcon")};

    QString shown;
    QStringList pictures;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (auto* text = box->findChild<QPlainTextEdit*>(QStringLiteral("dapDetailText")))
            shown = text->toPlainText();
        for (const QString& name : alert.accessory.images)
            if (auto* picture = box->findChild<QLabel*>(name); picture && !picture->pixmap().isNull())
                pictures << name;
        // A picture for a person to look at.
        const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(shots);
        box->grab().save(shots + QStringLiteral("/profiledialog.png"));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String("Ignore this DAP"))
                b->click();
    });
    EXPECT_EQ(ui.runAlert(alert), 1);
    EXPECT_EQ(shown, alert.accessory.text.trimmed());
    EXPECT_EQ(pictures, alert.accessory.images);
}

TEST(QtUiPort, MenuItemsReplaceThePopupsItemsWithSeparators) {
    app::QtUiPort ui;
    QWidget window;
    auto* popup = new QComboBox(&window);
    popup->setObjectName(QStringLiteral("selectDAPPopupButton"));
    popup->addItem(QStringLiteral("stale"));
    ui.setMenuItems(QStringLiteral("selectDAPPopupButton"),
                    {QStringLiteral("Select a DAP here to load default settings for it..."),
                     QStringLiteral("Sonaro X1"), QString(), QStringLiteral("Add my DAP...")});
    QStringList titles;
    for (int i = 0; i < popup->count(); ++i)
        titles << popup->itemText(i);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Select a DAP here to load default settings for it..."),
                                   QStringLiteral("Sonaro X1"), QString(), QStringLiteral("Add my DAP...")}));
    // The empty title is a separator, not an item that could be chosen.
    EXPECT_EQ(popup->itemData(2, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("separator"));
    ui.setControl(QStringLiteral("selectDAPPopupButton"), QStringLiteral("currentIndex"), 3);
    EXPECT_EQ(popup->currentIndex(), 3);
}

TEST(QtUiPort, AnAlertsTextFieldHandsBackWhatWasTyped) {
    app::QtUiPort ui;
    core::Alert alert;
    alert.message = QStringLiteral("Embed Artwork");
    alert.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    alert.textField = QStringLiteral("You must enter a filter here.");
    for (int press : {0, 1}) {
        QString shown;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            auto* field = box->findChild<QLineEdit*>(QStringLiteral("alertTextField"));
            ASSERT_NE(field, nullptr);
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
