#pragma once
// One playlist file: an optional byte-order mark, an optional "#EXTM3U" header, per listed track a
// line end and an "#EXTINF" line and a line end and the track's path on the player, one final line
// end; UTF-8 or UTF-16 in either byte order. The player reads the path lines to find the files the
// sync copied, so each must name its file exactly as the copy named it, prefix, separators and
// extension case included.
//
// A writer lives for one run over a card's playlists (or albums): it holds the settings read once
// at the start of the run and the path line of every track it has met, which is the same in every
// playlist of the run.

#include "library/trackrecord.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace core {
class LogWindowPort;
class Settings;
} // namespace core

namespace media {

// The per-player settings of the playlist files and of their placement, read in one snapshot.
struct PlaylistSettings {
    QString playlistType = QStringLiteral("m3u");
    qint64 playListEncoding = 1; // 1 UTF-8, 2 UTF-16LE, 3 UTF-16BE, else UTF-8
    bool byteOrderMark = false;
    qint64 playListHeaderFormat = 0; // 0: the header
    qint64 playListFormat = 0;       // 0: two lines per track, 1: the path line, else none
    QString playlistEolCharacter = QStringLiteral("n");
    bool splitPlaylists = false;
    int cutoff = 13;
    qint64 capitalizeint = 1;
    bool compressTarget = false;
    QString typeOfTranscode = QStringLiteral("MP3");
    bool noBasePathInPlaylist = false;
    bool removeLeadingPlaylistSlash = false;
    QString slashMode = QStringLiteral("\\");
    // Placement.
    QString playlistFolder;
    qint64 playlistFolderAction = 1;
    QString DAPDirectory;
    bool trialrun = false;
    bool mtpdevice = false;
    bool detailedTimeDisplay = false;

    static PlaylistSettings from(const core::Settings& settings);
};

// How tracks and playlists are named on the player. The sync names them with the library's
// naming; tests may fix it. A run calls the functions on several threads at once.
struct PlaylistNaming {
    // The track's path below an empty card root, as the copy forms it, given the record's source
    // (Destinations::getSourcePathForSong).
    std::function<QString(const library::TrackRecord&, const QString& source)> destinationFileFromSong;
    // The cleaning under which the side databases store target paths.
    std::function<QString(const QString&)> cleanPath;
    // A playlist's or an album's file name: no separators, dots or apostrophes, trimmed.
    std::function<QString(const QString&)> playlistFileName;
    // The mark a track's file name got because another track wanted its place, by the track's
    // source (Destinations::getSourcePathForSong); unset or empty: none.
    std::function<QString(const QString&)> numberMark;
    // The prefix of path lines for tracks on card 1 and card 2 (`dapInternalDrive:`).
    QString prefix1, prefix2;
};

class PlaylistFileWriter {
public:
    PlaylistFileWriter(PlaylistSettings settings, PlaylistNaming naming, core::LogWindowPort* log);

    const PlaylistSettings& settings() const { return s_; }

    // What the sync placed on a card: each track by its source (Destinations::getSourcePathForSong)
    // with its path below the card's root. With them, the run names only the card's tracks found
    // there, each by the file that holds it (the path as the library names it where the card takes
    // the two for one file); the others are left out, each logged the first time. Without them
    // (none), the card's tracks are named as the library names them.
    void usePlacements(int card, std::optional<QHash<QString, QString>> placements);

    // Writes the file at the path (its folder made as needed), replacing what is there; a file
    // that already holds the same bytes is left as it is, with its dates. Records
    // without "Location" are left out, and those usePlacements leaves out; with split playlists
    // only the side's tracks are listed.
    void writePlaylistFile(const QString& path, const library::TrackRecords& tracks, int side);

    // The card of a record, its information line and its path line (with the defaults of a
    // record missing "Album", "Artist" or "SortKey").
    struct Placed {
        int card = 1;
        QString information;
        QString line;
        bool leftOut = false; // not among the card's placements
        bool byId = false;    // found there by its persistent ID alone
    };
    const Placed& placed(const library::TrackRecord& record);

    // The path line from a cleaned destination path and the card's prefix: extension for the
    // conversion and in the chosen case, the last three parts, the leading slash, the separator.
    QString pathLine(const QString& cleanedDestination, const QString& prefix) const;

    // The bytes of the mark, and the text of a line-end code ("n" LF, "r" CR, others as they are).
    static QByteArray byteOrderMark(qint64 encoding);
    static QString lineEnd(const QString& code);
    // The information line; a line break inside the name or the artist becomes a space, so that
    // no player reads the rest as a path.
    static QString informationLine(const library::TrackRecord& record);

private:
    // A record's identity for the run's memory of how it is named: its "Persistent ID" as a
    // number when it is one of 16 hexadecimal digits, else as text ("" for none).
    struct Identity {
        QString text;
        quint64 number = 0;
        bool hex = false;
    };
    // Fewer tracks than this to name in a list are named on the run's own thread.
    static constexpr size_t kPlacedTogetherAtLeast = 256;
    // At most this many threads name the tracks of one list, each given at least this many.
    static constexpr size_t kPlacers = 4;
    static constexpr size_t kPerPlacer = 128;

    // Reads only the settings, the naming and the placements: safe on several threads at once.
    Placed place(const library::TrackRecord& record) const;
    Identity identityOf(const library::TrackRecord& record) const;
    Placed* known(const Identity& id);
    Placed& keep(const Identity& id, Placed placed);
    // How each record of a list is named, in the list's order: a track the run has met as it
    // was named then, the others named now and kept (a record without an identity is kept in
    // `unkept`, which must outlive the answer).
    std::vector<const Placed*> placeAll(const library::TrackRecords& tracks, std::vector<Placed>& unkept);
    // Names the records at these positions. Where there are many, on several threads at once:
    // naming them is most of a run's work (a playlist of the whole library meets every track),
    // and each track is named alone, so what each is named does not change.
    std::vector<Placed> placeEach(const library::TrackRecords& tracks,
                                  const std::vector<size_t>& which) const;
    bool isLeftOut(const Placed& placed);

    PlaylistSettings s_;
    PlaylistNaming naming_;
    core::LogWindowPort* log_;
    QString lineEnd_;
    QByteArray mark_;
    // By "Persistent ID": the same track is named the same way in every playlist of a run. The
    // identities are 16 hexadecimal digits, kept as numbers; any other text is kept as it is.
    QHash<quint64, Placed> placedById_;
    QHash<QString, Placed> placedByText_;
    Placed scratch_; // a record without an identity
    std::optional<QHash<QString, QString>> placements_[2];
    QSet<QString> loggedLeftOut_; // by path line
    library::RecordKeys::Id locationKey_, persistentIdKey_;
};

} // namespace media
