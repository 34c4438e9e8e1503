#pragma once
// The settings window: the form of src/app/settingswindow.ui, built on uic's typed pointers (a
// control renamed in the form breaks the build). It shows what the controller loads into it and
// hands each of the user's clicks, choices and edits to the controller's one changed(key, value)
// path, as the value of the setting the control holds.

#include "app/hints/hintanchors.h"
#include "app/settings/settingsview.h"
#include "core/settingskeys.h"
#include "core/uiport.h"
#include "services/scriptspresence.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class SettingsWindow;
}

namespace app {

class SettingsController;
class SettingsWindow;
class SortOrderPage;

// One control of the form bound to the setting it holds: how the load shows the setting, how the
// user's own action on the control reaches the controller (a value the program sets fires none),
// and how the control reads back in the setting's terms. A row marked option belongs to the
// shared option action: every click on any of them copies all of them back, in table order.
struct SettingBinding {
    core::AnyKey key;
    bool option = false;
    std::function<void(const SettingsWindow&, const core::Settings&)> show; // none: load() shows it
    std::function<void(SettingsWindow&, SettingsController&)> connect;      // none: wired elsewhere
    std::function<QVariant(const SettingsWindow&)> read;                    // the option rows
};

class SettingsWindow : public QWidget, public SettingsView, public ScriptsView, public HintAnchors {
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsController& controller, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // The tab of the per-playlist sort orders, last.
    SortOrderPage* sortOrderPage() const { return sortOrderPage_; }
    // The hints' controls in this window: the speed cache's button and the sort tab's help.
    QWidget* hintAnchor(core::HintAnchor anchor) const override;
    // The known-player menu dropped down, on its tab (the window itself already shown).
    void showDapList();
    // The known-player menu refilled, or put back on its first item (its prompt); neither runs
    // its action.
    void setDapPopupItems(const QStringList& titles) override;
    void resetDapPopup() override;
    // The form's controls, for the table's rows and the tests.
    const Ui::SettingsWindow& ui() const { return *ui_; }
    // The table of the controls that hold a setting, each bound once: the load shows them in its
    // order, then the option rows in the order the shared action copies them back.
    static const std::vector<SettingBinding>& bindings();

    void load(const core::Settings& settings) override;
    void showSetting(const core::Settings& settings, const core::AnyKey& key) override;
    SettingsOptions options() const override;
    void setRateFieldsShown(bool shown) override;
    void setMultiDapSerialEnabled(bool enabled) override;
    void setChangeLimitText(const QString& text) override;
    void setLibrary(const QString& folder, const QString& name, const QString& path) override;
    void setAdditionalFolder(const QString& text) override;
    void hideForceChangesButton() override;
    void setLocked(bool locked) override;
    void clearCardNames() override;
    bool isOpen() const override;
    void openWindow() override;
    void closeWindow() override;
    void showFirstTab() override;
    // What the lower layers show here through the controller, none of it a user's edit (the
    // field's signals are blocked): the library's name, the sort-order pop-up's enabled state, a
    // card's folder on the player (side 1 or 2).
    void setLibraryName(const QString& name) override;
    void setSortOrderEnabled(bool enabled) override;
    void showCardInternalName(int side, const QString& name) override;

    // The tab shown, as a click on it would (the controller's tab rule may refuse it).
    void showTab(core::SettingsTab tab) override;
    // The button that chooses the library file takes clicks or not.
    void setLibraryChoiceEnabled(bool enabled) override;
    void showScriptsInstalled() override;
    void showScriptsMissing(const QString& installerTip, const QString& installButtonTip,
                            const QString& needsScripts) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The buttons that act, not holding a setting.
    void connectControls();

    SettingsController& controller_;
    std::unique_ptr<Ui::SettingsWindow> ui_;
    SortOrderPage* sortOrderPage_ = nullptr;
    int currentTab_ = 0;
};

} // namespace app
