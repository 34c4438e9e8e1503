/*
 * Keeps the saved-drives property list without caching it. Each call reads the whole file again,
 * and the two changing calls edit one mount path's keys in that copy and write the full dictionary
 * back. Both stop before writing when read() gives nothing, since writing then would replace a
 * damaged file with a dictionary that lacks every other card.
 */
#include "player/saveddrives.h"

#include "platform/plist.h"

#include <QDir>
#include <QFileInfo>

namespace player {

namespace {
QString key(const QString& mountPath, const char* suffix) {
    return mountPath + QLatin1String(suffix);
}

bool unreadable(QString* error) {
    if (error)
        *error = QStringLiteral("the file could not be read, and is left as it is");
    return false;
}
} // namespace

std::optional<QVariantMap> SavedDrives::read() const {
    if (!QFileInfo::exists(file_))
        return QVariantMap();
    const auto root = platform::readPlistFile(file_);
    // A file that parses but whose root is not a dictionary, an array for example, counts as
    // unreadable too.
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root->toMap();
}

std::optional<SavedDrives::Entry> SavedDrives::entryFor(const QString& mountPath) const {
    const auto map = read();
    if (!map)
        return std::nullopt;
    Entry e;
    // A path that was never recorded still gives an Entry, with an empty player and invalid ids;
    // nullopt is kept for an unreadable file.
    e.player = map->value(key(mountPath, "/quiven.dapname")).toString();
    e.vendorId = map->value(key(mountPath, "/quiven.dapvid"));
    e.productId = map->value(key(mountPath, "/quiven.dappid"));
    e.sandbox = map->value(key(mountPath, "/quiven.sandbox")).toByteArray();
    return e;
}

bool SavedDrives::record(const QString& mountPath, const QString& player, const QByteArray& sandbox,
                         qint64 vendorId, qint64 productId, QString* error) {
    auto map = read();
    if (!map)
        return unreadable(error);
    // This key and ".dapname" hold the same player text, so the two must be set and removed
    // together.
    map->insert(key(mountPath, "/quiven.nfo"), player);
    map->insert(key(mountPath, "/quiven.sandbox"), sandbox);
    map->insert(key(mountPath, "/quiven.dapname"), player);
    map->insert(key(mountPath, "/quiven.dapvid"), vendorId);
    map->insert(key(mountPath, "/quiven.dappid"), productId);
    QDir().mkpath(QFileInfo(file_).path());
    return platform::writePlistFile(file_, *map, error);
}

bool SavedDrives::removeSavedDriveDataFor(const QString& mountPath, QString* error) {
    auto map = read();
    if (!map)
        return unreadable(error);
    for (const char* suffix : {"/quiven.nfo", "/quiven.dapname", "/quiven.dapvid", "/quiven.dappid"})
        map->remove(key(mountPath, suffix));
    QDir().mkpath(QFileInfo(file_).path());
    return platform::writePlistFile(file_, *map, error);
}

} // namespace player
