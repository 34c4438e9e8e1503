/*
 * Lists USB devices through libudev, turns udev's events into grouped notices of arrivals and
 * removals, and resets a device through its usbfs node. On the real bus, startMonitoring fills
 * known_ with what is connected; a socket notifier then calls readEvents, which keeps known_ up to
 * date and hands the bursts to the listener. That state has no lock, so starting, stopping and
 * reading belong to one thread, while devices() and resetDevice() touch no member. The fake bus
 * works from data given by hand, under a mutex.
 */
#include "platform/usbdevices.h"

#include "platform/logging.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <fcntl.h>
#include <libudev.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

std::optional<QString> attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value).trimmed();
}

// USB ids are written in hexadecimal: "2717" is 10007.
std::optional<int> hexAttribute(udev_device* device, const char* name) {
    const auto value = attribute(device, name);
    if (!value)
        return std::nullopt;
    bool ok = false;
    // A text that is not hexadecimal or does not fit an int gives 0 with ok false; without the
    // check that 0 would pass for a real id.
    const int id = value->toInt(&ok, 16);
    return ok ? std::optional<int>(id) : std::nullopt;
}

// Copies every field into Qt values, so the result outlives the udev_device, which the callers
// release right afterwards.
UsbDevice describe(udev_device* device) {
    UsbDevice d;
    d.syspath = text(udev_device_get_syspath(device));
    d.node = text(udev_device_get_devnode(device));
    d.vendorId = hexAttribute(device, "idVendor");
    d.productId = hexAttribute(device, "idProduct");
    d.productName = attribute(device, "product");
    d.serial = attribute(device, "serial");
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device)) {
        d.properties << text(udev_list_entry_get_name(entry)) + QLatin1Char('=') +
                            text(udev_list_entry_get_value(entry));
    }
    return d;
}

// Interfaces are in the "usb" subsystem too and differ by their devtype, which is null for a
// device that has none.
bool isUsbDevice(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    return type && qstrcmp(type, "usb_device") == 0;
}

} // namespace

UdevUsbBus::UdevUsbBus() = default;

UdevUsbBus::~UdevUsbBus() {
    stopMonitoring();
}

QList<UsbDevice> UdevUsbBus::devices() {
    QList<UsbDevice> found;
    udev* context = udev_new();
    if (!context)
        return found;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate) {
        udev_enumerate_add_match_subsystem(enumerate, "usb");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            // The device may have been unplugged since the scan; it is then left out.
            if (!device)
                continue;
            if (isUsbDevice(device))
                found << describe(device);
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
    // The order is that of the text, not of the port numbers: a path ending in "1-10" comes before
    // one ending in "1-2".
    std::sort(found.begin(), found.end(),
              [](const UsbDevice& a, const UsbDevice& b) { return a.syspath < b.syspath; });
    return found;
}

bool UdevUsbBus::startMonitoring(Listener listener) {
    stopMonitoring();
    udev_ = udev_new();
    if (!udev_)
        return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        stopMonitoring();
        return false;
    }
    // Receiving is already on before the devices are listed, so one that arrives in between is not
    // lost: its event waits in the socket. If the listing caught it as well, the event overwrites
    // its entry in known_ and is still reported as an arrival.
    listener_ = std::move(listener);
    // The devices already there are only remembered, so that their removal can be told.
    for (const UsbDevice& d : devices())
        known_[d.syspath] = d;
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    return true;
}

// The notifier goes first because it watches the monitor's descriptor, which is closed with the
// monitor. The pointers are reset, so a second call, or one after a start that failed halfway,
// does no harm.
void UdevUsbBus::stopMonitoring() {
    notifier_.reset();
    if (monitor_)
        udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_)
        udev_unref(udev_);
    udev_ = nullptr;
    listener_ = nullptr;
    known_.clear();
}

void UdevUsbBus::readEvents() {
    // Everything pending is read at once; consecutive events of one kind go out together, as
    // one notice of several devices.
    QList<std::pair<UsbEventKind, QList<UsbDevice>>> bursts;
    while (monitor_) {
        // Gives null once nothing more is waiting, which ends the loop; each device it does give
        // must be released below.
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device)
            break;
        const QString action = text(udev_device_get_action(device));
        // Interfaces, "bind", "change" and the like carry no identity of a player.
        if (isUsbDevice(device) && (action == QLatin1String("add") || action == QLatin1String("remove"))) {
            const QString syspath = text(udev_device_get_syspath(device));
            std::optional<UsbDevice> identity;
            UsbEventKind kind = UsbEventKind::Added;
            if (action == QLatin1String("add")) {
                identity = describe(device);
                known_[syspath] = *identity;
            } else {
                kind = UsbEventKind::Removed;
                const auto it = known_.find(syspath);
                if (it != known_.end()) {
                    identity = it->second;
                    known_.erase(it);
                } else {
                    logTo(LogChannel::General, LogLevel::Info,
                          QStringLiteral("A USB device we never saw arrive was removed: %@"), syspath);
                }
            }
            if (identity) {
                // Only neighbours of one kind are joined, so the order of events survives: add A,
                // add B, remove A, add C become Added [A, B], Removed [A], Added [C].
                if (bursts.isEmpty() || bursts.last().first != kind)
                    bursts.append({kind, {}});
                bursts.last().second << *identity;
            }
        }
        udev_device_unref(device);
    }
    // The listener may stop the monitoring; hold on to it for this round.
    const Listener listener = listener_;
    if (!listener)
        return;
    // If the listener stops the monitoring during the first notice, the remaining ones are still
    // delivered from these local copies.
    for (const auto& [kind, list] : bursts)
        listener(kind, list);
}

UsbResetResult UdevUsbBus::resetDevice(const QString& node) {
    // usbfs refuses the reset on a descriptor opened just for reading, hence O_WRONLY. An empty
    // node ends here as OpenFailed.
    const int fd = ::open(QFile::encodeName(node).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return UsbResetResult::OpenFailed;
    const int result = ::ioctl(fd, USBDEVFS_RESET, 0);
    ::close(fd);
    return result < 0 ? UsbResetResult::ResetFailed : UsbResetResult::Reset;
}

QList<UsbDevice> FakeUsbBus::devices() {
    std::lock_guard lock(mutex_);
    return devices_;
}

bool FakeUsbBus::startMonitoring(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    return true;
}

void FakeUsbBus::stopMonitoring() {
    std::lock_guard lock(mutex_);
    listener_ = nullptr;
}

bool FakeUsbBus::monitoring() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(listener_);
}

// Each request is recorded, also one set to fail; a node without a set result answers Reset.
UsbResetResult FakeUsbBus::resetDevice(const QString& node) {
    std::lock_guard lock(mutex_);
    resets_ << node;
    const auto it = resetResults_.find(node);
    return it == resetResults_.end() ? UsbResetResult::Reset : it->second;
}

void FakeUsbBus::setDevices(const QList<UsbDevice>& devices) {
    std::lock_guard lock(mutex_);
    devices_ = devices;
}

void FakeUsbBus::emitEvent(UsbEventKind kind, const QList<UsbDevice>& devices) {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        // The listener is copied out and called without the lock, since it may call back into this
        // bus and the mutex is not recursive.
        listener = listener_;
    }
    if (listener)
        listener(kind, devices);
}

void FakeUsbBus::setResetResult(const QString& node, UsbResetResult result) {
    std::lock_guard lock(mutex_);
    resetResults_[node] = result;
}

QStringList FakeUsbBus::resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

} // namespace platform
