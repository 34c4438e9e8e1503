#pragma once
// The native library: a snapshot of the music library taken through the system's library service
// rather than read from the library file. Linux has no such service, so this is the stand-in:
// the interface carries exactly what the library code asks of a snapshot, one implementation
// presents a library file as a snapshot, and tests use an in-memory one.

#include "library/librarymodel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace library {

// The numbering of media kinds and location types that the native records are filtered by.
namespace MediaKind {
constexpr int Unknown = 1;
constexpr int Song = 2;
constexpr int Movie = 3;
constexpr int Podcast = 4;
constexpr int Audiobook = 5;
constexpr int MusicVideo = 7;
constexpr int TVShow = 8;
constexpr int VoiceMemo = 17;
} // namespace MediaKind

namespace LocationType {
constexpr int Unknown = 0;
constexpr int File = 1;
constexpr int Url = 2;
constexpr int Remote = 3;
} // namespace LocationType

// The playlist kind that marks a folder.
constexpr int kNativePlaylistKindFolder = 3;

// One media item with the properties the track records are built from. A property the library
// does not know is empty (std::nullopt), as the service reports it.
struct NativeMediaItem {
    quint64 persistentID = 0;
    std::optional<QString> title;
    std::optional<QString> artistName;
    std::optional<QString> albumTitle;
    std::optional<QString> albumArtist;
    std::optional<QString> comments;
    std::optional<QString> genre;
    std::optional<QString> kind;
    std::optional<QString> composer;
    std::optional<QDateTime> addedDate;
    std::optional<QDateTime> modifiedDate;
    QUrl location; // empty when the item has no file
    qint64 bitrate = 0;
    qint64 fileSize = 0;
    qint64 sampleRate = 0;
    qint64 trackNumber = 0;
    qint64 totalTime = 0;
    bool compilation = false; // the album's compilation flag
    int mediaKind = MediaKind::Song;
    int locationType = LocationType::File;
};

struct NativePlaylist {
    quint64 persistentID = 0;
    std::optional<quint64> parentID;
    std::optional<QString> name;
    int kind = 0;           // kNativePlaylistKindFolder for a folder
    QList<qsizetype> items; // positions in allMediaItems(), in playlist order
};

class NativeLibrary {
public:
    virtual ~NativeLibrary() = default;
    virtual int apiMajorVersion() const = 0;
    virtual int apiMinorVersion() const = 0;
    virtual QString applicationVersion() const = 0;
    // Empty when the library does not report the folder.
    virtual QUrl mediaFolderLocation() const = 0;
    virtual QUrl musicFolderLocation() const = 0;
    virtual const QList<NativePlaylist>& allPlaylists() const = 0;
    virtual const QList<NativeMediaItem>& allMediaItems() const = 0;
    // The encoded image of an item's artwork, or empty when it has none.
    virtual QByteArray artworkData(qsizetype item) const = 0;
    // An item's location as the track records carry it: the URL in its fully encoded form.
    virtual QString locationText(qsizetype item) const;
};

using NativeLibraryPtr = std::shared_ptr<const NativeLibrary>;

// Takes a snapshot, or gives none and the error's description.
using NativeLibraryFactory = std::function<NativeLibraryPtr(QString* error)>;

// The same in two steps, for an open that must not hold the main thread: the locator runs on the
// main thread (it may ask the user which library to use) and gives a factory that any thread may
// run, holding nothing but what the locator gave it.
using NativeLibraryLocator = std::function<NativeLibraryFactory()>;

// A library file presented as a snapshot: persistent ids read from their hexadecimal text, media
// kinds from "Podcast", "Movie", "TV Show", "Has Video" and "Kind", the location type from
// "Track Type", the media folder from "Music Folder".
class XmlNativeLibrary : public NativeLibrary {
public:
    explicit XmlNativeLibrary(LibraryModelPtr model);
    static NativeLibraryPtr open(const QString& path, QString* error);
    // A factory that opens the file the path function names at each call.
    static NativeLibraryFactory factory(std::function<QString()> path);
    // The path asked for at once; the factory it gives reads that file and nothing else.
    static NativeLibraryLocator locator(std::function<QString()> path);

    int apiMajorVersion() const override { return 1; }
    int apiMinorVersion() const override { return 0; }
    QString applicationVersion() const override;
    QUrl mediaFolderLocation() const override;
    QUrl musicFolderLocation() const override;
    const QList<NativePlaylist>& allPlaylists() const override { return playlists_; }
    const QList<NativeMediaItem>& allMediaItems() const override { return items_; }
    // The track's own embedded picture, read with the system's ffmpeg: there is no library
    // service here that keeps pictures of its tracks. Empty for a track without one.
    QByteArray artworkData(qsizetype item) const override;
    // Encoded once for the whole snapshot, when first asked: every scan reads every location.
    QString locationText(qsizetype item) const override;

    // How an item of the library file is seen natively (for tests and the file's own tracks).
    static NativeMediaItem itemFromRecord(const TrackRecord& record);

private:
    LibraryModelPtr model_;
    QList<NativePlaylist> playlists_;
    QList<NativeMediaItem> items_;
    mutable std::once_flag locationsEncoded_;
    mutable QStringList locationTexts_;
};

} // namespace library
