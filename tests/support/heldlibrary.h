#pragma once
// A library file whose read the test holds: it is a pipe, so the reader waits at its open until
// the test feeds it, and after the first part until the rest comes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

class HeldLibrary {
public:
    explicit HeldLibrary(QString path) : path_(std::move(path)) {
        QDir().mkpath(QFileInfo(path_).path());
        EXPECT_EQ(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
    }
    ~HeldLibrary() {
        finish();
        if (feeder_.joinable())
            feeder_.join();
        QFile::remove(path_);
    }
    const QString& path() const { return path_; }
    // Writes the first `bytes` of the library once a reader has opened the pipe (given up after a
    // minute: the reader never came).
    void feed(const QByteArray& library, qsizetype bytes) {
        library_ = library;
        fed_ = bytes;
        feeder_ = std::thread([this] {
            for (int i = 0; i < 6000 && fd_ < 0; ++i) {
                fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK);
                if (fd_ < 0)
                    ::usleep(10000);
            }
            if (fd_ >= 0) {
                ::fcntl(fd_, F_SETFL, 0);
                write(0, fed_);
            }
        });
    }
    // Lets every reader that waits at the pipe's open in, to an empty file; nothing when none waits.
    void releaseReaders() {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // The rest of the library, and the end of the file.
    void finish() {
        if (feeder_.joinable())
            feeder_.join();
        if (fd_ < 0)
            return;
        write(fed_, library_.size());
        ::close(fd_);
        fd_ = -1;
    }

private:
    void write(qsizetype from, qsizetype to) {
        while (from < to) {
            const ssize_t n = ::write(fd_, library_.constData() + from, size_t(to - from));
            if (n <= 0)
                return;
            from += n;
        }
    }
    QString path_;
    QByteArray library_;
    qsizetype fed_ = 0;
    int fd_ = -1;
    std::thread feeder_;
};

// Threads of this process reading a library now ("library read", as the program names them).
inline int libraryReadThreads() {
    int n = 0;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "library read")
            ++n;
    }
    return n;
}

} // namespace testsupport
