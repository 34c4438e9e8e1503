#pragma once
// The stand-in for security-scoped bookmarks: an opaque, versioned blob holding the absolute
// path of a file or folder. Making one grants nothing (Linux has no sandbox to open); resolving
// one gives the path back while the item still exists.
//
// Version 2 is a volume's bookmark: the mount path and the file-system UUID of the volume chosen
// there. It resolves only while that path is a mount point holding a file system with that UUID
// (with no UUID recorded, any mount point), so a card formatted, swapped for another with the same
// label, or absent no longer passes for the chosen one.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

class MountTable;

struct BookmarkContents {
    int version = 0;
    QString path;
    QString uuid; // version 2 only; empty when the volume had none
};

// None, with the reason, when the path is not absolute or nothing exists there.
std::optional<QByteArray> makeBookmarkData(const QString& path, QString* error = nullptr);
// A volume's bookmark (version 2). None, with the reason, when the path is not absolute or holds
// nothing.
std::optional<QByteArray> makeVolumeBookmarkData(const QString& path, const QString& uuid,
                                                 QString* error = nullptr);
// What a blob says, without resolving it; none when it is not ours or of an unknown version.
std::optional<BookmarkContents> readBookmarkData(const QByteArray& data);
// None, with the reason, when the blob is not ours, of an unknown version, or its item is gone.
// Version 2 consults the mount table (a fresh one when none is given).
std::optional<QString> resolveBookmarkData(const QByteArray& data, QString* error = nullptr,
                                           MountTable* mounts = nullptr);

} // namespace platform
