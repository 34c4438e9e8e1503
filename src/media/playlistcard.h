#pragma once
// What placing playlist files changes on a mounted card, each change through the side's path
// guard: the folders above a playlist, the old file it replaces, the copy of the new one, and the
// removal of the playlist folder the player's settings may ask for.

#include "player/playerfiles.h"

#include <QSet>
#include <QString>

namespace media {

// Makes every missing folder from the guard's root down to the folder. 0 or the errno of the first
// folder that could not be made.
int makeFoldersDown(const player::SideGuard& guard, const QString& folder);

// Clears the immutable attribute of whatever stands at the path, so that a new file can be renamed
// over it; the file itself stays.
void unlockDestination(const player::SideGuard& guard, const QString& path);

// Copies a local file to the destination: written whole under a hidden name beside it, then
// renamed over whatever the destination holds. On any failure the hidden file is removed and the
// destination is as it was. 0 or the errno of the failure.
int copyToCard(const player::SideGuard& guard, const QString& source, const QString& destination);

// Whether the card already holds the source's bytes at the destination: a regular file reached
// without a link, of the same size and the same bytes, read from the card now (never a record of
// an earlier sync, which a person editing the card would make stale). `names` are the entries of
// the destination's folder as the card spells them: on a card that folds case "List.m3u" opens
// for "list.m3u", yet only a file under exactly the destination's name may stand for it. False
// whenever either file cannot be read whole.
bool cardHoldsSameFile(const QString& source, const QString& destination, const QSet<QString>& names);

// The names in a folder as its file system spells them; empty when it cannot be read.
QSet<QString> namesInFolder(const QString& folder);

// Where the removal of the playlist folder may go: the folder `playlistFolder` names below the
// root, after "." and ".." are resolved, when it lies strictly below the root and, compared
// without case, neither is the music folder (`DAPDirectory`), nor holds it, nor lies inside it
// (when the music folder is the root itself, the caller's look at what the folder holds decides).
// Empty, with the reason, when it may not.
struct PlaylistFolderWipe {
    QString folder;
    QString refusal;
};
PlaylistFolderWipe playlistFolderToWipe(const QString& root, const QString& playlistFolder,
                                        const QString& musicFolder);

// Removes the folder with everything in it, through folder descriptors (links removed as links,
// nothing on another file system touched), each removal put to the guard. The folder's path must
// hold no link. 0, or the errno that kept it from being opened (ENOENT: nothing to remove).
int removeFolderTree(const player::SideGuard& guard, const QString& folder);

// Whether the folder is, on the card itself, the music folder or one of the folders above it, or
// lies inside the music folder: the same folder by device and inode, whatever the two paths
// spell. Fills *why when it is.
bool sharesMusicFolder(const player::SideGuard& guard, const QString& folder, const QString& music,
                       QString* why);

} // namespace media
