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
    // The owner outlives the selection.
    MultiDapSelection(core::AppContext& ctx, MultiDapOwner& owner);
    ~MultiDapSelection();

    void popMultiDapSelection();

    MultiDapWindowController& controller() { return *controller_; }
    // nullptr until the first opening.
    MultiDapWindow* window() const { return window_; }

private:
    // The owner's, with the window closed first when the controller closes.
    class Closing final : public MultiDapOwner {
    public:
        Closing(MultiDapSelection& selection, MultiDapOwner& owner) : selection_(selection), owner_(owner) {}
        void saveDef(core::Settings& settings) override { owner_.saveDef(settings); }
        void relaunchAfterDelay(double seconds) override { owner_.relaunchAfterDelay(seconds); }
        void closeWindow() override;

    private:
        MultiDapSelection& selection_;
        MultiDapOwner& owner_;
    };

    Closing closing_;
    std::unique_ptr<MultiDapWindowController> controller_;
    QPointer<MultiDapWindow> window_;
};

} // namespace app
