// The settings window's logic through the scripted port: the load and refresh, the shared option
// action, the handlers, the text delegate, the lock and the window's opening and closing.

#include "core/settingscontrols.h"
#include "core/settingskeys.h"
#include "platform/mainthread.h"
#include "settingsfixture.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <thread>

using settingstest::SettingsFixture;

namespace {

using ControllerTest = SettingsFixture;

const QString kChecked = QStringLiteral("checked");
const QString kTag = QStringLiteral("selectedTag");
const QString kText = QStringLiteral("text");

// The stored keys that differ between two versions of the file, but for those named.
QStringList changedKeys(const QVariantMap& before, const QVariantMap& after, const QStringList& except) {
    QStringList out;
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    for (const QString& key : keys)
        if (!except.contains(key) && before.value(key) != after.value(key))
            out << key;
    return out;
}

} // namespace

TEST_F(ControllerTest, FirstRunShowsTheDefaults) {
    settings.getDef();
    EXPECT_EQ(ui.control(QStringLiteral("utfmodepopup"), kTag).toInt(), 4);
    EXPECT_EQ(ui.control(QStringLiteral("batchMTPCommandsButton"), kChecked), QVariant(false));
    EXPECT_EQ(ui.control(QStringLiteral("forceChangeSlider"), QStringLiteral("value")).toInt(), 7);
    EXPECT_EQ(ui.control(QStringLiteral("foceChangeTextField"), kText).toString(),
              QStringLiteral("Force a warning when more than 128 MB will be changed."));
    EXPECT_EQ(settings.integer(QStringLiteral("mostAllowedChanges")), 134217728);
    // The refresh ran through the port's "settings" group: the refresh rows are shown too.
    EXPECT_EQ(ui.control(QStringLiteral("displaySummaryBeforeActionButton"), kChecked), QVariant(true));
    EXPECT_EQ(ui.control(QStringLiteral("waitForAllThreadsBeforeEjectButton"), kChecked), QVariant(true));
    EXPECT_EQ(ui.control(QStringLiteral("capitalizeFileNamesButton"), kTag).toInt(), 1);
    EXPECT_EQ(ui.control(QStringLiteral("maxArtworkSizeField"), kText).toString(), QStringLiteral("1500"));
    EXPECT_EQ(ui.control(QStringLiteral("pathSeparatorField"), kText).toString(), QStringLiteral("\\"));
    EXPECT_EQ(ui.control(QStringLiteral("playListEolPopup"), kTag).toInt(), 1);
    EXPECT_EQ(ui.control(QStringLiteral("sortDescriptorPopup"), kTag).toInt(), 2);
    EXPECT_EQ(ui.control(QStringLiteral("TypeOfTranscodingPopup"), QStringLiteral("selectedTitle")).toString(),
              QStringLiteral("MP3"));
    EXPECT_EQ(ui.control(QStringLiteral("lockButton"), QStringLiteral("image")).toString(),
              QStringLiteral("OpenLock"));
    EXPECT_EQ(ui.control(QStringLiteral("distributionSlider"), QStringLiteral("value")).toInt(), 13);
}

TEST_F(ControllerTest, EveryBoundKeyIsASettingOfATypeItsControlHolds) {
    QHash<QString, core::KeyType> types;
    for (const core::SettingKey& k : core::settingKeys())
        types.insert(k.heldAs(), k.type);
    for (const core::SettingControl& row : core::settingsControls()) {
        ASSERT_TRUE(types.contains(row.key)) << row.key.toStdString();
        const core::KeyType type = types.value(row.key);
        switch (row.kind) {
        case core::ControlKind::CheckBox:
        case core::ControlKind::InvertedCheckBox:
            EXPECT_EQ(type, core::KeyType::Flag) << row.outlet.toStdString();
            break;
        case core::ControlKind::TagPopup:
        case core::ControlKind::Integer:
            EXPECT_TRUE(type == core::KeyType::Int64 || type == core::KeyType::Int32) << row.outlet.toStdString();
            break;
        case core::ControlKind::Slider:
            EXPECT_TRUE(type == core::KeyType::Number || type == core::KeyType::Int64) << row.outlet.toStdString();
            break;
        case core::ControlKind::SortPopup:
        case core::ControlKind::LineEndPopup:
        case core::ControlKind::TitlePopup:
        case core::ControlKind::Text:
        case core::ControlKind::Digits:
            EXPECT_EQ(type, core::KeyType::Text) << row.outlet.toStdString();
            break;
        }
    }
}

// Each control of the shared action: its key changes and no other stored key does, both side
// databases are emptied first and the library counts as changed since the last sync.
TEST_F(ControllerTest, SharedActionStoresItsControlsKeyAndEmptiesBothDatabases) {
    settings.getDef();
    ASSERT_TRUE(settings.saveDef());
    for (const core::SettingControl* row : core::sharedActionControls()) {
        SCOPED_TRACE(row->outlet.toStdString());
        fillBothSides();
        const QVariantMap before = file();
        const QVariant old = settings.value(row->key);
        QVariant control, expected;
        switch (row->kind) {
        case core::ControlKind::CheckBox:
        case core::ControlKind::InvertedCheckBox:
            control = !ui.controlValue(row->outlet, kChecked).toBool();
            expected = !old.toBool();
            break;
        case core::ControlKind::TagPopup:
            for (int tag : row->tags)
                if (tag != old.toInt()) {
                    control = tag;
                    expected = tag;
                    break;
                }
            break;
        case core::ControlKind::LineEndPopup:
            control = 3;
            expected = QStringLiteral("r");
            break;
        case core::ControlKind::TitlePopup:
            control = QStringLiteral("FLAC");
            expected = QStringLiteral("FLAC");
            break;
        case core::ControlKind::Digits:
            control = QStringLiteral("320");
            expected = QStringLiteral("320");
            break;
        case core::ControlKind::Integer:
            control = QStringLiteral("2000");
            expected = 2000;
            break;
        default:
            FAIL() << "no shared action for this kind";
        }
        ASSERT_NE(old.toString(), expected.toString());
        userSets(row->outlet, row->property(), control);

        EXPECT_EQ(settings.value(row->key).toString(), expected.toString());
        const QVariantMap after = file();
        EXPECT_EQ(after.value(row->key).toString(), expected.toString());
        QStringList coupled = {row->key, QStringLiteral("lastiTunesXMLFileDate")};
        if (row->outlet == QLatin1String("multiDapModeButton"))
            coupled << QStringLiteral("warnedMultiDAP");
        EXPECT_EQ(changedKeys(before, after, coupled), QStringList());
        EXPECT_EQ(rows(1), 0);
        EXPECT_EQ(rows(2), 0);
        EXPECT_EQ(after.value(QStringLiteral("lastiTunesXMLFileDate")).toDateTime(), markerDate());
    }
}

TEST_F(ControllerTest, SharedActionKeepsItsCoupledRules) {
    settings.getDef();
    const QString single = QStringLiteral("singleDriveOnlyModeButton");
    const QString threaded = QStringLiteral("singleThreadedButton");
    userSets(single, kChecked, true);
    EXPECT_TRUE(settings.flag(QStringLiteral("singleDriveSyncMode")));
    EXPECT_TRUE(settings.flag(QStringLiteral("singleThreaded")));
    EXPECT_EQ(ui.control(threaded, kChecked), QVariant(true));
    userSets(threaded, kChecked, false);
    EXPECT_FALSE(settings.flag(QStringLiteral("singleThreaded")));
    EXPECT_FALSE(settings.flag(QStringLiteral("singleDriveSyncMode")));
    EXPECT_EQ(ui.control(single, kChecked), QVariant(false));
    EXPECT_FALSE(file().value(QStringLiteral("singleDriveSyncMode")).toBool());

    const QString type = QStringLiteral("TypeOfTranscodingPopup");
    for (const QString& title : {QStringLiteral("FLAC"), QStringLiteral("MP3")}) {
        userSets(type, QStringLiteral("selectedTitle"), title);
        const bool shown = title == QLatin1String("MP3");
        EXPECT_EQ(ui.control(QStringLiteral("compressKField"), QStringLiteral("visible")), QVariant(shown));
        EXPECT_EQ(ui.control(QStringLiteral("compressMusicRateTextField"), QStringLiteral("visible")),
                  QVariant(shown));
    }
    for (bool on : {true, false}) {
        userSets(QStringLiteral("useMTPforDeviceButton"), kChecked, on);
        EXPECT_EQ(ui.control(QStringLiteral("mtpInUseLabel"), QStringLiteral("visible")), QVariant(on));
    }

    // A line-end tag no item stands for leaves the setting.
    userSets(QStringLiteral("playListEolPopup"), kTag, 2);
    userSets(QStringLiteral("playListEolPopup"), kTag, 5);
    EXPECT_EQ(settings.text(QStringLiteral("playlistEolCharacter")), QStringLiteral("nr"));

    // Multi-player mode: the introduction the first time only; the serial box follows it.
    const QString multi = QStringLiteral("multiDapModeButton");
    const QString serial = QStringLiteral("multiDapSerialModeButton");
    ui.setControl(serial, kChecked, true);
    userSets(multi, kChecked, true);
    EXPECT_EQ(ui.control(serial, QStringLiteral("enabled")), QVariant(true));
    userSets(multi, kChecked, false);
    EXPECT_EQ(ui.control(serial, QStringLiteral("enabled")), QVariant(false));
    EXPECT_TRUE(settings.flag(QStringLiteral("multiDAPSerial"))); // read whether enabled or not
    userSets(multi, kChecked, true);
    int introductions = 0;
    for (const core::Alert& a : ui.alerts())
        introductions += a.message == QLatin1String("Multi DAP Mode Introduction");
    EXPECT_EQ(introductions, 1);
    EXPECT_TRUE(file().value(QStringLiteral("warnedMultiDAP")).toBool());
}

// The artwork size is read at the end of an edit; the cache question comes only for a new size,
// and the steps after it run once it is answered.
TEST_F(ControllerTest, ArtworkSizesAndRatesAreReadFromTheirLeadingNumbers) {
    settings.getDef();
    const QString field = QStringLiteral("maxArtworkSizeField");
    struct Case {
        const char* typed;
        int stored;
        bool asked;
    };
    const Case cases[] = {{"5000", 4096, true}, {"0", 1500, true},    {"", 1500, false},
                          {"1500", 1500, false}, {"4.2", 51, true},    {" 300px", 300, true},
                          {"-20", 1500, true},   {"abc", 1500, false}};
    bool removeTheBeforeAnswer = true;
    ui.setAlertHook([&](const core::Alert&) { removeTheBeforeAnswer = settings.flag(QStringLiteral("removeThe")); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const qsizetype asked = ui.alerts().size();
        // A later step's control changed with it: it is stored only after the question.
        const bool removeThe = !settings.flag(QStringLiteral("removeThe"));
        ui.setControl(QStringLiteral("ignoreTheButton"), kChecked, removeThe);
        userSets(field, kText, QString::fromUtf8(c.typed));
        EXPECT_EQ(settings.integer(QStringLiteral("artSize")), c.stored);
        EXPECT_EQ(file().value(QStringLiteral("artSize")).toInt(), c.stored);
        EXPECT_EQ(ui.control(field, kText).toString(), QString::number(c.stored));
        EXPECT_EQ(ui.alerts().size() - asked, c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(ui.alerts().last().message, QStringLiteral("Clear Album Art Cache"));
            EXPECT_EQ(removeTheBeforeAnswer, !removeThe);
        }
        EXPECT_EQ(settings.flag(QStringLiteral("removeThe")), removeThe);
    }

    const QString rate = QStringLiteral("compressMusicRateTextField");
    userSets(rate, kText, QStringLiteral("320 kbps"));
    EXPECT_EQ(file().value(QStringLiteral("compressRate")).toString(), QStringLiteral("320"));
    EXPECT_EQ(ui.control(rate, kText).toString(), QStringLiteral("320"));
    userSets(rate, kText, QStringLiteral("abc"));
    EXPECT_EQ(settings.text(QStringLiteral("compressRate")), QStringLiteral("256"));
    EXPECT_EQ(ui.control(rate, kText).toString(), QStringLiteral("256"));
}

TEST_F(ControllerTest, CheckBoxHandlersStoreAndSaveTheirKey) {
    settings.getDef();
    fillBothSides();
    const std::pair<const char*, const char*> boxes[] = {{"autoSyncButton", "autosync"},
                                                         {"autoDisconnectButton", "autodisconnect"},
                                                         {"startMinimizedButton", "minimizeOnStartup"},
                                                         {"zoomWhenSyncingButton", "zoomOnSync"}};
    for (const auto& [outlet, key] : boxes) {
        for (bool on : {true, false}) {
            userSets(QString::fromLatin1(outlet), kChecked, on);
            EXPECT_EQ(file().value(QString::fromLatin1(key)).toBool(), on) << outlet;
        }
    }
    ui.setControl(QStringLiteral("removeOSXGarbageButton"), kChecked, true);
    controller->removeOSXGarbageButtonClicked();
    EXPECT_TRUE(file().value(QStringLiteral("removeOSXGarbage")).toBool());
    // Handlers of their own leave the databases alone.
    EXPECT_EQ(rows(1), 1);
    EXPECT_EQ(rows(2), 1);
}

TEST_F(ControllerTest, EncodingAndStripLevelWaitForTheNextSave) {
    settings.getDef();
    settings.saveDef();
    userSets(QStringLiteral("playListEncodingDropDown"), kTag, 3);
    EXPECT_EQ(settings.integer(QStringLiteral("playListEncoding")), 3);
    EXPECT_EQ(file().value(QStringLiteral("playListEncoding")).toInt(), 1);

    fillBothSides();
    userSets(QStringLiteral("utfmodepopup"), kTag, 6);
    EXPECT_EQ(settings.integer(QStringLiteral("specialcharstriplevel")), 6);
    EXPECT_EQ(file().value(QStringLiteral("specialcharstriplevel")).toInt(), 4);
    EXPECT_EQ(rows(1), 0);
    EXPECT_EQ(rows(2), 0);
    EXPECT_EQ(file().value(QStringLiteral("lastiTunesXMLFileDate")).toDateTime(), markerDate());

    settings.saveDef();
    EXPECT_EQ(file().value(QStringLiteral("playListEncoding")).toInt(), 3);
    EXPECT_EQ(file().value(QStringLiteral("specialcharstriplevel")).toInt(), 6);
}

TEST_F(ControllerTest, ANewSortKeySavesRecalculatesAndForcesASync) {
    settings.getDef();
    testsupport::LogCapture log;
    const QString sizeRequest = QStringLiteral("Set calculate timer");
    const QStringList texts = core::sortDescriptorTexts();
    for (int tag = 0; tag <= 6; ++tag) {
        SCOPED_TRACE(tag);
        settings.setValue(QStringLiteral("lastiTunesXMLFileDate"), QDateTime::currentDateTimeUtc());
        const bool differs = settings.text(QStringLiteral("sortDescriptor")) != texts.at(tag);
        const qsizetype requests = log.linesWith(sizeRequest).size();
        userSets(QStringLiteral("sortDescriptorPopup"), kTag, tag);
        EXPECT_EQ(file().value(QStringLiteral("sortDescriptor")).toString(), texts.at(tag));
        EXPECT_EQ(log.linesWith(sizeRequest).size() - requests, differs ? 1 : 0);
        if (differs) {
            EXPECT_EQ(file().value(QStringLiteral("lastiTunesXMLFileDate")).toDateTime(), markerDate());
        }
    }
    // The same key again: no save, no new sizes.
    const QByteArray stored = [&] {
        QFile f(ctx.defaults().path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const qsizetype requests = log.linesWith(sizeRequest).size();
    settings.setValue(QStringLiteral("removeThe"), true); // would show in the file if saved
    userSets(QStringLiteral("sortDescriptorPopup"), kTag, 6);
    QFile f(ctx.defaults().path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), stored);
    EXPECT_EQ(log.linesWith(sizeRequest).size(), requests);
}

TEST_F(ControllerTest, SliderPositionsGiveThresholdsInMebibytes) {
    settings.getDef();
    struct Case {
        int position;
        qint64 bytes;
        const char* label;
    };
    const Case cases[] = {{0, 1048576, "Warn me when more than 1024 KB will be changed."},
                          {7, 134217728, "Warn me when more than 128 MB will be changed."},
                          {10, 1073741824, "Warn me when more than 1024 MB will be changed."},
                          {20, 1099511627776, "Warn me when more than 1024 GB will be changed."}};
    for (const Case& c : cases) {
        controller->forceChangeSliderHasChanged(c.position);
        EXPECT_EQ(file().value(QStringLiteral("mostAllowedChanges")).toLongLong(), c.bytes);
        EXPECT_EQ(file().value(QStringLiteral("mostAllowedChangesSliderPosition")).toInt(), c.position);
        EXPECT_EQ(ui.control(QStringLiteral("foceChangeTextField"), kText).toString(), QString::fromUtf8(c.label));
    }
}

// Every keystroke in a delegate field stores the field's text and saves; the path separator is
// stored without the blanks around it.
TEST_F(ControllerTest, TypingInTheSevenFieldsSavesEveryKeystroke) {
    settings.getDef();
    const std::pair<const char*, const char*> fields[] = {
        {"driveOneInternalNameField", "card1InternalName"}, {"driveTwoInternalNameField", "card2InternalName"},
        {"DAPDirectoryTextField", "DAPDirectory"},          {"emailNotifyAddressTextField", "notifyEmailAddress"},
        {"pathSeparatorField", "slashMode"},                {"playlistFolderField", "playlistFolder"},
        {"playlistTypeField", "playlistType"}};
    const QString typed = QStringLiteral(" / x");
    for (const auto& [outlet, key] : fields) {
        const bool trimmed = QLatin1String(outlet) == QLatin1String("pathSeparatorField");
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            const QString text = typed.left(n);
            ui.setControl(QString::fromLatin1(outlet), kText, text);
            controller->controlTextDidChange(QString::fromLatin1(outlet), text);
            EXPECT_EQ(file().value(QString::fromLatin1(key)).toString(), trimmed ? text.trimmed() : text)
                << outlet << " after " << n;
        }
    }
    EXPECT_EQ(settings.text(QStringLiteral("slashMode")), QStringLiteral("/ x"));
}

// A card name typed while the player has one storage whose paths are ignored: the split's
// refresh must not write the empty player name back into the field being typed in.
TEST_F(ControllerTest, TypingACardNameKeepsWhatWasTyped) {
    settings.getDef();
    settings.setValue(QStringLiteral("ignorePathsOnSingleStorage"), true);
    const QString field = QStringLiteral("driveTwoInternalNameField");
    for (int cutoff : {0, 26}) {
        settings.setValue(QStringLiteral("cutoff"), cutoff);
        ui.setControl(field, kText, QString());
        for (QChar c : QStringLiteral("ext_sd")) {
            // As the field does: the text it shows now and the key typed.
            const QString text = ui.controlValue(field, kText).toString() + c;
            ui.setControl(field, kText, text);
            controller->controlTextDidChange(field, text);
        }
        EXPECT_EQ(file().value(QStringLiteral("card2InternalName")).toString(), QStringLiteral("ext_sd"));
        // The other field still follows the split.
        EXPECT_EQ(ui.controlValue(QStringLiteral("driveOneInternalNameField"), kText).toString(), QString());
    }
}

// While a sync or the artwork job holds the side databases, the options that would empty them
// change nothing: the control goes back and the window does not open.
TEST_F(ControllerTest, OptionsWaitWhileALongJobHoldsTheDatabases) {
    settings.getDef();
    for (core::DatabaseClaim owner : {core::DatabaseClaim::Sync, core::DatabaseClaim::ArtworkEmbedding}) {
        fillBothSides();
        ASSERT_TRUE(ctx.syncState().tryClaimDatabases(owner));
        testsupport::LogCapture log;
        userSets(QStringLiteral("ignoreTheButton"), kChecked, true);
        userSets(QStringLiteral("utfmodepopup"), kTag, 1);
        EXPECT_FALSE(settings.flag(QStringLiteral("removeThe")));
        EXPECT_EQ(settings.integer(QStringLiteral("specialcharstriplevel")), 4);
        EXPECT_EQ(ui.control(QStringLiteral("ignoreTheButton"), kChecked), QVariant(false));
        EXPECT_EQ(ui.control(QStringLiteral("utfmodepopup"), kTag).toInt(), 4);
        EXPECT_EQ(rows(1), 1);
        EXPECT_EQ(rows(2), 1);
        EXPECT_EQ(log.linesWith(QStringLiteral("is using the databases")).size(), 2);
        controller->toggleSettings();
        EXPECT_NE(ui.control(app::SettingsController::kWindow, QStringLiteral("visible")), QVariant(true));
        ctx.syncState().releaseDatabases(owner);
    }
    userSets(QStringLiteral("ignoreTheButton"), kChecked, true);
    EXPECT_TRUE(settings.flag(QStringLiteral("removeThe")));
    EXPECT_EQ(rows(1), 0);
}

// In multi-player mode without a confirmed player the load stops before the player's values; the
// controls still show memory, so a click cannot store a box the load never filled.
TEST_F(ControllerTest, AMultiPlayerLoadWithoutAPlayerStillFillsTheControls) {
    ctx.defaults().apply({{QStringLiteral("multiDAP"), true}, {QStringLiteral("manualExport"), true}});
    settings.getDef();
    ASSERT_TRUE(settings.dapCode().isEmpty());
    EXPECT_EQ(ui.control(QStringLiteral("manualExportCheckbox"), kChecked), QVariant(true));
    userSets(QStringLiteral("ignoreTheButton"), kChecked, true);
    EXPECT_TRUE(file().value(QStringLiteral("manualExport")).toBool());
}

TEST_F(ControllerTest, TheLockAndItsDisplay) {
    struct Case {
        const char* name;
        bool multi, connected, lockedBefore;
        bool lockedAfter, refused;
    };
    const Case cases[] = {{"multi-player, no player, unlocked", true, false, false, false, true},
                          {"multi-player, no player, locked", true, false, true, false, true},
                          {"locking", false, false, false, true, false},
                          {"unlocking", false, false, true, false, false},
                          {"multi-player with a player, locking", true, true, false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.getDef();
        settings.setValue(QStringLiteral("multiDAP"), c.multi);
        // A player code, so the save writes the player's keys.
        settings.setDapCode(c.multi ? QStringLiteral("Sonaro") : QString());
        services->setConnectedDevice(c.connected ? std::optional<player::ConnectedDevice>(player::ConnectedDevice{})
                                                 : std::nullopt);
        settings.setValue(QStringLiteral("configLocked"), c.lockedBefore);
        ui.setControl(app::SettingsController::kWindow, QStringLiteral("visible"), true);
        const qsizetype alerts = ui.alerts().size();
        const qsizetype hides = ui.windowCalls().count(QStringLiteral("hideSettings"));

        controller->lockButtonClicked();

        const bool L = c.lockedAfter;
        EXPECT_EQ(settings.flag(QStringLiteral("configLocked")), L);
        EXPECT_EQ(file().value(settings.mN(QStringLiteral("configLocked"))).toBool(), L);
        EXPECT_EQ(ui.alerts().size() - alerts, c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(ui.alerts().last().message, QStringLiteral("Can not lock globally"));
        }
        EXPECT_EQ(ui.control(QStringLiteral("gearButton"), QStringLiteral("hidden")), QVariant(L));
        for (const char* outlet : {"driveOneInternalNameField", "driveTwoInternalNameField"})
            EXPECT_EQ(ui.control(QString::fromLatin1(outlet), QStringLiteral("editable")), QVariant(!L)) << outlet;
        for (const char* outlet : {"calculateButton", "distributionSlider", "selectediTunesLibraryPathControl"})
            EXPECT_EQ(ui.control(QString::fromLatin1(outlet), QStringLiteral("enabled")), QVariant(!L)) << outlet;
        EXPECT_EQ(ui.control(QStringLiteral("lockButton"), QStringLiteral("image")).toString(),
                  L ? QStringLiteral("ClosedLock") : QStringLiteral("OpenLock"));
        EXPECT_EQ(ui.windowCalls().count(QStringLiteral("hideSettings")) - hides, L ? 1 : 0);
    }
}

TEST_F(ControllerTest, GearOpensOnlyWhenFreeAndClosingSavesOnlyForAPlayer) {
    settings.getDef();
    const QString visible = QStringLiteral("visible");
    const QString window = app::SettingsController::kWindow;
    int placed = 0;
    controller.reset();
    controller = std::make_unique<app::SettingsController>(
        ctx, *services, app::SettingsWindowHooks{[&] { ++placed; }, {}});

    settings.setValue(QStringLiteral("configLocked"), true);
    controller->toggleSettings();
    EXPECT_NE(ui.control(window, visible), QVariant(true));
    settings.setValue(QStringLiteral("configLocked"), false);
    ctx.syncState().storeIsSyncing(true);
    controller->toggleSettings();
    EXPECT_NE(ui.control(window, visible), QVariant(true));
    ctx.syncState().storeIsSyncing(false);
    EXPECT_EQ(placed, 0);

    // Multi-player mode without a player: the first tab, and only it.
    settings.setValue(QStringLiteral("multiDAP"), true);
    ui.setControl(app::SettingsController::kTabView, QStringLiteral("currentIndex"), 3);
    controller->toggleSettings();
    EXPECT_EQ(ui.control(window, visible), QVariant(true));
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(ui.control(app::SettingsController::kTabView, QStringLiteral("currentIndex")).toInt(), 0);
    EXPECT_TRUE(controller->tabViewShouldSelectTabViewItem(0));
    EXPECT_FALSE(controller->tabViewShouldSelectTabViewItem(1));

    // Closing without a player code saves nothing; with one it saves.
    settings.setValue(QStringLiteral("removeThe"), true);
    controller->toggleSettings();
    EXPECT_EQ(ui.control(window, visible), QVariant(false));
    EXPECT_FALSE(file().value(QStringLiteral("removeThe")).toBool());
    settings.setDapCode(QStringLiteral("Sonaro"));
    EXPECT_TRUE(controller->tabViewShouldSelectTabViewItem(1));
    controller->toggleSettings();
    controller->toggleSettings();
    EXPECT_TRUE(file().value(QStringLiteral("removeThe")).toBool());
}

// The sync start closes the window from its queue: the call returns at once, and the window
// closes when the main thread comes round to it.
TEST_F(ControllerTest, CloseSettingsFromAWorkerReturnsWhileMainIsBusy) {
    ui.setControl(app::SettingsController::kWindow, QStringLiteral("visible"), true);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        controller->closeSettings();
        returned = true;
    });
    // The main thread is busy until the worker has returned.
    while (!returned.load())
        std::this_thread::yield();
    worker.join();
    EXPECT_EQ(ui.windowCalls().count(QStringLiteral("hideSettings")), 0);
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&] { return ui.windowCalls().count(QStringLiteral("hideSettings")) == 1; }));
}

TEST_F(ControllerTest, ResetCancelledKeepsTheFileAndWarningsClear) {
    settings.getDef();
    settings.setValue(QStringLiteral("ignoredProductID"), qint64(1234));
    settings.setValue(QStringLiteral("ignoredVendorID"), qint64(99));
    settings.setValue(QStringLiteral("ignoredDeviceName"), QStringLiteral("Sonaro X1"));
    settings.setValue(QStringLiteral("hasWarnedAboutiTunesDupes"), true);
    settings.setValue(QStringLiteral("hasWarnedAboutDSPMode"), true);
    settings.saveDef();
    QFile f(ctx.defaults().path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    ui.scriptAlertAnswers({1});
    controller->resetQuivenButtonPressed();
    EXPECT_EQ(ui.alerts().last().message, QStringLiteral("Are you sure you want to reset?"));
    EXPECT_EQ(ui.alerts().last().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();

    controller->clearWarningsButtonCLicked();
    EXPECT_EQ(ui.alerts().last().message, QStringLiteral("Warnings Cleared"));
    EXPECT_EQ(ui.alerts().last().buttons, QStringList{QStringLiteral("Okay")});
    const QVariantMap stored = file();
    EXPECT_EQ(stored.value(QStringLiteral("ignoredProductID")).toInt(), 0);
    EXPECT_EQ(stored.value(QStringLiteral("ignoredVendorID")).toInt(), 0);
    EXPECT_EQ(stored.value(QStringLiteral("ignoredDeviceName")).toString(), QString());
    EXPECT_FALSE(stored.value(QStringLiteral("hasWarnedAboutiTunesDupes")).toBool());
    EXPECT_FALSE(stored.value(QStringLiteral("hasWarnedAboutDSPMode")).toBool());
}

// A close posted from a worker that reaches the main thread after the controller has gone does
// nothing.
TEST_F(ControllerTest, ACloseStillQueuedWhenTheControllerGoesDoesNothing) {
    ui.setControl(app::SettingsController::kWindow, QStringLiteral("visible"), true);
    std::thread worker([&] { controller->closeSettings(); });
    worker.join();
    controller.reset();
    // The main loop runs what was posted.
    QElapsedTimer turning;
    turning.start();
    while (turning.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ui.windowCalls().count(QStringLiteral("hideSettings")), 0);
}
