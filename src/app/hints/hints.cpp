/*
 * Shows the hints as a chain that button presses drive: show() hands the interface port a popover
 * with the step its button runs, that step only starts a delay through later(), and the delayed
 * call shows the next hint. Nothing else moves the walk on, so a hint closed without its button,
 * or one that could not be shown, ends it there. Presses and timers come back after the call that
 * set them up has returned, so both carry a weak reference to alive_ and do nothing once the
 * object is gone.
 */
#include "app/hints/hints.h"

#include "core/pageopener.h"
#include "core/settings.h"
#include "core/uiport.h"
#include "core/webservice.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

namespace app {

// Must stay Latin-1: it is read with QString::fromLatin1 before webServiceAddress() makes the full
// address.
const char* const Hints::multiDapVideoPath = "/_db/quiven/newmultidap.php";

// The same timer later() uses without an owner, so an owner that overrides only
// clearTutorialShowing() keeps the normal delays.
void HintsOwner::after(int milliseconds, std::function<void()> work) {
    platform::mainAfter(milliseconds, std::move(work));
}

// Both are kept uncopied and must stay valid while hints can run; only owner may be null.
Hints::Hints(core::AppContext& ctx, HintsOwner* owner) : ctx_(ctx), owner_(owner) {}

bool Hints::show(core::HintAnchor anchor, const QString& text, const QString& button,
                 void (Hints::*followUp)()) {
    core::UiPort* ui = ctx_.ui();
    std::function<void()> action;
    // A null followUp leaves action empty, as calling through a null member pointer would be
    // undefined.
    if (followUp)
        action = [this, followUp, alive = std::weak_ptr(alive_)] {
            // The check does not keep the object alive, so it must be destroyed on the thread that
            // runs the press.
            if (!alive.expired())
                (this->*followUp)();
        };
    const bool shown = ui && ui->popOver(anchor, text, button, std::move(action));
    // Covers both a missing port and a port that showed nothing; action is then never run from
    // here.
    if (!shown)
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                        "The hint at %@ is not shown: no window shows it",
                        QString::fromLatin1(core::hintAnchorName(anchor)));
    return shown;
}

void Hints::later(int milliseconds, void (Hints::*operation)()) {
    // Guarded before the choice of timer, so the work is protected whichever one takes it.
    auto work = [this, operation, alive = std::weak_ptr(alive_)] {
        if (!alive.expired())
            (this->*operation)();
    };
    if (owner_)
        owner_->after(milliseconds, std::move(work));
    else
        platform::mainAfter(milliseconds, std::move(work));
}

void Hints::outOfTutorialShow() {
    // Cleared first: while the launch's tutorialShowing is set, AppStartup::reopen() puts the main
    // window away again.
    if (owner_)
        owner_->clearTutorialShowing();
    else
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                        "Clearing tutorialShowing skipped");
    // The tutorial's start orders the main window out, and the hint needs its control in view.
    if (core::UiPort* ui = ctx_.ui())
        ui->bringMainWindowToFront();
    show(core::HintAnchor::DistributionSlider,
         QStringLiteral("Use this slider to allocate your music between your DAP storage areas"),
         QStringLiteral("more..."), &Hints::tut_showCalculateButtond);
}

void Hints::tut_showCalculateButtond() {
    later(stepDelayMs, &Hints::tut_showCalculateButton);
}

void Hints::tut_showCalculateButton() {
    show(core::HintAnchor::CalculateButton,
         QStringLiteral("You can use this button to have Quiven calculate\nthe distriubtion of music for "
                        "you automatically for you."),
         QStringLiteral("more..."), &Hints::tut_showGearButtond);
}

void Hints::tut_showGearButtond() {
    later(stepDelayMs, &Hints::tut_showGearButton);
}

void Hints::tut_showGearButton() {
    core::Settings& s = ctx_.settings();
    // Read when the hint is due, not when the walk starts. Both ids must be 0: vendor 0 with
    // product 5 gets the short text.
    const bool unrecognised =
        s.get(core::keys::VendorID) == 0 && s.get(core::keys::ProductID) == 0;
    const QString text =
        unrecognised ? QStringLiteral("You can find Quivens settings by clicking this button.\nYou will find a "
                                      "list standard DAP settings you can choose from\nsince your DAP was not "
                                      "auto detected.")
                     : QStringLiteral("You can find Quivens settings by clicking this button.");
    show(core::HintAnchor::GearButton, text, QStringLiteral("more..."), &Hints::tut_showLockButtond);
}

void Hints::tut_showLockButtond() {
    later(stepDelayMs, &Hints::tut_showLockButton);
}

void Hints::tut_showLockButton() {
    show(core::HintAnchor::LockButton,
         QStringLiteral("And you can lock your settings here to\nstop them being changed accidentally."),
         QStringLiteral("more..."), &Hints::tut_showActionButtond);
}

void Hints::tut_showActionButtond() {
    later(stepDelayMs, &Hints::tut_showActionButton);
}

void Hints::tut_showActionButton() {
    // No follow-up: the button ends the walk.
    show(core::HintAnchor::ActionButton,
         QStringLiteral("When you are all set up,\nclick here to start syncing."), QStringLiteral("OK"),
         nullptr);
}

void Hints::helpHint() {
    // Only the button records the hint as known; closed any other way, it is due again at a later
    // launch.
    show(core::HintAnchor::HeartButton,
         QStringLiteral("Did you know there is a lot more to Quiven?\nClick here to download the full Quiven "
                        "Manual\nand see whats new each release as well as\ndetail on speeding up syncs, "
                        "managing music\nand exotic players!"),
         QStringLiteral("I know this"), &Hints::markHelpPressed);
}

void Hints::markHelpPressed() {
    ctx_.settings().set(core::keys::HasClickedHelp, true);
}

void Hints::multiDapSwitchNotify() {
    show(core::HintAnchor::PlayerPicture,
         QStringLiteral("Right-click here to take advantage of the new Multi-Dap functionality in Quiven"),
         QStringLiteral("Show me more"), &Hints::multiDapSwitchNotifyVideo);
}

void Hints::multiDapSwitchNotifyVideo() {
    core::openWebPage(ctx_.ui(), core::webServiceAddress(ctx_.launch(), QString::fromLatin1(multiDapVideoPath)));
}

void Hints::help_sortPlaylistClicked() {
    show(core::HintAnchor::SortHelp,
         QStringLiteral("By default, Quiven writes playlist entries in exactly the same order\nas they are "
                        "stored in the iTunes database. On this tab you can select\na playlist on the left "
                        "side and choose to override the default iTunes\norder.\nCheck the override checkbox "
                        "and then drag and drop the various fields\non the right to determine the sort "
                        "order.\n\nFor example you can sort by Date Added, then by Artist, Album etc."),
         QString(), nullptr);
}

// The conditions are tested now and not again when the timers fire. 3 syncs give no manual hint, 4
// do; with both due they come at about 2 s and 15 s. AppStartup::launchTimers() tests the same
// settings, so change both together.
void Hints::scheduleLaunchHints() {
    core::Settings& s = ctx_.settings();
    if (!s.get(core::keys::HasClickedHelp) && s.get(core::keys::TotalSyncs) > 3)
        later(helpHintDelayMs, &Hints::helpHint);
    if (s.get(core::keys::MultiDAP))
        later(multiDapHintDelayMs, &Hints::multiDapSwitchNotify);
}

} // namespace app
