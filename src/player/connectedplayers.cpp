/*
 * Compares the USB devices connected at the moment with the known-player list on disk, either to
 * hand a found player on for matching or to reset it. Both passes read the list afresh, take one
 * snapshot of the bus and walk the records rather than the devices, looking up a device for each
 * record. The matching pass leaves the storage re-read to its own queue, while the reset pass
 * resets devices on the calling thread. Without a readable list neither pass touches the bus.
 */
#include "player/connectedplayers.h"

#include "platform/logging.h"
#include "platform/plist.h"

#include <QDir>

namespace player {

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace {

const QString kNoList = QStringLiteral(
    "There is no dap list file, so we are aborting trying to detect if we are connected to one already.");
const QString kFound =
    QStringLiteral("USB Check: Found a USB device matching the Vendor ID and the Product ID");

// A number and a decimal text are both accepted. A missing key or any other text gives 0, so a
// record without ids looks for a device 0:0.
int recordInt(const QVariantMap& record, const char* key) {
    return static_cast<int>(record.value(QString::fromLatin1(key)).toLongLong());
}

// The first device in syspath order with the ids; further devices of the same model are not looked at.
const platform::UsbDevice* firstDevice(const QList<platform::UsbDevice>& devices, int vendor, int product) {
    for (const platform::UsbDevice& d : devices)
        if (d.vendorId == vendor && d.productId == product)
            return &d;
    return nullptr;
}

} // namespace

// ctx and bus are kept as references and must outlive this object. readStoragesRaw may be empty;
// the re-read is then left out.
ConnectedPlayers::ConnectedPlayers(core::AppContext& ctx, platform::UsbBus& bus,
                                   std::function<void()> readStoragesRaw)
    : ctx_(ctx), bus_(bus), readStoragesRaw_(std::move(readStoragesRaw)) {}

ConnectedPlayers::~ConnectedPlayers() = default;

QString ConnectedPlayers::dapListPath() const {
    return ctx_.locations().applicationSupport() + QStringLiteral("/daplist.plist");
}

std::optional<QVariantMap> ConnectedPlayers::readDapList() {
    // The result is not checked: a folder that could not be made shows up below as a list that
    // cannot be read.
    QDir().mkpath(ctx_.locations().applicationSupport());
    const auto list = platform::readPlistFile(dapListPath());
    // A file that cannot be read and a root that is no dictionary end the same way, so callers
    // have one failure to handle.
    if (!list || list->typeId() != QMetaType::QVariantMap) {
        logTo(LogChannel::General, LogLevel::Info, kNoList);
        return std::nullopt;
    }
    return list->toMap();
}

void ConnectedPlayers::manuallyCheckForDAP() {
    const auto list = readDapList();
    if (!list)
        return;
    const QList<platform::UsbDevice> devices = bus_.devices();
    for (const QVariant& value : *list) {
        // An entry that is no dictionary becomes an empty map and is looked up as 0:0.
        const QVariantMap record = value.toMap();
        const int vendor = recordInt(record, "VendorID");
        const int product = recordInt(record, "ProductID");
        const platform::UsbDevice* device = firstDevice(devices, vendor, product);
        if (!device)
            continue;
        logTo(LogChannel::General, LogLevel::Info, kFound);
        // A device that gives no product name matches every record of its ids.
        const QString dapType = record.value(QStringLiteral("DapType")).toString();
        // Goes on to the next record, since several models can share their ids: with records of
        // type "A" and "B" and a device named "B", the first is passed over and the second
        // matches. The comparison is exact, case included.
        if (device->productName && *device->productName != dapType)
            continue;
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Found a match: %{public}@"), record);
        // The walk does not stop at a match, so a device without a product name is passed on once
        // for each record of its ids. With no matching attached, the re-read below is still
        // queued.
        matching_->checkDAPConfigViaInternet(device->productName.value_or(QString()), vendor, product, false,
                                             device->serial.value_or(QString()));
        if (readStoragesRaw_)
            rereadQueue_.async(readStoragesRaw_);
    }
}

void ConnectedPlayers::rebootDapConnection() {
    QDir().mkpath(ctx_.locations().applicationSupport());
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Looking for connected daps to reset"));
    const auto list = readDapList();
    if (!list)
        return;
    const QList<platform::UsbDevice> devices = bus_.devices();
    for (const QVariant& value : *list) {
        const QVariantMap record = value.toMap();
        // Only the ids count here; unlike in manuallyCheckForDAP, the product name is not
        // compared.
        const platform::UsbDevice* device =
            firstDevice(devices, recordInt(record, "VendorID"), recordInt(record, "ProductID"));
        if (!device)
            continue;
        logTo(LogChannel::General, LogLevel::Info, kFound);
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Process device"));
        // This check and the next end the whole pass, leaving later records unvisited, whereas a
        // device that cannot be opened only ends its own turn.
        if (device->syspath.isEmpty()) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Clould not get the name of the pased device"));
            return;
        }
        // Without a device node there is nothing to reset it through.
        if (device->node.isEmpty()) {
            logTo(LogChannel::General, LogLevel::Error,
                  QStringLiteral("Could not get plug in intarfeca for USB device"));
            return;
        }
        const platform::UsbResetResult result = bus_.resetDevice(device->node);
        if (result == platform::UsbResetResult::OpenFailed) {
            logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Could not open the USB device %@"),
                  device->node);
            continue;
        }
        // Written after the attempt, so a refused reset logs this line and then the error.
        logTo(LogChannel::General, LogLevel::Info, QStringLiteral("Reset and reenumerating device"));
        if (result == platform::UsbResetResult::ResetFailed)
            logTo(LogChannel::General, LogLevel::Error, QStringLiteral("The reset of %@ was refused"),
                  device->node);
    }
}

} // namespace player
