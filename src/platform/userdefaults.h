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

#include <functional>
#include <optional>

namespace platform {

// A stored value read as a setting of a type: nothing when it cannot stand for one (a text that is
// no number, a date, a number outside the type's range, an infinite or undefined number). A
// fractional number counts by its whole part; a flag is YES for "YES", "true" and numbers other
// than 0, NO for "NO", "false" and 0.
std::optional<qint64> storedInteger(const QVariant& value);
std::optional<bool> storedFlag(const QVariant& value);
std::optional<double> storedReal(const QVariant& value);
// Whether the value is stored as a number (a flag counts as 0 or 1).
bool isStoredNumber(const QVariant& value);

// Who hears of trouble with the settings file, on the thread that met it and with the store's lock
// held: a listener only records or posts, and never calls the store.
struct UserDefaultsTrouble {
    // A write failed; the file stays as it was and the change lives in memory only.
    std::function<void(const QString& path, const QString& error)> notSaved;
    // The file could not be read; the store went on without what it held. keptAs names the copy
    // kept of it, empty when none could be made (the file is then never replaced).
    std::function<void(const QString& path, const QString& keptAs, const QString& error)> damaged;
};

class UserDefaults {
public:
    explicit UserDefaults(QString path);

    const QString& path() const { return path_; }

    // Reads the file again; a missing file is an empty domain, a damaged one is kept aside
    // (keepDamagedCopy) so that nothing the user had is lost, and the domain starts empty.
    void reload();

    // Set once at start-up. Damage met before (the read at construction) is told at once.
    void setTroubleListener(UserDefaultsTrouble listener);

    QVariant value(const QString& key) const; // invalid when absent
    bool contains(const QString& key) const;
    QVariantMap dictionaryRepresentation() const;

    // The stored value read as the type; the fallback when it is absent or unreadable.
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
    struct Domain {
        QVariantMap values;
        // Damaged and no copy kept: replacing the file would lose the only trace of it.
        bool mustNotReplace = false;
    };
    // The dictionary in the file now (empty when there is none). A damaged file is kept aside and
    // told to the listener.
    Domain readDomain();
    // Writes the keys to the file as it is now, under the file lock; an invalid value removes.
    bool writeChanges(const QVariantMap& changes);
    // Nothing of the file kept: used by the reset.
    bool writeEmpty();
    bool fail(const QString& error);
    // fail() for a write the file system refused: the listener hears of it.
    bool writeFailed(const QString& error);

    QString path_;
    mutable QMutex mutex_;
    QVariantMap values_;
    QString lastError_;
    UserDefaultsTrouble listener_;
    // Damage met before a listener was set, for it to hear when it is.
    struct Damage {
        QString keptAs, error;
    };
    QList<Damage> untold_;
};

} // namespace platform
