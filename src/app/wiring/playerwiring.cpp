/*
 * Holds the player adapters' calls that need more than a plain forward in the class: a check that
 * the UI port exists, a conversion of the USB identity, a hop to the main loop. Apart from that
 * hop, the calls act at once on the caller's thread.
 */
#include "app/wiring/playerwiring.h"

#include "core/pageopener.h"
#include "core/uiport.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "platform/runningapps.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace app {

void DesktopAdapter::showFolder(const QString& path) {
    // A missing or empty path is no directory either, so nothing opens and the caller is not told.
    if (QFileInfo(path).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool DesktopAdapter::isSyncMateRunning() {
    return platform::isSyncMateRunning();
}

bool DesktopAdapter::AFTIsRunning() {
    return platform::AFTIsRunning();
}

void DesktopAdapter::openUrl(const QString& url) {
    core::openWebPage(ctx_.ui(), url);
}

namespace {

player::UsbDeviceIdentity usbIdentity(const player::UsbIdentity& id) {
    // Braces refuse a narrowing conversion, hence the explicit casts of the ids.
    return player::UsbDeviceIdentity{id.productName, static_cast<int>(id.vendorId),
                                     static_cast<int>(id.productId), id.serial};
}

} // namespace

void DriveUsbAdapter::usbDeviceArrived(const player::UsbIdentity& identity) {
    // The delayed call takes no identity, so the device must be set as pending before it.
    usb_.setPendingUsbDevice(usbIdentity(identity));
    usb_.delayedUSBDeviceAdded();
}

void DriveUsbAdapter::usbDeviceRemoved(const player::UsbIdentity& identity) {
    usb_.setPendingUsbDevice(usbIdentity(identity));
    usb_.delayedUSBDeviceRemoved();
}

void ProfileWindowAdapter::bringMainWindowToFront() {
    if (core::UiPort* ui = ctx_.ui())
        ui->bringMainWindowToFront();
}

void ProfileScriptsAdapter::installScripts() {
    // Captures the scripts pointer and a weak token, never this, as the adapter may be gone when
    // the call runs. The token follows the adapter's life only, so the scripts object must outlive
    // the adapter.
    platform::mainAsync([scripts = &scripts_, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock())
            scripts->installScripts();
    });
}

void TransferNoticesAdapter::popOver(const QString& text, const QString& button) {
    // Without a UI port the notice is dropped. The empty last argument means the button has no
    // follow-up action.
    if (core::UiPort* ui = ctx_.ui())
        ui->popOver(core::HintAnchor::ClearSpeedCache, text, button, {});
}

void NoSettingsWindow::closeSettings() {
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Debug,
                    QStringLiteral("closeSettings skipped"));
}

} // namespace app
