#include "app/settings/settingscontroller.h"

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

#include <cmath>

namespace app {

namespace {

// Covers smaller than this are kept from being asked for: the thumbnail code needs a positive
// width, and a handful of pixels is never what a player shows.
constexpr int kSmallestArtSize = 51;
constexpr int kLargestArtSize = 4096;
constexpr int kDefaultArtSize = 1500;

void logGeneral(const QString& message) {
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Debug, message);
}

} // namespace

QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

const QStringList& sortDescriptorTexts() {
    static const QStringList texts = {QStringLiteral("Artist"), QStringLiteral("Album"),
                                      QStringLiteral("Album Artist"), QStringLiteral("Name"),
                                      QStringLiteral("Genre"), QStringLiteral("Comments"),
                                      QStringLiteral("Composer")};
    return texts;
}

namespace {
const QStringList& lineEnds() {
    static const QStringList codes = {QStringLiteral("n"), QStringLiteral("nr"), QStringLiteral("r"),
                                      QStringLiteral("rn")};
    return codes;
}
} // namespace

QString playlistEolForTag(int tag) {
    return tag >= 1 && tag <= 4 ? lineEnds().at(tag - 1) : QString();
}

int tagForPlaylistEol(const QString& code) {
    const auto index = lineEnds().indexOf(code);
    return index < 0 ? -1 : static_cast<int>(index) + 1;
}

SettingsController::SettingsController(core::AppContext& ctx, ServiceAccess& services, SettingsWindowOwner* owner)
    : ctx_(ctx), services_(services), owner_(owner) {
    core::SettingsNotices notices;
    notices.loaded = [this] { setUIFromDefaults(); };
    notices.valueChanged = [this](const QString& key) { showSetting(key); };
    settingsListener_ = ctx_.settings().addListener(std::move(notices));
    services_.attachSettingsWindow(*this);
}

SettingsController::~SettingsController() {
    alive_.reset();
    services_.detachSettingsWindow();
    ctx_.settings().removeListener(settingsListener_);
}

void SettingsController::runOwner(void (SettingsWindowOwner::*call)(), const char* step) const {
    if (owner_)
        (owner_->*call)();
    else
        logGeneral(platform::fmt(QStringLiteral("%@ skipped"), QString::fromLatin1(step)));
}

void SettingsController::showSetting(const QString& key) {
    if (view_)
        view_->showSetting(ctx_.settings(), key);
}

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
    const QString libraryFile = native ? s.text(QStringLiteral("defaultLibrary"))
                                       : services_.library().source.libraryXmlPath();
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
    setConfig();
    // The label beside the main window's status follows the transport, as the option does.
    board.setMtpShown(s.flag(QStringLiteral("mtpdevice")));

    const int cutoff = static_cast<int>(s.integer(QStringLiteral("cutoff")));
    services_.cardSplit().updateDistributionWithValue(cutoff);
    board.setSplit(26 - cutoff);
    services_.playerImages().updateDapIcon();
}

bool SettingsController::isOption(const QString& key) {
    static const QStringList keys = {
        QStringLiteral("noBasePathInPlaylist"), QStringLiteral("findMovedFiles"),
        QStringLiteral("splitPlaylists"), QStringLiteral("byteOrderMark"), QStringLiteral("compilationsMode"),
        QStringLiteral("ignoreNewDaps"), QStringLiteral("singleThreaded"), QStringLiteral("singleDriveSyncMode"),
        QStringLiteral("removeOSXGarbage"), QStringLiteral("arrangeMusicInAlphabeticFolder"),
        QStringLiteral("useSortDescriptorForPath"), QStringLiteral("capitalizeint"), QStringLiteral("trialrun"),
        QStringLiteral("waitForAllBeforeEject"), QStringLiteral("neverDeleteFiles"),
        QStringLiteral("doNotAskBeforeAction"), QStringLiteral("manualExport"),
        QStringLiteral("playlistFolderAction"), QStringLiteral("deepScanDAP"),
        QStringLiteral("doNotRemoveEmptyFolders"), QStringLiteral("mtpdevice"),
        QStringLiteral("removeLeadingPlaylistSlash"), QStringLiteral("compressTarget"),
        QStringLiteral("compressRate"), QStringLiteral("typeOfTranscode"), QStringLiteral("syncPodcasts"),
        QStringLiteral("syncAudioBooks"), QStringLiteral("collectAlbumArt"), QStringLiteral("artSize"),
        QStringLiteral("quivenAnywhereInName"), QStringLiteral("playListFormat"),
        QStringLiteral("playListHeaderFormat"), QStringLiteral("removeThe"),
        QStringLiteral("playlistEolCharacter"), QStringLiteral("batchMTPCommands"),
        QStringLiteral("ignorePathsOnSingleStorage"), QStringLiteral("multiDAP"), QStringLiteral("multiDAPSerial")};
    return keys.contains(key);
}

bool SettingsController::isDelegateText(const QString& key) {
    static const QStringList keys = {QStringLiteral("slashMode"),         QStringLiteral("playlistType"),
                                     QStringLiteral("DAPDirectory"),      QStringLiteral("playlistFolder"),
                                     QStringLiteral("notifyEmailAddress"), QStringLiteral("card1InternalName"),
                                     QStringLiteral("card2InternalName")};
    return keys.contains(key);
}

void SettingsController::changed(const QString& key, const QVariant& value) {
    if (isOption(key)) {
        optionTabItemChanged(key);
        return;
    }
    if (isDelegateText(key)) {
        controlTextDidChange(key, value.toString());
        return;
    }
    if (key == QLatin1String("autosync"))
        autoSyncButtonClicked(value.toBool());
    else if (key == QLatin1String("autodisconnect"))
        autoDisconnectButtonClicked(value.toBool());
    else if (key == QLatin1String("zoomOnSync"))
        zoomWhenSyncingButtonClicked(value.toBool());
    else if (key == QLatin1String("minimizeOnStartup"))
        startMinimizedButtonClicked(value.toBool());
    else if (key == QLatin1String("playListEncoding"))
        playListEncodingAction(value);
    else if (key == QLatin1String("specialcharstriplevel"))
        removeSpecialCharactersChanged(value);
    else if (key == QLatin1String("sortDescriptor"))
        sortDescritorHasChanged(value);
    else if (key == QLatin1String("mostAllowedChangesSliderPosition"))
        forceChangeSliderHasChanged(value.toInt());
    // The sort page's own box ("playlistIgnoreSortingTime") is wired by that page.
}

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

void SettingsController::optionTabItemChanged(const QString& sender) {
    core::Settings& s = ctx_.settings();
    // Emptying the databases under a sync or the artwork job would have it walk emptied tables
    // and end as if done: the change waits until the job is over.
    if (databasesClaimed(sender)) {
        showSetting(sender);
        return;
    }
    services_.sideDatabases().resetDBSilent();

    // Every option control is copied back, in this order: a control the program set without a
    // save is stored by the next click on any of them.
    const SettingsOptions o = view_ ? view_->options() : SettingsOptions{};
    auto tag = [&s](const char* key, std::optional<int> selected) {
        if (selected && *selected >= 0)
            s.setValue(QString::fromLatin1(key), qint64(*selected));
    };
    auto flag = [&s](const char* key, bool on) { s.setValue(QString::fromLatin1(key), on); };
    flag("noBasePathInPlaylist", o.noBasePathInPlaylist);
    flag("findMovedFiles", o.findMovedFiles);
    flag("splitPlaylists", o.splitPlaylists);
    flag("byteOrderMark", o.byteOrderMark);
    tag("compilationsMode", o.compilationsMode);
    flag("ignoreNewDaps", o.ignoreNewDaps);
    flag("singleThreaded", o.singleThreaded);
    singleDriveSyncModeRule(sender, o);
    flag("removeOSXGarbage", o.removeOSXGarbage);
    flag("arrangeMusicInAlphabeticFolder", o.arrangeMusicInAlphabeticFolder);
    flag("useSortDescriptorForPath", o.useSortDescriptorForPath);
    tag("capitalizeint", o.capitalizeint);
    flag("trialrun", o.trialrun);
    flag("waitForAllBeforeEject", o.waitForAllBeforeEject);
    flag("neverDeleteFiles", o.neverDeleteFiles);
    flag("doNotAskBeforeAction", !o.displaySummaryBeforeAction);
    flag("manualExport", o.manualExport);
    tag("playlistFolderAction", o.playlistFolderAction);
    flag("deepScanDAP", o.deepScanDAP);
    flag("doNotRemoveEmptyFolders", o.doNotRemoveEmptyFolders);
    mtpdeviceRule(o.mtpdevice);
    flag("removeLeadingPlaylistSlash", o.removeLeadingPlaylistSlash);
    flag("compressTarget", o.compressTarget);
    compressRateRule(o.compressRateText);
    typeOfTranscodeRule(o.typeOfTranscode);
    flag("syncPodcasts", o.syncPodcasts);
    flag("syncAudioBooks", o.syncAudioBooks);
    flag("collectAlbumArt", o.collectAlbumArt);
    artSizeRule(o.artSizeText);
    flag("quivenAnywhereInName", o.quivenAnywhereInName);
    tag("playListFormat", o.playListFormat);
    tag("playListHeaderFormat", o.playListHeaderFormat);
    flag("removeThe", o.removeThe);
    playlistEolCharacterRule(o.playlistEolTag);
    flag("batchMTPCommands", o.batchMTPCommands);
    flag("ignorePathsOnSingleStorage", o.ignorePathsOnSingleStorage);
    multiDAPRule(o);
    s.saveDef();
}

void SettingsController::singleDriveSyncModeRule(const QString& sender, const SettingsOptions& o) {
    core::Settings& s = ctx_.settings();
    const QString single = QStringLiteral("singleDriveSyncMode");
    const QString threaded = QStringLiteral("singleThreaded");
    if (sender == single) {
        s.setValue(single, o.singleDriveSyncMode);
        if (o.singleDriveSyncMode) {
            s.setValue(threaded, true);
            showSetting(threaded);
        }
    }
    // Single-drive mode works the cards one at a time, so it needs single-threaded syncing.
    if (!s.flag(threaded)) {
        s.setValue(single, false);
        showSetting(single);
    }
}

void SettingsController::mtpdeviceRule(bool on) {
    ctx_.settings().setValue(QStringLiteral("mtpdevice"), on);
    ctx_.board().setMtpShown(on);
}

void SettingsController::compressRateRule(const QString& text) {
    const QString digits = digitsOf(text);
    ctx_.settings().setValue(QStringLiteral("compressRate"), digits.isEmpty() ? QStringLiteral("256") : digits);
    showSetting(QStringLiteral("compressRate"));
}

void SettingsController::typeOfTranscodeRule(const QString& title) {
    core::Settings& s = ctx_.settings();
    if (!title.isEmpty())
        s.setValue(QStringLiteral("typeOfTranscode"), title);
    if (view_)
        view_->setRateFieldsShown(s.text(QStringLiteral("typeOfTranscode")) != QLatin1String("FLAC"));
}

void SettingsController::artSizeRule(const QString& text) {
    core::Settings& s = ctx_.settings();
    const qint64 before = s.integer(QStringLiteral("artSize"));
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
    showSetting(QStringLiteral("artSize"));
    if (s.integer(QStringLiteral("artSize")) != before)
        services_.albumArtCache().askToResetArtworkCache();
}

void SettingsController::playlistEolCharacterRule(std::optional<int> tag) {
    // A tag no item stands for leaves the line end as it is.
    const QString code = tag ? playlistEolForTag(*tag) : QString();
    if (!code.isEmpty())
        ctx_.settings().setValue(QStringLiteral("playlistEolCharacter"), code);
}

void SettingsController::multiDAPRule(const SettingsOptions& o) {
    core::Settings& s = ctx_.settings();
    s.setValue(QStringLiteral("multiDAP"), o.multiDAP);
    if (view_)
        view_->setMultiDapSerialEnabled(o.multiDAP);
    // Read whether the box is enabled or not.
    s.setValue(QStringLiteral("multiDAPSerial"), o.multiDAPSerial);
    if (s.flag(QStringLiteral("multiDAP")) && !s.flag(QStringLiteral("warnedMultiDAP")))
        services_.playerMenu().notifyAboutMultiDaps();
}

void SettingsController::playListEncodingAction(const QVariant& tag) {
    if (tag.isValid() && tag.toInt() >= 0)
        ctx_.settings().setValue(QStringLiteral("playListEncoding"), qint64(tag.toInt()));
}

void SettingsController::removeSpecialCharactersChanged(const QVariant& tag) {
    const QString key = QStringLiteral("specialcharstriplevel");
    if (databasesClaimed(key)) {
        showSetting(key);
        return;
    }
    services_.sideDatabases().resetDBSilent();
    if (tag.isValid() && tag.toInt() >= 0)
        ctx_.settings().setValue(key, qint64(tag.toInt()));
}

void SettingsController::autoSyncButtonClicked(bool on) {
    ctx_.settings().setValue(QStringLiteral("autosync"), on);
    ctx_.settings().saveDef();
}

void SettingsController::autoDisconnectButtonClicked(bool on) {
    ctx_.settings().setValue(QStringLiteral("autodisconnect"), on);
    ctx_.settings().saveDef();
}

void SettingsController::startMinimizedButtonClicked(bool on) {
    ctx_.settings().setValue(QStringLiteral("minimizeOnStartup"), on);
    ctx_.settings().saveDef();
}

void SettingsController::zoomWhenSyncingButtonClicked(bool on) {
    ctx_.settings().setValue(QStringLiteral("zoomOnSync"), on);
    ctx_.settings().saveDef();
}

void SettingsController::removeOSXGarbageButtonClicked(bool on) {
    ctx_.settings().setValue(QStringLiteral("removeOSXGarbage"), on);
    ctx_.settings().saveDef();
}

void SettingsController::sortDescritorHasChanged(const QVariant& text) {
    core::Settings& s = ctx_.settings();
    const QString before = s.text(QStringLiteral("sortDescriptor"));
    if (sortDescriptorTexts().contains(text.toString()))
        s.setValue(QStringLiteral("sortDescriptor"), text.toString());
    if (s.text(QStringLiteral("sortDescriptor")) == before)
        return;
    s.saveDef();
    // The card of every track follows the first letter of this key.
    services_.sizeCalculation().calculateAllSizes();
    forceASync();
}

void SettingsController::forceChangeSliderHasChanged(int position) {
    core::Settings& s = ctx_.settings();
    const auto bytes = static_cast<qint64>(std::pow(2.0, position) * 1024.0 * 1024.0);
    if (view_)
        view_->setChangeLimitText(platform::fmt(QStringLiteral("Warn me when more than %@ will be changed."),
                                                core::sizeAsString(static_cast<quint64>(bytes))));
    s.setValue(QStringLiteral("mostAllowedChanges"), bytes);
    s.setValue(QStringLiteral("mostAllowedChangesSliderPosition"), position);
    s.saveDef();
}

void SettingsController::controlTextDidChange(const QString& key, const QString& text) {
    core::Settings& s = ctx_.settings();
    if (isDelegateText(key)) {
        QString value = text;
        if (key == QLatin1String("slashMode")) {
            value = text.trimmed();
            logGeneral(platform::fmt(QStringLiteral("Slashmode change to %{public}@"), value));
        } else if (key == QLatin1String("playlistFolder")) {
            logGeneral(platform::fmt(QStringLiteral("Playlist folder change to %{public}@"), value));
        } else if (key == QLatin1String("playlistType")) {
            logGeneral(platform::fmt(QStringLiteral("Playlist type change to %{public}@"), value));
        }
        s.setValue(key, value);
        s.saveDef();
    }
    // The split display follows the names, but the field being typed in keeps what the user
    // typed: the player's name for a card may be "" here (one storage, paths ignored), and
    // writing that back at each keystroke would leave only the last letter typed.
    int typedIn = 0;
    if (key == QLatin1String("card1InternalName"))
        typedIn = 1;
    else if (key == QLatin1String("card2InternalName"))
        typedIn = 2;
    services_.cardSplit().updateDistributionWithValue(static_cast<int>(s.integer(QStringLiteral("cutoff"))),
                                                      typedIn);
}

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
    if (ui && ui->runAlert(alert) == 0)
        ctx_.settings().resetSettings();
}

void SettingsController::openDapList() {
    runOwner(&SettingsWindowOwner::openDapList, "openDapList");
}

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
    std::weak_ptr<int> alive = alive_;
    platform::mainSync([this, alive] {
        if (alive.lock())
            toggleOnMainThread();
    });
}

void SettingsController::toggleOnMainThread() {
    core::Settings& s = ctx_.settings();
    if (s.dapCode().isEmpty() && view_)
        view_->showFirstTab();
    if (!view_ || !view_->isOpen()) {
        if (ctx_.syncState().isSyncing() || s.flag(QStringLiteral("configLocked")) ||
            databasesClaimed(QStringLiteral("Settings window")))
            return;
        if (view_)
            view_->openWindow();
        runOwner(&SettingsWindowOwner::positionSettingsWindow, "positionSettingsWindow");
        return;
    }
    view_->closeWindow();
    if (s.flag(QStringLiteral("multiDAP")) && !s.dapCode().isEmpty())
        s.saveDef();
}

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
    if (s.flag(QStringLiteral("multiDAP")) && !services_.isPlayerConnected()) {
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
    s.setValue(QStringLiteral("configLocked"), !s.flag(QStringLiteral("configLocked")));
    setConfig();
    s.saveDef();
}

void SettingsController::setConfig() {
    const bool locked = ctx_.settings().flag(QStringLiteral("configLocked"));
    core::StatusBoard& board = ctx_.board();
    board.setTopButtonHidden(core::TopButton::Gear, locked);
    if (view_)
        view_->setLocked(locked);
    board.setSplitEnabled(!locked);
    if (locked)
        closeSettings();
    board.setTopButtonImage(core::TopButton::Lock,
                            locked ? QStringLiteral("ClosedLock") : QStringLiteral("OpenLock"));
}

void SettingsController::clearConfig() {
    core::Settings& s = ctx_.settings();
    for (const char* key : {"card1DriveName", "card2DriveName", "card1MTPName", "card2MTPName"})
        s.setValue(QString::fromLatin1(key), QString());
    if (view_)
        view_->clearCardNames();
    core::StatusBoard& board = ctx_.board();
    for (int side : {1, 2})
        board.setCardLabel(side, QString());
    for (int side : {1, 2})
        board.setDetail(core::StatusBoard::cardRow(side), QString());
}

void SettingsController::forceASync() {
    ctx_.settings().setValue(QStringLiteral("lastiTunesXMLFileDate"),
                             QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()));
    ctx_.settings().saveDef();
}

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
