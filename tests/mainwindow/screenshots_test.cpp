// Pictures of the main window in its states, for a person to look at (build/bin/screenshots).
#include "app/mainwindow.h"
#include "app/qtuiport.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

namespace {

QString shot(QWidget& window, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // The layouts settle on the texts just set before the picture is taken.
    QCoreApplication::processEvents();
    window.grab().save(path);
    return path;
}

void set(app::QtUiPort& ui, const char* outlet, const char* word, const QVariant& value) {
    ui.setControl(QString::fromLatin1(outlet), QString::fromLatin1(word), value);
}

// A player with two cards, the library counted and the split in the middle of the alphabet.
void idle(app::QtUiPort& ui) {
    set(ui, "dapNameLabel", "stringValue", QStringLiteral("Sonaro X1"));
    set(ui, "playListsLabel", "stringValue", QStringLiteral("42"));
    set(ui, "numberOfPlaylistsToSyncTextField", "stringValue", QStringLiteral("7"));
    set(ui, "tracksLabel", "stringValue", QStringLiteral("3187"));
    set(ui, "leftStorageNSBox", "title", QStringLiteral("SONARO_INT"));
    set(ui, "rightStorageNSBox", "title", QStringLiteral("SONARO_SD"));
    set(ui, "card1TitleField", "stringValue", QStringLiteral("SONARO_INT ~7.7 GB 97%"));
    set(ui, "card1TitleField", "textColor", QStringLiteral("red"));
    set(ui, "card2TitleField", "stringValue", QStringLiteral("SONARO_SD ~12.1 GB 38%"));
    set(ui, "card2TitleField", "textColor", QStringLiteral("label"));
    set(ui, "TF1Label", "stringValue", QStringLiteral("A - M"));
    set(ui, "TF2Label", "stringValue", QStringLiteral("N - Z"));
    set(ui, "distributionSlider", "intValue", 13);
    set(ui, "progressTextLabel", "stringValue", QStringLiteral("Done calculating sizes."));
}

} // namespace

TEST(Screenshots, Idle) {
    app::MainWindow window;
    app::QtUiPort ui;
    window.show();
    idle(ui);
    const QString path = shot(window, QStringLiteral("mainwindow-idle"));
    EXPECT_FALSE(QImage(path).isNull());
    EXPECT_TRUE(window.ui().syncStatusBox->isHidden());
}
