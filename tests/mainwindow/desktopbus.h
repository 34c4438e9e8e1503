#pragma once
// A private session bus for one test, with what the desktop would answer on it: the notification
// server (python3-dbusmock's notification_daemon template) and a listener for the launcher
// entry's signals.

#include "support/udisksmock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QVariantMap>

#include <memory>

namespace mainwindowtest {

struct LauncherUpdate {
    QString uri;
    double progress = -1;
    bool visible = false;
};

class LauncherListener : public QObject {
    Q_OBJECT
public:
    explicit LauncherListener(QDBusConnection bus);
    QList<LauncherUpdate> updates;

private slots:
    void update(const QDBusMessage& message);
};

// A Notify call the notification server (python3-dbusmock's template) received.
struct Notification {
    QString title, body;
    QVariantMap hints;
};
// The Notify calls the server on this bus received, in order.
QList<Notification> notificationsOn(QDBusConnection bus);

class DesktopBus {
public:
    // withNotifications: also start the notification server.
    explicit DesktopBus(bool withNotifications);
    ~DesktopBus();

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    QDBusConnection connection() const;
    // A second connection, as another program on the desktop has.
    QDBusConnection otherConnection() const;
    using Notification = mainwindowtest::Notification;
    // The Notify calls the server received: title, body and hints.
    QList<Notification> notifications() const { return notificationsOn(connection()); }

private:
    testsupport::PrivateSystemBus bus_;
    QProcess mock_;
    QString name_;
    QString error_;
};

} // namespace mainwindowtest
