#pragma once
// The saved-drives file "quivenDrives.dat": for each card volume ever chosen, the player it
// belongs to, so that in multi-player mode mounting a known card stands for plugging its player
// in. A property-list dictionary written atomically; five entries per card, keyed by the card's
// mount path ("<mount path>/quiven.nfo" and so on), the same path the mount notices carry.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace player {

class SavedDrives {
public:
    explicit SavedDrives(QString file) : file_(std::move(file)) {}

    const QString& file() const { return file_; }

    // The whole dictionary: empty when the file is missing, nothing when it cannot be read (a
    // damaged file is left as it is).
    std::optional<QVariantMap> read() const;

    struct Entry {
        QString player; // ".dapname"
        QVariant vendorId, productId;
        QByteArray sandbox; // the bookmark made for the chosen folder
    };
    // What is recorded for a mount path; nothing when the file cannot be read.
    std::optional<Entry> entryFor(const QString& mountPath) const;

    // Sets the five entries of a card. False when the file could not be read or written (why in
    // error); the file on disk is then unchanged.
    bool record(const QString& mountPath, const QString& player, const QByteArray& sandbox, qint64 vendorId,
                qint64 productId, QString* error = nullptr);
    // Removes the player entries of the path; ".sandbox" stays. A missing file is written empty.
    bool removeSavedDriveDataFor(const QString& mountPath, QString* error = nullptr);

private:
    QString file_;
};

} // namespace player
