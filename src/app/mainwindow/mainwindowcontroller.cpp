/*
 * Turns status board changes into render calls on a view, and lays out a second window together
 * with the main one through a placement function that each caller picks.
 */
#include "app/mainwindow/mainwindowcontroller.h"

namespace app {

void MainWindowController::watch(core::StatusBoard& board, MainWindowView& view) {
    // The previous subscription goes first, so a second call replaces the watched view instead of
    // adding one.
    listening_.reset();
    const core::StatusSnapshot now = board.snapshot();
    view.render(now, core::StatusChanges::between(core::StatusSnapshot{}, now));
    listening_ =
        board.listen([&view](const core::StatusSnapshot& snapshot, const core::StatusChanges& changed) {
            view.render(snapshot, changed);
        });
}

// The placer works out both frames from the available screen, the current frames and the minimum
// sizes, so opening the other window can also move or resize the main one.
void MainWindowController::place(WindowHost& other, Placer placer) {
    const Placement p = placer(main_.availableScreen(), {main_.frame(), main_.minimumFrameSize()},
                               {other.frame(), other.minimumFrameSize()});
    if (!main_.canPosition()) {
        // The compositor places windows: the sizes are ours, and the other window stays with the
        // main one.
        main_.setFrame(QRect(main_.frame().topLeft(), p.main.size()));
        other.setFrame(QRect(other.frame().topLeft(), p.other.size()));
        other.setTransientParent(&main_);
        return;
    }
    main_.setFrame(p.main);
    other.setFrame(p.other);
}

void MainWindowController::positionSettingsWindow(WindowHost& settings) {
    place(settings, &placeSettingsWindow);
}

void MainWindowController::positionChangesWindow(WindowHost& preview) {
    place(preview, &placeChangesWindow);
}

} // namespace app
