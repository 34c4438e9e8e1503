#include "support/cards.h"

#include "platform/mounts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::atomic<bool> g_private{false};
QString g_namespaceWhy = QStringLiteral("the test did not enter a private mount namespace");
std::atomic<int> g_cardNumber{0};
std::atomic<quint32> g_serialNumber{0};

const char* const kMkfs = "/usr/sbin/mkfs.exfat";
const char* const kTune = "/usr/sbin/tune.exfat";
const char* const kLosetup = "/usr/sbin/losetup";
const char* const kFuse = "/usr/sbin/mount.exfat-fuse";

// Runs a tool with an argument vector; its exit code, or -1 when it did not run to its end.
int run(const QString& program, const QStringList& arguments, QString* out = nullptr,
        QString* err = nullptr) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        if (err)
            *err = program + QStringLiteral(": ") + p.errorString();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    if (err)
        *err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool mountedAt(const QString& path) {
    platform::MountTable table;
    return table.isMountPoint(path);
}

// A volume serial no other card of this process has, as blkid prints it ("1234-ABCD").
// mkfs.exfat takes the serial from the clock, the seconds OR'd over the nanoseconds shifted up, so
// two images made within one second share it once in a few hundred to a few thousand pairs (by
// how many bits of the seconds are set), and two mounts with one serial are one card to the
// program (as a second device over one image is). Consecutive numbers times an odd constant never
// meet again modulo 2^32; the random start keeps the serials of one run unlike those of the last.
QString ownSerial() {
    static const quint32 start = QRandomGenerator::system()->generate();
    quint32 value = 0;
    while (value == 0)
        value = start + quint32(g_serialNumber.fetch_add(1)) * 0x9E3779B1u;
    return QStringLiteral("%1-%2")
        .arg(value >> 16, 4, 16, QLatin1Char('0'))
        .arg(value & 0xFFFFu, 4, 16, QLatin1Char('0'))
        .toUpper();
}

// Waits for the child to end; kills it when it does not within the time.
void reap(pid_t pid, int ms) {
    QDeadlineTimer deadline(ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        QThread::msleep(10);
    }
}

} // namespace

void enterPrivateMountNamespace() {
    if (g_private.load())
        return;
    if (::geteuid() != 0) {
        g_namespaceWhy = QStringLiteral("not running as root");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        g_namespaceWhy = QStringLiteral("unshare(CLONE_NEWNS): ") + QString::fromLocal8Bit(::strerror(errno));
        return;
    }
    // Nothing mounted here may reach the machine's own mount table, nor the other way round.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_namespaceWhy =
            QStringLiteral("making mounts private: ") + QString::fromLocal8Bit(::strerror(errno));
        return;
    }
    g_private.store(true);
}

bool inPrivateMountNamespace() {
    return g_private.load();
}

QString cardsUnavailableReason() {
    if (::geteuid() != 0)
        return QStringLiteral("not running as root");
    if (!g_private.load())
        return g_namespaceWhy;
    for (const char* path : {"/dev/loop-control", "/dev/fuse", kMkfs, kTune, kLosetup, kFuse})
        if (!QFileInfo::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path) + QStringLiteral(" is missing");
    return QString();
}

bool cardsRequired() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

Card::Card(const QString& imageFolder, Options options) : options_(std::move(options)) {
    if (options_.kind == Kind::Tmpfs)
        return;
    image_ = QDir(imageFolder)
                 .filePath(QStringLiteral("card-%1-%2.img").arg(::getpid()).arg(g_cardNumber.fetch_add(1)));
    QFile f(image_);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(options_.sizeMiB) * 1024 * 1024)) {
        fail(QStringLiteral("cannot make the image ") + image_);
        return;
    }
    f.close();
    QString err;
    if (run(QString::fromLatin1(kMkfs), {QStringLiteral("-L"), options_.label, image_}, nullptr, &err) != 0) {
        fail(QStringLiteral("mkfs.exfat: ") + err);
        return;
    }
    if (options_.serial.isEmpty())
        options_.serial = ownSerial();
    const QString hex = QStringLiteral("0x") + QString(options_.serial).remove(QLatin1Char('-'));
    if (run(QString::fromLatin1(kTune), {QStringLiteral("-I"), hex, image_}, nullptr, &err) != 0) {
        fail(QStringLiteral("tune.exfat: ") + err);
        return;
    }
}

Card::~Card() {
    remove();
}

bool Card::fail(const QString& why) {
    error_ = why;
    return false;
}

bool Card::attach() {
    if (!device_.isEmpty())
        return true;
    QString out, err;
    if (run(QString::fromLatin1(kLosetup), {QStringLiteral("-f"), QStringLiteral("--show"), image_}, &out,
            &err) != 0 ||
        !out.startsWith(QLatin1String("/dev/loop")))
        return fail(QStringLiteral("losetup: ") + err);
    device_ = out;
    uuid_ = platform::volumeIdentityOfDevice(device_).uuid;
    return true;
}

void Card::detach() {
    if (device_.isEmpty())
        return;
    // Usually already gone: the device detaches itself once the daemon has closed it.
    const QByteArray dev = QFile::encodeName(device_);
    const int fd = ::open(dev.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        loop_info64 info{};
        if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 &&
            QByteArray(reinterpret_cast<const char*>(info.lo_file_name)) ==
                QFile::encodeName(image_).left(LO_NAME_SIZE - 1))
            ::ioctl(fd, LOOP_CLR_FD, 0);
        ::close(fd);
    }
    device_.clear();
}

bool Card::mount(const QString& mountPoint, bool readOnly) {
    if (!ok())
        return false;
    if (isMounted())
        return fail(QStringLiteral("the card is mounted already"));
    if (!QDir().mkpath(mountPoint))
        return fail(QStringLiteral("cannot make ") + mountPoint);
    const QByteArray point = QFile::encodeName(mountPoint);
    if (options_.kind == Kind::Tmpfs) {
        const QByteArray data = QStringLiteral("size=%1m").arg(options_.sizeMiB).toLatin1();
        if (::mount("quiven-card", point.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, data.constData()) !=
            0)
            return fail(QStringLiteral("mount tmpfs: ") + QString::fromLocal8Bit(::strerror(errno)));
        mountPoint_ = mountPoint;
        return true;
    }
    if (!attach())
        return false;
    // Held open while the daemon starts: with autoclear set, closing the last user detaches the
    // device, so a failed mount (or a test that dies) leaves no loop device behind.
    const QByteArray dev = QFile::encodeName(device_);
    const int fd = ::open(dev.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        detach();
        return fail(QStringLiteral("open ") + device_);
    }
    loop_info64 info{};
    if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
        info.lo_flags |= LO_FLAGS_AUTOCLEAR;
        ::ioctl(fd, LOOP_SET_STATUS64, &info);
    }

    // "-d" keeps the daemon in the foreground as our child, so it can be killed and waited for;
    // its debug output goes nowhere.
    QList<QByteArray> args{QByteArray(kFuse), QByteArrayLiteral("-d")};
    if (readOnly)
        args << QByteArrayLiteral("-o") << QByteArrayLiteral("ro");
    args << dev << point;
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(kFuse, argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ::close(fd);
        detach();
        return fail(QStringLiteral("fork failed"));
    }
    daemon_ = pid;
    QDeadlineTimer deadline(15000);
    bool up = false;
    while (!deadline.hasExpired()) {
        if (mountedAt(mountPoint)) {
            up = true;
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            daemon_ = -1;
            break;
        }
        QThread::msleep(10);
    }
    ::close(fd);
    if (!up) {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGKILL);
            reap(daemon_, 5000);
            daemon_ = -1;
        }
        detach();
        return fail(QStringLiteral("mount.exfat-fuse did not mount ") + device_);
    }
    mountPoint_ = mountPoint;
    return true;
}

bool Card::unmount() {
    if (!isMounted())
        return true;
    const QByteArray point = QFile::encodeName(mountPoint_);
    bool done = false;
    for (int i = 0; i < 50 && !done; ++i) {
        done = ::umount2(point.constData(), 0) == 0 || errno == EINVAL || errno == ENOENT;
        if (!done && errno == EBUSY)
            QThread::msleep(20);
        else if (!done)
            break;
    }
    if (!done)
        done = ::umount2(point.constData(), MNT_DETACH) == 0;
    if (daemon_ > 0) {
        reap(daemon_, 5000);
        daemon_ = -1;
    }
    detach();
    if (!done)
        return fail(QStringLiteral("cannot unmount ") + mountPoint_);
    mountPoint_.clear();
    return true;
}

bool Card::killDaemon() {
    if (daemon_ <= 0)
        return false;
    ::kill(daemon_, SIGKILL);
    reap(daemon_, 5000);
    daemon_ = -1;
    return true;
}

void Card::remove() {
    unmount();
    if (daemon_ > 0) {
        ::kill(daemon_, SIGKILL);
        reap(daemon_, 5000);
        daemon_ = -1;
    }
    detach();
    if (!image_.isEmpty())
        QFile::remove(image_);
    image_.clear();
}

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : folder_(folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        error_ = QStringLiteral("cannot bind ") + folder + QStringLiteral(": ") +
                 QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    bound_ = true;
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        error_ = QStringLiteral("cannot make ") + folder + QStringLiteral(" read-only: ") +
                 QString::fromLocal8Bit(std::strerror(errno));
        release();
    }
}

bool ReadOnlyFolder::release() {
    if (!bound_)
        return true;
    const QByteArray path = QFile::encodeName(folder_);
    bound_ = ::umount2(path.constData(), 0) != 0 && ::umount2(path.constData(), MNT_DETACH) != 0;
    return !bound_;
}

} // namespace testsupport
