#pragma once
// The hints beside the main window's controls: the walk through the main window after the
// tutorial, the manual hint and the multi-player hint at launch, and the sort tab's help. Each
// hint goes through the interface port's popover; a step to the next hint waits a second on the
// main loop, so the pressed hint is gone before the next one comes.

#include "core/appcontext.h"

#include <functional>
#include <memory>

namespace app {

struct HintHooks {
    // Clears the launch's tutorialShowing once the tutorial has handed over to the hints.
    std::function<void()> clearTutorialShowing;
    // Runs the work once on the main loop after the delay; tests run it by hand.
    std::function<void(int milliseconds, std::function<void()> work)> after;
};

class Hints {
public:
    Hints(core::AppContext& ctx, HintHooks hooks = {});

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
    // The sort tab's help button; anchor is that button's object name.
    void help_sortPlaylistClicked(const QString& anchor);

    // The launch's timers for the manual and the multi-player hints.
    void scheduleLaunchHints();

    static constexpr int stepDelayMs = 1000;
    static constexpr int helpHintDelayMs = 2000;
    static constexpr int multiDapHintDelayMs = 15000;
    static const char* const multiDapVideoPath;

private:
    bool show(const QString& anchor, const QString& text, const QString& button,
              void (Hints::*followUp)());
    // Runs the operation after the delay, unless this object is gone by then.
    void later(int milliseconds, void (Hints::*operation)());

    core::AppContext& ctx_;
    HintHooks hooks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
