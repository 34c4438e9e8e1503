// What the application joins between the size calculation and the sync start: GO waits while a
// calculation is asked for, not only once it marks the sizes as calculating.

#include "app/wiring/services.h"
#include "support/testhome.h"
#include "sync/sizecalculation.h"
#include "sync/syncengine.h"

#include <gtest/gtest.h>

TEST(SizesWiring, GoWaitsForACalculationThatIsAskedForButNotYetRunning) {
    testsupport::TestContext t;
    app::Services services(*t.ctx);
    core::SyncState& state = t.ctx->syncState();
    // The request's timer runs for seconds; the test never turns the main loop, so it stays pending.
    services.sizeCalculation().calculateAllSizes();
    ASSERT_TRUE(services.sizeCalculation().busy());
    ASSERT_FALSE(state.sizesCalculating().load());

    services.syncEngine().getiTunesData();
    EXPECT_FALSE(services.syncEngine().syncInFlight());
    EXPECT_FALSE(state.isSyncing());
    EXPECT_TRUE(services.shutDown());
}
