// The sleep inhibitor of a sync, taken from and given back to logind (python3-dbusmock's logind
// on a bus of the test's own).

#include "app/powerassertion.h"
#include "support/dbusmock.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The inhibitors logind holds, as "what who why mode".
QStringList inhibitors(const QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = bus.call(call);
    QStringList out;
    if (reply.arguments().isEmpty())
        return {QStringLiteral("no answer: ") + reply.errorMessage()};
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        out << QStringList{what, who, why, mode}.join(QLatin1Char(' '));
    }
    list.endArray();
    return out;
}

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
    QUIVEN_REQUIRE_DBUSMOCK();
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why().toStdString();
    testsupport::DbusMock logind(bus, QStringLiteral("logind"));
    ASSERT_TRUE(logind.ok()) << logind.why().toStdString();
    const QDBusConnection connection = bus.connection();

    app::LogindInhibitor inhibitor([&bus] { return bus.connection(); });
    // Taken by a sync worker, not the main thread.
    std::thread worker([&] {
        inhibitor.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));
        inhibitor.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));
    });
    worker.join();
    EXPECT_TRUE(inhibitor.held());
    EXPECT_EQ(inhibitors(connection),
              QStringList{QStringLiteral("idle:sleep Quiven Syncing files to DAP block")});

    inhibitor.deassertPowerRequirement();
    EXPECT_FALSE(inhibitor.held());
    EXPECT_TRUE(waitFor([&] { return inhibitors(connection).isEmpty(); }))
        << inhibitors(connection).join(',').toStdString();
    inhibitor.deassertPowerRequirement();
}

TEST(PowerAssertion, WithoutLogindTheSyncGoesOn) {
    QUIVEN_REQUIRE_DBUSMOCK();
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why().toStdString();
    // A bus without logind, and no bus at all.
    app::LogindInhibitor noLogind([&bus] { return bus.connection(); });
    noLogind.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));
    EXPECT_FALSE(noLogind.held());
    app::LogindInhibitor noBus([] {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                             QStringLiteral("none"));
    });
    noBus.assertPowerRequirement(QStringLiteral("Syncing files to DAP"));
    EXPECT_FALSE(noBus.held());
    noBus.deassertPowerRequirement();
}
