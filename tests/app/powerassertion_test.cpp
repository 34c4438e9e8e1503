// The sleep inhibitor of a sync, taken from and given back to logind (python3-dbusmock's logind
// on a private system bus).

#include "services/powerassertion.h"
#include "support/logindmock.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

bool waitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TEST(PowerAssertion, HeldFromLogindUntilGivenBack) {
    testsupport::LogindMock logind;
    ASSERT_TRUE(logind.ok()) << logind.error().toStdString();
    app::LogindInhibitor inhibitor([&logind] { return logind.address(); });
    // Taken by a sync worker, not the main thread; a second take while held takes nothing more.
    std::thread worker([&] {
        inhibitor.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));
        inhibitor.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));
    });
    worker.join();
    EXPECT_TRUE(inhibitor.held());
    EXPECT_EQ(logind.inhibitors(),
              QStringList{QStringLiteral("idle:sleep Quiven Syncing files to DAP block")});

    inhibitor.deassertPowerRequirement();
    EXPECT_FALSE(inhibitor.held());
    EXPECT_TRUE(waitFor([&] { return logind.inhibitors().isEmpty(); }))
        << logind.inhibitors().join(',').toStdString();
    inhibitor.deassertPowerRequirement();
}

TEST(PowerAssertion, WithoutLogindTheSyncGoesOn) {
    // A system bus without logind, and no bus at all.
    testsupport::PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error().toStdString();
    app::LogindInhibitor noLogind([&bus] { return bus.address(); });
    noLogind.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));
    EXPECT_FALSE(noLogind.held());
    app::LogindInhibitor noBus([] { return QStringLiteral("unix:path=/nonexistent/bus"); });
    noBus.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));
    EXPECT_FALSE(noBus.held());
    noBus.deassertPowerRequirement();
}
