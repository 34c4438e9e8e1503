// Pictures of the main window in its states, for a person to look at (build/bin/screenshots).
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/statuswidgets.h"
#include "app/wiring/qtuiport.h"
#include "core/appcontext.h"
#include "support/testhome.h"
#include "sync/gobutton.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace screenshotstest {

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

// A player with two cards, the library counted and the split in the middle of the alphabet.
void idle(core::StatusBoard& board) {
    board.setPlayerLabel(QStringLiteral("Sonaro X1"));
    board.setPlaylistCounts(QStringLiteral("42"), QStringLiteral("7"));
    board.setTrackCount(QStringLiteral("3187"));
    board.setCardBoxTitle(1, QStringLiteral("SONARO_INT"));
    board.setCardBoxTitle(2, QStringLiteral("SONARO_SD"));
    board.setCardTitle(1, QStringLiteral("SONARO_INT ~7.7 GB 97%"));
    board.setCardTitleColour(1, QStringLiteral("red"));
    board.setCardTitle(2, QStringLiteral("SONARO_SD ~12.1 GB 38%"));
    board.setCardTitleColour(2, QStringLiteral("label"));
    board.setCardLabel(1, QStringLiteral("A - M"));
    board.setCardLabel(2, QStringLiteral("N - Z"));
    board.setSplit(13);
    board.setProgressText(QStringLiteral("Done calculating sizes."));
}

// The main window drawing the board of a context of its own, as in the program, showing idle().
struct Screen {
    testsupport::TestHome home;
    app::QtUiPort ui;
    core::AppContext ctx{home.locations(), core::LaunchValues{}, &ui};
    app::MainWindow window;
    std::shared_ptr<void> drawing =
        ctx.board().listen([this](const core::StatusSnapshot& s, const core::StatusChanges& changed) {
            window.render(s, changed);
        });
    Screen() {
        ui.setBoard(&ctx.board());
        window.show();
        idle(ctx.board());
    }
    core::StatusBoard& board() { return ctx.board(); }
};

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
        const QRect twoLines =
            fm.boundingRect(QRect(0, 0, width, 100000), int(Qt::TextWordWrap), QStringLiteral("X\nX"));
        return r.width() <= width && r.height() <= twoLines.height();
    };
    const QString longName =
        QStringLiteral("Marta Vell & The Lowland Choir - Blue Hour (Live at the Old Corn Exchange, "
                       "Second Night, Remastered In Full).flac");
    struct Case {
        QString text;
        QString start, end; // what the shown text begins and ends with; empty start: shown whole
    };
    const Case cases[] = {
        {QStringLiteral("Waiting..."), {}, {}},
        {QStringLiteral("Done scanning music playlists and album covers..."), {}, {}},
        {longName, QStringLiteral("Marta Vell"), QStringLiteral(".flac")},
        {QStringLiteral("Removing 12 \"") + longName + QStringLiteral("\"..."),
         QStringLiteral("Removing 12 \"Marta"), QStringLiteral(".flac\"...")},
        {QStringLiteral(
             "/media/me/SONARO_SD/Music/Marta Vell/Blue Hour/01 A Very Long Song Title That Goes On "
             "And On"),
         QStringLiteral("/media/"), QStringLiteral("On And On")},
        {QStringLiteral(
             "Checking/extracting Art from Road Trip: A Very Long Song Title / Marta Vell / Blue Hour "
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
    Screen screen;
    const QString path = shot(screen.window, QStringLiteral("mainwindow-idle"));
    EXPECT_FALSE(QImage(path).isNull());
    const Ui::MainWindow& u = screen.window.ui();
    EXPECT_TRUE(u.syncStatusBox->isHidden());
    EXPECT_EQ(u.TF1Label->text(), QStringLiteral("A - M"));
    EXPECT_EQ(u.tracksLabel->text(), QStringLiteral("3187"));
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

struct Shots : Screen {
    syncengine::GoButton display{ctx};
    Shots() {
        ctx.syncState().sizesReady().store(true);
        working(ctx.board(), display);
    }
};

} // namespace

TEST(Screenshots, ScanningCopyingAndACardPulledOut) {
    {
        Shots s;
        s.board().setProgressText(QStringLiteral("Reading iTunes library..."));
        s.board().setBarValue(core::StatusRow::Library, 40.0);
        s.board().setBarText(core::StatusRow::Library, QStringLiteral("Scanning playlists"));
        s.board().setDetail(core::StatusRow::Library, QStringLiteral("1274 of 3187 tracks"));
        for (core::StatusRow row :
             {core::StatusRow::Additional, core::StatusRow::Card1, core::StatusRow::Card2})
            s.board().setBarText(row, QStringLiteral("Waiting..."));
        EXPECT_FALSE(QImage(shot(s.window, QStringLiteral("mainwindow-scanning"))).isNull());
        EXPECT_EQ(s.window.ui().workingSpinner->width(), 32);
    }
    {
        Shots s;
        s.board().setProgressText(QStringLiteral("Copying to SONARO_INT..."));
        for (core::StatusRow row : {core::StatusRow::Library, core::StatusRow::Additional})
            s.board().setBarValue(row, 100.0);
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

} // namespace screenshotstest
