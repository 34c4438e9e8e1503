// The settings window's logic over a fake form: the load and refresh, the one path of the user's
// changes with the shared option action and its coupled rules, the handlers, the text delegate,
// the lock and the window's opening and closing. The main window's elements it sets are read
// from the status board.

#include "core/settingskeys.h"
#include "platform/mainthread.h"
#include "settingsfixture.h"
#include "support/settingnames.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>

#include <atomic>
#include <map>
#include <thread>

using settingstest::SettingsFixture;

namespace {

using ControllerTest = SettingsFixture;
using settingstest::optionKeys;
namespace keys = core::keys;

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
    // One load of the form per settings load, from what memory holds by then.
    EXPECT_EQ(view.loads, 1);
    EXPECT_EQ(view.shown.value(core::keys::Specialcharstriplevel).toInt(), 4);
    EXPECT_FALSE(view.o.get(keys::BatchMTPCommands));
    EXPECT_EQ(view.shown.value(core::keys::MostAllowedChangesSliderPosition).toInt(), 7);
    EXPECT_EQ(settings.get(core::keys::MostAllowedChanges), 134217728);
    // The summary box is checked: the setting is its negation.
    EXPECT_FALSE(view.o.get(keys::DoNotAskBeforeAction));
    EXPECT_TRUE(view.o.get(keys::WaitForAllBeforeEject));
    EXPECT_EQ(view.o.get(keys::Capitalizeint), 1);
    EXPECT_EQ(view.o.value(keys::ArtSize).toString(), QStringLiteral("1500"));
    EXPECT_EQ(view.shown.get(core::keys::SlashMode), QStringLiteral("\\"));
    EXPECT_EQ(view.o.get(keys::PlaylistEolCharacter), QStringLiteral("n"));
    EXPECT_EQ(view.shown.get(core::keys::SortDescriptor), QStringLiteral("Album Artist"));
    EXPECT_EQ(view.o.get(keys::TypeOfTranscode), QStringLiteral("MP3"));
    EXPECT_TRUE(view.rateFieldsShown);
    // Multi-player mode is off: its boxes are hidden.
    EXPECT_FALSE(view.multiDapBoxesShown);
    EXPECT_FALSE(view.locked);
    // The main window's part of the refresh, each written once by the load.
    EXPECT_EQ(ctx.board().snapshot().topButton(core::TopButton::Lock).image, QStringLiteral("OpenLock"));
    EXPECT_EQ(boardWrites.values(core::StatusField::Split, [](const auto& s) { return s.split; }),
              QList<int>{13});
    EXPECT_EQ(boardWrites.values(core::StatusField::Mtp, [](const auto& s) { return s.mtpShown; }),
              QList<bool>{false});
    // The cards' bars go out of sight.
    for (core::StatusRow row : {core::StatusRow::Card1, core::StatusRow::Card2})
        EXPECT_EQ(boardWrites.values(core::StatusChanges::barField(row),
                                     [row](const auto& s) { return s.row(row).bar.shown; }),
                  QList<bool>{false});

    // A refresh on its own loads the form again, once.
    settings.setUIFromDefaults();
    EXPECT_EQ(view.loads, 2);
}

TEST_F(ControllerTest, EveryOptionIsASettingOfATypeItsControlHolds) {
    QHash<QString, core::KeyType> types;
    for (const core::SettingKey& k : core::settingKeys())
        types.insert(k.heldAs(), k.type);
    ASSERT_FALSE(optionKeys().empty());
    for (const core::AnyKey& key : optionKeys()) {
        SCOPED_TRACE(key.string().toStdString());
        ASSERT_TRUE(types.contains(key.string()));
        EXPECT_EQ(types.value(key.string()), key.type);
        EXPECT_TRUE(controller->isOption(key));
        if (key == keys::PlaylistEolCharacter || key == keys::CompressRate || key == keys::TypeOfTranscode) {
            EXPECT_EQ(key.type, core::KeyType::Text);
        } else if (key != keys::ArtSize) {
            EXPECT_TRUE(key.type == core::KeyType::Flag || key.type == core::KeyType::Int64);
        }
    }
    // The controls that act on their own are no options, the text delegate's fields among them.
    for (const core::AnyKey& key : std::initializer_list<core::AnyKey>{
             keys::Autosync, keys::PlayListEncoding, keys::Specialcharstriplevel, keys::SortDescriptor,
             keys::MostAllowedChangesSliderPosition, keys::SlashMode})
        EXPECT_FALSE(controller->isOption(key)) << key.string().toStdString();
    for (const char* key : {"slashMode", "playlistType", "DAPDirectory", "playlistFolder",
                            "notifyEmailAddress", "card1InternalName", "card2InternalName"}) {
        EXPECT_TRUE(app::SettingsController::isDelegateText(testsupport::settingNamed(key))) << key;
        EXPECT_EQ(types.value(QString::fromLatin1(key)), core::KeyType::Text) << key;
    }
}

// Each control of the shared action: its key changes and no other stored key does, both side
// databases are emptied first and the library counts as changed since the last sync.
TEST_F(ControllerTest, SharedActionStoresItsControlsKeyAndEmptiesBothDatabases) {
    settings.getDef();
    ASSERT_TRUE(settings.saveDef());
    const std::map<QString, std::pair<QString, QVariant>> texts = {
        {QStringLiteral("compressRate"), {QStringLiteral("320"), QStringLiteral("320")}},
        {QStringLiteral("typeOfTranscode"), {QStringLiteral("FLAC"), QStringLiteral("FLAC")}},
        {QStringLiteral("artSize"), {QStringLiteral("2000"), 2000}},
        {QStringLiteral("playlistEolCharacter"), {QStringLiteral("r"), QStringLiteral("r")}}};
    for (const core::AnyKey& setting : optionKeys()) {
        const QString key = setting.string();
        SCOPED_TRACE(key.toStdString());
        fillBothSides();
        const QVariantMap before = file();
        const QVariant old = settings.value(setting);
        QVariant control, expected;
        if (texts.count(key)) {
            control = texts.at(key).first;
            expected = texts.at(key).second;
        } else if (setting.type == core::KeyType::Flag) {
            control = !old.toBool();
            expected = control;
        } else {
            control = old.toInt() == 1 ? 2 : 1;
            expected = control;
        }
        view.o.set(setting, control);
        ASSERT_NE(old.toString(), expected.toString());
        controller->changed(setting, control);

        EXPECT_EQ(settings.value(setting).toString(), expected.toString());
        const QVariantMap after = file();
        EXPECT_EQ(after.value(key).toString(), expected.toString());
        QStringList coupled = {key, QStringLiteral("lastiTunesXMLFileDate")};
        if (key == QLatin1String("multiDAP"))
            coupled << QStringLiteral("warnedMultiDAP");
        EXPECT_EQ(changedKeys(before, after, coupled), QStringList());
        EXPECT_EQ(rows(1), 0);
        EXPECT_EQ(rows(2), 0);
        EXPECT_EQ(after.value(QStringLiteral("lastiTunesXMLFileDate")).toDateTime(), markerDate());
    }
}

TEST_F(ControllerTest, SharedActionKeepsItsCoupledRules) {
    settings.getDef();
    const auto& single = core::keys::SingleDriveSyncMode;
    const auto& threaded = core::keys::SingleThreaded;
    view.o.set(keys::SingleDriveSyncMode, true);
    controller->changed(single, true);
    EXPECT_TRUE(settings.get(single));
    EXPECT_TRUE(settings.get(threaded));
    EXPECT_TRUE(view.o.get(keys::SingleThreaded));
    view.o.set(keys::SingleThreaded, false);
    controller->changed(threaded, false);
    EXPECT_FALSE(settings.get(threaded));
    EXPECT_FALSE(settings.get(single));
    EXPECT_FALSE(view.o.get(keys::SingleDriveSyncMode));
    EXPECT_FALSE(file().value(single).toBool());
    // The box of single-drive mode is read only when it is the one clicked.
    view.o.set(keys::SingleThreaded, true);
    view.o.set(keys::SingleDriveSyncMode, true);
    controller->changed(core::keys::RemoveThe, false);
    EXPECT_TRUE(settings.get(threaded));
    EXPECT_FALSE(settings.get(single));

    for (const QString& title : {QStringLiteral("FLAC"), QStringLiteral("MP3")}) {
        view.o.set(keys::TypeOfTranscode, title);
        controller->changed(core::keys::TypeOfTranscode, title);
        EXPECT_EQ(view.rateFieldsShown, title == QLatin1String("MP3"));
    }
    for (bool on : {true, false}) {
        view.o.set(keys::Mtpdevice, on);
        controller->changed(core::keys::Mtpdevice, on);
        EXPECT_EQ(ctx.board().snapshot().mtpShown, on);
    }

    // A line-end item that stands for none of the codes leaves the setting.
    view.o.set(keys::PlaylistEolCharacter, QStringLiteral("nr"));
    controller->changed(core::keys::PlaylistEolCharacter, QStringLiteral("nr"));
    view.o.set(keys::PlaylistEolCharacter, app::playlistEolForTag(5));
    controller->changed(core::keys::PlaylistEolCharacter, app::playlistEolForTag(5));
    EXPECT_EQ(settings.get(core::keys::PlaylistEolCharacter), QStringLiteral("nr"));

    // Multi-player mode: the introduction the first time only; the serial box follows it.
    const auto& multi = core::keys::MultiDAP;
    view.o.set(keys::MultiDAPSerial, true);
    view.o.set(keys::MultiDAP, true);
    controller->changed(multi, true);
    EXPECT_TRUE(view.serialEnabled);
    view.o.set(keys::MultiDAP, false);
    controller->changed(multi, false);
    EXPECT_FALSE(view.serialEnabled);
    EXPECT_TRUE(settings.get(core::keys::MultiDAPSerial)); // read whether enabled or not
    view.o.set(keys::MultiDAP, true);
    controller->changed(multi, true);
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
    const auto& key = core::keys::ArtSize;
    struct Case {
        const char* typed;
        int stored;
        bool asked;
    };
    const Case cases[] = {{"5000", 4096, true},  {"0", 1500, true},   {"", 1500, false},
                          {"1500", 1500, false}, {"4.2", 51, true},   {" 300px", 300, true},
                          {"-20", 1500, true},   {"abc", 1500, false}};
    bool removeTheBeforeAnswer = true;
    ui.setAlertHook(
        [&](const core::Alert&) { removeTheBeforeAnswer = settings.get(core::keys::RemoveThe); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const qsizetype asked = ui.alerts().size();
        // A later step's control changed with it: it is stored only after the question.
        const bool removeThe = !settings.get(core::keys::RemoveThe);
        view.o.set(keys::RemoveThe, removeThe);
        view.o.set(key, QString::fromUtf8(c.typed));
        controller->changed(key, QString::fromUtf8(c.typed));
        EXPECT_EQ(settings.get(key), c.stored);
        EXPECT_EQ(file().value(key).toInt(), c.stored);
        EXPECT_EQ(view.o.value(key).toString(), QString::number(c.stored));
        EXPECT_EQ(ui.alerts().size() - asked, c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(ui.alerts().last().message, QStringLiteral("Clear Album Art Cache"));
            EXPECT_EQ(removeTheBeforeAnswer, !removeThe);
        }
        EXPECT_EQ(settings.get(core::keys::RemoveThe), removeThe);
    }

    const auto& rate = core::keys::CompressRate;
    view.o.set(rate, QStringLiteral("320 kbps"));
    controller->changed(rate, QStringLiteral("320 kbps"));
    EXPECT_EQ(file().value(rate).toString(), QStringLiteral("320"));
    EXPECT_EQ(view.o.get(rate), QStringLiteral("320"));
    view.o.set(rate, QStringLiteral("abc"));
    controller->changed(rate, QStringLiteral("abc"));
    EXPECT_EQ(settings.get(rate), QStringLiteral("256"));
    EXPECT_EQ(view.o.get(rate), QStringLiteral("256"));
}

TEST_F(ControllerTest, CheckBoxHandlersStoreAndSaveTheirKey) {
    settings.getDef();
    fillBothSides();
    for (const char* key : {"autosync", "autodisconnect", "minimizeOnStartup", "zoomOnSync"}) {
        for (bool on : {true, false}) {
            controller->changed(testsupport::settingNamed(key), on);
            EXPECT_EQ(file().value(QString::fromLatin1(key)).toBool(), on) << key;
        }
    }
    controller->removeOSXGarbageButtonClicked(true);
    EXPECT_TRUE(file().value(QStringLiteral("removeOSXGarbage")).toBool());
    // Handlers of their own leave the databases alone.
    EXPECT_EQ(rows(1), 1);
    EXPECT_EQ(rows(2), 1);
}

TEST_F(ControllerTest, EncodingAndStripLevelWaitForTheNextSave) {
    settings.getDef();
    settings.saveDef();
    controller->changed(core::keys::PlayListEncoding, 3);
    EXPECT_EQ(settings.get(core::keys::PlayListEncoding), 3);
    EXPECT_EQ(file().value(QStringLiteral("playListEncoding")).toInt(), 1);

    fillBothSides();
    controller->changed(core::keys::Specialcharstriplevel, 6);
    EXPECT_EQ(settings.get(core::keys::Specialcharstriplevel), 6);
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
    const QStringList texts = app::sortDescriptorTexts();
    for (int tag = 0; tag <= 6; ++tag) {
        SCOPED_TRACE(tag);
        settings.set(core::keys::LastiTunesXMLFileDate, QDateTime::currentDateTimeUtc());
        const bool differs = settings.get(core::keys::SortDescriptor) != texts.at(tag);
        const qsizetype requests = log.linesWith(sizeRequest).size();
        controller->changed(core::keys::SortDescriptor, texts.at(tag));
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
    settings.set(core::keys::RemoveThe, true); // would show in the file if saved
    controller->changed(core::keys::SortDescriptor, texts.at(6));
    // No item selected: nothing changes either.
    controller->changed(core::keys::SortDescriptor, QVariant());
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
        EXPECT_EQ(view.changeLimitText, QString::fromUtf8(c.label));
    }
}

// Every keystroke in a delegate field stores the field's text and saves; the path separator is
// stored without the blanks around it.
TEST_F(ControllerTest, TypingInTheSevenFieldsSavesEveryKeystroke) {
    settings.getDef();
    const QString typed = QStringLiteral(" / x");
    for (const char* key : {"card1InternalName", "card2InternalName", "DAPDirectory", "notifyEmailAddress",
                            "slashMode", "playlistFolder", "playlistType"}) {
        const bool trimmed = QLatin1String(key) == QLatin1String("slashMode");
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            const QString text = typed.left(n);
            controller->changed(testsupport::settingNamed(key), text);
            EXPECT_EQ(file().value(QString::fromLatin1(key)).toString(), trimmed ? text.trimmed() : text)
                << key << " after " << n;
        }
    }
    EXPECT_EQ(settings.get(core::keys::SlashMode), QStringLiteral("/ x"));
}

// A card name typed while the player has one storage whose paths are ignored: the split's
// refresh must not write the empty player name back into the field being typed in.
TEST_F(ControllerTest, TypingACardNameKeepsWhatWasTyped) {
    settings.getDef();
    settings.set(core::keys::IgnorePathsOnSingleStorage, true);
    // The split shows the card names through the controller (showCardInternalName): what each
    // field shows is the last name shown on it, or what was typed since.
    QString fields[3];
    qsizetype seen = 0;
    const auto follow = [&] {
        const QStringList calls = view.calls;
        for (; seen < calls.size(); ++seen) {
            const QString& call = calls.at(seen);
            for (int side : {1, 2}) {
                const QString prefix = QStringLiteral("cardInternalName %1 ").arg(side);
                if (call.startsWith(prefix))
                    fields[side] = call.mid(prefix.size());
            }
        }
    };
    for (int cutoff : {0, 26}) {
        settings.set(core::keys::Cutoff, cutoff);
        follow();
        fields[2].clear();
        for (QChar c : QStringLiteral("ext_sd")) {
            // As the field does: the text it shows now and the key typed.
            fields[2] += c;
            controller->changed(core::keys::Card2InternalName, fields[2]);
            follow();
        }
        EXPECT_EQ(fields[2], QStringLiteral("ext_sd"));
        EXPECT_EQ(file().value(QStringLiteral("card2InternalName")).toString(), QStringLiteral("ext_sd"));
        // The other field still follows the split.
        EXPECT_EQ(fields[1], QString());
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
        view.o.set(keys::RemoveThe, true);
        controller->changed(core::keys::RemoveThe, true);
        view.shown.insert(QStringLiteral("specialcharstriplevel"), 1);
        controller->changed(core::keys::Specialcharstriplevel, 1);
        EXPECT_FALSE(settings.get(core::keys::RemoveThe));
        EXPECT_EQ(settings.get(core::keys::Specialcharstriplevel), 4);
        // Each control goes back to the setting.
        EXPECT_FALSE(view.o.get(keys::RemoveThe));
        EXPECT_EQ(view.shown.value(core::keys::Specialcharstriplevel).toInt(), 4);
        EXPECT_EQ(rows(1), 1);
        EXPECT_EQ(rows(2), 1);
        EXPECT_EQ(log.linesWith(QStringLiteral("is using the databases")).size(), 2);
        controller->toggleSettings();
        EXPECT_FALSE(view.open);
        ctx.syncState().releaseDatabases(owner);
    }
    view.o.set(keys::RemoveThe, true);
    controller->changed(core::keys::RemoveThe, true);
    EXPECT_TRUE(settings.get(core::keys::RemoveThe));
    EXPECT_EQ(rows(1), 0);
}

// In multi-player mode without a confirmed player the load stops before the player's values; the
// controls still show memory, so a click cannot store a box the load never filled.
TEST_F(ControllerTest, AMultiPlayerLoadWithoutAPlayerStillFillsTheControls) {
    ctx.defaults().apply({{QStringLiteral("multiDAP"), true}, {QStringLiteral("manualExport"), true}});
    settings.getDef();
    ASSERT_TRUE(settings.dapCode().isEmpty());
    EXPECT_TRUE(view.o.get(keys::ManualExport));
    view.o.set(keys::RemoveThe, true);
    controller->changed(core::keys::RemoveThe, true);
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
        settings.set(core::keys::MultiDAP, c.multi);
        // A player code, so the save writes the player's keys.
        settings.setDapCode(c.multi ? QStringLiteral("Sonaro") : QString());
        services->setConnectedDevice(
            c.connected ? std::optional<player::ConnectedDevice>(player::ConnectedDevice{}) : std::nullopt);
        settings.set(core::keys::ConfigLocked, c.lockedBefore);
        view.open = true;
        const qsizetype alerts = ui.alerts().size();
        const int closes = view.closes;

        controller->lockButtonClicked();

        const bool L = c.lockedAfter;
        EXPECT_EQ(settings.get(core::keys::ConfigLocked), L);
        EXPECT_EQ(file().value(settings.mN(core::keys::ConfigLocked)).toBool(), L);
        EXPECT_EQ(ui.alerts().size() - alerts, c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(ui.alerts().last().message, QStringLiteral("Can not lock globally"));
        }
        const core::StatusSnapshot shown = ctx.board().snapshot();
        EXPECT_EQ(shown.topButton(core::TopButton::Gear).hidden, std::optional<bool>(L));
        // The card names and the library choice in the form; the split (slider and calculate
        // button) in the main window.
        EXPECT_EQ(view.locked, L);
        EXPECT_EQ(shown.splitEnabled, !L);
        EXPECT_EQ(shown.topButton(core::TopButton::Lock).image,
                  L ? QStringLiteral("ClosedLock") : QStringLiteral("OpenLock"));
        EXPECT_EQ(view.closes - closes, L ? 1 : 0);
        EXPECT_EQ(view.open, !L);
    }
}

// Forgetting the cards (a player's profile clears them): their names go from the settings and the
// form, and their alphabet labels and detail lines from the main window.
TEST_F(ControllerTest, ClearingTheConfigurationEmptiesTheCardsNamesAndLines) {
    settings.getDef();
    core::StatusBoard& board = ctx.board();
    for (int side : {1, 2}) {
        board.setCardLabel(side, QStringLiteral("A - M"));
        board.setDetail(core::StatusBoard::cardRow(side), QStringLiteral("Scanning..."));
        settings.set(core::cardKeys(side).driveName, QStringLiteral("SONARO"));
        settings.set(core::cardKeys(side).mtpName, QStringLiteral("Internal"));
    }
    view.shown.insert(QStringLiteral("card1InternalName"), QStringLiteral("Left"));
    controller->clearConfig();
    const core::StatusSnapshot shown = board.snapshot();
    for (int side : {1, 2}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(shown.card(side).label, QString());
        EXPECT_EQ(shown.row(core::StatusBoard::cardRow(side)).detail, QString());
        EXPECT_EQ(settings.get(core::cardKeys(side).driveName), QString());
        EXPECT_EQ(settings.get(core::cardKeys(side).mtpName), QString());
    }
    EXPECT_EQ(view.shown.value(core::keys::Card1InternalName), QVariant(QString()));
}

TEST_F(ControllerTest, GearOpensOnlyWhenFreeAndClosingSavesOnlyForAPlayer) {
    settings.getDef();
    // The program's placement of the window, counted.
    struct Owner : app::SettingsWindowOwner {
        int placed = 0;
        void positionSettingsWindow() override { ++placed; }
        void openDapList() override {}
    } owner;
    int& placed = owner.placed;
    controller.reset();
    controller = makeController(&owner);

    settings.set(core::keys::ConfigLocked, true);
    controller->toggleSettings();
    EXPECT_FALSE(view.open);
    settings.set(core::keys::ConfigLocked, false);
    ctx.syncState().storeIsSyncing(true);
    controller->toggleSettings();
    EXPECT_FALSE(view.open);
    ctx.syncState().storeIsSyncing(false);
    EXPECT_EQ(placed, 0);

    // Multi-player mode without a player: the first tab, and only it.
    settings.set(core::keys::MultiDAP, true);
    view.tab = 3;
    controller->toggleSettings();
    EXPECT_TRUE(view.open);
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(view.tab, 0);
    EXPECT_TRUE(controller->tabViewShouldSelectTabViewItem(0));
    EXPECT_FALSE(controller->tabViewShouldSelectTabViewItem(1));

    // Closing without a player code saves nothing; with one it saves.
    settings.set(core::keys::RemoveThe, true);
    controller->toggleSettings();
    EXPECT_FALSE(view.open);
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
    view.open = true;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        controller->closeSettings();
        returned = true;
    });
    // The main thread is busy until the worker has returned.
    while (!returned.load())
        std::this_thread::yield();
    worker.join();
    EXPECT_EQ(view.closes, 0);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return view.closes == 1; }));
    EXPECT_FALSE(view.open);
}

// What the layers below show in the settings window reaches the form through the context's one
// window, which is the controller while it exists and nothing once it has gone.
TEST_F(ControllerTest, TheLayersBelowReachTheFormThroughTheControllerOnly) {
    using Call = std::function<void(core::SettingsWindowPort&)>;
    const struct {
        const char* what;
        Call call;
        const char* shown;
    } rows[] = {
        {"additional folder", [](auto& w) { w.showAdditionalFolder(QStringLiteral("/music/more")); }, ""},
        {"library name", [](auto& w) { w.setSelectedLibraryName(QStringLiteral("Default Music Library")); },
         "libraryName Default Music Library"},
        {"sort order off", [](auto& w) { w.setSortOrderEnabled(false); }, "sortOrderEnabled false"},
        {"card name", [](auto& w) { w.showCardInternalName(2, QStringLiteral("/storage/sd1")); },
         "cardInternalName 2 /storage/sd1"},
        {"tab", [](auto& w) { w.showSettingsTab(core::SettingsTab::Names); }, "tab 3"},
        {"library choice", [](auto& w) { w.setLibraryChoiceEnabled(false); }, "libraryChoiceEnabled false"},
        {"player menu",
         [](auto& w) {
             w.setPlayerMenu({QStringLiteral("a"), QString(), QStringLiteral("b")});
         },
         "playerMenu a||b"},
        {"player menu reset", [](auto& w) { w.resetPlayerMenu(); }, "playerMenuReset"},
    };
    ASSERT_EQ(ctx.settingsWindow(), controller.get());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        view.calls.clear();
        r.call(*ctx.settingsWindow());
        // The additional folder has a line of its own in the form, checked below.
        EXPECT_EQ(view.calls, *r.shown ? QStringList{QString::fromLatin1(r.shown)} : QStringList{});
    }
    EXPECT_EQ(view.additionalFolder, QStringLiteral("/music/more"));
    controller.reset();
    EXPECT_EQ(ctx.settingsWindow(), nullptr);
}

// The sync reaches the window through the controller the services hold: from its queue while
// the controller is attached, and not at all once the controller has gone.
TEST_F(ControllerTest, TheSyncClosesTheWindowThroughTheAttachedControllerOnly) {
    view.open = true;
    std::thread worker([&] { services->shellPort().closeSettingsWindow(); });
    worker.join();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return view.closes == 1; }));
    EXPECT_FALSE(view.open);

    view.open = true;
    controller.reset();
    std::thread late([&] { services->shellPort().closeSettingsWindow(); });
    late.join();
    services->shellPort().closeSettingsWindow();
    QElapsedTimer turning;
    turning.start();
    while (turning.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(view.open);
}

TEST_F(ControllerTest, ResetCancelledKeepsTheFileAndWarningsClear) {
    settings.getDef();
    settings.set(core::keys::IgnoredProductID, qint64(1234));
    settings.set(core::keys::IgnoredVendorID, qint64(99));
    settings.set(core::keys::IgnoredDeviceName, QStringLiteral("Sonaro X1"));
    settings.set(core::keys::HasWarnedAboutiTunesDupes, true);
    settings.set(core::keys::HasWarnedAboutDSPMode, true);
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
    view.open = true;
    std::thread worker([&] { controller->closeSettings(); });
    worker.join();
    controller.reset();
    // The main loop runs what was posted.
    QElapsedTimer turning;
    turning.start();
    while (turning.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(view.closes, 0);
    EXPECT_TRUE(view.open);
}
