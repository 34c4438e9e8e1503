#pragma once
// The modifier keys held at launch. On X11 the keyboard is asked; Wayland tells a program nothing
// about keys before it has a window, so command-line flags stand for them (and add to what X11
// reports).

#include "app/life/appstartup.h"

namespace app {

class LaunchKeys {
public:
    // optionHeld: --launch-options (Option held throughout). optionAndControlHeld:
    // --choose-configuration.
    LaunchKeys(bool optionHeld, bool optionAndControlHeld);

    // The keys now; each dialog reads them afresh.
    KeyState read() const;

private:
    bool option_;
    bool control_;
};

} // namespace app
