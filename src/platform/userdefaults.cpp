#include "platform/userdefaults.h"

#include "platform/logging.h"
#include "platform/plist.h"

#include <QFile>

namespace platform {

UserDefaults::UserDefaults(QString path) : path_(std::move(path)) {
    reload();
}

void UserDefaults::reload() {
    QMutexLocker lock(&mutex_);
    values_.clear();
    if (!QFile::exists(path_))
        return;
    QString error;
    auto root = readPlistFile(path_, &error);
    if (root && root->typeId() == QMetaType::QVariantMap) {
        values_ = root->toMap();
        return;
    }
    const QString aside = path_ + QStringLiteral(".damaged");
    QFile::remove(aside);
    QFile::copy(path_, aside);
    logTo(LogChannel::General, LogLevel::Error,
          QStringLiteral("Settings file %@ could not be read (%@); kept as %@"), path_, error, aside);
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
    if (!value.isValid())
        return remove(key);
    QMutexLocker lock(&mutex_);
    values_.insert(key, value);
    return writeLocked();
}

bool UserDefaults::remove(const QString& key) {
    QMutexLocker lock(&mutex_);
    if (values_.remove(key) == 0)
        return true;
    return writeLocked();
}

bool UserDefaults::apply(const QVariantMap& set, const QStringList& remove) {
    QMutexLocker lock(&mutex_);
    for (const QString& k : remove)
        values_.remove(k);
    for (auto it = set.cbegin(); it != set.cend(); ++it) {
        if (it.value().isValid())
            values_.insert(it.key(), it.value());
        else
            values_.remove(it.key());
    }
    return writeLocked();
}

bool UserDefaults::removeDomain() {
    QMutexLocker lock(&mutex_);
    values_.clear();
    return writeLocked();
}

QString UserDefaults::lastError() const {
    QMutexLocker lock(&mutex_);
    return lastError_;
}

bool UserDefaults::writeLocked() {
    QString error;
    if (!writePlistFile(path_, values_, &error)) {
        lastError_ = error;
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Could not write settings to %@: %@"),
              path_, error);
        return false;
    }
    lastError_.clear();
    return true;
}

} // namespace platform
