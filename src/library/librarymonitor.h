#pragma once
// The library and volume monitor: a tick on the "montr" queue every second for the first four
// ticks and every five seconds after, which hands the volume check on and, in the library-file
// mode, notices that the library file changed and reloads it once the file has kept still for a
// moment (unless a sync runs). A file watcher alone would not do: the Music app rewrites the file
// in several steps, and the reload must wait until the last one.

#include "library/librarysource.h"
#include "platform/mainthread.h"

#include <QDateTime>

#include <atomic>
#include <memory>
#include <mutex>

namespace library {

class LibraryAccess;

struct MonitorDelays {
    int fastTickMs = 1000; // the first four ticks
    int slowTickMs = 5000; // every tick after them
    int firstReloadMs = 1000;
    int reloadMs = 2000;
    int deferMs = 5000; // while sizes are being calculated
};

class LibraryMonitor {
public:
    LibraryMonitor(LibrarySource& source, LibraryAccess& access, MonitorDelays delays = {});
    ~LibraryMonitor();

    void startMonitoringForITunes();
    void stopMonitoringForITunes();
    void checkForITunes();
    // The debounced reload (main thread).
    void itunesReallyChanged();

    bool libraryMonitorOn() const { return on_.load(); }
    int monitorTickCount() const { return ticks_.load(); }
    // The setting "pollInterval": seconds to the next tick.
    qint64 pollInterval() const;
    bool reloadLibraryAfterSync() const { return reloadAfterSync_.load(); }
    void setReloadLibraryAfterSync(bool value) { reloadAfterSync_.store(value); }
    void setLibraryXmlModificationDate(const QDateTime& date);
    QDateTime libraryXmlModificationDate() const;

private:
    void tick();

    LibrarySource& source_;
    LibraryAccess& access_;
    MonitorDelays delays_;
    std::atomic<bool> on_{false};
    std::atomic<bool> busy_{false};
    std::atomic<int> ticks_{0};
    std::atomic<bool> firstChange_{true};
    std::atomic<bool> reloadAfterSync_{false};
    bool activityHidden_ = false; // main thread only
    mutable std::mutex mutex_;
    QDateTime modified_;
    qint64 size_ = -1;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    platform::OneShotTimer monitorTimer_;
    platform::OneShotTimer reloadTimer_;
};

} // namespace library
