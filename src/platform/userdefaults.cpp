#include "platform/userdefaults.h"

#include "platform/logging.h"
#include "platform/plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// Two values are the same setting when the file would store them alike (an int and a 64-bit
// integer of one value are one <integer>).
bool sameStored(const QVariant& a, const QVariant& b) {
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || toXmlPlist(a) == toXmlPlist(b);
}

// An exclusive lock on "<settings>.lock" for one read-and-write of the settings file. The file
// itself cannot carry the lock: every write replaces it with a new one.
class FileLock {
public:
    explicit FileLock(const QString& settingsPath) {
        const QByteArray path = QFile::encodeName(settingsPath + QStringLiteral(".lock"));
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // closing lets the lock go
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The dictionary in the file now: empty when there is no file. A file that is not a dictionary
// is kept aside as "<name>.damaged", so that nothing the user had is lost, and counts as empty.
QVariantMap readDomain(const QString& path) {
    if (!QFile::exists(path))
        return {};
    QString error;
    auto root = readPlistFile(path, &error);
    if (root && root->typeId() == QMetaType::QVariantMap)
        return root->toMap();
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    QFile::copy(path, aside);
    logTo(LogChannel::General, LogLevel::Error,
          QStringLiteral("Settings file %@ could not be read (%@); kept as %@"), path, error, aside);
    return {};
}

} // namespace

UserDefaults::UserDefaults(QString path) : path_(std::move(path)) {
    reload();
}

void UserDefaults::reload() {
    QMutexLocker lock(&mutex_);
    // Writes replace the file in one step, so a read needs no lock.
    values_ = readDomain(path_);
}

QVariant UserDefaults::value(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.value(key);
}

bool UserDefaults::contains(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.contains(key);
}

QVariantMap UserDefaults::dictionaryRepresentation() const {
    QMutexLocker lock(&mutex_);
    return values_;
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    if (v.typeId() == QMetaType::QString) {
        // Like the system's boolValue: "YES"/"true" or a number other than 0.
        const QString s = v.toString().trimmed();
        return s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
               s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s.toLongLong() != 0;
    }
    return v.toBool();
}

qint64 UserDefaults::integerValue(const QString& key, qint64 fallback) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    if (v.typeId() == QMetaType::Double)
        return static_cast<qint64>(v.toDouble());
    if (v.typeId() == QMetaType::QString)
        return static_cast<qint64>(v.toString().trimmed().toDouble());
    return v.toLongLong();
}

double UserDefaults::doubleValue(const QString& key, double fallback) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toDouble() : fallback;
}

QString UserDefaults::stringValue(const QString& key, const QString& fallback) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

bool UserDefaults::setValue(const QString& key, const QVariant& value) {
    return apply({{key, value}});
}

bool UserDefaults::remove(const QString& key) {
    return apply({}, {key});
}

bool UserDefaults::apply(const QVariantMap& set, const QStringList& remove) {
    QMutexLocker lock(&mutex_);
    // Checked before anything changes: a key or text the file cannot carry would come back changed,
    // and held in memory it would differ from the file for the rest of the run.
    if (const std::optional<QString> problem = unwritablePlistText(set))
        return fail(*problem);
    // What this call changes against this process's own copy; only that reaches the file.
    QVariantMap changes;
    for (const QString& k : remove)
        if (!set.contains(k) && values_.contains(k))
            changes.insert(k, QVariant());
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        if (!sameStored(values_.value(it.key()), it.value()))
            changes.insert(it.key(), it.value());
    if (changes.isEmpty())
        return true;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            values_.insert(it.key(), it.value());
        else
            values_.remove(it.key());
    }
    return writeChanges(changes);
}

bool UserDefaults::removeDomain() {
    QMutexLocker lock(&mutex_);
    values_.clear();
    return writeEmpty();
}

QString UserDefaults::lastError() const {
    QMutexLocker lock(&mutex_);
    return lastError_;
}

bool UserDefaults::writeChanges(const QVariantMap& changes) {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    FileLock fileLock(path_);
    if (!fileLock.held())
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Could not lock %@.lock; writing without it"), path_);
    QVariantMap file = readDomain(path_);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            file.insert(it.key(), it.value());
        else
            file.remove(it.key());
    }
    QString error;
    if (!writePlistFile(path_, file, &error))
        return fail(error);
    lastError_.clear();
    return true;
}

bool UserDefaults::writeEmpty() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    FileLock fileLock(path_);
    QString error;
    if (!writePlistFile(path_, QVariantMap(), &error))
        return fail(error);
    lastError_.clear();
    return true;
}

bool UserDefaults::fail(const QString& error) {
    lastError_ = error;
    logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Could not write settings to %@: %@"), path_,
          error);
    return false;
}

} // namespace platform
