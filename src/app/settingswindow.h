#pragma once
// The settings window: the form of src/app/settingswindow.ui, its object names the outlets the
// settings table and the controller name. It only hands the user's clicks, choices and edits to
// the controller; everything it shows comes through the interface port.

#include <QWidget>

#include <memory>

namespace Ui {
class SettingsWindow;
}

namespace app {

class SettingsController;
class SortOrderPage;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsController& controller, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // The tab of the per-playlist sort orders, last.
    SortOrderPage* sortOrderPage() const { return sortOrderPage_; }
    // The known-player menu dropped down, on its tab (the window itself already shown).
    void showDapList();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connectControls();

    SettingsController& controller_;
    std::unique_ptr<Ui::SettingsWindow> ui_;
    SortOrderPage* sortOrderPage_ = nullptr;
    int currentTab_ = 0;
};

} // namespace app
