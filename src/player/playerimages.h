#pragma once
// The player and card pictures of the main window, the dimming of a drive button whose storage
// is not chosen, and the player or playlist-folder text in the label and the window title.
// Rebuilt from the settings and the pictures cached in the support folder; a picture that is
// missing there is asked of the web service and shows once a later rebuild finds it.

#include "core/appcontext.h"
#include "player/imagedownloads.h"
#include "player/picturerefresh.h"
#include "player/usbevents.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace player {

// What a rebuild puts on the screen, worked out whole before any of it is shown, so the controls
// never show half of one state and half of another.
struct PlayerImageState {
    // A decoded picture (QImage) or the name of one of the program's own pictures (QString).
    QVariant player, card1, card2;
    double drive1Alpha = 1.0;
    double drive2Alpha = 1.0;
    bool bordered = true;
    // Unset: the label keeps what it shows.
    std::optional<QString> label;
    QString title;
    // While a USB hand-over is about to happen the player button shows the wait picture.
    bool leavePlayerButton = false;
};

// The USB hand-over (any thread).
class ImageUsb {
public:
    virtual ~ImageUsb() = default;
    // The USB device the arrival hand-over took over; nullopt when none (or it has gone).
    virtual std::optional<ConnectedDevice> connectedDevice() = 0;
    // The countdown before a USB hand-over; 2 or more means one is about to happen.
    virtual int usbCountdownTicks() = 0;
};

class PlayerImages final : public PictureRefresh {
public:
    PlayerImages(core::AppContext& ctx, ImageUsb& usb, ImageDownloads& downloads);
    PlayerImages(const PlayerImages&) = delete;
    PlayerImages& operator=(const PlayerImages&) = delete;

    // Rebuilds and shows the images. Any thread: off the main thread it only posts itself to the
    // main loop and returns (sync workers call it while they hold a side database).
    void updateDapIcon() override;

    // The state for the settings as they are now; asks for missing pictures. Main thread.
    PlayerImageState buildState();
    void apply(const PlayerImageState& state);

    // The three picture files of a player type: the player, card 1, card 2.
    static QStringList imageFileNames(const QString& dapType, qint64 vendorID, qint64 productID);
    // A picture file that exists, is a regular file and decodes; nullopt otherwise.
    static std::optional<QImage> loadImage(const QString& path);

    static constexpr const char* playerAsset = "LogoInApp";
    static constexpr const char* cardAsset = "MicroSD";

private:
    core::AppContext& ctx_;
    ImageUsb& usb_;
    ImageDownloads& downloads_;
    // Posted rebuilds check it, so one queued before the end never reaches a gone object.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace player
