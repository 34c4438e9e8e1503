#include "library/playlists.h"

#include "library/location.h"
#include "library/tracklists.h"
#include "platform/format.h"

#include <QHash>
#include <QSet>

namespace library {

namespace {
const QString kDefaultConfiguration = QStringLiteral("DefaultDigitalAudioPlayer");
}

Playlists::Playlists(LibrarySource& source) : source_(source) {}

bool Playlists::stopPending(const StopTest& stop) const {
    return stop ? stop() : source_.ctx().syncState().mustStop();
}

bool Playlists::isNeverSyncedName(const QString& name) {
    return name == QLatin1String("Library") || name == QLatin1String("Purchased Music") ||
           name == QLatin1String("Movies") || name == QLatin1String("Purchased");
}

QString Playlists::syncFolder() const {
    const core::Settings& s = source_.ctx().settings();
    QString folder = platform::fmt(QStringLiteral("quiven %@"), s.dapCode()).toLower();
    if (!s.flag(QStringLiteral("multiDAP")))
        folder = QStringLiteral("quiven");
    const QString selected = s.text(QStringLiteral("multiDapSelectedDap"));
    if (!selected.isEmpty() && selected != kDefaultConfiguration)
        folder = platform::fmt(QStringLiteral("Quiven %@"), selected).toLower();
    return folder;
}

QString Playlists::allMusicPlaylistName() const {
    const QString selected = source_.ctx().settings().text(QStringLiteral("multiDapSelectedDap"));
    if (!selected.isEmpty() && selected != kDefaultConfiguration)
        return platform::fmt(QStringLiteral("All %@ Music"), selected);
    return QStringLiteral("All Quiven Music");
}

QList<PlaylistEntry> Playlists::allPlaylists() const {
    QList<PlaylistEntry> out;
    if (source_.nativeAccess()) {
        const NativeLibraryPtr lib = source_.nativeLibrary();
        if (!lib)
            return out;
        out.reserve(lib->allPlaylists().size());
        for (const NativePlaylist& p : lib->allPlaylists()) {
            PlaylistEntry e;
            e.id = QString::number(p.persistentID);
            e.name = p.name;
            e.parent = p.parentID ? QString::number(*p.parentID) : QString();
            e.folder = p.kind == kNativePlaylistKindFolder;
            out.append(e);
        }
        return out;
    }
    const LibraryModelPtr model = source_.libraryXmlDictionary();
    if (!model)
        return out;
    out.reserve(model->playlists.size());
    for (const LibraryPlaylist& p : model->playlists) {
        PlaylistEntry e;
        e.id = p.persistentID;
        e.name = p.name; // a file playlist without "Name" has the empty text
        e.parent = p.parentPersistentID;
        e.folder = p.folder;
        out.append(e);
    }
    return out;
}

namespace {
const PlaylistEntry* findById(const QList<PlaylistEntry>& all, const QString& id) {
    for (const PlaylistEntry& e : all)
        if (e.id == id)
            return &e;
    return nullptr;
}
} // namespace

// The names from the playlist's parent up to the top, innermost first. A parent that names no
// playlist ends the walk; a cycle in a damaged file ends it too instead of looping for ever.
QStringList Playlists::chainIn(const QList<PlaylistEntry>& all, const QString& id) {
    QStringList names;
    const PlaylistEntry* pl = findById(all, id);
    if (!pl)
        return names;
    QString parent = pl->parent;
    QStringList seen;
    while (!parent.isEmpty() && !seen.contains(parent)) {
        seen << parent;
        const PlaylistEntry* p = findById(all, parent);
        if (!p)
            break;
        names << p->name.value_or(QString());
        parent = p->parent;
    }
    return names;
}

QString Playlists::rootIn(const QList<PlaylistEntry>& all, const QString& id) {
    const QStringList chain = chainIn(all, id);
    return chain.isEmpty() ? QString() : chain.last();
}

std::optional<QString> Playlists::getRootForPlaylistID(const QString& id) const {
    if (stopPending())
        return std::nullopt;
    return rootIn(allPlaylists(), id);
}

QString Playlists::getPathForPlaylist(const QString& id) const {
    QStringList chain = chainIn(allPlaylists(), id);
    if (chain.isEmpty())
        return {};
    chain.removeLast(); // the top-level folder itself is not part of the path
    // The fragment becomes a path on the player: a folder named "..", "a/b" or "" must not
    // climb out of it or add levels, so each name stands as exactly one component.
    QString path;
    for (auto it = chain.crbegin(); it != chain.crend(); ++it)
        path += safePathComponent(*it) + QLatin1Char('/');
    return path;
}

bool Playlists::selectedForSync(const QList<PlaylistEntry>& all, const PlaylistEntry& pl, bool namesOnly,
                                const StopTest& stop) const {
    const core::Settings& s = source_.ctx().settings();
    const QString folder = syncFolder();
    const QString name = pl.name.value_or(QString());
    if (name.toLower().contains(folder))
        return true;
    if (stopPending(stop))
        return false;
    const QString root = rootIn(all, pl.id);
    const QString lowerRoot = root.toLower();
    if (s.flag(QStringLiteral("quivenAnywhereInName")) ? lowerRoot.contains(folder) : lowerRoot == folder)
        return true;
    if (namesOnly)
        return false;
    if (root.isEmpty() && s.flag(QStringLiteral("syncPodcasts")) && name == QLatin1String("Podcasts"))
        return true;
    if (root.isEmpty() && s.flag(QStringLiteral("syncAudioBooks")) && name == QLatin1String("Audiobooks"))
        return true;
    return false;
}

std::optional<QStringList> Playlists::playlistIDs(bool forSync, const StopTest& stop) const {
    if (stopPending(stop))
        return std::nullopt;
    const QList<PlaylistEntry> all = allPlaylists();
    QStringList ids;
    for (const PlaylistEntry& pl : all) {
        if (pl.folder || isNeverSyncedName(pl.name.value_or(QString())))
            continue;
        if (!forSync || selectedForSync(all, pl, false, stop))
            ids << pl.id;
    }
    return ids;
}

std::optional<QStringList> Playlists::playlistNames(bool forSync) const {
    if (stopPending())
        return std::nullopt;
    const QList<PlaylistEntry> all = allPlaylists();
    QStringList names;
    for (const PlaylistEntry& pl : all) {
        const QString name = pl.name.value_or(QString());
        if (pl.folder || isNeverSyncedName(name))
            continue;
        if (!forSync || selectedForSync(all, pl, true))
            names << name;
    }
    return names;
}

std::optional<QString> Playlists::playlistNameFromID(const QString& id) const {
    if (stopPending())
        return std::nullopt;
    QString found = QStringLiteral("ERROR");
    for (const PlaylistEntry& pl : allPlaylists())
        if (pl.id == id)
            found = pl.name.value_or(QString());
    return found;
}

std::optional<QString> Playlists::playlistIDFromName(const QString& name, const StopTest& stop) const {
    if (stopPending(stop))
        return std::nullopt;
    QString found = QStringLiteral("ERROR");
    for (const PlaylistEntry& pl : allPlaylists())
        if (pl.name && *pl.name == name)
            found = pl.id;
    return found;
}

std::optional<QStringList> Playlists::playlistsOfSync(bool forScan, const StopTest& stop) const {
    const auto allMusic = playlistIDFromName(allMusicPlaylistName(), stop);
    if (!allMusic)
        return std::nullopt;
    if (*allMusic == QLatin1String("ERROR"))
        return playlistIDs(true, stop);
    QStringList ids{*allMusic};
    if (forScan) {
        const core::Settings& s = source_.ctx().settings();
        for (const auto& [key, name] :
             {std::pair{QStringLiteral("syncPodcasts"), QStringLiteral("Podcasts")},
              std::pair{QStringLiteral("syncAudioBooks"), QStringLiteral("Audiobooks")}}) {
            if (!s.flag(key))
                continue;
            const auto id = playlistIDFromName(name, stop);
            if (id && *id != QLatin1String("ERROR"))
                ids << *id;
        }
    }
    return ids;
}

QString Playlists::albumKey(const TrackRecord& record) {
    const QString album = record.text(u"Album");
    QString artist = record.text(u"Album Artist");
    if (!record.contains(u"Album Artist"))
        artist = record.text(u"Artist");
    return platform::fmt(QStringLiteral("%@-%@"), album, artist);
}

std::optional<QString> Playlists::albumPlaylistID() const {
    if (stopPending())
        return std::nullopt;
    const auto ids = playlistIDs(true);
    if (!ids || ids->isEmpty())
        return std::nullopt;
    const QList<PlaylistEntry> all = allPlaylists();
    std::optional<QString> found;
    for (const QString& id : *ids) {
        for (const PlaylistEntry& pl : all)
            if (pl.id == id && pl.name && *pl.name == QLatin1String("Vizi Albums"))
                found = id;
    }
    return found;
}

std::optional<TrackRecords> Playlists::albumPlaylistTracks(bool includebookmarks) const {
    const auto id = albumPlaylistID();
    if (!id || !tracks_)
        return std::nullopt;
    return tracks_->tracksForPlaylistID(*id, false, nullptr, includebookmarks);
}

std::optional<QStringList> Playlists::allAlbumNames() const {
    const auto records = albumPlaylistTracks(false);
    if (!records || records->isEmpty())
        return std::nullopt;
    QStringList keys;
    QSet<QString> seen;
    for (const TrackRecord& r : *records) {
        const QString key = albumKey(r);
        if (!seen.contains(key)) {
            seen.insert(key);
            keys << key;
        }
    }
    return keys;
}

std::optional<TrackRecords> Playlists::tracksForAlbumNamed(const QString& key) const {
    // A stop requested meanwhile gives none, as before the search, never an empty list.
    const auto records = albumPlaylistTracks(true);
    if (!records)
        return std::nullopt;
    TrackRecords out;
    for (const TrackRecord& r : *records)
        if (albumKey(r) == key)
            out << r;
    return out;
}

std::optional<QList<AlbumTracks>> Playlists::albumsWithTracks() const {
    const auto records = albumPlaylistTracks(false);
    if (!records || records->isEmpty())
        return std::nullopt;
    QList<AlbumTracks> albums;
    QHash<QString, qsizetype> indexOf;
    for (const TrackRecord& r : *records) {
        const QString key = albumKey(r);
        auto it = indexOf.constFind(key);
        if (it == indexOf.constEnd()) {
            it = indexOf.insert(key, albums.size());
            albums.append(AlbumTracks{key, {}});
        }
        albums[*it].tracks.append(r);
    }
    return albums;
}

bool Playlists::isValidString(const QVariant& value) {
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

QDateTime Playlists::dateWithOutTime(const QDateTime& date) {
    return dateWithOutTime(date, QTimeZone::systemTimeZone());
}

QDateTime Playlists::dateWithOutTime(const QDateTime& date, const QTimeZone& zone) {
    const QDateTime when = date.isValid() ? date : QDateTime::currentDateTimeUtc();
    const QDate day = when.toTimeZone(zone).date();
    return QDateTime(day, QTime(0, 0), zone);
}

} // namespace library
