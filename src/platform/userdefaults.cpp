/*
 * Holds the settings in memory and carries each change over to a property list file that other
 * processes may also write. Reads are answered from values_ and converted by the stored...
 * functions; changes pass through apply, which works out what differs, updates values_ and has
 * writeChanges merge those keys into the file as it is now. One mutex guards all members and stays
 * held during file access and listener calls, so the private helpers expect it to be held already
 * and must not call the public methods, which would lock it again.
 */
#include "platform/userdefaults.h"

#include "platform/logging.h"
#include "platform/plist.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// Two values are the same setting when the file would store them alike (an int and a 64-bit
// integer of one value are one <integer>).
bool sameStored(const QVariant& a, const QVariant& b) {
    // An invalid value stands for an absent key, so it equals nothing but another invalid one and
    // is not passed to toXmlPlist.
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || toXmlPlist(a) == toXmlPlist(b);
}

// An exclusive lock on "<settings>.lock" for one read-and-write of the settings file. The file
// itself cannot carry the lock: every write replaces it with a new one.
class FileLock {
public:
    // Waits until the current holder lets go. The lock belongs to this one opening of the file, so
    // two stores on the same path exclude each other even within one process.
    explicit FileLock(const QString& settingsPath) {
        const QByteArray path = QFile::encodeName(settingsPath + QStringLiteral(".lock"));
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) != 0) {
            // A signal may interrupt the wait, which is then taken up again; any other error
            // leaves held() false.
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

// The whole part of a finite number inside the 64-bit range; a conversion outside it would be
// undefined.
std::optional<qint64> wholePart(double d) {
    // The lower bound, -2^63, is itself a valid qint64. The upper one, 2^63, is one past the
    // largest, which a double cannot hold exactly, so it is shut out with >=. Inside the range the
    // cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

} // namespace

std::optional<qint64> storedInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // A larger value would turn negative in the conversion.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    case QMetaType::Double:
        return wholePart(value.toDouble());
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // The exact integer reading comes first because a double loses digits beyond 2^53:
        // "9007199254740993" would end in 2. The second attempt serves texts such as "2.75",
        // giving 2, or "1e3", giving 1000.
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return n;
        const double d = text.toDouble(&ok);
        return ok ? wholePart(d) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> storedFlag(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        for (const char* yes : {"yes", "true"})
            if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
                return true;
        for (const char* no : {"no", "false"})
            if (text.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
                return false;
    }
    // The number is tested before any cut to a whole: 0.5 is true here, though storedInteger makes
    // it 0.
    if (const std::optional<double> d = storedReal(value))
        return *d != 0;
    return std::nullopt;
}

bool isStoredNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

std::optional<double> storedReal(const QVariant& value) {
    bool ok = isStoredNumber(value);
    double d = 0;
    if (ok)
        d = value.toDouble();
    else if (value.typeId() == QMetaType::QString)
        d = value.toString().trimmed().toDouble(&ok);
    // The text conversion accepts "inf" and "nan", so being readable is not enough.
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

UserDefaults::Domain UserDefaults::readDomain() {
    if (!QFile::exists(path_))
        return {};
    QString error;
    auto root = readPlistFile(path_, &error);
    // A list that parses without trouble is still treated as damage, because the store needs a
    // dictionary at the root.
    if (root && root->typeId() == QMetaType::QVariantMap)
        return {root->toMap(), false};
    if (error.isEmpty())
        error = QStringLiteral("not a dictionary");
    QString whyNotKept;
    const QString keptAs = keepDamagedCopy(path_, &whyNotKept);
    if (keptAs.isEmpty())
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Settings file %@ could not be read (%@) and no copy could be kept (%@)"), path_,
              error, whyNotKept);
    else
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Settings file %@ could not be read (%@); kept as %@"), path_, error, keptAs);
    if (listener_.damaged)
        listener_.damaged(path_, keptAs, error);
    else
        untold_.append({keptAs, error});
    // Without a kept copy mustNotReplace is set, and writeChanges then refuses to write.
    return {{}, keptAs.isEmpty()};
}

UserDefaults::UserDefaults(QString path) : path_(std::move(path)) {
    reload();
}

void UserDefaults::reload() {
    // Replaces the whole copy in memory, including changes that could not be written to the file.
    QMutexLocker lock(&mutex_);
    // Writes replace the file in one step, so a read needs no lock.
    values_ = readDomain().values;
}

void UserDefaults::setTroubleListener(UserDefaultsTrouble listener) {
    QMutexLocker lock(&mutex_);
    listener_ = std::move(listener);
    // The exchange empties untold_ as it is read, so each damage is told once; without a damaged
    // callback the list goes on waiting.
    if (listener_.damaged)
        for (const Damage& d : std::exchange(untold_, {}))
            listener_.damaged(path_, d.keptAs, d.error);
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
    return storedFlag(value(key)).value_or(fallback);
}

qint64 UserDefaults::integerValue(const QString& key, qint64 fallback) const {
    return storedInteger(value(key)).value_or(fallback);
}

double UserDefaults::doubleValue(const QString& key, double fallback) const {
    return storedReal(value(key)).value_or(fallback);
}

QString UserDefaults::stringValue(const QString& key, const QString& fallback) const {
    const QVariant v = value(key);
    // The fallback serves an absent key; a stored number comes back as its text, 12 as "12".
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
    // A key both set and removed in one call ends up set.
    for (const QString& k : remove)
        if (!set.contains(k) && values_.contains(k))
            changes.insert(k, QVariant());
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        if (!sameStored(values_.value(it.key()), it.value()))
            changes.insert(it.key(), it.value());
    // The comparison was with this process's copy, not the file: if both the copy and the new
    // value are 5 while another process has stored 7, nothing is written and the file keeps 7.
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
    // The lock file lives in the same directory, so this must come before the lock is taken.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    FileLock fileLock(path_);
    if (!fileLock.held())
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Could not lock %@.lock; writing without it"), path_);
    // Read and write happen under one lock; otherwise another process's write landing between them
    // would be undone. Keys found here that others changed do not enter values_ until a reload.
    const Domain read = readDomain();
    if (read.mustNotReplace)
        return fail(QStringLiteral("the settings file is damaged and no copy of it could be kept, so it is "
                                   "not replaced"));
    // With a file of {a: 1, b: 9, c: 3} and changes of a to 2 and c to invalid, {a: 2, b: 9} is
    // written.
    QVariantMap file = read.values;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            file.insert(it.key(), it.value());
        else
            file.remove(it.key());
    }
    QString error;
    if (!writePlistFile(path_, file, &error))
        return writeFailed(error);
    lastError_.clear();
    return true;
}

// The file is not read first, so keys that other processes added go as well.
bool UserDefaults::writeEmpty() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    FileLock fileLock(path_);
    QString error;
    if (!writePlistFile(path_, QVariantMap(), &error))
        return writeFailed(error);
    lastError_.clear();
    return true;
}

bool UserDefaults::fail(const QString& error) {
    // Stays until the next successful write clears it.
    lastError_ = error;
    logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Could not write settings to %@: %@"), path_,
          error);
    return false;
}

bool UserDefaults::writeFailed(const QString& error) {
    if (listener_.notSaved)
        listener_.notSaved(path_, error);
    return fail(error);
}

} // namespace platform
