// What the application joins to the sync: the end of a size calculation reaches the GO button the
// sync engine keeps and the sort table of the settings window.

#include "app/services.h"
#include "platform/mainthread.h"
#include "support/testhome.h"

#include <gtest/gtest.h>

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

    const syncengine::SizeHooks& hooks = services.sizeCalculation().hooks();
    ASSERT_TRUE(hooks.updateGoButtonWith);
    ASSERT_TRUE(hooks.bindTableView);
    hooks.updateGoButtonWith(QStringLiteral("GO"), false, true, QStringLiteral("Done calculating sizes"));
    hooks.bindTableView();
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&t] { return t.ui.control(QStringLiteral("actionButton"), QStringLiteral("enabled")).toBool(); }));
    EXPECT_EQ(t.ui.control(QStringLiteral("actionButton"), QStringLiteral("title")).toString(),
              QStringLiteral("GO"));
    EXPECT_EQ(reloaded, 1);
    EXPECT_TRUE(services.shutDown());
}
