#pragma once
// A small library file written by the tests: about twenty tracks covering the cases the library
// code must tell apart, and the playlists around the sync folder.

#include "library/library.h"
#include "library/nativelibrary.h"

#include <QString>
#include <QStringList>

namespace fixture {

struct Track {
    int id;
    QString name, artist, albumArtist, album, genre = QStringLiteral("Rock");
    int trackNumber = 1;
    QString dateAdded = QStringLiteral("2020-01-01T10:00:00Z");
    QString location; // "" = no Location entry; "auto" = a file URL made from the names
    QString trackType = QStringLiteral("File");
    bool compilation = false;
    bool podcast = false;
    QString kind = QStringLiteral("MPEG audio file");
    bool noAlbumArtist = false;
};

struct Playlist {
    QString name, id, parent;
    bool folder = false;
    bool music = false;
    QList<int> items;
};

QList<Track> tracks();
QList<Playlist> playlists();
// The sync folder "Quiven" with the given playlists inside it, and others at the top level.
using PlaylistItems = QList<QPair<QString, QList<int>>>;
QList<Playlist> syncFolderPlaylists(const PlaylistItems& inFolder, const PlaylistItems& topLevel = {});
// The library file's text (the "Music Folder" given, or the default).
QByteArray libraryXml(const QList<Track>& tracks, const QList<Playlist>& playlists,
                      const QString& musicFolder = QStringLiteral("file:///home/user/Music/Media/"));
QByteArray defaultLibraryXml();
bool writeFile(const QString& path, const QByteArray& bytes);
// Puts the library in file mode and loads that file, serving the main thread until it is loaded.
bool loadLibraryFile(library::Library& library, const QString& path);

// An in-memory snapshot for the native paths.
class FakeNativeLibrary : public library::NativeLibrary {
public:
    int apiMajorVersion() const override { return 1; }
    int apiMinorVersion() const override { return 1; }
    QString applicationVersion() const override { return QStringLiteral("1.0"); }
    QUrl mediaFolderLocation() const override { return media; }
    QUrl musicFolderLocation() const override { return music; }
    const QList<library::NativePlaylist>& allPlaylists() const override { return playlists; }
    const QList<library::NativeMediaItem>& allMediaItems() const override { return items; }
    QByteArray artworkData(qsizetype) const override { return {}; }

    QUrl media, music;
    QList<library::NativePlaylist> playlists;
    QList<library::NativeMediaItem> items;
};

} // namespace fixture
