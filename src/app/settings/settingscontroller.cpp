/*
 * Moves values between the stored settings, the settings form and the main window's status board.
 * Settings notices redraw the form, through setUIFromDefaults for a full load and showSetting for
 * a single value. Edits come in through changed, which picks a rule by key; a rule may correct the
 * value, store it, empty the side databases or start a recalculation. The form is optional, so
 * code that touches it tests view_ first. Changes that would empty the databases are refused while
 * a job has claimed them, and setConfig applies the lock to the form and the board alike.
 */
#include "app/settings/settingscontroller.h"
#include "app/settings/settingswindow.h"

#include "core/numbertext.h"
#include "core/sidedatabases.h"
#include "library/library.h"
#include "media/albumartcache.h"
#include "media/sortordertables.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "player/knownplayers.h"
#include "player/mtp/mtptransfers.h"
#include "player/playerimages.h"
#include "player/playermenu.h"
#include "services/scriptspresence.h"
#include "services/serviceaccess.h"
#include "sync/cardsplit.h"
#include "sync/sizecalculation.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Covers smaller than this are kept from being asked for: the thumbnail code needs a positive
// width, and a handful of pixels is never what a player shows.
constexpr int kSmallestArtSize = 51;
// Larger typed sizes are brought down to this width by artSizeRule.
constexpr int kLargestArtSize = 4096;
// Replaces a typed size of zero or less, which is treated as no usable answer rather than as a
// very small cover.
constexpr int kDefaultArtSize = 1500;

void logGeneral(const QString& message) {
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Debug, message);
}

} // namespace

// Only the ASCII digits are kept, in their order, so "320 kbps" gives "320" and a text without
// digits gives an empty string.
QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

// These are the only sort keys sortDescritorHasChanged will store. The list is built at the first
// call and shared afterwards.
const QStringList& sortDescriptorTexts() {
    static const QStringList texts = {QStringLiteral("Artist"), QStringLiteral("Album"),
                                      QStringLiteral("Album Artist"), QStringLiteral("Name"),
                                      QStringLiteral("Genre"), QStringLiteral("Comments"),
                                      QStringLiteral("Composer")};
    return texts;
}

namespace {
// The order is part of the contract: a menu tag is the position here plus one, and both
// conversions below rely on it. Moving an entry would change what existing tags select.
const QStringList& lineEnds() {
    static const QStringList codes = {QStringLiteral("n"), QStringLiteral("nr"), QStringLiteral("r"),
                                      QStringLiteral("rn")};
    return codes;
}
} // namespace

// Tag 2 gives "nr". A tag outside 1 to 4 gives an empty string, which playlistEolCharacterRule
// takes as "leave the setting alone".
QString playlistEolForTag(int tag) {
    return tag >= 1 && tag <= 4 ? lineEnds().at(tag - 1) : QString();
}

// The inverse of playlistEolForTag: "rn" stands at index 3 and gives 4, while an unknown code
// gives -1.
int tagForPlaylistEol(const QString& code) {
    const auto index = lineEnds().indexOf(code);
    return index < 0 ? -1 : static_cast<int>(index) + 1;
}

// Both notices capture this object, so the listener must not outlive it; the destructor removes it
// by the handle kept here. The window service is attached last, when the listener is already in
// place.
SettingsController::SettingsController(core::AppContext& ctx, ServiceAccess& services, SettingsWindowOwner* owner)
    : ctx_(ctx), services_(services), owner_(owner) {
    core::SettingsNotices notices;
    notices.loaded = [this] { setUIFromDefaults(); };
    notices.valueChanged = [this](const core::AnyKey& key) { showSetting(key); };
    settingsListener_ = ctx_.settings().addListener(std::move(notices));
    services_.attachSettingsWindow(*this);
}

// The token goes first: calls handed to the main thread by toggleSettings and closeSettings hold
// only a weak reference to it, and do nothing once it is gone.
SettingsController::~SettingsController() {
    alive_.reset();
    services_.detachSettingsWindow();
    ctx_.settings().removeListener(settingsListener_);
}

// Calls one of the owner's methods through a member pointer. Without an owner the step is only
// logged under its name, so the controller also works with no window owner behind it.
void SettingsController::runOwner(void (SettingsWindowOwner::*call)(), const char* step) const {
    if (owner_)
        (owner_->*call)();
    else
        logGeneral(platform::fmt(QStringLiteral("%@ skipped"), QString::fromLatin1(step)));
}

// Puts the stored value back into its control. Refused and corrected edits use this too, so that
// the form does not go on showing something that was not stored.
void SettingsController::showSetting(const core::AnyKey& key) {
    if (view_)
        view_->showSetting(ctx_.settings(), key);
}

QString SettingsController::manualExportTip() const {
    return platform::fmt(
        QStringLiteral("Put your own executable savemusicapplibrary.scpt in %@. Before each sync Quiven runs it "
                       "with the arguments exportLibraryAt and the path of the library file, waits for it to "
                       "end, and reads the library again. The scripts package does not include "
                       "this script: without it every sync stops with \"Error Exporting your Music Library\"."),
        ctx_.locations().scripts());
}

// Runs at each full load of the settings and again after a library or an additional folder is
// chosen. It can be repeated freely, as it sets every display from the stored values.
void SettingsController::setUIFromDefaults() {
    // The change limit and the music folder were put right by the settings before the notice.
    core::Settings& s = ctx_.settings();
    if (view_)
        view_->load(s);
    const bool native = services_.library().source.nativeAccess();
    if (native && view_)
        view_->hideForceChangesButton();
    core::StatusBoard& board = ctx_.board();
    board.setBarShown(core::StatusRow::Card1, false);
    board.setBarShown(core::StatusRow::Card2, false);

    // Native mode reads a library file too (its path stands in "defaultLibrary" once found); the
    // XML path of that mode is only a marker, which made "file:." of it.
    const QString libraryFile = native ? s.get(core::keys::DefaultLibrary)
                                       : services_.library().source.libraryXmlPath();
    // An empty or relative path leaves the library line of the form as it was.
    if (!libraryFile.isEmpty() && QFileInfo(libraryFile).isAbsolute()) {
        // The folder as a person reads and types paths here, not as a file URL.
        const QString folder = QFileInfo(libraryFile).path();
        logGeneral(platform::fmt(QStringLiteral("Setting path control to %{public}@"), folder));
        if (view_)
            view_->setLibrary(folder, native ? QStringLiteral("Default Music Library") : QFileInfo(folder).fileName(),
                              libraryFile);
    }
    const QUrl additional = services_.library().access.additionalFolderURL();
    if (additional.isValid() && !additional.isEmpty()) {
        QString shown = QUrl::fromPercentEncoding(additional.toEncoded());
        shown.remove(QStringLiteral("file://"));
        if (view_)
            view_->setAdditionalFolder(shown);
    }
    // Applies the stored lock as well, so loading locked settings closes an open settings window.
    setConfig();
    // The label beside the main window's status follows the transport, as the option does.
    board.setMtpShown(s.get(core::keys::Mtpdevice));

    const int cutoff = static_cast<int>(s.get(core::keys::Cutoff));
    services_.cardSplit().updateDistributionWithValue(cutoff);
    // The board's split runs opposite to the stored cutoff: a cutoff of 10 is shown as 16, and one
    // of 26 as 0.
    board.setSplit(26 - cutoff);
    services_.playerImages().updateDapIcon();
}

// The key must stand in a row that is also marked as an option; a row without the mark leaves the
// key to the other branches of changed.
bool SettingsController::isOption(const core::AnyKey& key) const {
    // The form's table marks its option rows: no control needs reading to know one.
    const std::vector<SettingBinding>& rows = SettingsWindow::bindings();
    return std::any_of(rows.begin(), rows.end(),
                       [&key](const SettingBinding& row) { return row.option && row.key == key; });
}

// Text fields whose contents are stored and saved on every change. Both changed and
// controlTextDidChange ask this, so a field added here is routed and stored without further code.
bool SettingsController::isDelegateText(const core::AnyKey& key) {
    static const core::AnyKey keys[] = {core::keys::SlashMode,         core::keys::PlaylistType,
                                     core::keys::DAPDirectory,      core::keys::PlaylistFolder,
                                     core::keys::NotifyEmailAddress, core::keys::Card1InternalName,
                                     core::keys::Card2InternalName};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// The order of the tests matters. An option that is also a flag has to be caught first, because
// the last branch would store it without the claim check and without emptying the side databases.
// A key that fits no branch is ignored.
void SettingsController::changed(const core::AnyKey& key, const QVariant& value) {
    if (isOption(key)) {
        optionTabItemChanged(key);
        return;
    }
    if (isDelegateText(key)) {
        controlTextDidChange(key, value.toString());
        return;
    }
    if (key == core::keys::PlayListEncoding)
        playListEncodingAction(value);
    else if (key == core::keys::Specialcharstriplevel)
        removeSpecialCharactersChanged(value);
    else if (key == core::keys::SortDescriptor)
        sortDescritorHasChanged(value);
    else if (key == core::keys::MostAllowedChangesSliderPosition)
        forceChangeSliderHasChanged(value.toInt());
    // A box with no rule of its own (start-up, syncing and ejecting on their own, the zoom) is
    // stored and saved at once.
    else if (key.type == core::KeyType::Flag)
        storeFlag(key, value.toBool());
    // The sort page's own box ("playlistIgnoreSortingTime") is wired by that page.
}

// True means the caller must give up its change; the refusal has then been logged under the given
// name. The claim is read once, so the test and the logged owner cannot disagree.
bool SettingsController::databasesClaimed(const QString& what) const {
    const core::DatabaseClaim claim = ctx_.syncState().databaseClaim();
    if (claim == core::DatabaseClaim::None)
        return false;
    // With None already handled, whatever is not a sync is reported as the artwork job.
    const QString owner = claim == core::DatabaseClaim::Sync ? QStringLiteral("a sync")
                                                             : QStringLiteral("the artwork embedding");
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                    QStringLiteral("%@ not changed: %@ is using the databases"), what, owner);
    return true;
}

void SettingsController::optionTabItemChanged(const core::AnyKey& sender) {
    core::Settings& s = ctx_.settings();
    // Emptying the databases under a sync or the artwork job would have it walk emptied tables
    // and end as if done: the change waits until the job is over.
    if (databasesClaimed(sender.string())) {
        // The user has already moved the control, so it is set back to the stored value.
        showSetting(sender);
        return;
    }
    // Must stay behind the claim check above. The databases are emptied before the new options are
    // stored.
    services_.sideDatabases().resetDBSilent();

    // Every option control is copied back, in the form's order: a control the program set without
    // a save is stored by the next click on any of them.
    for (const OptionValue& one : view_ ? view_->options() : SettingsOptions{})
        copyOption(sender, one);
    // One save covers the whole pass, including settings a rule changed besides its own.
    s.saveDef();
}

// Keys with a rule of their own are tested before the general flag and number cases, which would
// store them unchecked. The sender is the control that was clicked, and only the single-drive rule
// needs it.
void SettingsController::copyOption(const core::AnyKey& sender, const OptionValue& one) {
    core::Settings& s = ctx_.settings();
    const core::AnyKey& key = one.key;
    if (key == core::keys::SingleDriveSyncMode)
        singleDriveSyncModeRule(sender, one.value.toBool());
    else if (key == core::keys::Mtpdevice)
        mtpdeviceRule(one.value.toBool());
    else if (key == core::keys::CompressRate)
        compressRateRule(one.value.toString());
    else if (key == core::keys::TypeOfTranscode)
        typeOfTranscodeRule(one.value.toString());
    else if (key == core::keys::ArtSize)
        artSizeRule(one.value.toString());
    else if (key == core::keys::PlaylistEolCharacter)
        playlistEolCharacterRule(one.value.toString());
    else if (key == core::keys::MultiDAP)
        multiDAPRule(one.value.toBool());
    else if (key == core::keys::MultiDAPSerial)
        multiDAPSerialRule(one.value.toBool());
    else if (key.type == core::KeyType::Flag)
        s.setAnyValue(key, one.value.toBool());
    // A pop-up with no item selected keeps its setting.
    else if (one.value.isValid() && one.value.toInt() >= 0)
        s.setAnyValue(key, qint64(one.value.toInt()));
}

// Called for the single-drive row whichever option was clicked, but it stores the box only when
// the box itself was the one clicked. On other passes it can only switch the mode off, when the
// stored single-threaded setting is off.
void SettingsController::singleDriveSyncModeRule(const core::AnyKey& sender, bool on) {
    core::Settings& s = ctx_.settings();
    const auto& single = core::keys::SingleDriveSyncMode;
    const auto& threaded = core::keys::SingleThreaded;
    if (sender == single) {
        s.set(single, on);
        if (on) {
            s.set(threaded, true);
            showSetting(threaded);
        }
    }
    // Single-drive mode works the cards one at a time, so it needs single-threaded syncing.
    if (!s.get(threaded)) {
        s.set(single, false);
        showSetting(single);
    }
}

void SettingsController::mtpdeviceRule(bool on) {
    ctx_.settings().set(core::keys::Mtpdevice, on);
    ctx_.board().setMtpShown(on);
}

// "320 kbps" is stored as "320", and a text without digits as "256". The field is then rewritten,
// so the user sees the cleaned value.
void SettingsController::compressRateRule(const QString& text) {
    const QString digits = digitsOf(text);
    ctx_.settings().set(core::keys::CompressRate, digits.isEmpty() ? QStringLiteral("256") : digits);
    showSetting(core::keys::CompressRate);
}

void SettingsController::typeOfTranscodeRule(const QString& title) {
    core::Settings& s = ctx_.settings();
    // An empty title keeps the stored type. The fields below are still set from that type, and are
    // hidden for FLAC, a lossless format with no bit rate to choose.
    if (!title.isEmpty())
        s.set(core::keys::TypeOfTranscode, title);
    if (view_)
        view_->setRateFieldsShown(s.get(core::keys::TypeOfTranscode) != QLatin1String("FLAC"));
}

// Typing 9000 stores 4096, 20 stores 51, 0 stores 1500 and 600 stays 600. An empty field keeps the
// stored size.
void SettingsController::artSizeRule(const QString& text) {
    core::Settings& s = ctx_.settings();
    const qint64 before = s.get(core::keys::ArtSize);
    if (!text.isEmpty()) {
        qint64 size = core::leadingInteger(text);
        if (size > kLargestArtSize)
            size = kLargestArtSize;
        else if (size <= 0)
            size = kDefaultArtSize;
        else if (size < kSmallestArtSize)
            size = kSmallestArtSize;
        s.set(core::keys::ArtSize, static_cast<int>(size));
    }
    // Shows the size really stored, which also refills a field the user left empty.
    showSetting(core::keys::ArtSize);
    // Compares the stored sizes and not the typed text: typing 9000 while 4096 is stored changes
    // nothing, so the user is not asked about the artwork cache.
    if (s.get(core::keys::ArtSize) != before)
        services_.albumArtCache().askToResetArtworkCache();
}

void SettingsController::playlistEolCharacterRule(const QString& code) {
    // A pop-up item that stands for none of the line ends leaves it as it is.
    if (!code.isEmpty())
        ctx_.settings().set(core::keys::PlaylistEolCharacter, code);
}

// The serial box can be used only while several players are allowed; disabling it does not clear
// its stored value.
void SettingsController::multiDAPRule(bool on) {
    ctx_.settings().set(core::keys::MultiDAP, on);
    if (view_)
        view_->setMultiDapSerialEnabled(on);
}

void SettingsController::multiDAPSerialRule(bool on) {
    core::Settings& s = ctx_.settings();
    // Read whether the box is enabled or not.
    s.set(core::keys::MultiDAPSerial, on);
    // Depends on the two stored flags and not on this box, so unticking it can bring up the notice
    // as well.
    if (s.get(core::keys::MultiDAP) && !s.get(core::keys::WarnedMultiDAP))
        services_.playerMenu().notifyAboutMultiDaps();
}

// An invalid or negative tag means no item is selected, and the stored encoding stays.
void SettingsController::playListEncodingAction(const QVariant& tag) {
    if (tag.isValid() && tag.toInt() >= 0)
        ctx_.settings().set(core::keys::PlayListEncoding, qint64(tag.toInt()));
}

// Follows the same protocol as the options: refuse and restore the control while a job holds the
// databases, otherwise empty them before the new level is stored.
void SettingsController::removeSpecialCharactersChanged(const QVariant& tag) {
    const auto& key = core::keys::Specialcharstriplevel;
    if (databasesClaimed(key.string())) {
        showSetting(key);
        return;
    }
    services_.sideDatabases().resetDBSilent();
    if (tag.isValid() && tag.toInt() >= 0)
        ctx_.settings().set(key, qint64(tag.toInt()));
}

void SettingsController::storeFlag(const core::AnyKey& key, bool on) {
    ctx_.settings().setAnyValue(key, on);
    ctx_.settings().saveDef();
}

void SettingsController::removeOSXGarbageButtonClicked(bool on) {
    storeFlag(core::keys::RemoveOSXGarbage, on);
}

// A text outside the known sort keys is not stored. It then compares equal to the old value and
// ends here, as does picking the same key again, so neither costs a recalculation.
void SettingsController::sortDescritorHasChanged(const QVariant& text) {
    core::Settings& s = ctx_.settings();
    const QString before = s.get(core::keys::SortDescriptor);
    if (sortDescriptorTexts().contains(text.toString()))
        s.set(core::keys::SortDescriptor, text.toString());
    if (s.get(core::keys::SortDescriptor) == before)
        return;
    s.saveDef();
    // The card of every track follows the first letter of this key.
    services_.sizeCalculation().calculateAllSizes();
    forceASync();
}

// Each step of the slider doubles the limit, counted in units of 1024 * 1024 bytes: position 0
// gives 1,048,576 bytes and position 10 gives 1,073,741,824.
void SettingsController::forceChangeSliderHasChanged(int position) {
    core::Settings& s = ctx_.settings();
    const auto bytes = static_cast<qint64>(std::pow(2.0, position) * 1024.0 * 1024.0);
    if (view_)
        view_->setChangeLimitText(platform::fmt(QStringLiteral("Warn me when more than %@ will be changed."),
                                                core::sizeAsString(static_cast<quint64>(bytes))));
    // The limit and the slider position are stored together, so a reloaded form shows the position
    // the limit came from.
    s.set(core::keys::MostAllowedChanges, bytes);
    s.set(core::keys::MostAllowedChangesSliderPosition, position);
    s.saveDef();
}

// The key is tested again because this can be called without going through changed. The split
// display at the end is brought up to date for any key, stored here or not.
void SettingsController::controlTextDidChange(const core::AnyKey& key, const QString& text) {
    core::Settings& s = ctx_.settings();
    if (isDelegateText(key)) {
        QString value = text;
        // Only the slash mode is trimmed; the other fields are stored exactly as typed, spaces
        // included.
        if (key == core::keys::SlashMode) {
            value = text.trimmed();
            logGeneral(platform::fmt(QStringLiteral("Slashmode change to %{public}@"), value));
        } else if (key == core::keys::PlaylistFolder) {
            logGeneral(platform::fmt(QStringLiteral("Playlist folder change to %{public}@"), value));
        } else if (key == core::keys::PlaylistType) {
            logGeneral(platform::fmt(QStringLiteral("Playlist type change to %{public}@"), value));
        }
        s.setAnyValue(key, value);
        s.saveDef();
    }
    // The split display follows the names, but the field being typed in keeps what the user
    // typed: the player's name for a card may be "" here (one storage, paths ignored), and
    // writing that back at each keystroke would leave only the last letter typed.
    int typedIn = 0;
    if (key == core::keys::Card1InternalName)
        typedIn = 1;
    else if (key == core::keys::Card2InternalName)
        typedIn = 2;
    // The side being typed in is named here so that it can be left alone; 0 means that neither
    // card's name field is the source.
    services_.cardSplit().updateDistributionWithValue(static_cast<int>(s.get(core::keys::Cutoff)),
                                                      typedIn);
}

// The cleared values are saved before the message appears, and also when there is no interface to
// show it.
void SettingsController::clearWarningsButtonCLicked() {
    core::Settings& s = ctx_.settings();
    s.set(core::keys::IgnoredProductID, qint64(0));
    s.set(core::keys::IgnoredVendorID, qint64(0));
    s.set(core::keys::IgnoredDeviceName, QString());
    s.set(core::keys::HasWarnedAboutiTunesDupes, false);
    s.set(core::keys::HasWarnedAboutDSPMode, false);
    s.saveDef();
    core::Alert alert;
    alert.message = QStringLiteral("Warnings Cleared");
    alert.informativeText = QStringLiteral("Warnings have been cleared");
    alert.buttons = {QStringLiteral("Okay")};
    alert.icon = core::AlertIcon::Informational;
    if (core::UiPort* ui = ctx_.ui())
        ui->runAlert(alert);
}

void SettingsController::resetQuivenButtonPressed() {
    core::Alert alert;
    alert.message = QStringLiteral("Are you sure you want to reset?");
    alert.informativeText =
        QStringLiteral("Quiven will reset all settings and quit, allowing you to re-launch from scratch.");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    // Closed without an answer it keeps everything.
    alert.closedAnswer = 1;
    core::UiPort* ui = ctx_.ui();
    // Answers are button positions, so only 0, the OK button, resets. Without an interface nobody
    // can confirm, and nothing is reset.
    if (ui && ui->runAlert(alert) == 0)
        ctx_.settings().resetSettings();
}

void SettingsController::openDapList() {
    runOwner(&SettingsWindowOwner::openDapList, "openDapList");
}

// The selection reports no result here, so the form is reloaded whatever came of it.
void SettingsController::selectiTunesLibrary() {
    services_.library().location.selectiTunesLibrary();
    setUIFromDefaults();
}

void SettingsController::selectAdditionalFilesPressed() {
    services_.library().access.selectAdditionalFilesPressed();
    setUIFromDefaults();
}

void SettingsController::selectDapPopupButtonChanged(const std::optional<QString>& title) {
    services_.playerMenu().selectDapPopupButtonChanged(title);
}

void SettingsController::installScripts() {
    services_.scriptsPresence().scriptsInstallerButtonPressed();
}

void SettingsController::installEmailScripts() {
    services_.scriptsPresence().emailInstallButtonClicked();
}

void SettingsController::clearMTPSpeedCache() {
    services_.mtpTransfers().clearMTPSpeedCache();
}

void SettingsController::downloadDapListButtonClicked() {
    services_.knownPlayers().downloadDapListButtonClicked();
}

// The first tab can be opened in any state. With several players allowed and no player code yet,
// index 2 is refused; once a code is set, or in single-player mode, every index is accepted.
bool SettingsController::tabViewShouldSelectTabViewItem(int index) const {
    // In multi-player mode a player's settings can be edited only once the player is known.
    return !(ctx_.settings().get(core::keys::MultiDAP) && ctx_.settings().dapCode().isEmpty() &&
             index != 0);
}

void SettingsController::toggleSettings() {
    if (platform::isMainThread()) {
        toggleOnMainThread();
        return;
    }
    // The weak reference is copied into the call, because the member itself must not be read if
    // the controller has been destroyed by the time the call runs.
    std::weak_ptr<int> alive = alive_;
    platform::mainSync([this, alive] {
        if (alive.lock())
            toggleOnMainThread();
    });
}

void SettingsController::toggleOnMainThread() {
    core::Settings& s = ctx_.settings();
    // Without a player code the first tab is brought up, the one tabViewShouldSelectTabViewItem
    // accepts in every mode.
    if (s.dapCode().isEmpty() && view_)
        view_->showFirstTab();
    if (!view_ || !view_->isOpen()) {
        // These conditions bar only the opening; an open window can still be closed during a sync.
        // The database claim is tested last because a refusal there writes to the log.
        if (ctx_.syncState().isSyncing() || s.get(core::keys::ConfigLocked) ||
            databasesClaimed(QStringLiteral("Settings window")))
            return;
        if (view_)
            view_->openWindow();
        runOwner(&SettingsWindowOwner::positionSettingsWindow, "positionSettingsWindow");
        return;
    }
    // The form exists here: a missing one counts as closed and was dealt with above.
    view_->closeWindow();
    // In multi-player mode the settings belong to the known player and are saved as the window
    // closes. Without a player code there is no player to save them for.
    if (s.get(core::keys::MultiDAP) && !s.dapCode().isEmpty())
        s.saveDef();
}

// May be called from any thread: off the main thread it queues itself and returns at once, so the
// window can still be open when the caller goes on. A window already closed is left alone.
void SettingsController::closeSettings() {
    if (!platform::isMainThread()) {
        std::weak_ptr<int> alive = alive_;
        platform::mainAsync([this, alive] {
            if (alive.lock())
                closeSettings();
        });
        return;
    }
    if (view_ && view_->isOpen())
        view_->closeWindow();
}

void SettingsController::lockButtonClicked() {
    core::Settings& s = ctx_.settings();
    // With several players allowed and none connected, a lock would hold for all of them. The lock
    // is therefore forced off rather than flipped, and the board and form are brought in line
    // before the message explains why.
    if (s.get(core::keys::MultiDAP) && !services_.isPlayerConnected()) {
        s.set(core::keys::ConfigLocked, false);
        setConfig();
        s.saveDef();
        core::Alert alert;
        alert.message = QStringLiteral("Can not lock globally");
        alert.informativeText =
            QStringLiteral("You can not lock Quiven in multi DAP mode because you need to be able to app more "
                           "DAPs.\n\nYou can connect a DAP and then click the lock button for that specific DAP.");
        alert.buttons = {QStringLiteral("Got it!")};
        if (core::UiPort* ui = ctx_.ui())
            ui->runAlert(alert);
        return;
    }
    s.set(core::keys::ConfigLocked, !s.get(core::keys::ConfigLocked));
    // The new value has to be stored before this, as setConfig reads the lock from the settings.
    setConfig();
    s.saveDef();
}

// Carries the stored lock to all that shows it: gear button, form, split and lock picture. It
// changes no setting, so callers set the lock first and save it themselves.
void SettingsController::setConfig() {
    const bool locked = ctx_.settings().get(core::keys::ConfigLocked);
    core::StatusBoard& board = ctx_.board();
    board.setTopButtonHidden(core::TopButton::Gear, locked);
    if (view_)
        view_->setLocked(locked);
    board.setSplitEnabled(!locked);
    // Locking closes the window, but unlocking does not open it again.
    if (locked)
        closeSettings();
    board.setTopButtonImage(core::TopButton::Lock,
                            locked ? QStringLiteral("ClosedLock") : QStringLiteral("OpenLock"));
}

// Empties the drive and MTP names of both cards in the settings, then the names on the form, then
// each card's label and detail line on the board. The stored internal card names are not among the
// settings cleared.
void SettingsController::clearConfig() {
    core::Settings& s = ctx_.settings();
    for (const core::TextKey& key : {core::keys::Card1DriveName, core::keys::Card2DriveName,
                                     core::keys::Card1MTPName, core::keys::Card2MTPName})
        s.set(key, QString());
    if (view_)
        view_->clearCardNames();
    core::StatusBoard& board = ctx_.board();
    for (int side : {1, 2})
        board.setCardLabel(side, QString());
    for (int side : {1, 2})
        board.setDetail(core::StatusBoard::cardRow(side), QString());
}

// Sets the remembered library date to one second after the Unix epoch. A library file in use will
// hardly carry that date, so a comparison with the file's own date finds a difference. The value
// is saved at once and so survives a restart.
void SettingsController::forceASync() {
    ctx_.settings().set(core::keys::LastiTunesXMLFileDate,
                             QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()));
    ctx_.settings().saveDef();
}

// Like the forwarding calls that follow, this only changes the display and is dropped when there
// is no form. It stores nothing, so a form created later must get its values from a load.
void SettingsController::showAdditionalFolder(const QString& path) {
    if (view_)
        view_->setAdditionalFolder(path);
}

void SettingsController::setSelectedLibraryName(const QString& name) {
    if (view_)
        view_->setLibraryName(name);
}

void SettingsController::setSortOrderEnabled(bool enabled) {
    if (view_)
        view_->setSortOrderEnabled(enabled);
}

void SettingsController::showCardInternalName(int side, const QString& name) {
    if (view_)
        view_->showCardInternalName(side, name);
}

void SettingsController::showSettingsTab(core::SettingsTab tab) {
    if (view_)
        view_->showTab(tab);
}

void SettingsController::setPlayerMenu(const QStringList& titles) {
    if (view_)
        view_->setDapPopupItems(titles);
}

void SettingsController::resetPlayerMenu() {
    if (view_)
        view_->resetDapPopup();
}

void SettingsController::setLibraryChoiceEnabled(bool enabled) {
    if (view_)
        view_->setLibraryChoiceEnabled(enabled);
}

} // namespace app
