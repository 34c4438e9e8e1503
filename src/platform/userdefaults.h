#pragma once
// The user-defaults store: one flat dictionary of typed values kept in one XML property list,
// written atomically after every change. Keys are stored exactly as given ("Car.cutoff",
// "bookmark_/media/x" and all). Safe to use from any thread.
//
// Another process may hold the same file (a second instance of the program, a tool changing a
// key). Each process keeps its own copy, so a write never puts that copy back whole: it takes an
// exclusive lock on a file beside the settings, reads the file again and applies only the keys
// whose value this process changed, leaving every other key as the file has it.

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace platform {

class UserDefaults {
public:
    explicit UserDefaults(QString path);

    const QString& path() const { return path_; }

    // Reads the file again; a missing file is an empty domain, a damaged one is kept aside as
    // "<name>.damaged" so that nothing the user had is lost, and the domain starts empty.
    void reload();

    QVariant value(const QString& key) const; // invalid when absent
    bool contains(const QString& key) const;
    QVariantMap dictionaryRepresentation() const;

    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 integerValue(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;

    // An invalid value removes the key. A key or text a property list cannot carry (a control
    // character, U+FFFE, U+FFFF) is refused: false, logged, nothing changes.
    bool setValue(const QString& key, const QVariant& value);
    bool remove(const QString& key);
    // Sets and removes many keys with one write.
    bool apply(const QVariantMap& set, const QStringList& remove = {});
    // Removes every key of the domain.
    bool removeDomain();

    QString lastError() const;

private:
    // Writes the keys to the file as it is now, under the file lock; an invalid value removes.
    bool writeChanges(const QVariantMap& changes);
    // Nothing of the file kept: used by the reset.
    bool writeEmpty();
    bool fail(const QString& error);

    QString path_;
    mutable QMutex mutex_;
    QVariantMap values_;
    QString lastError_;
};

} // namespace platform
