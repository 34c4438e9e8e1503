#pragma once
// Card-reader mode: the player's two cards synced one after the other through one card reader.
// The worker scans the library once, asks for card 1 with a sheet on the main window ("Switch
// drives!") and polls until it is mounted, scans, asks and changes it, ejects it, asks for card 2
// the same way and does card 2. An e-mail goes out through the user's switch script each time a
// card is asked for.
//
// When both cards carry the same volume name their roots are equal, and a mount test alone would
// take card 1 still in the reader (its eject refused) for card 2, whose sync would then delete
// card 1's music. Card 2 therefore counts only as a new mount at that root.

#include "sync/syncdeps.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace syncengine {

class CardWorkers;

class CardReaderSwap {
public:
    CardReaderSwap(SyncDeps& deps, CardWorkers& workers);

    // The worker, on "task2".
    void cardReaderSwapTask();

    // The prompt for a card (main thread): the switch e-mail, then the sheet.
    void promptForSide(int side);
    // Puts up the sheet asking for the card unless an MTP batch runs, a sheet is up already, or
    // the card is there (main thread). Clears the stop request, as a card taken out may have
    // raised one that must not end the sync.
    void waitForDrive(int side, const QString& message);
    // The text of the prompt for a card; while the other card of the sync is in the reader, a
    // sentence naming both follows.
    QString promptMessage(int side);
    // Where the cards stand while a card's turn runs and that card is not in the reader: which
    // card is in instead and which is wanted. Empty when the wanted card is in, or outside a turn.
    // For the alert of a halt (a card pulled mid-turn); any thread.
    QString readerNote();

    // Whether the side's card is in the reader: mounted, and for card 2 under the same root as
    // card 1 another mount than the one card 1 was synced on.
    bool cardPresent(int side);

private:
    // Polls until the card is present or a stop is requested. When what the reader holds changes
    // meanwhile (the wrong card comes back, or goes), the sheet is put up again with the text that
    // says so.
    void waitUntilPresent(int side, const QString& logLine);
    // The sentence naming the card in the reader and the card wanted, when the other card of the
    // sync is in instead of the wanted one; empty otherwise.
    QString wrongCardNote(int wanted);
    QString cardName(int side);
    // Puts up the "Switch drives!" sheet with the message (main thread).
    void beginDriveSheet(const QString& message);
    void endDriveSheet();
    void forgetDriveSheet();
    // The end of a swap stopped while waiting for a card.
    void stopWhileWaiting();
    void sleep(std::chrono::milliseconds duration);

    SyncDeps& deps_;
    CardWorkers& workers_;
    // The sheet now up; main thread only.
    quint64 driveSheet_ = 0;
    // The mount card 1 was synced on, when its root is card 2's too.
    std::optional<quint64> card1Mount_;
    std::atomic<bool> card1MountKnown_{false};
    // The card whose turn runs (scan to eject), 0 between turns.
    std::atomic<int> turn_{0};
    // The message of the sheet now up; main thread only.
    QString sheetMessage_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace syncengine
