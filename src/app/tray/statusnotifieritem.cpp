/*
 * Offers the tray icon on the bus and keeps what a host reads from it. The item holds the state
 * (pictures, title, menu exporter) and its adaptor answers the host from that state, so a setter
 * first stores the new value and then signals, and the host reads the value afterwards.
 * registerWithWatcher puts the item on the bus at its first success and makes a new offer at each
 * later call. Clicks come back through the adaptor to the functions in actions_.
 */
#include "app/tray/statusnotifieritem.h"

#include "app/tray/dbusmenu.h"
#include "app/tray/traymenu.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QImage>
#include <QPoint>
#include <QtEndian>

namespace app {

// The order of the fields is the wire format, (iiay); the reading operator below must take them in
// the same order.
QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.argb;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.argb;
    in.endStructure();
    return in;
}

// On the wire (sa(iiay)ss): the pictures go out through the operator for SniPixmap.
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
    out.beginStructure();
    out << tip.iconName << tip.pixmaps << tip.title << tip.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
    in.beginStructure();
    in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

// Sizes for which the icon gives no picture are left out, so an empty icon yields an empty list.
SniPixmaps sniPixmaps(const QIcon& icon) {
    SniPixmaps out;
    for (const int side : {16, 22, 32, 48}) {
        const QImage image = icon.pixmap(side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        // Takes the picture's real size, since an icon may give a smaller one than asked for; 16
        // by 16 pixels make 1024 bytes.
        SniPixmap p{image.width(), image.height(), {}};
        p.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto* to = reinterpret_cast<uchar*>(p.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // Format_ARGB32 keeps a pixel as one number in the machine's byte order. Written
            // big-endian, 0xFF102030 becomes the bytes FF 10 20 30 on every machine, alpha first.
            for (int x = 0; x < image.width(); ++x, to += 4)
                qToBigEndian<quint32>(row[x], to);
        }
        out << p;
    }
    return out;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, Actions actions, QMenu* menu, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), actions_(std::move(actions)),
      service_(
          QStringLiteral("org.kde.StatusNotifierItem-%1-quiven").arg(QCoreApplication::applicationPid())) {
    if (menu)
        menu_ = new DBusMenuExporter(menu, this);
    // The bus layer can only carry these types once they are registered, so this comes before the
    // object is put on the bus.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    auto* adaptor = new StatusNotifierItemAdaptor(this);
    connect(this, &StatusNotifierItem::iconChanged, adaptor, &StatusNotifierItemAdaptor::NewIcon);
    // The tooltip's text is the title, so a new title makes both out of date for the host.
    connect(this, &StatusNotifierItem::titleChanged, adaptor, [adaptor] {
        emit adaptor->NewTitle();
        emit adaptor->NewToolTip();
    });
}

StatusNotifierItem::~StatusNotifierItem() {
    // Only an item that got onto the bus has a path and a name to give back.
    if (!exported_)
        return;
    bus_.unregisterObject(QStringLiteral("/StatusNotifierItem"));
    bus_.unregisterService(service_);
}

bool StatusNotifierItem::registerWithWatcher() {
    if (!bus_.isConnected())
        return false;
    // Name and object are taken once and come before the offer, because the watcher and host look
    // the item up by that name. A failure leaves exported_ false, and no offer is made.
    if (!exported_) {
        if (!bus_.registerService(service_) || !bus_.registerObject(QStringLiteral("/StatusNotifierItem"),
                                                                    this, QDBusConnection::ExportAdaptors))
            return false;
        exported_ = true;
        // Without it the host shows the icon with an empty menu: the item still works through
        // ContextMenu, so this is no reason to withhold it.
        if (menu_ && !menu_->exportOn(bus_))
            platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                            QStringLiteral("The tray menu could not be put on the session bus"));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(TrayMenu::watcherService), QStringLiteral("/StatusNotifierWatcher"),
        QString::fromLatin1(TrayMenu::watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    // Not waited for: a watcher that hangs must not hold the program.
    bus_.asyncCall(call);
    return true;
}

QDBusObjectPath StatusNotifierItem::menuPath() const {
    return QDBusObjectPath(menu_ && exported_ ? QString::fromLatin1(DBusMenuExporter::objectPath)
                                              : QStringLiteral("/NO_DBUSMENU"));
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
    // The pictures are made once here, so a host reading the property gets the stored list. Unlike
    // the title, an icon is not compared with the old one: each call signals.
    pixmaps_ = sniPixmaps(icon);
    emit iconChanged();
}

void StatusNotifierItem::setTitle(const QString& title) {
    if (title == title_)
        return;
    title_ = title;
    emit titleChanged();
}

void StatusNotifierItem::activate(const QPoint&) {
    if (actions_.activate)
        actions_.activate();
}

void StatusNotifierItem::contextMenu(const QPoint& at) {
    if (actions_.contextMenu)
        actions_.contextMenu(at);
}

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item)
    : QDBusAbstractAdaptor(item), item_(item) {
    // The item's signals have other names than the protocol's, so the item's constructor connects
    // them by hand instead of having them relayed by name.
    setAutoRelaySignals(false);
}

} // namespace app
