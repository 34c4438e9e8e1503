#pragma once
// What the card-drive code needs of the music library and of parts of the program above the
// player connection (the USB hand-over, the images, the split display, the sync start, the GO
// button). The application fills these in at start-up; a member left empty does nothing, or
// answers no, nothing or zero.

#include <QString>
#include <QUrl>

#include <functional>

namespace player {

// A player as the USB events know it; the saved drives hand one over when a known card mounts.
struct UsbIdentity {
    qint64 productId = 0;
    qint64 vendorId = 0;
    QString productName;
    QString serial;
};

struct DriveHooks {
    // The music library.
    std::function<QString()> libraryXmlPath;
    // How many tracks of the loaded library have their music file on the volume at the root.
    // Unset: the drive choice does not look.
    std::function<qint64(const QString& root)> libraryTracksOn;
    std::function<void()> unlockiTunesXML;
    std::function<void()> lockItunesXML;
    // "YES" once the library data are loaded.
    std::function<QString()> libraryLoaded;
    // The additional music folder's access URL (side 100), which the library's scans read.
    std::function<QUrl()> additionalFolderURL;
    std::function<void(const QUrl&)> setAdditionalFolderURL;

    // The USB events: a saved card's player arriving or leaving as if plugged in or out (the
    // pending device filled with the identity, then the delayed handler run at once).
    std::function<void(const UsbIdentity&)> usbDeviceArrived;
    std::function<void(const UsbIdentity&)> usbDeviceRemoved;
    // Whether the connected USB player has both its vendor and its product identifier.
    std::function<bool()> connectedPlayerKnown;
    // The countdown before a USB hand-over; 2 or more means one is about to happen.
    std::function<int()> usbCountdownTicks;
    // The identifiers of the player active in multi-player mode (0 when none).
    std::function<qint64()> activeDapVendorID;
    std::function<qint64()> activeDapProductID;

    // The main window (main thread): the player and drive images, the split display with a
    // cutoff, and the GO button (title, hidden, enabled, reason).
    std::function<void()> updateDapIcon;
    std::function<void(int cutoff)> updateDistributionWithValue;
    std::function<void(const QString& title, bool hidden, bool enabled, const QString& reason)>
        updateGoButtonWith;
    // Starts a sync as the GO button does (main thread).
    std::function<void()> getiTunesData;
    // Whether the tutorial window is open.
    std::function<bool()> tutorialShowing;
    // Shows a folder in the desktop's file manager.
    std::function<void(const QString& path)> showFolder;
    // Whether another vendor's device-sync tool runs (it holds the player's MTP session).
    std::function<bool()> isSyncMateRunning;
};

} // namespace player
