/*
 * Turns raw USB notices into delayed hand-overs. queueEvent() stores the device as pending,
 * restarts one shared timer and a visible countdown, and when the timer fires the hand-over goes
 * to a serial queue. That queue re-reads the MTP storages off the main thread and goes back to the
 * main thread, through onMainAndWait(), to change the connected device and call the matching. The
 * identities are shared between threads under identityMutex_, while the Life object lets queued
 * work find out that teardown has begun.
 */
#include "player/usbevents.h"

#include "platform/logging.h"
#include "platform/runningapps.h"

namespace player {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

const QString UsbEvents::kBetterClientUrl =
    QStringLiteral("https://github.com/whoozle/android-file-transfer-linux/releases");

namespace {

// Waits before a hand-over, in seconds, as (single player, multi-player).
constexpr double kArrivalDelay = 3.0;
constexpr double kArrivalDelayMulti = 10.0;
constexpr double kRemovalDelay = 2.0;
constexpr double kRemovalDelayMulti = 3.0;
// Half a second a step is why queueEvent() counts two ticks for each second of delay.
constexpr double kCountdownStep = 0.5;

// An id the device did not report is logged as a null value, which keeps it apart from a real 0.
QVariant optional(const std::optional<int>& v) {
    return v ? QVariant(*v) : QVariant();
}

QVariant optional(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant();
}

} // namespace

UsbDeviceIdentity UsbDeviceIdentity::from(const platform::UsbDevice& device) {
    return {device.productName, device.vendorId, device.productId, device.serial};
}

UsbEvents::UsbEvents(core::AppContext& ctx, platform::UsbBus& bus, std::function<void()> readStoragesRaw,
                     UsbDesktop& desktop, UsbEventTiming timing)
    : ctx_(ctx), bus_(bus), readStoragesRaw_(std::move(readStoragesRaw)), desktop_(desktop), timing_(timing),
      usbCountdownTimer_(std::make_unique<QTimer>()) {
    // Before any device is handed over the connected one has empty texts and no ids.
    connectedUsbDevice_.usbProductName = QString();
    connectedUsbDevice_.usbSerialNumber = QString();
    QObject::connect(usbCountdownTimer_.get(), &QTimer::timeout, [this] { dapIconReading(); });
}

UsbEvents::~UsbEvents() {
    close();
}

// Notices stop first, then both timers, so that nothing new can be queued once the closing flag is
// set. The wake-up at the end matters because the destructor joins the queue from the main thread:
// a worker still waiting there for a main-thread step would otherwise never return.
void UsbEvents::close() {
    releaseUSBNotifications();
    usbHandOverTimer_.cancel();
    usbCountdownTimer_->stop();
    {
        // The flag changes under the mutex, so a waiter cannot test it, miss the notification and
        // then go to sleep.
        std::lock_guard lock(life_->mutex);
        life_->closing = true;
    }
    life_->cv.notify_all();
}

// The fraction is cut off: 0.5 seconds at scale 1.0 gives 500, and at scale 0.001 it gives 0.
int UsbEvents::milliseconds(double seconds) const {
    return static_cast<int>(seconds * timing_.scale * 1000.0);
}

void UsbEvents::initUSBNotifications() {
    // Cleared before registering, so that after a failed registration releaseUSBNotifications()
    // does nothing.
    armed_ = false;
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("registerForUSBNotifications"));
    // The devices connected at launch are only remembered by the bus; the connected-player check
    // looks at them instead.
    const bool ok =
        bus_.startMonitoring([this](platform::UsbEventKind kind, const QList<platform::UsbDevice>& list) {
            if (kind == platform::UsbEventKind::Added)
                usbDeviceAdded(list);
            else
                usbDeviceRemoved(list);
        });
    if (!ok) {
        logTo(LogChannel::General, LogLevel::Error,
              QStringLiteral("matching notification registration failed: %d"), -1);
        return;
    }
    armed_ = true;
}

void UsbEvents::releaseUSBNotifications() {
    if (!armed_)
        return;
    armed_ = false;
    bus_.stopMonitoring();
}

void UsbEvents::usbDeviceAdded(const QList<platform::UsbDevice>& devices) {
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("USB Device Added Notification."));
    queueEvent(Kind::Arrival, devices);
}

void UsbEvents::usbDeviceRemoved(const QList<platform::UsbDevice>& devices) {
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("USB Device Removed Notification."));
    queueEvent(Kind::Removal, devices);
}

void UsbEvents::queueEvent(Kind kind, const QList<platform::UsbDevice>& devices) {
    const bool multi = ctx_.settings().get(core::keys::MultiDAP);
    for (const platform::UsbDevice& device : devices) {
        const UsbDeviceIdentity identity = UsbDeviceIdentity::from(device);
        const QString properties = device.properties.join(QLatin1Char('\n'));
        if (kind == Kind::Arrival) {
            logTo(LogChannel::General, LogLevel::Info,
                  QStringLiteral(
                      "A new USB Device has been added: Name: %{public}@ Vendor ID:%{public}@ Product "
                      "ID:%{public}@ SN:%{public}@\n%@"),
                  optional(identity.usbProductName), optional(identity.usbVendorID),
                  optional(identity.usbProductID), optional(identity.usbSerialNumber), properties);
        } else {
            logTo(LogChannel::General, LogLevel::Info, QStringLiteral("USB Device removed: %{public}@"),
                  properties);
            logTo(
                LogChannel::General, LogLevel::Info,
                QStringLiteral("A USB Device has been removed: Name: %{public}@ Vendor ID:%{public}@ Product "
                               "ID:%{public}@ SN:%{public}@\n%@"),
                optional(identity.usbProductName), optional(identity.usbVendorID),
                optional(identity.usbProductID), optional(identity.usbSerialNumber), properties);
        }
        // Arrivals and removals share this timer, so a removal also displaces a waiting arrival,
        // and the other way round. With several devices in one notice, each pass of the loop
        // cancels the one before it.
        if (usbHandOverTimer_.isActive()) {
            usbHandOverTimer_.cancel();
            logTo(LogChannel::General, LogLevel::Info,
                  kind == Kind::Arrival
                      ? QStringLiteral("A USB Connection Notification was already in Queue, "
                                       "aborting that ne and queueing this one....")
                      : QStringLiteral("A USB Disconnection Notification was already in Queue, "
                                       "aborting that ne and queueing this one...."));
        }
        usbCountdownTimer_->stop();
        setPendingUsbDevice(identity);
        const double delay = kind == Kind::Arrival ? (multi ? kArrivalDelayMulti : kArrivalDelay)
                                                   : (multi ? kRemovalDelayMulti : kRemovalDelay);
        // A single-player arrival waits 3 seconds, so this is 6. The direct call below takes it to
        // 5 at once and shows five extra dots; the timer then lowers it every half second and
        // reaches 0 at 2.5 seconds, just before the hand-over. A multi-player arrival starts at
        // 20.
        usbCountdownTicks_ = static_cast<int>(2 * delay);
        dapIconReading();
        if (kind == Kind::Arrival)
            usbHandOverTimer_.start(milliseconds(delay), [this] { delayedUSBDeviceAdded(); });
        else
            usbHandOverTimer_.start(milliseconds(delay), [this] { delayedUSBDeviceRemoved(); });
        usbCountdownTimer_->start(milliseconds(kCountdownStep));
    }
}

void UsbEvents::setPendingUsbDevice(const UsbDeviceIdentity& identity) {
    std::lock_guard lock(identityMutex_);
    pendingUsbDevice_ = identity;
}

UsbDeviceIdentity UsbEvents::pendingUsbDevice() const {
    std::lock_guard lock(identityMutex_);
    return pendingUsbDevice_;
}

UsbDeviceIdentity UsbEvents::connectedUsbDevice() const {
    std::lock_guard lock(identityMutex_);
    return connectedUsbDevice_;
}

std::optional<ConnectedDevice> UsbEvents::connectedDevice() const {
    const UsbDeviceIdentity device = connectedUsbDevice();
    // Both ids are required, but a missing product name only becomes an empty text.
    if (!device.usbVendorID || !device.usbProductID)
        return std::nullopt;
    return ConnectedDevice{device.usbProductName.value_or(QString()), *device.usbVendorID,
                           *device.usbProductID};
}

void UsbEvents::setConnectedUsbDevice(const UsbDeviceIdentity& identity) {
    std::lock_guard lock(identityMutex_);
    connectedUsbDevice_ = identity;
}

bool UsbEvents::hasDetectedDAP() const {
    return ctx_.settings().get(core::keys::HasDetectedDAP);
}

// During a sync the step returns before it counts down, so the sync's own progress text is not
// overwritten. The hand-over does not depend on the ticks and still comes when its timer fires.
void UsbEvents::dapIconReading() {
    if (ctx_.syncState().isSyncing())
        return;
    const int ticks = std::max(usbCountdownTicks_.load() - 1, 0);
    usbCountdownTicks_ = ticks;
    QString text = QStringLiteral("Waiting for USB Device.");
    for (int i = 0; i < ticks; ++i)
        text = platform::fmt(QStringLiteral("%@."), text);
    ctx_.board().setPlayerButtonImage(QStringLiteral("USBExamine"));
    ctx_.board().setProgressText(text);
}

void UsbEvents::stopCountdown() {
    usbCountdownTimer_->stop();
    // Zero is below the limit of 2, so others may set the player image again.
    usbCountdownTicks_ = 0;
}

void UsbEvents::onMainAndWait(std::function<void()> step) {
    // The flag and the Life object are held by shared pointers because the waiter may leave on
    // closing while the posted step is still in the main thread's queue. The step then touches
    // only these two and not this object.
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<Life> life = life_;
    platform::mainAsync([life, done, step = std::move(step)] {
        {
            // The lock is released again before step() runs. A step may show an alert, and code
            // running meanwhile on the main thread may call close(), which takes the same mutex.
            std::lock_guard lock(life->mutex);
            if (life->closing) {
                *done = true;
                life->cv.notify_all();
                return;
            }
        }
        // On the main thread: the object cannot go away while the step runs.
        step();
        std::lock_guard lock(life->mutex);
        *done = true;
        life->cv.notify_all();
    });
    std::unique_lock lock(life->mutex);
    // The condition is tested before sleeping, so a step that finished before this point is not
    // missed. Closing ends the wait even though the step has not run.
    life->cv.wait(lock, [&] { return *done || life->closing; });
}

// The storage list is read on the hand-over queue, never on the main thread: a command of the
// runner may hold the player and wait for the main thread to answer its alert. The main-thread
// steps go on with the identity taken when the hand-over began, and each hand-over ends before
// the next begins, so a removal always follows the arrival it undoes.
void UsbEvents::delayedUSBDeviceAdded() {
    stopCountdown();
    const UsbDeviceIdentity device = pendingUsbDevice();
    std::shared_ptr<Life> life = life_;
    handOverQueue_.async([this, life, device] {
        // The Life object is held by its own shared pointer and asked first, so work still queued
        // at teardown ends before it calls anything outside this class.
        if (life->isClosing())
            return;
        if (readStoragesRaw_)
            readStoragesRaw_();
        // Comes after the re-read, so the storage list is already renewed when the matching is
        // told of the arrival.
        onMainAndWait([this, device] { arrivalOnMain(device); });
    });
}

void UsbEvents::delayedUSBDeviceRemoved() {
    stopCountdown();
    const UsbDeviceIdentity device = pendingUsbDevice();
    std::shared_ptr<Life> life = life_;
    handOverQueue_.async([this, life, device] {
        if (life->isClosing())
            return;
        onMainAndWait([this, device] { removalOnMain(device); });
        // Asked again because onMainAndWait() also returns when teardown began and the step was
        // skipped.
        if (life->isClosing())
            return;
        // The setting is read only after the main-thread step, so a change the matching made to it
        // there counts. Outside MTP mode a removal re-reads nothing, whereas an arrival re-reads
        // in either mode.
        if (ctx_.settings().get(core::keys::Mtpdevice) && readStoragesRaw_)
            readStoragesRaw_();
    });
}

void UsbEvents::arrivalOnMain(const UsbDeviceIdentity& device) {
    ctx_.board().setProgressText(QString());
    {
        // Stored before the matching is called, so that whatever it runs already finds the new
        // device. The lock ends with this block: connectedUsbDevice() takes the same non-recursive
        // mutex and would deadlock if called from the matching while it was held.
        std::lock_guard lock(identityMutex_);
        connectedUsbDevice_ = device;
    }
    const QString name = device.usbProductName.value_or(QString());
    const int vendor = device.usbVendorID.value_or(0);
    const int product = device.usbProductID.value_or(0);
    const QString serial = device.usbSerialNumber.value_or(QString());
    if (!ctx_.settings().get(core::keys::ConfigLocked))
        matching_->checkDAPConfigViaInternet(name, vendor, product, false, serial);
    // A locked configuration skips only the recognition above; the state change is reported either
    // way.
    matching_->usbThingChangedStateFor(name, vendor, product, serial, true);
    warnIfMtpHeld();
}

void UsbEvents::warnIfMtpHeld() {
    core::UiPort* ui = ctx_.ui();
    if (!ui || !desktop_.AFTIsRunning())
        return;
    core::Alert alert;
    alert.icon = core::AlertIcon::Warning;
    alert.iconImage = QStringLiteral("quivenaft.png");
    alert.message = QStringLiteral("Android File Transfer is Active");
    alert.informativeText =
        QStringLiteral("Android File Transfer is running and likely has exclusive control your "
                       "DAP.\n\nPlease Quit Android File Transfer or Quiven - you can not use "
                       "both at the same time.");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Get a better behaving Android File Transfer App")};
    // The answer is the index of the button, so 1 is the second one, which opens the page.
    if (ui->runAlert(alert) == 1)
        desktop_.openUrl(kBetterClientUrl);
}

void UsbEvents::removalOnMain(const UsbDeviceIdentity& device) {
    {
        std::lock_guard lock(identityMutex_);
        // Only the ids are compared, so unplugging some other device, such as a mouse, leaves the
        // connected player as it is. On a match just the ids are cleared, which is enough for
        // connectedDevice() to give nullopt; the name and serial number stay.
        if (connectedUsbDevice_.usbProductID == device.usbProductID &&
            connectedUsbDevice_.usbVendorID == device.usbVendorID) {
            connectedUsbDevice_.usbProductID.reset();
            connectedUsbDevice_.usbVendorID.reset();
        }
    }
    ctx_.board().setProgressText(QString());
    const QString name = device.usbProductName.value_or(QString());
    const int vendor = device.usbVendorID.value_or(0);
    const int product = device.usbProductID.value_or(0);
    // Called for every removal, whether or not it was the connected device and whether or not the
    // configuration is locked, so the matching has to decide by the ids it gets.
    matching_->checkDAPRemovedViaInternet(name, vendor, product, false);
    matching_->usbThingChangedStateFor(name, vendor, product, device.usbSerialNumber.value_or(QString()),
                                       false);
}

} // namespace player
