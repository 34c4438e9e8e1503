#pragma once
// The sync engine on the real library, settings and side databases of a temporary home, with
// every phase it drives replaced by a recording fake. Each fake writes one line per call ("copies
// 1", "eject 2", ...) into one list, in the order the calls came, and a test can act at any call
// through the list's hook (which runs on the calling worker).

#include "core/sidedatabases.h"
#include "harness.h"
#include "library/libraryscan.h"
#include "player/drivenames.h"
#include "player/mtp/mtprunner.h"
#include "player/mtp/mtpshared.h"
#include "player/mtp/mtpstorages.h"
#include "sync/syncengine.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace enginetest {

class Calls {
public:
    void add(const QString& call);
    QStringList all() const;
    int count(const QString& call) const;
    // Index of the first such call; -1 when none.
    int indexOf(const QString& call, int from = 0) const;
    bool contains(const QString& call) const { return indexOf(call) >= 0; }
    // Runs after each call is recorded, on the caller's thread.
    void setHook(std::function<void(const QString&)> hook);
    void clear();

private:
    mutable QMutex mutex_;
    QStringList calls_;
    std::function<void(const QString&)> hook_;
};

class FakeDrives : public player::SideRoots, public syncengine::DriveAccessPort {
public:
    explicit FakeDrives(Calls& calls) : calls_(calls) {}

    QString dapMountedDrive(int side) override;
    QString displayPath(const QString& path) const override;
    bool unlockSandboxDrive(int side) override;
    void quivenLockSandboxDrive(int side) override;
    bool isWritable(const QString& root) override;
    bool isMounted(const QString& root) override;
    std::optional<quint64> mountIdentity(const QString& root) override;
    bool sameVolume(const QString& a, const QString& b) override { return a == b; }

    // A new mount at the root (a card put in); answers its identity.
    quint64 mount(const QString& root);
    void unmount(const QString& root);
    void setRoot(int side, const QString& root);
    void setUnwritable(const QString& root, bool unwritable = true);

    static QString base() { return QStringLiteral("/media/tester/"); }

private:
    Calls& calls_;
    mutable QMutex mutex_;
    QString roots_[3] = {QString(), base() + QStringLiteral("CARD1"), base() + QStringLiteral("CARD2")};
    QHash<QString, quint64> mounts_;
    QSet<QString> unwritable_;
    quint64 nextMount_ = 1;
};

class FakeLibraryScan : public library::SyncScans {
public:
    explicit FakeLibraryScan(Calls& calls) : calls_(calls) {}
    void buildDatabaseFromiTunes(int side, int withSide, bool keepAlive) override;
    void buildDatabaseFromAdditionalMusicOnSide(int side, int withSide, bool keepAlive) override;
    qint64 sizeOfAdditionalMusic() override;
    std::atomic<qint64> additionalSize{0};
    std::function<void()> duringLibraryScan;

private:
    Calls& calls_;
};

class FakePlayerScan : public syncengine::PlayerScanPort {
public:
    explicit FakePlayerScan(Calls& calls) : calls_(calls) {}
    syncengine::StepOutcome buildDatabaseFromDrive(const QString& root, int onSide, int withSide) override;

private:
    Calls& calls_;
};

class FakeChanges : public syncengine::ChangePlanPort {
public:
    FakeChanges(Calls& calls, core::SyncState& state) : calls_(calls), state_(state) {}
    void markNewItemsInDatabase(int side) override;
    void markDeletedItemsInDatabase(int side) override;
    void markMovedItemsInDatabase(int side) override;
    void removeIrrelevantItemsFromDatabase(int side) override;
    // Part of the marking the engine tests do not follow: not recorded.
    void keepLibraryFiles(int) override {}
    void updateDeleteEmptyFolders(int side) override;
    QString howManyMovesOnDrive(const QString& root, int onSide, int withSide) override;
    QString howManyDeletesFromDrive(const QString& root, int onSide, int withSide) override;
    QString howManyChangesToDrive(const QString& root, int onSide, int withSide) override;
    // The question, answered Stop when `stopAtQuestion` is set (the stop request raised, as the
    // change preview's Stop button does).
    void askForPermission() override;
    std::atomic<bool> stopAtQuestion{false};
    // Bytes each card's copy summary adds to the totals.
    std::atomic<qint64> bytesToCopy{1000};

private:
    Calls& calls_;
    core::SyncState& state_;
};

class FakeCardChanges : public syncengine::CardLoopsPort {
public:
    explicit FakeCardChanges(Calls& calls) : calls_(calls) {}
    void makeChangesOnDrive(const QString& root, int onSide, int withSide) override;
    void deleteChangesFromDrive(const QString& root, int onSide, int withSide) override;
    void copyChangesToDrive(const QString& root, int onSide, int withSide) override;
    void deleteDirectoryChangesFromDrive(const QString& root, int onSide, int withSide) override;
    void newSync() override { ++newSyncs; }

    std::atomic<int> newSyncs{0};

private:
    Calls& calls_;
};

class FakePlaylists : public syncengine::PlaylistPort {
public:
    FakePlaylists(Calls& calls, core::SyncState& state) : calls_(calls), state_(state) {}
    void savePlaylistsToDrive(const QString& root, int side) override;

private:
    Calls& calls_;
    core::SyncState& state_;
};

class FakeMtpBatch : public syncengine::MtpBatchPort {
public:
    explicit FakeMtpBatch(Calls& calls) : calls_(calls) {}
    void executeCachedMTP() override { calls_.add(QStringLiteral("batch")); }
    void discardBatchFile() override { calls_.add(QStringLiteral("discardBatch")); }

private:
    Calls& calls_;
};

class FakeFinish : public syncengine::CardFinishPort {
public:
    FakeFinish(Calls& calls, FakeDrives& drives, core::Settings& settings)
        : calls_(calls), drives_(drives), settings_(settings) {}
    syncengine::StepOutcome cleanDrive(const QString& root, int side) override;
    syncengine::StepOutcome saveDriveSize(const QString& root, int side) override;
    // Unmounts the root when the settings ask for an eject, unless the mount there refuses.
    bool ejectedDrive(const QString& root, int side) override;
    void refuseEjectOf(quint64 mount);

private:
    Calls& calls_;
    FakeDrives& drives_;
    core::Settings& settings_;
    QMutex mutex_;
    QSet<quint64> refusing_;
};

class FakePower : public syncengine::PowerPort {
public:
    explicit FakePower(Calls& calls) : calls_(calls) {}
    void assertPowerRequirement(const QString& reason) override;
    void deassertPowerRequirement() override;
    std::atomic<bool> held{false};
    std::atomic<int> taken{0};

private:
    Calls& calls_;
};

class FakeShell : public syncengine::ShellPort {
public:
    explicit FakeShell(Calls& calls) : calls_(calls) {}
    void checkForScripts() override { calls_.add(QStringLiteral("checkForScripts")); }
    bool connectedPlayerKnown() override { return playerKnown.load(); }
    void quitTheAppOutright() override { calls_.add(QStringLiteral("quit")); }
    void sendEmailStatus(bool synced) override {
        lastEmailSynced.store(synced ? 1 : 0);
        calls_.add(QStringLiteral("email"));
    }
    void sendEmailSwitch(const QString& cardName) override {
        calls_.add(QStringLiteral("emailSwitch ") + cardName);
    }
    void checkVersion() override { calls_.add(QStringLiteral("checkVersion")); }
    void requestReview() override { calls_.add(QStringLiteral("review")); }
    void closeSettingsWindow() override { calls_.add(QStringLiteral("closeSettings")); }
    std::atomic<bool> playerKnown{true};
    // The outcome the last end-of-sync report was given: -1 none yet, 0 not synced, 1 synced.
    std::atomic<int> lastEmailSynced{-1};

private:
    Calls& calls_;
};

class FakeMusic : public syncengine::MusicAccessPort {
public:
    explicit FakeMusic(Calls& calls) : calls_(calls) {}
    QString commonMusicRoot() override { return QStringLiteral("/music"); }
    void askForLibraryPermission(const QString& folder, const QString& message) override {
        calls_.add(QStringLiteral("musicAccess ") + folder + QStringLiteral(" ") + message);
    }

private:
    Calls& calls_;
};

// The engine over the fakes, the fixture library loaded in the file mode, one card mounted per
// side, sizes calculated, the waits short.
struct EngineHarness {
    // The waits, short unless a test needs room.
    static syncengine::SyncTiming shortTiming();
    explicit EngineHarness(syncengine::SyncTiming timing = shortTiming());
    ~EngineHarness();

    core::AppContext& ctx() { return h.ctx(); }
    core::Settings& settings() { return h.settings(); }
    core::SyncState& state() { return h.ctx().syncState(); }
    testsupport::FakeUi& ui() { return h.tc.ui; }

    // Presses GO on the main thread and waits until the sync has ended on the main thread, also
    // when its start had to wait.
    bool runSync(syncengine::GoModifiers modifiers = {});
    // Waits (turning the main loop) until no sync is in flight.
    bool waitUntilIdle(int limitMs = 20000);
    // What the window shows now (the hand-overs of the workers run first).
    core::StatusSnapshot shown();
    // Every write to the board, in order.
    testsupport::BoardRecord& board() { return h.tc.board; }
    // The tray's lines as "line | image", in order.
    QStringList trayLines() const;
    QStringList systemLog() const;
    // Rows in a side's table.
    qint64 rows(int side);

    Harness h;
    Calls calls;
    FakeDrives drives{calls};
    FakeLibraryScan libraryScan{calls};
    FakePlayerScan playerScan{calls};
    FakeChanges changes{calls, h.ctx().syncState()};
    FakeCardChanges cardChanges{calls};
    FakePlaylists playlists{calls, h.ctx().syncState()};
    FakeMtpBatch mtpBatch{calls};
    FakeFinish finish{calls, drives, h.ctx().settings()};
    FakePower power{calls};
    FakeShell shell{calls};
    FakeMusic music{calls};
    // A size calculation asked for or queued, as the engine's hook answers it; the mark of a
    // running one is the sync state's own.
    std::atomic<bool> sizesQueued{false};
    std::unique_ptr<core::SideDatabases> databases;
    std::unique_ptr<player::mtp::MtpShared> mtpShared;
    std::unique_ptr<player::mtp::MtpRunner> mtpRunner;
    std::unique_ptr<player::mtp::MtpStorages> mtpStorages;
    std::unique_ptr<syncengine::SyncEngine> engine;
    // Phases heard by the observer, "side phase".
    Calls phases;

private:
    mutable QMutex logMutex_;
    QStringList systemLog_;
};

// How many alerts with this message the interface was shown.
int alertsNamed(const testsupport::FakeUi& ui, const QString& message);

} // namespace enginetest
