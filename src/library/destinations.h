#pragma once
// Where a track goes on the player: its card, chosen by the first letter of its sort key, and its
// path on that card, made from the library's own last three levels (artist folder, album folder,
// file name) and rearranged by the per-player naming settings. Both must come out the same at
// every sync: the side databases are keyed by the destination and compared with what the player
// holds, so a different path makes the sync move, copy or delete files.
//
// The name sanitiser is applied later, by the database upserts and the playlist writer.

#include "library/trackrecord.h"

#include <QString>

#include <optional>

namespace core {
class Settings;
}

namespace library {

// The position of the sort key's first UTF-16 unit, after upper-casing the whole key, among the
// letters "A" to "Z" (0 to 25); 26 for any other unit and for an empty key. "ß..." upper-cases to
// "SS..." and gives 18; a precomposed "É" gives 26.
int letterIndexForSortKey(const QString& sortKey);
// The letter folder of an index: the letter itself for 0 to 25, "1" for 26.
QString letterFolderForIndex(int letterIndex);
// The card of a letter index: 1 below `cutoff`, else 2; `cutoff` 0 puts everything on card 2 and
// 26 everything on card 1, index 26 included.
int cardForLetterIndex(int letterIndex, int cutoff);
int cardForSortKey(const QString& sortKey, int cutoff);

// The word whose letter places a file of the additional music folder, from its path split at "/"
// (at least three parts): the album folder (second-last part) for the sort field "Album", the file
// name for "Name", the artist folder (third-last part) for any other field. With `removeThe` a
// leading "the " goes, as from the library's sort keys.
QString additionalFileSortWord(const QStringList& parts, const QString& sortDescriptor, bool removeThe);

// The naming settings, read once for a scan or a playlist run.
struct NamingSettings {
    int cutoff = 13;
    qint64 capitalizeint = 1;
    qint64 compilationsMode = 0;
    bool useSortDescriptorForPath = false;
    QString sortDescriptor;
    bool arrangeMusicInAlphabeticFolder = false;
    QString DAPDirectory; // core::musicFolderBelowRoot of the setting
    int longestComponent = 200;
    int longestFileName = 200;

    static NamingSettings from(const core::Settings& settings);
};

class Destinations {
public:
    explicit Destinations(NamingSettings settings) : s_(std::move(settings)) {}
    const NamingSettings& settings() const { return s_; }

    // The file's path when the record's "Location" is a file URL, in either of its forms
    // ("file://localhost/..." or "file:///..."): one file is one source. Any other text
    // percent-decoded, with every "file://localhost" and then every "file:/localhost" removed.
    static QString getSourcePathForSong(const TrackRecord& record);
    // The same for a location and its percentDecodeStrict (a scan has both already).
    static QString sourcePathForLocation(const QString& location, const std::optional<QString>& decoded);
    // The record's "SortKey", or nothing.
    static std::optional<QString> getSortKeyFromPath(const TrackRecord& record);
    // The third-last part of the decoded location, or nothing.
    static std::optional<QString> getArtistFromPath(const TrackRecord& record);

    // "/artist/album/file" of a path's last three parts, a folder name longer than
    // `longestComponent` units shortened to at most that many with a digest of the whole (the
    // long file names likewise, in the destination); a name is cut only between characters. ""
    // for a path of fewer than four parts.
    QString cleanedpathForFile(const QString& path) const;

    QString destinationFileFromSong(const TrackRecord& record, const QString& cardRoot,
                                    bool forPodcast) const;
    QString destinationFileFromSong(const TrackRecord& record, const QString& cardRoot) const {
        return destinationFileFromSong(record, cardRoot, false);
    }
    // The same, given the record's getSourcePathForSong (a scan has it already).
    QString destinationFileFromSong(const TrackRecord& record, const QString& sourcePath,
                                    const QString& cardRoot, bool forPodcast) const;
    QString destinationFolderImageFromSong(const TrackRecord& record, const QString& cardRoot) const;

    // The destination of a file of the additional music folder: its last three levels with the
    // capitalisation, the letter folder, the card root with the music folder and the file-name
    // shortening, but no compilation, sort-key or podcast form.
    QString destinationForAdditionalFile(const QString& sourcePath, int letterIndex,
                                         const QString& cardRoot) const;

    // The capitalisation of `capitalizeint`: 1 title-cases the whole path, 2 title-cases it
    // without its extension and appends the extension in lower case; other values keep it.
    QString capitalised(const QString& path) const;

private:
    // Letter folder, card root with the music folder, dot components, long file names.
    QString finish(QString path, int letterIndex, const QString& cardRoot) const;

    NamingSettings s_;
};

} // namespace library
