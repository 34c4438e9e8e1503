#pragma once
// The user's ways into the player profiles and configurations: the known-player pop-up, the
// offer to submit an unknown player, the player icon's Option-click and the one-time
// introduction of the automatic multi-player mode. Main thread.

#include "core/appcontext.h"
#include "player/knownplayers.h"
#include "player/playerprofiles.h"

#include <functional>
#include <optional>

namespace player {

// The last USB device the arrival hand-over took over.
struct ConnectedDevice {
    QString productName;
    qint64 vendorID = 0;
    qint64 productID = 0;
};

struct MenuHooks {
    // nullopt until a device arrived after launch, and again after its removal.
    std::function<std::optional<ConnectedDevice>()> connectedDevice;
    // Opens the window of player configurations.
    std::function<void()> popMultiDapSelection;
    std::function<void()> updateDapIcon;
};

class PlayerMenu {
public:
    PlayerMenu(core::AppContext& ctx, KnownPlayers& known, PlayerProfiles& profiles, MenuHooks hooks = {});

    // The known-player pop-up's action with the title of the chosen item; nullopt stands for the
    // call without a sender (the tutorial's Android step).
    void selectDapPopupButtonChanged(const std::optional<QString>& selectedTitle);
    void addMyDapSelected();
    // Every stored setting, as the defaults tool prints them.
    QString getDefaultsForApp() const;
    // The player icon's action, with the modifier keys held at the click: with Alt alone held,
    // openPlayerConfigurations().
    void mainMultiDapIconButtonClicked(bool optionHeld, bool controlHeld);
    // Every way into the window of player configurations (the icon's Alt-click, the menu item):
    // in the automatic multi-player mode with no configuration ever chosen, asks first whether to
    // switch, since the player set-ups of that mode are not carried over.
    void openPlayerConfigurations();
    void notifyAboutMultiDaps();

private:
    int ask(const core::Alert& alert) const;
    void openPage(const QString& path) const;

    core::AppContext& ctx_;
    KnownPlayers& known_;
    PlayerProfiles& profiles_;
    MenuHooks hooks_;
};

} // namespace player
