// The program's quit with work still queued and the log window open.

#include "app/log/logwindow.h"
#include "app/wiring/services.h"
#include "core/log.h"
#include "platform/mainthread.h"
#include "support/testhome.h"

#include <gtest/gtest.h>

namespace {
// The quit ends the main thread's answering; the next test gets it back.
struct QuitPlayed {
    ~QuitPlayed() { platform::setMainLoopEnded(false); }
};
} // namespace

TEST(Quit, QueuedWorkFinishesFirstThenTheLogWindowIsLetGo) {
    testsupport::TestContext t;
    QuitPlayed played;
    core::AppContext& ctx = *t.ctx;
    app::Services services(ctx);
    auto window = std::make_unique<app::LogWindow>();
    ctx.setLogWindow(window.get());
    std::atomic<int> saved{-1};
    ASSERT_TRUE(ctx.queues().task1().async([&] {
        core::LogToWindow(ctx.logWindow(), QStringLiteral("last line"));
        saved = ctx.settings().saveDef() ? 1 : 0;
    }));

    services.shutDown();
    EXPECT_EQ(saved.load(), 1);
    EXPECT_EQ(window->lines(), QStringList{QStringLiteral("last line")});
    // The window may go before the services and the context: nothing holds it any more.
    EXPECT_EQ(ctx.logWindow(), nullptr);
    window.reset();
    core::LogToWindow(ctx.logWindow(), QStringLiteral("after the window went"));
    EXPECT_TRUE(ctx.queues().tornDown());
}
