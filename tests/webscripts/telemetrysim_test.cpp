// The telemetry through the application's wiring, with the simulated MTP player: every storage
// read reports its listing, and a storage the service names in a forced reply becomes card 1
// with the capacity the player gives for it.

#include "app/wiring/services.h"
#include "simplayer.h"
#include "webfixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(TelemetryWiring, AStorageTheServiceNamesBecomesCardOneWithItsCapacity) {
    mtptest::SimPlayer sim;
    sim.addStorage(QStringLiteral("int"), 65537, QStringLiteral("Phone"), QStringLiteral("Internal shared storage"),
                   1000000);
    sim.addStorage(QStringLiteral("sd"), 131073, QStringLiteral("Card"), QStringLiteral("SD card"), 2000000);
    testsupport::LocalWebServer server;
    testsupport::TestContext t(webscriptstest::launchFor(server));
    server.serve(QStringLiteral("/_db/quiven/telemetry.php"), 200, "FOUND\nSD card\n");
    t.ctx->settings().set(core::keys::Mtpdevice, true);
    app::ServicesOptions shell;
    shell.mtpClientFolder = sim.clientFolder();
    app::Services services(*t.ctx, shell);

    // A read reports its listing without force: nothing is bound.
    ASSERT_TRUE(services.mtpStorages().getMTPStorages());
    t.ctx->queues().dwnld().sync([] {});
    ASSERT_GE(server.hits(QStringLiteral("/_db/quiven/telemetry.php")), 1);
    EXPECT_TRUE(t.ctx->settings().get(core::keys::Card1MTPName).isEmpty());
    EXPECT_TRUE(server.targets().at(0).contains(QStringLiteral("131073+volume%3A+Card%2C+description%3A+SD+card")))
        << server.targets().at(0).toStdString();

    const QString listing = services.mtpStorages().getMTPDevices().text;
    services.webServices().sendTelemetry(listing, true);
    t.ctx->queues().dwnld().sync([] {});
    EXPECT_EQ(t.ctx->settings().get(core::keys::Card1MTPName), QStringLiteral("SD card"));
    EXPECT_EQ(t.ctx->settings().get(core::keys::Card1DriveSize), 2000000);
    EXPECT_TRUE(services.shutDown());
    // The transport hands the main thread work that names this test's interface (the end of every
    // command hides the copy's progress bar), and a quit whose queues are already idle turns no
    // event loop: the work runs now, while the interface exists, not in the next test.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
