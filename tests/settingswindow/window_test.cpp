// The real settings form, offscreen, through the real interface port: every outlet the table and
// the controller name, the pop-ups' tags, a load from a written file, the user's clicks, edits
// and tab changes, and a picture of every tab.

#include "app/mainwindow.h"
#include "app/qtuiport.h"
#include "app/services.h"
#include "app/settingscontroller.h"
#include "app/settingswindow.h"
#include "app/tagpopup.h"
#include "core/settingscontrols.h"
#include "platform/plist.h"
#include "support/itemrows.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

struct WindowTest : ::testing::Test {
    testsupport::TestHome home;
    // The refresh and the lock also set the main window's controls.
    app::MainWindow mainWindow;
    app::QtUiPort port;
    std::unique_ptr<core::AppContext> ctx = std::make_unique<core::AppContext>(home.locations(), core::LaunchValues{}, &port);
    core::Settings& settings = ctx->settings();
    std::unique_ptr<app::Services> services = std::make_unique<app::Services>(*ctx);
    std::unique_ptr<app::SettingsController> controller = std::make_unique<app::SettingsController>(*ctx, *services);
    std::unique_ptr<app::SettingsWindow> window = std::make_unique<app::SettingsWindow>(*controller);

    ~WindowTest() override {
        window.reset();
        controller.reset();
        services.reset();
    }

    template <class T>
    T* child(const QString& name) {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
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
    QVariant shown(const core::SettingControl& row) {
        QWidget* w = window->findChild<QWidget*>(row.outlet);
        if (auto* box = qobject_cast<QCheckBox*>(w))
            return box->isChecked();
        if (auto* popup = qobject_cast<app::TagPopup*>(w))
            return row.kind == core::ControlKind::TitlePopup ? QVariant(popup->selectedTitle())
                                                             : QVariant(popup->selectedTag());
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
    for (const core::SettingControl& row : core::settingsControls()) {
        SCOPED_TRACE(row.outlet.toStdString());
        QWidget* w = child<QWidget>(row.outlet);
        if (!w)
            continue;
        switch (row.kind) {
        case core::ControlKind::CheckBox:
        case core::ControlKind::InvertedCheckBox:
            EXPECT_NE(qobject_cast<QCheckBox*>(w), nullptr);
            break;
        case core::ControlKind::TagPopup:
        case core::ControlKind::SortPopup:
        case core::ControlKind::LineEndPopup: {
            auto* popup = qobject_cast<app::TagPopup*>(w);
            ASSERT_NE(popup, nullptr);
            QList<int> tags;
            for (int i = 0; i < popup->count(); ++i)
                tags << popup->tagAt(i);
            EXPECT_EQ(tags, row.tags);
            break;
        }
        case core::ControlKind::TitlePopup: {
            auto* popup = qobject_cast<app::TagPopup*>(w);
            ASSERT_NE(popup, nullptr);
            QStringList titles;
            for (int i = 0; i < popup->count(); ++i)
                titles << popup->itemText(i);
            EXPECT_EQ(titles, (QStringList{QStringLiteral("MP3"), QStringLiteral("FLAC")}));
            break;
        }
        case core::ControlKind::Text:
        case core::ControlKind::Digits:
        case core::ControlKind::Integer:
            EXPECT_NE(qobject_cast<QLineEdit*>(w), nullptr);
            break;
        case core::ControlKind::Slider: {
            auto* slider = qobject_cast<QSlider*>(w);
            ASSERT_NE(slider, nullptr);
            EXPECT_EQ(slider->minimum(), 0);
            EXPECT_EQ(slider->maximum(), 20);
            break;
        }
        }
    }
    // The outlets the load and the handlers name beside the table.
    for (const char* name : {"foceChangeTextField", "compressKField", "selectedLibraryTextLabel",
                             "selectediTunesLibraryPathControl", "additionalFilesLocationLabel"})
        child<QLabel>(QString::fromLatin1(name));
    for (const char* name : {"forceItunesChangesButton", "selectItunesLibraryButton", "selectAdditionalFilesButton",
                             "clearWarningsButton", "resetQuivenButton", "installScriptsButton",
                             "scriptsInstallerButton", "emailInstallButton"})
        child<QPushButton>(QString::fromLatin1(name));
    child<QComboBox>(QStringLiteral("selectDAPPopupButton"));
    auto* tabs = child<QTabWidget>(QStringLiteral("configTabView"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 8);
    // The first tab holds app-wide settings only: the one usable without a player in
    // multi-player mode.
    for (const core::SettingControl& row : core::settingsControls())
        if (tabs->widget(0)->isAncestorOf(window->findChild<QWidget*>(row.outlet))) {
            EXPECT_TRUE(row.key == QLatin1String("minimizeOnStartup") || row.key == QLatin1String("manualExport") ||
                        row.key.startsWith(QLatin1String("multiDAP")))
                << row.outlet.toStdString();
        }
}

TEST_F(WindowTest, ALoadShowsTheFileAndSavesItBackUnchanged) {
    // First run.
    settings.getDef();
    EXPECT_EQ(child<app::TagPopup>(QStringLiteral("utfmodepopup"))->selectedTag(), 4);
    EXPECT_FALSE(child<QCheckBox>(QStringLiteral("batchMTPCommandsButton"))->isChecked());
    EXPECT_EQ(child<QSlider>(QStringLiteral("forceChangeSlider"))->value(), 7);
    EXPECT_EQ(child<QLabel>(QStringLiteral("foceChangeTextField"))->text(),
              QStringLiteral("Force a warning when more than 128 MB will be changed."));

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
    for (const core::SettingControl& row : core::settingsControls())
        if ((row.kind == core::ControlKind::CheckBox || row.kind == core::ControlKind::InvertedCheckBox) &&
            !row.key.startsWith(QLatin1String("multiDAP")))
            written.insert(row.key, !settings.flag(row.key));
    ASSERT_TRUE(ctx->defaults().apply(written));
    services->sideDatabases().deleteDB();
    ASSERT_TRUE(services->sideDatabases().openDB(1));
    services->sideDatabases().insertItemFromDap(QStringLiteral("/Music/a.mp3"), qint64(10),
                                                QDateTime::currentDateTimeUtc(), 1, 0);
    window->show();
    settings.getDef();

    for (const core::SettingControl& row : core::settingsControls()) {
        if (!written.contains(row.key) || row.key == QLatin1String("mostAllowedChanges"))
            continue;
        SCOPED_TRACE(row.outlet.toStdString());
        const QVariant value = written.value(row.key);
        QVariant expected;
        switch (row.kind) {
        case core::ControlKind::InvertedCheckBox:
            expected = !value.toBool();
            break;
        case core::ControlKind::TagPopup:
            // A value no item stands for shows no item.
            expected = row.tags.contains(value.toInt()) ? value.toInt() : -1;
            break;
        case core::ControlKind::SortPopup:
            expected = 4;
            break;
        case core::ControlKind::LineEndPopup:
            expected = 4;
            break;
        case core::ControlKind::Integer:
            expected = value.toString();
            break;
        default:
            expected = value;
        }
        EXPECT_EQ(shown(row).toString(), expected.toString());
    }
    EXPECT_EQ(child<QLabel>(QStringLiteral("foceChangeTextField"))->text(),
              QStringLiteral("Force a warning when more than 512 MB will be changed."));
    // FLAC: no bit rate.
    EXPECT_TRUE(child<QLineEdit>(QStringLiteral("compressMusicRateTextField"))->isHidden());
    // Setting the controls fired none of their actions: the databases were not emptied.
    EXPECT_EQ(testsupport::itemRowCount(services->sideDatabases(), 1), 1);

    ASSERT_TRUE(settings.saveDef());
    const QByteArray saved = fileBytes();
    const QVariantMap stored = file();
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        EXPECT_EQ(stored.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    // A click copies every control back: the format no item shows stays as it was.
    child<QCheckBox>(QStringLiteral("ignoreTheButton"))->click();
    EXPECT_EQ(file().value(QStringLiteral("playListFormat")).toInt(), 7);
    child<QCheckBox>(QStringLiteral("ignoreTheButton"))->click();
    settings.getDef();
    ASSERT_TRUE(settings.saveDef());
    // The dates the clicks left aside, the file is the same again.
    QVariantMap again = file();
    again.remove(QStringLiteral("lastiTunesXMLFileDate"));
    QVariantMap first = platform::fromXmlPlist(saved).value_or(QVariant()).toMap();
    first.remove(QStringLiteral("lastiTunesXMLFileDate"));
    EXPECT_EQ(again, first);
}

TEST_F(WindowTest, TheUsersActionsReachTheController) {
    settings.getDef();
    window->show();
    services->sideDatabases().deleteDB();
    ASSERT_TRUE(services->sideDatabases().openDB(2));
    services->sideDatabases().insertItemFromDap(QStringLiteral("/Music/a.mp3"), qint64(10),
                                                QDateTime::currentDateTimeUtc(), 2, 0);
    child<QCheckBox>(QStringLiteral("trialRunButton"))->click();
    EXPECT_TRUE(file().value(QStringLiteral("trialrun")).toBool());
    EXPECT_EQ(testsupport::itemRowCount(services->sideDatabases(), 2), 0);

    auto* slider = child<QSlider>(QStringLiteral("forceChangeSlider"));
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(file().value(QStringLiteral("mostAllowedChangesSliderPosition")).toInt(), 8);
    EXPECT_EQ(child<QLabel>(QStringLiteral("foceChangeTextField"))->text(),
              QStringLiteral("Warn me when more than 256 MB will be changed."));

    settings.setValue(QStringLiteral("ignorePathsOnSingleStorage"), true);
    settings.setValue(QStringLiteral("cutoff"), 0);
    auto* name = child<QLineEdit>(QStringLiteral("driveTwoInternalNameField"));
    name->clear();
    typeInto(name, QStringLiteral("ext_sd"));
    EXPECT_EQ(name->text(), QStringLiteral("ext_sd"));
    EXPECT_EQ(file().value(QStringLiteral("card2InternalName")).toString(), QStringLiteral("ext_sd"));

    auto* size = child<QLineEdit>(QStringLiteral("maxArtworkSizeField"));
    size->clear();
    typeInto(size, QStringLiteral("5000"));
    // Read at the end of the edit only.
    EXPECT_EQ(settings.integer(QStringLiteral("artSize")), 1500);

    // Multi-player mode without a player: the other tabs are refused.
    settings.setValue(QStringLiteral("multiDAP"), true);
    auto* tabs = child<QTabWidget>(QStringLiteral("configTabView"));
    tabs->setCurrentIndex(2);
    EXPECT_EQ(tabs->currentIndex(), 0);
    settings.setDapCode(QStringLiteral("Sonaro"));
    tabs->setCurrentIndex(2);
    EXPECT_EQ(tabs->currentIndex(), 2);
}

TEST_F(WindowTest, APictureOfEveryTab) {
    settings.getDef();
    window->resize(window->sizeHint());
    window->show();
    auto* tabs = child<QTabWidget>(QStringLiteral("configTabView"));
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
    auto* slider = child<QSlider>(QStringLiteral("forceChangeSlider"));
    auto* label = child<QLabel>(QStringLiteral("foceChangeTextField"));
    EXPECT_EQ(slider->value(), 7);
    EXPECT_EQ(label->text(), QStringLiteral("Force a warning when more than 128 MB will be changed."));

    // A stored threshold without its position (a file from before the position was kept).
    settings.setValue(QStringLiteral("mostAllowedChanges"), qint64(1) << 29);
    settings.setUIFromDefaults();
    EXPECT_EQ(slider->value(), 9);
    EXPECT_EQ(label->text(), QStringLiteral("Force a warning when more than 512 MB will be changed."));

    // Three presses of Right, as a person makes them, from where the slider stands.
    settings.setValue(QStringLiteral("mostAllowedChanges"), qint64(134217728));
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
