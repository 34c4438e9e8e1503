#include "platform/safefile.h"

#include "platform/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The new name lives in the folder: until the folder reaches the disk, a crash can bring back the
// old file or none.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fsync(fd) != 0)
        logTo(LogChannel::General, LogLevel::Error, "Could not flush the folder %@ to disk", folder);
    ::close(fd);
}

bool writeFailed(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

// More copies than any person keeps: a bound so that a folder full of them cannot hold the
// search for ever.
constexpr int kMostDamagedCopies = 1000;

QByteArray bytesOf(const QString& path, bool* ok) {
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    // Unbuffered, so that write() answers what reached the file. Through the buffer a write that
    // fails at the flush (a full disk) goes unseen, and QSaveFile then commits the empty or
    // cut-short file over the good one and answers true.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return writeFailed(error, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return writeFailed(error, why);
    }
    // On the disk before it takes the name: a crash after the rename must not leave a name
    // pointing at blocks never written. An I/O error reported here keeps the old file too.
    if (::fsync(file.handle()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return writeFailed(error, why);
    }
    if (!file.commit())
        return writeFailed(error, file.errorString());
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

QString keepDamagedCopy(const QString& path, QString* error) {
    bool readable = false;
    const QByteArray damaged = bytesOf(path, &readable);
    if (!readable) {
        writeFailed(error, QFile(path).errorString());
        return {};
    }
    for (int n = 1; n <= kMostDamagedCopies; ++n) {
        const QString copy =
            path + QStringLiteral(".damaged") + (n > 1 ? QStringLiteral(".%1").arg(n) : QString());
        if (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink()) {
            bool same = false;
            if (bytesOf(copy, &same) == damaged && same)
                return copy;
            continue;
        }
        // Written under a name of its own first: a copy cut short by a full disk must not take a
        // name the next start would take for a whole copy.
        if (!writeFileAtomically(copy + QStringLiteral(".part"), damaged, error))
            return {};
        // link() never replaces: a copy another process kept meanwhile under this name stays. A
        // file system without hard links takes a rename, the name having been free a moment ago.
        const QByteArray from = QFile::encodeName(copy + QStringLiteral(".part"));
        const QByteArray to = QFile::encodeName(copy);
        int result = ::link(from.constData(), to.constData());
        int why = errno;
        if (result != 0 && why != EEXIST) {
            result = ::rename(from.constData(), to.constData());
            why = errno;
        }
        ::unlink(from.constData());
        if (result == 0)
            return copy;
        if (why != EEXIST) {
            writeFailed(error, QString::fromLocal8Bit(std::strerror(why)));
            return {};
        }
    }
    writeFailed(error, QStringLiteral("too many damaged copies are kept already"));
    return {};
}

} // namespace platform
