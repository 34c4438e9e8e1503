/*
 * Lets the user choose which card or MTP storage serves each side of the player, and tells the USB
 * hand-over when a saved player's card is mounted or unmounted. A choice writes the side's
 * settings, saves them and redraws the split; a chosen volume is also recorded under its mount
 * path with the player in use. Mount and unmount notices later look that record up by the same
 * path and compare the card's UUID before a player is handed over. Giving up a side clears its
 * settings and moves the cutoff to one end.
 */
#include "player/driveselection.h"

#include "platform/bookmarkdata.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "player/mtp/mtpstorages.h"

#include <QFile>

#include <sys/statvfs.h>

namespace player {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

// Not empty on purpose: DriveNames replaces an empty MTP name with its own sentinel, while this
// one stays in the settings as written.
const QString DriveSelection::kUnknownMtpLocation = QStringLiteral("_unknown+mtp+location_selected");

namespace {
core::Alert alertOf(const QString& message, const QString& text, const QString& button) {
    core::Alert a;
    a.message = message;
    a.informativeText = text;
    a.buttons = {button};
    return a;
}

// Path components as the panel counts them: "/" first, then each name.
QStringList components(const QString& path) {
    QStringList out{QStringLiteral("/")};
    // Empty parts are skipped, so "/media/CARD1/" and "/media/CARD1" both give "/", "media",
    // "CARD1" and compare equal.
    for (const QString& c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        out << c;
    return out;
}
} // namespace

// Only references and the storages pointer are kept, so the parts passed in must outlive this
// object. The pointer may be null; chooseMtpStorage then does nothing.
DriveSelection::DriveSelection(core::AppContext& ctx, DriveNames& names, platform::MountTable& mounts,
                               SavedDrives& saved, mtp::MtpStorages* storages, const DriveLinks& links)
    : ctx_(ctx), names_(names), mounts_(mounts), saved_(saved), storages_(storages), links_(links) {}

// The lock and the note belong to this entry point; selectDrive itself asks for neither. A note of
// one character or less counts as no note.
void DriveSelection::selectFirstDriveName() {
    core::Settings& s = ctx_.settings();
    if (s.get(core::keys::ConfigLocked))
        return;
    const QString note = s.get(core::keys::FirstCardSelectMessage);
    if (note.size() > 1 && ctx_.ui())
        ctx_.ui()->runAlert(alertOf(QStringLiteral("Please Note"), note, QStringLiteral("OK")));
    selectDrive(1);
}

void DriveSelection::selectSecondDriveName() {
    core::Settings& s = ctx_.settings();
    if (s.get(core::keys::ConfigLocked))
        return;
    const QString note = s.get(core::keys::SecondCardSelectMessage);
    if (note.size() > 1 && ctx_.ui())
        ctx_.ui()->runAlert(alertOf(QStringLiteral("Please Note"), note, QStringLiteral("OK")));
    selectDrive(2);
}

// The Mtpdevice setting decides between the storage list and the folder panel. Other sides are
// turned away here, so the code below can take the other side to be 2 for 1, and 1 for 2.
void DriveSelection::selectDrive(int side) {
    if (side != 1 && side != 2)
        return;
    // The MTP reads keep the main loop turning; a second press meanwhile must not start a second
    // choice inside the first.
    if (choosing_)
        return;
    choosing_ = true;
    if (ctx_.settings().get(core::keys::Mtpdevice))
        chooseMtpStorage(side);
    else
        chooseVolume(side);
    choosing_ = false;
}

// Reads the cutoff afresh from the settings, so callers must store a new one first. The slider
// runs the opposite way to the cutoff: cutoff 0 sets it to 26, cutoff 10 to 16 and cutoff 26 to 0.
void DriveSelection::refreshSplit(bool slider, bool images) {
    const int cutoff = static_cast<int>(ctx_.settings().get(core::keys::Cutoff));
    links_.screen().updateDistributionWithValue(cutoff);
    if (slider)
        ctx_.board().setSplit(26 - cutoff);
    if (images)
        links_.screen().updateDapIcon();
}

// Changes the settings in memory only; the callers save them and redraw the split.
void DriveSelection::giveUpSide(int side, bool mtp) {
    core::Settings& s = ctx_.settings();
    const core::CardKeys card = core::cardKeys(side);
    if (mtp)
        s.set(card.mtpName, kUnknownMtpLocation);
    s.set(card.driveName, QString());
    s.clear(card.driveSize);
    s.clear(card.driveNameAccessData);
    // The cutoff goes to the end that leaves the other side in use: 0 when side 1 is given up, 26
    // when side 2 is.
    s.set(core::keys::Cutoff, side == 1 ? 0 : 26);
}

void DriveSelection::chooseMtpStorage(int side) {
    core::UiPort* ui = ctx_.ui();
    if (!ui || !storages_)
        return;
    // Without a connected device the user may still pick a card in a reader. Button 0 goes on to
    // the folder panel for this one choice, and the Mtpdevice setting stays as it is.
    if (!storages_->getMTPStorages()) {
        core::Alert alert;
        alert.message = QStringLiteral("Your Android Based DAP is not connected.");
        alert.informativeText = QStringLiteral("Your DAP is not connected via USB.\n\nIf you are connecting "
                                               "your storage cards directly to this computer "
                                               "using a USB Drive reader, please click continue to "
                                               "select...\n\nIf not, please Cancel, reconnect tyour "
                                               "Android based DAP and try again...\n\nSee the Quiven manual "
                                               "for more information on syncing directly "
                                               "to your storage cards outside of your DAP.");
        alert.buttons = {QStringLiteral("Select directly"), QStringLiteral("Cancel")};
        alert.icon = core::AlertIcon::Informational;
        if (ui->runAlert(alert) == 0)
            chooseVolume(side);
        return;
    }
    const QString prompt = ctx_.settings().get(core::cardKeys(side).selectPrompt);
    for (;;) {
        // Read again on each pass, so that a re-read of the device shows up in the buttons.
        const QStringList names = storages_->getMTPStorageAreas();
        core::Alert alert;
        alert.message = QStringLiteral("Which Storage Area?");
        alert.informativeText =
            prompt != QLatin1String("none") && prompt != QLatin1String("skip")
                ? QStringLiteral("Below are the names of ther various storage areas that Android is "
                                 "reporting.\n\n     ") +
                      prompt + QLatin1Char('\n')
                : QStringLiteral(
                      "Please select which storage ares on your DAP that you want Quiven to use.\nBelow "
                      "are the names Android is reporting:");
        // The two extra buttons go into the alert's list and not into names, so names.size() stays
        // the index of the re-read button. With two storages, answers 0 and 1 choose one, 2 reads
        // again and 3 cancels.
        alert.buttons = names;
        alert.buttons << QStringLiteral("Re-read DAP Drives") << QStringLiteral("Cancel");
        alert.icon = core::AlertIcon::Informational;
        const int answer = ui->runAlert(alert);
        if (answer >= 0 && answer < names.size()) {
            // The name, the capacity from "storage-info" and, for a side without a volume name,
            // that name too.
            if (side == 1)
                storages_->setAndroidStorage1(names.at(answer));
            else
                storages_->setAndroidStorage2(names.at(answer));
            refreshSplit(false, false);
            ctx_.settings().saveDef();
            return;
        }
        if (answer == names.size()) {
            storages_->getMTPStorages();
            continue;
        }
        // Cancel, or an answer outside the buttons, gives the side up instead of keeping the
        // earlier storage.
        giveUpSide(side, true);
        refreshSplit(true, true);
        ctx_.settings().saveDef();
        return;
    }
}

// "none" and "skip" are stored in place of a prompt and must not be shown as one.
QString DriveSelection::panelHint(const QString& prompt) {
    return prompt == QLatin1String("none") || prompt == QLatin1String("skip") ? QString() : prompt;
}

void DriveSelection::chooseVolume(int side) {
    core::UiPort* ui = ctx_.ui();
    if (!ui)
        return;
    core::Settings& s = ctx_.settings();
    const QString prompt = s.get(core::cardKeys(side).selectPrompt);
    const bool option = ui->optionKeyHeld();
    // Set before the panel opens, because panelShouldEnableURL reads it while the user browses.
    // The check of the chosen path further down reads it again.
    folderPickerRestricted_.store(!option);
    const QString base = names_.basePath();

    core::OpenPanel panel;
    panel.title = QStringLiteral("Click on the drive you want to use...");
    panel.prompt = QStringLiteral("Use this drive");
    panel.startFolder = option ? QStringLiteral("/") : base;
    panel.hint = panelHint(prompt);
    panel.shouldEnable = [this](const QString& path) { return panelShouldEnableURL(path); };
    const QString path = ui->chooseFolder(panel);

    // The file-system number on this system is the card's UUID, read from the mount at the path.
    const auto mount = path.isEmpty() ? std::nullopt : mounts_.mountAt(path);
    // Empty when nothing is mounted at the path or the card has no UUID. The bookmark then gets no
    // key of its own and is kept only with the side and the saved record.
    const QString uuid = mount ? mounts_.volumeIdentity(*mount).uuid : QString();
    const QString bookmarkKey = uuid.isEmpty() ? QString() : QStringLiteral("bookmark_") + uuid;

    // An empty path means that no folder was chosen. While the tutorial is open this ends the
    // choice quietly; otherwise the user is asked whether to drop the drive.
    if (path.isEmpty()) {
        if (links_.desktop().tutorialShowing())
            return;
        core::Alert ask;
        ask.message = QStringLiteral("Remove this drive?");
        ask.informativeText =
            QStringLiteral("Do you want to remove this drive from Quiven's configuration or just cancel?");
        ask.buttons = {QStringLiteral("Remove Drive"), QStringLiteral("Cancel")};
        if (ui->runAlert(ask) != 0)
            return;
        // The record must go before giveUpSide runs: its key is the mount path, which is put
        // together from the drive name that giveUpSide clears. Passing true skips the MTP name, so
        // the answer is a path even for an MTP player.
        if (names_.dapMountedShortDrive(side).size() > 1)
            removeSavedDriveDataFor(names_.dapMountedDrive(side, true));
        giveUpSide(side, false);
        s.saveDef();
        refreshSplit(true, true);
        return;
    }
    // With the Option key held the restriction is off, and a folder outside the mount base is
    // accepted too.
    if (folderPickerRestricted_.load() && !isValidQuivenVolume(path)) {
        ui->runAlert(alertOf(QStringLiteral("Please select a drive"),
                             QStringLiteral("You must select a mounted drive in your system..."),
                             QStringLiteral("Continue")));
        return;
    }
    // The other side already on this volume: a sync of both would delete each side's music as
    // the other's. A card reader takes both cards in turn at one place, so there it is allowed.
    const int other = side == 1 ? 2 : 1;
    // A side without a volume name is passed as an empty root, since dapMountedDrive would answer
    // with the bare base folder, which is no card.
    const QString otherRoot =
        names_.dapMountedShortDrive(other).isEmpty() ? QString() : names_.dapMountedDrive(other, true);
    if (!s.get(core::keys::SingleDriveSyncMode) && isSameVolume(mounts_, path, otherRoot)) {
        ui->runAlert(alertOf(QStringLiteral("Card 1 and card 2 are the same card"),
                             platform::fmt(QStringLiteral("%@ is already card %d. Choose another card for card "
                                                          "%d, or move the split so that one card takes "
                                                          "every track."),
                                           path, other, side),
                             QStringLiteral("OK")));
        return;
    }
    // The library's own music on the card is never touched by a sync, but the user should know
    // that the player's copies will sit beside it.
    if (const qint64 tracks = links_.library().libraryTracksOn(path); tracks > 0)
        ui->runAlert(alertOf(QStringLiteral("Please Note"),
                             platform::fmt(QStringLiteral("%@ holds the music files of %lld tracks of your "
                                                          "library. Quiven never moves, deletes or writes "
                                                          "over them; the player's copies of the tracks take "
                                                          "room on the card beside them."),
                                           path, tracks),
                             QStringLiteral("OK")));
    // Cuts after the last slash: "/media/CARD1" gives the name "CARD1" and the folder "/media/".
    // The folder keeps its slash because DriveNames joins the two without adding one.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QString folderPart = path.left(slash + 1);

    const core::CardKeys card = core::cardKeys(side);
    struct statvfs fs {};
    s.set(card.driveName, name);
    // This is the card's whole capacity, not its free room: f_blocks counts units of f_frsize
    // bytes, so 7,812,500 blocks of 4,096 bytes make 32,000,000,000. Both factors are widened
    // first so that the product is worked out in 64 bits. If the call fails the size is cleared,
    // or the previous card's would remain.
    if (::statvfs(QFile::encodeName(path).constData(), &fs) == 0)
        s.set(card.driveSize, static_cast<qint64>(fs.f_blocks) * static_cast<qint64>(fs.f_frsize));
    else
        s.clear(card.driveSize);
    s.set(core::keys::PathPartOfDriveName, folderPart);
    // Saved before the bookmark is made, so the chosen drive stands even if that step fails.
    s.saveDef();

    QString error;
    if (const auto data = platform::makeVolumeBookmarkData(path, uuid, &error)) {
        s.set(card.driveNameAccessData, *data);
        // A card with a UUID has its bookmark stored under that UUID as well, apart from the side
        // it serves.
        if (!bookmarkKey.isEmpty())
            ctx_.defaults().setValue(bookmarkKey, *data);
        s.saveDef();
        const QString code = s.dapCode();
        // The player's code is used only when it is longer than one character; otherwise its type
        // names the player in the record.
        const QString player = code.size() > 1 ? code : s.dapType();
        const qint64 activeVendor = links_.usb().activeDapVendorID();
        const qint64 activeProduct = links_.usb().activeDapProductID();
        // Keyed by the path the card is mounted at, the one its mount notices will carry.
        QString unsaved;
        // The player active in multi-player mode comes first. Its identifiers are 0 when there is
        // none, and then those in the settings are recorded. A record that can't be written is
        // reported with the file and the reason, but the choice stays.
        if (!saved_.record(
                path, player, *data, activeVendor > 0 ? activeVendor : s.get(core::keys::VendorID),
                activeProduct > 0 ? activeProduct : s.get(core::keys::ProductID), &unsaved))
            ctx_.storageNotices().notSaved(saved_.file(), unsaved);
    } else {
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Error getting a sandbox key: %{public}@"),
              error);
    }
    s.set(card.driveName, name);
    refreshSplit(false, false);
    s.saveDef();
}

// Looks for the base anywhere in the path, not only at its start. An empty base is left out
// because every path contains the empty string, which would let any folder pass.
bool DriveSelection::isValidQuivenVolume(const QString& path) const {
    const QString base = names_.basePath();
    return path.contains(QLatin1String("SMVolumes")) || (!base.isEmpty() && path.contains(base));
}

bool DriveSelection::panelShouldEnableURL(const QString& path) const {
    if (!folderPickerRestricted_.load())
        return true;
    // The folders under which cards are mounted take the place of "/Volumes": the folders on the
    // way there, the base, each card's root, its "sdcard1" to "sdcard4" folders and the folders
    // of a ".SMVolumes" folder.
    const QStringList b = components(names_.basePath());
    // With the base "/media/", k is 2. "/media/CARD1" has 3 components and is enabled,
    // "/media/CARD1/sdcard1" has 4 and is enabled by its name, while "/media/CARD1/Music" is not.
    const QStringList p = components(path);
    const qsizetype k = b.size();
    const qsizetype shared = std::min(k, p.size());
    // Only the length both paths have is compared, so the parents of the base pass and the user
    // can walk down to it. "/home" differs from "/media" at the second component and is refused.
    if (p.mid(0, shared) != b.mid(0, shared))
        return false;
    if (p.size() <= k + 1)
        return true;
    if (p.size() == k + 2) {
        static const QStringList cards = {QStringLiteral("sdcard1"), QStringLiteral("sdcard2"),
                                          QStringLiteral("sdcard3"), QStringLiteral("sdcard4")};
        return cards.contains(p.at(k + 1));
    }
    return p.size() == k + 3 && p.at(k + 1) == QLatin1String(".SMVolumes");
}

// The saved file is keyed by mount path, so this must be given the path the card was recorded
// under. A failure is shown to the user as a storage notice.
void DriveSelection::removeSavedDriveDataFor(const QString& mountPath) {
    QString error;
    if (!saved_.removeSavedDriveDataFor(mountPath, &error))
        ctx_.storageNotices().notSaved(saved_.file(), error);
}

bool DriveSelection::savedCardMatches(const SavedDrives::Entry& entry,
                                      const std::optional<platform::VolumeIdentity>& id,
                                      const QString& path) const {
    const auto chosen = platform::readBookmarkData(entry.sandbox);
    // A choice that recorded no UUID (a card without one, an older choice) matches by path.
    if (!chosen || chosen->uuid.isEmpty())
        return true;
    // When the choice recorded a UUID, a card whose identity is unknown is refused just like a
    // different card, since another card may be mounted at the same path.
    if (id && id->uuid == chosen->uuid)
        return true;
    platform::systemLog(
        QStringLiteral("The card at %@ is not the card saved for %@; its player is not switched to."), path,
        entry.player);
    return false;
}

// Shared by mounting and unmounting, so both apply the same tests: multi-player mode on, a record
// for the path, a player name in it, and a matching card. No value means that nothing is handed
// over.
std::optional<UsbIdentity>
DriveSelection::savedPlayer(const QString& devicePath,
                            const std::optional<platform::VolumeIdentity>& id) const {
    if (!ctx_.settings().get(core::keys::MultiDAP) || devicePath.isEmpty())
        return std::nullopt;
    const auto entry = saved_.entryFor(devicePath);
    if (!entry)
        return std::nullopt;
    platform::systemLog(QStringLiteral("DAP: %@ with PID: %@  VID: %@"), entry->player, entry->productId,
                        entry->vendorId);
    if (entry->player.isEmpty() || !savedCardMatches(*entry, id, devicePath))
        return std::nullopt;
    // The identifiers are stored as text; toLongLong gives 0 for text that isn't a number. The
    // serial is left empty.
    return UsbIdentity{entry->productId.toLongLong(), entry->vendorId.toLongLong(), entry->player, QString()};
}

void DriveSelection::mediaMounted(const QString& devicePath, int mountId) {
    if (!ctx_.settings().get(core::keys::MultiDAP))
        return;
    std::optional<platform::VolumeIdentity> id;
    // By the time a notice is handled another card may be mounted at the path. The table's entry
    // is used only if its mount id is the notice's; otherwise the identity already known for that
    // id is taken. A negative id accepts whatever is mounted there now.
    if (const auto entry = mounts_.mountAt(devicePath); entry && (mountId < 0 || entry->mountId == mountId))
        id = mounts_.volumeIdentity(*entry);
    else if (mountId >= 0)
        id = mounts_.knownIdentity(mountId);
    if (const auto player = savedPlayer(devicePath, id); player)
        links_.usb().usbDeviceArrived(*player);
}

void DriveSelection::mediaUnmounted(const QString& devicePath, int mountId) {
    if (!ctx_.settings().get(core::keys::MultiDAP))
        return;
    // The card is gone: only what was probed while it was mounted can say which card it was.
    const auto id = mountId >= 0 ? mounts_.knownIdentity(mountId) : std::nullopt;
    // Without a known identity, a record that holds a UUID doesn't match and no removal is passed
    // on; a record without one still matches by its path.
    if (const auto player = savedPlayer(devicePath, id); player)
        links_.usb().usbDeviceRemoved(*player);
}

} // namespace player
