#pragma once
// The unmount and eject of a card, as the desktop does it: through UDisks2 on the system bus,
// which may unmount what the user's desktop mounted. The file system whose mount points hold the
// card's root is unmounted (Filesystem.Unmount), then the drive that holds it is powered off
// (Drive.PowerOff) when asked. Without UDisks2 on the bus, or when it knows no such file system
// (a card mounted by hand), umount(8) unmounts it.
//
// The unmount is the eject: a power-off that UDisks refuses (it does while another file system of
// the same drive, the player's other card, is still mounted) is reported but is no failure.
//
// The bus is the one DBUS_SYSTEM_BUS_ADDRESS names (else the system's own socket), read at each
// eject on a connection of its own that is closed afterwards, so a test can put a bus of its own
// there. Blocking; call it from a worker.

#include <QString>

namespace platform {

class VolumeEjector {
public:
    struct Result {
        bool unmounted = false;
        // Why not: the D-Bus error ("name: message") or umount's standard error.
        QString error;
        bool usedUDisks = false;
        bool poweredOff = false;
        // Why the drive was not powered off, when it was asked for and not done.
        QString powerOffError;
    };

    // Unmounts the file system mounted at the mount point and, with powerOff, powers its drive
    // off afterwards.
    Result unmountAndEject(const QString& mountPoint, bool powerOff);

    // The system bus address in use.
    static QString systemBusAddress();

private:
    Result unmountWithTool(const QString& mountPoint);
};

} // namespace platform
