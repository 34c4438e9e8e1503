// A second copy of the built program, and what a child process of ours inherits.

#include "platform/childprocess.h"
#include "platform/instancelock.h"
#include "support/testhome.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString quivenProgram() {
    return testsupport::binDir() + QStringLiteral("/quiven");
}

QProcessEnvironment programEnvironment(const testsupport::TestHome& home) {
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Every file and folder under the root with its size, modification time and, for files, content.
QMap<QString, QString> snapshot(const QString& root) {
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString state = QString::number(info.size()) + QLatin1Char(' ') +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
        if (info.isFile()) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                state += QLatin1Char(' ') +
                         QString::fromLatin1(
                             QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
        }
        out.insert(path.mid(root.size()), state);
    }
    return out;
}

// Whether some process holds an exclusive lock on the file. The look takes a shared lock for a
// moment, and a copy starting in that moment takes it for a running copy and ends ("Quiven is
// already running."): only for when no copy is starting.
bool lockHeld(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Whether the copy has taken the lock: it writes its process number into the file once it holds
// it. Reading takes no lock, so looking while the copy starts cannot turn it away.
bool tookTheLock(const QProcess& copy, const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll() == QByteArray::number(copy.processId()) + '\n';
}

// Starts the first copy and waits until it holds the lock. When it never does, says why: a copy
// that ended (and how, with what it printed) is another fault than one still starting.
::testing::AssertionResult startFirstCopy(QProcess& first, const testsupport::TestHome& home,
                                          const QString& lockFile) {
    first.setProcessEnvironment(programEnvironment(home));
    first.start(quivenProgram(), {});
    if (!first.waitForStarted(60000))
        return ::testing::AssertionFailure() << "not started: " << first.errorString().toStdString();
    if (testsupport::processEventsUntil([&] { return tookTheLock(first, lockFile); }, 120000)) {
        // Nothing starts now: the look at the lock itself is safe.
        if (lockHeld(lockFile))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the first copy wrote its number into "
                                             << lockFile.toStdString() << " but holds no lock on it";
    }
    const bool running = first.state() != QProcess::NotRunning;
    auto failure = ::testing::AssertionFailure() << "the first copy never held " << lockFile.toStdString();
    if (running)
        failure << " and is still running";
    else
        failure << "; it ended with status " << first.exitCode()
                << (first.exitStatus() == QProcess::CrashExit ? " (crashed)" : "");
    return failure << "; it printed: " << first.readAllStandardError().toStdString();
}

} // namespace

TEST(SecondLaunch, ExitsAtOnceAndChangesNothing) {
    testsupport::TestHome home;
    const QString lockFile = home.locations().applicationSupport() + QLatin1Char('/') +
                             QLatin1String(platform::InstanceLock::fileName);
    QProcess first;
    ASSERT_TRUE(startFirstCopy(first, home, lockFile));

    // Held still, the first copy changes nothing while the second runs.
    ::kill(pid_t(first.processId()), SIGSTOP);
    const QMap<QString, QString> before = snapshot(home.path());
    QProcess second;
    second.setProcessEnvironment(programEnvironment(home));
    second.start(quivenProgram(), {});
    const bool ended = second.waitForFinished(120000);
    const QMap<QString, QString> after = snapshot(home.path());
    ::kill(pid_t(first.processId()), SIGCONT);

    EXPECT_TRUE(ended);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // The first copy, held still, cannot answer the request to bring its window forward.
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("Quiven is already running."));
    EXPECT_EQ(after, before);

    // Once the first copy has ended, however it ended, the lock is free for the next launch.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_FALSE(lockHeld(lockFile));
    platform::InstanceLock next;
    EXPECT_EQ(next.acquire(home.locations().applicationSupport()), platform::InstanceLock::Outcome::Acquired);
}

TEST(SecondLaunch, HelpAndVersionAnswerWhileACopyRunsAndWithoutADisplay) {
    testsupport::TestHome home;
    const QString lockFile = home.locations().applicationSupport() + QLatin1Char('/') +
                             QLatin1String(platform::InstanceLock::fileName);
    QProcess first;
    ASSERT_TRUE(startFirstCopy(first, home, lockFile));

    // The X11 platform with no display to reach: opening a window system here would fail.
    QProcessEnvironment noDisplay = programEnvironment(home);
    noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    noDisplay.remove(QStringLiteral("DISPLAY"));
    noDisplay.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const QMap<QString, QString> before = snapshot(home.path());
    struct Case {
        QStringList arguments;
        QByteArray printed;
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, "--choose-configuration"},
        {{QStringLiteral("-h")}, "--install-scripts"},
        {{QStringLiteral("--version")}, "Quiven "},
        {{QStringLiteral("--debug-logging"), QStringLiteral("-v")}, "Quiven "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess asked;
        asked.setProcessEnvironment(noDisplay);
        asked.start(quivenProgram(), c.arguments);
        ASSERT_TRUE(asked.waitForFinished(60000));
        const QByteArray out = asked.readAllStandardOutput();
        const QByteArray err = asked.readAllStandardError();
        EXPECT_EQ(asked.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(asked.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(out.contains(c.printed)) << out.toStdString();
        EXPECT_FALSE(err.contains("already running")) << err.toStdString();
        EXPECT_FALSE(err.contains("display")) << err.toStdString();
    }
    EXPECT_EQ(snapshot(home.path()), before);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(120000));
}

TEST(ChildProcess, SeesOnlyTheStandardDescriptors) {
    // Descriptors of ours made without close-on-exec: a socket pair like the one termination
    // signals arrive on, and a plain file.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);

    QProcess child;
    platform::prepareChildProcess(child, QStandardPaths::findExecutable(QStringLiteral("ls")),
                                  {QStringLiteral("-l"), QStringLiteral("/proc/self/fd/")});
    child.start();
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString listing = QString::fromUtf8(child.readAllStandardOutput());
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(file);

    static const QRegularExpression entry(QStringLiteral(" (\\d+) -> (.*)$"),
                                          QRegularExpression::MultilineOption);
    // The only other descriptor is the one the listing itself reads the folder through.
    static const QRegularExpression ownFolder(QStringLiteral("^/proc/\\d+/fd$"));
    QStringList standard, inherited;
    for (auto m = entry.globalMatch(listing); m.hasNext();) {
        const auto match = m.next();
        const int fd = match.captured(1).toInt();
        if (fd <= 2)
            standard << match.captured(1);
        else if (!ownFolder.match(match.captured(2)).hasMatch())
            inherited << match.captured(1) + QStringLiteral(" -> ") + match.captured(2);
    }
    EXPECT_EQ(standard, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}))
        << listing.toStdString();
    EXPECT_TRUE(inherited.isEmpty()) << inherited.join(QStringLiteral(", ")).toStdString();
}
