#include "app/life/relaunch.h"

#include "platform/logging.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace app {

namespace {

// Everything below runs in the forked child of a program with threads: system calls only, no
// allocation, no locks.
void closeFrom3() {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 ? limit : 65536); ++fd)
        ::close(static_cast<int>(fd));
}

timespec plus(timespec t, double seconds) {
    const long long ns = static_cast<long long>(seconds * 1e9);
    t.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec += static_cast<long>(ns % 1000000000LL);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

[[noreturn]] void waitAndBecome(pid_t parent, timespec notBefore, const char* program, char* const* argv) {
    closeFrom3();
    ::setsid();
    // The old instance's ignored or blocked signals are not the new one's business.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    // Once the old instance has ended, this process is handed to another parent.
    const timespec step{0, 20 * 1000 * 1000};
    while (::getppid() == parent)
        ::nanosleep(&step, nullptr);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &notBefore, nullptr) == EINTR) {
    }
    ::execv(program, argv);
    ::_exit(127);
}

} // namespace

bool startAfterThisProcessEnds(const QString& program, double seconds, const QStringList& arguments) {
    // Everything the child needs is made before the fork.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec notBefore = plus(now, seconds > 0 ? seconds : 0);
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) {
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                        QStringLiteral("Could not start %@ again: %@"), program, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (child == 0)
        waitAndBecome(parent, notBefore, path.constData(), argv.data());
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                    QStringLiteral("%@ starts again once this instance has quit (process %d)"), program,
                    static_cast<int>(child));
    return true;
}

} // namespace app
