#pragma once
// The end of a card's work: the clean-up of the metadata other systems leave on a card (when the
// user asked for it), the record of its free space for the next sync, and its eject (when the user
// asked for it); also the free space of a volume, and whether the cards' free space moved since
// the record.
//
// Nothing of this touches anything but a mounted card: the clean-up and the record take an
// absolute, clean root that is a mounted volume, else they log it and do nothing, and every
// removal goes through the side's path guard and through folder descriptors, never through a
// link and never off the card's file system.
//
// Runs on the caller's queue (a card worker). The eject insists: a card still in use is tried
// again every 10 seconds, eleven times in all, before the user is told to eject it by hand; a quit
// cuts those waits short.

#include "core/appcontext.h"
#include "platform/volumeejector.h"
#include "sync/libraryfilesoncards.h"
#include "sync/stepoutcome.h"
#include "sync/syncports.h"

#include <QString>

#include <chrono>

namespace player {
class Drives;
namespace mtp {
class MtpStorages;
}
} // namespace player

namespace syncengine {

class DriveFinish final : public CardFinishPort {
public:
    DriveFinish(core::AppContext& ctx, player::Drives& drives, player::mtp::MtpStorages& mtpStorages,
                platform::VolumeEjector& ejector);

    // Free bytes of the file system that holds the path; -1 when they cannot be read.
    qint64 diskFreeSpaceOnDrive(const QString& path) const;
    // Records the card's free space ("disk1Free", "disk2Free") and saves the settings.
    StepOutcome saveDriveSize(const QString& root, int side) override;
    // Whether the free space of a card in use moved by more than 2 whole MiB since the record.
    bool checkDAPFreeSizeChanged();

    // Ejects the card when the settings ask for it (autodisconnect, or card-reader mode).
    StepOutcome ejectDrive(const QString& root, int side);
    StepOutcome forceEject(const QString& root, int side);
    // ejectDrive, answering whether a card that was mounted at the root is now let go of: what
    // the end of the sync may tell the user (a trial run, MTP mode or an eject that is off or
    // failed let go of nothing).
    bool ejectedDrive(const QString& root, int side) override;

    // Removes the metadata from the card (the workers call it when "removeOSXGarbage" is on).
    StepOutcome cleanDrive(const QString& root, int side) override;
    bool disableSpotlight(const QString& root);
    bool spotlightOffFromCmd(const QString& root);
    bool removeResource(const QString& root);
    bool removeResources(const QString& root);
    // The library's own files on the cards, which the clean-up never removes. Set once, before
    // any sync.
    void setLibraryFilesOnCards(const LibraryFilesOnCards* kept) { kept_ = kept; }

    // The wait after a failed unmount; 10 seconds unless a test shortens it.
    void setEjectRetryWait(std::chrono::milliseconds wait) { ejectRetryWait_ = wait; }
    static constexpr int kEjectAttempts = 11;

private:
    // Whether the root is one the clean-up and the record may touch: absolute, clean and a
    // mounted volume. Logs why not.
    bool isCardRoot(const QString& root, const char* what) const;
    // The root as a path the system can be handed; shows the critical alert when it cannot be.
    bool encodable(const QString& root);
    // Sleeps the retry wait; a quit (the queues refusing new work) ends it early.
    void waitBeforeRetry() const;

    core::AppContext& ctx_;
    player::Drives& drives_;
    player::mtp::MtpStorages& mtpStorages_;
    platform::VolumeEjector& ejector_;
    std::chrono::milliseconds ejectRetryWait_{10000};
    const LibraryFilesOnCards* kept_ = nullptr;
};

} // namespace syncengine
