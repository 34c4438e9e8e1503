#pragma once
// The main window's logic that is not the status area (which the sync drives through the
// interface port): placing the settings window, the change preview and the music window with the
// main window on its screen, and ordering the main window out after a sync.

#include "app/placement.h"
#include "app/windowhost.h"

namespace app {

class MainWindowController {
public:
    explicit MainWindowController(WindowHost& mainWindow) : main_(mainWindow) {}

    void positionSettingsWindow(WindowHost& settings);
    void positionChangesWindow(WindowHost& preview);
    void positionMusicWindow(WindowHost& music);
    // The timer after a sync with "zoomOnSync": the main window out of sight.
    void miniaturizeTimer() { main_.orderOut(); }

private:
    using Placer = Placement (*)(const QRect&, const PlacedWindow&, const PlacedWindow&);
    void place(WindowHost& other, Placer placer);

    WindowHost& main_;
};

} // namespace app
