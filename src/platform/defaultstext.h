#pragma once
// The settings as the system's defaults tool prints them ("defaults read <domain>"): a text
// property list with sorted keys, four spaces per level, quoted where a text needs it.

#include <QString>
#include <QVariantMap>

namespace platform {

QString defaultsReadText(const QVariantMap& domain);

} // namespace platform
