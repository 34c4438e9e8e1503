#pragma once
// A private D-Bus for a test, with python3-dbusmock services on it: a dbus-daemon of the test's
// own, and a mock of a system service (logind, UDisks2, ...) started from a dbusmock template or
// as a bare named object the test fills with AddObject/AddMethods. The code under test reaches the
// bus through connection() (or through DBUS_SYSTEM_BUS_ADDRESS set to address() for a child).
//
//   testsupport::PrivateBus bus;                    // ok() false, why() says why, without D-Bus
//   testsupport::DbusMock logind(bus, "logind");   // the logind template
//   QDBusConnection c = bus.connection();
//
// Both processes end with their objects (and with the test process, by parent-death signal).

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.isEmpty(); }
    const QString& why() const { return why_; }
    const QString& address() const { return address_; }
    // A connection of this process to the bus, under a name of its own.
    QDBusConnection connection() const;

private:
    QProcess daemon_;
    QString address_;
    QString why_;
    QString connectionName_;
};

class DbusMock {
public:
    // A dbusmock template ("logind", "udisks2", ...) on the bus, as a system service; waits until
    // its name is on the bus.
    DbusMock(const PrivateBus& bus, const QString& templateName);
    // A bare mock: one object of the name, path and interface, filled by the test.
    DbusMock(const PrivateBus& bus, const QString& name, const QString& path, const QString& interface);
    ~DbusMock();
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    bool ok() const { return why_.isEmpty(); }
    const QString& why() const { return why_; }

private:
    void start(const PrivateBus& bus, const QStringList& arguments, const QString& busName);

    QProcess process_;
    QString why_;
};

// Whether python3-dbusmock and dbus-daemon are here; empty when they are, else why not.
QString dbusMockUnavailableReason();

// Skips a test that needs them on a developer machine without them; CI (CI=true) must run it.
#define QUIVEN_REQUIRE_DBUSMOCK()                                                                            \
    do {                                                                                                     \
        const QString quivenDbusWhy = testsupport::dbusMockUnavailableReason();                              \
        if (!quivenDbusWhy.isEmpty()) {                                                                      \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                         \
                FAIL() << "D-Bus mocks are required (CI=true): " << quivenDbusWhy.toStdString();             \
            else                                                                                             \
                GTEST_SKIP() << "no D-Bus mocks on this machine: " << quivenDbusWhy.toStdString();           \
        }                                                                                                    \
    } while (0)

} // namespace testsupport
