#include "platform/instancelock.h"

#include "platform/logging.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

InstanceLock::Outcome InstanceLock::acquire(const QString& folder) {
    if (fd_ >= 0)
        return Outcome::Acquired;
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(fileName));
    // Close-on-exec: a child that outlived us must not keep holding the lock.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        logTo(LogChannel::General, LogLevel::Error, "Could not open the lock file %@: %@",
              QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return Outcome::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Outcome::HeldByAnother;
        logTo(LogChannel::General, LogLevel::Error, "Could not lock %@: %@", QFile::decodeName(path),
              QString::fromLocal8Bit(std::strerror(error)));
        return Outcome::Unavailable;
    }
    fd_ = fd;
    // Our process number, for a person (or a later launch) to see who holds it.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const auto written = ::write(fd_, pid.constData(), size_t(pid.size()));
    }
    return Outcome::Acquired;
}

} // namespace platform
