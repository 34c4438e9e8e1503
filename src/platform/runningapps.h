#pragma once
// Whether an application is running, asked by its bundle identifier. Linux has no such
// identifiers: a table names the programs that stand for each, and /proc tells what runs.
//
// Only our own user's processes count (another user's mounter does not hold our session), and a
// process is read as little as possible: its stat line first (name, state, kernel-thread flag),
// its command line only to confirm a name longer than the kernel keeps. Reading a command line
// takes the process's memory lock, which a process stuck on a dead device holds for ever.

#include <QString>
#include <QStringList>

#include <map>

#include <sys/types.h>

namespace platform {

// Bundle identifier -> the names of the programs that stand for it. A row with no names stands
// for an application that has no counterpart here: it never runs.
using ProgramTable = std::map<QString, QStringList>;
const ProgramTable& defaultProgramTable();

struct ProcessScan {
    ProcessScan();
    // A folder laid out as /proc, for tests.
    ProcessScan(const QString& procRoot); // NOLINT: a folder stands for a whole scan
    QString procRoot = QStringLiteral("/proc");
    uid_t user;                // whose processes count: ours by default
    ProgramTable table;        // the default table unless a test gives its own
};

// The program names that stand for the application; empty for an identifier we do not know.
QStringList processNamesForBundleIdentifier(const QString& bundleIdentifier,
                                            const ProgramTable& table = defaultProgramTable());

// True when one of our processes is one of the applications' programs.
bool applicationIsRunning(const QStringList& bundleIdentifiers, const ProcessScan& scan = {});

// Whether a program runs that holds a phone's MTP session (the Android file-transfer viewer and
// what stands for it here), so that our client cannot reach the player.
bool AFTIsRunning(const ProcessScan& scan = {});
// The same for the transfer agent the tutorial looks for.
bool AFTAgentIsRunning(const ProcessScan& scan = {});
bool itunesIsRunning(const ProcessScan& scan = {});
bool configuratorIsRuning(const ProcessScan& scan = {});
// Another vendor's device-sync tool; it has no Linux counterpart.
bool isSyncMateRunning(const ProcessScan& scan = {});

} // namespace platform
