#pragma once
// How the alphabet is split over the player's two cards: the display of the split in the main
// window (letter ranges, card names, how full each card would be), the split slider, the search
// for the split that fills both cards most evenly and the dialog that suggests it. The cutoff is
// the letter index from which music goes to card 2.
//
// Everything here runs on the main thread and reaches the window through the interface port; it
// reads the size calculation's published totals and never waits for it.

#include "platform/mainthread.h"

#include <QString>

#include <utility>

namespace core {
class AppContext;
}
namespace player {
class DriveNames;
}

namespace syncengine {

class SizeCalculation;

// The split display, refreshed with the current cutoff once the totals are in. Main thread.
class SplitDisplay {
public:
    virtual ~SplitDisplay() = default;
    virtual void updateDistributionWithValue(int cutoff) = 0;
};

struct SplitDelays {
    int suggestionRetryMs = 5000; // the suggestion asks again this much later while it must wait
};

class CardSplit final : public SplitDisplay {
public:
    CardSplit(core::AppContext& ctx, SizeCalculation& sizes, player::DriveNames& names,
              SplitDelays delays = {});

    // The texts of the two letter ranges at a cutoff (brought into 0 to 26 first).
    static std::pair<QString, QString> rangeTexts(int cutoff);

    // Refreshes the display for a cutoff, which it does not store. The card names go into the
    // settings window's two name fields, except the one of the side the user is typing in (1 or
    // 2; 0 none), which keeps its text.
    void updateDistributionWithValue(int cutoff, int sideBeingEdited);
    // The display refreshed at the end of a size calculation: nobody is typing a name.
    void updateDistributionWithValue(int cutoff) override { updateDistributionWithValue(cutoff, 0); }
    // The slider's action: its value is 26 - cutoff. Stores the cutoff and makes the next sync
    // rescan the library.
    void distributionSliderMoved(int sliderValue);
    // The cutoff that fills both cards most evenly; -1 while sizes are being calculated.
    int findDistribution();
    // Offers the best split in a dialog once sizes are known; also the retry timer's action.
    void suggestDriveSplit();
    // The calculate button.
    void calculatePressed() { suggestDriveSplit(); }

private:
    void rearm();
    void applyCutoff(int cutoff);

    core::AppContext& ctx_;
    SizeCalculation& sizes_;
    player::DriveNames& names_;
    SplitDelays delays_;
    platform::OneShotTimer suggestionTimer_;
};

} // namespace syncengine
