#pragma once
// logind for tests: python3-dbusmock's logind template on a private system bus of the test's own
// (see udisksmock.h), so the sleep inhibitor of a sync is taken and given back over D-Bus as on a
// desktop. inhibitors() lists what logind holds, as "what who why mode".

#include "support/udisksmock.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class LogindMock {
public:
    LogindMock();
    ~LogindMock();
    LogindMock(const LogindMock&) = delete;
    LogindMock& operator=(const LogindMock&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& address() const { return bus_.address(); }
    // A connection of this process to the private bus.
    QDBusConnection connection() const;
    QStringList inhibitors() const;

private:
    PrivateSystemBus bus_;
    QProcess mock_;
    QString connection_;
    QString error_;
};

} // namespace testsupport
