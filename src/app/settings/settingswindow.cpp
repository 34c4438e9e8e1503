/*
 * Ties the settings form to the settings through one static table, where a row names a key and
 * holds up to three functions: one shows the value, one wires the control, one reads it back. The
 * constructor runs the wiring, load() and showSetting() run the showing, and options() runs the
 * reading for the rows marked as options. A user's edit goes from the control's signal to the
 * controller's changed(), which may call back here. The setting rows listen to signals Qt sends
 * for user actions and not for values set in code, so showing a setting does not report it as a
 * change.
 */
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

using Form = Ui::SettingsWindow;
// A control of the form, named without a window: the row reaches it in the window it is used on.
template <typename Widget> using Control = Widget* Form::*;

// Option rows are read back by options() whenever the shared option action runs; Own rows are
// skipped there and reach the controller only through their own signal.
enum class Mark { Own, Option };

// A pop-up's selected tag in the settings' terms: nothing selected keeps the setting.
QVariant selectedValue(const TagPopup* popup) {
    // Zero is a real tag, so only a negative one counts as no selection: tag 0 returns a QVariant
    // holding 0, while -1 returns an invalid QVariant, which the option action takes as "leave the
    // setting alone".
    const int tag = popup->selectedTag();
    return tag < 0 ? QVariant() : QVariant(tag);
}

// Builds the row of a plain check box. The key and the member pointer are captured by value,
// because the functions live in a static table long after this call has returned.
SettingBinding box(const core::FlagKey& key, Control<QCheckBox> control, Mark mark = Mark::Own) {
    return {key, mark == Mark::Option,
            [key, control](const SettingsWindow& w, const core::Settings& s) {
                (w.ui().*control)->setChecked(s.get(key));
            },
            [key, control](SettingsWindow& w, SettingsController& c) {
                // clicked, not toggled: setChecked() in the show function emits toggled but not
                // clicked, so a load does not come back as a change. The window is the context
                // object, which ends the connection when the window is destroyed.
                QObject::connect(w.ui().*control, &QAbstractButton::clicked, &w,
                                 [&c, key](bool on) { c.changed(key, on); });
            },
            [control](const SettingsWindow& w) { return QVariant((w.ui().*control)->isChecked()); }};
}

// A value no item stands for selects none: the pop-up then reads back as unchanged.
SettingBinding tag(const core::AnyKey& key, Control<TagPopup> control, Mark mark = Mark::Own) {
    // The key is type-erased here, so the value comes as a QVariant and is converted to the
    // integer tag. The read function uses the same selectedValue() as the signal handler, so both
    // report an empty selection in the same way.
    return {key, mark == Mark::Option,
            [key, control](const SettingsWindow& w, const core::Settings& s) {
                (w.ui().*control)->setSelectedTag(static_cast<int>(s.value(key).toLongLong()));
            },
            [key, control](SettingsWindow& w, SettingsController& c) {
                // The pointer is looked up once for this window, but the tag is read when the
                // signal fires, so the handler sees the item just chosen.
                TagPopup* popup = w.ui().*control;
                // activated comes only from the user's choice, not from setSelectedTag() during a
                // load. It also comes when the item already selected is picked again, so changed()
                // can receive the value the setting already has.
                QObject::connect(popup, &QComboBox::activated, &w,
                                 [&c, key, popup] { c.changed(key, selectedValue(popup)); });
            },
            [control](const SettingsWindow& w) { return selectedValue(w.ui().*control); }};
}

// Stored at every keystroke, as the text delegate does.
SettingBinding text(const core::TextKey& key, Control<QLineEdit> field) {
    // The row is never an option, so options() leaves text fields out and the shared action cannot
    // overwrite them. A field stored at every keystroke has nothing left to copy back.
    return {key, false,
            [key, field](const SettingsWindow& w, const core::Settings& s) { (w.ui().*field)->setText(s.get(key)); },
            [key, field](SettingsWindow& w, SettingsController& c) {
                // textEdited is sent for typing but not for setText(), so filling the field from
                // the settings does not store it again.
                QObject::connect(w.ui().*field, &QLineEdit::textEdited, &w,
                                 [&c, key](const QString& typed) { c.changed(key, typed); });
            },
            [field](const SettingsWindow& w) { return QVariant((w.ui().*field)->text()); }};
}

// Read once the edit is done: per keystroke, "1500" would ask about the cache four times on the
// way. The field shows the setting as `shown` writes it.
SettingBinding finished(const core::AnyKey& key, Control<QLineEdit> field, Mark mark,
                        std::function<QString(const core::Settings&)> shown) {
    // Builds a row for a field whose half-typed values must not be acted on. The display function
    // only affects what is shown: the handler and the read function pass on the raw text, so the
    // receiver has to parse it. A stored rate of "256k" appears as "256", but if the user types
    // "320k", then "320k" is what changed() gets.
    return {key, mark == Mark::Option,
            [field, shown](const SettingsWindow& w, const core::Settings& s) { (w.ui().*field)->setText(shown(s)); },
            [key, field](SettingsWindow& w, SettingsController& c) {
                QLineEdit* edit = w.ui().*field;
                // editingFinished comes on Return or when the field loses focus. Return sends it
                // even if nothing was typed, so the receiver must cope with an unchanged value.
                QObject::connect(edit, &QLineEdit::editingFinished, &w, [&c, key, edit] { c.changed(key, edit->text()); });
            },
            [field](const SettingsWindow& w) { return QVariant((w.ui().*field)->text()); }};
}

} // namespace

// The order matters: the form is built first, then the sort page joins it, then the rows are
// wired, and only at the end does the window attach itself as the view, so the controller cannot
// reach a half-built form. The handlers keep a reference to the controller, and the destructor
// uses it too, so the controller must outlive the window.
SettingsWindow::SettingsWindow(SettingsController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), controller_(controller), ui_(std::make_unique<Ui::SettingsWindow>()) {
    ui_->setupUi(this);
    // Created without a parent: addTab() below hands the page to the tab widget, which then owns
    // and deletes it.
    sortOrderPage_ = new SortOrderPage(controller.services().sortOrderTables());
    // Added before the label loop, so the page's own labels are covered by it, and before
    // connectControls(), so adding a tab does not run the tab rule.
    ui_->configTabView->addTab(sortOrderPage_, tr("Playlist Sorting"));
    // Paths and names from outside are shown as they are, never as markup.
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    // A row may have no wiring, as the sort page's box does, so the function is tested before the
    // call.
    for (const SettingBinding& row : bindings())
        if (row.connect)
            row.connect(*this, controller_);
    connectControls();
    ui_->manualExportCheckbox->setToolTip(controller_.manualExportTip());
    controller_.setView(this);
    controller_.services().scriptsPresence().setView(this);
}

// Detaches from both holders of a view pointer, so neither calls a destroyed window. Each is
// cleared only if it still points here; if another window has attached itself since, its
// registration stays.
SettingsWindow::~SettingsWindow() {
    if (controller_.services().scriptsPresence().view() == this)
        controller_.services().scriptsPresence().setView(nullptr);
    if (controller_.view() == this)
        controller_.setView(nullptr);
}

// The rows are built on the first call and shared by every window, so they must not capture one:
// the window is passed in at each call. Fields are in the order key, option flag, show, connect,
// read. Show and connect may be empty, but options() calls read without testing it, so an option
// row must supply one. The order of the option rows is the order in which their values are copied
// back, so moving a row changes what the shared action does first.
const std::vector<SettingBinding>& SettingsWindow::bindings() {
    namespace keys = core::keys;
    constexpr Mark option = Mark::Option;
    static const std::vector<SettingBinding> rows = {
        // The controls that act on their own: the refresh's own steps, then the boxes and pop-ups,
        // then what the load itself shows.
        text(keys::SlashMode, &Form::pathSeparatorField),
        text(keys::PlaylistType, &Form::playlistTypeField),
        text(keys::DAPDirectory, &Form::DAPDirectoryTextField),
        text(keys::Card1InternalName, &Form::driveOneInternalNameField),
        text(keys::Card2InternalName, &Form::driveTwoInternalNameField),
        text(keys::PlaylistFolder, &Form::playlistFolderField),
        {keys::NotifyEmailAddress, false,
         [](const SettingsWindow& w, const core::Settings& s) {
             // An address never set leaves the field as it is.
             if (s.has(keys::NotifyEmailAddress))
                 w.ui().emailNotifyAddressTextField->setText(s.get(keys::NotifyEmailAddress));
         },
         [](SettingsWindow& w, SettingsController& c) {
             // Written out in full because of the has() test above; the wiring is the same as in
             // text(), storing at every keystroke.
             QObject::connect(w.ui().emailNotifyAddressTextField, &QLineEdit::textEdited, &w,
                              [&c](const QString& typed) { c.changed(keys::NotifyEmailAddress, typed); });
         },
         {}},
        box(keys::Autosync, &Form::autoSyncButton),
        box(keys::Autodisconnect, &Form::autoDisconnectButton),
        box(keys::ZoomOnSync, &Form::zoomWhenSyncingButton),
        box(keys::MinimizeOnStartup, &Form::startMinimizedButton),
        tag(keys::PlayListEncoding, &Form::playListEncodingDropDown),
        tag(keys::Specialcharstriplevel, &Form::utfmodepopup),
        // The sort page's own box is shown here and wired by that page.
        {keys::PlaylistIgnoreSortingTime, false,
         [](const SettingsWindow& w, const core::Settings& s) {
             w.sortOrderPage()->playlistSortIgnoreTimeButton()->setChecked(s.get(keys::PlaylistIgnoreSortingTime));
         },
         {}, {}},
        {keys::SortDescriptor, false,
         [](const SettingsWindow& w, const core::Settings& s) {
             // A text not among the seven selects nothing.
             w.ui().sortDescriptorPopup->setSelectedTag(
                 static_cast<int>(sortDescriptorTexts().indexOf(s.get(keys::SortDescriptor))));
         },
         [](SettingsWindow& w, SettingsController& c) {
             TagPopup* popup = w.ui().sortDescriptorPopup;
             // The tag doubles as the index into sortDescriptorTexts(): tag 0 stands for the first
             // text, tag 2 for the third. The setting holds the text and not the number, so the
             // range is checked before the lookup, and a tag of -1 sends an invalid value instead
             // of reading outside the list.
             QObject::connect(popup, &QComboBox::activated, &w, [&c, popup] {
                 const int t = popup->selectedTag();
                 c.changed(keys::SortDescriptor, t >= 0 && t < sortDescriptorTexts().size()
                                                     ? QVariant(sortDescriptorTexts().at(t))
                                                     : QVariant());
             });
         },
         {}},
        // The position the user moves to; the value follows only after this signal. The slider
        // is shown by load() from both change-limit settings.
        {keys::MostAllowedChangesSliderPosition, false, {},
         [](SettingsWindow& w, SettingsController& c) {
             QSlider* slider = w.ui().forceChangeSlider;
             // load() moves the slider with setValue(), which sends no actionTriggered, so only
             // the user's moves arrive here. As the row has no show function, showSetting() with
             // this key changes nothing on the form.
             QObject::connect(slider, &QSlider::actionTriggered, &w, [&c, slider] {
                 c.changed(keys::MostAllowedChangesSliderPosition, slider->sliderPosition());
             });
         },
         {}},

        // The option controls, in the order the shared action copies them back.
        box(keys::NoBasePathInPlaylist, &Form::noBasePathInPlaylistButton, option),
        box(keys::FindMovedFiles, &Form::moveFilesWhenSyncingButton, option),
        box(keys::SplitPlaylists, &Form::splitPlaylistsButton, option),
        box(keys::ByteOrderMark, &Form::byteOrderCheckBox, option),
        tag(keys::CompilationsMode, &Form::compilationsModeButton, option),
        box(keys::IgnoreNewDaps, &Form::doNotDetectNewDapsButton, option),
        box(keys::SingleThreaded, &Form::singleThreadedButton, option),
        box(keys::SingleDriveSyncMode, &Form::singleDriveOnlyModeButton, option),
        box(keys::RemoveOSXGarbage, &Form::removeOSXGarbageButton, option),
        box(keys::ArrangeMusicInAlphabeticFolder, &Form::arrangeMusicInAlphabeticFolderButton, option),
        box(keys::UseSortDescriptorForPath, &Form::useSorterAsDirectoryNameCheckbox, option),
        tag(keys::Capitalizeint, &Form::capitalizeFileNamesButton, option),
        box(keys::Trialrun, &Form::trialRunButton, option),
        box(keys::WaitForAllBeforeEject, &Form::waitForAllThreadsBeforeEjectButton, option),
        box(keys::NeverDeleteFiles, &Form::neverDeleteFilesButton, option),
        // The box shows the summary: the setting is its negation.
        {keys::DoNotAskBeforeAction, true,
         [](const SettingsWindow& w, const core::Settings& s) {
             // The negation has to appear in show, connect and read alike. With the setting false
             // the box is ticked; when the user unticks it, the handler gets false and sends true,
             // and the read function also turns the unticked box into true.
             w.ui().displaySummaryBeforeActionButton->setChecked(!s.get(keys::DoNotAskBeforeAction));
         },
         [](SettingsWindow& w, SettingsController& c) {
             QObject::connect(w.ui().displaySummaryBeforeActionButton, &QAbstractButton::clicked, &w,
                              [&c](bool on) { c.changed(keys::DoNotAskBeforeAction, !on); });
         },
         [](const SettingsWindow& w) { return QVariant(!w.ui().displaySummaryBeforeActionButton->isChecked()); }},
        box(keys::ManualExport, &Form::manualExportCheckbox, option),
        tag(keys::PlaylistFolderAction, &Form::playlistsFolderActionButton, option),
        box(keys::DeepScanDAP, &Form::scanDapEachSyncButton, option),
        box(keys::DoNotRemoveEmptyFolders, &Form::doNotRemoveEmptyFoldersButton, option),
        box(keys::Mtpdevice, &Form::useMTPforDeviceButton, option),
        box(keys::RemoveLeadingPlaylistSlash, &Form::removeLeadingPlaylistSeparatorButton, option),
        box(keys::CompressTarget, &Form::compressMusicButton, option),
        finished(keys::CompressRate, &Form::compressMusicRateTextField, option,
                 [](const core::Settings& s) { return digitsOf(s.get(keys::CompressRate)); }),
        {keys::TypeOfTranscode, true,
         [](const SettingsWindow& w, const core::Settings& s) {
             w.ui().TypeOfTranscodingPopup->setSelectedTitle(s.get(keys::TypeOfTranscode));
         },
         [](SettingsWindow& w, SettingsController& c) {
             // This pop-up works by title where the others work by tag: the title itself is the
             // stored value, so changing an item's wording changes what is written and what load()
             // can find again.
             TagPopup* popup = w.ui().TypeOfTranscodingPopup;
             QObject::connect(popup, &QComboBox::activated, &w,
                              [&c, popup] { c.changed(keys::TypeOfTranscode, popup->selectedTitle()); });
         },
         [](const SettingsWindow& w) { return QVariant(w.ui().TypeOfTranscodingPopup->selectedTitle()); }},
        box(keys::SyncPodcasts, &Form::syncPodcastsButton, option),
        box(keys::SyncAudioBooks, &Form::syncAudioBooksButton, option),
        box(keys::CollectAlbumArt, &Form::collectAlbumArtButton, option),
        finished(keys::ArtSize, &Form::maxArtworkSizeField, option,
                 [](const core::Settings& s) { return QString::number(s.get(keys::ArtSize)); }),
        box(keys::QuivenAnywhereInName, &Form::anywhereInPlaylistButton, option),
        tag(keys::PlayListFormat, &Form::playListPopupButton, option),
        tag(keys::PlayListHeaderFormat, &Form::playListHeaderPopupButton, option),
        box(keys::RemoveThe, &Form::ignoreTheButton, option),
        // The pop-up's tags stand for the four line ends; one that is none of them leaves the
        // pop-up as it was.
        {keys::PlaylistEolCharacter, true,
         [](const SettingsWindow& w, const core::Settings& s) {
             // The known line ends have tags 1 to 4 and an unknown code gives -1, so the test for
             // a positive tag lets through just those four.
             const int t = tagForPlaylistEol(s.get(keys::PlaylistEolCharacter));
             if (t > 0)
                 w.ui().playListEolPopup->setSelectedTag(t);
         },
         [](SettingsWindow& w, SettingsController& c) {
             // The setting holds the line-end code, not the tag, so the handler and the read
             // function both translate through playlistEolForTag(). With nothing selected that
             // gives an empty text.
             TagPopup* popup = w.ui().playListEolPopup;
             QObject::connect(popup, &QComboBox::activated, &w, [&c, popup] {
                 c.changed(keys::PlaylistEolCharacter, playlistEolForTag(popup->selectedTag()));
             });
         },
         [](const SettingsWindow& w) { return QVariant(playlistEolForTag(w.ui().playListEolPopup->selectedTag())); }},
        box(keys::BatchMTPCommands, &Form::batchMTPCommandsButton, option),
        box(keys::IgnorePathsOnSingleStorage, &Form::ignorePathsOnSingleStorage, option),
        box(keys::MultiDAP, &Form::multiDapModeButton, option),
        box(keys::MultiDAPSerial, &Form::multiDapSerialModeButton, option),
    };
    return rows;
}

// Wires what is not a setting: buttons that start an action, the known-player pop-up and the tab
// rule. Capturing the local reference by reference binds to the controller itself, so the handlers
// stay valid after this function returns.
void SettingsWindow::connectControls() {
    SettingsController& c = controller_;
    const Ui::SettingsWindow& u = *ui_;
    connect(u.selectItunesLibraryButton, &QAbstractButton::clicked, this, [&c] { c.selectiTunesLibrary(); });
    connect(u.selectAdditionalFilesButton, &QAbstractButton::clicked, this,
            [&c] { c.selectAdditionalFilesPressed(); });
    connect(u.clearWarningsButton, &QAbstractButton::clicked, this, [&c] { c.clearWarningsButtonCLicked(); });
    connect(u.resetQuivenButton, &QAbstractButton::clicked, this, [&c] { c.resetQuivenButtonPressed(); });
    connect(u.forceItunesChangesButton, &QAbstractButton::clicked, this, [&c] { c.forceASync(); });
    connect(u.installScriptsButton, &QAbstractButton::clicked, this, [&c] { c.installScripts(); });
    // Two buttons in the form start the same installation; showScriptsInstalled() retires both
    // together.
    connect(u.scriptsInstallerButton, &QAbstractButton::clicked, this, [&c] { c.installScripts(); });
    connect(u.emailInstallButton, &QAbstractButton::clicked, this, [&c] { c.installEmailScripts(); });
    connect(u.clearMTPSpeedCache, &QAbstractButton::clicked, this, [&c] { c.clearMTPSpeedCache(); });
    connect(u.downloadDapListButton, &QAbstractButton::clicked, this,
            [&c] { c.downloadDapListButtonClicked(); });
    // An empty title means the separator or no choice; it becomes nullopt, so the controller does
    // not mistake it for a player's name.
    connectDapPopup(u.selectDAPPopupButton, [&c](const QString& title) {
        c.selectDapPopupButtonChanged(title.isEmpty() ? std::nullopt : std::optional<QString>(title));
    });
    // A tab widget cannot refuse a tab: a tab the controller refuses is left again at once.
    connect(u.configTabView, &QTabWidget::currentChanged, this, [this](int index) {
        // currentTab_ moves only when a tab is accepted, so it holds the tab to return to. If tab
        // 0 is shown and tab 3 is refused, the widget has already switched to 3 and is set back to
        // 0. Tabs changed by code, as in showFirstTab() and showTab(), pass through here as well.
        if (controller_.tabViewShouldSelectTabViewItem(index)) {
            currentTab_ = index;
            return;
        }
        // Without the blocker, going back would emit currentChanged and run the rule a second
        // time, now for the tab being returned to.
        const QSignalBlocker blocker(ui_->configTabView);
        ui_->configTabView->setCurrentIndex(currentTab_);
    });
}

// Runs the show function of each row first, then the parts that depend on more than one setting or
// on a rule. These later steps belong to load() alone; showSetting() does not repeat them.
void SettingsWindow::load(const core::Settings& s) {
    for (const SettingBinding& row : bindings())
        if (row.show)
            row.show(*this, s);
    // The settings work out the slider's position, while the sentence beside it is made from the
    // limit itself, written as a size.
    const int position = s.changeLimitPosition();
    ui_->forceChangeSlider->setValue(position);
    ui_->foceChangeTextField->setText(
        platform::fmt(QStringLiteral("Force a warning when more than %@ will be changed."),
                      core::sizeAsString(static_cast<quint64>(s.get(core::keys::MostAllowedChanges)))));
    // FLAC is lossless and has no target bit rate to enter, so the field and its unit label go;
    // any other title brings them back.
    setRateFieldsShown(s.get(core::keys::TypeOfTranscode) != QLatin1String("FLAC"));
    // The multi-player boxes show only while that mode is on, and never beside a chosen
    // configuration; nothing here shows them again.
    if (s.configurationChosen() || !s.get(core::keys::MultiDAP)) {
        // Hiding does not change the boxes' state: options() still reads them, so they go on
        // reporting the value shown by their rows.
        ui_->multiDapModeButton->setVisible(false);
        ui_->multiDapSerialModeButton->setVisible(false);
    } else {
        // Undoes an earlier setMultiDapSerialEnabled(false), so after a load the serial box takes
        // clicks again.
        ui_->multiDapSerialModeButton->setEnabled(true);
    }
}

// Repeats the show function of the matching row and nothing else. A key without a row, or a row
// without a show function, leaves the form untouched.
void SettingsWindow::showSetting(const core::Settings& settings, const core::AnyKey& key) {
    for (const SettingBinding& row : bindings())
        if (row.key == key && row.show)
            row.show(*this, settings);
}

// Reads the controls as they stand, hidden and disabled ones included. The result follows the
// order of the table, which the option action relies on when it copies the values back.
SettingsOptions SettingsWindow::options() const {
    SettingsOptions values;
    for (const SettingBinding& row : bindings())
        if (row.option)
            values.push_back({row.key, row.read(*this)});
    return values;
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

// The tip is escaped and wrapped as rich text because tooltips detect markup on their own,
// whatever text format the label has: a folder name with angle brackets would otherwise be
// interpreted. An empty path stays an empty string, which means no tip at all.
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

// One way only: nothing in this class shows the button again, so it stays hidden as long as the
// window exists.
void SettingsWindow::hideForceChangesButton() {
    ui_->forceItunesChangesButton->setVisible(false);
}

// The card names become read-only and not disabled, so they can still be selected and copied. The
// button that picks the library has its own switch, setLibraryChoiceEnabled().
void SettingsWindow::setLocked(bool locked) {
    ui_->driveOneInternalNameField->setReadOnly(locked);
    ui_->driveTwoInternalNameField->setReadOnly(locked);
    ui_->selectediTunesLibraryPathControl->setEnabled(!locked);
}

// Clears the fields only. setText() sends no textEdited, so the stored names are not changed from
// here.
void SettingsWindow::clearCardNames() {
    ui_->driveOneInternalNameField->setText(QString());
    ui_->driveTwoInternalNameField->setText(QString());
}

// Replaces the name alone; the folder address and the tip keep what setLibrary() last gave them.
void SettingsWindow::setLibraryName(const QString& name) {
    ui_->selectedLibraryTextLabel->setText(name);
}

void SettingsWindow::setSortOrderEnabled(bool enabled) {
    ui_->sortDescriptorPopup->setEnabled(enabled);
}

void SettingsWindow::showCardInternalName(int side, const QString& name) {
    // Side 2 is the second card; any other number falls to the first card's field.
    QLineEdit* field = side == 2 ? ui_->driveTwoInternalNameField : ui_->driveOneInternalNameField;
    const QSignalBlocker quiet(field);
    field->setText(name);
}

// Qt counts a minimized or covered window as visible, so such a window is open here too.
bool SettingsWindow::isOpen() const {
    return isVisible();
}

void SettingsWindow::openWindow() {
    QWidget::show();
}

// hide() sends no close event, unlike close(), so closing through the controller does not enter
// closeEvent() and toggle the window again. The window is kept, with its controls and its current
// tab.
void SettingsWindow::closeWindow() {
    hide();
}

void SettingsWindow::showFirstTab() {
    ui_->configTabView->setCurrentIndex(0);
}

// The enum's number is used directly as the tab index, so its values must follow the order of the
// tabs, with the sort page added last by the constructor.
void SettingsWindow::showTab(core::SettingsTab tab) {
    ui_->configTabView->setCurrentIndex(static_cast<int>(tab));
}

void SettingsWindow::setLibraryChoiceEnabled(bool enabled) {
    ui_->selectItunesLibraryButton->setEnabled(enabled);
}

// Swaps the form to its state with the scripts present: the installer buttons go, the address
// field takes the place of the e-mail install button, and the controls that need the scripts are
// enabled. It pairs with showScriptsMissing(), so a control disabled there has to be enabled here.
void SettingsWindow::showScriptsInstalled() {
    Ui::SettingsWindow& u = *ui_;
    for (QPushButton* button : {u.scriptsInstallerButton, u.installScriptsButton}) {
        button->setHidden(true);
        button->setEnabled(false);
    }
    u.emailNotifyAddressTextField->setEnabled(true);
    u.emailInstallButton->setHidden(true);
    u.emailNotifyAddressTextField->setHidden(false);
    // The list type is spelled out because the controls are of different classes, from which the
    // compiler could not deduce a common element type.
    for (QWidget* control : std::initializer_list<QWidget*>{u.compressMusicButton, u.compressKField,
                                                            u.compressMusicRateTextField,
                                                            u.TypeOfTranscodingPopup, u.manualExportCheckbox})
        control->setEnabled(true);
    // In place of the needs-scripts tip the box had while the scripts were missing.
    u.manualExportCheckbox->setToolTip(controller_.manualExportTip());
}

// The state without the scripts. The caller supplies the tip texts, so this function decides only
// which control shows which.
void SettingsWindow::showScriptsMissing(const QString& installerTip, const QString& installButtonTip,
                                        const QString& needsScripts) {
    Ui::SettingsWindow& u = *ui_;
    u.scriptsInstallerButton->setHidden(false);
    u.scriptsInstallerButton->setEnabled(true);
    u.scriptsInstallerButton->setToolTip(installerTip);
    u.installScriptsButton->setToolTip(installButtonTip);
    for (QWidget* control :
         std::initializer_list<QWidget*>{u.manualExportCheckbox, u.emailNotifyAddressTextField}) {
        // A disabled control gives no hint why it takes no input, so the tip set with it carries
        // the reason.
        control->setEnabled(false);
        control->setToolTip(needsScripts);
    }
    // These two get the tip only; whether they are enabled is not changed here.
    for (QWidget* control :
         std::initializer_list<QWidget*>{u.compressMusicButton, u.compressMusicRateTextField})
        control->setToolTip(needsScripts);
    // The address field and the e-mail install button share a role, so exactly one of them is left
    // unhidden, here and in showScriptsInstalled().
    u.emailNotifyAddressTextField->setHidden(true);
    u.emailInstallButton->setHidden(false);
}

// The list opens at its own control, so the tab that holds the pop-up has to be in front before
// showPopup().
void SettingsWindow::showDapList() {
    ui_->configTabView->setCurrentWidget(ui_->generalTab);
    ui_->selectDAPPopupButton->showPopup();
}

void SettingsWindow::setDapPopupItems(const QStringList& titles) {
    fillDapPopup(ui_->selectDAPPopupButton, titles);
}

// Counts on the prompt being the first item; whatever fills the pop-up must keep it at index 0.
void SettingsWindow::resetDapPopup() {
    ui_->selectDAPPopupButton->setCurrentIndex(0);
}

// toggleSettings() opens a hidden window, so the visibility test keeps a close event that reaches
// a hidden window from bringing it back. The event is accepted in either case, so the window does
// not refuse to close.
void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Closed by its title bar: the same close as the gear's, which saves a player's settings.
    if (isVisible())
        controller_.toggleSettings();
    event->accept();
}

// Returns the widget a hint is to point at. An anchor this window does not have gives nullptr,
// which the caller must expect.
QWidget* SettingsWindow::hintAnchor(core::HintAnchor anchor) const {
    if (anchor == core::HintAnchor::ClearSpeedCache)
        return ui_->clearMTPSpeedCache;
    if (anchor == core::HintAnchor::SortHelp)
        return sortOrderPage_->sortHelpButton();
    return nullptr;
}

} // namespace app
