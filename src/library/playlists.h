#pragma once
// The playlists of the library in either mode: names, folder chains and top-level folders, the
// playlists a sync carries (those inside the folder named after the product, or named after it),
// and the album playlist from which one playlist per album is written.

#include "library/librarysource.h"
#include "library/trackrecord.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace library {

class TrackLists;

// When a long read of the library gives up. An empty test stands for the sync's stop request
// (`mustStop`); work outside a sync, such as the size calculation, passes its own, so that a
// stopped sync does not empty its answers and it does not end a sync.
using StopTest = std::function<bool()>;

// One playlist as both modes present it. Native identifiers are the decimal text of the 64-bit
// persistent id; file identifiers are the "Playlist Persistent ID" text as stored.
struct PlaylistEntry {
    QString id;
    std::optional<QString> name;
    QString parent;
    bool folder = false;
};

// One album of the album playlist: its key and its tracks in the playlist's order.
struct AlbumTracks {
    QString key;
    TrackRecords tracks;
};

// The playlists of one library as loaded, with what the questions about them look up: built once
// per load (on the first question after it) and shared, unchanged, by every question until the
// library is replaced. Chains of folders are walked by position, so a damaged file with thousands
// of nested or looping folders costs a lookup per step, not a search.
struct PlaylistIndex {
    // The library it was built from: a later load (another object) builds a new one.
    std::weak_ptr<const void> origin;
    QList<PlaylistEntry> entries;
    // Per entry: the position of its parent (the first playlist with that id), -1 when none.
    QList<qsizetype> parentAt;
    // Per entry: where the walk up from it ends, the entry itself counted as its first step (the
    // top folder, or in a loop the last folder before the walk would meet one again).
    QList<qsizetype> walkEnd;
    // The first and the last playlist with an id; the last with a name.
    QHash<QString, qsizetype> firstById;
    QHash<QString, qsizetype> lastById;
    QHash<QString, qsizetype> lastByName;
};

class Playlists {
public:
    explicit Playlists(LibrarySource& source);
    void setTrackLists(TrackLists* tracks) { tracks_ = tracks; }

    // The lower-cased name of the folder whose playlists are synced.
    QString syncFolder() const;
    // "All Quiven Music", or "All <configuration> Music" while a configuration is selected.
    QString allMusicPlaylistName() const;

    // Every playlist of the open library, in library order.
    QList<PlaylistEntry> allPlaylists() const;

    std::optional<QStringList> playlistIDs(bool forSync, const StopTest& stop = {}) const;
    std::optional<QStringList> playlistNames(bool forSync) const;
    std::optional<QString> playlistNameFromID(const QString& id, const StopTest& stop = {}) const;
    std::optional<QString> playlistIDFromName(const QString& name, const StopTest& stop = {}) const;
    QString getPathForPlaylist(const QString& id) const;
    std::optional<QString> getRootForPlaylistID(const QString& id) const;

    // The playlists a library scan (forScan) or a size calculation enters.
    std::optional<QStringList> playlistsOfSync(bool forScan, const StopTest& stop = {}) const;

    std::optional<QStringList> allAlbumNames() const;
    std::optional<TrackRecords> tracksForAlbumNamed(const QString& albumKey) const;
    static QString albumKey(const TrackRecord& record);
    // Every album of the album playlist with its tracks, from one listing of the playlist: the
    // albums in allAlbumNames' order, each with what tracksForAlbumNamed gives it (without
    // bookmarks). None where allAlbumNames gives none, or when the stop test holds.
    std::optional<QList<AlbumTracks>> albumsWithTracks(const StopTest& stop = {}) const;

    // The same calendar day at 00:00 local time; an invalid date gives today.
    static QDateTime dateWithOutTime(const QDateTime& date);
    // The same in the given zone. A list of tracks reads the system's zone once and passes it:
    // each conversion to Qt::LocalTime has the C library look at the zone file again, twice per
    // track and playlist.
    static QDateTime dateWithOutTime(const QDateTime& date, const QTimeZone& zone);

    static bool isNeverSyncedName(const QString& name);

    // Where the playlists with the id lie among the library's playlists, in library order: the
    // first and the last position holding it (others may lie between), from the index of the
    // library `origin` (the loaded file's model, or the native library). None when the id is not
    // there, or when the library in place now is not `origin`: the caller then looks for itself.
    // A listing per playlist then costs a look-up, not a pass over every playlist.
    struct IdSpan {
        bool known = false; // the index is of `origin`
        qsizetype first = -1, last = -1;
    };
    IdSpan spanOfId(const QString& id, const std::shared_ptr<const void>& origin) const;

private:
    bool stopPending(const StopTest& stop = {}) const;
    // The index of the library in place now.
    std::shared_ptr<const PlaylistIndex> index() const;
    static std::shared_ptr<const PlaylistIndex> buildIndex(QList<PlaylistEntry> entries,
                                                           std::weak_ptr<const void> origin);
    static QString rootIn(const PlaylistIndex& index, const QString& id);
    static QList<qsizetype> walkEnds(const QList<qsizetype>& parentAt);
    static QStringList chainIn(const PlaylistIndex& index, const QString& id);
    bool selectedForSync(const PlaylistIndex& index, const PlaylistEntry& pl, bool namesOnly,
                         const StopTest& stop = {}) const;
    std::optional<QString> albumPlaylistID(const StopTest& stop = {}) const;
    // The tracks of the album playlist in its own order; none without it.
    std::optional<TrackRecords> albumPlaylistTracks(bool includebookmarks, const StopTest& stop = {}) const;

    LibrarySource& source_;
    TrackLists* tracks_ = nullptr;
    mutable std::mutex indexMutex_;
    mutable std::shared_ptr<const PlaylistIndex> index_;
};

} // namespace library
