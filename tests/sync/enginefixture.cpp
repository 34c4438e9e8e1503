/*
 * Notes the sync engine's calls as short text lines and answers them with simple results, so a
 * test can run a whole sync without a real card. The fakes share one Calls list, and the eject
 * fake takes mounts away from the drive fake. The harness prepares settings and mounts first and
 * builds the engine last; its destructor stops the engine while the fakes still exist. Calls may
 * come from worker threads, so lists and mounts sit behind mutexes.
 */
#include "enginefixture.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QCoreApplication>

namespace enginetest {

namespace {
// Tests compare this text exactly: "copies" and 1 must give "copies 1", with one space.
QString side(const char* what, int side) {
    return QString::fromLatin1(what) + QLatin1Char(' ') + QString::number(side);
}
} // namespace

// ---- Calls ----

void Calls::add(const QString& call) {
    std::function<void(const QString&)> hook;
    {
        QMutexLocker lock(&mutex_);
        calls_.append(call);
        // The hook is copied under the lock and run after its release, so it may itself read or
        // change this list; QMutex is not recursive, and a call inside the block would deadlock.
        hook = hook_;
    }
    if (hook)
        hook(call);
}

QStringList Calls::all() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

int Calls::count(const QString& call) const {
    QMutexLocker lock(&mutex_);
    return static_cast<int>(calls_.count(call));
}

int Calls::indexOf(const QString& call, int from) const {
    QMutexLocker lock(&mutex_);
    return static_cast<int>(calls_.indexOf(call, from));
}

void Calls::setHook(std::function<void(const QString&)> hook) {
    QMutexLocker lock(&mutex_);
    hook_ = std::move(hook);
}

void Calls::clear() {
    QMutexLocker lock(&mutex_);
    calls_.clear();
}

// ---- drives ----

QString FakeDrives::dapMountedDrive(int s) {
    QMutexLocker lock(&mutex_);
    return s == 1 || s == 2 ? roots_[s] : QStringLiteral("ERROR");
}

QString FakeDrives::displayPath(const QString& path) const {
    QString shown = path;
    // Cuts the base folder out, so /media/tester/CARD1 is recorded as CARD1.
    return shown.remove(base());
}

bool FakeDrives::unlockSandboxDrive(int s) {
    calls_.add(side("unlock", s));
    return true;
}

void FakeDrives::quivenLockSandboxDrive(int s) {
    calls_.add(side("lock", s));
}

bool FakeDrives::isWritable(const QString& root) {
    // Recorded before mutex_ is taken: a hook running here may call mount, unmount or
    // setUnwritable, which take the same mutex, and the answer below then reflects the change.
    calls_.add(QStringLiteral("writable ") + displayPath(root));
    QMutexLocker lock(&mutex_);
    return !unwritable_.contains(root) && mounts_.contains(root);
}

bool FakeDrives::isMounted(const QString& root) {
    QMutexLocker lock(&mutex_);
    return mounts_.contains(root);
}

std::optional<quint64> FakeDrives::mountIdentity(const QString& root) {
    QMutexLocker lock(&mutex_);
    auto it = mounts_.constFind(root);
    if (it == mounts_.constEnd())
        return std::nullopt;
    return it.value();
}

quint64 FakeDrives::mount(const QString& root) {
    QMutexLocker lock(&mutex_);
    // Numbers are not reused. The harness's two cards get 1 and 2; putting CARD1 in again replaces
    // its entry with 3, so a swapped card can be told apart.
    const quint64 id = nextMount_++;
    mounts_.insert(root, id);
    return id;
}

void FakeDrives::unmount(const QString& root) {
    QMutexLocker lock(&mutex_);
    mounts_.remove(root);
}

void FakeDrives::setRoot(int s, const QString& root) {
    QMutexLocker lock(&mutex_);
    roots_[s] = root;
}

void FakeDrives::setUnwritable(const QString& root, bool unwritable) {
    // The mark belongs to the path, not to the mount, so it outlasts an unmount and applies to a
    // new card there.
    QMutexLocker lock(&mutex_);
    if (unwritable)
        unwritable_.insert(root);
    else
        unwritable_.remove(root);
}

// ---- phases ----

void FakeLibraryScan::buildDatabaseFromiTunes(int s, int, bool) {
    // The list's hook runs first, then duringLibraryScan, both on the calling thread. That
    // function is read without a lock, so set it before the sync starts.
    calls_.add(side("libraryScan", s));
    if (duringLibraryScan)
        duringLibraryScan();
}

void FakeLibraryScan::buildDatabaseFromAdditionalMusicOnSide(int s, int, bool) {
    calls_.add(side("additionalScan", s));
}

qint64 FakeLibraryScan::sizeOfAdditionalMusic() {
    return additionalSize.load();
}

syncengine::StepOutcome FakePlayerScan::buildDatabaseFromDrive(const QString&, int onSide, int) {
    calls_.add(side("scanCard", onSide));
    return syncengine::StepOutcome::done();
}

void FakeChanges::markNewItemsInDatabase(int s) {
    calls_.add(side("markNew", s));
}
void FakeChanges::markDeletedItemsInDatabase(int s) {
    calls_.add(side("markDeleted", s));
}
void FakeChanges::markMovedItemsInDatabase(int s) {
    calls_.add(side("markMoved", s));
}
void FakeChanges::removeIrrelevantItemsFromDatabase(int s) {
    calls_.add(side("removeIrrelevant", s));
}
void FakeChanges::updateDeleteEmptyFolders(int s) {
    calls_.add(side("updateEmptyFolders", s));
}
QString FakeChanges::howManyMovesOnDrive(const QString&, int onSide, int) {
    calls_.add(side("howManyMoves", onSide));
    return QString();
}
QString FakeChanges::howManyDeletesFromDrive(const QString&, int onSide, int) {
    calls_.add(side("howManyDeletes", onSide));
    return QString();
}
QString FakeChanges::howManyChangesToDrive(const QString&, int onSide, int) {
    calls_.add(side("howManyChanges", onSide));
    // Adds to the totals instead of setting them, since each card served has its own call: with
    // the default of 1000, two cards give 2000 bytes and 2 files.
    state_.changeTotals().bytesToCopy.fetch_add(bytesToCopy.load());
    state_.changeTotals().filesToCopy.fetch_add(1);
    return QString();
}
void FakeChanges::askForPermission() {
    // Recorded before the flag is read, so a hook on "ask" can still choose to stop.
    calls_.add(QStringLiteral("ask"));
    if (stopAtQuestion.load())
        state_.setMustStop(true);
}

void FakeCardChanges::makeChangesOnDrive(const QString&, int onSide, int) {
    calls_.add(side("moves", onSide));
}
void FakeCardChanges::deleteChangesFromDrive(const QString&, int onSide, int) {
    calls_.add(side("deletes", onSide));
}
void FakeCardChanges::copyChangesToDrive(const QString&, int onSide, int) {
    calls_.add(side("copies", onSide));
}
void FakeCardChanges::deleteDirectoryChangesFromDrive(const QString&, int onSide, int) {
    calls_.add(side("folders", onSide));
}

void FakePlaylists::savePlaylistsToDrive(const QString&, int s) {
    calls_.add(side("playlists", s));
    state_.playlistsCopiedCount().fetch_add(1);
}

syncengine::StepOutcome FakeFinish::cleanDrive(const QString&, int s) {
    calls_.add(side("clean", s));
    return syncengine::StepOutcome::done();
}

syncengine::StepOutcome FakeFinish::saveDriveSize(const QString&, int s) {
    calls_.add(side("driveSize", s));
    return syncengine::StepOutcome::done();
}

bool FakeFinish::ejectedDrive(const QString& root, int s) {
    // Recorded even when nothing is ejected, so "eject 1" shows that the engine asked, not that
    // the card went.
    calls_.add(side("eject", s));
    if (!settings_.get(core::keys::Autodisconnect) &&
        !settings_.get(core::keys::SingleDriveSyncMode))
        return false;
    // A refusal is tied to the mount's number: if mount 1 refuses and the card is put in again as
    // mount 3, the new mount can be ejected.
    const std::optional<quint64> mounted = drives_.mountIdentity(root);
    if (!mounted)
        return false;
    QMutexLocker lock(&mutex_);
    if (refusing_.contains(*mounted))
        return false;
    drives_.unmount(root);
    return true;
}

void FakeFinish::refuseEjectOf(quint64 mount) {
    QMutexLocker lock(&mutex_);
    refusing_.insert(mount);
}

void FakePower::assertPowerRequirement(const QString& reason) {
    // Recorded before held changes, so a hook at this call does not yet see the new value. taken
    // only goes up and can be checked after the release.
    calls_.add(QStringLiteral("assert ") + reason);
    held = true;
    ++taken;
}

void FakePower::deassertPowerRequirement() {
    calls_.add(QStringLiteral("deassert"));
    held = false;
}

// ---- the harness ----

syncengine::SyncTiming EngineHarness::shortTiming() {
    // Starts from the type's own defaults, so a wait that is not listed here keeps its normal
    // length in the tests.
    syncengine::SyncTiming timing;
    timing.sizesRetry = std::chrono::milliseconds(50);
    timing.stopWait = std::chrono::milliseconds(100);
    timing.cardPoll = std::chrono::milliseconds(20);
    timing.cardSettle = std::chrono::milliseconds(5);
    timing.clearBars = std::chrono::milliseconds(10);
    timing.orderOut = std::chrono::milliseconds(10);
    timing.exportPoll = std::chrono::milliseconds(20);
    return timing;
}

EngineHarness::EngineHarness(syncengine::SyncTiming timing) {
    // Set before the databases and the engine are built, so what they log during construction is
    // kept as well.
    platform::setSystemLogTap([this](const QString& line) {
        QMutexLocker lock(&logMutex_);
        systemLog_.append(line);
    });
    core::AppContext& c = h.ctx();
    c.queues().initTasks();
    databases = std::make_unique<core::SideDatabases>(c, [this] {
        calls.add(QStringLiteral("dbReset"));
        h.ctx().settings().saveDef();
    });
    // No client is installed in the test's folder: the storage reads of MTP mode find none.
    mtpShared = std::make_unique<player::mtp::MtpShared>(h.tc.home.path() + QStringLiteral("/noclient"));
    mtpRunner = std::make_unique<player::mtp::MtpRunner>(c, *mtpShared, nullptr);
    mtpStorages = std::make_unique<player::mtp::MtpStorages>(c, *mtpShared, *mtpRunner);

    h.loadXml();
    core::Settings& s = c.settings();
    // 26 puts everything on card 1 and leaves card 2 unserved; a test that needs both picks a
    // value such as 13.
    s.set(core::keys::Cutoff, 26);
    s.set(core::keys::SingleThreaded, true);
    s.set(core::keys::WaitForAllBeforeEject, false);
    s.set(core::keys::PathPartOfDriveName, FakeDrives::base());
    c.syncState().sizesReady().store(true);
    drives.mount(drives.dapMountedDrive(1));
    drives.mount(drives.dapMountedDrive(2));

    syncengine::SyncPorts ports{drives,    drives,   libraryScan, playerScan, changes, cardChanges,
                                playlists, mtpBatch, finish,      power,      shell,   music};
    syncengine::SyncDeps deps{
        c, *databases, *h.lib, *mtpStorages, ports, timing, [this](int s, syncengine::SyncPhase p) {
            phases.add(QString::number(s) + QLatin1Char(' ') + syncengine::phaseName(p));
        }};
    deps.sizesBusy = [this] { return sizesQueued.load(); };
    engine = std::make_unique<syncengine::SyncEngine>(std::move(deps));
}

EngineHarness::~EngineHarness() {
    // A hook may capture a test's locals declared after the harness, which are gone by now; calls
    // made while the engine stops must not run it.
    calls.setHook({});
    // Done by hand because phases is declared after engine: ordinary member destruction would
    // remove it first, while the engine still holds an observer that writes to it.
    engine.reset();
    // Removed after the engine, to keep what it logs while stopping, and before the list and mutex
    // the tap uses are destroyed.
    platform::setSystemLogTap({});
    // Work queued for the main thread names the fakes: let it run while they exist.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool EngineHarness::waitUntilIdle(int limitMs) {
    // A start that is still waiting does not count as in flight, so this can succeed before the
    // sync has begun; runSync tests for both.
    return testsupport::processEventsUntil([this] { return !engine->syncInFlight(); }, limitMs);
}

bool EngineHarness::runSync(syncengine::GoModifiers modifiers) {
    engine->getiTunesData(modifiers);
    // GO may find the library being read (the monitor's reload after the last sync, which a busy
    // machine moves about) or the sizes being calculated: the start then waits, with nothing in
    // flight yet, and the sync runs once it may. Its end is the end of this one.
    return testsupport::processEventsUntil(
        [this] { return !engine->syncInFlight() && !engine->startWaiting(); }, 20000);
}

core::StatusSnapshot EngineHarness::shown() {
    // Hand-overs from the workers land on the main loop.
    QCoreApplication::processEvents();
    return h.ctx().board().snapshot();
}

QStringList EngineHarness::trayLines() const {
    return h.tc.board.values(core::StatusField::Tray, [](const core::StatusSnapshot& s) {
        return s.tray.line + QStringLiteral(" | ") + s.tray.image;
    });
}

QStringList EngineHarness::systemLog() const {
    QMutexLocker lock(&logMutex_);
    return systemLog_;
}

qint64 EngineHarness::rows(int s) {
    // A count query yields one row even for an empty table, so 0 means no items and -1 means that
    // no answer was read.
    qint64 n = -1;
    databases->inDatabase(s, [&](platform::SqliteConnection& db) {
        platform::SqliteResult r = db.executeQuery(QStringLiteral("select count(*) from items"));
        if (r.next())
            n = r.longLongInt(0);
    });
    return n;
}

int alertsNamed(const testsupport::FakeUi& ui, const QString& message) {
    int n = 0;
    for (const core::Alert& a : ui.alerts())
        if (a.message == message)
            ++n;
    return n;
}

} // namespace enginetest
