/*
 * Carries values between the settings and the window's controls, which it reaches by outlet and
 * property name through the UI port. A table row gives each control its key and its kind of
 * writer; controlActivated uses that to send an edit to the shared option action, the text
 * delegate or a handler. showSetting writes a stored value to a control, copyFromControl stores
 * what a control holds, and setUIFromDefaults refreshes the window as a whole. Actions that empty
 * the side databases first check that no long job holds them. The configLocked setting disables
 * some controls and keeps the window from opening.
 */
#include "app/settingscontroller.h"

#include "app/services.h"
#include "core/numbertext.h"
#include "core/settingscontrols.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QDateTime>
#include <QHash>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>

#include <cmath>

namespace app {

const QString SettingsController::kWindow = QStringLiteral("settingsWindow");
const QString SettingsController::kTabView = QStringLiteral("configTabView");

namespace {

const QString kChecked = QStringLiteral("checked");
const QString kText = QStringLiteral("text");
const QString kVisible = QStringLiteral("visible");
const QString kEnabled = QStringLiteral("enabled");
const QString kHidden = QStringLiteral("hidden");
const QString kSelectedTag = QStringLiteral("selectedTag");
const QString kSettingsGroup = QStringLiteral("settings");

// Covers smaller than this are kept from being asked for: the thumbnail code needs a positive
// width, and a handful of pixels is never what a player shows.
constexpr int kSmallestArtSize = 51;
constexpr int kLargestArtSize = 4096;
constexpr int kDefaultArtSize = 1500;

void logGeneral(const QString& message) {
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Debug, message);
}

} // namespace

// The registered callbacks hold a bare this, so the destructor has to take back both the refresh
// handler and the window calls.
SettingsController::SettingsController(core::AppContext& ctx, Services& services, SettingsWindowHooks hooks)
    : ctx_(ctx), services_(services), hooks_(std::move(hooks)) {
    if (core::UiPort* ui = ctx_.ui())
        ui->setRefreshHandler(kSettingsGroup, [this] { setUIFromDefaults(); });
    services_.setSettingsWindowCalls(
        {[this] { setConfig(); }, [this] { clearConfig(); }, [this] { closeSettings(); }});
}

// Expires alive_ first, so work already posted to the main thread finds its weak pointer empty.
// The callbacks registered by the constructor are then replaced with empty ones, since they would
// otherwise point at a destroyed controller.
SettingsController::~SettingsController() {
    alive_.reset();
    services_.setSettingsWindowCalls({});
    if (core::UiPort* ui = ctx_.ui())
        ui->setRefreshHandler(kSettingsGroup, {});
}

void SettingsController::setControl(const QString& outlet, const QString& property, const QVariant& value) {
    if (core::UiPort* ui = ctx_.ui())
        ui->setControl(outlet, property, value);
}

// Without a UI port the result is an invalid QVariant, which reads as an empty string or as false.
// Callers therefore see an empty field or a hidden window and need no check of their own.
QVariant SettingsController::controlValue(const QString& outlet, const QString& property) const {
    core::UiPort* ui = ctx_.ui();
    return ui ? ui->controlValue(outlet, property) : QVariant();
}

void SettingsController::runHook(const std::function<void()>& hook, const char* step) const {
    if (hook)
        hook();
    else
        logGeneral(platform::fmt(QStringLiteral("%@ skipped"), QString::fromLatin1(step)));
}

void SettingsController::showSetting(const QString& outlet) {
    const core::SettingControl* row = core::settingControl(outlet);
    if (!row)
        return;
    // When the conversion gives an invalid value, -1 is sent in its place. On a TagPopup's
    // selectedTag this clears the selection, because no item matches a negative tag.
    const QVariant shown = core::controlValueFor(*row, ctx_.settings().value(row->key));
    setControl(row->outlet, row->property(), shown.isValid() ? shown : QVariant(-1));
}

// Changes the setting but does not call saveDef; callers that want the change saved do so
// themselves. The value stored so far is passed to the conversion along with the control's. An
// outlet without a table row is ignored.
void SettingsController::copyFromControl(const QString& outlet) {
    const core::SettingControl* row = core::settingControl(outlet);
    if (!row)
        return;
    core::Settings& s = ctx_.settings();
    s.setValue(row->key, core::settingValueFrom(*row, controlValue(row->outlet, row->property()), s.value(row->key)));
}

void SettingsController::updateInternalDriveNames() {
    showSetting(QStringLiteral("driveOneInternalNameField"));
    showSetting(QStringLiteral("driveTwoInternalNameField"));
}

// Runs as the port's refresh handler and again after the user picks a library or an additional
// folder. It only pushes values outwards, but through setConfig it also closes the window when the
// configuration is locked.
void SettingsController::setUIFromDefaults() {
    // The slider, its label, the line end and the trimmed music folder were set by the settings
    // before they asked for this refresh.
    core::Settings& s = ctx_.settings();
    const bool native = services_.library().source.nativeAccess();
    if (native)
        setControl(QStringLiteral("forceItunesChangesButton"), kHidden, true);
    setControl(QStringLiteral("statusProgressLeftStorageBar"), kHidden, true);
    setControl(QStringLiteral("statusProgressRightStorageBar"), kHidden, true);
    showSetting(QStringLiteral("pathSeparatorField"));
    showSetting(QStringLiteral("maxArtworkSizeField"));
    showSetting(QStringLiteral("playlistTypeField"));
    showSetting(QStringLiteral("DAPDirectoryTextField"));
    updateInternalDriveNames();
    showSetting(QStringLiteral("playlistFolderField"));

    // Native mode reads a library file too (its path stands in "defaultLibrary" once found); the
    // XML path of that mode is only a marker, which made "file:." of it.
    const QString libraryFile = native ? s.text(QStringLiteral("defaultLibrary"))
                                       : services_.library().source.libraryXmlPath();
    // An empty or relative path leaves the library controls as they are. For
    // /Users/me/Music/Library.xml the folder shown is /Users/me/Music, and outside native mode the
    // label reads Music.
    if (!libraryFile.isEmpty() && QFileInfo(libraryFile).isAbsolute()) {
        // The folder as a person reads and types paths here, not as a file URL.
        const QString folder = QFileInfo(libraryFile).path();
        setControl(QStringLiteral("selectediTunesLibraryPathControl"), kText, folder);
        logGeneral(platform::fmt(QStringLiteral("Setting path control to %{public}@"), folder));
        setControl(QStringLiteral("selectedLibraryTextLabel"), kText,
                   native ? QStringLiteral("Default Music Library") : QFileInfo(folder).fileName());
        setControl(QStringLiteral("selectedLibraryTextLabel"), QStringLiteral("toolTip"), libraryFile);
    }
    const QUrl additional = services_.library().access.additionalFolderURL();
    if (additional.isValid() && !additional.isEmpty()) {
        QString shown = QUrl::fromPercentEncoding(additional.toEncoded());
        shown.remove(QStringLiteral("file://"));
        setControl(QStringLiteral("additionalFilesLocationLabel"), kText, shown);
    }
    if (s.hasValue(QStringLiteral("notifyEmailAddress")))
        showSetting(QStringLiteral("emailNotifyAddressTextField"));
    setConfig();

    for (const core::SettingControl& row : core::settingsControls())
        if (row.shown == core::ShownBy::Refresh)
            showSetting(row.outlet);

    // The slider runs opposite to the cutoff, so its position is 26 minus the cutoff: a cutoff of
    // 20 puts it at 6, and a cutoff of 1 at 25. Code that reads the slider back has to apply the
    // same subtraction.
    const int cutoff = static_cast<int>(s.integer(QStringLiteral("cutoff")));
    services_.cardSplit().updateDistributionWithValue(cutoff);
    setControl(QStringLiteral("distributionSlider"), QStringLiteral("value"), 26 - cutoff);
    services_.playerImages().updateDapIcon();
}

// The table row decides who handles the edit. Shared options and delegate fields return from
// inside the switch, and only rows marked Handler go on to the lookup below. An outlet without a
// row does nothing.
void SettingsController::controlActivated(const QString& outlet) {
    const core::SettingControl* row = core::settingControl(outlet);
    if (!row)
        return;
    switch (row->written) {
    case core::WrittenBy::SharedAction:
        optionTabItemChanged(outlet);
        return;
    case core::WrittenBy::Delegate:
        controlTextDidChange(outlet, controlValue(outlet, kText).toString());
        return;
    case core::WrittenBy::Handler:
        break;
    }
    using Handler = void (SettingsController::*)();
    // Built once, on the first call that gets here. A new control marked Handler in the settings
    // table needs an entry here or a branch below, or its edits have no effect.
    static const QHash<QString, Handler> handlers = {
        {QStringLiteral("autoSyncButton"), &SettingsController::autoSyncButtonClicked},
        {QStringLiteral("autoDisconnectButton"), &SettingsController::autoDisconnectButtonClicked},
        {QStringLiteral("zoomWhenSyncingButton"), &SettingsController::zoomWhenSyncingButtonClicked},
        {QStringLiteral("startMinimizedButton"), &SettingsController::startMinimizedButtonClicked},
        {QStringLiteral("playListEncodingDropDown"), &SettingsController::playListEncodingAction},
        {QStringLiteral("utfmodepopup"), &SettingsController::removeSpecialCharactersChanged},
        {QStringLiteral("sortDescriptorPopup"), &SettingsController::sortDescritorHasChanged},
    };
    // An outlet missing from the hash yields a null member pointer, so the test fails and the
    // slider is tried next. The slider stands apart because its handler takes the position as an
    // argument.
    if (const Handler h = handlers.value(outlet))
        (this->*h)();
    else if (outlet == QLatin1String("forceChangeSlider"))
        forceChangeSliderHasChanged(controlValue(outlet, QStringLiteral("value")).toInt());
    // The sort page's own box (playlistSortIgnoreTimeButton) is wired by that page.
}

// A true result means the caller must leave the databases alone. The option actions then put their
// control back to the stored value, and toggleOnMainThread refuses to open the window. What is
// passed in serves only as the subject of the log line.
bool SettingsController::databasesClaimed(const QString& what) const {
    const core::DatabaseClaim claim = ctx_.syncState().databaseClaim();
    if (claim == core::DatabaseClaim::None)
        return false;
    const QString owner = claim == core::DatabaseClaim::Sync ? QStringLiteral("a sync")
                                                             : QStringLiteral("the artwork embedding");
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                    QStringLiteral("%@ not changed: %@ is using the databases"), what, owner);
    return true;
}

// One click stores the state of all the shared option controls, not just the sender's. Each of
// them must therefore already show its setting, or the copy would overwrite that setting with a
// stale value.
void SettingsController::optionTabItemChanged(const QString& sender) {
    core::Settings& s = ctx_.settings();
    // Emptying the databases under a sync or the artwork job would have it walk emptied tables
    // and end as if done: the change waits until the job is over.
    if (databasesClaimed(sender)) {
        // The user's click has already changed the control on screen, so it is set back to the
        // value still stored.
        showSetting(sender);
        return;
    }
    services_.sideDatabases().resetDBSilent();

    for (const core::SettingControl* row : core::sharedActionControls()) {
        // Rows without a coded step are plain copies. The others pick their extra work by
        // copyStep, so the case numbers here must agree with those in the settings table.
        if (!row->codedStep) {
            copyFromControl(row->outlet);
            continue;
        }
        switch (row->copyStep) {
        case 9: {
            // The step's own box is copied only when the user changed that box. A change to
            // another option reaches just the consistency check below.
            if (sender == row->outlet) {
                copyFromControl(row->outlet);
                if (s.flag(row->key)) {
                    // The setting and its box change together. If the box stayed unchecked, a
                    // later copy from it would store false again and undo this.
                    s.setValue(QStringLiteral("singleThreaded"), true);
                    setControl(QStringLiteral("singleThreadedButton"), kChecked, true);
                }
            }
            // Single-drive mode works the cards one at a time, so it needs single-threaded syncing.
            if (!s.flag(QStringLiteral("singleThreaded"))) {
                // Reached when single-threaded syncing is off, whichever control was changed.
                // Setting and box are cleared together here too, so that they keep agreeing.
                s.setValue(QStringLiteral("singleDriveSyncMode"), false);
                setControl(QStringLiteral("singleDriveOnlyModeButton"), kChecked, false);
            }
            break;
        }
        case 23:
            copyFromControl(row->outlet);
            // Reads the flag just copied, so the copy has to come first for the label to follow
            // the new choice.
            setControl(QStringLiteral("mtpInUseLabel"), kVisible, s.flag(row->key));
            break;
        case 26:
            copyFromControl(row->outlet);
            // Writes the stored text back, so the field shows what was actually kept after the
            // conversion.
            setControl(row->outlet, kText, s.text(row->key));
            break;
        case 27: {
            copyFromControl(row->outlet);
            // The compression fields are hidden only on an exact match with FLAC; any other stored
            // text shows them.
            const bool flac = s.text(row->key) == QLatin1String("FLAC");
            setControl(QStringLiteral("compressKField"), kVisible, !flac);
            setControl(QStringLiteral("compressMusicRateTextField"), kVisible, !flac);
            break;
        }
        case 30:
            artworkSizeStep();
            break;
        case 34:
            copyFromControl(row->outlet);
            break;
        case 37:
            copyFromControl(row->outlet);
            // The key decides what follows the copy. The multiDAP row enables or disables the
            // serial mode button. Another row with this step brings up the notice about several
            // players, but only while multiDAP is on and warnedMultiDAP is not yet set.
            if (row->key == QLatin1String("multiDAP")) {
                setControl(QStringLiteral("multiDapSerialModeButton"), kEnabled, s.flag(row->key));
            } else if (s.flag(QStringLiteral("multiDAP")) && !s.flag(QStringLiteral("warnedMultiDAP"))) {
                services_.playerMenu().notifyAboutMultiDaps();
            }
            break;
        default:
            copyFromControl(row->outlet);
            break;
        }
    }
    // A single save after the loop covers the copies and the settings changed by the coded steps.
    s.saveDef();
}

// Brings the typed size into range before storing it: 9000 becomes 4096, 20 becomes 51, 0 or a
// negative number becomes 1500, and 600 stays. An empty field keeps the old size. Either way the
// field is rewritten from the setting, so it shows the size in force.
void SettingsController::artworkSizeStep() {
    core::Settings& s = ctx_.settings();
    const QString field = QStringLiteral("maxArtworkSizeField");
    const qint64 before = s.integer(QStringLiteral("artSize"));
    const QString text = controlValue(field, kText).toString();
    if (!text.isEmpty()) {
        qint64 size = core::leadingInteger(text);
        if (size > kLargestArtSize)
            size = kLargestArtSize;
        else if (size <= 0)
            size = kDefaultArtSize;
        else if (size < kSmallestArtSize)
            size = kSmallestArtSize;
        s.setValue(QStringLiteral("artSize"), static_cast<int>(size));
    }
    showSetting(field);
    // This step runs on every shared option change, so the old size is compared to avoid asking
    // about the artwork cache when the size stayed the same.
    if (s.integer(QStringLiteral("artSize")) != before)
        services_.albumArtCache().askToResetArtworkCache();
}

// Stores the choice only: the side databases are left alone, and saveDef is not called here.
void SettingsController::playListEncodingAction() {
    copyFromControl(QStringLiteral("playListEncodingDropDown"));
}

// Follows the shared action's order of claim check, database reset and copy, but for this one
// control and without calling saveDef. The check has to come before the reset, since it is what
// protects a running job.
void SettingsController::removeSpecialCharactersChanged() {
    const QString outlet = QStringLiteral("utfmodepopup");
    if (databasesClaimed(outlet)) {
        showSetting(outlet);
        return;
    }
    services_.sideDatabases().resetDBSilent();
    copyFromControl(outlet);
}

// This handler and the four after it store one box and save at once. They do not reset the side
// databases, so they need no claim check and also work during a sync.
void SettingsController::autoSyncButtonClicked() {
    copyFromControl(QStringLiteral("autoSyncButton"));
    ctx_.settings().saveDef();
}

void SettingsController::autoDisconnectButtonClicked() {
    copyFromControl(QStringLiteral("autoDisconnectButton"));
    ctx_.settings().saveDef();
}

void SettingsController::startMinimizedButtonClicked() {
    copyFromControl(QStringLiteral("startMinimizedButton"));
    ctx_.settings().saveDef();
}

void SettingsController::zoomWhenSyncingButtonClicked() {
    copyFromControl(QStringLiteral("zoomWhenSyncingButton"));
    ctx_.settings().saveDef();
}

void SettingsController::removeOSXGarbageButtonClicked() {
    copyFromControl(QStringLiteral("removeOSXGarbageButton"));
    ctx_.settings().saveDef();
}

void SettingsController::sortDescritorHasChanged() {
    core::Settings& s = ctx_.settings();
    const QString before = s.text(QStringLiteral("sortDescriptor"));
    copyFromControl(QStringLiteral("sortDescriptorPopup"));
    // Picking the item that is already set ends here, which spares the size calculation and the
    // forced sync.
    if (s.text(QStringLiteral("sortDescriptor")) == before)
        return;
    s.saveDef();
    // The card of every track follows the first letter of this key.
    services_.sizeCalculation().calculateAllSizes();
    // Comes last, once the new key is stored and the sizes have been worked out from it.
    forceASync();
}

// The position is a power of two in mebibytes: 0 gives 1,048,576 bytes, 3 gives 8,388,608 and 10
// gives 1,073,741,824. Both the byte limit and the position are stored, so the two settings must
// be changed together.
void SettingsController::forceChangeSliderHasChanged(int position) {
    core::Settings& s = ctx_.settings();
    const auto bytes = static_cast<qint64>(std::pow(2.0, position) * 1024.0 * 1024.0);
    setControl(QStringLiteral("foceChangeTextField"), kText,
               platform::fmt(QStringLiteral("Warn me when more than %@ will be changed."),
                             core::sizeAsString(static_cast<quint64>(bytes))));
    s.setValue(QStringLiteral("mostAllowedChanges"), bytes);
    s.setValue(QStringLiteral("mostAllowedChangesSliderPosition"), position);
    s.saveDef();
}

void SettingsController::notifyEmailDidChange() {
    copyFromControl(QStringLiteral("emailNotifyAddressTextField"));
    ctx_.settings().saveDef();
}

// Stores and saves at each call for delegate fields. For any other outlet nothing is stored, but
// the split display is still refreshed.
void SettingsController::controlTextDidChange(const QString& outlet, const QString& text) {
    core::Settings& s = ctx_.settings();
    const core::SettingControl* row = core::settingControl(outlet);
    if (row && row->written == core::WrittenBy::Delegate) {
        QString value = text;
        if (outlet == QLatin1String("pathSeparatorField")) {
            // Only the path separator is trimmed; the other delegate fields are stored exactly as
            // typed, surrounding spaces included.
            value = text.trimmed();
            logGeneral(platform::fmt(QStringLiteral("Slashmode change to %{public}@"), value));
        } else if (outlet == QLatin1String("playlistFolderField")) {
            logGeneral(platform::fmt(QStringLiteral("Playlist folder change to %{public}@"), value));
        } else if (outlet == QLatin1String("playlistTypeField")) {
            logGeneral(platform::fmt(QStringLiteral("Playlist type change to %{public}@"), value));
        }
        s.setValue(row->key, value);
        s.saveDef();
    }
    // The split display follows the names, but the field being typed in keeps what the user
    // typed: the player's name for a card may be "" here (one storage, paths ignored), and
    // writing that back at each keystroke would leave only the last letter typed.
    services_.cardSplit().updateDistributionWithValue(static_cast<int>(s.integer(QStringLiteral("cutoff"))),
                                                      outlet);
}

// Resets the remembered device and the shown-warning flags to zero, empty or false. This is saved
// before the alert appears, and without a UI port only the alert is left out.
void SettingsController::clearWarningsButtonCLicked() {
    core::Settings& s = ctx_.settings();
    s.setValue(QStringLiteral("ignoredProductID"), qint64(0));
    s.setValue(QStringLiteral("ignoredVendorID"), qint64(0));
    s.setValue(QStringLiteral("ignoredDeviceName"), QString());
    s.setValue(QStringLiteral("hasWarnedAboutiTunesDupes"), false);
    s.setValue(QStringLiteral("hasWarnedAboutDSPMode"), false);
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
    // The answer is the index of the button, so 0 is OK and 1 is Cancel. Without a UI port nobody
    // can confirm, and nothing is reset.
    if (ui && ui->runAlert(alert) == 0)
        ctx_.settings().resetSettings();
}

void SettingsController::openDapList() {
    runHook(hooks_.openDapList, "openDapList");
}

void SettingsController::selectiTunesLibrary() {
    services_.library().location.selectiTunesLibrary();
    // The refresh makes the shown library path and the controls that depend on it follow the
    // choice.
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

// Tab 0 can be selected in any state. With multiDAP on and an empty player code, index 2 is
// refused; once the code is set, or with multiDAP off, it is allowed.
bool SettingsController::tabViewShouldSelectTabViewItem(int index) const {
    // In multi-player mode a player's settings can be edited only once the player is known.
    return !(ctx_.settings().flag(QStringLiteral("multiDAP")) && ctx_.settings().dapCode().isEmpty() &&
             index != 0);
}

void SettingsController::toggleSettings() {
    if (platform::isMainThread()) {
        toggleOnMainThread();
        return;
    }
    // The weak pointer is copied before the work moves to the main thread. The lambda tests that
    // copy and not the member, because the controller may be gone by the time it runs.
    std::weak_ptr<int> alive = alive_;
    platform::mainSync([this, alive] {
        if (alive.lock())
            toggleOnMainThread();
    });
}

// The window's own visible property decides between opening and closing, so no separate state has
// to be kept in step. While no player code is set, the first tab is selected beforehand, in line
// with the tab rule.
void SettingsController::toggleOnMainThread() {
    core::Settings& s = ctx_.settings();
    if (s.dapCode().isEmpty())
        setControl(kTabView, QStringLiteral("currentIndex"), 0);
    if (!controlValue(kWindow, kVisible).toBool()) {
        // These conditions block only opening; a visible window can still be closed. The claim
        // check stands last because it writes a log line, which is not reached when an earlier
        // condition already refuses.
        if (ctx_.syncState().isSyncing() || s.flag(QStringLiteral("configLocked")) ||
            databasesClaimed(QStringLiteral("Settings window")))
            return;
        setControl(kWindow, kVisible, true);
        runHook(hooks_.positionSettingsWindow, "positionSettingsWindow");
        return;
    }
    if (core::UiPort* ui = ctx_.ui())
        ui->hideSettingsWindow();
    // Closing saves only in multi-player mode with a known player; the handlers that call saveDef
    // have already saved their own changes.
    if (s.flag(QStringLiteral("multiDAP")) && !s.dapCode().isEmpty())
        s.saveDef();
}

// Off the main thread it posts itself and returns, so the caller cannot count on the window being
// closed yet. The visibility test makes a call on a hidden window do nothing.
void SettingsController::closeSettings() {
    if (!platform::isMainThread()) {
        std::weak_ptr<int> alive = alive_;
        platform::mainAsync([this, alive] {
            if (alive.lock())
                closeSettings();
        });
        return;
    }
    if (!controlValue(kWindow, kVisible).toBool())
        return;
    if (core::UiPort* ui = ctx_.ui())
        ui->hideSettingsWindow();
}

void SettingsController::lockButtonClicked() {
    core::Settings& s = ctx_.settings();
    if (s.flag(QStringLiteral("multiDAP")) && !services_.isPlayerConnected()) {
        // Sets the lock to false outright instead of leaving it as it was, so a lock that was
        // already on is released here. setConfig then brings the controls in line before the alert
        // appears.
        s.setValue(QStringLiteral("configLocked"), false);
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
    // In the ordinary case the button toggles the lock. The setting must change before setConfig,
    // which reads it to decide the state of the controls.
    s.setValue(QStringLiteral("configLocked"), !s.flag(QStringLiteral("configLocked")));
    setConfig();
    s.saveDef();
}

// Applies the stored lock to the controls without changing it, so it can be called repeatedly.
// Locking also closes the settings window, and toggleOnMainThread then refuses to open it;
// unlocking does not reopen it.
void SettingsController::setConfig() {
    const bool locked = ctx_.settings().flag(QStringLiteral("configLocked"));
    setControl(QStringLiteral("gearButton"), kHidden, locked);
    setControl(QStringLiteral("driveOneInternalNameField"), QStringLiteral("editable"), !locked);
    setControl(QStringLiteral("driveTwoInternalNameField"), QStringLiteral("editable"), !locked);
    setControl(QStringLiteral("calculateButton"), kEnabled, !locked);
    setControl(QStringLiteral("distributionSlider"), kEnabled, !locked);
    setControl(QStringLiteral("selectediTunesLibraryPathControl"), kEnabled, !locked);
    if (locked)
        closeSettings();
    setControl(QStringLiteral("lockButton"), QStringLiteral("image"),
               locked ? QStringLiteral("ClosedLock") : QStringLiteral("OpenLock"));
}

// Blanks the card names in the settings and the matching fields and labels on screen, so neither
// keeps a name the other has lost. It does not call saveDef.
void SettingsController::clearConfig() {
    core::Settings& s = ctx_.settings();
    for (const char* key : {"card1DriveName", "card2DriveName", "card1MTPName", "card2MTPName"})
        s.setValue(QString::fromLatin1(key), QString());
    for (const char* outlet : {"driveOneInternalNameField", "driveTwoInternalNameField", "TF1Label", "TF2Label",
                               "statusProgressLeftStorageDetail", "statusProgressRightStorageDetail"})
        setControl(QString::fromLatin1(outlet), kText, QString());
}

// Sets the recorded library file date to one second after the start of 1970 in UTC, a date far
// older than a real library file would carry, and saves it at once.
void SettingsController::forceASync() {
    ctx_.settings().setValue(QStringLiteral("lastiTunesXMLFileDate"),
                             QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()));
    ctx_.settings().saveDef();
}

} // namespace app
