#pragma once
// The known players among the USB devices connected now. At set-up a player plugged in before
// the launch is matched as if it had just come; after an MTP command timed out every connected
// known player is reset, so that its MTP connection starts over.

#include "core/appcontext.h"
#include "platform/dispatch.h"
#include "platform/usbdevices.h"
#include "player/mtp/mtpshared.h"
#include "player/usbevents.h"

#include <QVariantMap>

#include <functional>
#include <optional>

namespace player {

class ConnectedPlayers : public mtp::DapConnectionReset {
public:
    // readStoragesRaw: re-reads the MTP storage list; it is called on a worker of our own.
    ConnectedPlayers(core::AppContext& ctx, platform::UsbBus& bus, std::function<void()> readStoragesRaw);
    ~ConnectedPlayers() override;

    // The matching is built after the players (its profiles reset players through the runner);
    // until attached, and once detached, a player found is not matched.
    void attachMatching(PlayerMatching& matching) { matching_.attach(matching); }
    void detachMatching() { matching_.detach(); }

    // Main thread, once at set-up.
    void manuallyCheckForDAP();
    // On the "mtp" queue, from the runner after a timeout.
    void rebootDapConnection() override;

    QString dapListPath() const;

private:
    // The known-player list, or nothing (logged) when it cannot be read.
    std::optional<QVariantMap> readDapList();

    core::AppContext& ctx_;
    platform::UsbBus& bus_;
    core::Attached<PlayerMatching, NoPlayerMatching> matching_;
    std::function<void()> readStoragesRaw_;
    // The storage re-reads after a match, off the main thread. Last member: joined first.
    platform::SerialQueue rereadQueue_{QStringLiteral("com.kel-vor.Quiven.usbcheck")};
};

} // namespace player
