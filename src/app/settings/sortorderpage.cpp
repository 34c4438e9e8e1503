/*
 * Lets the user pick a playlist and arrange the sort entries that belong to it. The page and its
 * models keep no copy of the data: they read from a shared SortOrderTables and pass clicks,
 * selections and drops back to it. Its signals then tell the page what to read again, so data goes
 * one way and user actions the other. Since model resets and row selection by the program also
 * touch the playlist table, movingSelection_ marks those stretches and keeps them from being
 * reported as the user's choice.
 */
#include "app/settings/sortorderpage.h"

#include "media/sortordertables.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

// Both playlist tables: the mark column, then the names.
class PlaylistSortModel : public QAbstractTableModel {
public:
    PlaylistSortModel(media::SortOrderTables& tables, QObject* parent)
        : QAbstractTableModel(parent), tables_(tables) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // The table is flat: a valid parent is a cell, and cells have no child rows.
        return parent.isValid() ? 0 : static_cast<int>(tables_.playlistSortTableNames().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // The lookup goes by column title rather than number, so the string columnTitle() gives
        // for the header is also the key for the cell values.
        return tables_.playlistTableValue(columnTitle(index.column()), index.row());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return columnTitle(section);
    }
    // The rows live in tables_ and have already changed when this runs, so the reset only makes
    // the views ask again. It also drops the selection of a view on this model, which the caller
    // has to set again if it is wanted.
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    static QString columnTitle(int column) {
        return column == 1 ? QString::fromLatin1(media::SortOrderTables::nameColumnTitle) : QString();
    }
    // Not owned, and read on each call, so it must outlive the model.
    media::SortOrderTables& tables_;
};

// The sort entries of the selected playlist. Rows are dragged between other rows; a drop onto a
// row is refused, and a drop copies (the controller moves the entry itself).
class SortEntryModel : public QAbstractTableModel {
public:
    SortEntryModel(media::SortOrderTables& tables, QObject* parent)
        : QAbstractTableModel(parent), tables_(tables) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(tables_.sortOrderEntries().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        // The entries can shrink in tables_ before reload() tells the view, so a row past the end
        // gives an empty value instead of reaching at().
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
            return {};
        return tables_.sortOrderEntries().at(index.row());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::ItemIsDropEnabled; // the gaps between rows
        // Rows lack ItemIsDropEnabled, which is what makes the view refuse a drop onto one; only
        // the invalid root index takes drops.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    // With a move action the view would remove the dragged row by itself after the drop, on top of
    // the move made in tables_.
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    QStringList mimeTypes() const override { return {QString::fromLatin1(media::SortOrderTables::dragType)}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        QList<int> rows;
        // The view passes one index per selected cell. With a single column and single selection
        // that is one row, so dragging the third entry writes the list {2}.
        for (const QModelIndex& i : indexes)
            rows << i.row();
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(media::SortOrderTables::dragType),
                      tables_.writeRowsWithIndexes(rows));
        return data;
    }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                         const QModelIndex& parent) const override {
        if (!data || !data->hasFormat(QString::fromLatin1(media::SortOrderTables::dragType)))
            return false;
        // With four entries, a drop between the second and third arrives as row 2 and stays 2,
        // while one on the empty space arrives as -1 and becomes 4. A valid parent means the drop
        // is onto a row, which validateDrop is told separately.
        return tables_.validateDrop(dropRow(row), parent.isValid());
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override {
        if (!canDropMimeData(data, action, row, column, parent))
            return false;
        // Only the target row is handed on; the dragged bytes are not decoded here.
        return tables_.acceptDrop(dropRow(row));
    }
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    // A drop on the empty space below the rows is a drop after the last one.
    int dropRow(int row) const { return row < 0 ? rowCount() : row; }
    media::SortOrderTables& tables_;
};

namespace {

// The parent owns the returned view. The mark column is as wide as its contents and the names take
// the rest.
QTableView* playlistTable(const QString& name, QAbstractItemModel* model, QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(name);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

} // namespace

SortOrderPage::SortOrderPage(media::SortOrderTables& tables, QWidget* parent)
    : QWidget(parent), tables_(tables) {
    setObjectName(QStringLiteral("playlistSortPage"));
    playlistModel_ = new PlaylistSortModel(tables, this);
    // A model of its own lets the upper table be reset alone, as playlistSortTableReloaded does,
    // without disturbing this one.
    miniModel_ = new PlaylistSortModel(tables, this);
    entryModel_ = new SortEntryModel(tables, this);

    playlists_ = playlistTable(QStringLiteral("playlistSortTableView"), playlistModel_, this);
    mini_ = playlistTable(QStringLiteral("miniPlaylistTableView"), miniModel_, this);
    mini_->setSelectionMode(QAbstractItemView::NoSelection);

    sorter_ = new QTableView(this);
    sorter_->setObjectName(QStringLiteral("playlistSorterTableView"));
    sorter_->setModel(entryModel_);
    sorter_->setSelectionBehavior(QAbstractItemView::SelectRows);
    sorter_->setSelectionMode(QAbstractItemView::SingleSelection);
    sorter_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sorter_->setDragEnabled(true);
    sorter_->setAcceptDrops(true);
    sorter_->setDropIndicatorShown(true);
    sorter_->setDragDropMode(QAbstractItemView::DragDrop);
    sorter_->setDefaultDropAction(Qt::CopyAction);
    // QTableView overwrites cells by default; with that off, drops aim at the gaps between rows,
    // the only places the model accepts.
    sorter_->setDragDropOverwriteMode(false);
    sorter_->verticalHeader()->hide();
    sorter_->horizontalHeader()->hide();
    sorter_->horizontalHeader()->setStretchLastSection(true);

    force_ = new QCheckBox(tr("Use an own sort order for this playlist"), this);
    force_->setObjectName(QStringLiteral("forcePlaylistSortButton"));
    random_ = new QCheckBox(tr("Random"), this);
    random_->setObjectName(QStringLiteral("randomSortButton"));
    autoRecent_ = new QPushButton(tr("Recently Added"), this);
    autoRecent_->setObjectName(QStringLiteral("autoRecentSortButton"));
    ignoreTime_ = new QCheckBox(tr("Sort dates by day only"), this);
    ignoreTime_->setObjectName(QStringLiteral("playlistSortIgnoreTimeButton"));
    help_ = new QToolButton(this);
    help_->setObjectName(QStringLiteral("sortHelpButton"));
    help_->setText(QStringLiteral("?"));
    help_->setToolTip(tr("How playlist sorting works"));

    auto* right = new QVBoxLayout;
    right->addWidget(force_);
    right->addWidget(sorter_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(random_);
    row->addWidget(autoRecent_);
    row->addStretch();
    row->addWidget(help_);
    right->addLayout(row);
    right->addWidget(ignoreTime_);
    auto* left = new QVBoxLayout;
    left->addWidget(playlists_, 2);
    left->addWidget(mini_, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(right, 1);

    // Check boxes act on clicks only: a state set by the controller must not call back into it.
    connect(force_, &QCheckBox::clicked, this,
            [this](bool on) { tables_.forcePlaylistSortButtonClicked(on); });
    connect(random_, &QCheckBox::clicked, this, [this](bool on) { tables_.randomSortButtonClicked(on); });
    connect(ignoreTime_, &QCheckBox::clicked, this,
            [this](bool on) { tables_.playlistSortIgnoreTimeButonClicked(on); });
    connect(autoRecent_, &QPushButton::clicked, this, [this] { tables_.autoRecentSortButtonClicked(); });
    connect(sorter_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { tables_.doubleTableClick(index.row()); });
    // The selection model exists only once setModel() has run, and another setModel() would
    // replace it and leave this connection on the old one.
    connect(playlists_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (movingSelection_)
            return;
        const QModelIndexList rows = playlists_->selectionModel()->selectedRows();
        // Single selection gives at most one row; -1 stands for none, the same convention
        // selectPlaylistRow() follows.
        tables_.tableViewSelectionDidChange(rows.isEmpty() ? -1 : rows.first().row());
    });

    connect(&tables_, &media::SortOrderTables::playlistsReloaded, this, [this] {
        // The flag must cover both resets, so that a selection change during them is not passed to
        // tables_ as a choice of no playlist.
        movingSelection_ = true;
        playlistModel_->reload();
        miniModel_->reload();
        movingSelection_ = false;
    });
    connect(&tables_, &media::SortOrderTables::playlistSortTableReloaded, this, [this] {
        movingSelection_ = true;
        playlistModel_->reload();
        movingSelection_ = false;
        // The reset lost the selection, so the row held by tables_ is selected again, without
        // reporting it back.
        selectPlaylistRow(tables_.selectedRow());
    });
    connect(&tables_, &media::SortOrderTables::playlistSelectionMoved, this,
            [this](int row) { selectPlaylistRow(row); });
    // This reset clears the sorter's selection, so a sorterRowSelected must come after it to have
    // a lasting effect.
    connect(&tables_, &media::SortOrderTables::sorterReloaded, this, [this] { entryModel_->reload(); });
    connect(&tables_, &media::SortOrderTables::sorterRowSelected, this,
            [this](int r) { sorter_->selectRow(r); });
    connect(&tables_, &media::SortOrderTables::controlsChanged, this, [this] { showControls(); });
    // Shows the state tables_ already holds, for which no controlsChanged will arrive.
    showControls();
}

// A negative row clears the selection. The flag is a plain bool, not a counter: this sets it to
// false on return, so a call from inside another guarded stretch would end that guard early.
void SortOrderPage::selectPlaylistRow(int row) {
    movingSelection_ = true;
    if (row < 0)
        playlists_->clearSelection();
    else
        playlists_->selectRow(row);
    movingSelection_ = false;
}

// Copies the whole control state, whichever part changed. A clicked box has already flipped by
// itself, so this also brings it back in line if tables_ holds something else. setChecked() does
// not emit clicked(), so no handler runs.
void SortOrderPage::showControls() {
    const media::SortControls& c = tables_.controls();
    sorter_->setEnabled(c.sorterEnabled);
    random_->setChecked(c.randomOn);
    random_->setEnabled(c.randomEnabled);
    force_->setChecked(c.forceOn);
    force_->setEnabled(c.forceEnabled);
    autoRecent_->setEnabled(c.autoRecentEnabled);
    ignoreTime_->setChecked(c.ignoreTimeOn);
}

} // namespace app
