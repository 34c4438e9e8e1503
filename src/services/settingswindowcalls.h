#pragma once
// Every way the rest of the program reaches the settings window: the player profiles and the
// artwork job apply the configuration lock, empty the drive names and close the window; the sync
// closes it too; the layers below show their state in it (through the context). The window's
// controller attaches itself to the services once it exists and detaches before it goes (main
// thread).

#include "core/uiport.h"
#include "media/artworkembedding.h"
#include "player/playerprofiles.h"

namespace app {

class SettingsWindowCalls : public player::ProfileSettingsWindow,
                            public media::EmbeddingSettingsWindow,
                            public core::SettingsWindowPort {
public:
    // Closes the window; from another thread it is posted to the main thread.
    void closeSettings() override = 0;
};

} // namespace app
