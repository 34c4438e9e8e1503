/*
 * Builds a small exFAT card from an image file and shows it to one thread only. First create
 * formats the image and ties it to a loop device, then mountHere, on the thread that will use the
 * card, starts the FUSE daemon on that device. The destructor ends the daemon and detaches the
 * device.
 */
#include "localcard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace changestest {

// Succeeds only on a normal exit with code 0 within 30 seconds. Standard input is the null device,
// so a tool that asks something reads end of file instead of waiting.
bool runTool(const QString& program, const QStringList& args, QString* output, QString* error) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    // Trimmed because losetup ends the device name with a newline, and create keeps this text as
    // an argument for later commands.
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return true;
}

QString LocalCard::unavailableReason() {
    if (::geteuid() != 0)
        return QStringLiteral("a card needs root");
    if (!QFile::exists(QStringLiteral("/dev/loop-control")))
        return QStringLiteral("no loop devices");
    if (!QFile::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("no FUSE");
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QLatin1String(tool),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty())
            return QStringLiteral("%1 is missing").arg(QLatin1String(tool));
    return QString();
}

LocalCard::LocalCard() = default;

// The daemon has the loop device open, so it ends before the device is detached.
LocalCard::~LocalCard() {
    endDaemon();
    if (!device_.isEmpty())
        runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), device_}, nullptr, nullptr);
}

bool LocalCard::create(const QString& label, QString* error) {
    const QString image = dir_.path() + QStringLiteral("/card.img");
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(16 * 1024 * 1024)) {
        *error = QStringLiteral("cannot make the image");
        return false;
    }
    f.close();
    QDir().mkpath(mountPoint());
    // A failed format skips losetup, so device_ stays empty and the destructor has nothing to
    // detach.
    return runTool(QStringLiteral("mkfs.exfat"), {QStringLiteral("-L"), label, image}, nullptr, error) &&
           runTool(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image},
                   &device_, error);
}

bool LocalCard::mountHere(QString* error) {
    // A new namespace can still share mount events with the old one; making everything below /
    // private keeps the card from appearing there. This comes before the daemon starts, because
    // the child inherits the namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error =
            QStringLiteral("no private mount namespace: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProgram(QStringLiteral("mount.exfat-fuse"));
    // -d keeps the daemon in the foreground, a child we can end.
    daemon_->setArguments({QStringLiteral("-d"), device_, mountPoint()});
    daemon_->setStandardInputFile(QProcess::nullDevice());
    // Nobody reads the daemon's output, and a full pipe would block it.
    daemon_->setStandardOutputFile(QProcess::nullDevice());
    daemon_->setStandardErrorFile(QProcess::nullDevice());
    daemon_->start();
    if (!daemon_->waitForStarted(10000)) {
        *error = QStringLiteral("mount.exfat-fuse did not start");
        return false;
    }
    const QByteArray field = ' ' + QFile::encodeName(mountPoint()) + ' ';
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Only this thread is in the new namespace, so /proc/self, which describes the main
        // thread, could miss the mount.
        QFile info(QStringLiteral("/proc/thread-self/mountinfo"));
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains(field))
            return true;
        if (daemon_->state() == QProcess::NotRunning)
            break;
        QThread::msleep(20);
    }
    *error = QStringLiteral("the card did not mount");
    return false;
}

void LocalCard::endDaemon() {
    if (!daemon_ || daemon_->state() == QProcess::NotRunning)
        return;
    // A kill gives the daemon no chance to unmount, so the mount point stays behind.
    daemon_->kill();
    daemon_->waitForFinished(10000);
}

// MNT_DETACH removes the mount even while files on it are open.
void LocalCard::unmountHere() {
    ::umount2(QFile::encodeName(mountPoint()).constData(), MNT_DETACH);
}

} // namespace changestest
