#pragma once
// A StatusNotifierWatcher with a host registered, as a panel brings to the session bus, on a
// connection of its own: started when the test says (a panel starting after the program), it lists
// the items offered to it and clicks them as a host does.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariant>

namespace testsupport {

class SniWatcher : public QObject {
    Q_OBJECT
public:
    // On the bus at the address ("" for the session bus of this process).
    explicit SniWatcher(const QString& busAddress = {});
    ~SniWatcher() override;

    // Takes the watcher's name and registers its host: answers what went wrong, or "".
    QString start();
    // The items offered, as they were offered (a bus name, or a path on the caller's connection).
    const QStringList& items() const { return items_; }
    // The bus name an item offered lives at.
    QString serviceOf(const QString& item) const;
    // A host's call on an item: "Activate", "ContextMenu" (x, y). Answers the error, or "".
    QString click(const QString& item, const QString& method, int x, int y);
    // A property of an item, as a host reads it.
    QVariant property(const QString& item, const QString& name);

    QDBusConnection connection() const { return bus_; }
    // Offers taken and forgotten, as by a watcher that is not ready yet.
    int offersToDrop = 0;

    // The watcher's face on the bus.
    void registerItem(const QString& service, const QDBusMessage& message);

signals:
    void itemRegistered(const QString& item);

private:
    QString name_;
    QDBusConnection bus_;
    QStringList items_;
    QStringList senders_;
};

class SniWatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ version)
public:
    explicit SniWatcherAdaptor(SniWatcher* watcher) : QDBusAbstractAdaptor(watcher), watcher_(watcher) {}
    QStringList items() const { return watcher_->items(); }
    bool hostRegistered() const { return true; }
    int version() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        watcher_->registerItem(service, message);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    SniWatcher* watcher_;
};

} // namespace testsupport
