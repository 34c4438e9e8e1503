#include "library/librarymonitor.h"

#include "library/libraryaccess.h"
#include "platform/logging.h"

#include <QFileInfo>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace library {

LibraryMonitor::LibraryMonitor(LibrarySource& source, LibraryAccess& access, MonitorDelays delays)
    : source_(source), access_(access), delays_(delays) {}

LibraryMonitor::~LibraryMonitor() {
    on_.store(false);
    // A tick still queued or running must not find this object gone, and it copies alive_: the
    // queue is drained before the token is dropped, so the two never touch it at once.
    source_.ctx().queues().montr().sync([] {});
    alive_.reset();
    monitorTimer_.cancel();
    reloadTimer_.cancel();
}

qint64 LibraryMonitor::pollInterval() const {
    return source_.ctx().settings().get(core::keys::PollInterval);
}

void LibraryMonitor::setLibraryXmlModificationDate(const QDateTime& date) {
    std::lock_guard lock(mutex_);
    modified_ = date;
}

QDateTime LibraryMonitor::libraryXmlModificationDate() const {
    std::lock_guard lock(mutex_);
    return modified_;
}

void LibraryMonitor::startMonitoringForITunes() {
    logTo(LogChannel::General, LogLevel::Info,
          QStringLiteral("Starting music app monitor on monitor thread"));
    stopMonitoringForITunes();
    on_.store(true);
    checkForITunes();
}

void LibraryMonitor::stopMonitoringForITunes() {
    on_.store(false);
    source_.ctx().queues().montr().async([this] { monitorTimer_.cancel(); });
}

void LibraryMonitor::checkForITunes() {
    if (!on_.load())
        return;
    source_.ctx().queues().montr().async([this] { tick(); });
}

void LibraryMonitor::tick() {
    if (busy_.exchange(true)) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("Aborting music check since we are already in a check loop..."));
        return;
    }
    core::AppContext& ctx = source_.ctx();
    const int count = ++ticks_;
    // The setting itself: the end of a sync arms its timer from it.
    ctx.settings().set(core::keys::PollInterval, qint64(count >= 5 ? 5 : 1));
    if (!ctx.syncState().isSyncing()) {
        const int ms = count >= 5 ? delays_.slowTickMs : delays_.fastTickMs;
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_), ms] {
            if (alive.expired())
                return;
            monitorTimer_.cancel();
            monitorTimer_.start(ms, [this] { checkForITunes(); });
            activityHidden_ = !activityHidden_;
            source_.ctx().board().setActivityShown(!activityHidden_);
        });
    }
    if (source_.libraryLoaded() == QLatin1String("YES"))
        source_.volumes().checkForChangedVolumes();
    // Both modes read a library file here: the one chosen for the file mode, or the one the
    // native mode presents as the system's library. A native library is read once at launch, so
    // its first look only notes the file; a change after that reloads it as in the other mode.
    const bool native = source_.nativeAccess();
    const QString watched =
        native ? ctx.settings().get(core::keys::DefaultLibrary) : source_.libraryXmlPath();
    if (!watched.isEmpty()) {
        const QFileInfo info(watched);
        const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
        // File times come from a coarse clock: two writes close together can share one, so a
        // change of size counts as a change too.
        const qint64 size = info.exists() ? info.size() : -1;
        qint64 lastSize = -1;
        {
            std::lock_guard lock(mutex_);
            lastSize = size_;
            size_ = size;
        }
        const bool sizeChanged = lastSize >= 0 && size != lastSize;
        if (native && lastSize < 0) {
            setLibraryXmlModificationDate(modified);
        } else if (modified.isValid() && (modified != libraryXmlModificationDate() || sizeChanged)) {
            logTo(LogChannel::General, LogLevel::Info,
                  QStringLiteral("Music library data has changed based on .xml file modification time..."));
            reloadTimer_.cancel();
            platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
                if (alive.expired())
                    return;
                const int ms = firstChange_.load() ? delays_.firstReloadMs : delays_.reloadMs;
                reloadTimer_.cancel();
                reloadTimer_.start(ms, [this] { itunesReallyChanged(); });
                firstChange_.store(false);
            });
            setLibraryXmlModificationDate(modified);
        }
    }
    if (native)
        source_.setLibraryLoaded(QStringLiteral("YES"));
    busy_.store(false);
}

void LibraryMonitor::itunesReallyChanged() {
    core::AppContext& ctx = source_.ctx();
    if (source_.sizes().sizesCalculating()) {
        logTo(LogChannel::General, LogLevel::Info,
              QStringLiteral("We are calculating sizes... Deferring reload of iTunes data by 5 seconds"));
        reloadTimer_.cancel();
        reloadTimer_.start(delays_.deferMs, [this] { itunesReallyChanged(); });
        return;
    }
    logTo(LogChannel::General, LogLevel::Info, QStringLiteral("iTunes changed, and seems to be stable."));
    auto announce = [this](bool) {
        if (source_.libraryLoaded() != QLatin1String("YES") || !source_.lastSync().areChangesIniTunes())
            return;
        core::StatusBoard& board = source_.ctx().board();
        board.setBarText(core::StatusRow::Card1, QString());
        board.setTrayLine(QStringLiteral("New stuff in music library!"), QStringLiteral("menuiconready"));
        board.setDetail(core::StatusRow::Library, QStringLiteral("Music changes detected... Please sync."));
    };
    if (source_.nativeAccess()) {
        // A sync reads the library afresh at its start and holds the snapshot it read: the
        // reload waits until it is done, then the counts, sizes and lists follow the file.
        if (ctx.syncState().isSyncing()) {
            reloadTimer_.cancel();
            reloadTimer_.start(delays_.deferMs, [this] { itunesReallyChanged(); });
            return;
        }
        access_.reloadNativeLibraryInBackground([this, announce](bool reloaded) {
            if (reloaded) {
                access_.showNativeTrackCount();
                source_.sizes().calculateAllSizes();
            }
            announce(reloaded);
        });
        return;
    }
    if (ctx.syncState().isSyncing()) {
        reloadAfterSync_.store(true);
        announce(false);
        return;
    }
    // Loaded once the load has put a library in place (the one before stays when the file is
    // damaged): the volume check, which may start an automatic sync, waits for that.
    access_.loadItunesDataFromLocation(source_.libraryXmlPath(), [this, announce](bool loaded) {
        if (loaded || source_.libraryXmlDictionary())
            source_.setLibraryLoaded(QStringLiteral("YES"));
        announce(loaded);
    });
}

} // namespace library
