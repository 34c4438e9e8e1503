#pragma once
// An identifier of this machine for one application, the systemd convention for telling a
// machine to an application (what sd_id128_get_machine_app_specific gives): HMAC-SHA256 keyed
// with the machine id over the application id, cut to 128 bits and marked as a version-4 UUID.
// It stays the same on one machine, differs between applications, and the machine id cannot be
// recovered from it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// appId: 32 hexadecimal digits. Answers 32 lowercase hexadecimal digits; nullopt when the
// machine-id file is missing or does not hold one id.
std::optional<QString> appSpecificMachineId(const QString& appId,
                                            const QString& machineIdPath = QStringLiteral("/etc/machine-id"));

} // namespace platform
