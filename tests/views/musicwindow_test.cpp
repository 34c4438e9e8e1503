/*
 * Checks the music list window: how text is read as a number, which colour a cell's value gets,
 * and how the table follows its source. The window test shares one Rows object with the window,
 * which reads cells from it and reports double-clicks to it, while the test edits the rows and
 * then calls reloadData. Mouse events go straight to the table's viewport and are handled before
 * the call returns, so their effect can be checked at once.
 */
#include "app/music/musicwindow.h"
#include "screenshots.h"
#include "support/qtprint.h"

#include <QHeaderView>
#include <QTableView>
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// A double-click as the window sees one: press, release, double-click, release.
void doubleClick(QWidget* target, QPoint at) {
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        // The second button argument is what is still held after the event, so a release carries
        // none.
        QMouseEvent event(type, local, global, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
}

// A source backed by plain lists that records launches. A cell is found by its column's title, not
// its position: among Title, kHz and DSD MHz, kHz is column 1. An unknown title, a row out of
// range or a row shorter than the titles gives an empty string.
struct Rows : app::MusicListSource {
    QStringList titles;
    QList<QStringList> rows;
    QList<int> launched;
    int musicTableCount() const override { return static_cast<int>(rows.size()); }
    QString musicTableCellTextForIdentifier(const QString& title, int row) const override {
        const qsizetype column = titles.indexOf(title);
        return row >= 0 && row < rows.size() && column >= 0 ? rows[row].value(column) : QString();
    }
    void launchMusicForRow(int row) override { launched << row; }
};

} // namespace

TEST(MusicWindow, LeadingNumbersAsFoundationReadsThem) {
    // Leading spaces and a sign are accepted, reading stops where the number cannot go on, and
    // text without a number gives 0. In "2e" no digits follow the e, so the value stays 2.
    const std::pair<const char*, double> cases[] = {
        {"44.1kHz", 44.1}, {"abc", 0},  {"  96", 96},  {"-3", -3},   {"+2.5x", 2.5},
        {".5", 0.5},       {"1e3", 1000}, {"2e", 2},   {"", 0},      {"7.", 7},
    };
    for (const auto& [text, value] : cases)
        EXPECT_DOUBLE_EQ(app::leadingNumber(QString::fromLatin1(text)), value) << text;
}

TEST(MusicWindow, CellColoursAtEachBoundary) {
    struct Case {
        const char* column;
        const char* text;
        double r, g, b, a; // a of -1: no colour
    };
    // A kHz bound belongs to the band above it (96 differs from 95.9), a DSD MHz bound to the band
    // below (22 differs from 22.01 but matches 11.01). Zero, text without a number and other
    // columns get no colour, and column names are matched by case.
    const Case cases[] = {
        {"kHz", "192", 0, 1, 0, 1},          {"kHz", "191.9", 0.2, 0.78, 0, 0.8},
        {"kHz", "96", 0.2, 0.78, 0, 0.8},    {"kHz", "95.9", 0.4, 0.585, 0, 0.8},
        {"kHz", "88", 0.4, 0.585, 0, 0.8},   {"kHz", "87.9", 0.6, 0.39, 0, 0.8},
        {"kHz", "48", 0.6, 0.39, 0, 0.8},    {"kHz", "47.9", 1, 0, 0, 0.8},
        {"kHz", "44.1kHz", 1, 0, 0, 0.8},    {"kHz", "0", 0, 0, 0, -1},
        {"DSD MHz", "22.01", 0, 1, 0, 1},    {"DSD MHz", "22", 0.1, 0.78, 0, 1},
        {"DSD MHz", "11.01", 0.1, 0.78, 0, 1}, {"DSD MHz", "11", 0.2, 0.663, 0, 0.8},
        {"DSD MHz", "5.61", 0.2, 0.663, 0, 0.8}, {"DSD MHz", "5.6", 0.4, 0.585, 0, 0.8},
        {"DSD MHz", "0", 0, 0, 0, -1},       {"kHz", "abc", 0, 0, 0, -1},
        {"Artist", "192", 0, 0, 0, -1},      {"khz", "192", 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << " " << c.text);
        const QColor colour = app::musicCellColour(QString::fromLatin1(c.column), QString::fromLatin1(c.text));
        if (c.a < 0) {
            EXPECT_FALSE(colour.isValid());
            continue;
        }
        ASSERT_TRUE(colour.isValid());
        // QColor keeps each channel as a 16-bit integer, so a fraction such as 0.78 comes back
        // slightly off.
        EXPECT_NEAR(colour.redF(), c.r, 1e-3);
        EXPECT_NEAR(colour.greenF(), c.g, 1e-3);
        EXPECT_NEAR(colour.blueF(), c.b, 1e-3);
        EXPECT_NEAR(colour.alphaF(), c.a, 1e-3);
    }
}

TEST(MusicWindow, RowsFromItsSourceRepaintedAsTheyChange) {
    auto rows = std::make_shared<Rows>();
    rows->titles = {"Title", "kHz", "DSD MHz"};
    rows->rows = {{"Song A", "192", ""}, {"Song B", "44.1kHz", ""}, {"Song C", "", "11.2"}};
    app::MusicWindow window(rows->titles);
    QTableView* table = window.musicListTableView();
    EXPECT_EQ(table->model()->rowCount(), 0); // no source: no rows
    window.setDelegate(rows);
    window.show();
    ASSERT_EQ(table->model()->rowCount(), 3);
    EXPECT_EQ(table->model()->index(1, 1).data().toString(), QStringLiteral("44.1kHz"));
    EXPECT_EQ(table->model()->index(0, 1).data(Qt::BackgroundRole).value<QColor>(), QColor::fromRgbF(0, 1, 0, 1));
    views::screenshot(window, QStringLiteral("musicwindow"));

    // A changed value takes its own colour, never the one drawn there before.
    rows->rows[0][1] = QStringLiteral("44.1");
    rows->rows[1][1] = QStringLiteral("192");
    // Rows announces nothing when edited, so the table is told to read it again. The two cells
    // trade bands, 192 for 44.1 and 44.1kHz for 192, so a colour kept by position would show up
    // here.
    window.reloadData();
    EXPECT_EQ(table->model()->index(0, 1).data(Qt::BackgroundRole).value<QColor>(),
              app::musicCellColour("kHz", "44.1"));
    EXPECT_EQ(table->model()->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), QColor::fromRgbF(0, 1, 0, 1));
    views::screenshot(window, QStringLiteral("musicwindow-changed"));

    // A double-click on a row plays it; on empty space below the rows, nothing.
    const QRect second = table->visualRect(table->model()->index(1, 0));
    doubleClick(table->viewport(), second.center());
    EXPECT_EQ(rows->launched, QList<int>{1});
    const QPoint below(second.center().x(), table->viewport()->height() - 5);
    // The point stands for empty space only while the viewport is taller than its three rows, so
    // that is checked before the click.
    ASSERT_FALSE(table->indexAt(below).isValid());
    doubleClick(table->viewport(), below);
    EXPECT_EQ(rows->launched, QList<int>{1});
}
