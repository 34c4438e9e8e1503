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
#include <functional>

namespace mtptest {

class FakeReset : public player::mtp::DapConnectionReset {
public:
    void rebootDapConnection() override {
        const int n = ++calls;
        if (then)
            then(n);
    }
    std::atomic<int> calls{0};
    // Called with the number of resets so far, on the runner's queue, before its next attempt.
    std::function<void(int)> then;
};

// Every command line hangs, until the test configures the simulator anew (a client already hung
// stays so). A schedule of hung lines by number ("hang=1,2") cannot say which attempt hangs: a
// short limit may end a client before it has come to its first line (a sanitized simulator on a
// busy machine takes seconds to start), and that run logs no line, so a later one takes its
// number. Tests release the hang at a point of the runner's, such as its reset after a timeout.
inline QString hangEveryLine() {
    QStringList n;
    for (int i = 1; i <= 200; ++i)
        n << QString::number(i);
    return QStringLiteral("hang=") + n.join(QLatin1Char(','));
}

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
            // also when a loaded machine takes seconds to start the sanitized simulator (3 s for
            // the quick runner was once not enough). A test of the quick runner's own limit
            // shrinks it for itself.
            .quickLimit = 30.0,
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
