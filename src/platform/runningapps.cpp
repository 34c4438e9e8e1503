#include "platform/runningapps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The programs that take a phone's MTP session for themselves while they run, so that no
// other client reaches the player: the desktop's MTP mounter, the FUSE MTP file systems and
// the Android file-transfer application. The desktop's volume monitor only watches, and our own
// client is what must reach the player: neither is here.
const QStringList kMtpHolders = {
    QStringLiteral("gvfsd-mtp"),
    QStringLiteral("jmtpfs"),
    QStringLiteral("go-mtpfs"),
    QStringLiteral("simple-mtpfs"),
    QStringLiteral("mtpfs"),
    QStringLiteral("aft-mtp-mount"),
    QStringLiteral("android-file-transfer"),
};

const QString kViewer = QStringLiteral("com.google.android.mtpviewer");
const QString kAgent = QStringLiteral("com.google.android.mtpagent");
const QString kSyncMate = QStringLiteral("com.eltima.SyncMate");

// The kernel keeps only the first 15 bytes of a program's name.
constexpr qsizetype kCommLength = 15;
// PF_KTHREAD in the flags of a stat line.
constexpr unsigned long kKernelThread = 0x00200000;

QByteArray readSmallFile(const QString& path, qint64 limit) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return f.read(limit);
}

struct ProcessStat {
    QByteArray comm;
    char state = 0;
    unsigned long flags = 0;
};

// "PID (COMM) STATE PPID PGRP SESSION TTY TPGID FLAGS ...": the name may hold spaces and
// parentheses, so the fields start after the last ")".
std::optional<ProcessStat> parseStat(const QByteArray& line) {
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    ProcessStat s;
    s.comm = line.mid(open + 1, close - open - 1);
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // STATE is field 0 here, FLAGS field 6.
    if (fields.size() < 7 || fields.at(0).isEmpty())
        return std::nullopt;
    s.state = fields.at(0).at(0);
    bool ok = false;
    s.flags = fields.at(6).toULong(&ok);
    if (!ok)
        return std::nullopt;
    return s;
}

bool processIsProgram(const QString& dir, const ProcessStat& stat, const QByteArray& name) {
    if (name.size() <= kCommLength)
        return stat.comm == name;
    if (stat.comm != name.left(kCommLength))
        return false;
    // A longer name: the base name of the program's first argument must be the whole name.
    const QByteArray cmdline = readSmallFile(dir + QStringLiteral("/cmdline"), 4096);
    const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0') < 0 ? cmdline.size() : cmdline.indexOf('\0'));
    return !argv0.isEmpty() && argv0.mid(argv0.lastIndexOf('/') + 1) == name;
}

} // namespace

const ProgramTable& defaultProgramTable() {
    static const ProgramTable t = {
        {kViewer, kMtpHolders},
        {kAgent, kMtpHolders},
        {QStringLiteral("com.apple.iTunes"), {}},
        {QStringLiteral("com.apple.Music"), {}},
        {QStringLiteral("com.kel-vor.qcm.Quiven-Configuration-Manager"), {}},
        {kSyncMate, {}},
    };
    return t;
}

ProcessScan::ProcessScan() : user(::getuid()), table(defaultProgramTable()) {}
ProcessScan::ProcessScan(const QString& root) : ProcessScan() {
    procRoot = root;
}

QStringList processNamesForBundleIdentifier(const QString& bundleIdentifier, const ProgramTable& table) {
    const auto it = table.find(bundleIdentifier);
    return it == table.end() ? QStringList() : it->second;
}

bool applicationIsRunning(const QStringList& bundleIdentifiers, const ProcessScan& scan) {
    QList<QByteArray> names;
    for (const QString& id : bundleIdentifiers)
        for (const QString& name : processNamesForBundleIdentifier(id, scan.table))
            names << name.toUtf8();
    if (names.isEmpty())
        return false;
    const QStringList entries = QDir(scan.procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString dir = scan.procRoot + QLatin1Char('/') + entry;
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != scan.user)
            continue; // gone meanwhile, or another user's
        const auto stat = parseStat(readSmallFile(dir + QStringLiteral("/stat"), 1024));
        if (!stat || stat->state == 'Z' || stat->state == 'X' || (stat->flags & kKernelThread))
            continue;
        for (const QByteArray& name : names)
            if (processIsProgram(dir, *stat, name))
                return true;
    }
    return false;
}

bool AFTIsRunning(const ProcessScan& scan) {
    return applicationIsRunning({kViewer}, scan);
}

bool AFTAgentIsRunning(const ProcessScan& scan) {
    return applicationIsRunning({kAgent}, scan);
}

bool itunesIsRunning(const ProcessScan& scan) {
    return applicationIsRunning({QStringLiteral("com.apple.iTunes"), QStringLiteral("com.apple.Music")}, scan);
}

bool configuratorIsRuning(const ProcessScan& scan) {
    return applicationIsRunning({QStringLiteral("com.kel-vor.qcm.Quiven-Configuration-Manager")}, scan);
}

bool isSyncMateRunning(const ProcessScan& scan) {
    return applicationIsRunning({kSyncMate}, scan);
}

} // namespace platform
