// The sort-order page over its controller: the widgets show the controller's state, clicks and
// drops reach it, a drop onto a row is refused, and a rebuilt list keeps the selected playlist.

#include "app/settings/sortorderpage.h"
#include "harness.h"
#include "media/sortordertables.h"
#include "platform/plist.h"

#include <QCheckBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

QList<fixture::Playlist> syncedPlaylists(bool withAdded) {
    QList<fixture::Playlist> lists{fixture::Playlist{"Quiven", "00000000000000B0", "", true, false, {}}};
    if (withAdded)
        lists << fixture::Playlist{"Added", "00000000000000D0", "00000000000000B0", false, false, {101}};
    lists << fixture::Playlist{"Road", "00000000000000D1", "00000000000000B0", false, false, {104, 101}};
    lists << fixture::Playlist{"Mix", "00000000000000D2", "00000000000000B0", false, false, {102}};
    return lists;
}

int selectedRow(QTableView* view) {
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

TEST(SortOrderPage, WidgetsFollowTheControllerAndHandItTheUsersActions) {
    Harness h;
    ASSERT_TRUE(
        fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), syncedPlaylists(false))));
    ASSERT_TRUE(h.loadXml());
    media::SortOrderTables tables(h.ctx(), h.lib->playlists, h.lib->tracks);
    app::SortOrderPage page(tables);
    page.resize(760, 420);
    page.show();
    tables.bindTableView();

    QTableView* playlists = page.playlistSortTableView();
    QTableView* sorter = page.playlistSorterTableView();
    ASSERT_EQ(playlists->model()->rowCount(), 2);
    EXPECT_EQ(page.miniPlaylistTableView()->model()->rowCount(), 2);
    EXPECT_EQ(playlists->model()->headerData(1, Qt::Horizontal), QVariant(QStringLiteral("Playlist Name")));
    EXPECT_EQ(playlists->model()->index(0, 1).data(), QVariant(QStringLiteral("Road")));

    // Selecting a playlist without an order: the box can be ticked, the list cannot be edited.
    playlists->selectRow(0);
    EXPECT_EQ(tables.selectedPlaylist(), QStringLiteral("Road"));
    EXPECT_TRUE(page.forcePlaylistSortButton()->isEnabled());
    EXPECT_FALSE(page.forcePlaylistSortButton()->isChecked());
    EXPECT_FALSE(sorter->isEnabled());
    EXPECT_EQ(sorter->model()->rowCount(), 9);

    page.forcePlaylistSortButton()->click();
    EXPECT_TRUE(tables.controls().forceOn);
    EXPECT_TRUE(sorter->isEnabled() && page.randomSortButton()->isEnabled());

    // A drag of "Genre" onto a row is refused; between rows it moves and is stored.
    QAbstractItemModel* entries = sorter->model();
    std::unique_ptr<QMimeData> drag(entries->mimeData({entries->index(0, 0)}));
    ASSERT_TRUE(drag->hasFormat(QStringLiteral("QuivenSortType")));
    EXPECT_FALSE(entries->canDropMimeData(drag.get(), Qt::CopyAction, -1, -1, entries->index(2, 0)));
    EXPECT_FALSE(entries->dropMimeData(drag.get(), Qt::CopyAction, -1, -1, entries->index(2, 0)));
    QMimeData foreign;
    foreign.setText(QStringLiteral("Genre"));
    EXPECT_FALSE(entries->canDropMimeData(&foreign, Qt::CopyAction, 2, 0, {}));
    EXPECT_TRUE(entries->dropMimeData(drag.get(), Qt::CopyAction, 3, 0, {}));
    EXPECT_EQ(entries->index(2, 0).data(), QVariant(QStringLiteral("Genre")));
    EXPECT_EQ(selectedRow(sorter), 3);
    const QString file = h.lib->tracks.playlistSettingsFilePathForPlaylist(QStringLiteral("Road"), false);
    EXPECT_EQ(library::TrackLists::readSortOrder(file).value_or(QStringList()).mid(0, 3),
              (QStringList{"Album Artist", "Artist", "Genre"}));
    EXPECT_EQ(playlists->model()->index(0, 0).data(), QVariant(QStringLiteral("\u2713")));

    // A double-click toggles the direction.
    emit sorter->doubleClicked(entries->index(2, 0));
    EXPECT_EQ(entries->index(2, 0).data(), QVariant(QStringLiteral("Genre Descending")));

    page.randomSortButton()->click();
    EXPECT_TRUE(page.randomSortButton()->isChecked());
    EXPECT_EQ(library::TrackLists::readSortOrder(file), QStringList{"Random"});

    // A screenshot for a person to look at.
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    EXPECT_TRUE(page.grab().save(shots + QStringLiteral("/sortorders.png")));

    // A playlist added above the selection: the selection follows "Road" to its new row.
    ASSERT_TRUE(
        fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), syncedPlaylists(true))));
    ASSERT_TRUE(h.loadXml());
    tables.bindTableView();
    EXPECT_EQ(playlists->model()->rowCount(), 3);
    EXPECT_EQ(selectedRow(playlists), 1);
    EXPECT_EQ(tables.selectedPlaylist(), QStringLiteral("Road"));
    EXPECT_TRUE(page.randomSortButton()->isChecked());

    page.playlistSortIgnoreTimeButton()->click();
    EXPECT_EQ(h.settings().get(core::keys::PlaylistIgnoreSortingTime),
              page.playlistSortIgnoreTimeButton()->isChecked());
}

} // namespace
