#pragma once
// A context, the simulated player in the client's place and the MTP transport on top, with
// timings shrunk so that retries and pauses take moments.

#include "player/mtp/mtplisting.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "simplayer.h"
#include "support/qtprint.h"
#include "support/testhome.h"

#include <QCoreApplication>

#include <atomic>

namespace mtptest {

class FakeReset : public player::mtp::DapConnectionReset {
public:
    void rebootDapConnection() override { ++calls; }
    std::atomic<int> calls{0};
};

inline player::mtp::MtpTiming fastTiming() {
    return {.cycle = 0.05,
            .pauseAfterTimeout = 0.01,
            .pauseAfterGiveUp = 0.01,
            .pauseBeforeRetry = 0.01,
            .timeoutGrowth = 0.25,
            .timeoutGrowthLimit = 1.0,
            .copyPushWindow = 0.8,
            .copyPush = 1.0,
            // The limits below end a client that hangs; one that answers must never reach them,
            // also when a loaded machine takes a second to start the sanitized simulator.
            .quickLimit = 3.0,
            .terminateGrace = 1.0,
            .storageCache = 15.0,
            .listingSlotWait = 0.3,
            .listingSilence = 3.0,
            .progressInterval = 0.0};
}

struct MtpFixture {
    explicit MtpFixture(player::mtp::MtpTiming timing = fastTiming())
        : shared(sim.clientFolder(), timing), runner(*tc.ctx, shared, &reset),
          storages(*tc.ctx, shared, runner), listing(*tc.ctx, shared, storages) {
        sim.addStorage(QStringLiteral("int"), 65537, QStringLiteral("Phone"),
                       QStringLiteral("Internal shared storage"), 1000000);
    }
    ~MtpFixture() {
        // Blocks a command queued for the main thread name the fake interface (a wait cut short
        // leaves them behind): they run while it exists, not in the next test.
        tc.ctx->queues().mtp().sync([] {});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    testsupport::TestContext tc;
    SimPlayer sim;
    FakeReset reset;
    player::mtp::MtpShared shared;
    player::mtp::MtpRunner runner;
    player::mtp::MtpStorages storages;
    player::mtp::MtpDirectoryListing listing;
};

} // namespace mtptest
