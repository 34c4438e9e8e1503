/*
 * Asks the command-line client for the player's storages and turns its text replies into names,
 * ids, free space and capacity. The quick read returns the list as text and the table read parses
 * it into names and ids; both share one reply cache and hand each new reply to the telemetry
 * through rememberReply. Lookups by name see just what the last table read left, so a table read
 * has to come before them. Cache, table and raw text each have their own mutex, and none is held
 * while a client command runs.
 */
#include "player/mtp/mtpstorages.h"

#include "core/numbertext.h"
#include "platform/logging.h"

#include <QElapsedTimer>

#include <limits>

namespace player::mtp {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {
const QString kDuplicateRead = QStringLiteral("Duplicate devices read within 15 s");
} // namespace

MtpStorages::MtpStorages(core::AppContext& ctx, MtpShared& shared, MtpRunner& runner)
    : ctx_(ctx), shared_(shared), runner_(runner) {
    // The timer is static, so all instances share one clock that starts near 0 at its first use.
    // That is why the stamp is an optional: 0 is a valid reading, not a sign that nothing was
    // read.
    nowMs_ = [] {
        static QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return clock.elapsed();
    };
}

qint64 MtpStorages::now() const {
    return nowMs_();
}

bool MtpStorages::cacheFresh(qint64 t) const {
    // The cache time is in seconds and the clock in milliseconds: with 15, an age of 14999 is
    // fresh and 15000 is not.
    return cacheStamp_ && t - *cacheStamp_ < static_cast<qint64>(shared_.timing().storageCache * 1000);
}

MtpReply MtpStorages::getMTPDevicesAndpopulate(bool populate) {
    if (shared_.mtpBatchBusy)
        return MtpReply::of(MtpStatus::Busy);
    {
        std::lock_guard lock(cacheMutex_);
        const qint64 t = now();
        if (cacheFresh(t)) {
            platform::systemLog(kDuplicateRead);
            // A fresh stamp is not enough: without a text of more than three characters the client
            // is asked again. A hit returns before rememberReply, so the telemetry hears nothing,
            // whatever populate says.
            if (cacheText_ && cacheText_->size() > 3) {
                MtpReply cached;
                cached.text = *cacheText_;
                return cached;
            }
        }
        cacheStamp_ = t;
    }
    MtpReply reply = runner_.runQuickMTPCommand(QStringLiteral("storage-list"));
    if (reply.text.contains(QLatin1String("selected storage"))) {
        // Cuts the first line with its line feed; a reply without a line feed stays whole.
        const qsizetype end = reply.text.indexOf(QLatin1Char('\n'));
        if (end >= 0)
            reply.text = reply.text.mid(end + 1);
    }
    // No new stamp here: the age counts from the one set before the command, while the table read
    // stamps after its command.
    rememberReply(reply, populate, false);
    return reply;
}

void MtpStorages::rememberReply(const MtpReply& reply, bool force, bool stampNow) {
    // The web service hears of every read, a refused one too (with the empty text).
    telemetry_->sendTelemetry(reply.text, force);
    // Locked only after the telemetry call, as the mutex is not recursive: a telemetry that read
    // the storages from inside that call would otherwise block itself.
    std::lock_guard lock(cacheMutex_);
    // An empty or refused reply is never kept: it would make the player look empty for a while.
    if (reply.ok() && !reply.text.isEmpty())
        cacheText_ = reply.text;
    else
        cacheText_.reset();
    // The stamp is set even when the text was dropped. Readers then find a fresh stamp without
    // text and ask the client again.
    if (stampNow)
        cacheStamp_ = now();
}

MtpReply MtpStorages::getMTPDeviceName() {
    if (shared_.mtpBatchBusy)
        return MtpReply::of(MtpStatus::Busy);
    return runner_.runQuickMTPCommand(QStringLiteral("device-info"));
}

bool MtpStorages::isStorageLine(const QString& line) {
    // The table read parses replies from which the selected-storage line was not cut, so it is
    // skipped here.
    return line.size() > 4 && !line.contains(QLatin1String("selected storage"));
}

QString MtpStorages::mtp_device_id_from_line(const QString& line) {
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    return space < 0 ? line : line.left(space);
}

QString MtpStorages::mtp_device_description_from_line(const QString& line) {
    const qsizetype at = line.indexOf(QLatin1String("description:"));
    if (at < 0)
        return line;
    // Skips the 12 characters of "description:" and the one after them. In "65537 description:
    // Card" the word is found at 6, so the name starts at 19.
    const qsizetype start = at + 13;
    if (start >= line.size())
        return line;
    return line.mid(start);
}

void MtpStorages::parseStorageList(const QString& reply, QStringList& names, QStringList& ids) {
    names.clear();
    ids.clear();
    const QStringList lines = reply.split(QLatin1Char('\n'));
    // A reply without any line feed gives one piece, so the loop starts at -1 and both lists stay
    // empty.
    for (qsizetype i = lines.size() - 2; i >= 0; --i) {
        const QString& line = lines.at(i);
        if (!isStorageLine(line))
            continue;
        // Id and name are added together, so the same index in both lists means the same storage.
        ids << mtp_device_id_from_line(line);
        names << mtp_device_description_from_line(line);
    }
}

std::optional<qint64> MtpStorages::freeBytesFromStorageInfo(const QString& reply) {
    const QStringList fields = reply.split(QLatin1Char(' '));
    // Each single space separates, so a doubled one adds an empty field and the reply is rejected.
    if (fields.size() != 8)
        return std::nullopt;
    return core::leadingInteger(fields.at(4));
}

std::optional<qint64> MtpStorages::capacityFromStorageInfo(const QString& reply) {
    const qsizetype at = reply.indexOf(QLatin1String(" of "));
    if (at < 0)
        return std::nullopt;
    // For "123 of 4567 bytes" the match is at 3, and the text from 7 on, "4567 bytes", is read.
    QString rest = reply.mid(at + 4);
    rest.remove(QLatin1Char('\n'));
    return core::leadingInteger(rest);
}

bool MtpStorages::getMTPStorages() {
    std::optional<QString> reply;
    {
        std::lock_guard lock(cacheMutex_);
        if (cacheFresh(now())) {
            platform::systemLog(kDuplicateRead);
            reply = cacheText_;
        }
    }
    if (!reply) {
        const MtpReply r = runner_.executeMTPCommand({QStringLiteral("storage-list")}, 10, 1, false);
        rememberReply(r, false, true);
        // A refused command says nothing about the player: the table keeps what it knew.
        if (!r.present()) {
            if (r.status != MtpStatus::Refused)
                clearStorageTable();
            return false;
        }
        reply = r.text;
    }
    QStringList names, ids;
    parseStorageList(*reply, names, ids);
    // Both lists change under one lock, so a lookup never pairs a new name with an old id. Two
    // separate getter calls have no such guarantee.
    std::lock_guard lock(tableMutex_);
    names_ = names;
    ids_ = ids;
    return !names_.isEmpty();
}

std::optional<QString> MtpStorages::getMTPDriveIDFromName(const QString& name) const {
    std::lock_guard lock(tableMutex_);
    // With equal names the first match wins, which is the later line of the client's reply because
    // the table is reversed.
    for (qsizetype i = 0; i < names_.size() && i < ids_.size(); ++i)
        if (names_.at(i) == name)
            return ids_.at(i).isEmpty() ? std::nullopt : std::optional<QString>(ids_.at(i));
    return std::nullopt;
}

QStringList MtpStorages::getMTPStorageAreas() const {
    std::lock_guard lock(tableMutex_);
    return names_;
}

QStringList MtpStorages::mtpStorageIds() const {
    std::lock_guard lock(tableMutex_);
    return ids_;
}

void MtpStorages::clearStorageTable() {
    std::lock_guard lock(tableMutex_);
    names_.clear();
    ids_.clear();
}

qint64 MtpStorages::diskMTPFreeSpaceOnDrive(int side) {
    // The result is not checked: after a refused command the lookup below still works from the
    // earlier table.
    getMTPStorages();
    QString name;
    if (side == 1)
        name = androidStorage1();
    else if (side == 2)
        name = androidStorage2();
    else
        return 0;
    const auto id = getMTPDriveIDFromName(name);
    const auto word = id ? quotedMtpWord(*id) : std::nullopt;
    if (!word)
        return 0;
    const MtpReply r = runner_.executeMTPCommand({QStringLiteral("storage-info ") + *word}, 10, 1, false);
    if (!r.present())
        return 0;
    // 0 also stands for an unknown side, an unbound name or an unreadable reply, so callers cannot
    // tell these from a full storage.
    return freeBytesFromStorageInfo(r.text).value_or(0);
}

void MtpStorages::setAndroidStorage(int side, const QString& name) {
    const core::CardKeys card = core::cardKeys(side);
    core::Settings& settings = ctx_.settings();
    // Saved before the lookup, so the binding holds even when the name is not in the table. The
    // table is not refreshed here, and the stored size changes only when a capacity was read.
    settings.set(card.mtpName, name);
    const auto id = getMTPDriveIDFromName(name);
    const auto word = id ? quotedMtpWord(*id) : std::nullopt;
    if (word) {
        const MtpReply r = runner_.executeMTPCommand({QStringLiteral("storage-info ") + *word}, 10, 1, false);
        if (r.present()) {
            if (const auto capacity = capacityFromStorageInfo(r.text))
                settings.set(card.driveSize, *capacity);
        }
    }
    // Only an empty drive name is filled in; an existing one survives a new binding.
    if (settings.get(card.driveName).isEmpty())
        settings.set(card.driveName, name);
}

QString MtpStorages::androidStorage1() const {
    return ctx_.settings().get(core::keys::Card1MTPName);
}

QString MtpStorages::androidStorage2() const {
    return ctx_.settings().get(core::keys::Card2MTPName);
}

bool MtpStorages::isAndroid() const {
    return ctx_.settings().get(core::keys::Mtpdevice);
}

void MtpStorages::refreshStoragesRaw(bool populate) {
    // Tested before queueing; getMTPDevicesAndpopulate tests again once the job runs, in case a
    // batch began meanwhile.
    if (shared_.mtpBatchBusy)
        return;
    // On "variables", then "mtp": the order every holder of both keeps.
    runAndWait(ctx_.queues().variables(), [this, populate] {
        const MtpReply r = populate ? getMTPDevicesAndpopulate(true) : getMTPDevices();
        if (!r.present()) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("MTP resd storages raw returned nil, so keeping it as is."));
            return;
        }
        // Held just for the assignment, so getStoragesRaw does not wait for the client.
        std::lock_guard lock(rawMutex_);
        storagesRaw_ = r.text;
    });
}

void MtpStorages::ReadStoragesRaw() {
    // Only this variant depends on the setting; the forced ones read regardless.
    if (!isAndroid())
        return;
    refreshStoragesRaw(false);
}

void MtpStorages::ForceReadStoragesRaw() {
    refreshStoragesRaw(false);
}

void MtpStorages::ForceReadStoragesRawWithSetDevices() {
    refreshStoragesRaw(true);
}

QString MtpStorages::getStoragesRaw() const {
    std::lock_guard lock(rawMutex_);
    return storagesRaw_.value_or(QString());
}

} // namespace player::mtp
