/*
 * Holds the state behind the per-playlist sort order editor and saves each edit to that playlist's
 * own property-list file. Loading the playlist names and selecting one fill the shown entries and
 * the control flags. The click and drop handlers then change those two and, where an order is to
 * be stored, finish in the save method. That method writes whatever the shared state says at that
 * moment, so entries and flags must be updated before it is called. Views learn of changes only
 * through signals.
 */
#include "media/sortordertables.h"

#include "core/appcontext.h"
#include "library/playlists.h"
#include "library/tracklists.h"
#include "platform/logging.h"
#include "platform/plist.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace media {

namespace {
// As the sole entry of a stored list, this word stands for random order instead of naming a sort
// key.
const QString kRandom = QStringLiteral("Random");
// The leading space is part of the suffix, so removing it from "Genre Descending" leaves exactly
// "Genre".
const QString kDescending = QStringLiteral(" Descending");
} // namespace

const QStringList& SortOrderTables::defaultSortOrder() {
    static const QStringList list{
        QStringLiteral("Genre"),    QStringLiteral("Album Artist"), QStringLiteral("Artist"),
        QStringLiteral("Album"),    QStringLiteral("Track Number"), QStringLiteral("Date Added"),
        QStringLiteral("Composer"), QStringLiteral("Bit Rate"),     QStringLiteral("Sample Rate")};
    return list;
}

// The same nine keys as the default order, with the date moved to the front and descending, and
// Genre placed after Track Number.
const QStringList& SortOrderTables::recentlyAddedSortOrder() {
    static const QStringList list{QStringLiteral("Date Added Descending"),
                                  QStringLiteral("Album Artist"),
                                  QStringLiteral("Artist"),
                                  QStringLiteral("Album"),
                                  QStringLiteral("Track Number"),
                                  QStringLiteral("Genre"),
                                  QStringLiteral("Composer"),
                                  QStringLiteral("Bit Rate"),
                                  QStringLiteral("Sample Rate")};
    return list;
}

SortOrderTables::SortOrderTables(core::AppContext& ctx, const library::Playlists& playlists,
                                 const library::TrackLists& tracks, QObject* parent)
    : QObject(parent), ctx_(ctx), playlists_(playlists), tracks_(tracks) {
    controls_.ignoreTimeOn = ctx_.settings().get(core::keys::PlaylistIgnoreSortingTime);
}

int SortOrderTables::selectedRow() const {
    // Gives -1 also when a name is selected but absent from the list, which is how a reload
    // notices that the playlist is gone.
    return selected_ ? static_cast<int>(names_.indexOf(*selected_)) : -1;
}

QString SortOrderTables::pathFor(const QString& name, bool createDirectory) const {
    return tracks_.playlistSettingsFilePathForPlaylist(name, createDirectory);
}

QString SortOrderTables::selectedPath(bool createDirectory) const {
    return selected_ ? pathFor(*selected_, createDirectory) : QString();
}

void SortOrderTables::bindTableView() {
    // If no names can be had, the list becomes empty, and a selected playlist is then deselected
    // below.
    names_ = playlists_.playlistNames(true).value_or(QStringList());
    // Sent before the selection signals, since the row they carry counts in the new list.
    emit playlistsReloaded();
    if (!selected_)
        return;
    const int row = selectedRow();
    if (row < 0) {
        // The playlist left the synced set: nothing is selected any more, as the table now shows.
        selected_.reset();
        emit playlistSelectionMoved(-1);
        showNoPlaylist();
        return;
    }
    emit playlistSelectionMoved(row);
}

QString SortOrderTables::playlistSortColumnCustomForRow(int row) const {
    if (row < 0 || row >= names_.size())
        return {};
    // Drawing a mark must not create folders, hence false.
    const QString path = pathFor(names_.at(row), false);
    if (path.isEmpty()) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Error getting valid path to playlist sort settings file for row %ld"),
              static_cast<qint64>(row));
        return QStringLiteral("e");
    }
    return QFileInfo::exists(path) ? QStringLiteral("\u2713") : QString();
}

QString SortOrderTables::playlistTableValue(const QString& columnTitle, int row) const {
    if (row < 0 || row >= names_.size())
        return {};
    if (columnTitle == QLatin1String(nameColumnTitle))
        return names_.at(row);
    return playlistSortColumnCustomForRow(row);
}

void SortOrderTables::setEntries(const QStringList& entries) {
    entries_ = entries;
    emit sorterReloaded();
}

void SortOrderTables::applyControls(const SortControls& controls) {
    SortControls next = controls;
    // The ignore-time flag belongs to the whole page, not to a playlist, so it survives whatever
    // the caller passes, including a default-constructed set.
    next.ignoreTimeOn = controls_.ignoreTimeOn;
    controls_ = next;
    emit controlsChanged();
}

void SortOrderTables::showNoPlaylist() {
    resetSortOrderTable();
    applyControls(SortControls{});
}

void SortOrderTables::tableViewSelectionDidChange(int row) {
    if (row < 0 || row >= names_.size()) {
        selected_.reset();
        showNoPlaylist();
        return;
    }
    // Kept as a name, so later saves find the same file even if the rows move.
    selected_ = names_.at(row);
    const QString path = selectedPath(true);
    if (path.isEmpty()) {
        // A name that cannot be a file name (or a player folder that cannot be one): it has no
        // order, and none can be given to it, so every control stays off.
        showNoPlaylist();
        return;
    }
    const std::optional<QStringList> stored = library::TrackLists::readSortOrder(path);
    SortControls c;
    c.autoRecentEnabled = true;
    c.forceEnabled = true;
    if (stored) {
        c.sorterEnabled = true;
        c.randomEnabled = true;
        c.forceOn = true;
        // Only a list of exactly this one entry counts as random; "Random" among other entries
        // does not.
        c.randomOn = *stored == QStringList{kRandom};
        // An empty stored list still counts as an order of its own, but the default entries are
        // shown in its place.
        if (stored->isEmpty())
            resetSortOrderTable();
        else
            setEntries(*stored);
    } else {
        resetSortOrderTable();
    }
    applyControls(c);
}

void SortOrderTables::forcePlaylistSortButtonClicked(bool on) {
    const QString path = selectedPath(true);
    if (path.isEmpty()) {
        emit controlsChanged(); // the box shows the state it had
        return;
    }
    SortControls c = controls_;
    if (on) {
        // Nothing is stored yet: the playlist gets its own order with the first change.
        c.forceOn = true;
        c.sorterEnabled = true;
        c.randomEnabled = true;
        applyControls(c);
        return;
    }
    resetSortOrderTable();
    c = controls_;
    c.forceOn = false;
    c.sorterEnabled = false;
    c.randomOn = false;
    c.randomEnabled = false;
    applyControls(c);
    // Removed before the signal below, because the mark column tests whether the file exists when
    // it redraws.
    QFile::remove(path);
    emit playlistSortTableReloaded();
}

void SortOrderTables::randomSortButtonClicked(bool on) {
    if (selectedPath(false).isEmpty()) {
        emit controlsChanged();
        return;
    }
    if (on) {
        setEntries({kRandom});
        SortControls c = controls_;
        // Must be set before the save at the end, which writes the single word "Random" only while
        // this flag is on.
        c.randomOn = true;
        applyControls(c);
    } else {
        // The shown list is stored at once: otherwise the stored "Random" would stay in force
        // while the table shows the default order.
        resetSortOrderTable();
    }
    // A non-empty path above proves that a playlist is selected, so the dereference is valid.
    savePlaylistSortOrderForPlaylist(*selected_);
}

void SortOrderTables::autoRecentSortButtonClicked() {
    if (selectedPath(true).isEmpty())
        return;
    SortControls c = controls_;
    c.forceOn = true;
    c.sorterEnabled = true;
    c.randomEnabled = true;
    applyControls(c);
    autoSortOrderTable();
}

void SortOrderTables::playlistSortIgnoreTimeButonClicked(bool on) {
    // Set directly, because applyControls would put the old value back.
    controls_.ignoreTimeOn = on;
    ctx_.settings().set(core::keys::PlaylistIgnoreSortingTime, on);
    ctx_.settings().saveDef();
    emit controlsChanged();
}

void SortOrderTables::doubleTableClick(int row) {
    if (!controls_.sorterEnabled || row < 0 || row >= entries_.size())
        return;
    // Toggles the direction: "Album" becomes "Album Descending", and a second double-click turns
    // it back. The "Random" entry has no direction and is left alone.
    QString entry = entries_.at(row);
    if (entry.contains(kRandom))
        return;
    if (entry.contains(QLatin1String("Descending")))
        entry.remove(kDescending);
    else
        entry += kDescending;
    entries_[row] = entry;
    emit sorterReloaded();
    emit sorterRowSelected(row);
    if (selected_)
        savePlaylistSortOrderForPlaylist(*selected_);
}

// Changes only what is shown; nothing is written until a caller saves.
void SortOrderTables::resetSortOrderTable() {
    setEntries(defaultSortOrder());
    if (controls_.randomOn) {
        controls_.randomOn = false;
        emit controlsChanged();
    }
}

void SortOrderTables::autoSortOrderTable() {
    setEntries(recentlyAddedSortOrder());
    SortControls c = controls_;
    // Cleared before the save, which would otherwise store "Random" instead of the new list.
    c.randomOn = false;
    applyControls(c);
    if (selected_)
        savePlaylistSortOrderForPlaylist(*selected_);
}

void SortOrderTables::savePlaylistSortOrderForPlaylist(const QString& name) {
    const QString path = pathFor(name, true);
    if (path.isEmpty())
        return;
    QString error;
    if (controls_.randomOn) {
        if (!platform::writePlistFile(path, QVariantList{kRandom}, &error))
            ctx_.storageNotices().notSaved(path, error);
        return;
    }
    // A selected playlist that is no longer listed gets no file written.
    if (selectedRow() < 0)
        return;
    QVariantList list;
    for (const QString& e : entries_)
        list << e;
    if (!platform::writePlistFile(path, list, &error))
        ctx_.storageNotices().notSaved(path, error);
    emit playlistSortTableReloaded();
}

QByteArray SortOrderTables::writeRowsWithIndexes(const QList<int>& rows) {
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QVariantList list;
    for (int r : sorted)
        list << qint64(r);
    // Only the topmost dragged row is remembered for the drop: rows 4, 2, 4 are written as 2, 4
    // and the source becomes 2. An empty drag gives -1, which acceptDrop refuses.
    sortDragSourceRow_ = sorted.isEmpty() ? -1 : sorted.first();
    return platform::toXmlPlist(list);
}

bool SortOrderTables::validateDrop(int row, bool ontoRow) const {
    // A row equal to the entry count is valid and means after the last entry.
    return controls_.sorterEnabled && !ontoRow && row >= 0 && row <= entries_.size();
}

bool SortOrderTables::acceptDrop(int row) {
    // The source is checked against the current entries, which may have been replaced since the
    // drag began.
    if (!validateDrop(row, false) || sortDragSourceRow_ < 0 || sortDragSourceRow_ >= entries_.size())
        return false;
    reArrange(entries_, sortDragSourceRow_, row);
    if (row < entries_.size())
        emit sorterRowSelected(row);
    if (selected_)
        savePlaylistSortOrderForPlaylist(*selected_);
    return true;
}

void SortOrderTables::reArrange(QStringList& list, int source, int destination) {
    if (source < 0 || source >= list.size() || destination < 0 || destination > list.size())
        return;
    list.insert(destination, list.at(source));
    // The copy goes in first, so a source at or after the destination has shifted down by one. In
    // A B C D, moving 3 to 1 gives A D B C D, and index 4 is removed; moving 0 to 2 gives A B A C
    // D, and index 0 is removed. Equal positions leave the list unchanged.
    list.removeAt(source >= destination ? source + 1 : source);
    // Compares addresses, so rearranging some other list does not make the entry table reload.
    if (&list == &entries_)
        emit sorterReloaded();
}

} // namespace media
