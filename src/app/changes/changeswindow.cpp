/*
 * Shows the changes a sync is about to make in two tables and hands the user's choice back through
 * a shared preview object. The window builds one model per side, and the models keep no rows:
 * counts, cells and titles are read from the preview whenever a view asks. Changed lists therefore
 * show only once setupData has refreshed the preview and reset both models. The two buttons answer
 * first and then close the window, while closing it directly goes straight to closeEvent.
 */
#include "app/changes/changeswindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

using Preview = core::ChangePreview;

namespace {

// Wide enough for the column's title and for every text it can hold: the operations a change
// can have and the longest sizes, as words ("1023 bytes", "999.9 GB") or in bytes.
int wholeColumnWidth(const QTableView& table, int column) {
    static const QStringList samples = {QStringLiteral("Delete from DAP"), QStringLiteral("Copy to DAP"),
                                        QStringLiteral("Rename/Move"),     QStringLiteral("Force Update"),
                                        QStringLiteral("1023 bytes"),      QStringLiteral("999.99 GB"),
                                        QStringLiteral("999999999999")};
    const QFontMetrics metrics = table.fontMetrics();
    // The cell's text margins on both sides, as the item delegate leaves them.
    const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1) + 8;
    // The header's own hint is the lower limit, so a title wider than all the samples still fits.
    int width = table.horizontalHeader()->sectionSizeHint(column);
    for (const QString& sample : samples)
        width = std::max(width, metrics.horizontalAdvance(sample) + margins);
    return width;
}

} // namespace

ChangesTableModel::ChangesTableModel(std::shared_ptr<Preview> preview, int side, QObject* parent)
    : QAbstractTableModel(parent), preview_(std::move(preview)), side_(side) {}

int ChangesTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    if (parent.isValid())
        return 0;
    // The preview counts in 64 bits and Qt in int. The bounds turn a negative count into 0 and
    // anything above INT_MAX into INT_MAX, where a bare cast could wrap round.
    return static_cast<int>(qBound<qint64>(qint64(0), preview_->rowCount(side_), qint64(INT_MAX)));
}

int ChangesTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(preview_->columnTitles().size());
}

QVariant ChangesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() ||
        (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole))
        return {};
    const Preview::Cell cell = preview_->cell(side_, index.row(), index.column());
    if (!cell.present)
        return {};
    // Display and tooltip share the full text, so hovering over a shortened file name shows it
    // whole.
    if (role != Qt::ForegroundRole)
        return cell.text;
    switch (cell.colour) {
    case Preview::Colour::Red:
        return QColor(Qt::red);
    case Preview::Colour::Green:
        return QColor(0, 150, 0);
    case Preview::Colour::Blue:
        return QColor(Qt::blue);
    case Preview::Colour::Label:
        // No colour of its own: the empty value below lets the view use its palette's text colour.
        break;
    }
    return {};
}

QVariant ChangesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // value() gives an empty title for a section outside the list instead of reading past its end.
    return preview_->columnTitles().value(section);
}

void ChangesTableModel::reload() {
    // The model holds no data to change, so the empty pair is enough: it makes the view drop what
    // it knows and ask for counts and cells again.
    beginResetModel();
    endResetModel();
}

ChangesWindow::ChangesWindow(std::shared_ptr<Preview> preview, QWidget* parent)
    : QWidget(parent, Qt::Window), preview_(std::move(preview)) {
    setObjectName(QStringLiteral("changesWindow"));
    setWindowTitle(tr("Changes"));
    setWindowModality(Qt::ApplicationModal);
    // Closing also deletes the window, so it must be created with new, and plain pointers to it
    // are stale afterwards. The preview lives on for as long as someone else shares it.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(this);
    message->setObjectName(QStringLiteral("changesDetailText"));
    // Plain text: a card or file name must never be read as markup.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setText(preview_->message());
    QPalette red = message->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    message->setPalette(red);
    layout->addWidget(message);

    auto* tables = new QHBoxLayout;
    const char* boxNames[] = {"leftCardLabel", "rightCardLabel"};
    const char* tableNames[] = {"leftTableView", "rightTableView"};
    // The preview numbers its sides from 1, so index 0 is side 1 on the left and index 1 is side 2
    // on the right.
    for (int i = 0; i < 2; ++i) {
        auto* box = new QGroupBox(preview_->title(i + 1), this);
        box->setObjectName(QLatin1String(boxNames[i]));
        auto* boxLayout = new QVBoxLayout(box);
        auto* table = new QTableView(box);
        table->setObjectName(QLatin1String(tableNames[i]));
        // setModel takes no ownership; the window is the model's parent and deletes it.
        models_[i] = new ChangesTableModel(preview_, i + 1, this);
        table->setModel(models_[i]);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        table->verticalHeader()->setVisible(false);
        table->setWordWrap(false);
        // Only the file column gives way, and it keeps each name's start and end; the operation
        // and the size are always read whole.
        table->setTextElideMode(Qt::ElideMiddle);
        QHeaderView* header = table->horizontalHeader();
        // The call without a column sets every section, so it must come before the one that lets
        // column 0 stretch. The model must already be set, as the sections come from it.
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < models_[i]->columnCount(); ++column)
            header->resizeSection(column, wholeColumnWidth(*table, column));
        boxLayout->addWidget(table);
        tables->addWidget(box);
    }
    layout->addLayout(tables, 1);

    auto* buttons = new QHBoxLayout;
    auto* batch = new QCheckBox(tr("MTP Batch Mode"), this);
    batch->setObjectName(QStringLiteral("changesWindowMTPBatchButton"));
    batch->setVisible(preview_->batchCheckboxShown());
    // Set before the signal is connected, so showing the initial state is not reported back as a
    // change by the user.
    batch->setChecked(preview_->batchCheckboxOn());
    connect(batch, &QCheckBox::toggled, this, [this](bool on) { preview_->batchCheckboxChanged(on); });
    buttons->addWidget(batch);
    buttons->addStretch(1);
    auto* stop = new QPushButton(tr("Stop"), this);
    stop->setObjectName(QStringLiteral("changesStopButton"));
    connect(stop, &QPushButton::clicked, this, [this] { answer(Preview::Answer::Stop); });
    buttons->addWidget(stop);
    auto* go = new QPushButton(tr("Continue"), this);
    go->setObjectName(QStringLiteral("changesContinueButton"));
    go->setDefault(true);
    connect(go, &QPushButton::clicked, this, [this] { answer(Preview::Answer::Continue); });
    buttons->addWidget(go);
    layout->addLayout(buttons);

    resize(900, 520);
    // Comes last because it walks models_, where both entries must be filled by then.
    setupData();
}

void ChangesWindow::setupData() {
    // The preview refreshes its lists before the models reset; the other way round the views could
    // read the old ones.
    preview_->setupData();
    for (ChangesTableModel* m : models_)
        m->reload();
}

void ChangesWindow::answer(Preview::Answer answer) {
    // The button's answer has to be in before close(), which runs closeEvent and sends Closed as
    // well.
    preview_->answer(answer);
    close();
}

void ChangesWindow::closeEvent(QCloseEvent* event) {
    // The title bar's close control: the sync must still get its answer, and not going on is
    // the safe one. After a button's answer (or once the question has ended) this does nothing.
    preview_->answer(Preview::Answer::Closed);
    event->accept();
}

} // namespace app
