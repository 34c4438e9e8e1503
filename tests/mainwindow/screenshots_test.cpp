// Pictures of the main window in its states, for a person to look at (build/bin/screenshots).
#include "app/mainwindow.h"
#include "app/qtuiport.h"
#include "app/statuswidgets.h"
#include "core/appcontext.h"
#include "support/testhome.h"
#include "sync/gobutton.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

namespace {

QString shot(QWidget& window, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // The board's last writes drawn, then the layouts settled on the texts just set, before the
    // picture is taken.
    QCoreApplication::processEvents();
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

// How a detail text is fitted to its room: whole on one or two lines when it fits; else the file
// name it holds shortened in the middle and nothing else, or the end of a text that names no file.
TEST(DetailText, OnlyFileNamesGiveUpTheirMiddle) {
    QFont font;
    font.setPixelSize(13);
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(QStringLiteral("Done scanning music playlists")) + 4;
    const auto fitsTwoLines = [&](const QString& t) {
        const QRect r = fm.boundingRect(QRect(0, 0, width, 100000), int(Qt::TextWordWrap), t);
        const QRect twoLines = fm.boundingRect(QRect(0, 0, width, 100000), int(Qt::TextWordWrap), QStringLiteral("X\nX"));
        return r.width() <= width && r.height() <= twoLines.height();
    };
    const QString longName = QStringLiteral("Marta Vell & The Lowland Choir - Blue Hour (Live at the Old Corn Exchange, "
                                             "Second Night, Remastered In Full).flac");
    struct Case {
        QString text;
        QString start, end; // what the shown text begins and ends with; empty start: shown whole
    };
    const Case cases[] = {
        {QStringLiteral("Waiting..."), {}, {}},
        {QStringLiteral("Done scanning music playlists and album covers..."), {}, {}},
        {longName, QStringLiteral("Marta Vell"), QStringLiteral(".flac")},
        {QStringLiteral("Removing 12 \"") + longName + QStringLiteral("\"..."), QStringLiteral("Removing 12 \"Marta"),
         QStringLiteral(".flac\"...")},
        {QStringLiteral("/media/me/SONARO_SD/Music/Marta Vell/Blue Hour/01 A Very Long Song Title That Goes On "
                        "And On"),
         QStringLiteral("/media/"), QStringLiteral("On And On")},
        {QStringLiteral("Checking/extracting Art from Road Trip: A Very Long Song Title / Marta Vell / Blue Hour "
                        "(Deluxe Edition With Bonus Tracks)"),
         QStringLiteral("Checking/extracting Art from Road"), QString(QChar(0x2026))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString shown = app::DetailLabel::fitted(c.text, fm, width);
        EXPECT_TRUE(fitsTwoLines(shown)) << shown.toStdString();
        if (c.start.isEmpty()) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        EXPECT_NE(shown, c.text);
        EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.end)) << shown.toStdString();
    }
}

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
void working(core::StatusBoard& board, syncengine::GoButton& go) {
    board.setStatusBoxShown(true);
    board.setSpinner(true);
    go.updateGoButtonWith(QStringLiteral("STOP"), false, true, QStringLiteral("In DoSync"));
    for (core::StatusRow row : {core::StatusRow::Library, core::StatusRow::Additional, core::StatusRow::Card1,
                                core::StatusRow::Card2})
        board.showBar(row, 0.0, 100.0, 0.0);
}

struct Shots {
    testsupport::TestHome home;
    app::QtUiPort ui;
    core::AppContext ctx{home.locations(), core::LaunchValues{}, &ui};
    app::MainWindow window;
    syncengine::GoButton display{ctx};
    // The window draws the board, as in the program: what the port is told of the main window
    // goes there too.
    std::shared_ptr<void> drawing =
        ctx.board().listen([this](const core::StatusSnapshot& s, const core::StatusChanges& changed) {
            window.render(s, changed);
        });
    Shots() {
        ui.setBoard(&ctx.board());
        ctx.syncState().sizesReady().store(true);
        window.show();
        idle(ui);
        working(ctx.board(), display);
    }
    core::StatusBoard& board() { return ctx.board(); }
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
        s.board().setBarValue(core::StatusRow::Card1, 60.0);
        // As the copies show them: the time left beside the bar, the file in the detail.
        s.board().setBarText(core::StatusRow::Card1, QStringLiteral("Less than a minute remaining"));
        s.board().setDetail(core::StatusRow::Card1,
                            QStringLiteral("Marta Vell & The Lowland Choir - Blue Hour (Live at the Old Corn "
                                           "Exchange, Second Night).flac"));
        s.board().setDetail(core::StatusRow::Library,
                            QStringLiteral("Done scanning music playlists and album covers..."));
        s.board().setBarText(core::StatusRow::Additional, QStringLiteral("~8:59:59s to complete"));
        s.board().setBarText(core::StatusRow::Card2, QStringLiteral("Waiting..."));
        s.board().setDetail(
            core::StatusRow::Card2,
            QStringLiteral("Removing 12 \"Marta Vell - An Old Recording Nobody Listens To Any "
                           "More (Demo).mp3\"..."));
        EXPECT_FALSE(QImage(shot(s.window, QStringLiteral("mainwindow-copying"))).isNull());
        const Ui::MainWindow& u = s.window.ui();
        // Every text beside a bar is read whole.
        for (const QLabel* text : {u.statusProgressItunesBarText, u.statusProgressAdditionalBarText,
                                   u.statusProgressLeftStorageBarText, u.statusProgressRightBarText}) {
            SCOPED_TRACE(text->text().toStdString());
            EXPECT_GE(text->contentsRect().width(), text->fontMetrics().horizontalAdvance(text->text()));
        }
        // A detail that names no file is read whole, over two lines where one is too short.
        const auto shown = [](const app::DetailLabel* d) {
            return app::DetailLabel::fitted(d->text(), d->fontMetrics(), d->contentsRect().width());
        };
        EXPECT_EQ(shown(u.statusProgressItunesDetail), u.statusProgressItunesDetail->text());
        // A file name gives up its middle, and only it: the words around it stay.
        const QString file = shown(u.statusProgressLeftStorageDetail);
        EXPECT_TRUE(file.startsWith(QStringLiteral("Marta Vell"))) << file.toStdString();
        EXPECT_TRUE(file.endsWith(QStringLiteral(".flac"))) << file.toStdString();
        const QString removing = shown(u.statusProgressRightStorageDetail);
        EXPECT_TRUE(removing.startsWith(QStringLiteral("Removing 12 \"Marta"))) << removing.toStdString();
        EXPECT_TRUE(removing.endsWith(QStringLiteral("(Demo).mp3\"..."))) << removing.toStdString();
        EXPECT_EQ(s.window.ui().statusProgressLeftStorageBar->fraction(), 0.6);
        EXPECT_EQ(s.window.ui().actionButton->text(), QStringLiteral("STOP"));
    }
    {
        Shots s;
        s.board().setBarValue(core::StatusRow::Card1, 35.0);
        s.board().setBarText(core::StatusRow::Card1, QStringLiteral("Stopped."));
        s.board().setProgressText(QStringLiteral("Drive disconnected."));
        s.display.updateGoButtonWith(QStringLiteral("STOPPED"), false, false, QStringLiteral("stopSync()"));
        s.board().setSpinner(false);
        EXPECT_FALSE(QImage(shot(s.window, QStringLiteral("mainwindow-error"))).isNull());
        EXPECT_FALSE(s.window.ui().actionButton->isEnabled());
    }
}
