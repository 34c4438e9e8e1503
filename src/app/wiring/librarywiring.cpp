/*
 * Carries requests from the library, its scan and the web services to the drives, settings, sync
 * engine and window shell. The calls run straight through on the caller's thread and nothing is
 * kept here between them, so results and threading rules are those of the object called. Card
 * roots are gathered from two sides, and the Control key is read from Qt itself.
 */
#include "app/wiring/librarywiring.h"

#include "core/pageopener.h"
#include "platform/mainthread.h"
#include "player/drives.h"
#include "player/keepalive.h"
#include "player/mtp/mtpstorages.h"
#include "player/playerimages.h"
#include "player/volumemonitor.h"
#include "sync/sizecalculation.h"
#include "sync/syncengine.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace app {

QStringList SanitiserCardRootsAdapter::cardRoots() {
    // Sides count from 1. Both answers go in unfiltered, so the list has two entries, side 1
    // first, whatever each call returns.
    return {names_.dapMountedDrive(1), names_.dapMountedDrive(2)};
}

void LibraryVolumeCheckAdapter::checkForChangedVolumes() {
    monitor_.checkForChangedVolumes();
}

bool LibraryLastSyncAdapter::areChangesIniTunes() {
    return engine_.end().areChangesIniTunes();
}

void LibrarySettingsAdapter::saveSettings() {
    settings_.saveDef();
}

void LibrarySettingsAdapter::resetSettings() {
    settings_.resetSettings();
}

void LibrarySettingsAdapter::setUIFromDefaults() {
    settings_.setUIFromDefaults();
}

void LibraryShellAdapter::quitTheAppOutright() {
    shell_.quitTheAppOutright();
}

void LibraryShellAdapter::openUrl(const QString& url) {
    // Goes through core's page opener with the context's UI port, not through the shell as the
    // other calls here do.
    core::openWebPage(ctx_.ui(), url);
}

QString LibraryShellAdapter::chooseFolder(const library::FolderPanel& panel) {
    return shell_.chooseFolder(panel);
}

int LibraryShellAdapter::tutorialStage() const {
    return shell_.tutorialStage();
}

void LibraryShellAdapter::setTutorialStage(int stage) {
    shell_.setTutorialStage(stage);
}

void LibrarySizesAdapter::calculateAllSizes() {
    sizes_.calculateAllSizes();
}

bool LibrarySizesAdapter::sizesCalculating() const {
    // A snapshot: the flag may change right after the load, so a false answer does not keep a
    // calculation from starting.
    return state_.sizesCalculating().load();
}

QString ScanDrivesAdapter::dapMountedDrive(int side) {
    return drives_.names.dapMountedDrive(side);
}

void ScanDrivesAdapter::pollDAPToKeepAlive() {
    keepAlive_.pollDAPToKeepAlive();
}

bool ScanDrivesAdapter::unlockSandboxDrive(int side) {
    return drives_.access.unlockSandboxDrive(side);
}

void ScanDrivesAdapter::quivenLockSandboxDrive(int side) {
    drives_.access.quivenLockSandboxDrive(side);
}

void ScanPlayerPictureAdapter::updateDapIcon() {
    images_.updateDapIcon();
}

void WebShellAdapter::quitTheAppOutright() {
    shell_.quitTheAppOutright();
}

// The cast gives null when there is no application object or it is not a graphical one, and the &&
// then skips the keyboard query. The query asks for the keys held now, not those of the last event
// handled.
bool WebShellAdapter::controlKeyHeld() const {
    // No keyboard without a graphical application (the tests' core application).
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

} // namespace app
