// The real settings form, offscreen: every control it holds with the object name, kind and tags
// the window keeps, a load from a written file, the user's clicks, edits and tab changes through
// the controller, and a picture of every tab. Controls are reached through uic's typed pointers.

#include "app/mainwindow/mainwindow.h"
#include "app/settings/settingscontroller.h"
#include "app/settings/settingswindow.h"
#include "app/settings/sortorderpage.h"
#include "app/settings/tagpopup.h"
#include "app/wiring/qtuiport.h"
#include "app/wiring/services.h"
#include "platform/plist.h"
#include "services/scriptspresence.h"
#include "support/settingnames.h"
#include "support/itemrows.h"
#include "support/qtprint.h"
#include "support/testhome.h"
#include "support/webserver.h"
#include "ui_mainwindow.h"
#include "ui_settingswindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

enum class Kind { Box, InvertedBox, Tag, Sort, Title, Text, Digits, Integer, Slider, LineEnd };

// One control of the form that holds a setting: its name in the form, the setting, how it holds
// it, and a pop-up's item tags.
struct Row {
    const char* outlet;
    QWidget* (*control)(const Ui::SettingsWindow&);
    const char* key;
    Kind kind;
    QList<int> tags;
};

#define CONTROL(name) #name, [](const Ui::SettingsWindow& u) -> QWidget* { return u.name; }

const std::vector<Row>& rows() {
    using K = Kind;
    static const std::vector<Row> all = {
        {CONTROL(autoSyncButton), "autosync", K::Box, {}},
        {CONTROL(autoDisconnectButton), "autodisconnect", K::Box, {}},
        {CONTROL(zoomWhenSyncingButton), "zoomOnSync", K::Box, {}},
        {CONTROL(startMinimizedButton), "minimizeOnStartup", K::Box, {}},
        {CONTROL(capitalizeFileNamesButton), "capitalizeint", K::Tag, {0, 1, 2}},
        {CONTROL(ignoreTheButton), "removeThe", K::Box, {}},
        {CONTROL(singleDriveOnlyModeButton), "singleDriveSyncMode", K::Box, {}},
        {CONTROL(doNotDetectNewDapsButton), "ignoreNewDaps", K::Box, {}},
        {CONTROL(doNotRemoveEmptyFoldersButton), "doNotRemoveEmptyFolders", K::Box, {}},
        {CONTROL(anywhereInPlaylistButton), "quivenAnywhereInName", K::Box, {}},
        {CONTROL(displaySummaryBeforeActionButton), "doNotAskBeforeAction", K::InvertedBox, {}},
        {CONTROL(waitForAllThreadsBeforeEjectButton), "waitForAllBeforeEject", K::Box, {}},
        {CONTROL(removeOSXGarbageButton), "removeOSXGarbage", K::Box, {}},
        {CONTROL(singleThreadedButton), "singleThreaded", K::Box, {}},
        {CONTROL(trialRunButton), "trialrun", K::Box, {}},
        {CONTROL(neverDeleteFilesButton), "neverDeleteFiles", K::Box, {}},
        {CONTROL(scanDapEachSyncButton), "deepScanDAP", K::Box, {}},
        {CONTROL(playlistsFolderActionButton), "playlistFolderAction", K::Tag, {1, 2, 3}},
        {CONTROL(splitPlaylistsButton), "splitPlaylists", K::Box, {}},
        {CONTROL(playListEncodingDropDown), "playListEncoding", K::Tag, {1, 2, 3}},
        {CONTROL(forceChangeSlider), "mostAllowedChangesSliderPosition", K::Slider, {}},
        {CONTROL(pathSeparatorField), "slashMode", K::Text, {}},
        {CONTROL(playListEolPopup), "playlistEolCharacter", K::LineEnd, {1, 2, 3, 4}},
        {CONTROL(maxArtworkSizeField), "artSize", K::Integer, {}},
        {CONTROL(playlistTypeField), "playlistType", K::Text, {}},
        {CONTROL(DAPDirectoryTextField), "DAPDirectory", K::Text, {}},
        {CONTROL(playlistFolderField), "playlistFolder", K::Text, {}},
        {CONTROL(emailNotifyAddressTextField), "notifyEmailAddress", K::Text, {}},
        {CONTROL(driveOneInternalNameField), "card1InternalName", K::Text, {}},
        {CONTROL(driveTwoInternalNameField), "card2InternalName", K::Text, {}},
        {CONTROL(collectAlbumArtButton), "collectAlbumArt", K::Box, {}},
        {CONTROL(compressMusicButton), "compressTarget", K::Box, {}},
        {CONTROL(batchMTPCommandsButton), "batchMTPCommands", K::Box, {}},
        {CONTROL(compressMusicRateTextField), "compressRate", K::Digits, {}},
        {CONTROL(ignorePathsOnSingleStorage), "ignorePathsOnSingleStorage", K::Box, {}},
        {CONTROL(sortDescriptorPopup), "sortDescriptor", K::Sort, {0, 1, 2, 3, 4, 5, 6}},
        {CONTROL(noBasePathInPlaylistButton), "noBasePathInPlaylist", K::Box, {}},
        {CONTROL(byteOrderCheckBox), "byteOrderMark", K::Box, {}},
        {CONTROL(moveFilesWhenSyncingButton), "findMovedFiles", K::Box, {}},
        {CONTROL(TypeOfTranscodingPopup), "typeOfTranscode", K::Title, {}},
        {CONTROL(syncPodcastsButton), "syncPodcasts", K::Box, {}},
        {CONTROL(syncAudioBooksButton), "syncAudioBooks", K::Box, {}},
        {CONTROL(manualExportCheckbox), "manualExport", K::Box, {}},
        {CONTROL(removeLeadingPlaylistSeparatorButton), "removeLeadingPlaylistSlash", K::Box, {}},
        {CONTROL(compilationsModeButton), "compilationsMode", K::Tag, {0, 1, 2}},
        {CONTROL(arrangeMusicInAlphabeticFolderButton), "arrangeMusicInAlphabeticFolder", K::Box, {}},
        {CONTROL(useSorterAsDirectoryNameCheckbox), "useSortDescriptorForPath", K::Box, {}},
        {CONTROL(playListPopupButton), "playListFormat", K::Tag, {0, 1, 2}},
        {CONTROL(useMTPforDeviceButton), "mtpdevice", K::Box, {}},
        {CONTROL(utfmodepopup), "specialcharstriplevel", K::Tag, {1, 2, 3, 4, 5, 6}},
        {CONTROL(playListHeaderPopupButton), "playListHeaderFormat", K::Tag, {0, 1}},
        {CONTROL(multiDapModeButton), "multiDAP", K::Box, {}},
        {CONTROL(multiDapSerialModeButton), "multiDAPSerial", K::Box, {}},
    };
    return all;
}

#undef CONTROL

// The web service is a local server: nothing the window starts reaches beyond this machine.
core::LaunchValues localLaunch(const testsupport::LocalWebServer& server) {
    core::LaunchValues launch;
    launch.urlScheme = QStringLiteral("http://");
    launch.webServiceHost = server.host();
    return launch;
}

struct WindowTest : ::testing::Test {
    testsupport::TestHome home;
    testsupport::LocalWebServer server;
    // The refresh and the lock also set the main window's controls.
    app::MainWindow mainWindow;
    app::QtUiPort port;
    std::unique_ptr<core::AppContext> ctx =
        std::make_unique<core::AppContext>(home.locations(), localLaunch(server), &port);
    // The main window draws the status board, as the program's does.
    std::shared_ptr<void> drawn =
        ctx->board().listen([this](const core::StatusSnapshot& shown, const core::StatusChanges& changed) {
            mainWindow.render(shown, changed);
        });
    core::Settings& settings = ctx->settings();
    std::unique_ptr<app::Services> services = std::make_unique<app::Services>(*ctx);
    std::unique_ptr<app::SettingsController> controller = std::make_unique<app::SettingsController>(*ctx, *services);
    std::unique_ptr<app::SettingsWindow> window = std::make_unique<app::SettingsWindow>(*controller);
    const Ui::SettingsWindow& u = window->ui();

    ~WindowTest() override {
        drawn.reset();
        window.reset();
        controller.reset();
        services.reset();
    }

    QByteArray fileBytes() {
        QFile f(ctx->defaults().path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QVariantMap file() {
        const auto root = platform::readPlistFile(ctx->defaults().path());
        return root ? root->toMap() : QVariantMap();
    }
    static QString shots() {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/settings");
        QDir().mkpath(folder);
        return folder;
    }
    // What a control shows now, read from the widget itself.
    QVariant shown(const Row& row) {
        QWidget* w = row.control(u);
        if (auto* box = qobject_cast<QCheckBox*>(w))
            return box->isChecked();
        if (auto* popup = qobject_cast<app::TagPopup*>(w))
            return row.kind == Kind::Title ? QVariant(popup->selectedTitle()) : QVariant(popup->selectedTag());
        if (auto* field = qobject_cast<QLineEdit*>(w))
            return field->text();
        if (auto* slider = qobject_cast<QSlider*>(w))
            return slider->value();
        return {};
    }
};

void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
}

} // namespace

TEST_F(WindowTest, TheFormHoldsEveryOutletWithItsKindAndTags) {
    EXPECT_EQ(window->objectName(), QStringLiteral("settingsWindow"));
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.outlet);
        QWidget* w = row.control(u);
        ASSERT_NE(w, nullptr);
        // The names other parts of the program and the hints still reach the controls by.
        EXPECT_EQ(w->objectName(), QString::fromLatin1(row.outlet));
        switch (row.kind) {
        case Kind::Box:
        case Kind::InvertedBox:
            EXPECT_NE(qobject_cast<QCheckBox*>(w), nullptr);
            break;
        case Kind::Tag:
        case Kind::Sort:
        case Kind::LineEnd: {
            auto* popup = qobject_cast<app::TagPopup*>(w);
            ASSERT_NE(popup, nullptr);
            QList<int> tags;
            for (int i = 0; i < popup->count(); ++i)
                tags << popup->tagAt(i);
            EXPECT_EQ(tags, row.tags);
            break;
        }
        case Kind::Title: {
            auto* popup = qobject_cast<app::TagPopup*>(w);
            ASSERT_NE(popup, nullptr);
            QStringList titles;
            for (int i = 0; i < popup->count(); ++i)
                titles << popup->itemText(i);
            EXPECT_EQ(titles, (QStringList{QStringLiteral("MP3"), QStringLiteral("FLAC")}));
            break;
        }
        case Kind::Text:
        case Kind::Digits:
        case Kind::Integer:
            EXPECT_NE(qobject_cast<QLineEdit*>(w), nullptr);
            break;
        case Kind::Slider: {
            auto* slider = qobject_cast<QSlider*>(w);
            ASSERT_NE(slider, nullptr);
            EXPECT_EQ(slider->minimum(), 0);
            EXPECT_EQ(slider->maximum(), 20);
            break;
        }
        }
    }
    EXPECT_EQ(window->sortOrderPage()->playlistSortIgnoreTimeButton()->objectName(),
              QStringLiteral("playlistSortIgnoreTimeButton"));
    // The elements the load and the handlers set beside the settings.
    const std::pair<QWidget*, const char*> others[] = {
        {u.foceChangeTextField, "foceChangeTextField"},
        {u.compressKField, "compressKField"},
        {u.selectedLibraryTextLabel, "selectedLibraryTextLabel"},
        {u.selectediTunesLibraryPathControl, "selectediTunesLibraryPathControl"},
        {u.additionalFilesLocationLabel, "additionalFilesLocationLabel"},
        {u.forceItunesChangesButton, "forceItunesChangesButton"},
        {u.selectItunesLibraryButton, "selectItunesLibraryButton"},
        {u.selectAdditionalFilesButton, "selectAdditionalFilesButton"},
        {u.clearWarningsButton, "clearWarningsButton"},
        {u.resetQuivenButton, "resetQuivenButton"},
        {u.installScriptsButton, "installScriptsButton"},
        {u.scriptsInstallerButton, "scriptsInstallerButton"},
        {u.emailInstallButton, "emailInstallButton"},
        {u.selectDAPPopupButton, "selectDAPPopupButton"},
        {u.configTabView, "configTabView"}};
    for (const auto& [w, name] : others)
        EXPECT_EQ(w->objectName(), QString::fromLatin1(name));
    EXPECT_EQ(u.configTabView->count(), 8);
    // The first tab holds app-wide settings only: the one usable without a player in
    // multi-player mode.
    for (const Row& row : rows())
        if (u.configTabView->widget(0)->isAncestorOf(row.control(u))) {
            const QString key = QString::fromLatin1(row.key);
            EXPECT_TRUE(key == QLatin1String("minimizeOnStartup") || key == QLatin1String("manualExport") ||
                        key.startsWith(QLatin1String("multiDAP")))
                << row.outlet;
        }
}

TEST_F(WindowTest, ALoadShowsTheFileAndSavesItBackUnchanged) {
    // First run.
    settings.getDef();
    EXPECT_EQ(u.utfmodepopup->selectedTag(), 4);
    EXPECT_FALSE(u.batchMTPCommandsButton->isChecked());
    EXPECT_EQ(u.forceChangeSlider->value(), 7);
    EXPECT_EQ(u.foceChangeTextField->text(), QStringLiteral("Force a warning when more than 128 MB will be changed."));
    EXPECT_TRUE(u.displaySummaryBeforeActionButton->isChecked());
    EXPECT_EQ(u.capitalizeFileNamesButton->selectedTag(), 1);
    EXPECT_EQ(u.maxArtworkSizeField->text(), QStringLiteral("1500"));
    EXPECT_EQ(u.pathSeparatorField->text(), QStringLiteral("\\"));
    EXPECT_EQ(u.playListEolPopup->selectedTag(), 1);
    EXPECT_EQ(u.sortDescriptorPopup->selectedTag(), 2);
    EXPECT_EQ(u.TypeOfTranscodingPopup->selectedTitle(), QStringLiteral("MP3"));
    // Multi-player mode is off: its boxes are hidden.
    EXPECT_TRUE(u.multiDapModeButton->isHidden());
    EXPECT_TRUE(u.multiDapSerialModeButton->isHidden());

    // A file with a value other than the default for every control (multi-player mode stays off:
    // without a player it would load no player's values).
    QVariantMap written = {{QStringLiteral("capitalizeint"), 2},
                           {QStringLiteral("playlistFolderAction"), 3},
                           {QStringLiteral("playListEncoding"), 2},
                           {QStringLiteral("slashMode"), QStringLiteral("/")},
                           {QStringLiteral("playlistEolCharacter"), QStringLiteral("rn")},
                           {QStringLiteral("artSize"), 800},
                           {QStringLiteral("playlistType"), QStringLiteral("m3u8")},
                           {QStringLiteral("DAPDirectory"), QStringLiteral("Music")},
                           {QStringLiteral("playlistFolder"), QStringLiteral("Lists")},
                           {QStringLiteral("notifyEmailAddress"), QStringLiteral("me@example.org")},
                           {QStringLiteral("card1InternalName"), QStringLiteral("int")},
                           {QStringLiteral("card2InternalName"), QStringLiteral("ext")},
                           {QStringLiteral("compressRate"), QStringLiteral("192")},
                           {QStringLiteral("sortDescriptor"), QStringLiteral("Genre")},
                           {QStringLiteral("typeOfTranscode"), QStringLiteral("FLAC")},
                           {QStringLiteral("compilationsMode"), 2},
                           {QStringLiteral("playListFormat"), 7},
                           {QStringLiteral("playListHeaderFormat"), 1},
                           {QStringLiteral("specialcharstriplevel"), 5},
                           {QStringLiteral("mostAllowedChangesSliderPosition"), 9},
                           {QStringLiteral("mostAllowedChanges"), qint64(536870912)}};
    for (const Row& row : rows())
        if ((row.kind == Kind::Box || row.kind == Kind::InvertedBox) &&
            !QString::fromLatin1(row.key).startsWith(QLatin1String("multiDAP")))
            written.insert(QString::fromLatin1(row.key),
                           !settings.value(testsupport::settingNamed(row.key)).toBool());
    written.insert(QStringLiteral("playlistIgnoreSortingTime"),
                   !settings.get(core::keys::PlaylistIgnoreSortingTime));
    ASSERT_TRUE(ctx->defaults().apply(written));
    services->sideDatabases().deleteDB();
    ASSERT_TRUE(services->sideDatabases().openDB(1));
    services->sideDatabases().insertItemFromDap(QStringLiteral("/Music/a.mp3"), qint64(10),
                                                QDateTime::currentDateTimeUtc(), 1, 0);
    window->show();
    settings.getDef();

    for (const Row& row : rows()) {
        const QString key = QString::fromLatin1(row.key);
        if (!written.contains(key))
            continue;
        SCOPED_TRACE(row.outlet);
        const QVariant value = written.value(key);
        QVariant expected;
        switch (row.kind) {
        case Kind::InvertedBox:
            expected = !value.toBool();
            break;
        case Kind::Tag:
            // A value no item stands for shows no item.
            expected = row.tags.contains(value.toInt()) ? value.toInt() : -1;
            break;
        case Kind::Sort:
        case Kind::LineEnd:
            expected = 4;
            break;
        case Kind::Integer:
            expected = value.toString();
            break;
        default:
            expected = value;
        }
        EXPECT_EQ(shown(row).toString(), expected.toString());
    }
    EXPECT_EQ(window->sortOrderPage()->playlistSortIgnoreTimeButton()->isChecked(),
              written.value(QStringLiteral("playlistIgnoreSortingTime")).toBool());
    EXPECT_EQ(u.foceChangeTextField->text(), QStringLiteral("Force a warning when more than 512 MB will be changed."));
    // FLAC: no bit rate.
    EXPECT_TRUE(u.compressMusicRateTextField->isHidden());
    EXPECT_TRUE(u.compressKField->isHidden());
    // Setting the controls fired none of their actions: the databases were not emptied.
    EXPECT_EQ(testsupport::itemRowCount(services->sideDatabases(), 1), 1);

    ASSERT_TRUE(settings.saveDef());
    const QByteArray saved = fileBytes();
    const QVariantMap stored = file();
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        EXPECT_EQ(stored.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    // A click copies every control back: the format no item shows stays as it was.
    u.ignoreTheButton->click();
    EXPECT_EQ(file().value(QStringLiteral("playListFormat")).toInt(), 7);
    u.ignoreTheButton->click();
    settings.getDef();
    ASSERT_TRUE(settings.saveDef());
    // The dates the clicks left aside, the file is the same again.
    QVariantMap again = file();
    again.remove(QStringLiteral("lastiTunesXMLFileDate"));
    QVariantMap first = platform::fromXmlPlist(saved).value_or(QVariant()).toMap();
    first.remove(QStringLiteral("lastiTunesXMLFileDate"));
    EXPECT_EQ(again, first);
}

// What the settings put right as they load is what the form shows; a line end or sort key the
// form has no item for selects nothing new.
TEST_F(WindowTest, TheFormShowsTheLoadsFixUps) {
    ASSERT_TRUE(ctx->defaults().apply({{QStringLiteral("sortDescriptor"), QStringLiteral("AlbumArtist")},
                                       {QStringLiteral("compressRate"), QStringLiteral("192 kbps")},
                                       {QStringLiteral("typeOfTranscode"), QStringLiteral("FLAC")},
                                       {QStringLiteral("playlistEolCharacter"), QStringLiteral("\r\n")},
                                       {QStringLiteral("mtpdevice"), true}}));
    window->show();
    settings.getDef();
    EXPECT_EQ(u.sortDescriptorPopup->selectedTag(), 2);
    EXPECT_EQ(u.compressMusicRateTextField->text(), QStringLiteral("192"));
    EXPECT_TRUE(u.compressMusicRateTextField->isHidden());
    EXPECT_TRUE(u.compressKField->isHidden());
    EXPECT_EQ(u.playListEolPopup->selectedTag(), 4);
    ctx->board().deliver();
    EXPECT_FALSE(mainWindow.ui().mtpInUseLabel->isHidden());

    ASSERT_TRUE(ctx->defaults().apply({{QStringLiteral("playlistEolCharacter"), QStringLiteral("x")},
                                       {QStringLiteral("sortDescriptor"), QStringLiteral("Tempo")},
                                       {QStringLiteral("typeOfTranscode"), QStringLiteral("MP3")},
                                       {QStringLiteral("mtpdevice"), false}}));
    settings.getDef();
    EXPECT_EQ(u.playListEolPopup->selectedTag(), 4); // left as it was
    EXPECT_EQ(u.sortDescriptorPopup->selectedTag(), -1);
    EXPECT_FALSE(u.compressMusicRateTextField->isHidden());
    ctx->board().deliver();
    EXPECT_TRUE(mainWindow.ui().mtpInUseLabel->isHidden());

    // The program's own changes of a shown setting reach the form too.
    settings.set(core::keys::PlaylistEolCharacter, QStringLiteral("r"));
    settings.selectPlaylistEOL();
    EXPECT_EQ(u.playListEolPopup->selectedTag(), 3);
    u.utfmodepopup->setSelectedTag(1);
    settings.setSriptCharacters();
    EXPECT_EQ(u.utfmodepopup->selectedTag(), 4);
}

// The controls that need the scripts, as the scripts' presence shows them on the real form: off
// with the reason while the scripts are missing, on once they are there.
TEST_F(WindowTest, TheScriptsControlsFollowThePresence) {
    app::ScriptsPresence& presence = services->scriptsPresence();
    ASSERT_EQ(presence.view(), window.get());
    ASSERT_FALSE(presence.scriptsInstalled());
    presence.checkScripts();
    const QString needs =
        QStringLiteral("Please install the Quiven Scripts to enable this. ") + presence.scriptsPageText();
    EXPECT_FALSE(u.scriptsInstallerButton->isHidden());
    EXPECT_TRUE(u.scriptsInstallerButton->isEnabled());
    EXPECT_TRUE(u.scriptsInstallerButton->toolTip().startsWith(QStringLiteral("Quiven Scripts enable all")));
    EXPECT_TRUE(u.installScriptsButton->toolTip().startsWith(QStringLiteral("Quiven Scripts enable more")));
    for (QWidget* control :
         std::initializer_list<QWidget*>{u.manualExportCheckbox, u.emailNotifyAddressTextField}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        EXPECT_EQ(control->toolTip(), needs) << control->objectName().toStdString();
    }
    EXPECT_EQ(u.compressMusicButton->toolTip(), needs);
    EXPECT_EQ(u.compressMusicRateTextField->toolTip(), needs);
    EXPECT_TRUE(u.emailNotifyAddressTextField->isHidden());
    EXPECT_FALSE(u.emailInstallButton->isHidden());

    window->showScriptsInstalled();
    for (QPushButton* button : {u.scriptsInstallerButton, u.installScriptsButton}) {
        EXPECT_TRUE(button->isHidden()) << button->objectName().toStdString();
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    for (QWidget* control : std::initializer_list<QWidget*>{
             u.emailNotifyAddressTextField, u.compressMusicButton, u.compressKField,
             u.compressMusicRateTextField, u.TypeOfTranscodingPopup, u.manualExportCheckbox})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_FALSE(u.emailNotifyAddressTextField->isHidden());
    EXPECT_TRUE(u.emailInstallButton->isHidden());
    // The export box says what it runs and where that script goes, in place of the needs-scripts
    // tip.
    EXPECT_TRUE(u.manualExportCheckbox->text().contains(QStringLiteral("savemusicapplibrary.scpt")));
    EXPECT_TRUE(u.manualExportCheckbox->toolTip().contains(ctx->locations().scripts()))
        << u.manualExportCheckbox->toolTip().toStdString();
}

// What the launch asks of the settings window through the context's window reaches the form: the
// first tab, and the library choice turned off in native mode.
TEST_F(WindowTest, ThePortsTabAndLibraryChoiceReachTheForm) {
    ASSERT_NE(ctx->settingsWindow(), nullptr);
    core::SettingsWindowPort& settingsPort = *ctx->settingsWindow();
    u.configTabView->setCurrentIndex(2);
    ASSERT_EQ(u.configTabView->currentIndex(), 2);
    settingsPort.showSettingsTab(core::SettingsTab::General);
    EXPECT_EQ(u.configTabView->currentIndex(), 0);
    settingsPort.showSettingsTab(core::SettingsTab::Sorting);
    EXPECT_EQ(u.configTabView->currentWidget(), window->sortOrderPage());
    ASSERT_TRUE(u.selectItunesLibraryButton->isEnabled());
    settingsPort.setLibraryChoiceEnabled(false);
    EXPECT_FALSE(u.selectItunesLibraryButton->isEnabled());
}

// The multi-player boxes show only while that mode is on, never beside a chosen configuration.
TEST_F(WindowTest, TheMultiPlayerBoxesFollowTheLoad) {
    window->show();
    ASSERT_TRUE(ctx->defaults().apply({{QStringLiteral("multiDAP"), true}, {QStringLiteral("multiDAPSerial"), true}}));
    settings.getDef();
    EXPECT_FALSE(u.multiDapModeButton->isHidden());
    EXPECT_TRUE(u.multiDapModeButton->isChecked());
    EXPECT_TRUE(u.multiDapSerialModeButton->isEnabled());
    EXPECT_TRUE(u.multiDapSerialModeButton->isChecked());
    // Switched off: the serial box is disabled, still read.
    u.multiDapModeButton->click();
    EXPECT_FALSE(u.multiDapSerialModeButton->isEnabled());
    EXPECT_FALSE(settings.get(core::keys::MultiDAP));
    EXPECT_TRUE(settings.get(core::keys::MultiDAPSerial));

    ASSERT_TRUE(ctx->defaults().apply({{QStringLiteral("multiDAP"), true},
                                       {QStringLiteral("multiDapSelectedDap"), QStringLiteral("Car")}}));
    settings.getDef();
    EXPECT_TRUE(u.multiDapModeButton->isHidden());
    EXPECT_TRUE(u.multiDapSerialModeButton->isHidden());
    EXPECT_FALSE(u.multiDapModeButton->isChecked());
}

TEST_F(WindowTest, TheUsersActionsReachTheController) {
    settings.getDef();
    window->show();
    services->sideDatabases().deleteDB();
    ASSERT_TRUE(services->sideDatabases().openDB(2));
    services->sideDatabases().insertItemFromDap(QStringLiteral("/Music/a.mp3"), qint64(10),
                                                QDateTime::currentDateTimeUtc(), 2, 0);
    u.trialRunButton->click();
    EXPECT_TRUE(file().value(QStringLiteral("trialrun")).toBool());
    EXPECT_EQ(testsupport::itemRowCount(services->sideDatabases(), 2), 0);

    QSlider* slider = u.forceChangeSlider;
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(file().value(QStringLiteral("mostAllowedChangesSliderPosition")).toInt(), 8);
    EXPECT_EQ(u.foceChangeTextField->text(),
              QStringLiteral("Warn me when more than 256 MB will be changed."));

    settings.set(core::keys::IgnorePathsOnSingleStorage, true);
    settings.set(core::keys::Cutoff, 0);
    QLineEdit* name = u.driveTwoInternalNameField;
    name->clear();
    typeInto(name, QStringLiteral("ext_sd"));
    EXPECT_EQ(name->text(), QStringLiteral("ext_sd"));
    EXPECT_EQ(file().value(QStringLiteral("card2InternalName")).toString(), QStringLiteral("ext_sd"));

    QLineEdit* size = u.maxArtworkSizeField;
    size->clear();
    typeInto(size, QStringLiteral("5000"));
    // Read at the end of the edit only.
    EXPECT_EQ(settings.get(core::keys::ArtSize), 1500);

    // Multi-player mode without a player: the other tabs are refused.
    settings.set(core::keys::MultiDAP, true);
    QTabWidget* tabs = u.configTabView;
    tabs->setCurrentIndex(2);
    EXPECT_EQ(tabs->currentIndex(), 0);
    settings.setDapCode(QStringLiteral("Sonaro"));
    tabs->setCurrentIndex(2);
    EXPECT_EQ(tabs->currentIndex(), 2);
}

// The download button fetches the known-player list, refills the menu and says how many players
// the list holds.
TEST_F(WindowTest, TheDownloadButtonFetchesTheKnownPlayerListAndAnnouncesIt) {
    const QVariantMap list = {
        {"A-List", QVariantMap{{"Name", "Kel-Vor Quiven DAP List"}}},
        {"B-Sonaro", QVariantMap{{"Name", "Sonaro X1"}, {"VendorID", 1234}, {"ProductID", 100}}},
        {"C-Kestrel", QVariantMap{{"Name", "Kestrel K2"}, {"VendorID", 1234}, {"ProductID", 200}}},
    };
    server.serve(QStringLiteral("/_db/quiven/knowndaps5x.plist"), 200, platform::toXmlPlist(list));
    settings.getDef();
    window->show();
    ASSERT_TRUE(u.downloadDapListButton->isVisible());

    // The announcement is a real alert: read it and press its button while it shows.
    QString message, informative;
    QStringList buttons;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        message = box->text();
        informative = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->buttons().first()->click();
    });
    driver.start(20);
    u.downloadDapListButton->click();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !message.isEmpty(); }, 20000));
    driver.stop();

    EXPECT_EQ(message, QStringLiteral("DAP List Downloaded"));
    EXPECT_EQ(informative, QStringLiteral("Successfully downloaded 2 DAP configurations."));
    EXPECT_EQ(buttons, QStringList{QStringLiteral("Okay")});
    EXPECT_EQ(server.hits(QStringLiteral("/_db/quiven/knowndaps5x.plist")), 1);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return u.selectDAPPopupButton->count() == 4; }));
    EXPECT_EQ(u.selectDAPPopupButton->itemText(1), QStringLiteral("Sonaro X1"));
    EXPECT_EQ(u.selectDAPPopupButton->itemText(2), QStringLiteral("Kestrel K2"));
}

// The additional folder the library had the user pick reaches the form's line through the
// context's settings window, whether the window is showing or not.
TEST_F(WindowTest, ThePortShowsThePickedAdditionalFolder) {
    ASSERT_NE(ctx->settingsWindow(), nullptr);
    core::SettingsWindowPort& ui = *ctx->settingsWindow();
    ui.showAdditionalFolder(QStringLiteral("/media/extra/Music"));
    EXPECT_EQ(u.additionalFilesLocationLabel->text(), QStringLiteral("/media/extra/Music"));
    window->show();
    ui.showAdditionalFolder(QStringLiteral("/srv/more music"));
    EXPECT_EQ(u.additionalFilesLocationLabel->text(), QStringLiteral("/srv/more music"));
}

// What a player profile or the MTP switch changes on its own account reaches the form through the
// settings' notice, with no control named below the window.
TEST_F(WindowTest, ASettingChangedByTheProgramIsShownWhenAnnounced) {
    settings.getDef();
    const QList<std::pair<const char*, QVariant>> changes = {
        {"mtpdevice", {}},
        {"singleThreaded", {}},
        {"noBasePathInPlaylist", {}},
        {"removeLeadingPlaylistSlash", {}},
        {"splitPlaylists", {}},
        {"singleDriveSyncMode", {}},
        {"removeOSXGarbage", {}},
        {"waitForAllBeforeEject", {}},
        {"DAPDirectory", QStringLiteral("MUSIC")},
        {"playlistFolder", QStringLiteral("PLAYLISTS")},
        {"playlistType", QStringLiteral("m3u8")},
        {"card1InternalName", QStringLiteral("SONARO")},
        {"card2InternalName", QStringLiteral("SONARO SD")},
        {"slashMode", QStringLiteral(":")},
        {"playlistFolderAction", 2},
        {"playListFormat", 1},
        {"playListHeaderFormat", 1},
        {"capitalizeint", 2},
    };
    for (const auto& [key, given] : changes) {
        SCOPED_TRACE(key);
        const auto row = std::find_if(rows().begin(), rows().end(),
                                      [key](const Row& r) { return qstrcmp(r.key, key) == 0; });
        ASSERT_NE(row, rows().end());
        // A box turns over; anything else takes the value given.
        const QVariant value = given.isValid() ? given : QVariant(!shown(*row).toBool());
        ASSERT_NE(shown(*row), value);
        settings.setAnyValue(testsupport::settingNamed(key), value);
        EXPECT_NE(shown(*row), value); // a value set quietly is not shown
        settings.notifyValueChanged(testsupport::settingNamed(key));
        EXPECT_EQ(shown(*row), value);
    }
}

// The calls of the context's settings window: a tab shown, the known-player menu refilled and put
// back on its prompt, neither of them a choice of the user's.
TEST_F(WindowTest, ThePortSwitchesTheTabAndRefillsAndResetsTheKnownPlayerMenu) {
    ASSERT_NE(ctx->settingsWindow(), nullptr);
    core::SettingsWindowPort& settingsPort = *ctx->settingsWindow();
    QTabWidget* tabs = u.configTabView;
    tabs->setCurrentWidget(u.syncTab);
    ASSERT_NE(tabs->currentWidget(), u.generalTab);
    settingsPort.showSettingsTab(core::SettingsTab::General);
    EXPECT_EQ(tabs->currentWidget(), u.generalTab);

    QComboBox* popup = u.selectDAPPopupButton;
    int chosen = 0;
    QObject::connect(popup, &QComboBox::activated, popup, [&chosen] { ++chosen; });
    const QString prompt = QStringLiteral("Select a DAP here to load default settings for it...");
    settingsPort.setPlayerMenu(
        {prompt, QStringLiteral("Sonaro X1"), QString(), QStringLiteral("Add my DAP...")});
    ASSERT_EQ(popup->count(), 4);
    EXPECT_EQ(popup->itemText(1), QStringLiteral("Sonaro X1"));
    EXPECT_EQ(popup->itemText(2), QString()); // the separator
    EXPECT_EQ(popup->itemText(3), QStringLiteral("Add my DAP..."));
    popup->setCurrentIndex(3);
    settingsPort.resetPlayerMenu();
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(popup->currentText(), prompt);
    // Refilled again: the new items, and nothing chosen.
    settingsPort.setPlayerMenu({prompt, QStringLiteral("Add my DAP...")});
    EXPECT_EQ(popup->count(), 2);
    EXPECT_EQ(chosen, 0);
}

TEST_F(WindowTest, APictureOfEveryTab) {
    settings.getDef();
    window->resize(window->sizeHint());
    window->show();
    QTabWidget* tabs = u.configTabView;
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        QString name = tabs->tabText(i).toLower();
        name.replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString path = shots() + QStringLiteral("/settings-%1-%2.png").arg(i).arg(name);
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
}

TEST_F(WindowTest, TheWarningSliderAndItsLabelAgreeFromTheFirstShowOn) {
    // A fresh profile: the threshold is the default in memory, its position not stored yet. Every
    // later refresh of the form (the tutorial's end, a player's settings) must still show the
    // position the label's size stands for, not 0 beside "128 MB".
    settings.getDef();
    settings.setUIFromDefaults();
    window->show();
    QSlider* slider = u.forceChangeSlider;
    QLabel* label = u.foceChangeTextField;
    EXPECT_EQ(slider->value(), 7);
    EXPECT_EQ(label->text(), QStringLiteral("Force a warning when more than 128 MB will be changed."));

    // A stored threshold without its position (a file from before the position was kept).
    settings.set(core::keys::MostAllowedChanges, qint64(1) << 29);
    settings.setUIFromDefaults();
    EXPECT_EQ(slider->value(), 9);
    EXPECT_EQ(label->text(), QStringLiteral("Force a warning when more than 512 MB will be changed."));

    // Three presses of Right, as a person makes them, from where the slider stands.
    settings.set(core::keys::MostAllowedChanges, qint64(134217728));
    settings.setUIFromDefaults();
    ASSERT_EQ(slider->value(), 7);
    slider->setFocus();
    for (int i = 0; i < 3; ++i) {
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &right);
    }
    EXPECT_EQ(slider->value(), 10);
    EXPECT_EQ(label->text(), QStringLiteral("Warn me when more than 1024 MB will be changed."));
    EXPECT_EQ(file().value(QStringLiteral("mostAllowedChangesSliderPosition")).toInt(), 10);
    EXPECT_EQ(file().value(QStringLiteral("mostAllowedChanges")).toLongLong(), qint64(1) << 30);
}

// What the load shows in an option control reads back, in the setting's own terms, as the value
// the settings hold: a click on any one of them copies every other back unchanged.
TEST_F(WindowTest, TheOptionControlsReadBackWhatTheLoadShowed) {
    ctx->defaults().apply({{QStringLiteral("doNotAskBeforeAction"), true},
                           {QStringLiteral("typeOfTranscode"), QStringLiteral("FLAC")},
                           {QStringLiteral("compressRate"), QStringLiteral("192")},
                           {QStringLiteral("artSize"), 800},
                           {QStringLiteral("playlistEolCharacter"), QStringLiteral("rn")},
                           {QStringLiteral("capitalizeint"), 2},
                           {QStringLiteral("removeThe"), true}});
    settings.getDef();
    const app::SettingsOptions values = window->options();
    QStringList keys;
    for (const app::OptionValue& one : values) {
        SCOPED_TRACE(one.key.string().toStdString());
        keys << one.key.string();
        EXPECT_EQ(one.value.toString(), settings.value(one.key).toString());
    }
    // The form's own order, the shared action's coupled rules after what they read.
    EXPECT_LT(keys.indexOf(QStringLiteral("singleThreaded")), keys.indexOf(QStringLiteral("singleDriveSyncMode")));
    EXPECT_LT(keys.indexOf(QStringLiteral("multiDAP")), keys.indexOf(QStringLiteral("multiDAPSerial")));

    ASSERT_TRUE(settings.saveDef());
    const QVariantMap before = file();
    u.trialRunButton->click();
    QVariantMap after = file();
    EXPECT_TRUE(after.take(QStringLiteral("trialrun")).toBool());
    after.remove(QStringLiteral("lastiTunesXMLFileDate"));
    QVariantMap expected = before;
    expected.remove(QStringLiteral("trialrun"));
    expected.remove(QStringLiteral("lastiTunesXMLFileDate"));
    EXPECT_EQ(after, expected);
}
