#pragma once
// One whole sync as the program runs it, for the sync benchmarks: the program's own services on a
// home, support and cache folders under a work folder, the given library file loaded in XML mode,
// the given mounted cards chosen for their sides, the default settings plus the ones given, and
// every question answered with its default button (the change preview with "Continue").

#include "app/wiring/services.h"
#include "benchhome.h"
#include "core/appcontext.h"
#include "platform/bookmarkdata.h"
#include "platform/mounts.h"
#include "sync/sizecalculation.h"
#include "sync/syncengine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

namespace bench {

// CPU seconds (user and system) of this process, or of its ended children: every thread of the
// program counts, so a phase that waits on another queue shows that queue's work too.
inline double cpuSeconds(int who = RUSAGE_SELF) {
    struct rusage u {};
    ::getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class SyncBenchUi : public core::UiPort {
public:
    int runAlert(const core::Alert& alert) override {
        std::fprintf(stderr, "alert: %s %s\n", qPrintable(alert.message), qPrintable(alert.informativeText));
        return 0;
    }
    void notify(const QString&, const QString&) override {}
    quint64 beginSheet(const core::Alert& alert, std::function<void(int)>) override {
        std::fprintf(stderr, "sheet: %s\n", qPrintable(alert.message));
        return 0;
    }
    void endSheet(quint64) override {}
    void bringMainWindowToFront() override {}
    void orderMainWindowOut() override {}
    void openChangePreview(std::shared_ptr<core::ChangePreview> preview) override {
        preview->answer(core::ChangePreview::Answer::Continue);
    }
};

class SyncBenchLog : public core::LogWindowPort {
public:
    void addLogEntry(const QString& line) override {
        if (line.contains(QStringLiteral("ERROR")) && ++shown_ <= 5)
            std::fprintf(stderr, "log: %s\n", qPrintable(line));
    }

private:
    int shown_ = 0;
};

// What one sync did, and how long it and each of its phases took.
struct SyncRun {
    bool started = false; // a phase began: a GO refused or put off measures nothing
    bool ended = false;
    double seconds = 0;
    double cpuSeconds = 0; // of the whole process from the GO press to the end
    int errors = 0;
    // The program counted it a successful sync (its usage totals grew): a sync refused before the
    // cards (a card it cannot write) counts no error and is no success either.
    bool succeeded = false;
    qint64 filesToCopy = 0, filesToDelete = 0, filesToMove = 0;
    qint64 bytesToCopy = 0, bytesToDelete = 0, bytesToMove = 0;
    QList<QPair<QString, double>> phases; // in the order they began, with their seconds
    QList<double> phasesCpu;              // the process's CPU seconds during each of them
    bool changedNothing() const {
        return errors == 0 && filesToCopy == 0 && filesToDelete == 0 && filesToMove == 0;
    }
};

class WholeSyncBench {
public:
    // work: the folder for home, support and cache; cards: the mount points (card 1, card 2).
    WholeSyncBench(const QString& work, const QStringList& cards)
        : ctx_(platform::Locations(homeEnvironment(work)), core::LaunchValues{}, &ui_), cards_(cards) {
        ctx_.setLogWindow(&log_);
        core::Settings& s = ctx_.settings();
        s.getDef();
        const QString base = QFileInfo(cards.first()).absolutePath() + QLatin1Char('/');
        s.set(core::keys::PathPartOfDriveName, base);
        platform::MountTable mounts;
        for (int side = 1; side <= cards.size() && side <= 2; ++side) {
            const QString root = QFileInfo(cards.at(side - 1)).absoluteFilePath();
            s.set(core::cardKeys(side).driveName, QFileInfo(root).fileName());
            if (const auto bookmark =
                    platform::makeVolumeBookmarkData(root, mounts.volumeIdentityAt(root).uuid))
                s.set(core::cardKeys(side).driveNameAccessData, *bookmark);
        }
        // One card: everything goes on it.
        if (cards.size() == 1)
            s.set(core::keys::Cutoff, 26);
        ctx_.syncState().sizesReady().store(true);
    }
    ~WholeSyncBench() {
        services_.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    core::AppContext& ctx() { return ctx_; }
    core::Settings& settings() { return ctx_.settings(); }

    // "key=value" for a declared setting: a number, true/false, or text, taken as the setting's
    // type. False with a message for a malformed pair or a name no setting has.
    bool applySetting(const QString& pair) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            std::fprintf(stderr, "not key=value: %s\n", qPrintable(pair));
            return false;
        }
        const QString name = pair.left(eq), text = pair.mid(eq + 1);
        const core::AnyKey* key = core::declaredKey(name);
        if (!key) {
            std::fprintf(stderr, "no setting is named %s\n", qPrintable(name));
            return false;
        }
        bool isNumber = false;
        const qint64 number = text.toLongLong(&isNumber);
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            settings().setAnyValue(*key, text == QLatin1String("true"));
        else if (isNumber)
            settings().setAnyValue(*key, number);
        else
            settings().setAnyValue(*key, text);
        return true;
    }

    // Builds the services (after the settings are in place) and loads the library file.
    bool load(const QString& libraryFile) {
        settings().set(core::keys::NativeAccess, false);
        settings().set(core::keys::DefaultLibrary, libraryFile);
        services_ = std::make_unique<app::Services>(ctx_);
        library::Library& lib = services_->library();
        lib.source.setLibraryXmlPath(libraryFile);
        std::atomic<bool> finished{false}, loaded{false};
        lib.access.loadItunesDataFromLocation(libraryFile, [&](bool ok) {
            loaded = ok;
            finished = true;
        });
        while (!finished.load()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(1);
        }
        if (!loaded.load())
            std::fprintf(stderr, "the library %s did not load\n", qPrintable(libraryFile));
        // The monitor knows the file it loaded, as after the program's start: otherwise its first
        // tick (at the end of the first sync) takes the file for a changed one and reloads the
        // library while the next sync runs.
        lib.monitor.setLibraryXmlModificationDate(QFileInfo(libraryFile).lastModified());
        return loaded.load();
    }

    app::Services& services() { return *services_; }
    syncengine::SyncEngine& engine() { return services_->syncEngine(); }

    // One whole sync from the GO press to the end of its unit (the end of the sync included).
    // extra: called on the worker as each phase begins, after the timing has noted it.
    SyncRun run(syncengine::PhaseObserver extra = {}) {
        using Clock = std::chrono::steady_clock;
        QMutex mutex;
        QList<QPair<QString, Clock::time_point>> starts;
        QList<double> cpuStarts;
        engine().setObserver([&](int side, syncengine::SyncPhase phase) {
            {
                QMutexLocker lock(&mutex);
                QString name = syncengine::phaseName(phase);
                if (side)
                    name += QStringLiteral(" %1").arg(side);
                starts.append({name, Clock::now()});
                cpuStarts.append(bench::cpuSeconds());
            }
            if (extra)
                extra(side, phase);
        });
        ctx_.syncState().syncErrorCount().store(0);
        const qint64 successes = settings().get(core::keys::TotalSyncs);
        SyncRun r;
        // GO while the last sync is still marked syncing sends it a stop instead, and GO while a
        // size calculation gathers or runs is put off or ended by it: wait as a person waits for
        // GO to come back.
        if (!waitUntilIdle()) {
            std::fprintf(stderr, "the last sync or a size calculation did not end: no sync started\n");
            engine().setObserver({});
            return r;
        }
        const Clock::time_point t0 = Clock::now();
        const double cpu0 = bench::cpuSeconds();
        engine().getiTunesData();
        QDeadlineTimer limit(std::chrono::hours(2));
        // A calculation asked for after the wait puts the start off until it has run: the sync
        // is over once it has begun and ended.
        const auto busy = [this] { return engine().syncInFlight() || engine().startWaiting(); };
        while (busy() && !limit.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::usleep(200);
        }
        const Clock::time_point t1 = Clock::now();
        const double cpu1 = bench::cpuSeconds();
        engine().setObserver({});
        r.ended = !busy();
        {
            QMutexLocker lock(&mutex);
            r.started = !starts.isEmpty();
        }
        if (!r.started)
            std::fprintf(stderr, "the sync did not start: its %.3f s measure nothing\n",
                         std::chrono::duration<double>(t1 - t0).count());
        r.seconds = std::chrono::duration<double>(t1 - t0).count();
        r.cpuSeconds = cpu1 - cpu0;
        for (qsizetype i = 0; i < starts.size(); ++i) {
            const Clock::time_point end = i + 1 < starts.size() ? starts.at(i + 1).second : t1;
            r.phases.append(
                {starts.at(i).first, std::chrono::duration<double>(end - starts.at(i).second).count()});
            r.phasesCpu.append((i + 1 < cpuStarts.size() ? cpuStarts.at(i + 1) : cpu1) - cpuStarts.at(i));
        }
        const core::ChangeTotals& totals = ctx_.syncState().changeTotals();
        r.errors = ctx_.syncState().syncErrorCount().load();
        r.succeeded = settings().get(core::keys::TotalSyncs) > successes;
        r.filesToCopy = totals.filesToCopy.load();
        r.filesToDelete = totals.filesToDelete.load();
        r.filesToMove = totals.filesToMove.load();
        r.bytesToCopy = totals.bytesToCopy.load();
        r.bytesToDelete = totals.bytesToDelete.load();
        r.bytesToMove = totals.bytesToMove.load();
        return r;
    }

    static void printTotals(const SyncRun& r) {
        std::printf("to copy: %lld files, %lld bytes\n", static_cast<long long>(r.filesToCopy),
                    static_cast<long long>(r.bytesToCopy));
        std::printf("to delete: %lld files, %lld bytes\n", static_cast<long long>(r.filesToDelete),
                    static_cast<long long>(r.bytesToDelete));
        std::printf("to move: %lld files, %lld bytes\n", static_cast<long long>(r.filesToMove),
                    static_cast<long long>(r.bytesToMove));
        std::printf("errors: %d\n", r.errors);
        if (!r.succeeded)
            std::printf("not a successful sync\n");
    }

private:
    bool waitUntilIdle() {
        core::SyncState& state = ctx_.syncState();
        syncengine::SizeCalculation& sizes = services_->sizeCalculation();
        QDeadlineTimer limit(std::chrono::minutes(10));
        while (!limit.hasExpired()) {
            if (!sizes.busy() && !state.sizesCalculating().load() && !state.sizeTaskRunning().load() &&
                !state.isSyncing() && !engine().syncInFlight() && !engine().startWaiting())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::usleep(200);
        }
        return false;
    }

    SyncBenchUi ui_;
    SyncBenchLog log_;
    core::AppContext ctx_;
    QStringList cards_;
    std::unique_ptr<app::Services> services_;
};

// Every row the library scan put on side 1 becomes a sparse file of its size at its place: a card
// that holds every track where the sync puts it, without the copies. Called as the marking of a
// first sync begins (the scans are done then), which is then stopped. Answers the files made.
inline int layDownScannedTracks(app::Services& services) {
    int made = 0;
    services.sideDatabases().inDatabase(1, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r =
            db.executeQuery(QStringLiteral("select filepath, OSXsize from items where sourceFile is not null "
                                           "and sourceFile != '' and isDirectory = 0"));
        while (r.next()) {
            const QString path = r.value(QStringLiteral("filepath")).toString();
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            if (f.open(QIODevice::WriteOnly) && f.resize(r.value(QStringLiteral("OSXsize")).toLongLong()))
                ++made;
        }
    });
    return made;
}

} // namespace bench
