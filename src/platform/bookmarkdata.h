#pragma once
// The stand-in for security-scoped bookmarks: an opaque, versioned blob holding the absolute
// path of a file or folder. Making one grants nothing (Linux has no sandbox to open); resolving
// one gives the path back while the item still exists.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// None, with the reason, when the path is not absolute or nothing exists there.
std::optional<QByteArray> makeBookmarkData(const QString& path, QString* error = nullptr);
// None, with the reason, when the blob is not ours, of an unknown version, or its item is gone.
std::optional<QString> resolveBookmarkData(const QByteArray& data, QString* error = nullptr);

} // namespace platform
