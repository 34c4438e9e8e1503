#pragma once
// The logic of the settings window, without widgets: the refresh of the form after every
// settings load, the one path of the user's changes with the option action the controls share
// and its coupled rules named per setting, the handlers of the controls that have their own, the
// text delegate, the tab rule, opening and closing the window, and the configuration lock. It
// reaches the form through the typed SettingsView, so tests drive it with a fake view and the
// window with the real one. What it shows on the main window (the lock, the split, the "MTP" mark)
// it writes to the status board.

#include "app/settings/settingsview.h"
#include "core/appcontext.h"
#include "services/settingswindowcalls.h"

#include <QString>

#include <functional>
#include <memory>

namespace app {

class ServiceAccess;

// What the controller needs of windows other issues build; an unset hook is logged as skipped.
// What the controller asks of the program around its window.
class SettingsWindowOwner {
public:
    virtual ~SettingsWindowOwner() = default;
    // Places the settings window below the main window.
    virtual void positionSettingsWindow() = 0;
    // Opens the known-player pop-up menu.
    virtual void openDapList() = 0;
};

class SettingsController : public SettingsWindowCalls {
public:
    // owner: none (tests), the placement and the pop-up menu are logged as skipped.
    SettingsController(core::AppContext& ctx, ServiceAccess& services, SettingsWindowOwner* owner = nullptr);
    ~SettingsController() override;
    SettingsController(const SettingsController&) = delete;
    SettingsController& operator=(const SettingsController&) = delete;

    ServiceAccess& services() { return services_; }

    // The form attaches itself; until then (and in tests without one) nothing is shown.
    void setView(SettingsView* view) { view_ = view; }
    SettingsView* view() const { return view_; }

    // The tooltip of the box that runs the user's export script before each sync: where the
    // script goes and how it is called. The scripts package holds no such script.
    QString manualExportTip() const;

    // The refresh after every settings load (the settings' loaded() notice runs it).
    void setUIFromDefaults();

    // The one path of the user's changes: the control of `key` now holds `value`, in the setting's
    // own terms (a flag, a tag, a text; invalid for a pop-up with no item selected). An option
    // control runs the shared action, which reads every option control back from the form; the
    // others run their handler or the text delegate.
    void changed(const core::AnyKey& key, const QVariant& value);
    // Whether the key's control is an option control of the form: the shared option action
    // writes it.
    bool isOption(const core::AnyKey& key) const;
    // Whether the text delegate stores the key at every keystroke.
    static bool isDelegateText(const core::AnyKey& key);

    // The option action shared by the plain option controls; sender is the changed setting.
    void optionTabItemChanged(const core::AnyKey& sender);

    void playListEncodingAction(const QVariant& tag);
    void removeSpecialCharactersChanged(const QVariant& tag);
    // A box without a rule of its own: the flag stored and saved.
    void storeFlag(const core::AnyKey& key, bool on);
    void removeOSXGarbageButtonClicked(bool on);
    // The text of the chosen sort key; invalid when no item is selected.
    void sortDescritorHasChanged(const QVariant& text);
    // The slider's position after the user's move (the value it is moving to).
    void forceChangeSliderHasChanged(int position);
    void controlTextDidChange(const core::AnyKey& key, const QString& text);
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
    // Fetches the known-player list now and tells the user how many players it holds.
    void downloadDapListButtonClicked();

    // Whether the tab at index may be selected.
    bool tabViewShouldSelectTabViewItem(int index) const;

    // Opens or closes the window; from any thread.
    void toggleSettings();
    // Closes the window; from another thread it is posted to the main thread and returns at once.
    void closeSettings() override;
    void lockButtonClicked();
    void setConfig() override;
    void clearConfig() override;
    // What the layers below show in the window: handed to the form while it is attached.
    void showAdditionalFolder(const QString& path) override;
    void setSelectedLibraryName(const QString& name) override;
    void setSortOrderEnabled(bool enabled) override;
    void showCardInternalName(int side, const QString& name) override;
    void showSettingsTab(core::SettingsTab tab) override;
    void setPlayerMenu(const QStringList& titles) override;
    void resetPlayerMenu() override;
    void setLibraryChoiceEnabled(bool enabled) override;
    void forceASync();

private:
    void showSetting(const core::AnyKey& key);
    // Whether a long job holds the side databases, so nothing may empty them now; logs why.
    bool databasesClaimed(const QString& what) const;
    // One option control's value copied back: by its rule, else as the flag or tag it holds.
    void copyOption(const core::AnyKey& sender, const OptionValue& one);
    // The coupled rules of the shared action, each named for the setting it reacts to.
    void singleDriveSyncModeRule(const core::AnyKey& sender, bool on);
    void mtpdeviceRule(bool on);
    void compressRateRule(const QString& text);
    void typeOfTranscodeRule(const QString& title);
    void artSizeRule(const QString& text);
    void playlistEolCharacterRule(const QString& code);
    void multiDAPRule(bool on);
    void multiDAPSerialRule(bool on);
    void toggleOnMainThread();
    void runOwner(void (SettingsWindowOwner::*call)(), const char* step) const;

    core::AppContext& ctx_;
    ServiceAccess& services_;
    SettingsWindowOwner* owner_;
    SettingsView* view_ = nullptr;
    int settingsListener_ = 0;
    // Work posted to the main thread checks it, so none runs once the controller is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
