#pragma once
// The tracks of a playlist as TrackRecords in either mode: built from the native snapshot or
// copied from the loaded library file, given their sort key, optionally a bookmark of the file,
// and, when asked, put in the playlist's stored sort order.
//
// Records of the library file are handed out as copies. The loaded library is shared by every
// thread that reads it; changing its records in place (day-only dates, "The" removal, the sort
// key) would race with those readers and make each result depend on what ran before.

#include "library/librarysource.h"
#include "library/playlists.h"
#include "library/trackrecord.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace library {

// Where a listing shows how far it has got: the bar of a row of the status area, or the batch bar.
// A row may also name the playlist on its detail line while the playlist is read.
struct ProgressIndicator {
    std::optional<core::StatusRow> row; // none: the batch bar
    bool showsName = false;

    static ProgressIndicator onRow(core::StatusRow row, bool showsName = false) { return {row, showsName}; }
    static ProgressIndicator onBatchBar() { return {}; }
};

// Whether a record with this location (as the record's "Location" holds it) is wanted.
using LocationTest = std::function<bool(const QString& location)>;

class DayStarts;

// The records that one caller's listings of many playlists have built, each track's once: a track
// that several playlists list is built at its first listing and handed out after that as a copy
// that shares it (a library's largest playlists list most of its tracks again). The records hold
// what the settings made of them (sort key, "The", dates by day), so the memo keeps the library
// and the settings it was filled under, and a listing under others empties it first. A native
// listing that adds bookmarks builds its records afresh: each bookmark is unlocked and locked
// again as its record is made. One caller's, on one thread at a time.
class TrackRecordMemo {
public:
    TrackRecordMemo();
    TrackRecordMemo(const TrackRecordMemo&) = delete;
    TrackRecordMemo& operator=(const TrackRecordMemo&) = delete;
    ~TrackRecordMemo();

    // What it holds, known to the listings alone.
    struct State;
    std::unique_ptr<State> state;
};

class TrackLists {
public:
    TrackLists(LibrarySource& source, Playlists& playlists);

    // Gives up (nothing) when the stop test holds before it starts; a native read ends early
    // when it holds between two tracks. A record with a location that `wanted` refuses is left
    // out before it is built (a scan that enters each file once need not pay for the others);
    // the test sees the locations in the playlist's own order, before any sort. With a memo, a
    // track it already holds is not built again (the test still sees its location).
    // With `otherTypes`, the tracks that are no file of this computer (the library's Track Type
    // "Remote" or "URL", or no location) come too, without a "Location" and with their
    // "Track Type": the sync keeps a copy the card holds of one, and the playlists still name it.
    std::optional<TrackRecords> tracksForPlaylistID(const QString& id, bool withSort,
                                                    const ProgressIndicator* progress, bool includebookmarks,
                                                    const StopTest& stop = {},
                                                    const LocationTest& wanted = {},
                                                    bool otherTypes = false,
                                                    TrackRecordMemo* memo = nullptr) const;
    std::optional<TrackRecords> tracksForPlaylistNamed(const QString& name, bool includebookmarks) const;
    // How many records tracksForPlaylistNamed would give in the file mode, without building them
    // (the count shown after each load, on the main thread).
    qsizetype countTracksForPlaylistNamed(const QString& name) const;

    // A text longer than four characters starting with "the " (any case) loses those four.
    static QString removeLeadingThe(const QString& text);
    // The record's sort key under the current settings.
    QString sortKeyFor(const TrackRecord& record) const;

    // The path of a playlist's stored sort order under the current player and configuration,
    // each one folder level (a "/" inside becomes "_"). A name that would leave the sort-order
    // folder ("/" inside, "." or ".."), or a player code or configuration of "." or "..", has
    // no file: "".
    QString playlistSettingsFilePathForPlaylist(const QString& name, bool createDirectory) const;
    // The stored order, or none when there is no readable array.
    static std::optional<QStringList> readSortOrder(const QString& path);
    // Applies an order: one stable pass per entry from the last to the first; "Random" shuffles.
    static void applySortOrder(TrackRecords& records, const QStringList& order,
                               const std::function<quint32()>& random);

    // The source of random numbers for "Random" (tests give a seeded one).
    void setRandomSource(std::function<quint32()> random) { random_ = std::move(random); }

private:
    std::optional<TrackRecords> nativeTracks(const QString& id, bool withSort,
                                             const ProgressIndicator* progress, bool includebookmarks,
                                             const StopTest& stop, const LocationTest& wanted,
                                             bool otherTypes, TrackRecordMemo* memo) const;
    TrackRecords xmlTracks(const QString& id, bool withSort, const LocationTest& wanted, bool otherTypes,
                           TrackRecordMemo* memo) const;
    void finish(TrackRecords& records, const QString& id, bool withSort,
                const ProgressIndicator* progress) const;

    LibrarySource& source_;
    Playlists& playlists_;
    std::function<quint32()> random_;
    // The midnights of the days that listings by day have worked out, for every later listing.
    std::shared_ptr<DayStarts> days_;
};

// Title-casing as the sort key's compilation rule wants it: the platform's capitalisation, so the
// folder names match those already on the players.
QString capitalized(const QString& text);

} // namespace library
