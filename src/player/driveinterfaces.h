#pragma once
// What the card-drive code asks of the parts of the program above the player connection, one
// interface per collaborator: the music library, the USB hand-over, the main window's pictures
// and split display, the sync's start and GO button, and the desktop. The application implements
// them at start-up. The desktop is there from the start; the others are built after the drives
// and attached once they exist (see Drives): until then the drives talk to the stand-ins below.

#include "core/attached.h"

#include <QString>
#include <QUrl>

namespace player {

// A player as the USB events know it; the saved drives hand one over when a known card mounts.
struct UsbIdentity {
    qint64 productId = 0;
    qint64 vendorId = 0;
    QString productName;
    QString serial;
};

// The music library.
class DriveLibrary {
public:
    virtual ~DriveLibrary() = default;
    virtual QString libraryXmlPath() = 0;
    // How many tracks of the loaded library have their music file on the volume at the root.
    virtual qint64 libraryTracksOn(const QString& root) = 0;
    virtual void unlockiTunesXML() = 0;
    virtual void lockItunesXML() = 0;
    // "YES" once the library data are loaded.
    virtual QString libraryLoaded() = 0;
    // The additional music folder's access URL (side 100), which the library's scans read.
    virtual QUrl additionalFolderURL() = 0;
    virtual void setAdditionalFolderURL(const QUrl& url) = 0;
};

// No library yet: no library file, nothing loaded, no track on any card, no additional folder.
class NoDriveLibrary final : public DriveLibrary {
public:
    QString libraryXmlPath() override { return {}; }
    qint64 libraryTracksOn(const QString&) override { return 0; }
    void unlockiTunesXML() override {}
    void lockItunesXML() override {}
    QString libraryLoaded() override { return {}; }
    QUrl additionalFolderURL() override { return {}; }
    void setAdditionalFolderURL(const QUrl&) override {}
};

// The USB hand-over and the player active in multi-player mode.
class DriveUsb {
public:
    virtual ~DriveUsb() = default;
    // A saved card's player arriving or leaving as if plugged in or out (the pending device
    // filled with the identity, then the delayed handler run at once).
    virtual void usbDeviceArrived(const UsbIdentity& identity) = 0;
    virtual void usbDeviceRemoved(const UsbIdentity& identity) = 0;
    // Whether the connected USB player has both its vendor and its product identifier.
    virtual bool connectedPlayerKnown() = 0;
    // The countdown before a USB hand-over; 2 or more means one is about to happen.
    virtual int usbCountdownTicks() = 0;
    // The identifiers of the player active in multi-player mode (0 when none).
    virtual qint64 activeDapVendorID() = 0;
    virtual qint64 activeDapProductID() = 0;
};

// No USB hand-over yet: no player connected or active, no countdown, nothing handed over.
class NoDriveUsb final : public DriveUsb {
public:
    void usbDeviceArrived(const UsbIdentity&) override {}
    void usbDeviceRemoved(const UsbIdentity&) override {}
    bool connectedPlayerKnown() override { return false; }
    int usbCountdownTicks() override { return 0; }
    qint64 activeDapVendorID() override { return 0; }
    qint64 activeDapProductID() override { return 0; }
};

// The main window's player and drive pictures and its split display (main thread).
class DriveScreen {
public:
    virtual ~DriveScreen() = default;
    virtual void updateDapIcon() = 0;
    virtual void updateDistributionWithValue(int cutoff) = 0;
};

// No window to draw on yet: nothing is drawn.
class NoDriveScreen final : public DriveScreen {
public:
    void updateDapIcon() override {}
    void updateDistributionWithValue(int) override {}
};

// The sync: its start and its GO button (main thread).
class DriveSync {
public:
    virtual ~DriveSync() = default;
    // Starts a sync as the GO button does.
    virtual void getiTunesData() = 0;
    virtual void updateGoButtonWith(const QString& title, bool hidden, bool enabled,
                                    const QString& reason) = 0;
};

// No sync engine yet: no sync starts and the GO button stays as it is.
class NoDriveSync final : public DriveSync {
public:
    void getiTunesData() override {}
    void updateGoButtonWith(const QString&, bool, bool, const QString&) override {}
};

// The desktop the program runs on.
class DriveDesktop {
public:
    virtual ~DriveDesktop() = default;
    // Whether the tutorial window is open.
    virtual bool tutorialShowing() = 0;
    // Shows a folder in the desktop's file manager.
    virtual void showFolder(const QString& path) = 0;
    // Whether another vendor's device-sync tool runs (it holds the player's MTP session).
    virtual bool isSyncMateRunning() = 0;
};

// A desktop with no tutorial, no file manager and no other sync tool (tools and benchmarks that
// run the drives alone).
class NoDriveDesktop final : public DriveDesktop {
public:
    bool tutorialShowing() override { return false; }
    void showFolder(const QString&) override {}
    bool isSyncMateRunning() override { return false; }
};

// What the parts of the drives call: the desktop, and each collaborator attached so far.
class DriveLinks {
public:
    explicit DriveLinks(DriveDesktop& desktop) : desktop_(desktop) {}
    DriveLinks(const DriveLinks&) = delete;
    DriveLinks& operator=(const DriveLinks&) = delete;

    DriveLibrary& library() const { return library_.get(); }
    DriveUsb& usb() const { return usb_.get(); }
    DriveScreen& screen() const { return screen_.get(); }
    DriveSync& sync() const { return sync_.get(); }
    DriveDesktop& desktop() const { return desktop_; }

    void attachLibrary(DriveLibrary& library) { library_.attach(library); }
    void detachLibrary() { library_.detach(); }
    void attachUsb(DriveUsb& usb) { usb_.attach(usb); }
    void detachUsb() { usb_.detach(); }
    void attachScreen(DriveScreen& screen) { screen_.attach(screen); }
    void detachScreen() { screen_.detach(); }
    void attachSync(DriveSync& sync) { sync_.attach(sync); }
    void detachSync() { sync_.detach(); }

private:
    DriveDesktop& desktop_;
    core::Attached<DriveLibrary, NoDriveLibrary> library_;
    core::Attached<DriveUsb, NoDriveUsb> usb_;
    core::Attached<DriveScreen, NoDriveScreen> screen_;
    core::Attached<DriveSync, NoDriveSync> sync_;
};

} // namespace player
