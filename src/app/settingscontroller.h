#pragma once
// The logic of the settings window, without widgets: the refresh of its controls from the
// settings, the option action they share, the handlers of the controls that have their own, the
// text delegate, the tab rule, opening and closing the window, and the configuration lock. It
// reaches the controls only through the interface port, by the object names the window gives
// them, so tests drive it through the scripted port and the window through the real one.

#include "core/appcontext.h"

#include <QString>

#include <functional>
#include <memory>

namespace app {

class Services;

// What the controller needs of windows other issues build; an unset hook is logged as skipped.
struct SettingsWindowHooks {
    // Places the settings window below the main window.
    std::function<void()> positionSettingsWindow;
    // Opens the known-player pop-up menu.
    std::function<void()> openDapList;
};

class SettingsController {
public:
    SettingsController(core::AppContext& ctx, Services& services, SettingsWindowHooks hooks = {});
    ~SettingsController();
    SettingsController(const SettingsController&) = delete;
    SettingsController& operator=(const SettingsController&) = delete;

    Services& services() { return services_; }

    // Object names of the window and its tabs.
    static const QString kWindow;  // "settingsWindow"
    static const QString kTabView; // "configTabView"

    // The refresh after every settings load (the port's "settings" group runs it).
    void setUIFromDefaults();
    void updateInternalDriveNames();

    // The one entry of the window's controls: a click, a choice or a finished edit of a control of
    // the settings table runs its action; a text edit of a delegate field runs the delegate.
    void controlActivated(const QString& outlet);

    // The option action shared by the plain option controls; sender is the control's outlet.
    void optionTabItemChanged(const QString& sender);

    void playListEncodingAction();
    void removeSpecialCharactersChanged();
    void autoSyncButtonClicked();
    void autoDisconnectButtonClicked();
    void startMinimizedButtonClicked();
    void zoomWhenSyncingButtonClicked();
    void removeOSXGarbageButtonClicked();
    void sortDescritorHasChanged();
    // The slider's position after the user's move (the value it is moving to).
    void forceChangeSliderHasChanged(int position);
    void notifyEmailDidChange();
    void controlTextDidChange(const QString& outlet, const QString& text);
    void clearWarningsButtonCLicked();
    void resetQuivenButtonPressed();
    void openDapList();
    void selectiTunesLibrary();
    void selectAdditionalFilesPressed();
    // The known-player pop-up's choice (nullopt: the separator or nothing).
    void selectDapPopupButtonChanged(const std::optional<QString>& title);
    void installScripts();
    void installEmailScripts();
    // Forgets the transfer speeds learned over MTP; the notice shows at the button.
    void clearMTPSpeedCache();

    // Whether the tab at index may be selected.
    bool tabViewShouldSelectTabViewItem(int index) const;

    // Opens or closes the window; from any thread.
    void toggleSettings();
    // Closes the window; from another thread it is posted to the main thread and returns at once.
    void closeSettings();
    void lockButtonClicked();
    void setConfig();
    void clearConfig();
    void forceASync();

private:
    void setControl(const QString& outlet, const QString& property, const QVariant& value);
    QVariant controlValue(const QString& outlet, const QString& property) const;
    void showSetting(const QString& outlet);
    void copyFromControl(const QString& outlet);
    // Whether a long job holds the side databases, so nothing may empty them now; logs why.
    bool databasesClaimed(const QString& what) const;
    void artworkSizeStep();
    void toggleOnMainThread();
    void runHook(const std::function<void()>& hook, const char* step) const;

    core::AppContext& ctx_;
    Services& services_;
    SettingsWindowHooks hooks_;
    // Work posted to the main thread checks it, so none runs once the controller is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
