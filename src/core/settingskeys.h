#pragma once
// The catalogue of every setting that the load and the save move between memory and the user
// defaults: one row per key, read by both so that the two can never disagree about a key.

#include <QString>
#include <QVariant>

#include <limits>
#include <vector>

namespace core {

enum class KeyScope : quint8 {
    App,    // stored under the plain key
    Player, // stored under the name mN() gives it, one per player configuration
};

enum class KeyType : quint8 { Flag, Int64, Int32, Float, Text, Date, Number, Data };

// When the load reads the key. Keys of the first group steer everything after them (the chosen
// configuration and the multi-player mode); the late group is read only once a player is known.
enum class LoadStage : quint8 { First, App, Player, Late, NotRead };

// What the load does when nothing is stored under the key.
enum class AbsentRule : quint8 {
    Keep,     // the value stays (the load default when there is one, else the value before)
    Set,      // the row's absent value
    Clear,    // the setting loses its value
    Computed, // a rule that depends on other settings, applied by the load's fix-ups
};

enum class SaveRule : quint8 {
    Always,             // an object setting without value is removed by that write
    WhenSet,            // an unset value leaves the stored one in place
    WhenSetElseRemoved, // an unset value removes the stored one
    Never,
};

struct SettingKey {
    QString key; // as stored, misspellings included
    KeyScope scope;
    KeyType type;
    LoadStage stage;
    QVariant initial;     // the value at process start; invalid: none
    bool hasLoadDefault;  // whether the load resets it before reading
    QVariant loadDefault; // invalid with hasLoadDefault: the load clears it
    AbsentRule absent;
    QVariant absentValue; // for AbsentRule::Set
    SaveRule saved;
    QString memoryKey;    // the in-memory name when it differs from the stored key
    bool negated = false; // a flag held in memory as the negation of the stored value
    // The values a number may take (both included); a stored value outside them is not taken.
    qint64 least = std::numeric_limits<qint64>::min();
    qint64 most = std::numeric_limits<qint64>::max();

    const QString& heldAs() const { return memoryKey.isEmpty() ? key : memoryKey; }
    // What the load takes in place of a stored value it cannot read or that lies out of range, in
    // stored form: the absent value where the key has one, else the load default, else the
    // initial value (invalid: no value).
    QVariant fallback() const {
        if (absent == AbsentRule::Set)
            return absentValue;
        return hasLoadDefault ? loadDefault : initial;
    }
    bool isObject() const {
        return type == KeyType::Text || type == KeyType::Date || type == KeyType::Number ||
               type == KeyType::Data;
    }
};

// Every key, in the order the load reads them within each stage.
const std::vector<SettingKey>& settingKeys();

// A value converted to the in-memory form of the type (int literals to qint64, and so on);
// an invalid value stays invalid.
QVariant asType(KeyType type, const QVariant& value);

} // namespace core
