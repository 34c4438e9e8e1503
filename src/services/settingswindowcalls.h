#pragma once
// What the player profiles and the artwork job ask of the settings window: apply the
// configuration lock, empty the drive names, close the window. The window's controller attaches
// itself to the services once it exists and detaches before it goes (main thread).

#include "media/artworkembedding.h"
#include "player/playerprofiles.h"

namespace app {

class SettingsWindowCalls : public player::ProfileSettingsWindow, public media::EmbeddingSettingsWindow {
public:
    // Closes the window; from another thread it is posted to the main thread.
    void closeSettings() override = 0;
};

} // namespace app
