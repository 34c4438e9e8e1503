#pragma once
// Putting back the player and drive pictures and the window title after work that changed what
// they show (a card's copies bring album covers). The player pictures implement it; the card
// loops call it, and tests note the calls in order with what the loops show.

namespace player {

class PictureRefresh {
public:
    virtual ~PictureRefresh() = default;
    // Any thread: off the main thread the refresh is posted to the main loop.
    virtual void updateDapIcon() = 0;
};

} // namespace player
