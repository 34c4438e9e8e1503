#pragma once
// The window of player configurations, drawn over its controller, and the one way it is opened.

#include "app/configurations/multidapwindowcontroller.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class MultiDapWindow;
}

namespace app {

class MultiDapWindow : public QWidget {
    Q_OBJECT
public:
    explicit MultiDapWindow(MultiDapWindowController& controller, QWidget* parent = nullptr);
    ~MultiDapWindow() override;

    // Shows what the controller holds: the rows, the selection, the new-name field.
    void refresh();

private:
    void run(void (MultiDapWindowController::*operation)());

    MultiDapWindowController& controller_;
    std::unique_ptr<Ui::MultiDapWindow> ui_;
    bool refreshing_ = false;
};

// Opens the window of player configurations: made once, read again at every opening, centred
// on the screen and brought to the front. The player icon's Alt-click, the main window's menu and
// the launch with Alt and Control held call it.
class MultiDapSelection {
public:
    MultiDapSelection(core::AppContext& ctx, MultiDapHooks hooks);
    ~MultiDapSelection();

    void popMultiDapSelection();

    MultiDapWindowController& controller() { return *controller_; }
    // nullptr until the first opening.
    MultiDapWindow* window() const { return window_; }

private:
    std::unique_ptr<MultiDapWindowController> controller_;
    QPointer<MultiDapWindow> window_;
};

} // namespace app
