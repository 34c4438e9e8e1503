/*
 * Shows music in a table without keeping any cell: the view asks the model, which asks the shared
 * source for the row count and the texts as they are needed. A cell's background comes from the
 * same text, read as a number by leadingNumber and graded by musicCellColour. The source has no
 * way to announce changes, so the view learns of added or lost rows when setDelegate or reloadData
 * resets the model.
 */
#include "app/music/musicwindow.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace app {

double leadingNumber(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) {
            ++i;
            ++digits;
        }
    }
    // A lone sign or point is no number, while ".5" and "5." pass with one digit each.
    if (digits == 0)
        return 0;
    qsizetype end = i;
    // An exponent counts only when digits follow it.
    if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
            ++j;
        const qsizetype expStart = j;
        while (j < n && text.at(j).isDigit() && text.at(j).unicode() < 128)
            ++j;
        if (j > expStart)
            end = j;
    }
    bool ok = false;
    const double v = text.mid(start, end - start).toDouble(&ok);
    return ok ? v : 0;
}

QColor musicCellColour(const QString& columnTitle, const QString& text) {
    const double v = leadingNumber(text);
    if (!(v > 0))
        return {};
    // The steps run from the highest down and the first match wins: "88.2" misses 192 and 96 and
    // takes the colour for 88, while "44.1" falls through to red.
    if (columnTitle == QLatin1String("kHz")) {
        if (v >= 192)
            return QColor::fromRgbF(0, 1, 0, 1);
        if (v >= 96)
            return QColor::fromRgbF(0.2f, 0.78f, 0, 0.8f);
        if (v >= 88)
            return QColor::fromRgbF(0.4f, 0.585f, 0, 0.8f);
        if (v >= 48)
            return QColor::fromRgbF(0.6f, 0.39f, 0, 0.8f);
        return QColor::fromRgbF(1, 0, 0, 0.8f);
    }
    if (columnTitle == QLatin1String("DSD MHz")) {
        // These limits are exclusive, unlike the kHz ones: "11.2" is not over 22 but is over 11,
        // so it takes the second colour.
        if (v > 22)
            return QColor::fromRgbF(0, 1, 0, 1);
        if (v > 11)
            return QColor::fromRgbF(0.1f, 0.78f, 0, 1);
        if (v > 5.6)
            return QColor::fromRgbF(0.2f, 0.663f, 0, 0.8f);
        return QColor::fromRgbF(0.4f, 0.585f, 0, 0.8f);
    }
    return {};
}

// The table's rows straight from the source, read whenever a cell is drawn.
class MusicWindow::Model : public QAbstractTableModel {
public:
    explicit Model(QStringList titles) : titles_(std::move(titles)) {}

    void setSource(std::shared_ptr<MusicListSource> source) {
        beginResetModel();
        // Swapped between the two reset calls, so the view drops its indexes into the old rows
        // before it counts the new source's.
        source_ = std::move(source);
        endResetModel();
    }
    void reload() {
        beginResetModel();
        endResetModel();
    }
    MusicListSource* source() const { return source_.get(); }

    int rowCount(const QModelIndex& parent) const override {
        // A flat table has no rows under a cell, hence 0 for a valid parent; a negative count also
        // becomes 0.
        return parent.isValid() || !source_ ? 0 : std::max(0, source_->musicTableCount());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(titles_.size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles_.size())
            return titles_.at(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!source_ || !index.isValid())
            return {};
        // The column's title is the key handed to the source. The row goes on unchecked against
        // the current count, so a change of count needs a reset.
        const QString& title = titles_.at(index.column());
        if (role == Qt::DisplayRole)
            return source_->musicTableCellTextForIdentifier(title, index.row());
        if (role == Qt::BackgroundRole) {
            const QColor colour =
                musicCellColour(title, source_->musicTableCellTextForIdentifier(title, index.row()));
            return colour.isValid() ? QVariant(colour) : QVariant();
        }
        return {};
    }

private:
    QStringList titles_;
    std::shared_ptr<MusicListSource> source_;
};

MusicWindow::MusicWindow(const QStringList& columnTitles, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(new Model(columnTitles)) {
    setObjectName(QStringLiteral("musicWindowController"));
    setWindowTitle(tr("Music"));
    // The model was made without a parent; from here the window owns it, as a view does not own
    // its model.
    model_->setParent(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("musicListTableView"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Only a double-click on a row plays it: the view reports none for empty space.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // The count is asked again because the source may have shrunk since the last reset.
        if (index.isValid() && model_->source() && index.row() < model_->source()->musicTableCount())
            model_->source()->launchMusicForRow(index.row());
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    resize(560, 360);
}

MusicWindow::~MusicWindow() = default;

void MusicWindow::setDelegate(std::shared_ptr<MusicListSource> source) {
    model_->setSource(std::move(source));
}

void MusicWindow::reloadData() {
    model_->reload();
}

} // namespace app
