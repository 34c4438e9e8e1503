#pragma once
// The hints beside the main window's controls: the walk through the main window after the
// tutorial, the manual hint and the multi-player hint at launch, and the sort tab's help. Each
// hint goes through the interface port's popover; a step to the next hint waits a second on the
// main loop, so the pressed hint is gone before the next one comes.

#include "core/appcontext.h"

#include <functional>
#include <memory>

namespace app {

// What the hints ask of the program that shows them.
class HintsOwner {
public:
    virtual ~HintsOwner() = default;
    // Clears the launch's tutorialShowing once the tutorial has handed over to the hints.
    virtual void clearTutorialShowing() = 0;
    // Runs the work once on the main loop after the delay; tests run it by hand.
    virtual void after(int milliseconds, std::function<void()> work);
};

class Hints {
public:
    // owner: none, the flag is not cleared (logged) and the delays are the main loop's.
    explicit Hints(core::AppContext& ctx, HintsOwner* owner = nullptr);

    // The end of the tutorial: out of the tutorial, the main window forward, hint 1.
    void outOfTutorialShow();
    // Each hint of the walk, and the step that shows it a second later.
    void tut_showCalculateButtond();
    void tut_showCalculateButton();
    void tut_showGearButtond();
    void tut_showGearButton();
    void tut_showLockButtond();
    void tut_showLockButton();
    void tut_showActionButtond();
    void tut_showActionButton();

    void helpHint();
    void markHelpPressed();
    void multiDapSwitchNotify();
    void multiDapSwitchNotifyVideo();
    // The sort tab's help button.
    void help_sortPlaylistClicked();

    // The launch's timers for the manual and the multi-player hints.
    void scheduleLaunchHints();

    static constexpr int stepDelayMs = 1000;
    static constexpr int helpHintDelayMs = 2000;
    static constexpr int multiDapHintDelayMs = 15000;
    static const char* const multiDapVideoPath;

private:
    bool show(core::HintAnchor anchor, const QString& text, const QString& button, void (Hints::*followUp)());
    // Runs the operation after the delay, unless this object is gone by then.
    void later(int milliseconds, void (Hints::*operation)());

    core::AppContext& ctx_;
    HintsOwner* owner_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
