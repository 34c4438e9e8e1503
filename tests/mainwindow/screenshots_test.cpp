// Pictures of the main window in its states, for a person to look at (build/bin/screenshots).
#include "app/mainwindow.h"
#include "app/qtuiport.h"
#include "core/appcontext.h"
#include "support/testhome.h"
#include "sync/syncdisplay.h"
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

namespace {

// A sync at work as the engine shows it: box, spinner, bars.
void working(app::QtUiPort& ui, syncengine::SyncDisplay& display) {
    display.setStatusBoxShown(true);
    display.setSpinner(true);
    display.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    for (const char* bar : {"statusProgressiTunesBar", "statusProgressAdditionalBar", "statusProgressLeftStorageBar",
                            "statusProgressRightStorageBar"}) {
        set(ui, bar, "minValue", 0.0);
        set(ui, bar, "maxValue", 100.0);
        set(ui, bar, "doubleValue", 0.0);
        set(ui, bar, "hidden", false);
    }
}

struct Shots {
    testsupport::TestHome home;
    app::QtUiPort ui;
    core::AppContext ctx{home.locations(), core::LaunchValues{}, &ui};
    app::MainWindow window;
    syncengine::SyncDisplay display{ctx};
    Shots() {
        ctx.syncState().sizesReady().store(true);
        window.show();
        idle(ui);
        working(ui, display);
    }
};

} // namespace

TEST(Screenshots, ScanningCopyingAndACardPulledOut) {
    {
        Shots s;
        set(s.ui, "progressTextLabel", "stringValue", QStringLiteral("Reading iTunes library..."));
        set(s.ui, "statusProgressiTunesBar", "doubleValue", 40.0);
        set(s.ui, "statusProgressItunesBarText", "stringValue", QStringLiteral("Scanning playlists"));
        set(s.ui, "statusProgressItunesDetail", "stringValue", QStringLiteral("1274 of 3187 tracks"));
        set(s.ui, "statusProgressAdditionalBarText", "stringValue", QStringLiteral("Waiting..."));
        set(s.ui, "statusProgressLeftStorageBarText", "stringValue", QStringLiteral("Waiting..."));
        set(s.ui, "statusProgressRightBarText", "stringValue", QStringLiteral("Waiting..."));
        EXPECT_FALSE(QImage(shot(s.window, QStringLiteral("mainwindow-scanning"))).isNull());
        EXPECT_EQ(s.window.ui().workingSpinner->width(), 32);
    }
    {
        Shots s;
        set(s.ui, "progressTextLabel", "stringValue", QStringLiteral("Copying to SONARO_INT..."));
        for (const char* bar : {"statusProgressiTunesBar", "statusProgressAdditionalBar"})
            set(s.ui, bar, "doubleValue", 100.0);
        s.display.setBar(1, 60.0);
        s.display.setText(QStringLiteral("statusProgressLeftStorageBarText"), QStringLiteral("Copying 12 of 20"));
        s.display.setText(QStringLiteral("statusProgressLeftStorageDetail"),
                          QStringLiteral("Marta Vell - Blue Hour.flac  About 2 minutes remaining"));
        s.display.setText(QStringLiteral("statusProgressRightBarText"), QStringLiteral("Waiting..."));
        EXPECT_FALSE(QImage(shot(s.window, QStringLiteral("mainwindow-copying"))).isNull());
        EXPECT_EQ(s.window.ui().statusProgressLeftStorageBar->fraction(), 0.6);
        EXPECT_EQ(s.window.ui().actionButton->text(), QStringLiteral("STOP"));
    }
    {
        Shots s;
        s.display.setBar(1, 35.0);
        s.display.setText(QStringLiteral("statusProgressLeftStorageBarText"), QStringLiteral("Stopped."));
        s.display.setText(QStringLiteral("progressTextLabel"), QStringLiteral("Drive disconnected."));
        s.display.updateGoButtonWith(QStringLiteral("STOPPED"), false, false, QStringLiteral("stopSync()"));
        s.display.setSpinner(false);
        EXPECT_FALSE(QImage(shot(s.window, QStringLiteral("mainwindow-error"))).isNull());
        EXPECT_FALSE(s.window.ui().actionButton->isEnabled());
    }
}
