#include "platform/runningapps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace platform {

namespace {

// The programs that take a phone's MTP session for themselves while they run, so that no
// other client reaches the player: the desktop's MTP mounter, the FUSE MTP file systems and
// the Android file-transfer application.
const QStringList kMtpHolders = {
    QStringLiteral("gvfsd-mtp"),
    QStringLiteral("jmtpfs"),
    QStringLiteral("go-mtpfs"),
    QStringLiteral("simple-mtpfs"),
    QStringLiteral("mtpfs"),
    QStringLiteral("aft-mtp-mount"),
    QStringLiteral("android-file-transfer"),
};

const std::map<QString, QStringList>& table() {
    static const std::map<QString, QStringList> t = {
        {QStringLiteral("com.google.android.mtpviewer"), kMtpHolders},
        {QStringLiteral("com.google.android.mtpagent"), kMtpHolders},
    };
    return t;
}

// The kernel keeps only the first 15 bytes of a program's name in "comm".
constexpr int kCommLength = 15;

QByteArray readSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096);
}

} // namespace

QStringList processNamesForBundleIdentifier(const QString& bundleIdentifier) {
    const auto it = table().find(bundleIdentifier);
    return it == table().end() ? QStringList() : it->second;
}

bool applicationIsRunning(const QStringList& bundleIdentifiers, const QString& procRoot) {
    QStringList names;
    for (const QString& id : bundleIdentifiers)
        names += processNamesForBundleIdentifier(id);
    if (names.isEmpty())
        return false;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString dir = procRoot + QLatin1Char('/') + entry;
        // The program's own path when it gave one (its first argument), else the kernel's name.
        const QByteArray cmdline = readSmallFile(dir + QStringLiteral("/cmdline"));
        const QString program = QFileInfo(QString::fromUtf8(cmdline.left(cmdline.indexOf('\0')))).fileName();
        const QString comm = QString::fromUtf8(readSmallFile(dir + QStringLiteral("/comm"))).trimmed();
        for (const QString& name : names) {
            if ((!program.isEmpty() && program == name) ||
                (!comm.isEmpty() && comm == name.left(kCommLength)))
                return true;
        }
    }
    return false;
}

bool AFTIsRunning(const QString& procRoot) {
    return applicationIsRunning({QStringLiteral("com.google.android.mtpviewer")}, procRoot);
}

} // namespace platform
