// LibraryScan's parts that both scans use: the count of running scans and the teardown that
// waits for them, the status board, the card roots and the check of each row's place. The scans
// themselves: itunesscan.cpp (the synced playlists' tracks and their covers) and
// additionalscan.cpp (the additional music folder).
#include "library/libraryscan.h"

#include "core/log.h"
#include "library/location.h"
#include "library/scanshared.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QThread>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

LibraryScan::LibraryScan(Library& library, core::SideDatabases& databases,
                         std::shared_ptr<const NameSanitiser> sanitiser, ScanThrottle& throttle,
                         ScanDrives& drives, ScanPlayerPicture& picture, CoverMaker* covers)
    : library_(library), databases_(databases), sanitiser_(std::move(sanitiser)), throttle_(throttle),
      drives_(drives), picture_(picture), covers_(covers) {}

LibraryScan::~LibraryScan() {
    shutDown();
    alive_.reset();
}

bool LibraryScan::stopRequested() const {
    return cancelled_.load() || library_.source.ctx().syncState().mustStop();
}

void LibraryScan::enterScan() {
    std::lock_guard lock(mutex_);
    ++running_;
    if (platform::SerialQueue* q = platform::SerialQueue::current())
        queuesUsed_.insert(q);
}

void LibraryScan::leaveScan() {
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
}

void LibraryScan::shutDown() {
    cancelled_.store(true);
    // A scan resting in a pause would wait for a timer the main loop may never run again; it
    // wakes, finds the scan cancelled and ends. The program's other scans rest no more either.
    throttle_.releaseAll();
    core::WorkQueues& queues = library_.source.ctx().queues();
    QSet<platform::SerialQueue*> used;
    {
        std::lock_guard lock(mutex_);
        used = queuesUsed_;
    }
    used.insert(&queues.scanItunes());
    used.insert(&queues.scanAdditional());
    // Scan work already queued runs now, finds the scan cancelled and returns at once; work
    // running may be waiting for the main thread, so the main thread keeps serving it.
    for (platform::SerialQueue* q : used) {
        if (q->isCurrent())
            continue;
        // A queue that already refuses new work (the program is quitting) is waited for until
        // it has nothing left; the others until a marker queued behind the scan work has run.
        auto drained = std::make_shared<std::atomic<bool>>(false);
        const bool marked = q->async([drained] { drained->store(true); });
        while (marked ? !drained->load() : !q->isIdle()) {
            if (platform::isMainThread())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            else
                QThread::msleep(5);
        }
    }
    std::unique_lock lock(mutex_);
    while (running_ > 0) {
        if (platform::isMainThread()) {
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            lock.lock();
        } else {
            idle_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
}

void LibraryScan::show(const std::function<void(core::StatusBoard&)>& update, int line) const {
    if (platform::isMainThread()) {
        logTo(LogChannel::General, LogLevel::Error, QStringLiteral("Thread error line %d"), line);
        return;
    }
    update(library_.source.ctx().board());
}

QString LibraryScan::cardRoot(int card) const {
    return drives_.dapMountedDrive(card);
}

bool LibraryScan::acceptRow(const QString& key, const QString& target, const QString& root,
                            const QString& lowerCaseRoot, const std::function<QString()>& what) {
    // The forms checked are the stored ones, after the sanitiser: those must lie on the card. The
    // key is stored as the card compares names (core::cardNameKey).
    if (isUnderCardRoot(target, root) && isUnderCardRoot(key, lowerCaseRoot))
        return true;
    core::LogToWindow(
        library_.source.ctx().logWindow(),
        QStringLiteral("The place on the player for %@ would lie outside the card %@: %@. It will "
                       "not be copied."),
        what(), root, target);
    ++library_.source.ctx().syncState().syncErrorCount();
    return false;
}

void LibraryScan::keepDrivesAwake(ScanClock::time_point& lastPoll, bool keepAlive) {
    const auto now = ScanClock::now();
    if (now - lastPoll > std::chrono::seconds(keepAliveSeconds)) {
        lastPoll = now;
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Polling storage cards to keep DAP alive..."));
        if (keepAlive)
            drives_.pollDAPToKeepAlive();
    }
}

} // namespace library
