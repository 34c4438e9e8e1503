#include "platform/machineidentity.h"

#include <QFile>
#include <QMessageAuthenticationCode>

namespace platform {

namespace {

// 16 bytes from 32 hexadecimal digits, or nothing.
std::optional<QByteArray> idBytes(const QByteArray& hex) {
    if (hex.size() != 32)
        return std::nullopt;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    return QByteArray::fromHex(hex);
}

} // namespace

std::optional<QString> appSpecificMachineId(const QString& appId, const QString& machineIdPath) {
    const auto app = idBytes(appId.toLatin1());
    if (!app)
        return std::nullopt;
    QFile file(machineIdPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file holds the id and a line feed; read a little more so that a longer file is refused.
    const auto machine = idBytes(file.read(64).trimmed());
    if (!machine)
        return std::nullopt;
    QByteArray mac = QMessageAuthenticationCode::hash(*app, *machine, QCryptographicHash::Sha256).left(16);
    mac[6] = static_cast<char>((static_cast<quint8>(mac[6]) & 0x0F) | 0x40);
    mac[8] = static_cast<char>((static_cast<quint8>(mac[8]) & 0x3F) | 0x80);
    return QString::fromLatin1(mac.toHex());
}

} // namespace platform
