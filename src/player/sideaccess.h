#pragma once
// Opening a side of the player: 1 and 2 (the cards) and 100 (the additional music folder). The
// drive access implements it; the scans and the size calculation open the sides they read
// through it, and tests put a stand-in in its place.

namespace player {

class SideAccess {
public:
    virtual ~SideAccess() = default;
    // Opens access to a side and answers whether it is usable (100: the additional music folder,
    // whose location it also sets in the library).
    virtual bool unlockSandboxDrive(int side) = 0;
};

} // namespace player
