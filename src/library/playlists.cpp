#include "library/playlists.h"

#include "library/location.h"
#include "library/tracklists.h"
#include "platform/format.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace library {

// Other sources of this library, compiled with this one as a single unit, define helpers of the
// same names: this file's own live in a namespace of their own.
namespace playlists {
namespace {
const QString kDefaultConfiguration = QStringLiteral("DefaultDigitalAudioPlayer");
}
} // namespace playlists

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
    if (!s.get(core::keys::MultiDAP))
        folder = QStringLiteral("quiven");
    const QString selected = s.get(core::keys::MultiDapSelectedDap);
    if (!selected.isEmpty() && selected != playlists::kDefaultConfiguration)
        folder = platform::fmt(QStringLiteral("Quiven %@"), selected).toLower();
    return folder;
}

QString Playlists::allMusicPlaylistName() const {
    const QString selected = source_.ctx().settings().get(core::keys::MultiDapSelectedDap);
    if (!selected.isEmpty() && selected != playlists::kDefaultConfiguration)
        return platform::fmt(QStringLiteral("All %@ Music"), selected);
    return QStringLiteral("All Quiven Music");
}

QList<PlaylistEntry> Playlists::allPlaylists() const {
    return index()->entries;
}

std::shared_ptr<const PlaylistIndex> Playlists::index() const {
    // The library in place for the mode; the index fits while it is the same object.
    NativeLibraryPtr lib;
    LibraryModelPtr model;
    std::shared_ptr<const void> origin;
    if (source_.nativeAccess()) {
        lib = source_.nativeLibrary();
        origin = lib;
    } else {
        model = source_.libraryXmlDictionary();
        origin = model;
    }
    std::lock_guard lock(indexMutex_);
    // Compared by owner: the weak reference keeps its owner's identity even after that library is
    // gone, so a new library can never pass for it.
    if (index_ && !index_->origin.owner_before(origin) && !origin.owner_before(index_->origin))
        return index_;
    QList<PlaylistEntry> entries;
    if (lib) {
        entries.reserve(lib->allPlaylists().size());
        for (const NativePlaylist& p : lib->allPlaylists()) {
            PlaylistEntry e;
            e.id = QString::number(p.persistentID);
            e.name = p.name;
            e.parent = p.parentID ? QString::number(*p.parentID) : QString();
            e.folder = p.kind == kNativePlaylistKindFolder;
            entries.append(e);
        }
    } else if (model) {
        entries.reserve(model->playlists.size());
        for (const LibraryPlaylist& p : model->playlists) {
            PlaylistEntry e;
            e.id = p.persistentID;
            e.name = p.name; // a file playlist without "Name" has the empty text
            e.parent = p.parentPersistentID;
            e.folder = p.folder;
            entries.append(e);
        }
    }
    index_ = buildIndex(std::move(entries), origin);
    return index_;
}

std::shared_ptr<const PlaylistIndex> Playlists::buildIndex(QList<PlaylistEntry> entries,
                                                           std::weak_ptr<const void> origin) {
    auto index = std::make_shared<PlaylistIndex>();
    index->origin = std::move(origin);
    index->entries = std::move(entries);
    const QList<PlaylistEntry>& all = index->entries;
    index->firstById.reserve(all.size());
    index->lastById.reserve(all.size());
    index->lastByName.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        const PlaylistEntry& e = all.at(i);
        if (!index->firstById.contains(e.id))
            index->firstById.insert(e.id, i);
        index->lastById.insert(e.id, i);
        if (e.name)
            index->lastByName.insert(*e.name, i);
    }
    index->parentAt.reserve(all.size());
    for (const PlaylistEntry& e : all)
        index->parentAt.append(e.parent.isEmpty() ? -1 : index->firstById.value(e.parent, -1));
    index->walkEnd = walkEnds(index->parentAt);
    return index;
}

// Every entry's walk end in one pass over the parents, each entry visited once: a walk from each
// entry in turn would go round a loop of thousands of folders once for every folder in it. A walk
// that ends at the top ends where its parent's does. One that runs into a loop goes round it once
// from the folder where it entered, and ends at the loop's folder whose parent that folder is;
// from a folder of the loop itself, that is the folder before it.
QList<qsizetype> Playlists::walkEnds(const QList<qsizetype>& parentAt) {
    const qsizetype n = parentAt.size();
    QList<qsizetype> end(n, -1); // -1 while not known
    std::vector<quint8> onPath(size_t(n), 0);
    std::vector<qsizetype> path;
    for (qsizetype from = 0; from < n; ++from) {
        if (end.at(from) >= 0)
            continue;
        path.clear();
        qsizetype at = from;
        while (at >= 0 && end.at(at) < 0 && !onPath[size_t(at)]) {
            onPath[size_t(at)] = 1;
            path.push_back(at);
            at = parentAt.at(at);
        }
        for (qsizetype p : path)
            onPath[size_t(p)] = 0;
        qsizetype tailEnd = 0; // the entries of the path ahead of a loop end where this says
        if (at < 0) {
            tailEnd = path.back();
        } else if (end.at(at) >= 0) {
            tailEnd = end.at(at);
        } else {
            // A loop: from `at` to the end of the path.
            const auto entry = std::find(path.begin(), path.end(), at);
            const qsizetype first = entry - path.begin();
            const qsizetype last = qsizetype(path.size()) - 1;
            end[path[size_t(first)]] = path[size_t(last)];
            for (qsizetype j = first + 1; j <= last; ++j)
                end[path[size_t(j)]] = path[size_t(j - 1)];
            tailEnd = path[size_t(last)];
            path.resize(size_t(first));
        }
        for (qsizetype p : path)
            end[p] = tailEnd;
    }
    return end;
}

Playlists::IdSpan Playlists::spanOfId(const QString& id, const std::shared_ptr<const void>& origin) const {
    IdSpan span;
    if (!origin)
        return span;
    const std::shared_ptr<const PlaylistIndex> all = index();
    if (all->origin.owner_before(origin) || origin.owner_before(all->origin))
        return span;
    span.known = true;
    const auto first = all->firstById.constFind(id);
    if (first != all->firstById.constEnd()) {
        span.first = *first;
        span.last = all->lastById.value(id, *first);
    }
    return span;
}

// The names from the playlist's parent up to the top, innermost first. A parent that names no
// playlist ends the walk; a cycle in a damaged file ends it too instead of looping for ever.
// Where ids repeat, the first playlist with the id stands for it.
QStringList Playlists::chainIn(const PlaylistIndex& index, const QString& id) {
    QStringList names;
    const auto start = index.firstById.constFind(id);
    if (start == index.firstById.constEnd())
        return names;
    QSet<qsizetype> seen;
    for (qsizetype at = index.parentAt.at(*start); at >= 0 && !seen.contains(at);
         at = index.parentAt.at(at)) {
        seen.insert(at);
        names << index.entries.at(at).name.value_or(QString());
    }
    return names;
}

QString Playlists::rootIn(const PlaylistIndex& index, const QString& id) {
    // The last name chainIn() would give, without walking the chain.
    const auto start = index.firstById.constFind(id);
    if (start == index.firstById.constEnd())
        return QString();
    const qsizetype parent = index.parentAt.at(*start);
    if (parent < 0)
        return QString();
    return index.entries.at(index.walkEnd.at(parent)).name.value_or(QString());
}

std::optional<QString> Playlists::getRootForPlaylistID(const QString& id) const {
    if (stopPending())
        return std::nullopt;
    return rootIn(*index(), id);
}

QString Playlists::getPathForPlaylist(const QString& id) const {
    QStringList chain = chainIn(*index(), id);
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

bool Playlists::selectedForSync(const PlaylistIndex& index, const PlaylistEntry& pl, bool namesOnly,
                                const StopTest& stop) const {
    const core::Settings& s = source_.ctx().settings();
    const QString folder = syncFolder();
    const QString name = pl.name.value_or(QString());
    if (name.toLower().contains(folder))
        return true;
    if (stopPending(stop))
        return false;
    const QString root = rootIn(index, pl.id);
    const QString lowerRoot = root.toLower();
    if (s.get(core::keys::QuivenAnywhereInName) ? lowerRoot.contains(folder) : lowerRoot == folder)
        return true;
    if (namesOnly)
        return false;
    if (root.isEmpty() && s.get(core::keys::SyncPodcasts) && name == QLatin1String("Podcasts"))
        return true;
    if (root.isEmpty() && s.get(core::keys::SyncAudioBooks) && name == QLatin1String("Audiobooks"))
        return true;
    return false;
}

std::optional<QStringList> Playlists::playlistIDs(bool forSync, const StopTest& stop) const {
    if (stopPending(stop))
        return std::nullopt;
    const std::shared_ptr<const PlaylistIndex> all = index();
    QStringList ids;
    for (const PlaylistEntry& pl : all->entries) {
        if (pl.folder || isNeverSyncedName(pl.name.value_or(QString())))
            continue;
        if (!forSync || selectedForSync(*all, pl, false, stop))
            ids << pl.id;
    }
    return ids;
}

std::optional<QStringList> Playlists::playlistNames(bool forSync) const {
    if (stopPending())
        return std::nullopt;
    const std::shared_ptr<const PlaylistIndex> all = index();
    QStringList names;
    for (const PlaylistEntry& pl : all->entries) {
        const QString name = pl.name.value_or(QString());
        if (pl.folder || isNeverSyncedName(name))
            continue;
        if (!forSync || selectedForSync(*all, pl, true))
            names << name;
    }
    return names;
}

std::optional<QString> Playlists::playlistNameFromID(const QString& id, const StopTest& stop) const {
    if (stopPending(stop))
        return std::nullopt;
    // Where ids repeat, the last playlist with the id answers.
    const std::shared_ptr<const PlaylistIndex> all = index();
    const auto at = all->lastById.constFind(id);
    if (at == all->lastById.constEnd())
        return QStringLiteral("ERROR");
    return all->entries.at(*at).name.value_or(QString());
}

std::optional<QString> Playlists::playlistIDFromName(const QString& name, const StopTest& stop) const {
    if (stopPending(stop))
        return std::nullopt;
    // Where names repeat, the last playlist with the name answers.
    const std::shared_ptr<const PlaylistIndex> all = index();
    const auto at = all->lastByName.constFind(name);
    if (at == all->lastByName.constEnd())
        return QStringLiteral("ERROR");
    return all->entries.at(*at).id;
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
             {std::pair{core::keys::SyncPodcasts, QStringLiteral("Podcasts")},
              std::pair{core::keys::SyncAudioBooks, QStringLiteral("Audiobooks")}}) {
            if (!s.get(key))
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

std::optional<QString> Playlists::albumPlaylistID(const StopTest& stop) const {
    if (stopPending(stop))
        return std::nullopt;
    const auto ids = playlistIDs(true, stop);
    if (!ids || ids->isEmpty())
        return std::nullopt;
    QSet<QString> albumIds;
    for (const PlaylistEntry& pl : index()->entries)
        if (pl.name && *pl.name == QLatin1String("Vizi Albums"))
            albumIds.insert(pl.id);
    std::optional<QString> found;
    for (const QString& id : *ids)
        if (albumIds.contains(id))
            found = id;
    return found;
}

std::optional<TrackRecords> Playlists::albumPlaylistTracks(bool includebookmarks, const StopTest& stop) const {
    const auto id = albumPlaylistID(stop);
    if (!id || !tracks_)
        return std::nullopt;
    return tracks_->tracksForPlaylistID(*id, false, nullptr, includebookmarks, stop);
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

std::optional<QList<AlbumTracks>> Playlists::albumsWithTracks(const StopTest& stop) const {
    const auto records = albumPlaylistTracks(false, stop);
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

QDateTime Playlists::dateWithOutTime(const QDateTime& date) {
    return dateWithOutTime(date, QTimeZone::systemTimeZone());
}

QDateTime Playlists::dateWithOutTime(const QDateTime& date, const QTimeZone& zone) {
    const QDateTime when = date.isValid() ? date : QDateTime::currentDateTimeUtc();
    const QDate day = when.toTimeZone(zone).date();
    return QDateTime(day, QTime(0, 0), zone);
}

} // namespace library
