#pragma once
// The record of what the player holds now, taken at every sync before anything changes: every
// file and folder of a mounted card (a walk of the whole card), or of the side's MTP storage (its
// recursive listing), entered into the side's database as present on the player, with its size,
// date and folder flag. The library scan fills the other half of the same rows meanwhile.
//
// A scan that could not see the whole player never passes for a scan of an emptier one: every
// library track would then be marked for copying and sent again, and the empty-folder pass would
// take a partly read folder for an empty one. So a card that is not mounted, cannot be walked or
// goes away during the walk, a player without storages and a listing that did not end well all
// stop the sync, with a line in the log window, and leave no row behind.
//
// Runs on the caller's queue (the side's scan queue) and answers how it ended. It waits for the
// main thread only for the MTP count-drop question and the settings save, and nothing there waits
// for a scan without a limit; its pause waits on a timer of the main loop, in slices that heed a
// stop request.

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "sync/stepoutcome.h"
#include "sync/syncports.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace player {
class Drives;
namespace mtp {
class MtpShared;
class MtpStorages;
class MtpDirectoryListing;
} // namespace mtp
} // namespace player

namespace syncengine {

class PlayerScan final : public PlayerScanPort {
public:
    // The time-remaining text of a loop after `elapsed` seconds with done of total bytes handled.
    using RemainingTimeText =
        std::function<QString(double elapsed, qint64 done, qint64 total, bool detailed, bool addOneSecond)>;

    PlayerScan(core::AppContext& ctx, core::SideDatabases& databases, player::Drives& drives,
               player::mtp::MtpShared& mtpShared, player::mtp::MtpStorages& mtpStorages,
               player::mtp::MtpDirectoryListing& mtpListing, RemainingTimeText remainingTimeText);

    // The entry the card workers call: the MTP scan in MTP mode, else the scan of the mounted card
    // at `drive`. onSide chooses the controls that show the progress, withSide the database.
    StepOutcome buildDatabaseFromDrive(const QString& drive, int onSide, int withSide) override;
    StepOutcome buildDatabaseFromPhysicalDrive(const QString& drive, int onSide, int withSide);
    // The storage is the side's "card1MTPName" or "card2MTPName"; `drive` is not used.
    StepOutcome buildDatabaseFromMTPDrive(const QString& drive, int onSide, int withSide);

    // The text the log window shows when a scan cannot read the player.
    static QString unreadableText(const QString& where, const QString& why);

    // Rows are written in batches of this many, or older than the age, whichever comes first.
    static constexpr int kBatchRows = 4096;
    static constexpr std::chrono::milliseconds kBatchAge{100};

    // For tests: called on the scan's thread after each entry of a card has been handled, with the
    // count so far; and when a pause begins.
    void setEntryHook(std::function<void(qint64 entries)> hook) { entryHook_ = std::move(hook); }
    void setPauseHook(std::function<void()> hook) { pauseHook_ = std::move(hook); }
    // The pauses the card scans have taken so far.
    int pausesTaken() const { return pauses_.load(); }

private:
    class RowBatch;
    StepOutcome halt(const QString& where, const QString& why, bool emptyBoth);
    // One pause, as the slow-machine setting asks; false when a stop request ended it.
    bool pause(float seconds);

    core::AppContext& ctx_;
    core::SideDatabases& databases_;
    player::Drives& drives_;
    player::mtp::MtpShared& mtpShared_;
    player::mtp::MtpStorages& mtpStorages_;
    player::mtp::MtpDirectoryListing& mtpListing_;
    RemainingTimeText remainingTimeText_;
    std::function<void(qint64)> entryHook_;
    std::function<void()> pauseHook_;
    std::atomic<int> pauses_{0};
};

} // namespace syncengine
