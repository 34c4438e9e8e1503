#pragma once
// Every child process the program starts is set up the same way: an argument vector (never a
// shell), the working folder "/" so a relative path in its output means nothing about ours,
// standard input from the null device so it can never wait for a terminal, and nothing but the
// three standard descriptors: a child that inherited one of ours (the termination-signal socket, a
// database, the instance lock) could write to it, or keep it open after we quit.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

// Runs in the child between fork and exec, so it may only make async-signal-safe calls. Marking
// the descriptors close-on-exec rather than closing them keeps the pipe through which QProcess
// learns that the exec failed.
inline void closeInheritedDescriptors() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: one descriptor at a time.
    struct rlimit limit = {};
    int highest = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        highest = int(limit.rlim_cur > 1048576 ? 1048576 : limit.rlim_cur);
    for (int fd = 3; fd < highest; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

inline void prepareChildProcess(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier(closeInheritedDescriptors);
}

} // namespace platform
