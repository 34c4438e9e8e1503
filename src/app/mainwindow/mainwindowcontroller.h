#pragma once
// The main window's logic, without widgets: it draws the status board on the window (once per
// turn of the main loop that changed it), places the settings window, the change preview and the
// music window with the main window on its screen, and orders the main window out after a sync.

#include "app/desktop/placement.h"
#include "app/desktop/windowhost.h"
#include "core/statusboard.h"

#include <memory>

namespace app {

// The main window as the controller draws it.
class MainWindowView {
public:
    virtual ~MainWindowView() = default;
    virtual void render(const core::StatusSnapshot& snapshot, const core::StatusChanges& changed) = 0;
};

class MainWindowController {
public:
    explicit MainWindowController(WindowHost& mainWindow) : main_(mainWindow) {}

    // From now on the view shows the board: at once what differs from the window's launch state,
    // then every change as it is delivered. The view must outlive this controller or be
    // unwatched first.
    void watch(core::StatusBoard& board, MainWindowView& view);
    void unwatch() { listening_.reset(); }

    void positionSettingsWindow(WindowHost& settings);
    void positionChangesWindow(WindowHost& preview);
    // The timer after a sync with "zoomOnSync": the main window out of sight.
    void miniaturizeTimer() { main_.orderOut(); }

private:
    using Placer = Placement (*)(const QRect&, const PlacedWindow&, const PlacedWindow&);
    void place(WindowHost& other, Placer placer);

    WindowHost& main_;
    std::shared_ptr<void> listening_;
};

} // namespace app
