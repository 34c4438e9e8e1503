#pragma once
// The user's ways into the player profiles and configurations: the known-player pop-up, the
// offer to submit an unknown player, the player icon's Alt-, Ctrl- and right-click and the one-time
// introduction of the automatic multi-player mode. Main thread.

#include "core/appcontext.h"
#include "player/knownplayers.h"
#include "player/playerprofiles.h"
#include "player/usbevents.h"

#include <optional>

namespace player {

// The USB hand-over, which knows the device plugged in.
class MenuUsb {
public:
    virtual ~MenuUsb() = default;
    // nullopt until a device arrived after launch, and again after its removal.
    virtual std::optional<ConnectedDevice> connectedDevice() = 0;
};

// The windows: the player configurations and the main window's player pictures.
class MenuWindows {
public:
    virtual ~MenuWindows() = default;
    // Opens the window of player configurations.
    virtual void popMultiDapSelection() = 0;
    virtual void updateDapIcon() = 0;
};

class PlayerMenu {
public:
    PlayerMenu(core::AppContext& ctx, KnownPlayers& known, PlayerProfiles& profiles, MenuUsb& usb,
               MenuWindows& windows);

    // The known-player pop-up's action with the title of the chosen item; nullopt stands for the
    // call without a sender (the tutorial's Android step).
    void selectDapPopupButtonChanged(const std::optional<QString>& selectedTitle);
    void addMyDapSelected();
    // Every stored setting, as the defaults tool prints them.
    QString getDefaultsForApp() const;
    // The player icon's action, with the modifier keys held at the click: with Alt or Ctrl held,
    // but not both, openPlayerConfigurations(). A right-click on the icon opens them too.
    void mainMultiDapIconButtonClicked(bool optionHeld, bool controlHeld);
    // Every way into the window of player configurations (the icon's Alt-click, Ctrl-click and
    // right-click, the menu item):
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
    MenuUsb& usb_;
    MenuWindows& windows_;
};

} // namespace player
