/*
 * Carries out the user's choices about players: picking one from the menu, offering a connected
 * device for a new profile, opening the player configurations and introducing the multi-player
 * mode. PlayerMenu keeps no state of its own beyond references; it reads the settings and the
 * known-player list and passes the work on to the profiles and the windows. Questions go through
 * ask() and web pages through openPage(). The user interface and the settings window may be
 * absent, so both are tested before their methods are called.
 */
#include "player/playermenu.h"

#include "core/pageopener.h"
#include "core/uiport.h"
#include "core/webservice.h"
#include "platform/defaultstext.h"
#include "platform/logging.h"

namespace player {

// Other sources of this library, compiled with this one as a single unit, define helpers of the
// same names: this file's own live in a namespace of their own.
namespace playermenu {
namespace {
const QString kAddMyDap = QStringLiteral("Add my DAP...");
}
} // namespace playermenu

PlayerMenu::PlayerMenu(core::AppContext& ctx, KnownPlayers& known, PlayerProfiles& profiles, MenuUsb& usb,
                       MenuWindows& windows)
    : ctx_(ctx), known_(known), profiles_(profiles), usb_(usb), windows_(windows) {}

int PlayerMenu::ask(const core::Alert& alert) const {
    // The answer is the position of the button in the alert's list, starting at 0. Without a user
    // interface it is 0, the same as the first button.
    return ctx_.ui() ? ctx_.ui()->runAlert(alert) : 0;
}

void PlayerMenu::openPage(const QString& path) const {
    core::openWebPage(ctx_.ui(), core::webServiceAddress(ctx_.launch(), path));
}

void PlayerMenu::selectDapPopupButtonChanged(const std::optional<QString>& selectedTitle) {
    // No selection is treated as if this player had been picked, and it is looked up like any
    // other title.
    QString title = selectedTitle.value_or(QStringLiteral("Standard Android DAP"));
    // The mark belongs to the menu text and not to the name the list is searched by: "X (A)" is
    // looked up as "X".
    title.remove(QStringLiteral(" (A)"));
    // Shared by both ways out, so the menu is reset whether or not a player was found.
    auto resetPopup = [this] {
        if (core::SettingsWindowPort* window = ctx_.settingsWindow())
            window->resetPlayerMenu();
    };
    // Handled before the mode test below, because this entry is not a player and must not clear
    // the active one.
    if (title == playermenu::kAddMyDap) {
        addMyDapSelected();
        resetPopup();
        return;
    }
    // Runs before the lookup, so in this mode the active player is cleared even if the title turns
    // out not to be in the list.
    if (ctx_.settings().get(core::keys::MultiDAP)) {
        profiles_.clearActivePlayer();
        if (core::SettingsWindowPort* window = ctx_.settingsWindow())
            window->showSettingsTab(core::SettingsTab::General);
    }
    // The record is taken by its fields: a player type may itself hold the characters that a
    // display text would use to separate it from the identifiers.
    const std::optional<DapList> list = known_.readDapList();
    // An unreadable list and an unknown title both end without a record; no profile is then
    // requested and the icon is not rebuilt.
    const std::optional<DapProfile> record = list ? list->named(title) : std::nullopt;
    if (record) {
        profiles_.checkDAPConfigViaInternet(record->text(QStringLiteral("DapType")), record->vendorID(),
                                            record->productID(), true, QString());
        windows_.updateDapIcon();
    }
    resetPopup();
}

QString PlayerMenu::getDefaultsForApp() const {
    return platform::defaultsReadText(ctx_.defaults().dictionaryRepresentation());
}

void PlayerMenu::addMyDapSelected() {
    // The offer is about a device that was actually seen, since its name and identifiers fill both
    // the question and the page address.
    const std::optional<ConnectedDevice> device = usb_.connectedDevice();
    if (!device) {
        core::Alert alert;
        alert.message = QStringLiteral("Please disconnect then connect your DAP first");
        alert.informativeText = QStringLiteral(
            "In order to add your DAP, you need to unplug and re-connect it first. Please try again...");
        alert.buttons = {QStringLiteral("OK")};
        ask(alert);
        return;
    }
    // Taken before the question is shown, so the text describes the settings as they were when the
    // user chose the entry, whatever changes while the alert is open.
    const QString settingsText = getDefaultsForApp();
    core::Alert alert;
    alert.message = platform::fmt(QStringLiteral("Submit your %@"), device->productName);
    alert.informativeText = platform::fmt(
        QStringLiteral(
            "The last USB device you connected (%@) was detected by Quiven.\nDo you want to submit this "
            "device to help us create a profile for it?\n\n(You can always say \"No\" and then connect your "
            "actual dap to try again)"),
        device->productName);
    alert.buttons = {QStringLiteral("Let's go"), QStringLiteral("No")};
    // "Let's go" sends the device's details to the web: never on an offer closed unanswered.
    alert.closedAnswer = 1;
    alert.icon = core::AlertIcon::Informational;
    // Button 0 is "Let's go". "No" and a closed alert both give 1, and then neither the clipboard
    // nor the web is touched.
    if (ask(alert) != 0)
        return;
    if (ctx_.ui())
        ctx_.ui()->setClipboardText(settingsText);
    // The arguments follow the order of the placeholders: product before vendor. The name and
    // version are free text and are escaped, because a bare "&" in a product name would start a
    // new parameter.
    openPage(platform::fmt(QStringLiteral("/_db/quiven/addmydap/?pid=%ld&vid=%ld&name=%@&ver=%@"),
                           device->productID, device->vendorID, core::percentEscaped(device->productName),
                           core::percentEscaped(core::WebService::bundleVersion())));
}

void PlayerMenu::mainMultiDapIconButtonClicked(bool optionHeld, bool controlHeld) {
    // Most window managers take an Alt-click for themselves (it moves the window), so a Ctrl-click
    // does what the Alt-click does; with both held, or neither, the click does nothing.
    if (optionHeld == controlHeld)
        return;
    openPlayerConfigurations();
}

void PlayerMenu::openPlayerConfigurations() {
    // Asks only while the older mode is on and no configuration has been selected; otherwise the
    // selection opens at once.
    if (!ctx_.settings().has(core::keys::MultiDapSelectedDap) &&
        ctx_.settings().get(core::keys::MultiDAP)) {
        core::Alert alert;
        alert.message = QStringLiteral("Switch to MultiDap?");
        alert.informativeText = QStringLiteral("Right-clicking (or Ctrl-clicking) the DAP icon lets you set up "
                                               "multiple separate configurations for multiple Digital "
                                               "Audio Players. If you use the existing MutliDAP "
                                               "functionality, you will need to set up your DAPs again.");
        alert.buttons = {QStringLiteral("No"), QStringLiteral("Yes"), QStringLiteral("Show me a demo first")};
        // 0 is "No", 1 is "Yes" and 2 is the demo. The demo opens its page and then also leaves at
        // the next test, so only "Yes" goes on to the selection.
        const int answer = ask(alert);
        if (answer == 2)
            openPage(QStringLiteral("/_db/quiven/newmultidap.php"));
        if (answer != 1)
            return;
    }
    windows_.popMultiDapSelection();
}

void PlayerMenu::notifyAboutMultiDaps() {
    core::Alert alert;
    alert.message = QStringLiteral("Multi DAP Mode Introduction");
    alert.informativeText = QStringLiteral(
        "Welcome to Quiven Multi DAP Mode. You can set up a custom Playlist Folder for each DAP you "
        "connect.\n\nFor "
        "instructions on how to do this, view our manual, or click the Show me a video button below...");
    alert.buttons = {QStringLiteral("Got it"), QStringLiteral("Show me a video")};
    alert.icon = core::AlertIcon::Informational;
    const int answer = ask(alert);
    // Recorded whichever button was pressed, so asking for the video counts as having seen the
    // introduction too. The save at the end follows this change.
    ctx_.settings().set(core::keys::WarnedMultiDAP, true);
    if (answer == 1)
        openPage(QStringLiteral("/_db/Quiven/tutorial.php?url=MULTIDAP"));
    ctx_.settings().saveDef();
}

} // namespace player
