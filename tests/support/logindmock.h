#pragma once
// logind for tests: python3-dbusmock's logind template on a private system bus of the test's own
// (see udisksmock.h), so the sleep inhibitor of a sync is taken and given back over D-Bus as on a
// desktop. inhibitors() lists what logind holds, as "what who why mode".

#include "support/udisksmock.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

class LogindMock {
public:
    // On a private system bus of its own.
    LogindMock();
    // On a bus already there (the UDisks2 stand-in's), so both services share the system bus.
    explicit LogindMock(const QString& busAddress);
    ~LogindMock();
    LogindMock(const LogindMock&) = delete;
    LogindMock& operator=(const LogindMock&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& address() const { return address_; }
    // A connection of this process to the private bus.
    QDBusConnection connection() const;
    QStringList inhibitors() const;

private:
    void start();

    std::unique_ptr<PrivateSystemBus> bus_;
    QString address_;
    QProcess mock_;
    QString connection_;
    QString error_;
};

} // namespace testsupport
