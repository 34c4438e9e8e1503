#pragma once
// The settings page on which the user gives each synced playlist an order of its own: the list of
// synced playlists (and a second, display-only copy of it), the sort entries of the selected
// playlist, and the four controls beside them. This class holds everything the page shows and
// every handler; the widgets in the application shell only draw it and forward clicks, drags and
// the selection. All of it runs on the main thread.
//
// The selected playlist is remembered by name, not by row: the list is rebuilt whenever the
// library changes, and a remembered row would then point at another playlist, whose order the
// next click would overwrite.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace core {
class AppContext;
}
namespace library {
class Playlists;
class TrackLists;
} // namespace library

namespace media {

// Whether each control of the page is switched on and whether it takes input.
struct SortControls {
    bool sorterEnabled = false; // the table of sort entries
    bool randomOn = false;      // "Random"
    bool randomEnabled = false;
    bool forceOn = false; // the playlist has an order of its own
    bool forceEnabled = false;
    bool autoRecentEnabled = false; // "Recently Added"
    bool ignoreTimeOn = true;       // dates sort by day only (a setting of its own)

    bool operator==(const SortControls&) const = default;
};

class SortOrderTables : public QObject {
    Q_OBJECT
public:
    // The pasteboard type of a drag inside the sort-entry table.
    static constexpr const char* dragType = "QuivenSortType";
    // The header title of the name column of both playlist tables.
    static constexpr const char* nameColumnTitle = "Playlist Name";

    static const QStringList& defaultSortOrder();
    static const QStringList& recentlyAddedSortOrder();

    // The playlist names and the sort files come from the library, through the same path function
    // the sync's listing reads them with.
    SortOrderTables(core::AppContext& ctx, const library::Playlists& playlists,
                    const library::TrackLists& tracks, QObject* parent = nullptr);

    // What the tables show.
    const QStringList& playlistSortTableNames() const { return names_; }
    const QStringList& sortOrderEntries() const { return entries_; }
    const SortControls& controls() const { return controls_; }
    // The selected playlist's row in the current list, or -1.
    int selectedRow() const;
    const std::optional<QString>& selectedPlaylist() const { return selected_; }
    int sortDragSourceRow() const { return sortDragSourceRow_; }

    // Reloads the playlist list (after a size calculation, so it follows the library). The
    // selection follows its playlist to its new row; a playlist no longer listed is deselected.
    void bindTableView();

    // The mark column: "✓" when the playlist has a sort file, "" when it has none, "e" when its
    // name (or the player's folder) cannot name one.
    QString playlistSortColumnCustomForRow(int row) const;
    // A cell of a playlist table: the name in the "Playlist Name" column, the mark in any other.
    QString playlistTableValue(const QString& columnTitle, int row) const;

    // The user selected a row of the playlist table (-1: none).
    void tableViewSelectionDidChange(int row);

    // The handlers of the controls.
    void forcePlaylistSortButtonClicked(bool on);
    void randomSortButtonClicked(bool on);
    void autoRecentSortButtonClicked();
    void playlistSortIgnoreTimeButonClicked(bool on);
    // A double-click in the sort-entry table; a row outside the entries does nothing.
    void doubleTableClick(int row);

    void resetSortOrderTable();
    void autoSortOrderTable();

    // Stores the shown order (or "Random") for the playlist; nothing without a selection or a
    // path for it.
    void savePlaylistSortOrderForPlaylist(const QString& name);

    // Drag and drop inside the sort-entry table. The drag carries the dragged rows as a property
    // list; only a drop between rows (a row from 0 to the entry count) is taken.
    QByteArray writeRowsWithIndexes(const QList<int>& rows);
    bool validateDrop(int row, bool ontoRow) const;
    bool acceptDrop(int row);

    // Moves the entry at source so that it lands before the entry that was at destination.
    void reArrange(QStringList& list, int source, int destination);

signals:
    // Both playlist tables show a new list (their rows may have moved).
    void playlistsReloaded();
    // Only the editable playlist table reloads: its marks changed.
    void playlistSortTableReloaded();
    // The sort entries changed.
    void sorterReloaded();
    // The controller selected one sort-entry row.
    void sorterRowSelected(int row);
    // The selected playlist moved to this row, or -1 when it is gone; not a new choice of the user.
    void playlistSelectionMoved(int row);
    void controlsChanged();

private:
    // The selected playlist's sort file, with the folder created when asked; "" when there is
    // no selection or the name has no file.
    QString selectedPath(bool createDirectory) const;
    QString pathFor(const QString& name, bool createDirectory) const;
    void showNoPlaylist();
    void setEntries(const QStringList& entries);
    void applyControls(const SortControls& controls);

    core::AppContext& ctx_;
    const library::Playlists& playlists_;
    const library::TrackLists& tracks_;
    QStringList names_;
    QStringList entries_;
    std::optional<QString> selected_;
    int sortDragSourceRow_ = -1;
    SortControls controls_;
};

} // namespace media
