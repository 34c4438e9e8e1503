/*
 * Keeps the show/hide item's title in step with the main window and turns a click on that item
 * into raising, showing or hiding the window. A click is decided from the window's present state
 * and from the occlusion flag stored by the last windowDidChangeOcclusionState. Texts go out
 * through the interface port; the tray may be absent, so its pointer is tested before use.
 */
#include "app/statusmenucontroller.h"

#include "core/uiport.h"

#include <QCoreApplication>

namespace app {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("StatusMenu", text);
}
} // namespace

StatusMenuController::StatusMenuController(core::UiPort& ui, WindowHost& mainWindow, StatusMenuHooks hooks)
    : ui_(ui), main_(mainWindow), hooks_(std::move(hooks)) {}

void StatusMenuController::createMenuBar() {
    setShowHideTitle(tr("Open Quiven..."));
    ui_.setControl(QStringLiteral("statusLineItem"), QStringLiteral("title"), tr("Ready..."));
    if (tray_)
        tray_->setImage(QStringLiteral("menuicon"));
}

void StatusMenuController::setShowHideTitle(const QString& title) {
    ui_.setControl(QStringLiteral("showHideItem"), QStringLiteral("title"), title);
}

void StatusMenuController::orderMainWindowOut() {
    main_.orderOut();
}

void StatusMenuController::menuClicked() {
    // An unset hook counts as no tutorial; calling an empty std::function would throw.
    if (hooks_.tutorialShowing && hooks_.tutorialShowing()) {
        setShowHideTitle(tr("Open Quiven..."));
        orderMainWindowOut();
        if (hooks_.showTutorial)
            hooks_.showTutorial();
        return;
    }
    const bool visible = main_.isShown() && !main_.isMinimised();
    // Must come before the plain visible case: a covered window is raised, not hidden.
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
    // An empty text or image leaves that part as it was, so either can be changed alone.
    if (!text.isEmpty())
        ui_.setControl(QStringLiteral("statusLineItem"), QStringLiteral("title"), text);
    if (tray_ && !image.isEmpty())
        tray_->setImage(image);
}

} // namespace app
