/*
 * Works out the pictures, dimming, label and title of the main window from the settings and puts
 * them on the status board. updateDapIcon() moves itself to the main thread if needed, then passes
 * the result of buildState() to apply(). buildState() loads the cached pictures, asks for
 * downloads when one is missing and looks once more before it falls back to the program's own
 * pictures. Its text rules run from general to specific, and a later one overwrites an earlier
 * one.
 */
#include "player/playerimages.h"

#include "platform/format.h"
#include "platform/mainthread.h"
#include "player/knownplayers.h"

#include <QFileInfo>
#include <QImageReader>

#include <array>

namespace player {

namespace {

const QString kDefaultConfiguration = QStringLiteral("DefaultDigitalAudioPlayer");
constexpr double kDimmed = 0.2;
constexpr double kBright = 1.0;

} // namespace

PlayerImages::PlayerImages(core::AppContext& ctx, ImageUsb& usb, ImageDownloads& downloads)
    : ctx_(ctx), usb_(usb), downloads_(downloads) {}

// buildState() relies on this order by index. Type "X" with vendor 10 and product 20 gives
// "X.10.20.png", "X.10.20.l.png" and "X.10.20.r.png".
QStringList PlayerImages::imageFileNames(const QString& dapType, qint64 vendorID, qint64 productID) {
    return {platform::fmt(QStringLiteral("%@.%ld.%ld.png"), dapType, vendorID, productID),
            platform::fmt(QStringLiteral("%@.%ld.%ld.l.png"), dapType, vendorID, productID),
            platform::fmt(QStringLiteral("%@.%ld.%ld.r.png"), dapType, vendorID, productID)};
}

std::optional<QImage> PlayerImages::loadImage(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    QImageReader reader(path);
    QImage image = reader.read();
    // A file that exists but does not decode counts as missing, so buildState() asks for it again.
    if (image.isNull())
        return std::nullopt;
    return image;
}

void PlayerImages::updateDapIcon() {
    if (!platform::isMainThread()) {
        // Never a wait for the main thread here: the callers include sync workers holding a
        // side database that the main thread may be waiting for.
        std::weak_ptr<int> alive = alive_;
        // Only a weak pointer is captured, so a waiting rebuild does not prolong the object's
        // life. The settings are read when the main loop runs it, not when it was posted, so it
        // shows the values of that moment.
        platform::mainAsync([this, alive] {
            if (alive.lock())
                updateDapIcon();
        });
        return;
    }
    apply(buildState());
}

PlayerImageState PlayerImages::buildState() {
    // One snapshot serves the values read through it below, so the type, the identifiers and the
    // mode flags belong together even if another thread changes the settings meanwhile.
    const core::SettingsSnapshot s = ctx_.settings().snapshot();
    const QString dapType = s.get(core::keys::DapType);
    const qint64 vendor = s.get(core::keys::VendorID);
    const qint64 product = s.get(core::keys::ProductID);
    const QStringList names = imageFileNames(dapType, vendor, product);
    const QString folder = ctx_.locations().applicationSupport();

    // A type from the known-player list names files: one that would reach outside the support
    // folder is neither read nor asked for, and its pictures stay missing.
    std::array<bool, 3> safe{};
    for (int i = 0; i < 3; ++i)
        safe[i] = KnownPlayers::isSafeImageName(names.at(i));
    std::array<std::optional<QImage>, 3> images;
    // Skips pictures that are already loaded, so the second call reads only what the first did not
    // find.
    auto loadAll = [&] {
        for (int i = 0; i < 3; ++i)
            if (!images[i] && safe[i])
                images[i] = loadImage(folder + QLatin1Char('/') + names.at(i));
    };

    // Both identifiers must be 0 for this. Then nothing is read or asked for, and the program's
    // own pictures are shown.
    const bool noProfile = vendor == 0 && product == 0;
    if (!noProfile) {
        loadAll();
        const bool anyMissing = !images[0] || !images[1] || !images[2];
        if (anyMissing) {
            // One missing picture is enough to ask for every name that passed the test, including
            // those already loaded.
            for (int i = 0; i < 3; ++i)
                if (safe[i])
                    downloads_.downloadImageForDAP(names.at(i));
            // Picks up whatever is in the folder by now; what is not there yet is left to a later
            // rebuild.
            loadAll();
        }
    }

    PlayerImageState state;
    auto shown = [](const std::optional<QImage>& image, const char* asset) {
        return image ? QVariant(*image) : QVariant(QString::fromLatin1(asset));
    };
    state.player = shown(images[0], playerAsset);
    state.card1 = shown(images[1], cardAsset);
    state.card2 = shown(images[2], cardAsset);

    const bool multiDap = s.get(core::keys::MultiDAP);
    const std::optional<ConnectedDevice> device = usb_.connectedDevice();
    const bool deviceKnown = device && device->vendorID != 0 && device->productID != 0;
    // In this mode the cached pictures belong to the stored type, which says nothing about an
    // unknown device, so they are replaced even when they loaded. A device with either identifier
    // 0 counts as unknown. This is the only case without borders.
    if (multiDap && !deviceKnown) {
        state.player = QString::fromLatin1(playerAsset);
        state.card1 = QString::fromLatin1(cardAsset);
        state.card2 = QString::fromLatin1(cardAsset);
        state.bordered = false;
        state.drive1Alpha = kDimmed;
        state.drive2Alpha = kDimmed;
    } else if (s.get(core::keys::Mtpdevice)) {
        // An MTP player has no drive access data, so a non-empty storage name is what makes a
        // drive bright; the branch below goes by whether the access data exists.
        state.drive1Alpha = s.get(core::keys::Card1MTPName).isEmpty() ? kDimmed : kBright;
        state.drive2Alpha = s.get(core::keys::Card2MTPName).isEmpty() ? kDimmed : kBright;
    } else {
        state.drive1Alpha = s.has(core::keys::Card1DriveNameAccessData) ? kBright : kDimmed;
        state.drive2Alpha = s.has(core::keys::Card2DriveNameAccessData) ? kBright : kDimmed;
    }

    // The title is the rebuild's alone: in plain mode it puts back the program's name over
    // whatever a copy showed there.
    state.title = QStringLiteral("Quiven");
    // Without a stored type the label stays unset here, and apply() then leaves the old text
    // unless a rule below sets one.
    if (s.has(core::keys::DapType))
        state.label = platform::fmt(QStringLiteral("Current DAP: %@"), s.get(core::keys::DapName));
    if (multiDap) {
        const QString code = ctx_.settings().dapCode();
        state.label = platform::fmt(QStringLiteral("Playlist Folder: %@"),
                                    platform::fmt(QStringLiteral("Quiven %@"), code));
        state.title = platform::fmt(QStringLiteral("Playlist Folder: Quiven %@"), code);
    }
    // Comes last so that a chosen configuration wins over both texts above. The name "Car" gives
    // "Playlist Folder: Quiven Car   All Music: All Car Music". With the default configuration the
    // earlier texts stand.
    if (s.has(core::keys::MultiDapSelectedDap) && s.get(core::keys::MultiDapSelectedDap) != kDefaultConfiguration) {
        const QString name = s.get(core::keys::MultiDapSelectedDap);
        const QString text = platform::fmt(QStringLiteral("Playlist Folder: %@   All Music: %@"),
                                           platform::fmt(QStringLiteral("Quiven %@"), name),
                                           platform::fmt(QStringLiteral("All %@ Music"), name));
        state.label = text;
        state.title = text;
    }
    state.leavePlayerButton = usb_.usbCountdownTicks() >= 2;
    return state;
}

void PlayerImages::apply(const PlayerImageState& state) {
    core::StatusBoard& board = ctx_.board();
    // On the main thread, as the board's deliveries are: the window draws the whole state at once.
    board.setPlayerImage(state.player, state.leavePlayerButton);
    board.setCardImage(1, state.card1);
    board.setCardImage(2, state.card2);
    board.setCardAlpha(1, state.drive1Alpha);
    board.setCardAlpha(2, state.drive2Alpha);
    board.setCardBordered(1, state.bordered);
    board.setCardBordered(2, state.bordered);
    // Unlike the title, which is written on every rebuild, the label is touched only when the
    // state holds one.
    if (state.label)
        board.setPlayerLabel(*state.label);
    board.setWindowTitle(state.title);
}

} // namespace player
