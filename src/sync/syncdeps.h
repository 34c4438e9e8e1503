#pragma once
// What the parts of the sync engine share: the context, the side databases and the library it
// calls directly, the ports through which it drives every phase, its waits, and the observer that
// hears each phase of a card begin.

#include "sync/syncports.h"

#include <chrono>
#include <functional>

namespace core {
class AppContext;
class SideDatabases;
} // namespace core

namespace library {
class Library;
class SyncScans;
} // namespace library

namespace player {
class SideRoots;
}

namespace player::mtp {
class MtpStorages;
}

namespace syncengine {

enum class SyncPhase {
    LibraryScans, // the library and additional-folder scans
    CardScan,
    Marking,
    Permission, // the change summary and the question
    Moves,
    Deletes,
    Copies,
    EmptyFolders,
    Playlists,
    MtpBatch,
    Finish, // clean-up and free-space record
    Eject,
    WaitForCard, // the card-reader swap asks for the next card
};

QString phaseName(SyncPhase phase);

// Called on the worker that begins the phase, before it begins. Side 0 for the library scans.
using PhaseObserver = std::function<void(int side, SyncPhase phase)>;

// The waits of a sync, shortened by the tests.
struct SyncTiming {
    std::chrono::milliseconds sizesRetry{5000}; // a start put off while the sizes are calculated
    std::chrono::milliseconds stopWait{1000};   // each of the stop's waits for the card workers
    std::chrono::milliseconds cardPoll{3000};   // the card-reader swap between two mount tests
    std::chrono::milliseconds cardSettle{500};  // the card-reader swap once a card has come
    std::chrono::milliseconds clearBars{3000};  // the end of a sync, until the bars go
    std::chrono::milliseconds orderOut{500};    // the end of a sync, until the window goes
    std::chrono::milliseconds exportPoll{250};  // how often the export wait looks for a quit
};

struct SyncPorts {
    player::SideRoots& names;
    DriveAccessPort& drives;
    library::SyncScans& libraryScan;
    PlayerScanPort& playerScan;
    ChangePlanPort& changes;
    CardLoopsPort& cardChanges;
    PlaylistPort& playlists;
    MtpBatchPort& mtpBatch;
    CardFinishPort& finish;
    PowerPort& power;
    ShellPort& shell;
    MusicAccessPort& music;
};

struct SyncDeps {
    core::AppContext& ctx;
    core::SideDatabases& databases;
    library::Library& library;
    player::mtp::MtpStorages& storages;
    SyncPorts ports;
    SyncTiming timing = {};
    PhaseObserver observer = {};
    // Whether a size calculation is asked for, queued or running. A queued one has not yet marked
    // the sizes as calculating; a sync that starts under it would find the mark set at its first
    // check. Unset: only the mark counts.
    std::function<bool()> sizesBusy = {};
};

} // namespace syncengine
