/*
 * Turns a parsed library file into the snapshot interface that the rest of the library code reads.
 * A locator asks for the path, its factory opens the file, and the constructor converts the tracks
 * and playlists of the model once, up front. Playlists refer to tracks by position in the item
 * list, so the two lists belong together and stay as built. Encoded location texts are made on
 * first request, and artwork is read from the track's own file at each call.
 */
#include "library/nativelibrary.h"

#include "library/libraryxmlreader.h"
#include "library/location.h"
#include "platform/embeddedpicture.h"
#include "platform/logging.h"

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

namespace {

// A value of any type but text counts as unknown and is not converted. An empty text is still a
// value and stays distinct from none.
std::optional<QString> optText(const TrackRecord& r, QStringView key) {
    const QVariant v = r.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QDateTime> optDate(const TrackRecord& r, QStringView key) {
    const QVariant v = r.value(key);
    if (v.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    return v.toDateTime();
}

// A value that does not convert to a number gives 0, so the result cannot tell unknown from zero.
qint64 number(const TrackRecord& r, QStringView key) {
    return r.value(key).toLongLong();
}

} // namespace

NativeMediaItem XmlNativeLibrary::itemFromRecord(const TrackRecord& r) {
    NativeMediaItem item;
    // An id that does not parse leaves the item's persistentID at 0.
    quint64 pid = 0;
    if (parseHexPersistentID(r.text(u"Persistent ID"), &pid))
        item.persistentID = pid;
    item.title = optText(r, u"Name");
    item.artistName = optText(r, u"Artist");
    item.albumTitle = optText(r, u"Album");
    item.albumArtist = optText(r, u"Album Artist");
    item.comments = optText(r, u"Comments");
    item.genre = optText(r, u"Genre");
    item.kind = optText(r, u"Kind");
    item.composer = optText(r, u"Composer");
    item.addedDate = optDate(r, u"Date Added");
    item.modifiedDate = optDate(r, u"Date Modified");
    item.bitrate = number(r, u"Bit Rate");
    item.fileSize = number(r, u"Size");
    item.sampleRate = number(r, u"Sample Rate");
    item.trackNumber = number(r, u"Track Number");
    item.totalTime = number(r, u"Total Time");
    item.compilation = r.value(u"Compilation").toBool();

    const QString kind = r.text(u"Kind");
    // The first match wins, so the order matters: a record with both "Podcast" and "Has Video" set
    // becomes a podcast, not a music video. The "Kind" text is consulted only when none of the
    // four flags is set.
    if (r.value(u"Podcast").toBool())
        item.mediaKind = MediaKind::Podcast;
    else if (r.value(u"Movie").toBool())
        item.mediaKind = MediaKind::Movie;
    else if (r.value(u"TV Show").toBool())
        item.mediaKind = MediaKind::TVShow;
    else if (r.value(u"Has Video").toBool())
        item.mediaKind = MediaKind::MusicVideo;
    else if (kind.contains(QLatin1String("audiobook"), Qt::CaseInsensitive) ||
             kind.contains(QLatin1String("Audible"), Qt::CaseInsensitive))
        item.mediaKind = MediaKind::Audiobook;
    else if (kind.contains(QLatin1String("voice memo"), Qt::CaseInsensitive))
        item.mediaKind = MediaKind::VoiceMemo;
    else
        item.mediaKind = MediaKind::Song;

    // The item starts out as File, so a type that is absent or not recognised has to be set to
    // Unknown explicitly.
    const QString type = r.text(u"Track Type");
    if (type == QLatin1String("File"))
        item.locationType = LocationType::File;
    else if (type == QLatin1String("URL"))
        item.locationType = LocationType::Url;
    else if (type == QLatin1String("Remote"))
        item.locationType = LocationType::Remote;
    else
        item.locationType = LocationType::Unknown;

    const QString location = r.text(u"Location");
    if (!location.isEmpty()) {
        // The service hands out file URLs without a host; older library files write
        // "file://localhost/...". A location that does not decode to a path has no file here:
        // it is reported, never turned into some other path.
        QString error;
        if (const auto path = filePathFromLocation(location, &error))
            item.location = QUrl::fromLocalFile(*path);
        else
            logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Unreadable location of track %@: %@"),
                  r.value(u"Track ID"), error);
    }
    return item;
}

// The model must not be null, as it is dereferenced at once; open() returns before this point when
// reading fails.
XmlNativeLibrary::XmlNativeLibrary(LibraryModelPtr model) : model_(std::move(model)) {
    items_.reserve(model_->tracks.size());
    // One item is appended for each track, in the same order, even when its id or location is
    // unreadable. Skipping one would shift the positions that the playlists take from trackIndex.
    for (const TrackRecord& r : model_->tracks)
        items_.append(itemFromRecord(r));
    playlists_.reserve(model_->playlists.size());
    for (const LibraryPlaylist& pl : model_->playlists) {
        NativePlaylist np;
        quint64 id = 0;
        if (parseHexPersistentID(pl.persistentID, &id))
            np.persistentID = id;
        // A parent id that does not parse leaves parentID without a value, not 0.
        if (parseHexPersistentID(pl.parentPersistentID, &id))
            np.parentID = id;
        if (pl.hasName)
            np.name = pl.name;
        // Being a folder takes precedence over "Smart Info": 3 for a folder, 1 for a playlist with
        // that property, 0 for the rest.
        np.kind = pl.folder ? kNativePlaylistKindFolder
                            : (pl.properties.contains(QStringLiteral("Smart Info")) ? 1 : 0);
        np.items.reserve(pl.items.size());
        for (qint64 trackId : pl.items) {
            auto it = model_->trackIndex.constFind(trackId);
            // Track ids without a track are dropped, so a playlist can be shorter here than in the
            // file; repeated ids keep their places.
            if (it != model_->trackIndex.constEnd())
                np.items.append(it.value());
        }
        playlists_.append(std::move(np));
    }
}

NativeLibraryPtr XmlNativeLibrary::open(const QString& path, QString* error) {
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("No music library file is set.");
        return nullptr;
    }
    LibraryModelPtr model = LibraryXmlReader::readFile(path, error);
    if (!model)
        return nullptr;
    return std::make_shared<XmlNativeLibrary>(std::move(model));
}

NativeLibraryFactory XmlNativeLibrary::factory(std::function<QString()> path) {
    // Both steps run at each call, so the path function is called on whichever thread runs the
    // factory.
    return [locate = locator(std::move(path))](QString* error) { return locate()(error); };
}

NativeLibraryLocator XmlNativeLibrary::locator(std::function<QString()> path) {
    return [path = std::move(path)] {
        // The path is fetched while the factory is being made and captured by value, so a later
        // change of the setting does not affect it. Without a path function the path is empty,
        // which open() refuses.
        return NativeLibraryFactory(
            [file = path ? path() : QString()](QString* error) { return open(file, error); });
    };
}

QString NativeLibrary::locationText(qsizetype item) const {
    return QString::fromUtf8(allMediaItems().at(item).location.toEncoded());
}

QString XmlNativeLibrary::locationText(qsizetype item) const {
    // Concurrent first callers wait here until one has filled the list; later reads need no lock
    // because the list no longer changes.
    std::call_once(locationsEncoded_, [this] {
        locationTexts_.reserve(items_.size());
        for (const NativeMediaItem& i : items_)
            locationTexts_.append(QString::fromUtf8(i.location.toEncoded()));
    });
    return locationTexts_.at(item);
}

QByteArray XmlNativeLibrary::artworkData(qsizetype item) const {
    const QUrl& location = items_.at(item).location;
    // An item with an empty or non-file location gives no picture, and no read is attempted.
    if (!location.isLocalFile())
        return {};
    return platform::embeddedPicture(location.toLocalFile());
}

QString XmlNativeLibrary::applicationVersion() const {
    return model_->properties.value(QStringLiteral("Application Version")).toString();
}

QUrl XmlNativeLibrary::mediaFolderLocation() const {
    const QString folder = model_->musicFolder();
    if (folder.isEmpty())
        return {};
    QString error;
    const auto path = filePathFromLocation(folder, &error);
    // A folder that does not decode is treated like one not reported; the error text is dropped.
    if (!path)
        return {};
    QString p = *path;
    // musicFolderLocation() appends "Music/" directly to this path: "/srv/media" becomes
    // "/srv/media/" here and "/srv/media/Music/" there.
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return QUrl::fromLocalFile(p);
}

QUrl XmlNativeLibrary::musicFolderLocation() const {
    const QUrl media = mediaFolderLocation();
    // Without this check an unknown media folder would yield the relative path "Music/".
    if (media.isEmpty())
        return {};
    return QUrl::fromLocalFile(media.toLocalFile() + QStringLiteral("Music/"));
}

} // namespace library
