#pragma once
// A context whose web service is a local server, with the known-player list, the profiles and
// the player menu built on it, hooks that note what they were asked among the status board's
// writes (so one list shows the order of everything), and the fixture list.

#include "core/settings.h"
#include "core/sidedatabases.h"
#include "core/webservice.h"
#include "platform/webclient.h"
#include "player/knownplayers.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "player/playermenu.h"
#include "player/playerprofiles.h"
#include "support/qtprint.h"
#include "support/testhome.h"
#include "support/webserver.h"

#include <QDateTime>

#include <memory>
#include <optional>

namespace players {

// The time every request of the tests is stamped with: 7 March 2024, 15:04:09 local time.
QDateTime fixedClock();
// Its stamp: year, minute, day, 12-hour hour, minute, second.
inline const QString kStamp = QStringLiteral("20240407030409");

// The known-player list the tests serve and store: eight entries, seven of them players.
QByteArray fixtureDapList();
// One record's fields, to build variations in a test.
QVariantMap sonaroX1();

// A machine-id file and what this program derives from it (the derivation is systemd's; the
// value was computed independently).
inline const QString kMachineId = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString kAppMachineId = QStringLiteral("89ded67cd09c4f7fb6edaf3700f4b1f8");
inline const QString kAppMachineIdDigest = QStringLiteral("97B634693BA40809");

// The messages of alerts, in order.
inline QStringList messages(const QList<core::Alert>& alerts) {
    QStringList out;
    for (const core::Alert& a : alerts)
        out << a.message;
    return out;
}

core::LaunchValues launchFor(const testsupport::LocalWebServer& server, bool debugLogging = false);

// What the profiles ask of the rest of the program, noted as a line each ("name" or
// "name=value").
struct ProfileCalls : player::ProfileWindow,
                      player::ProfileScripts,
                      player::mtp::StorageTelemetry,
                      player::ProfileSync,
                      player::ProfileSettingsWindow {
    using Note = std::function<void(const QString& what, const QVariant& value)>;
    explicit ProfileCalls(Note n) : note(std::move(n)) {}
    void bringMainWindowToFront() override { note(QStringLiteral("bringMainWindowToFront"), {}); }
    void updateDapIcon() override { note(QStringLiteral("updateDapIcon"), {}); }
    void installScripts() override { note(QStringLiteral("installScripts"), {}); }
    void sendTelemetry(const QString& listing, bool force) override {
        note(QStringLiteral("sendTelemetry"),
             QString(listing + (force ? QStringLiteral("|force") : QString())));
    }
    void calculateAllSizes() override { note(QStringLiteral("calculateAllSizes"), {}); }
    void updateDistributionWithValue(int cutoff) override {
        note(QStringLiteral("updateDistribution"), cutoff);
    }
    bool areChangesIniTunes() override { return true; }
    void setConfig() override { note(QStringLiteral("setConfig"), {}); }
    void clearConfig() override { note(QStringLiteral("clearConfig"), {}); }
    Note note;
};

// What the player menu asks of the USB hand-over and of the windows, noted likewise.
struct MenuCalls : player::MenuUsb, player::MenuWindows {
    MenuCalls(ProfileCalls::Note n, const std::optional<player::ConnectedDevice>& device)
        : note(std::move(n)), connected(device) {}
    std::optional<player::ConnectedDevice> connectedDevice() override { return connected; }
    void popMultiDapSelection() override { note(QStringLiteral("popMultiDapSelection"), {}); }
    void updateDapIcon() override { note(QStringLiteral("menu.updateDapIcon"), {}); }
    ProfileCalls::Note note;
    const std::optional<player::ConnectedDevice>& connected;
};

// What the settings ask of the program: the start of each save is noted; a player counts as
// connected, so a lock stays, and nothing else is wanted here.
struct SaveCalls final : core::SettingsOwner {
    explicit SaveCalls(std::function<void()> saved) : onSave(std::move(saved)) {}
    bool isPlayerConnected() override { return true; }
    void addGrantedMusicFolder(const QString&) override {}
    void terminateWithoutSaving() override {}
    void becomeForegroundApp() override {}
    void collectFromControls() override { onSave(); }
    std::function<void()> onSave;
};

struct Players {
    explicit Players(bool debugLogging = false);
    ~Players();

    // Writes the fixture list (or other bytes) where the known-player list lives.
    void storeList(const QByteArray& bytes = fixtureDapList());
    // What the players wrote to the status board, the hooks they called and the settings window's
    // calls and notices, in order, as lines ("card1 detail=...", "GO hidden=true", "save=true",
    // "show DAPDirectory=MUSIC", "settingsTab=General"), from a mark on.
    QStringList trace(qsizetype from = 0) const;
    // Where the trace stands now.
    qsizetype mark() const;
    core::Settings& settings() { return tc.ctx->settings(); }
    QString support() const { return tc.ctx->locations().applicationSupport(); }

    testsupport::LocalWebServer server;
    testsupport::TestContext tc;
    platform::WebClient web;
    core::WebService service;
    std::unique_ptr<player::KnownPlayers> known;
    // No MTP client: the device questions of the lookup answer nothing at once.
    player::mtp::MtpShared mtpShared{QString()};
    player::mtp::MtpRunner runner;
    player::mtp::MtpStorages storages;
    core::SideDatabases databases;
    std::unique_ptr<SaveCalls> saveCalls;
    std::unique_ptr<ProfileCalls> profileCalls;
    std::unique_ptr<player::PlayerProfiles> profiles;
    std::optional<player::ConnectedDevice> connected;
    std::unique_ptr<MenuCalls> menuCalls;
    std::unique_ptr<player::PlayerMenu> menu;
};

} // namespace players
