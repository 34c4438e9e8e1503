#pragma once
// The environment a benchmark's program context runs in: its home, user and data, cache and
// settings folders all inside the work folder, so nothing of the user's own is read or changed.

#include <QProcessEnvironment>
#include <QString>

namespace bench {

inline QProcessEnvironment homeEnvironment(const QString& work) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), work + QStringLiteral("/home"));
    env.insert(QStringLiteral("USER"), QStringLiteral("bench"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/config"));
    return env;
}

} // namespace bench
