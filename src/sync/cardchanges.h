#pragma once
// Carrying out the changes marked in a side database on the card: moves, deletes, copies and the
// removal of empty folders. Each loop is one unit of work on the side database's queue, every
// statement on that unit's connection, and steps its rows one at a time; a stop request is
// honoured between two items, the dry run ("trialrun") shows everything and changes nothing.
// One file per kind of change: cardmoves.cpp, carddeletes.cpp, cardcopies.cpp and
// cardfolderremovals.cpp; what their loops share is in cardchanges.cpp (the row loop, the card's
// file layer, the display) and cardloop.h (the rows' totals and path texts).
//
// On a mounted card every change goes through the path guard taken when the loop begins, so a
// card pulled or swapped mid-loop is never written through its old path: the first change that
// finds it gone is reported once (as ENODEV, which halts the sync) and the loop ends. Before the
// first change the loop asks whether the card at the root is the one chosen for the side.
// Over MTP the paths must lie on the side's storage and the changes go to the MTP transfers.

#include "core/appcontext.h"
#include "core/sidedatabases.h"
#include "player/picturerefresh.h"
#include "player/playerfiles.h"
#include "sync/cardfilecopy.h"
#include "sync/cardpanel.h"
#include "sync/cardports.h"
#include "sync/libraryfilesoncards.h"
#include "sync/syncports.h"

#include <chrono>
#include <mutex>
#include <functional>

namespace syncengine {

class CardChanges : public CardLoopsPort {
public:
    // `transfers` may be null where there is no MTP player (tests of mounted cards).
    CardChanges(core::AppContext& ctx, core::SideDatabases& databases, CardDrives& drives,
                CardReports& reports, CardFileCopy& fileCopy, player::mtp::MtpFileTransfers* transfers,
                CardMusicAccess& music, player::PictureRefresh& pictures);

    void makeChangesOnDrive(const QString& drive, int onSide, int withSide) override;
    void deleteChangesFromDrive(const QString& drive, int onSide, int withSide) override;
    void copyChangesToDrive(const QString& drive, int onSide, int withSide) override;
    void deleteDirectoryChangesFromDrive(const QString& drive, int onSide, int withSide) override;
    // Also tells the library's files on the cards that a sync begins.
    void newSync() override;
    // cardoutcomes.cpp.
    void changesBegin(const QString& drive, int side) override;
    void changesEnded(const QString& drive, int side) override;
    void changesRedone(const QString& drive, int side) override;
    // The library's own files on the cards: no change of a mounted card's loops removes, moves
    // away or writes over one. Set once, before any sync.
    void setLibraryFilesOnCards(LibraryFilesOnCards* kept) { kept_ = kept; }

    // Free space is read once and then estimated; it is read again when the estimate falls below
    // a file's size and this margin (statvfs on the card's driver costs as much as a small file).
    static constexpr qint64 kFreeSpaceMargin = qint64(64) << 20;

    // The path the album art of a source is looked for at: the art folder, the source's artist
    // and album folders, "folder.jpg". Empty for a source of fewer than three components.
    static QString albumArtPath(const QString& artFolder, const QString& source);

private:
    // The copy loop's state and its steps, one file at a time (cardcopies.cpp).
    class CopyLoop;

    // The refresh gate of the time-remaining text: never in a loop's first 2 seconds, at most
    // once a second afterwards.
    struct RemainingGate {
        using Clock = std::chrono::steady_clock;
        Clock::time_point start = Clock::now();
        Clock::time_point last = start;
        bool due();
    };

    bool flag(const core::FlagKey& key) const;
    bool mustStop() const;
    // The loop of the moves, deletes and folder removals, inside their unit on the side's queue:
    // the rows `list` selects for `pattern`, one item at a time. A stop request ends it between
    // two items (logged with `stopLog`); each item moves the bar one step of `total` before
    // `item` does its work (with the item's number from 1), and the time-remaining text follows.
    // `item` returns false to end the loop (the card has gone). True when a stop ended it.
    bool stepRows(platform::SqliteConnection& db, const QString& list, const QString& pattern, qint64 total,
                  CardRow& o, const QString& stopLog,
                  const std::function<bool(platform::SqliteResult& row, qint64 number)>& item);
    // Whether the card at `drive` is mounted (a player over MTP always counts as there). When it
    // is not: `abortLog` is logged with the drive and the phase's work is reported as not made.
    bool cardConnected(const QString& drive, int side, bool mtp, const QString& abortLog,
                       const QString& phase);
    // The file layer of a mounted card for changes: nullptr when the card at the root is not the
    // chosen one (then reported, which halts the sync).
    std::unique_ptr<CardFiles> openCard(int side, const QString& root);
    // Makes the folder and every missing folder above it, below the root.
    int makeFolders(CardFiles& files, const QString& folder, QString* lastMade);
    void driveGone(int error, const QString& operation);
    // An MTP copy or delete that did not get done, reported in the words its outcome calls for;
    // a stop is no error. `verb`: "copy" or "delete". Answers whether it got done.
    bool reportMtpOutcome(player::mtp::MtpTransferOutcome outcome, const QString& verb,
                          const QString& operation);
    // A card not there when a phase of its work begins: one error, naming the card and phase.
    void cardNotConnected(const QString& drive, int side, const QString& phase);
    // Deletes one file (or, with folder, one empty folder) of the player through the side's guard
    // and marks its row off the player. False when the card has gone: the loop ends.
    bool removeFromPlayer(CardFiles* files, const player::SideGuard& mtpGuard, bool mtp, const QString& path,
                          int withSide, platform::SqliteConnection& db, bool folder);
    void showRemaining(CardRow& o, RemainingGate& gate, qint64 done, qint64 total);
    void endDisplay(CardRow& o, bool updating, double value, double maximum);
    // The pictures rebuilt after what the loop has shown.
    void updateDapIcon(const CardRow& o);
    // A track meant for the card and not on it, as its row says.
    struct Unplaced {
        QString source, path, name;
    };
    // What the card holds of the library's tracks, by source, as the side's rows say; none when
    // they hold no library row of the card at all (a stop emptied them). With `unplaced`, the
    // tracks meant for the card that are not on it, whose music could be read, are added there.
    // With `changesSince`, the count of the rows the side's connection has written as of an
    // earlier read: when it is still the same, the placements are not read again (none is
    // answered: that read's stand) and it is set to the count now.
    std::optional<core::TrackOutcomes::Placements> readPlacements(const QString& drive, int side,
                                                                  QList<Unplaced>* unplaced, qint64* changesSince);
    // A stop empties both sides' databases, whichever card's loop met it: the record of each card
    // whose changes are still under way takes what it holds from the rows first, or it would fall
    // back on what the card held before this sync moved or deleted anything.
    void endChangesBeforeEmptying();

    core::AppContext& ctx_;
    core::SideDatabases& databases_;
    CardDrives& drives_;
    CardReports& reports_;
    CardFileCopy& fileCopy_;
    player::mtp::MtpFileTransfers* transfers_;
    CardMusicAccess& music_;
    player::PictureRefresh& pictures_;
    LibraryFilesOnCards* kept_ = nullptr;
    // The roots of the cards whose changes began, for endChangesBeforeEmptying on either worker.
    std::mutex changingMutex_;
    QString changingRoots_[2];
    // The rows each side's connection had written as its changes began.
    qint64 changesAtBegin_[2] = {-1, -1};
};

} // namespace syncengine
