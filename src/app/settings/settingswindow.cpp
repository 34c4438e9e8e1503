#include "app/settings/settingswindow.h"

#include "app/settings/dappopup.h"
#include "app/settings/settingscontroller.h"
#include "app/settings/sortorderpage.h"
#include "app/settings/tagpopup.h"
#include "core/numbertext.h"
#include "core/settings.h"
#include "media/sortordertables.h"
#include "platform/format.h"
#include "services/scriptspresence.h"
#include "services/serviceaccess.h"
#include "ui_settingswindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

namespace app {

namespace {

// A pop-up's selected tag in the settings' terms: nothing selected keeps the setting.
std::optional<int> selected(const TagPopup* popup) {
    const int tag = popup->selectedTag();
    return tag < 0 ? std::nullopt : std::optional<int>(tag);
}

QVariant selectedValue(const TagPopup* popup) {
    const int tag = popup->selectedTag();
    return tag < 0 ? QVariant() : QVariant(tag);
}

} // namespace

SettingsWindow::SettingsWindow(SettingsController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), controller_(controller), ui_(std::make_unique<Ui::SettingsWindow>()) {
    ui_->setupUi(this);
    sortOrderPage_ = new SortOrderPage(controller.services().sortOrderTables());
    ui_->configTabView->addTab(sortOrderPage_, tr("Playlist Sorting"));
    // Paths and names from outside are shown as they are, never as markup.
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    bindControls();
    connectControls();
    controller_.setView(this);
    controller_.services().scriptsPresence().setView(this);
}

SettingsWindow::~SettingsWindow() {
    if (controller_.services().scriptsPresence().view() == this)
        controller_.services().scriptsPresence().setView(nullptr);
    if (controller_.view() == this)
        controller_.setView(nullptr);
}

void SettingsWindow::bindControls() {
    const Ui::SettingsWindow& u = *ui_;
    auto box = [this](const char* key, QCheckBox* control) {
        const QString k = QString::fromLatin1(key);
        shown_.push_back({k, [k, control](const core::Settings& s) { control->setChecked(s.flag(k)); }});
    };
    auto tag = [this](const char* key, TagPopup* control) {
        const QString k = QString::fromLatin1(key);
        // A value no item stands for selects none: the pop-up then reads back as unchanged.
        shown_.push_back(
            {k, [k, control](const core::Settings& s) { control->setSelectedTag(static_cast<int>(s.integer(k))); }});
    };
    auto text = [this](const char* key, QLineEdit* control) {
        const QString k = QString::fromLatin1(key);
        shown_.push_back({k, [k, control](const core::Settings& s) { control->setText(s.text(k)); }});
    };

    // The refresh's own steps first, then its boxes and pop-ups in the order of the window's
    // table, then what the load itself shows, in its order.
    text("slashMode", u.pathSeparatorField);
    shown_.push_back({QStringLiteral("playlistEolCharacter"), [&u](const core::Settings& s) {
                          // A line end that is none of the four leaves the pop-up as it was.
                          const int t = tagForPlaylistEol(s.text(QStringLiteral("playlistEolCharacter")));
                          if (t > 0)
                              u.playListEolPopup->setSelectedTag(t);
                      }});
    shown_.push_back({QStringLiteral("artSize"), [&u](const core::Settings& s) {
                          u.maxArtworkSizeField->setText(QString::number(s.integer(QStringLiteral("artSize"))));
                      }});
    text("playlistType", u.playlistTypeField);
    text("DAPDirectory", u.DAPDirectoryTextField);
    text("card1InternalName", u.driveOneInternalNameField);
    text("card2InternalName", u.driveTwoInternalNameField);
    text("playlistFolder", u.playlistFolderField);
    shown_.push_back({QStringLiteral("notifyEmailAddress"), [&u](const core::Settings& s) {
                          // An address never set leaves the field as it is.
                          if (s.hasValue(QStringLiteral("notifyEmailAddress")))
                              u.emailNotifyAddressTextField->setText(s.text(QStringLiteral("notifyEmailAddress")));
                      }});

    box("autosync", u.autoSyncButton);
    box("autodisconnect", u.autoDisconnectButton);
    box("zoomOnSync", u.zoomWhenSyncingButton);
    box("minimizeOnStartup", u.startMinimizedButton);
    tag("capitalizeint", u.capitalizeFileNamesButton);
    box("removeThe", u.ignoreTheButton);
    box("singleDriveSyncMode", u.singleDriveOnlyModeButton);
    box("ignoreNewDaps", u.doNotDetectNewDapsButton);
    box("doNotRemoveEmptyFolders", u.doNotRemoveEmptyFoldersButton);
    box("quivenAnywhereInName", u.anywhereInPlaylistButton);
    shown_.push_back({QStringLiteral("doNotAskBeforeAction"), [&u](const core::Settings& s) {
                          u.displaySummaryBeforeActionButton->setChecked(
                              !s.flag(QStringLiteral("doNotAskBeforeAction")));
                      }});
    box("waitForAllBeforeEject", u.waitForAllThreadsBeforeEjectButton);
    box("removeOSXGarbage", u.removeOSXGarbageButton);
    box("singleThreaded", u.singleThreadedButton);
    box("trialrun", u.trialRunButton);
    box("neverDeleteFiles", u.neverDeleteFilesButton);
    box("deepScanDAP", u.scanDapEachSyncButton);
    tag("playlistFolderAction", u.playlistsFolderActionButton);
    box("splitPlaylists", u.splitPlaylistsButton);
    tag("playListEncoding", u.playListEncodingDropDown);

    box("collectAlbumArt", u.collectAlbumArtButton);
    box("compressTarget", u.compressMusicButton);
    box("batchMTPCommands", u.batchMTPCommandsButton);
    shown_.push_back({QStringLiteral("compressRate"), [&u](const core::Settings& s) {
                          u.compressMusicRateTextField->setText(digitsOf(s.text(QStringLiteral("compressRate"))));
                      }});
    box("ignorePathsOnSingleStorage", u.ignorePathsOnSingleStorage);
    QCheckBox* ignoreTime = sortOrderPage_->playlistSortIgnoreTimeButton();
    box("playlistIgnoreSortingTime", ignoreTime);
    shown_.push_back({QStringLiteral("sortDescriptor"), [&u](const core::Settings& s) {
                          // A text not among the seven selects nothing.
                          u.sortDescriptorPopup->setSelectedTag(static_cast<int>(
                              sortDescriptorTexts().indexOf(s.text(QStringLiteral("sortDescriptor")))));
                      }});
    box("noBasePathInPlaylist", u.noBasePathInPlaylistButton);
    box("byteOrderMark", u.byteOrderCheckBox);
    box("findMovedFiles", u.moveFilesWhenSyncingButton);
    shown_.push_back({QStringLiteral("typeOfTranscode"), [&u](const core::Settings& s) {
                          u.TypeOfTranscodingPopup->setSelectedTitle(s.text(QStringLiteral("typeOfTranscode")));
                      }});
    box("syncPodcasts", u.syncPodcastsButton);
    box("syncAudioBooks", u.syncAudioBooksButton);
    box("manualExport", u.manualExportCheckbox);
    box("removeLeadingPlaylistSlash", u.removeLeadingPlaylistSeparatorButton);
    tag("compilationsMode", u.compilationsModeButton);
    box("arrangeMusicInAlphabeticFolder", u.arrangeMusicInAlphabeticFolderButton);
    box("useSortDescriptorForPath", u.useSorterAsDirectoryNameCheckbox);
    tag("playListFormat", u.playListPopupButton);
    box("mtpdevice", u.useMTPforDeviceButton);
    tag("specialcharstriplevel", u.utfmodepopup);
    tag("playListHeaderFormat", u.playListHeaderPopupButton);
    box("multiDAP", u.multiDapModeButton);
    box("multiDAPSerial", u.multiDapSerialModeButton);
}

void SettingsWindow::connectControls() {
    SettingsController& c = controller_;
    const Ui::SettingsWindow& u = *ui_;
    // Only the user's own actions: a value the program sets fires none of these.
    auto box = [this, &c](const char* key, QCheckBox* control) {
        const QString k = QString::fromLatin1(key);
        connect(control, &QAbstractButton::clicked, this, [&c, k](bool on) { c.changed(k, on); });
    };
    auto tag = [this, &c](const char* key, TagPopup* control) {
        const QString k = QString::fromLatin1(key);
        connect(control, &QComboBox::activated, this, [&c, k, control] { c.changed(k, selectedValue(control)); });
    };
    // Stored at every keystroke, as the text delegate does.
    auto typed = [this, &c](const char* key, QLineEdit* field) {
        const QString k = QString::fromLatin1(key);
        connect(field, &QLineEdit::textEdited, this, [&c, k](const QString& text) { c.changed(k, text); });
    };
    // Read once the edit is done: per keystroke, "1500" would ask about the cache four times on
    // the way.
    auto finished = [this, &c](const char* key, QLineEdit* field) {
        const QString k = QString::fromLatin1(key);
        connect(field, &QLineEdit::editingFinished, this, [&c, k, field] { c.changed(k, field->text()); });
    };

    box("autosync", u.autoSyncButton);
    box("autodisconnect", u.autoDisconnectButton);
    box("zoomOnSync", u.zoomWhenSyncingButton);
    box("minimizeOnStartup", u.startMinimizedButton);
    tag("capitalizeint", u.capitalizeFileNamesButton);
    box("removeThe", u.ignoreTheButton);
    box("singleDriveSyncMode", u.singleDriveOnlyModeButton);
    box("ignoreNewDaps", u.doNotDetectNewDapsButton);
    box("doNotRemoveEmptyFolders", u.doNotRemoveEmptyFoldersButton);
    box("quivenAnywhereInName", u.anywhereInPlaylistButton);
    connect(u.displaySummaryBeforeActionButton, &QAbstractButton::clicked, this,
            [&c](bool on) { c.changed(QStringLiteral("doNotAskBeforeAction"), !on); });
    box("waitForAllBeforeEject", u.waitForAllThreadsBeforeEjectButton);
    box("removeOSXGarbage", u.removeOSXGarbageButton);
    box("singleThreaded", u.singleThreadedButton);
    box("trialrun", u.trialRunButton);
    box("neverDeleteFiles", u.neverDeleteFilesButton);
    box("deepScanDAP", u.scanDapEachSyncButton);
    tag("playlistFolderAction", u.playlistsFolderActionButton);
    box("splitPlaylists", u.splitPlaylistsButton);
    tag("playListEncoding", u.playListEncodingDropDown);
    // The position the user moves to; the value follows only after this signal.
    QSlider* slider = u.forceChangeSlider;
    connect(slider, &QSlider::actionTriggered, this, [&c, slider] {
        c.changed(QStringLiteral("mostAllowedChangesSliderPosition"), slider->sliderPosition());
    });
    typed("slashMode", u.pathSeparatorField);
    connect(u.playListEolPopup, &QComboBox::activated, this, [&c, &u] {
        c.changed(QStringLiteral("playlistEolCharacter"), playlistEolForTag(u.playListEolPopup->selectedTag()));
    });
    finished("artSize", u.maxArtworkSizeField);
    typed("playlistType", u.playlistTypeField);
    typed("DAPDirectory", u.DAPDirectoryTextField);
    typed("playlistFolder", u.playlistFolderField);
    typed("notifyEmailAddress", u.emailNotifyAddressTextField);
    typed("card1InternalName", u.driveOneInternalNameField);
    typed("card2InternalName", u.driveTwoInternalNameField);
    box("collectAlbumArt", u.collectAlbumArtButton);
    box("compressTarget", u.compressMusicButton);
    box("batchMTPCommands", u.batchMTPCommandsButton);
    finished("compressRate", u.compressMusicRateTextField);
    box("ignorePathsOnSingleStorage", u.ignorePathsOnSingleStorage);
    // The sort page's own box (playlistIgnoreSortingTime) is wired by that page.
    connect(u.sortDescriptorPopup, &QComboBox::activated, this, [&c, &u] {
        const int t = u.sortDescriptorPopup->selectedTag();
        c.changed(QStringLiteral("sortDescriptor"),
                  t >= 0 && t < sortDescriptorTexts().size() ? QVariant(sortDescriptorTexts().at(t)) : QVariant());
    });
    box("noBasePathInPlaylist", u.noBasePathInPlaylistButton);
    box("byteOrderMark", u.byteOrderCheckBox);
    box("findMovedFiles", u.moveFilesWhenSyncingButton);
    connect(u.TypeOfTranscodingPopup, &QComboBox::activated, this, [&c, &u] {
        c.changed(QStringLiteral("typeOfTranscode"), u.TypeOfTranscodingPopup->selectedTitle());
    });
    box("syncPodcasts", u.syncPodcastsButton);
    box("syncAudioBooks", u.syncAudioBooksButton);
    box("manualExport", u.manualExportCheckbox);
    box("removeLeadingPlaylistSlash", u.removeLeadingPlaylistSeparatorButton);
    tag("compilationsMode", u.compilationsModeButton);
    box("arrangeMusicInAlphabeticFolder", u.arrangeMusicInAlphabeticFolderButton);
    box("useSortDescriptorForPath", u.useSorterAsDirectoryNameCheckbox);
    tag("playListFormat", u.playListPopupButton);
    box("mtpdevice", u.useMTPforDeviceButton);
    tag("specialcharstriplevel", u.utfmodepopup);
    tag("playListHeaderFormat", u.playListHeaderPopupButton);
    box("multiDAP", u.multiDapModeButton);
    box("multiDAPSerial", u.multiDapSerialModeButton);

    connect(u.selectItunesLibraryButton, &QAbstractButton::clicked, this, [&c] { c.selectiTunesLibrary(); });
    connect(u.selectAdditionalFilesButton, &QAbstractButton::clicked, this,
            [&c] { c.selectAdditionalFilesPressed(); });
    connect(u.clearWarningsButton, &QAbstractButton::clicked, this, [&c] { c.clearWarningsButtonCLicked(); });
    connect(u.resetQuivenButton, &QAbstractButton::clicked, this, [&c] { c.resetQuivenButtonPressed(); });
    connect(u.forceItunesChangesButton, &QAbstractButton::clicked, this, [&c] { c.forceASync(); });
    connect(u.installScriptsButton, &QAbstractButton::clicked, this, [&c] { c.installScripts(); });
    connect(u.scriptsInstallerButton, &QAbstractButton::clicked, this, [&c] { c.installScripts(); });
    connect(u.emailInstallButton, &QAbstractButton::clicked, this, [&c] { c.installEmailScripts(); });
    connect(u.clearMTPSpeedCache, &QAbstractButton::clicked, this, [&c] { c.clearMTPSpeedCache(); });
    connect(u.downloadDapListButton, &QAbstractButton::clicked, this,
            [&c] { c.downloadDapListButtonClicked(); });
    connectDapPopup(u.selectDAPPopupButton, [&c](const QString& title) {
        c.selectDapPopupButtonChanged(title.isEmpty() ? std::nullopt : std::optional<QString>(title));
    });
    // A tab widget cannot refuse a tab: a tab the controller refuses is left again at once.
    connect(u.configTabView, &QTabWidget::currentChanged, this, [this](int index) {
        if (controller_.tabViewShouldSelectTabViewItem(index)) {
            currentTab_ = index;
            return;
        }
        const QSignalBlocker blocker(ui_->configTabView);
        ui_->configTabView->setCurrentIndex(currentTab_);
    });
}

void SettingsWindow::load(const core::Settings& s) {
    for (const Shown& one : shown_)
        one.show(s);
    const int position = s.changeLimitPosition();
    ui_->forceChangeSlider->setValue(position);
    ui_->foceChangeTextField->setText(
        platform::fmt(QStringLiteral("Force a warning when more than %@ will be changed."),
                      core::sizeAsString(static_cast<quint64>(s.integer(QStringLiteral("mostAllowedChanges"))))));
    setRateFieldsShown(s.text(QStringLiteral("typeOfTranscode")) != QLatin1String("FLAC"));
    // The multi-player boxes show only while that mode is on, and never beside a chosen
    // configuration; nothing here shows them again.
    if (s.configurationChosen() || !s.flag(QStringLiteral("multiDAP"))) {
        ui_->multiDapModeButton->setVisible(false);
        ui_->multiDapSerialModeButton->setVisible(false);
    } else {
        ui_->multiDapSerialModeButton->setEnabled(true);
    }
}

void SettingsWindow::showSetting(const core::Settings& settings, const QString& key) {
    for (const Shown& one : shown_)
        if (one.key == key)
            one.show(settings);
}

SettingsOptions SettingsWindow::options() const {
    const Ui::SettingsWindow& u = *ui_;
    SettingsOptions o;
    o.noBasePathInPlaylist = u.noBasePathInPlaylistButton->isChecked();
    o.findMovedFiles = u.moveFilesWhenSyncingButton->isChecked();
    o.splitPlaylists = u.splitPlaylistsButton->isChecked();
    o.byteOrderMark = u.byteOrderCheckBox->isChecked();
    o.compilationsMode = selected(u.compilationsModeButton);
    o.ignoreNewDaps = u.doNotDetectNewDapsButton->isChecked();
    o.singleThreaded = u.singleThreadedButton->isChecked();
    o.singleDriveSyncMode = u.singleDriveOnlyModeButton->isChecked();
    o.removeOSXGarbage = u.removeOSXGarbageButton->isChecked();
    o.arrangeMusicInAlphabeticFolder = u.arrangeMusicInAlphabeticFolderButton->isChecked();
    o.useSortDescriptorForPath = u.useSorterAsDirectoryNameCheckbox->isChecked();
    o.capitalizeint = selected(u.capitalizeFileNamesButton);
    o.trialrun = u.trialRunButton->isChecked();
    o.waitForAllBeforeEject = u.waitForAllThreadsBeforeEjectButton->isChecked();
    o.neverDeleteFiles = u.neverDeleteFilesButton->isChecked();
    o.displaySummaryBeforeAction = u.displaySummaryBeforeActionButton->isChecked();
    o.manualExport = u.manualExportCheckbox->isChecked();
    o.playlistFolderAction = selected(u.playlistsFolderActionButton);
    o.deepScanDAP = u.scanDapEachSyncButton->isChecked();
    o.doNotRemoveEmptyFolders = u.doNotRemoveEmptyFoldersButton->isChecked();
    o.mtpdevice = u.useMTPforDeviceButton->isChecked();
    o.removeLeadingPlaylistSlash = u.removeLeadingPlaylistSeparatorButton->isChecked();
    o.compressTarget = u.compressMusicButton->isChecked();
    o.compressRateText = u.compressMusicRateTextField->text();
    o.typeOfTranscode = u.TypeOfTranscodingPopup->selectedTitle();
    o.syncPodcasts = u.syncPodcastsButton->isChecked();
    o.syncAudioBooks = u.syncAudioBooksButton->isChecked();
    o.collectAlbumArt = u.collectAlbumArtButton->isChecked();
    o.artSizeText = u.maxArtworkSizeField->text();
    o.quivenAnywhereInName = u.anywhereInPlaylistButton->isChecked();
    o.playListFormat = selected(u.playListPopupButton);
    o.playListHeaderFormat = selected(u.playListHeaderPopupButton);
    o.removeThe = u.ignoreTheButton->isChecked();
    o.playlistEolTag = selected(u.playListEolPopup);
    o.batchMTPCommands = u.batchMTPCommandsButton->isChecked();
    o.ignorePathsOnSingleStorage = u.ignorePathsOnSingleStorage->isChecked();
    o.multiDAP = u.multiDapModeButton->isChecked();
    o.multiDAPSerial = u.multiDapSerialModeButton->isChecked();
    return o;
}

void SettingsWindow::setRateFieldsShown(bool shown) {
    ui_->compressKField->setVisible(shown);
    ui_->compressMusicRateTextField->setVisible(shown);
}

void SettingsWindow::setMultiDapSerialEnabled(bool enabled) {
    ui_->multiDapSerialModeButton->setEnabled(enabled);
}

void SettingsWindow::setChangeLimitText(const QString& text) {
    ui_->foceChangeTextField->setText(text);
}

void SettingsWindow::setLibrary(const QString& folder, const QString& name, const QString& path) {
    ui_->selectediTunesLibraryPathControl->setText(folder);
    ui_->selectedLibraryTextLabel->setText(name);
    // Paths and names from outside: shown as text, never read as markup.
    ui_->selectedLibraryTextLabel->setToolTip(path.isEmpty() ? path
                                                             : QStringLiteral("<qt>%1</qt>").arg(path.toHtmlEscaped()));
}

void SettingsWindow::setAdditionalFolder(const QString& text) {
    ui_->additionalFilesLocationLabel->setText(text);
}

void SettingsWindow::hideForceChangesButton() {
    ui_->forceItunesChangesButton->setVisible(false);
}

void SettingsWindow::setLocked(bool locked) {
    ui_->driveOneInternalNameField->setReadOnly(locked);
    ui_->driveTwoInternalNameField->setReadOnly(locked);
    ui_->selectediTunesLibraryPathControl->setEnabled(!locked);
}

void SettingsWindow::clearCardNames() {
    ui_->driveOneInternalNameField->setText(QString());
    ui_->driveTwoInternalNameField->setText(QString());
}

void SettingsWindow::setLibraryName(const QString& name) {
    ui_->selectedLibraryTextLabel->setText(name);
}

void SettingsWindow::setSortOrderEnabled(bool enabled) {
    ui_->sortDescriptorPopup->setEnabled(enabled);
}

void SettingsWindow::showCardInternalName(int side, const QString& name) {
    QLineEdit* field = side == 2 ? ui_->driveTwoInternalNameField : ui_->driveOneInternalNameField;
    const QSignalBlocker quiet(field);
    field->setText(name);
}

bool SettingsWindow::isOpen() const {
    return isVisible();
}

void SettingsWindow::openWindow() {
    QWidget::show();
}

void SettingsWindow::closeWindow() {
    hide();
}

void SettingsWindow::showFirstTab() {
    ui_->configTabView->setCurrentIndex(0);
}

void SettingsWindow::showTab(core::SettingsTab tab) {
    ui_->configTabView->setCurrentIndex(static_cast<int>(tab));
}

void SettingsWindow::setLibraryChoiceEnabled(bool enabled) {
    ui_->selectItunesLibraryButton->setEnabled(enabled);
}

void SettingsWindow::showScriptsInstalled() {
    Ui::SettingsWindow& u = *ui_;
    for (QPushButton* button : {u.scriptsInstallerButton, u.installScriptsButton}) {
        button->setHidden(true);
        button->setEnabled(false);
    }
    u.emailNotifyAddressTextField->setEnabled(true);
    u.emailInstallButton->setHidden(true);
    u.emailNotifyAddressTextField->setHidden(false);
    for (QWidget* control : std::initializer_list<QWidget*>{u.compressMusicButton, u.compressKField,
                                                            u.compressMusicRateTextField,
                                                            u.TypeOfTranscodingPopup, u.manualExportCheckbox})
        control->setEnabled(true);
}

void SettingsWindow::showScriptsMissing(const QString& installerTip, const QString& installButtonTip,
                                        const QString& needsScripts) {
    Ui::SettingsWindow& u = *ui_;
    u.scriptsInstallerButton->setHidden(false);
    u.scriptsInstallerButton->setEnabled(true);
    u.scriptsInstallerButton->setToolTip(installerTip);
    u.installScriptsButton->setToolTip(installButtonTip);
    for (QWidget* control :
         std::initializer_list<QWidget*>{u.manualExportCheckbox, u.emailNotifyAddressTextField}) {
        control->setEnabled(false);
        control->setToolTip(needsScripts);
    }
    for (QWidget* control :
         std::initializer_list<QWidget*>{u.compressMusicButton, u.compressMusicRateTextField})
        control->setToolTip(needsScripts);
    u.emailNotifyAddressTextField->setHidden(true);
    u.emailInstallButton->setHidden(false);
}

void SettingsWindow::showDapList() {
    ui_->configTabView->setCurrentWidget(ui_->generalTab);
    ui_->selectDAPPopupButton->showPopup();
}

void SettingsWindow::setDapPopupItems(const QStringList& titles) {
    fillDapPopup(ui_->selectDAPPopupButton, titles);
}

void SettingsWindow::resetDapPopup() {
    ui_->selectDAPPopupButton->setCurrentIndex(0);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Closed by its title bar: the same close as the gear's, which saves a player's settings.
    if (isVisible())
        controller_.toggleSettings();
    event->accept();
}

QWidget* SettingsWindow::hintAnchor(core::HintAnchor anchor) const {
    if (anchor == core::HintAnchor::ClearSpeedCache)
        return ui_->clearMTPSpeedCache;
    if (anchor == core::HintAnchor::SortHelp)
        return sortOrderPage_->sortHelpButton();
    return nullptr;
}

} // namespace app
