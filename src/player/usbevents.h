#pragma once
// Players arriving and leaving on the USB bus. Each event shows a short countdown, and once the
// device has had time to settle it is handed over: an arrival re-reads the MTP storages, becomes
// the connected device and is matched against the known players; a removal clears the connected
// device and tells the matching. Only one hand-over is pending: a newer event replaces it.

#include "core/appcontext.h"
#include "platform/dispatch.h"
#include "platform/mainthread.h"
#include "platform/usbdevices.h"
#include "core/attached.h"

#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace player {

// The identity of one USB device; a field the device does not report stays empty (an id then
// counts as 0 where one is passed on).
struct UsbDeviceIdentity {
    std::optional<QString> usbProductName;
    std::optional<int> usbVendorID;
    std::optional<int> usbProductID;
    std::optional<QString> usbSerialNumber;

    static UsbDeviceIdentity from(const platform::UsbDevice& device);
    bool operator==(const UsbDeviceIdentity&) const = default;
};

// The last USB device the arrival hand-over took over, with both its identifiers.
struct ConnectedDevice {
    QString productName;
    qint64 vendorID = 0;
    qint64 productID = 0;
};

// The known-player matching, built by the known-player side of the player connection after the
// USB events and attached to them once it exists. Main thread.
class PlayerMatching {
public:
    virtual ~PlayerMatching() = default;
    // Recognises a connected player and applies its profile (answer not used).
    virtual void checkDAPConfigViaInternet(const QString& name, int vendor, int product, bool force,
                                           const QString& serial) = 0;
    // Tells the matching that the player has gone.
    virtual void checkDAPRemovedViaInternet(const QString& name, int vendor, int product, bool force) = 0;
    virtual void usbThingChangedStateFor(const QString& name, int vendor, int product, const QString& serial,
                                         bool didConnect) = 0;
};

// No matching yet: a player comes and goes unrecognised.
class NoPlayerMatching final : public PlayerMatching {
public:
    void checkDAPConfigViaInternet(const QString&, int, int, bool, const QString&) override {}
    void checkDAPRemovedViaInternet(const QString&, int, int, bool) override {}
    void usbThingChangedStateFor(const QString&, int, int, const QString&, bool) override {}
};

// What the hand-overs ask of the desktop.
class UsbDesktop {
public:
    virtual ~UsbDesktop() = default;
    // Whether a program holds the phone's MTP session.
    virtual bool AFTIsRunning() = 0;
    // Opens a web page in the browser.
    virtual void openUrl(const QString& url) = 0;
};

struct UsbEventTiming {
    // Every wait is its nominal length times this; the countdown keeps its number of steps.
    double scale = 1.0;
};

class UsbEvents {
public:
    // readStoragesRaw: re-reads the MTP storage list; called on a worker, never on the main thread
    // (unset: skipped).
    UsbEvents(core::AppContext& ctx, platform::UsbBus& bus, std::function<void()> readStoragesRaw,
              UsbDesktop& desktop, UsbEventTiming timing = {});
    ~UsbEvents();
    UsbEvents(const UsbEvents&) = delete;
    UsbEvents& operator=(const UsbEvents&) = delete;

    // The matching, once it exists (main thread, before the first notice); detached, after close(),
    // a player is no longer matched.
    void attachMatching(PlayerMatching& matching) { matching_.attach(matching); }
    void detachMatching() { matching_.detach(); }

    // Launch and termination, on the main thread.
    void initUSBNotifications();
    void releaseUSBNotifications();
    // The teardown's first step (main thread): no notice comes, and a hand-over queued or
    // waiting for the main thread does nothing from here on, so nothing it calls need outlive
    // this. The connected device stays readable. The destructor calls it.
    void close();

    // The bus's notices (main thread): the last device of a notice is the one handed over.
    void usbDeviceAdded(const QList<platform::UsbDevice>& devices);
    void usbDeviceRemoved(const QList<platform::UsbDevice>& devices);

    // The multi-player mount handling names the device itself and calls the hand-overs at once.
    void setPendingUsbDevice(const UsbDeviceIdentity& identity);
    void delayedUSBDeviceAdded();
    void delayedUSBDeviceRemoved();

    // One countdown step (main thread).
    void dapIconReading();

    bool hasDetectedDAP() const;
    // Any thread may read these.
    UsbDeviceIdentity connectedUsbDevice() const;
    // The connected device when it has both identifiers; nullopt before the first arrival after
    // launch and after its removal.
    std::optional<ConnectedDevice> connectedDevice() const;
    // Stands for a hand-over of the device (main thread).
    void setConnectedUsbDevice(const UsbDeviceIdentity& identity);
    UsbDeviceIdentity pendingUsbDevice() const;
    // While 2 or more, the player image is left to the countdown.
    int usbCountdownTicks() const { return usbCountdownTicks_.load(); }
    bool handOverPending() const { return usbHandOverTimer_.isActive(); }

    static const QString kBetterClientUrl;

private:
    enum class Kind { Arrival, Removal };
    void queueEvent(Kind kind, const QList<platform::UsbDevice>& devices);
    void stopCountdown();
    void arrivalOnMain(const UsbDeviceIdentity& device);
    void removalOnMain(const UsbDeviceIdentity& device);
    void warnIfMtpHeld();
    // From the hand-over queue: runs the step on the main thread and waits for it, unless the
    // object is going away.
    void onMainAndWait(std::function<void()> step);
    int milliseconds(double seconds) const;

    core::AppContext& ctx_;
    platform::UsbBus& bus_;
    std::function<void()> readStoragesRaw_;
    UsbDesktop& desktop_;
    core::Attached<PlayerMatching, NoPlayerMatching> matching_;
    UsbEventTiming timing_;
    bool armed_ = false;

    mutable std::mutex identityMutex_;
    UsbDeviceIdentity pendingUsbDevice_;
    UsbDeviceIdentity connectedUsbDevice_;

    std::atomic<int> usbCountdownTicks_{0};
    platform::OneShotTimer usbHandOverTimer_;
    std::unique_ptr<QTimer> usbCountdownTimer_;

    // Hand-overs in progress learn through this that the object is going away.
    struct Life {
        std::mutex mutex;
        std::condition_variable cv;
        bool closing = false;
        bool isClosing() {
            std::lock_guard lock(mutex);
            return closing;
        }
    };
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    // The hand-overs, one after another in the order of their events. Last member: it is
    // joined first, while everything its work touches still stands.
    platform::SerialQueue handOverQueue_{QStringLiteral("com.kel-vor.Quiven.usb")};
};

} // namespace player
