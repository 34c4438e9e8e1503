#pragma once
// What a window reaches of the running services: the settings window and the tutorial call down
// into the library, the player, the sync's sizes and the scripts through this, never through the
// class that builds and wires the services, which sits above every window. The program's
// `Services` is the one implementation; tests pass theirs.

namespace core {
class SideDatabases;
}
namespace library {
class Library;
}
namespace media {
class AlbumArtCache;
class SortOrderTables;
}
namespace player {
class Drives;
class KnownPlayers;
class PlayerImages;
class PlayerMenu;
namespace mtp {
class MtpStorages;
class MtpTransfers;
} // namespace mtp
} // namespace player
namespace syncengine {
class CardSplit;
class SizeCalculation;
} // namespace syncengine

namespace app {

class ScriptsPresence;
class SettingsWindowCalls;
class WebServices;

class ServiceAccess {
public:
    virtual library::Library& library() = 0;
    virtual player::Drives& drives() = 0;
    virtual player::mtp::MtpStorages& mtpStorages() = 0;
    virtual player::mtp::MtpTransfers& mtpTransfers() = 0;
    virtual player::KnownPlayers& knownPlayers() = 0;
    virtual player::PlayerMenu& playerMenu() = 0;
    virtual player::PlayerImages& playerImages() = 0;
    virtual core::SideDatabases& sideDatabases() = 0;
    virtual syncengine::SizeCalculation& sizeCalculation() = 0;
    virtual syncengine::CardSplit& cardSplit() = 0;
    virtual media::SortOrderTables& sortOrderTables() = 0;
    virtual media::AlbumArtCache& albumArtCache() = 0;
    virtual WebServices& webServices() = 0;
    virtual ScriptsPresence& scriptsPresence() = 0;
    // Whether the arrival hand-over has taken over a USB player now.
    virtual bool isPlayerConnected() const = 0;
    // The settings window's controller attaches itself once it exists and detaches before it goes
    // (main thread).
    virtual void attachSettingsWindow(SettingsWindowCalls& window) = 0;
    virtual void detachSettingsWindow() = 0;

protected:
    ~ServiceAccess() = default;
};

} // namespace app
