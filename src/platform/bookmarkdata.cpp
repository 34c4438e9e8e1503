#include "platform/bookmarkdata.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {
// "QVBM", a version byte, then the path in UTF-8.
constexpr char kMagic[] = "QVBM";
constexpr char kVersion = 1;
} // namespace

std::optional<QByteArray> makeBookmarkData(const QString& path, QString* error) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        if (error)
            *error = QStringLiteral("The path is not absolute.");
        return std::nullopt;
    }
    const QString clean = QDir::cleanPath(path);
    if (!QFileInfo::exists(clean)) {
        if (error)
            *error = QStringLiteral("The file or folder does not exist.");
        return std::nullopt;
    }
    QByteArray data(kMagic, 4);
    data.append(kVersion);
    data.append(clean.toUtf8());
    return data;
}

std::optional<QString> resolveBookmarkData(const QByteArray& data, QString* error) {
    if (data.size() < 6 || !data.startsWith(QByteArray(kMagic, 4))) {
        if (error)
            *error = QStringLiteral("The bookmark data is not valid.");
        return std::nullopt;
    }
    if (data.at(4) != kVersion) {
        if (error)
            *error = QStringLiteral("The bookmark data is of an unknown version.");
        return std::nullopt;
    }
    const QString path = QString::fromUtf8(data.mid(5));
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0))) {
        if (error)
            *error = QStringLiteral("The bookmark data is not valid.");
        return std::nullopt;
    }
    if (!QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("The file or folder no longer exists.");
        return std::nullopt;
    }
    return path;
}

} // namespace platform
