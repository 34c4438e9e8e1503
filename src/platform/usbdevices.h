#pragma once
// The USB devices on the bus: the ones connected now, arrivals and removals as they happen, and
// the reset of one device. UdevUsbBus reads them through libudev; FakeUsbBus is driven by hand.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace platform {

// One USB device (not one of its interfaces). A field the device does not report stays empty.
struct UsbDevice {
    QString syspath;
    QString node; // the usbfs device node, /dev/bus/usb/BBB/DDD; empty when the device has none
    std::optional<int> vendorId;
    std::optional<int> productId;
    std::optional<QString> productName; // the device's own "product" string
    std::optional<QString> serial;
    QStringList properties; // "KEY=value" lines, for the log

    bool operator==(const UsbDevice&) const = default;
};

enum class UsbEventKind { Added, Removed };

enum class UsbResetResult {
    Reset,       // the device was reset
    OpenFailed,  // its node could not be opened (gone, or no permission)
    ResetFailed, // the reset request was refused
};

class UsbBus {
public:
    virtual ~UsbBus() = default;

    // The devices connected now, in syspath order. Any thread may ask.
    virtual QList<UsbDevice> devices() = 0;

    // Reports arrivals and removals on the main thread, several devices of one burst together.
    // A removal carries the identity the device had while it was connected. Devices connected
    // when monitoring starts are remembered but not reported. False when the bus cannot be
    // watched.
    using Listener = std::function<void(UsbEventKind, const QList<UsbDevice>&)>;
    virtual bool startMonitoring(Listener listener) = 0;
    virtual void stopMonitoring() = 0;

    // Resets the device behind the node, so that it is enumerated afresh. Any thread may ask.
    virtual UsbResetResult resetDevice(const QString& node) = 0;
};

class UdevUsbBus : public UsbBus {
public:
    UdevUsbBus();
    ~UdevUsbBus() override;

    QList<UsbDevice> devices() override;
    bool startMonitoring(Listener listener) override;
    void stopMonitoring() override;
    UsbResetResult resetDevice(const QString& node) override;

private:
    void readEvents();

    // The monitor's context belongs to the main thread; devices() makes one of its own per call,
    // as a libudev context must not be shared between threads.
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    Listener listener_;
    // What each device connected now looked like when it came: at its removal its attributes
    // are gone from sysfs.
    std::map<QString, UsbDevice> known_;
};

// A bus for tests: devices and events given by hand, resets recorded.
class FakeUsbBus : public UsbBus {
public:
    QList<UsbDevice> devices() override;
    bool startMonitoring(Listener listener) override;
    void stopMonitoring() override;
    UsbResetResult resetDevice(const QString& node) override;

    void setDevices(const QList<UsbDevice>& devices);
    // Delivers an event to the listener as the real bus would, on the calling (main) thread.
    void emitEvent(UsbEventKind kind, const QList<UsbDevice>& devices);
    void setResetResult(const QString& node, UsbResetResult result);
    QStringList resets() const;
    bool monitoring() const;

private:
    mutable std::mutex mutex_;
    QList<UsbDevice> devices_;
    Listener listener_;
    std::map<QString, UsbResetResult> resetResults_;
    QStringList resets_;
};

} // namespace platform
