#pragma once
// The settings of the program, app-wide and per player, held in memory for the life of the
// process and moved to and from the user defaults as a whole set by getDef and saveDef.
// Any thread may read a value; a reader never sees a half-replaced value, and a load replaces
// its values in one step so a reader sees the set from before it or from after it.

#include "core/settingskeys.h"
#include "platform/locations.h"
#include "platform/userdefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

class StorageNotices;

// Several settings read together, from one moment: a load in between cannot give a mix of two
// players' values.
class SettingsSnapshot {
public:
    explicit SettingsSnapshot(QVariantMap values) : values_(std::move(values)) {}
    template <KeyType T> typename Key<T>::Value get(const Key<T>& key) const {
        return heldValue<T>(values_.value(key.string()));
    }
    bool has(const AnyKey& key) const { return values_.contains(key.string()); }
    // Puts the value in out when the setting has one; out keeps its own value otherwise.
    template <KeyType T, typename V> void getIfSet(const Key<T>& key, V& out) const {
        if (has(key))
            out = static_cast<V>(get(key));
    }

private:
    QVariantMap values_;
};

// What the settings tell whoever shows them (the settings window): the settings know no control.
// Both run on the main thread, where the load and the program's own changes below run.
struct SettingsNotices {
    // A load, or the refresh after one (setUIFromDefaults), has ended: show every setting again.
    // Exactly one per load.
    std::function<void()> loaded;
    // The program changed one shown setting on its own (the line end a player profile chose, the
    // script characters the tutorial chose): show that setting again.
    std::function<void(const AnyKey& key)> valueChanged;
};

// What the settings ask of the program above them; the application implements it once and hands
// it over at start-up. Every call comes on the main thread.
class SettingsOwner {
public:
    virtual ~SettingsOwner() = default;
    // Whether a USB player is connected now (its vendor and product identifiers are known). A
    // locked configuration in multi-player mode is unlocked by the load when none is connected;
    // without an owner nothing is known and the lock stays.
    virtual bool isPlayerConnected() = 0;
    // Adds a folder under which the library's music files may already be read.
    virtual void addGrantedMusicFolder(const QString& folder) = 0;
    // Ends the program by the path that does not save the settings.
    virtual void terminateWithoutSaving() = 0;
    // Gives the running program its task-bar presence at once.
    virtual void becomeForegroundApp() = 0;
    // A save that is not deferred has begun, before anything is written. The program has nothing
    // to add here; a saveDef called from it is the one that is deferred.
    virtual void collectFromControls() {}
};

class Settings {
public:
    explicit Settings(platform::UserDefaults& defaults);
    // With the folders (the usage counters file and the removable-media base), and where a usage
    // counters file that could not be written is reported (may be null).
    Settings(platform::UserDefaults& defaults, const platform::Locations& locations,
             StorageNotices* notices = nullptr);
    ~Settings();

    // The in-memory value of a declared setting; a setting without value gives the type's empty
    // value (false, 0, a null text), which has() tells apart.
    template <KeyType T> typename Key<T>::Value get(const Key<T>& key) const {
        return heldValue<T>(value(key));
    }
    bool has(const AnyKey& key) const;
    // Changes the in-memory value; nothing is stored until saveDef.
    template <KeyType T> void set(const Key<T>& key, const std::type_identity_t<typename Key<T>::Value>& v) {
        setValue(key.string(), QVariant::fromValue(v));
    }
    // The setting loses its value (an object setting is then removed by the save).
    void clear(const AnyKey& key);

    // For code that handles any setting alike (the settings form's table): the value as held,
    // invalid without one, and a value set after conversion to the setting's type.
    QVariant value(const AnyKey& key) const;
    void setAnyValue(const AnyKey& key, const QVariant& value);

    // Every value at one moment.
    SettingsSnapshot snapshot() const;

    // A number that grows with every change of the in-memory values (a set, a load): what was
    // worked out from the settings at one number still holds while the number stays the same.
    quint64 revision() const { return revision_.load(std::memory_order_acquire); }

    // The code of the confirmed player in the automatic multi-player mode ("" when none).
    // Not a stored setting: the player matching sets it, the load and save only read it.
    QString dapCode() const;
    void setDapCode(const QString& code);

    platform::UserDefaults& defaults() { return defaults_; }
    // Set once at start-up, on the main thread, before the first load; null (the owner gone, and
    // tests without one): nothing is asked.
    void setOwner(SettingsOwner* owner);

    // Who hears the notices, on the main thread; answers a token for removeListener. Listeners
    // hear them in the order they were added.
    int addListener(SettingsNotices notices);
    void removeListener(int token);

    // Whether the last load found a player configuration chosen ("multiDapSelectedDap" stored),
    // which keeps the automatic multi-player mode off.
    bool configurationChosen() const { return configurationChosen_.load(); }
    // The warning slider's position for the change limit held now: the stored position when it
    // stands for the limit, else the nearest position (position p is 2^p MiB).
    int changeLimitPosition() const;

    // Loads every setting. On the main thread at once; from elsewhere it waits for the main
    // thread, so no caller the main thread waits for may call it. False when the main thread no
    // longer answers (the program is quitting): nothing was loaded.
    bool getDef();
    void getDefOnMainThread();
    // Saves every setting, with the same threading as getDef; false when nothing was saved.
    bool saveDef();
    void saveDefOnMainThread();

    // The stored name of a per-player key: "<configuration>.<key>" while a configuration other
    // than "DefaultDigitalAudioPlayer" is selected, else the key itself.
    QString mN(const AnyKey& key) const { return mN(key.string()); }

    QString dapName() const { return get(keys::DapName); }
    QString dapType() const { return get(keys::DapType); }
    bool nativeAccess() const { return get(keys::NativeAccess); }

    // Raised by a load that finds no stored database version for the configuration; only the
    // player matching clears it.
    bool newDapConfiguration() const { return newDapConfiguration_.load(); }
    void setNewDapConfiguration(bool on) { newDapConfiguration_.store(on); }

    // Saves begun and not ended plus the attempts deferred meanwhile.
    int saveDefCounter() const { return saveDefCounter_.load(); }

    // The usage counters kept beside the settings so that they survive a reset.
    QString persistentStoragePath() const;
    void savePersistence();
    void readPersistenStorage();

    // Empties the user defaults, leaves the "wasreset" marker and ends the program without
    // saving. From then on no save writes anything.
    void resetSettings();
    void sanitizeSettings();

    // An Android player's shared storage is the phone's own: its camera pictures, downloads and
    // recordings lie beside the music. A music folder left empty (the storage root) would make a
    // sync treat all of them as the player's files; the folder Android keeps for music is taken
    // instead. A folder the person chose stays. Answers whether the music folder changed; the
    // caller shows it again (notifyValueChanged on the main thread).
    bool useAndroidMusicFolder();

    void setAudiophileMode(bool on);
    void setDockEnabled(bool on);
    void setSriptCharacters();

    // Keeps the playlist line end in letter form (LF -> "n", CR -> "r", backslashes dropped);
    // selectPlaylistEOL has the window show it.
    void normalizePlaylistEOL();
    void selectPlaylistEOL();
    static QString normalizedPlaylistEOL(const QString& code);

    // The end of every load, also run on its own to show the settings again: a change limit below
    // 1 becomes 128 MiB and the music folder is trimmed; then the one loaded() notice.
    void setUIFromDefaults();

    // The program changed a shown setting on its own (a choice of the launch, the tutorial or the
    // scripts, a player profile applied, the MTP mode switched by what is mounted): every
    // listener's valueChanged(key) shows it again. Main thread.
    void notifyValueChanged(const AnyKey& key);

private:
    // By the in-memory name, for the load, the save and the typed accessors above: everything
    // else names a setting by its declaration, so that a misspelt name does not compile.
    QVariant value(const QString& key) const;
    bool hasValue(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    QString mN(const QString& key) const;
    class Batch;
    QVariant readStored(const SettingKey& row, const QString& storedKey) const;
    bool readKey(Batch& w, const SettingKey& row, const QString& storedKey) const;
    void writeKey(const SettingKey& row, const QString& storedKey, QVariantMap& set,
                  QStringList& remove) const;
    QString storedName(const QString& key, const QVariant& selected) const;
    void initialValues();

    platform::UserDefaults& defaults_;
    const platform::Locations* locations_ = nullptr;
    StorageNotices* notices_ = nullptr;
    SettingsOwner* owner_ = nullptr;
    // Main thread only, as the notices are.
    std::vector<std::pair<int, SettingsNotices>> listeners_;
    int nextListener_ = 1;
    std::atomic<bool> configurationChosen_{false};
    mutable QMutex mutex_;
    QVariantMap values_;
    std::atomic<quint64> revision_{0}; // raised under the mutex, with each change of values_
    QString dapCode_;
    std::atomic<bool> newDapConfiguration_{false};
    std::atomic<int> saveDefCounter_{0};
    std::atomic<bool> wasReset_{false};
    // Deferred saves check it so a timer never reaches a store that is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace core
