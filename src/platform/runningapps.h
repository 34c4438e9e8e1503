#pragma once
// Whether an application is running, asked by its bundle identifier. Linux has no such
// identifiers: a table names the programs that stand for each, and /proc tells what runs.

#include <QString>
#include <QStringList>

namespace platform {

// The program names that stand for the application; empty for an identifier we do not know.
QStringList processNamesForBundleIdentifier(const QString& bundleIdentifier);

// True when a process of one of the applications runs. procRoot is "/proc" but for tests.
bool applicationIsRunning(const QStringList& bundleIdentifiers,
                          const QString& procRoot = QStringLiteral("/proc"));

// Whether a program runs that holds a phone's MTP session (the Android file-transfer viewer and
// what stands for it here), so that our client cannot reach the player.
bool AFTIsRunning(const QString& procRoot = QStringLiteral("/proc"));

} // namespace platform
