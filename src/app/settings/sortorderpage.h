#pragma once
// The settings page of the per-playlist sort orders: the widgets over media::SortOrderTables.
// The page only draws the controller's state and hands it the user's clicks, drags and selection.

#include <QWidget>

class QCheckBox;
class QPushButton;
class QTableView;
class QToolButton;

namespace media {
class SortOrderTables;
}

namespace app {

class PlaylistSortModel;
class SortEntryModel;

class SortOrderPage : public QWidget {
    Q_OBJECT
public:
    explicit SortOrderPage(media::SortOrderTables& tables, QWidget* parent = nullptr);

    QTableView* playlistSortTableView() const { return playlists_; }
    QTableView* miniPlaylistTableView() const { return mini_; }
    QTableView* playlistSorterTableView() const { return sorter_; }
    QCheckBox* forcePlaylistSortButton() const { return force_; }
    QCheckBox* randomSortButton() const { return random_; }
    QPushButton* autoRecentSortButton() const { return autoRecent_; }
    QCheckBox* playlistSortIgnoreTimeButton() const { return ignoreTime_; }
    // The page's help button ("sortHelpButton"); the program shows the help hint at it.
    QToolButton* sortHelpButton() const { return help_; }

private:
    void showControls();
    void selectPlaylistRow(int row);

    media::SortOrderTables& tables_;
    PlaylistSortModel* playlistModel_;
    PlaylistSortModel* miniModel_;
    SortEntryModel* entryModel_;
    QTableView* playlists_;
    QTableView* mini_;
    QTableView* sorter_;
    QCheckBox* force_;
    QCheckBox* random_;
    QPushButton* autoRecent_;
    QCheckBox* ignoreTime_;
    QToolButton* help_;
    // Set while the page itself moves the selection, so that is not taken for the user's choice.
    bool movingSelection_ = false;
};

} // namespace app
