// Quitting while the known-player list is still being fetched.

#include "app/wiring/services.h"
#include "playersfixture.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

// Two list downloads and one image download start against a server that holds back its answer to
// the list. Once the first request has arrived, the services are torn down. The list must not be
// asked for again, the image not at all, and no list file may appear.
TEST(PlayersAtQuit, AHangingListDownloadDoesNotHoldTheQuit) {
    testsupport::LocalWebServer server;
    const QString list = QStringLiteral("/_db/quiven/knowndaps5x.plist");
    server.serve(list, testsupport::LocalWebServer::Reply{200, {}, true});
    testsupport::TestContext tc(players::launchFor(server));
    auto services = std::make_unique<app::Services>(*tc.ctx);
    services->knownPlayers().downloadDapList();
    services->knownPlayers().downloadDapList();
    services->knownPlayers().downloadImageForDAP(QStringLiteral("Late.1.2.png"));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return server.hits(list) == 1; }));

    services->shutDown();
    services.reset();
    // Delivers events still posted after the teardown, so that late work shows in the checks
    // below.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(server.hits(list), 1);
    EXPECT_EQ(server.hits(QStringLiteral("/_db/quiven/daps/Late.1.2.png")), 0);
    EXPECT_FALSE(QFile::exists(tc.ctx->locations().applicationSupport() + QStringLiteral("/daplist.plist")));
}
