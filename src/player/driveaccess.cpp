/*
 * Opens and closes a side's drive through stored bookmarks, keeping the resolved URL and a count
 * of opens for each side. An unlock runs firstUnit on "lockr"; if the returned Step asks for it,
 * the warning is shown with the queue free, and secondUnit then tries what the drive choice has
 * stored. An attempt that gets as far as the side's own bookmark ends in openStoredURL, which
 * raises the count that quivenLockSandboxDrive lowers. mutex_ guards the URLs of sides 1 and 2,
 * and the counts are atomic, so other threads can read both without waiting for "lockr".
 */
#include "player/driveaccess.h"

#include "platform/bookmarkdata.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

namespace player {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

// All five arguments are kept as references and must outlive this object.
DriveAccess::DriveAccess(core::AppContext& ctx, DriveNames& names, MountChecks& checks,
                         platform::MountTable& mounts, const DriveLinks& links)
    : ctx_(ctx), names_(names), checks_(checks), mounts_(mounts), links_(links) {}

QUrl DriveAccess::sideAccessURL(int side) const {
    if (side == 100)
        return links_.library().additionalFolderURL();
    // Taken after side 100 has been dealt with, so the library is not called with mutex_ held. The
    // URL is returned as a copy, and an unknown side gives an empty one.
    std::lock_guard lock(mutex_);
    return side == 1 ? url1_ : side == 2 ? url2_ : QUrl();
}

void DriveAccess::setURL(int side, const QUrl& url) {
    if (side == 100) {
        links_.library().setAdditionalFolderURL(url);
        return;
    }
    std::lock_guard lock(mutex_);
    if (side == 1)
        url1_ = url;
    else if (side == 2)
        url2_ = url;
}

int DriveAccess::sideUnlockCount(int side) const {
    return side == 1 ? count1_.load() : side == 2 ? count2_.load() : side == 100 ? count100_.load() : 0;
}

QByteArray DriveAccess::storedData(int side) const {
    // Any side but 1 and 2 gets the additional-files key, so callers must sort out unknown sides
    // first. firstUnit does so, and secondUnit runs only for sides 1 and 2.
    const core::DataKey key = side == 1 || side == 2 ? core::cardKeys(side).driveNameAccessData
                                                     : core::keys::AdditionalFilesAccessData;
    return ctx_.settings().get(key);
}

// error may be null, as secondUnit passes it when the reason is of no interest.
std::optional<QUrl> DriveAccess::resolve(const QByteArray& data, QString* error) {
    if (const auto path = platform::resolveBookmarkData(data, error, &mounts_))
        return QUrl::fromLocalFile(*path);
    return std::nullopt;
}

QString DriveAccess::cachedUnlock(const QByteArray& data) {
    QString error;
    return resolve(data, &error) ? QString() : error;
}

// Tries four ways in order and stops at the first that settles the answer. Only the fourth stores
// a URL and raises the count; success by the other three leaves both as they were. A failure in
// the first is logged and the next is tried.
DriveAccess::Step DriveAccess::firstUnit(int side) {
    // 1. The bookmark stored for the file system now at the side's root.
    const QString root = names_.dapMountedDrive(side);
    if (checks_.isVolumeMounted(root)) {
        const QString number = mounts_.volumeIdentityAt(root).uuid;
        if (!number.isEmpty()) {
            // This bookmark is filed under the file system's identity, not under the side, so a
            // card is found whichever side it is mounted for.
            const QByteArray data = ctx_.defaults().value(QStringLiteral("bookmark_") + number).toByteArray();
            if (!data.isEmpty()) {
                QString error;
                const auto url = resolve(data, &error);
                if (!url)
                    logTo(LogChannel::General, LogLevel::Error,
                          QStringLiteral("Initial sandbox unlock not available: %@"), error);
                else if (ctx_.bookmarks().unlockBookmark(*url))
                    return {true};
                else
                    logTo(LogChannel::General, LogLevel::Error,
                          QStringLiteral("MacOS refused to unlock: %@ %@"), number, *url);
            }
        }
    }
    // 2. MTP storages need nothing opened.
    if (ctx_.settings().get(core::keys::Mtpdevice) && side < 5)
        return {true};
    // 3. Already open.
    if ((side == 1 && count1_.load() >= 1) || (side == 2 && count2_.load() >= 1))
        return {true};
    // 4. The side's own stored bookmark.
    if (side != 1 && side != 2 && side != 100)
        return {false};
    const QByteArray data = storedData(side);
    // Cleared before anything can fail, so that after a failure quivenLockSandboxDrive does not
    // find the URL of an earlier unlock and close that.
    setURL(side, QUrl());
    // With nothing stored the answer is a plain false, without warning or drive choice; those are
    // for a bookmark that exists but fails.
    if (data.isEmpty()) {
        if (side == 100)
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("There is no stored SandBox data entitlement saved for additional files"));
        else
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("There is no stored SandBox data entitlement saved for Drive %d"), side);
        return {false};
    }
    QString error;
    const auto url = resolve(data, &error);
    if (!url) {
        // A card asks for the warning and a second unit. Side 100 has no drive choice, so it is
        // logged and goes on with the empty URL, which openStoredURL turns into a plain failure.
        setURL(side, QUrl());
        if (side != 100)
            return {false, true, true};
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Critical error trying to access Sandbox for additonal files code: %{public}@"),
              error);
    } else {
        setURL(side, *url);
    }
    return openStoredURL(side);
}

DriveAccess::Step DriveAccess::secondUnit(int side) {
    // The choice may have stored fresh data; an error now is not reported.
    const auto url = resolve(storedData(side), nullptr);
    // If the new data does not resolve either, the empty URL makes openStoredURL fail. That never
    // asks for another round, so one unlock warns at most twice.
    setURL(side, url.value_or(QUrl()));
    return openStoredURL(side);
}

// Opens the URL that setURL left for the side. The caller must have limited side to 1, 2 or 100,
// because the count at the end takes any other number for 100. On an empty URL only side 2 asks
// for a warning; on a refused unlock both cards do, and side 100 never does.
DriveAccess::Step DriveAccess::openStoredURL(int side) {
    const QUrl url = sideAccessURL(side);
    if (url.isEmpty()) {
        if (side == 100)
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Bogus stored SandBox entitlement saved for additional files"));
        else
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Bogus stored SandBox entitlement saved for Drive %d"), side);
        return {false, side == 2};
    }
    // The count rises only after this succeeds, so a refused unlock leaves it unchanged.
    if (!ctx_.bookmarks().unlockBookmark(url)) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("Failed to ask for access to the security scoped bookmark"));
        return {false, side != 100};
    }
    (side == 1 ? count1_ : side == 2 ? count2_ : count100_).fetch_add(1);
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Done unlocking %d"), side);
    return {true};
}

void DriveAccess::warnFromCaller(int side) {
    // Blocks until the alert and the drive choice are over, so the second unit reads what the
    // choice stored. It must not be called from a unit on "lockr", which the main thread may be
    // waiting for.
    platform::mainSync([this, side] { warnAboutSandboxAccessForSide(side); });
}

// For a card whose bookmark no longer resolves, firstUnit returns false with warn and again set,
// the user is warned and chooses the drive, and secondUnit's answer is returned. Without a warning
// the first answer stands.
bool DriveAccess::unlockSandboxDrive(int side) {
    platform::SerialQueue& lockr = ctx_.queues().lockr();
    const Step first = lockr.syncResult([&] { return firstUnit(side); });
    if (!first.warn)
        return first.answer;
    // "lockr" is free while the warning and the drive choice run.
    warnFromCaller(side);
    // A bookmark that resolved but was refused comes here with warn alone: the user has been
    // asked, yet this call still answers false, and the new choice is left for a later unlock.
    if (!first.again)
        return first.answer;
    const Step second = lockr.syncResult([&] { return secondUnit(side); });
    if (second.warn)
        warnFromCaller(side);
    return second.answer;
}

void DriveAccess::quivenLockSandboxDrive(int side) {
    // Uses the same queue as the unlock units, so a close cannot fall in the middle of one. Each
    // return below leaves only this block.
    ctx_.queues().lockr().sync([&] {
        // The bound of 5 keeps side 100 out: the additional music folder is closed in MTP mode
        // too.
        if (ctx_.settings().get(core::keys::Mtpdevice) && side < 5) {
            logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Using MTP so we are ignoring lock"));
            return;
        }
        if (side != 1 && side != 2 && side != 100)
            return;
        const QUrl url = sideAccessURL(side);
        // Nothing was opened under this side's URL, so the count is left alone as well.
        if (url.isEmpty()) {
            if (side == 100)
                logTo(LogChannel::General, LogLevel::Info,
                      QStringLiteral("No sandbox bookmark for %d - Additional Files"), side);
            else
                logTo(LogChannel::General, LogLevel::Info,
                      QStringLiteral("Unable to access sandbox unlocked bookmark for %d"), side);
            return;
        }
        // The URL stays set and the count falls by one. Side 100, unlocked twice from its stored
        // bookmark, goes from 2 to 1 here and reaches 0 with another call.
        ctx_.bookmarks().quivenLockBookmark(url);
        (side == 1 ? count1_ : side == 2 ? count2_ : count100_).fetch_sub(1);
    });
}

// The early returns skip the drive choice as well as the alert: in single-drive mode, for side 100
// and for a side without a drive name, nothing is asked.
void DriveAccess::warnAboutSandboxAccessForSide(int side) {
    const core::Settings& settings = ctx_.settings();
    if (settings.get(core::keys::SingleDriveSyncMode))
        return;
    if (side != 1 && side != 2)
        return;
    const QString name = names_.dapMountedShortDrive(side);
    if (name.isEmpty())
        return;
    // Without an interface only the alert is left out; the drive choice below still runs if one
    // was set.
    if (core::UiPort* ui = ctx_.ui()) {
        core::Alert alert;
        alert.message = platform::fmt(QStringLiteral("The system has denied Quiven access to %@"), name);
        alert.informativeText = platform::fmt(
            side == 1 ? QStringLiteral(
                            "It is likely that %@ has been formatted, ejected or otherwise changed, so the "
                            "system will not let Quiven have access.\n\nIn a moment, Quiven will ask you for "
                            "access again - please grant access by reselecting %@")
                      : QStringLiteral(
                            "It is likely that %@ has been formatted or otherwise changed, so the system will "
                            "not let Quiven have access.\n\nIn a moment, Quiven will ask you for access "
                            "again - please grant access by reselecting %@"),
            name, name);
        alert.buttons = {QStringLiteral("OK")};
        alert.icon = core::AlertIcon::Warning;
        // Comes before the drive choice because its text announces that the question for access
        // follows.
        ui->runAlert(alert);
    }
    if (selectDrive_)
        selectDrive_(side);
}

} // namespace player
