#include "core/settings.h"

#include "buildinfo.h"
#include "core/helpers.h"
#include "core/settingskeys.h"
#include "core/storagenotices.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "platform/plist.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace core {

namespace {

const QString kDefaultConfiguration = QStringLiteral("DefaultDigitalAudioPlayer");
const QString kAlbumArtist = QStringLiteral("Album Artist");
constexpr qint64 kDefaultChangeLimit = 134217728; // 128 MiB, slider position 7
constexpr int kDeferredSaveMs = 5000;
constexpr int kMostDeferrals = 5;

void logGeneral(const QString& message) {
    logTo(LogChannel::General, LogLevel::Debug, message);
}

QString digitsOnly(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

bool isNumber(const QVariant& v) {
    return platform::isStoredNumber(v);
}

} // namespace

// The load's view of the settings: the values it has decided so far over the values in memory.
// Committed in one step, so a worker reading meanwhile sees the old set or the new one.
class Settings::Batch {
public:
    explicit Batch(Settings& settings) : s_(settings) {}
    QVariant get(const QString& key) const {
        auto it = changes_.constFind(key);
        return it != changes_.cend() ? *it : s_.value(key);
    }
    bool has(const QString& key) const { return get(key).isValid(); }
    void set(const QString& key, const QVariant& value) { changes_.insert(key, value); }
    template <KeyType T> typename Key<T>::Value get(const Key<T>& key) const {
        return heldValue<T>(get(key.string()));
    }
    bool has(const AnyKey& key) const { return has(key.string()); }
    template <KeyType T> void set(const Key<T>& key, const std::type_identity_t<typename Key<T>::Value>& v) {
        set(key.string(), QVariant::fromValue(v));
    }
    void clear(const AnyKey& key) { set(key.string(), QVariant()); }
    void commit() {
        QMutexLocker lock(&s_.mutex_);
        for (auto it = changes_.cbegin(); it != changes_.cend(); ++it) {
            if (it.value().isValid())
                s_.values_.insert(it.key(), it.value());
            else
                s_.values_.remove(it.key());
        }
        if (!changes_.isEmpty())
            s_.revision_.fetch_add(1, std::memory_order_acq_rel);
        changes_.clear();
    }

private:
    Settings& s_;
    QVariantMap changes_;
};

Settings::Settings(platform::UserDefaults& defaults) : defaults_(defaults) {
    initialValues();
}

Settings::Settings(platform::UserDefaults& defaults, const platform::Locations& locations,
                   StorageNotices* notices)
    : defaults_(defaults), locations_(&locations), notices_(notices) {
    initialValues();
}

Settings::~Settings() = default;

void Settings::initialValues() {
    for (const SettingKey& row : settingKeys()) {
        if (!row.initial.isValid())
            continue;
        values_.insert(row.heldAs(), row.negated ? QVariant(!row.initial.toBool()) : row.initial);
    }
}

QVariant Settings::value(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.value(key);
}

bool Settings::hasValue(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.contains(key);
}

bool Settings::has(const AnyKey& key) const {
    return hasValue(key.string());
}

void Settings::clear(const AnyKey& key) {
    setValue(key.string(), QVariant());
}

QVariant Settings::value(const AnyKey& key) const {
    return value(key.string());
}

void Settings::setAnyValue(const AnyKey& key, const QVariant& value) {
    setValue(key.string(), asType(key.type, value));
}

SettingsSnapshot Settings::snapshot() const {
    QMutexLocker lock(&mutex_);
    return SettingsSnapshot(values_);
}

void Settings::setValue(const QString& key, const QVariant& value) {
    QMutexLocker lock(&mutex_);
    if (value.isValid())
        values_.insert(key, value);
    else
        values_.remove(key);
    revision_.fetch_add(1, std::memory_order_acq_rel);
}

QString Settings::dapCode() const {
    QMutexLocker lock(&mutex_);
    return dapCode_;
}

void Settings::setDapCode(const QString& code) {
    QMutexLocker lock(&mutex_);
    dapCode_ = code;
}

void Settings::setOwner(SettingsOwner* owner) {
    owner_ = owner;
}

QString Settings::storedName(const QString& key, const QVariant& selected) const {
    const QString name = selected.toString();
    if (selected.isValid() && name != kDefaultConfiguration)
        return platform::fmt(QStringLiteral("%@.%@"), name, key);
    return key;
}

QString Settings::mN(const QString& key) const {
    return storedName(key, value(keys::MultiDapSelectedDap));
}

int Settings::addListener(SettingsNotices notices) {
    const int token = nextListener_++;
    listeners_.emplace_back(token, std::move(notices));
    return token;
}

void Settings::removeListener(int token) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [token](const auto& entry) { return entry.first == token; }),
                     listeners_.end());
}

void Settings::notifyValueChanged(const AnyKey& key) {
    // A copy: a listener may add or remove listeners.
    const auto listeners = listeners_;
    for (const auto& [token, notices] : listeners)
        if (notices.valueChanged)
            notices.valueChanged(key);
}

// A stored value in the setting's type. A value of another kind counts as no value, the way
// the system's typed readers answer nil: a number where a date belongs is no date. A flag or a
// number that cannot be read, or lies outside what the setting takes, gives the setting's
// fallback: taken as 0, a damaged "cutoff" would send every track to card 2.
QVariant Settings::readStored(const SettingKey& row, const QString& storedKey) const {
    const QVariant v = defaults_.value(storedKey);
    auto unreadable = [&]() -> QVariant {
        const QVariant fallback = row.fallback();
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("The stored setting %@ (%@) cannot be taken; using %@"), storedKey,
              v.typeId() == QMetaType::QString || isNumber(v) ? v.toString()
                                                              : QString::fromLatin1(v.typeName()),
              fallback.isValid() ? fallback.toString() : QStringLiteral("no value"));
        return fallback;
    };
    switch (row.type) {
    case KeyType::Flag: {
        const std::optional<bool> on = platform::storedFlag(v);
        const bool flag = on ? *on : unreadable().toBool();
        return row.negated ? !flag : flag;
    }
    case KeyType::Int64:
    case KeyType::Int32:
    case KeyType::Number: {
        if (row.type == KeyType::Number && !isNumber(v))
            return {};
        const bool narrow = row.type == KeyType::Int32;
        const qint64 least =
            narrow ? std::max<qint64>(row.least, std::numeric_limits<int>::min()) : row.least;
        const qint64 most = narrow ? std::min<qint64>(row.most, std::numeric_limits<int>::max()) : row.most;
        const std::optional<qint64> n = platform::storedInteger(v);
        if (!n || *n < least || *n > most)
            return unreadable();
        return narrow ? QVariant(static_cast<int>(*n)) : QVariant(*n);
    }
    case KeyType::Float: {
        const std::optional<double> d = platform::storedReal(v);
        if (!d || std::fabs(*d) > double(std::numeric_limits<float>::max()))
            return unreadable();
        return static_cast<double>(static_cast<float>(*d));
    }
    case KeyType::Text:
        if (v.typeId() == QMetaType::QString || isNumber(v))
            return v.toString();
        return {};
    case KeyType::Date:
        return v.typeId() == QMetaType::QDateTime ? v : QVariant();
    case KeyType::Data:
        return v.typeId() == QMetaType::QByteArray ? v : QVariant();
    }
    return {};
}

// Reads one key into the batch by the row's absent rule; answers whether it was stored.
bool Settings::readKey(Batch& w, const SettingKey& row, const QString& storedKey) const {
    if (defaults_.contains(storedKey)) {
        w.set(row.heldAs(), readStored(row, storedKey));
        return true;
    }
    switch (row.absent) {
    case AbsentRule::Keep:
    case AbsentRule::Computed:
        break;
    case AbsentRule::Set:
        w.set(row.heldAs(), row.negated ? QVariant(!row.absentValue.toBool()) : row.absentValue);
        break;
    case AbsentRule::Clear:
        w.set(row.heldAs(), QVariant());
        break;
    }
    return false;
}

bool Settings::getDef() {
    return platform::mainSync([this] { getDefOnMainThread(); });
}

void Settings::getDefOnMainThread() {
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("Loading defaults with code: %{public}@"),
          dapCode());
    const auto& keys = settingKeys();
    Batch w(*this);

    // The first group decides how every per-player key is named and whether they are read.
    for (const SettingKey& row : keys)
        if (row.stage == LoadStage::First && row.hasLoadDefault)
            w.set(row.heldAs(), row.loadDefault);
    for (const SettingKey& row : keys)
        if (row.stage == LoadStage::First)
            readKey(w, row, row.key);

    // A chosen configuration and the automatic multi-player mode never hold together, even when
    // the choice is the default configuration.
    // The window hides the multi-player boxes after such a load.
    configurationChosen_.store(defaults_.contains(keys::MultiDapSelectedDap.string()));
    if (configurationChosen_.load()) {
        w.set(keys::MultiDAP, false);
        w.set(keys::MultiDAPSerial, false);
    }
    const bool multiDap = w.get(keys::MultiDAP);

    for (const SettingKey& row : keys)
        if (row.hasLoadDefault && row.stage != LoadStage::First && row.stage != LoadStage::NotRead)
            w.set(row.heldAs(), row.loadDefault);
    for (const SettingKey& row : keys)
        if (row.stage == LoadStage::App)
            readKey(w, row, row.key);

    const QVariant selected = w.get(keys::MultiDapSelectedDap.string());
    auto name = [&](const SettingKey& row) {
        return row.scope == KeyScope::Player ? storedName(row.key, selected) : row.key;
    };
    if (!defaults_.contains(storedName(keys::DbVersion.string(), selected)))
        newDapConfiguration_.store(true);

    // Every save writes the usage totals and the running build, also when it stops at the
    // multi-player guard, so the load takes both before its own guard: totals not read would be
    // written back as 0 for good, and a new build stored without the list clearing below would
    // never fetch the known-player list again.
    for (const SettingKey& row : keys)
        if (row.stage == LoadStage::Late && row.scope == KeyScope::App)
            readKey(w, row, row.key);
    // A new build may know players the old list lacked: fetch the list again.
    if (defaults_.stringValue(QStringLiteral("lastBuild"), QStringLiteral("0")) !=
        QLatin1String(QUIVEN_BUILD_NUMBER_STRING))
        w.clear(keys::LastDAPListDownload);

    // Without a confirmed player the per-player values would land in whichever player's
    // configuration came last, so they stay as they are.
    if (multiDap && dapCode().isEmpty()) {
        logGeneral(
            QStringLiteral("Aborting load detailed preferences since there is no confirmed dap connected "
                           "and we are in multi DAP mode"));
        w.commit();
        readPersistenStorage();
        // The window still shows what memory holds, so the option action, which copies every
        // control back, cannot store a box the load never filled.
        setUIFromDefaults();
        return;
    }

    QSet<QString> absentKeys;
    for (const SettingKey& row : keys)
        if (row.stage == LoadStage::Player && !readKey(w, row, name(row)))
            absentKeys.insert(row.key);

    // Fix-ups of values that other settings or older builds constrain.
    if (w.get(keys::CopyType) == 2 &&
        w.get(keys::Specialcharstriplevel) < 4)
        w.set(keys::Specialcharstriplevel, qint64(4));
    if (!w.has(keys::DapType))
        w.set(keys::DapType, QStringLiteral("Unknown"));
    if (absentKeys.contains(keys::DapName.string()) || !w.has(keys::DapName))
        w.set(keys::DapName, w.get(keys::DapType));
    if (w.get(keys::SortDescriptor) == QLatin1String("AlbumArtist"))
        w.set(keys::SortDescriptor, kAlbumArtist);
    if (absentKeys.contains(keys::BatchMTPCommands.string()))
        w.set(keys::BatchMTPCommands, w.get(keys::VendorID) == 16642);
    if (!w.has(keys::PathPartOfDriveName))
        w.set(keys::PathPartOfDriveName,
              locations_ ? locations_->removableMediaBase() : QStringLiteral("/media/"));

    if (!w.get(keys::HasShownIntro01)) {
        w.set(keys::DapNoticeVersion, QStringLiteral("1"));
        w.set(keys::GlobalNoticeVersion, QStringLiteral("1"));
    }
    if (w.get(keys::UseASCIIRepresentation)) {
        w.set(keys::Specialcharstriplevel, qint64(5));
        w.set(keys::UseASCIIRepresentation, false);
        defaults_.remove(storedName(keys::UseASCIIRepresentation.string(), selected));
    }
    // Only a player known to be absent unlocks: without the USB layer's answer the lock stays.
    if (multiDap && w.get(keys::ConfigLocked) && owner_ && !owner_->isPlayerConnected())
        w.set(keys::ConfigLocked, false);
    if (w.has(keys::DefaultLibrary) && owner_)
        owner_->addGrantedMusicFolder(QFileInfo(w.get(keys::DefaultLibrary)).path());
    if (w.has(keys::PlaylistEolCharacter))
        w.set(keys::PlaylistEolCharacter,
              normalizedPlaylistEOL(w.get(keys::PlaylistEolCharacter)));
    if (w.has(keys::CompressRate))
        w.set(keys::CompressRate, digitsOnly(w.get(keys::CompressRate)));
    if (!w.has(keys::SortDescriptor))
        w.set(keys::SortDescriptor, kAlbumArtist);

    for (const SettingKey& row : keys)
        if (row.stage == LoadStage::Late && row.scope == KeyScope::Player)
            readKey(w, row, name(row));
    w.set(keys::DAPDirectory, w.get(keys::DAPDirectory).trimmed());
    w.commit();

    // The totals only fill in what memory lacks and no control shows them: read before the notice
    // so the load ends with it.
    readPersistenStorage();
    setUIFromDefaults();
}

int Settings::changeLimitPosition() const {
    // The stored position alone was absent on a fresh profile once the threshold had its default,
    // which put the slider at 0 beside a label saying "128 MB"; a hand-edited threshold between
    // two positions shows the nearest.
    const qint64 bytes = get(keys::MostAllowedChanges);
    const qint64 stored = get(keys::MostAllowedChangesSliderPosition);
    if (!has(keys::MostAllowedChangesSliderPosition) || stored < 0 || stored > 40 ||
        (qint64(1) << stored) * 1024 * 1024 != bytes)
        return static_cast<int>(std::max<qint64>(0, std::llround(std::log2(double(bytes) / (1024.0 * 1024.0)))));
    return static_cast<int>(stored);
}

void Settings::setUIFromDefaults() {
    if (get(keys::MostAllowedChanges) < 1)
        set(keys::MostAllowedChanges, kDefaultChangeLimit);
    set(keys::DAPDirectory, get(keys::DAPDirectory).trimmed());
    const auto listeners = listeners_;
    for (const auto& [token, notices] : listeners)
        if (notices.loaded)
            notices.loaded();
}

bool Settings::useAndroidMusicFolder() {
    if (!musicFolderBelowRoot(get(keys::DAPDirectory)).isEmpty())
        return false;
    set(keys::DAPDirectory, QStringLiteral("Music"));
    return true;
}

bool Settings::saveDef() {
    return platform::mainSync([this] { saveDefOnMainThread(); });
}

void Settings::writeKey(const SettingKey& row, const QString& storedKey, QVariantMap& set,
                        QStringList& remove) const {
    QVariant v = value(row.heldAs());
    if (row.negated)
        v = !v.toBool();
    if (!row.isObject() && !v.isValid())
        v = asType(row.type, 0);
    if (v.isValid()) {
        set.insert(storedKey, asType(row.type, v));
        return;
    }
    if (row.saved == SaveRule::Always || row.saved == SaveRule::WhenSetElseRemoved)
        remove << storedKey;
}

void Settings::saveDefOnMainThread() {
    logGeneral(QStringLiteral("Saving defaults"));
    if (wasReset_.load()) {
        // Writing now would bring back what the reset just removed.
        logGeneral(QStringLiteral("Settings were reset; nothing is saved until the next launch"));
        return;
    }
    if (saveDefCounter_.load() > 0) {
        int counter = ++saveDefCounter_;
        if (counter > kMostDeferrals) {
            logGeneral(QStringLiteral("Forcing save defaults."));
            saveDefCounter_.store(0);
            counter = 0;
        }
        logTo(LogChannel::General, LogLevel::Debug,
              QStringLiteral("Defaults already being saved... delaying 5 seconds %d"), counter);
        std::weak_ptr<int> alive = alive_;
        platform::mainAfter(kDeferredSaveMs, [this, alive] {
            if (alive.lock())
                saveDefOnMainThread();
        });
        return;
    }
    ++saveDefCounter_;
    logTo(LogChannel::General, LogLevel::Debug, QStringLiteral("Saving defaults with code: %{public}@"),
          dapCode());
    if (owner_)
        owner_->collectFromControls();
    savePersistence();

    const auto& keys = settingKeys();
    QVariantMap set;
    QStringList remove;
    for (const SettingKey& row : keys)
        if (row.scope == KeyScope::App && row.saved != SaveRule::Never)
            writeKey(row, row.key, set, remove);
    set.insert(QStringLiteral("lastBuild"), QStringLiteral(QUIVEN_BUILD_NUMBER_STRING));

    if (get(keys::MultiDAP) && dapCode().isEmpty()) {
        defaults_.apply(set, remove);
        logGeneral(
            QStringLiteral("Aborting save preferences since there is no confirmed dap connected and we are "
                           "in multi DAP mode"));
        saveDefCounter_.store(0);
        return;
    }

    set.insert(QStringLiteral("NSQuitAlwaysKeepsWindows"), true);
    normalizePlaylistEOL();
    for (const SettingKey& row : keys)
        if (row.scope == KeyScope::Player && row.saved != SaveRule::Never)
            writeKey(row, mN(row.key), set, remove);
    if (!defaults_.apply(set, remove))
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("####Critical error - could not save defaults"));
    logGeneral(QStringLiteral("Done saving..."));
    saveDefCounter_.store(0);
}

QString Settings::persistentStoragePath() const {
    if (!locations_)
        return {};
    return locations_->caches() + QStringLiteral("/ps/persistentsave.dat");
}

void Settings::savePersistence() {
    const QString path = persistentStoragePath();
    if (path.isEmpty())
        return;
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Unable to create a directory: %{public}@"), folder);
    QVariantMap totals;
    // The file keeps the settings' own names.
    for (const Int64Key& key : {keys::TotalTransferred, keys::TotalSyncs})
        if (const qint64 total = get(key); total > 0)
            totals.insert(key.string(), total);
    QString error;
    if (!platform::writePlistFile(path, totals, &error) && notices_)
        notices_->notSaved(path, error);
}

void Settings::readPersistenStorage() {
    const QString path = persistentStoragePath();
    if (path.isEmpty())
        return;
    const auto root = platform::readPlistFile(path);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap totals = root->toMap();
    // The file only fills in totals the settings lack, as after a reset.
    for (const Int64Key& key : {keys::TotalTransferred, keys::TotalSyncs}) {
        const QVariant total = totals.value(key.string());
        if (get(key) != 0 || !isNumber(total))
            continue;
        if (const std::optional<qint64> n = platform::storedInteger(total))
            set(key, *n);
    }
}

void Settings::resetSettings() {
    wasReset_.store(true);
    defaults_.removeDomain();
    logGeneral(QStringLiteral("Launching task to delete quiven prefs"));
    // The defaults are changed in this process, so there is no tool to wait for before the marker.
    sanitizeSettings();
}

void Settings::sanitizeSettings() {
    logGeneral(QStringLiteral("Launching task to sanitize prefs"));
    defaults_.setValue(QStringLiteral("wasreset"), QStringLiteral("wasreset"));
    if (owner_)
        owner_->terminateWithoutSaving();
}

void Settings::setAudiophileMode(bool on) {
    set(keys::NativeAccess, !on);
    saveDef();
}

void Settings::setDockEnabled(bool on) {
    set(keys::ShowInDock, on);
    // Turning the presence off takes effect at the next launch.
    if (on && owner_)
        owner_->becomeForegroundApp();
    saveDef();
}

void Settings::setSriptCharacters() {
    set(keys::Specialcharstriplevel, qint64(4));
    notifyValueChanged(keys::Specialcharstriplevel);
}

QString Settings::normalizedPlaylistEOL(const QString& code) {
    QString out = code;
    out.replace(QChar('\n'), QChar('n'));
    out.replace(QChar('\r'), QChar('r'));
    out.remove(QChar('\\'));
    return out;
}

void Settings::normalizePlaylistEOL() {
    const QString key = keys::PlaylistEolCharacter.string();
    QMutexLocker lock(&mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) {
        *it = normalizedPlaylistEOL(it->toString());
        revision_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void Settings::selectPlaylistEOL() {
    notifyValueChanged(keys::PlaylistEolCharacter);
}

} // namespace core
