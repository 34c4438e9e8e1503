#pragma once
// The settings of the program, app-wide and per player, held in memory for the life of the
// process and moved to and from the user defaults as a whole set by getDef and saveDef.
// Any thread may read a value; a reader never sees a half-replaced value.

#include "platform/userdefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace core {

class Settings {
public:
    explicit Settings(platform::UserDefaults& defaults);

    // The in-memory value of a setting, by its plain key ("cutoff", not "Car.cutoff").
    // Invalid when the setting has no value.
    QVariant value(const QString& key) const;
    bool hasValue(const QString& key) const;
    bool flag(const QString& key) const;
    qint64 integer(const QString& key) const;
    double real(const QString& key) const;
    QString text(const QString& key) const;
    QDateTime date(const QString& key) const;
    QByteArray data(const QString& key) const;

    // Changes the in-memory value; an invalid value clears it. Nothing is stored until saveDef.
    void setValue(const QString& key, const QVariant& value);

    // The code of the confirmed player in the automatic multi-player mode ("" when none).
    // Not a stored setting: the player matching sets it, the load and save only read it.
    QString dapCode() const;
    void setDapCode(const QString& code);

    platform::UserDefaults& defaults() { return defaults_; }

private:
    platform::UserDefaults& defaults_;
    mutable QMutex mutex_;
    QVariantMap values_;
    QString dapCode_;
};

} // namespace core
