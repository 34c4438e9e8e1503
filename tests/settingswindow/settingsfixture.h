#pragma once
// A settings window's world without the window: the program's services on a temporary home, the
// controller over the scripted port and a fake form, and readers of the settings file as stored
// on disk.

#include "app/settings/settingscontroller.h"
#include "app/settings/settingsview.h"
#include "app/wiring/services.h"
#include "core/settings.h"
#include "platform/plist.h"
#include "support/settingnames.h"
#include "support/itemrows.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

namespace settingstest {

// One option control of the form: the setting it holds and its field in SettingsOptions.
struct OptionField {
    const char* key;
    std::variant<bool app::SettingsOptions::*, std::optional<int> app::SettingsOptions::*,
                 QString app::SettingsOptions::*>
        field;
    // The box shows the negation of the setting.
    bool inverted = false;
};

inline const std::vector<OptionField>& optionFields() {
    using O = app::SettingsOptions;
    static const std::vector<OptionField> fields = {
        {"noBasePathInPlaylist", &O::noBasePathInPlaylist},
        {"findMovedFiles", &O::findMovedFiles},
        {"splitPlaylists", &O::splitPlaylists},
        {"byteOrderMark", &O::byteOrderMark},
        {"compilationsMode", &O::compilationsMode},
        {"ignoreNewDaps", &O::ignoreNewDaps},
        {"singleThreaded", &O::singleThreaded},
        {"singleDriveSyncMode", &O::singleDriveSyncMode},
        {"removeOSXGarbage", &O::removeOSXGarbage},
        {"arrangeMusicInAlphabeticFolder", &O::arrangeMusicInAlphabeticFolder},
        {"useSortDescriptorForPath", &O::useSortDescriptorForPath},
        {"capitalizeint", &O::capitalizeint},
        {"trialrun", &O::trialrun},
        {"waitForAllBeforeEject", &O::waitForAllBeforeEject},
        {"neverDeleteFiles", &O::neverDeleteFiles},
        {"doNotAskBeforeAction", &O::displaySummaryBeforeAction, true},
        {"manualExport", &O::manualExport},
        {"playlistFolderAction", &O::playlistFolderAction},
        {"deepScanDAP", &O::deepScanDAP},
        {"doNotRemoveEmptyFolders", &O::doNotRemoveEmptyFolders},
        {"mtpdevice", &O::mtpdevice},
        {"removeLeadingPlaylistSlash", &O::removeLeadingPlaylistSlash},
        {"compressTarget", &O::compressTarget},
        {"compressRate", &O::compressRateText},
        {"typeOfTranscode", &O::typeOfTranscode},
        {"syncPodcasts", &O::syncPodcasts},
        {"syncAudioBooks", &O::syncAudioBooks},
        {"collectAlbumArt", &O::collectAlbumArt},
        {"artSize", &O::artSizeText},
        {"quivenAnywhereInName", &O::quivenAnywhereInName},
        {"playListFormat", &O::playListFormat},
        {"playListHeaderFormat", &O::playListHeaderFormat},
        {"removeThe", &O::removeThe},
        {"playlistEolCharacter", &O::playlistEolTag},
        {"batchMTPCommands", &O::batchMTPCommands},
        {"ignorePathsOnSingleStorage", &O::ignorePathsOnSingleStorage},
        {"multiDAP", &O::multiDAP},
        {"multiDAPSerial", &O::multiDAPSerial},
    };
    return fields;
}

// Values by setting name (what the form shows, what the file holds), read by declaration as well.
struct ValuesByName : QVariantMap {
    ValuesByName() = default;
    ValuesByName(QVariantMap values) : QVariantMap(std::move(values)) {}
    using QVariantMap::value;
    QVariant value(const core::AnyKey& key) const { return QVariantMap::value(key.string()); }
    template <core::KeyType T> typename core::Key<T>::Value get(const core::Key<T>& key) const {
        return core::heldValue<T>(value(key));
    }
};

// The form as a record: the option controls hold SettingsOptions, every other setting the form
// shows is kept as its value, and what shows and hides is plain state.
class FakeSettingsView : public app::SettingsView {
public:
    app::SettingsOptions o;
    ValuesByName shown; // the settings of the controls outside the shared action
    int loads = 0;
    QStringList shownAgain;
    bool rateFieldsShown = true;
    bool serialEnabled = true;
    bool multiDapBoxesShown = true;
    bool forceButtonShown = true;
    bool locked = false;
    bool open = false;
    int closes = 0;
    int tab = 3;
    QString changeLimitText, libraryUrl, libraryName, libraryPath, additionalFolder;

    void load(const core::Settings& s) override {
        ++loads;
        for (const OptionField& f : optionFields())
            showKey(s, QString::fromLatin1(f.key));
        for (const char* key : {"autosync", "autodisconnect", "zoomOnSync", "minimizeOnStartup", "playListEncoding",
                                "specialcharstriplevel", "sortDescriptor", "slashMode", "playlistType",
                                "DAPDirectory", "playlistFolder", "card1InternalName", "card2InternalName",
                                "playlistIgnoreSortingTime"})
            showKey(s, QString::fromLatin1(key));
        if (s.has(core::keys::NotifyEmailAddress))
            showKey(s, QStringLiteral("notifyEmailAddress"));
        shown.insert(QStringLiteral("mostAllowedChangesSliderPosition"), s.changeLimitPosition());
        rateFieldsShown = s.get(core::keys::TypeOfTranscode) != QLatin1String("FLAC");
        if (s.configurationChosen() || !s.get(core::keys::MultiDAP))
            multiDapBoxesShown = false;
        else
            serialEnabled = true;
    }
    void showSetting(const core::Settings& s, const core::AnyKey& setting) override {
        const QString key = setting.string();
        shownAgain << key;
        showKey(s, key);
    }
    app::SettingsOptions options() const override { return o; }
    void setRateFieldsShown(bool on) override { rateFieldsShown = on; }
    void setMultiDapSerialEnabled(bool on) override { serialEnabled = on; }
    void setChangeLimitText(const QString& text) override { changeLimitText = text; }
    void setLibrary(const QString& url, const QString& name, const QString& path) override {
        libraryUrl = url;
        libraryName = name;
        libraryPath = path;
    }
    void setAdditionalFolder(const QString& text) override { additionalFolder = text; }
    void hideForceChangesButton() override { forceButtonShown = false; }
    void setLocked(bool on) override { locked = on; }
    void clearCardNames() override {
        shown.insert(QStringLiteral("card1InternalName"), QString());
        shown.insert(QStringLiteral("card2InternalName"), QString());
    }
    bool isOpen() const override { return open; }
    void openWindow() override { open = true; }
    void closeWindow() override {
        open = false;
        ++closes;
    }
    void showFirstTab() override { tab = 0; }
    // What the layers below showed, in order, as "call value" ("libraryName Default Music
    // Library", "sortOrderEnabled false", "cardInternalName 2 /storage/sd1", "tab 0",
    // "libraryChoiceEnabled false", "playerMenu a|b", "playerMenuReset").
    QStringList calls;
    void setLibraryName(const QString& name) override { calls << QStringLiteral("libraryName ") + name; }
    void setSortOrderEnabled(bool on) override {
        calls << (on ? QStringLiteral("sortOrderEnabled true") : QStringLiteral("sortOrderEnabled false"));
    }
    void showCardInternalName(int side, const QString& name) override {
        calls << QStringLiteral("cardInternalName %1 %2").arg(side).arg(name);
    }
    void showTab(core::SettingsTab shownTab) override {
        tab = static_cast<int>(shownTab);
        calls << QStringLiteral("tab %1").arg(tab);
    }
    void setLibraryChoiceEnabled(bool on) override {
        calls << (on ? QStringLiteral("libraryChoiceEnabled true")
                     : QStringLiteral("libraryChoiceEnabled false"));
    }
    void setDapPopupItems(const QStringList& titles) override {
        calls << QStringLiteral("playerMenu ") + titles.join(QLatin1Char('|'));
    }
    void resetDapPopup() override { calls << QStringLiteral("playerMenuReset"); }

private:
    // As the form shows a setting: the option controls in their own terms.
    void showKey(const core::Settings& s, const QString& key) {
        for (const OptionField& f : optionFields()) {
            if (key != QLatin1String(f.key))
                continue;
            if (auto* b = std::get_if<bool app::SettingsOptions::*>(&f.field))
                o.*(*b) = f.inverted ? !s.value(testsupport::settingNamed(key)).toBool() : s.value(testsupport::settingNamed(key)).toBool();
            else if (auto* t = std::get_if<std::optional<int> app::SettingsOptions::*>(&f.field))
                o.*(*t) = key == QLatin1String("playlistEolCharacter")
                              ? (app::tagForPlaylistEol(s.value(testsupport::settingNamed(key)).toString()) > 0
                                     ? std::optional<int>(app::tagForPlaylistEol(s.value(testsupport::settingNamed(key)).toString()))
                                     : o.*(*t))
                              : std::optional<int>(static_cast<int>(s.value(testsupport::settingNamed(key)).toLongLong()));
            else if (auto* x = std::get_if<QString app::SettingsOptions::*>(&f.field))
                o.*(*x) = key == QLatin1String("artSize") ? QString::number(s.value(testsupport::settingNamed(key)).toLongLong()) : s.value(testsupport::settingNamed(key)).toString();
            return;
        }
        shown.insert(key, s.value(testsupport::settingNamed(key)));
    }
};

struct SettingsFixture : ::testing::Test {
    testsupport::TestContext t;
    core::AppContext& ctx = *t.ctx;
    testsupport::FakeUi& ui = t.ui;
    core::Settings& settings = ctx.settings();
    // What the controller writes to the main window, write by write.
    testsupport::BoardRecord& boardWrites = t.board;
    std::unique_ptr<app::Services> services = std::make_unique<app::Services>(ctx);
    FakeSettingsView view;
    std::unique_ptr<app::SettingsController> controller = makeController();

    std::unique_ptr<app::SettingsController> makeController(app::SettingsWindowOwner* owner = nullptr) {
        auto c = std::make_unique<app::SettingsController>(ctx, *services, owner);
        c->setView(&view);
        return c;
    }

    // The settings file as it is on disk now.
    ValuesByName file() const {
        const auto root = platform::readPlistFile(ctx.defaults().path());
        return root ? root->toMap() : QVariantMap();
    }

    // One row on each side, so an emptying shows.
    void fillBothSides() {
        services->sideDatabases().deleteDB(); // both created with their table
        for (int side : {1, 2}) {
            ASSERT_TRUE(services->sideDatabases().openDB(side));
            services->sideDatabases().insertItemFromDap(QStringLiteral("/Music/a.mp3"), qint64(10),
                                                        QDateTime::currentDateTimeUtc(), side, 0);
            ASSERT_EQ(testsupport::itemRowCount(services->sideDatabases(), side), 1);
        }
    }
    qint64 rows(int side) { return testsupport::itemRowCount(services->sideDatabases(), side); }

    static QDateTime markerDate() { return QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()); }
};

} // namespace settingstest
