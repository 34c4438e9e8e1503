/*
 * Wraps another card file layer and makes its calls fail, fall short or misreport on demand, so
 * tests can drive the error paths. Most operations first ask fault() for an errno-style code and
 * reach the inner object only when it is 0. The settings and counters sit behind faults_, shared
 * with the twins and guarded by its mutex, while the bytes left per shortened source are kept in
 * each object's sourceLeft_.
 */
#include "faultyfiles.h"

#include <cerrno>

namespace executetest {

// With change set, the operation is logged before the injector decides, so a refused change still
// shows in the log. A negative twin_ leaves the per-twin counts alone.
int FaultyFiles::fault(const QString& op, const QString& path, bool change) {
    std::function<int(const QString&, const QString&)> inject;
    {
        QMutexLocker lock(&faults_->mutex);
        if (change) {
            faults_->log << op + QLatin1Char(' ') + path;
            if (twin_ >= 0) {
                ++faults_->twinChanges;
                ++faults_->changesByTwin[twin_];
            }
        }
        // Copied under the lock but called after it is released, so the injector can use the
        // shared state itself without blocking on this mutex.
        inject = faults_->inject;
    }
    return inject ? inject(op, path) : 0;
}

void FaultyFiles::beginItem(const QString& path) {
    std::function<void()> hook;
    {
        QMutexLocker lock(&faults_->mutex);
        // Counts from 1 across all objects sharing faults_, so a hook stored under 3 runs before
        // the third item, whichever twin begins it.
        const int n = ++faults_->items;
        if (auto it = faults_->beforeItem.find(n); it != faults_->beforeItem.end())
            hook = it->second;
    }
    if (hook)
        hook();
    inner_->beginItem(path);
}

std::unique_ptr<syncengine::CardFiles> FaultyFiles::twin() {
    std::unique_ptr<syncengine::CardFiles> inner;
    QMutexLocker lock(&faults_->mutex);
    if (!faults_->twins || !(inner = inner_->twin()))
        return nullptr;
    // The new slot's index becomes the twin's number: the first gets 0, the second 1. The lock
    // held since the top keeps two callers from getting the same one.
    faults_->changesByTwin << 0;
    return std::make_unique<FaultyFiles>(std::move(inner), faults_, int(faults_->changesByTwin.size() - 1));
}

int FaultyFiles::status(const QString& path, syncengine::CardStat* out) {
    if (const int e = fault(QStringLiteral("status"), path, false))
        return e;
    return inner_->status(path, out);
}

int FaultyFiles::removeFile(const QString& path) {
    if (const int e = fault(QStringLiteral("removeFile"), path, true))
        return e;
    return inner_->removeFile(path);
}

int FaultyFiles::removeFolder(const QString& path) {
    if (const int e = fault(QStringLiteral("removeFolder"), path, true))
        return e;
    return inner_->removeFolder(path);
}

int FaultyFiles::makeFolder(const QString& path) {
    if (const int e = fault(QStringLiteral("makeFolder"), path, true))
        return e;
    return inner_->makeFolder(path);
}

int FaultyFiles::moveNoReplace(const QString& from, const QString& to) {
    // Logged and matched under the destination path; the source path is not passed on.
    if (const int e = fault(QStringLiteral("move"), to, true))
        return e;
    return inner_->moveNoReplace(from, to);
}

int FaultyFiles::replace(const QString& from, const QString& to) {
    if (const int e = fault(QStringLiteral("replace"), to, true))
        return e;
    return inner_->replace(from, to);
}

int FaultyFiles::createNew(const QString& path, int* fd) {
    if (const int e = fault(QStringLiteral("createNew"), path, true)) {
        *fd = -1;
        return e;
    }
    return inner_->createNew(path, fd);
}

int FaultyFiles::write(int fd, const char* data, qint64 size, qint64* written) {
    *written = 0;
    if (const int e = fault(QStringLiteral("write"), QString(), false))
        return e;
    qint64 take = size;
    {
        QMutexLocker lock(&faults_->mutex);
        if (faults_->shortWrite > 0)
            take = std::min(take, faults_->shortWrite);
        // A negative spaceLeft means no limit. With spaceLeft 1000 and 900 written, a 300-byte
        // write is cut to 100, and the next gets ENOSPC.
        if (faults_->spaceLeft >= 0) {
            const qint64 room = faults_->spaceLeft - faults_->written;
            if (room <= 0)
                return ENOSPC;
            // As the card's driver does: part of the block first, the refusal on the next call.
            take = std::min(take, room);
        }
    }
    const int err = inner_->write(fd, data, take, written);
    QMutexLocker lock(&faults_->mutex);
    // Adds what the inner write reported, not what was requested, so short writes use up only
    // their real size.
    faults_->written += *written;
    return err;
}

int FaultyFiles::freeSpace(qint64* bytes) {
    if (const int e = fault(QStringLiteral("freeSpace"), root(), false))
        return e;
    {
        QMutexLocker lock(&faults_->mutex);
        // Zero is a valid lie, a full card; a negative value asks the inner object.
        if (faults_->freeSpaceLie >= 0) {
            *bytes = faults_->freeSpaceLie;
            return 0;
        }
    }
    return inner_->freeSpace(bytes);
}

int FaultyFiles::openSource(const QString& path, int* fd, core::SourceStamp* found) {
    if (const int e = fault(QStringLiteral("openSource"), path, false)) {
        *fd = -1;
        return e;
    }
    const int err = inner_->openSource(path, fd, found);
    if (err == 0) {
        QMutexLocker lock(&faults_->mutex);
        if (faults_->shortSourceTimes > 0) {
            --faults_->shortSourceTimes;
            // A 1000-byte source with shortSource 100 yields 900 bytes, while found still says
            // 1000.
            sourceLeft_[*fd] = std::max<qint64>(0, found->size - faults_->shortSource);
        } else {
            // Descriptor numbers get reused, so a limit left from an earlier file must not cut
            // this one.
            sourceLeft_.erase(*fd);
        }
    }
    return err;
}

int FaultyFiles::read(int fd, char* buffer, qint64 size, qint64* got) {
    *got = 0;
    if (const int e = fault(QStringLiteral("read"), QString(), false))
        return e;
    auto it = sourceLeft_.find(fd);
    if (it != sourceLeft_.end())
        size = std::min(size, it->second);
    // A used-up allowance returns success with no bytes, which the caller sees as an early end of
    // file.
    if (size == 0)
        return 0;
    const int err = inner_->read(fd, buffer, size, got);
    if (it != sourceLeft_.end())
        it->second -= *got;
    return err;
}

} // namespace executetest
