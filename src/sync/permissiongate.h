#pragma once
// Asking the user before a sync changes the player. From the change totals the gate decides
// whether to ask; when it asks it opens the change preview and the sync worker waits for the
// answer: Continue goes on, Stop (or closing the window) ends the sync. Large copies to an
// Android player switch MTP batch mode on.
//
// The worker never blocks the main thread and the main thread never waits for the worker: the
// preview is posted to the main thread and shown without a nested event loop, and the worker
// waits on a semaphore of its own question in short slices, so a stop raised elsewhere (a card
// lost, a quit, the status menu) ends the wait too.

#include "sync/cardpanel.h"

#include <memory>

namespace core {
class AppContext;
class SideDatabases;
} // namespace core

namespace player {
class DriveNames;
}

namespace syncengine {

class MusicAccessPort;
class StopSyncPort;

class PermissionGate {
public:
    PermissionGate(core::AppContext& ctx, core::SideDatabases& databases, player::DriveNames& drives,
                   std::shared_ptr<StopSyncPort> stopper, MusicAccessPort& music);

    // On a sync worker, after the change summaries of the cards concerned. Returns once the user
    // has answered, the sync was stopped meanwhile, or at once when nothing needs asking; the
    // caller then reads the stop request.
    void askForPermission();

    // The message of a question over these totals, and whether it switches batch mode on; the
    // question is asked on it as it stands.
    struct Question {
        QString message;
        bool switchesBatchOn = false;
    };
    static Question compose(qint64 bytesToCopy, qint64 bytesToMove, qint64 bytesToDelete, bool mtpDevice);

    // The longest the waiting worker goes without looking at the stop request.
    static constexpr int waitSliceMs = 250;

private:
    core::AppContext& ctx_;
    core::SideDatabases& databases_;
    player::DriveNames& drives_;
    std::shared_ptr<StopSyncPort> stopper_;
    MusicAccessPort& music_;
    GuardedHandOver handOver_;
};

} // namespace syncengine
