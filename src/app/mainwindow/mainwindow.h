#pragma once
// The main window: the player and its cards, the split of the alphabet, the counts and the status
// area with the GO button (laid out in mainwindow.ui, whose object names are the outlets the rest
// of the program sets through the interface port). It only renders and forwards clicks: what a
// click does is given by the program as actions, and what the window shows is drawn from the
// status board by render().
//
// Other windows and issues plug in here:
//   - menus: applicationMenu() holds "Quit" (Ctrl+Q) and helpMenu() is empty; add your QAction
//     to either.
//   - buttons: setActions() wires every button; a button whose action is unset and that has no
//     use without one (gear, lock, heart, review) stays hidden. The storages' re-read button
//     shows exactly while the "MTP" mark does (MTP mode).
//   - quit: setQuitHandler(); unset, Quit ends the event loop (the program then saves and closes
//     as on any ordinary quit).

#include "app/hints/hintanchors.h"
#include "app/mainwindow/mainwindowcontroller.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace Ui {
class MainWindow;
}

namespace app {

struct MainWindowActions {
    // GO, with the Alt and Ctrl keys as they were held at the click.
    std::function<void(bool alt, bool ctrl)> go;
    std::function<void()> drive1;
    std::function<void()> drive2;
    // The split slider let go at a position (0 to 26).
    std::function<void(int position)> sliderMoved;
    std::function<void()> calculate;
    std::function<void()> dapIcon;
    // A right-click on the player's picture (or the keyboard's menu key over it).
    std::function<void()> dapIconMenu;
    std::function<void()> embed;
    std::function<void()> viewLog;
    std::function<void()> gear;
    std::function<void()> lock;
    std::function<void()> heart;
    std::function<void()> review;
    // The button beside the "MTP" mark: the Android player's storages read again.
    std::function<void()> mtpMicro;
};

class MainWindow : public QMainWindow, public MainWindowView, public HintAnchors {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    // The window with only its log button wired.
    explicit MainWindow(std::function<void()> viewLogButtonClicked, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Replaces every action; to add one, start from actions(): `auto a = w.actions(); a.gear = f;
    // w.setActions(a);`.
    void setActions(MainWindowActions actions);
    const MainWindowActions& actions() const { return actions_; }
    void setQuitHandler(std::function<void()> quit);

    QMenu* applicationMenu() const;
    QMenu* helpMenu() const;
    // The hints' controls in this window: the split, the top buttons, GO, the player's picture
    // and the batch bar.
    QWidget* hintAnchor(core::HintAnchor anchor) const override;
    // The application menu's Quit, last: the program's own items go above it.
    QAction* quitAction() const;

    // Draws the fields of the status board that changed: the one place that names the widgets
    // the board's fields stand for.
    void render(const core::StatusSnapshot& snapshot, const core::StatusChanges& changed) override;

    // The laid-out controls, for the program's wiring and for tests.
    Ui::MainWindow& ui() { return *ui_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wireButtons();

    std::unique_ptr<Ui::MainWindow> ui_;
    MainWindowActions actions_;
    std::function<void()> quit_;
};

} // namespace app
