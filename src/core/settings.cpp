#include "core/settings.h"

namespace core {

Settings::Settings(platform::UserDefaults& defaults) : defaults_(defaults) {}

QVariant Settings::value(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.value(key);
}

bool Settings::hasValue(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.contains(key);
}

bool Settings::flag(const QString& key) const {
    return value(key).toBool();
}
qint64 Settings::integer(const QString& key) const {
    return value(key).toLongLong();
}
double Settings::real(const QString& key) const {
    return value(key).toDouble();
}
QString Settings::text(const QString& key) const {
    return value(key).toString();
}
QDateTime Settings::date(const QString& key) const {
    return value(key).toDateTime();
}
QByteArray Settings::data(const QString& key) const {
    return value(key).toByteArray();
}

void Settings::setValue(const QString& key, const QVariant& value) {
    QMutexLocker lock(&mutex_);
    if (value.isValid())
        values_.insert(key, value);
    else
        values_.remove(key);
}

QString Settings::dapCode() const {
    QMutexLocker lock(&mutex_);
    return dapCode_;
}

void Settings::setDapCode(const QString& code) {
    QMutexLocker lock(&mutex_);
    dapCode_ = code;
}

} // namespace core
