#pragma once
// The loaded library file: its tracks, its playlists and its top-level entries. Built once by the
// reader on a worker and never changed afterwards, so any thread may read it; a new load makes a
// new model and swaps it in as a whole.

#include "library/trackrecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace library {

struct LibraryPlaylist {
    QString name;
    bool hasName = false;
    QString persistentID;       // "Playlist Persistent ID" as stored ("" when none)
    QString parentPersistentID; // "Parent Persistent ID" ("" at the top level)
    bool folder = false;        // "Folder" is true
    bool music = false;         // "Music" is true
    QList<qint64> items;        // the "Track ID" of each entry of "Playlist Items", in order
    QVariantMap properties;     // every other entry ("Master", "Visible", "Distinguished Kind", ...)
};

class LibraryModel {
public:
    // Top-level entries other than "Tracks" and "Playlists" ("Music Folder", "Date", ...).
    QVariantMap properties;
    QList<LibraryPlaylist> playlists;
    // One record per entry of "Tracks" whose key is a decimal number.
    QList<TrackRecord> tracks;
    QHash<qint64, qsizetype> trackIndex;
    // The number of entries of "Tracks", whatever their keys.
    qsizetype trackEntryCount = 0;

    // The track stored under that number, or nullptr.
    const TrackRecord* track(qint64 trackId) const {
        auto it = trackIndex.constFind(trackId);
        return it == trackIndex.constEnd() ? nullptr : &tracks.at(it.value());
    }
    QString musicFolder() const { return properties.value(QStringLiteral("Music Folder")).toString(); }
};

using LibraryModelPtr = std::shared_ptr<const LibraryModel>;

} // namespace library
