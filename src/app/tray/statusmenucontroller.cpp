/*
 * Decides what a click on the tray does and which title the show/hide item carries. A click reads
 * the main window's state through main_, picks a title and shows or hides the window; render
 * carries the board's changes the other way, to the tray. mainWindowOccluded_ links the two window
 * paths: windowDidChangeOcclusionState sets it and menuClicked reads it. Without a tray, titles
 * still reach the board.
 */
#include "app/tray/statusmenucontroller.h"

#include <QCoreApplication>

namespace app {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("StatusMenu", text);
}
} // namespace

StatusMenuController::StatusMenuController(core::StatusBoard& board, WindowHost& mainWindow)
    : board_(board), main_(mainWindow) {}

void StatusMenuController::createMenuBar() {
    setShowHideTitle(tr("Open Quiven..."));
    if (tray_) {
        tray_->setStatusLine(tr("Ready..."));
        tray_->setImage(QStringLiteral("menuicon"));
    }
}

void StatusMenuController::setShowHideTitle(const QString& title) {
    // On the tray now, and on the board, whose delivery then finds it there already; a title the
    // set-up wrote to the board before this one is delivered as this one.
    board_.setShowHideTitle(title);
    if (tray_)
        tray_->setShowHideTitle(title);
}

void StatusMenuController::orderMainWindowOut() {
    main_.orderOut();
}

void StatusMenuController::menuClicked() {
    // A showing tutorial comes first: the main window goes out, so the title offers to open it,
    // whatever its state was.
    if (tutorial_ && tutorial_->tutorialShowing()) {
        setShowHideTitle(tr("Open Quiven..."));
        orderMainWindowOut();
        tutorial_->showTutorial();
        return;
    }
    const bool visible = main_.isShown() && !main_.isMinimised();
    // Shown but covered counts as not in view, so the click raises the window instead of hiding
    // it.
    if (visible && mainWindowOccluded_) {
        main_.bringToFront();
        setShowHideTitle(tr("Hide window..."));
    } else if (visible) {
        setShowHideTitle(tr("Open Quiven..."));
        orderMainWindowOut();
    } else {
        setShowHideTitle(tr("Hide Quiven..."));
        main_.bringToFront();
    }
}

void StatusMenuController::windowDidChangeOcclusionState(bool visible) {
    mainWindowOccluded_ = !visible;
    setShowHideTitle(visible ? tr("Hide Quiven...") : tr("Show Quiven..."));
}

void StatusMenuController::setStatus(const QString& text, const QString& image) {
    // An empty text or image leaves what the tray already shows.
    if (tray_ && !text.isEmpty())
        tray_->setStatusLine(text);
    if (tray_ && !image.isEmpty())
        tray_->setImage(image);
}

void StatusMenuController::render(const core::StatusSnapshot& snapshot, const core::StatusChanges& changed) {
    if (changed.has(core::StatusField::Tray))
        setStatus(snapshot.tray.line, snapshot.tray.image);
    // Goes straight to the tray, not through setShowHideTitle, which would write the title back to
    // the board that is delivering it.
    if (changed.has(core::StatusField::ShowHideTitle) && tray_)
        tray_->setShowHideTitle(snapshot.showHideTitle);
}

} // namespace app
