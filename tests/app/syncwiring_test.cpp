// What the application joins to the sync: the end of a size calculation reaches the GO button the
// sync engine keeps and the sort table of the settings window; a batch of MTP commands that did not
// run counts against the sync; the question's stop reaches the engine only while it exists.

#include "app/wiring/services.h"
#include "app/wiring/syncadapters.h"
#include "platform/mainthread.h"
#include "support/testhome.h"

#include <gtest/gtest.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace syncwiringtest {

namespace {
struct QuitPlayed {
    ~QuitPlayed() { platform::setMainLoopEnded(false); }
};
} // namespace

TEST(SyncWiring, TheEndOfASizeCalculationReachesTheGoButtonAndTheSortTable) {
    testsupport::TestContext t;
    QuitPlayed played;
    app::Services services(*t.ctx);
    t.ctx->syncState().sizesReady().store(true);
    int reloaded = 0;
    QObject::connect(&services.sortOrderTables(), &media::SortOrderTables::playlistsReloaded,
                     [&reloaded] { ++reloaded; });

    // What the end of a calculation calls: the GO it was attached to and its main window.
    const syncengine::SizeCalculation& sizes = services.sizeCalculation();
    t.ctx->board().setGo(QStringLiteral("STOP"), false);
    t.ctx->board().setGoEnabled(false); // as a size calculation leaves it
    sizes.goButton().updateGoButtonWith(QStringLiteral("GO"), false, true,
                                        QStringLiteral("Done calculating sizes"));
    sizes.window().bindTableView();
    EXPECT_TRUE(t.ctx->board().snapshot().go.enabled);
    EXPECT_EQ(t.ctx->board().snapshot().go.title, QStringLiteral("GO"));
    EXPECT_EQ(reloaded, 1);
    EXPECT_TRUE(services.shutDown());
}

TEST(SyncWiring, AnMtpBatchThatDidNotRunIsAnErrorOfTheSync) {
    struct Case {
        const char* what;
        bool batchMode;
        int errors;
    };
    const Case cases[] = {
        {"batch mode off: nothing to run", false, 0},
        {"no client to run the batch with", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TestContext t;
        core::AppContext& ctx = *t.ctx;
        ctx.settings().set(core::keys::Mtpdevice, true);
        ctx.settings().set(core::keys::BatchMTPCommands, c.batchMode);
        player::mtp::MtpShared shared{QString()};
        player::mtp::MtpRunner runner(ctx, shared, nullptr);
        player::mtp::NoBatchMusic noMusic;
        player::mtp::MtpBatch batch(ctx, shared, runner, noMusic);
        app::MtpBatchAdapter port(ctx, batch);
        port.executeCachedMTP();
        EXPECT_EQ(ctx.syncState().syncErrorCount().load(), c.errors);
        EXPECT_EQ(t.ui.logLines().contains(
                      QStringLiteral("The batch of commands for the player did not run to its end.")),
                  c.errors > 0);
        EXPECT_FALSE(ctx.syncState().mtpBatchBusy().load());
    }
}

// The question's stop runs on the "stats" queue, possibly after the engine has gone: once cut off,
// the forwarder only raises the stop request.
TEST(SyncWiring, TheQuestionsStopReachesTheEngineUntilItIsCutOff) {
    struct Engine : syncengine::StopSyncPort {
        int stops = 0;
        void stopSync() override { ++stops; }
    };
    testsupport::TestContext t;
    Engine engine;
    app::EngineStop stop(*t.ctx);
    stop.connect(&engine);
    stop.stopSync();
    EXPECT_EQ(engine.stops, 1);
    stop.cutOff();
    t.ctx->syncState().setMustStop(false);
    stop.stopSync();
    EXPECT_EQ(engine.stops, 1);
    EXPECT_TRUE(t.ctx->syncState().mustStop());
}

} // namespace syncwiringtest
