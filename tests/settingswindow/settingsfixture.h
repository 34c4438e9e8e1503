#pragma once
// A settings window's world without the window: the program's services on a temporary home, the
// controller over the scripted port and a fake form, and readers of the settings file as stored
// on disk.

#include "app/settings/settingscontroller.h"
#include "app/settings/settingsview.h"
#include "app/settings/settingswindow.h"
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
#include <vector>

namespace settingstest {

// The settings of the form's option controls, in the form's own table order.
inline const std::vector<core::AnyKey>& optionKeys() {
    static const std::vector<core::AnyKey> keys = [] {
        std::vector<core::AnyKey> out;
        for (const app::SettingBinding& row : app::SettingsWindow::bindings())
            if (row.option)
                out.push_back(row.key);
        return out;
    }();
    return keys;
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
    void set(const core::AnyKey& key, const QVariant& v) { insert(key.string(), v); }
};

// The form as a record: every setting the form shows is kept as its value, the option controls'
// apart, and what shows and hides is plain state.
class FakeSettingsView : public app::SettingsView {
public:
    ValuesByName o;     // the option controls, in the settings' terms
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
        for (const core::AnyKey& key : optionKeys())
            showKey(s, key.string());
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
    app::SettingsOptions options() const override {
        app::SettingsOptions values;
        for (const core::AnyKey& key : optionKeys())
            values.push_back({key, o.value(key)});
        return values;
    }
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
        const QVariant value = s.value(testsupport::settingNamed(key));
        for (const core::AnyKey& option : optionKeys()) {
            if (key != option.string())
                continue;
            // The line-end pop-up shows only one of its four codes and otherwise stays as it was.
            if (option != core::keys::PlaylistEolCharacter || app::tagForPlaylistEol(value.toString()) > 0)
                o.insert(key, value);
            return;
        }
        shown.insert(key, value);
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
