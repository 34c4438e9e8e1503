#pragma once
// The storages of the connected MTP player: the raw "storage-list" and "device-info" texts through
// the quick runner, the storage table (names and ids, in the reverse order of the client's lines)
// with its 15-second reply cache, lookups by name, the free space and capacity read from
// "storage-info", the binding of a storage to card 1 or card 2, and the last raw storage list.

#include "core/appcontext.h"
#include "core/attached.h"
#include "player/mtp/mtpreply.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"

#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace player::mtp {

// The web service's telemetry, which hears every storage list read (any thread).
class StorageTelemetry {
public:
    virtual ~StorageTelemetry() = default;
    virtual void sendTelemetry(const QString& listing, bool force) = 0;
};

// No web service yet: the listings go nowhere.
class NoStorageTelemetry final : public StorageTelemetry {
public:
    void sendTelemetry(const QString&, bool) override {}
};

// What the web services reach of the storages: the telemetry's reply binds the storages it
// recognises, the MTP button reads them again.
class StorageBinding {
public:
    virtual ~StorageBinding() = default;
    // Binds a storage of the connected player to card 1 or 2 (by its name as the player lists it).
    virtual void setAndroidStorage(int side, const QString& name) = 0;
    // Reads the player's storages again. Called on the main thread; the read runs on the
    // "variables" and "mtp" queues while the main loop goes on turning.
    virtual void ForceReadStoragesRaw() = 0;
};

class MtpStorages final : public StorageBinding {
public:
    MtpStorages(core::AppContext& ctx, MtpShared& shared, MtpRunner& runner);

    // The web service is built after the storages, which the player connection needs first;
    // detached, the listings go nowhere again.
    void attachTelemetry(StorageTelemetry& telemetry) { telemetry_.attach(telemetry); }
    void detachTelemetry() { telemetry_.detach(); }
    // Milliseconds of a monotonic clock; tests move it by hand.
    void setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

    // The raw storage list (selected-storage line dropped) and the device description.
    MtpReply getMTPDevicesAndpopulate(bool populate);
    MtpReply getMTPDevices() { return getMTPDevicesAndpopulate(false); }
    MtpReply getMTPDeviceName();

    // Reads the table afresh or from the cache; true when a storage was found.
    bool getMTPStorages();
    std::optional<QString> getMTPDriveIDFromName(const QString& name) const;
    QStringList getMTPStorageAreas() const;
    QStringList mtpStorageIds() const;
    int numberOfMTPStorages() const { return static_cast<int>(getMTPStorageAreas().size()); }
    // The handling of a USB removal empties the table.
    void clearStorageTable();

    qint64 diskMTPFreeSpaceOnDrive(int side);
    void setAndroidStorage(int side, const QString& name) override;
    void setAndroidStorage1(const QString& name) { setAndroidStorage(1, name); }
    void setAndroidStorage2(const QString& name) { setAndroidStorage(2, name); }
    QString androidStorage1() const;
    QString androidStorage2() const;
    bool isAndroid() const;

    void ReadStoragesRaw();
    void ForceReadStoragesRaw() override;
    void ForceReadStoragesRawWithSetDevices();
    QString getStoragesRaw() const;

    // The parsers of the client's replies.
    static bool isStorageLine(const QString& line);
    static QString mtp_device_id_from_line(const QString& line);
    static QString mtp_device_description_from_line(const QString& line);
    // Names and ids of a "storage-list" reply, last line first; the text after the last line feed is not
    // read.
    static void parseStorageList(const QString& reply, QStringList& names, QStringList& ids);
    static std::optional<qint64> freeBytesFromStorageInfo(const QString& reply);
    static std::optional<qint64> capacityFromStorageInfo(const QString& reply);

private:
    void refreshStoragesRaw(bool populate);
    // Hands a "storage-list" reply to the telemetry and keeps it in the cache when it says something.
    void rememberReply(const MtpReply& reply, bool force, bool stampNow);
    qint64 now() const;
    bool cacheFresh(qint64 now) const;

    core::AppContext& ctx_;
    MtpShared& shared_;
    MtpRunner& runner_;
    core::Attached<StorageTelemetry, NoStorageTelemetry> telemetry_;
    std::function<qint64()> nowMs_;

    mutable std::mutex tableMutex_;
    QStringList names_, ids_;

    // `storageListCache`: the last reply worth reusing and when it was asked for.
    mutable std::mutex cacheMutex_;
    std::optional<QString> cacheText_;
    std::optional<qint64> cacheStamp_;

    mutable std::mutex rawMutex_;
    std::optional<QString> storagesRaw_;
};

} // namespace player::mtp
