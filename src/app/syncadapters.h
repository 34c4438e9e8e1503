#pragma once
// The sync engine's ports on the classes that do each group of phases. A group whose class has
// not been built yet is stood in for by PhasesNotBuilt, which does nothing it cannot do: each
// call stops the sync, counts an error and says in the log window what is missing, so a sync never
// reports success over work that was not done.

#include "core/appcontext.h"
#include "sync/syncports.h"

#include <QString>

#include <functional>
#include <optional>

namespace library {
class Library;
class LibraryScan;
} // namespace library

namespace player {
class Drives;
}

namespace player::mtp {
class MtpBatch;
}

namespace media {
class PlaylistWriter;
}

namespace syncengine {
class DriveFinish;
class PlayerScan;
class SizeCalculation;
} // namespace syncengine

namespace app {

class DriveNamesAdapter : public syncengine::DriveNamesPort {
public:
    explicit DriveNamesAdapter(player::Drives& drives) : drives_(drives) {}
    QString dapMountedDrive(int side) override;
    QString dapMountedShortDrive(int side) override;
    QString displayPath(const QString& path) override;

private:
    player::Drives& drives_;
};

class DriveAccessAdapter : public syncengine::DriveAccessPort {
public:
    DriveAccessAdapter(core::AppContext& ctx, player::Drives& drives) : ctx_(ctx), drives_(drives) {}
    bool unlockSandboxDrive(int side) override;
    void quivenLockSandboxDrive(int side) override;
    bool isWritable(const QString& root) override;
    bool isMounted(const QString& root) override;
    std::optional<quint64> mountIdentity(const QString& root) override;

private:
    core::AppContext& ctx_;
    player::Drives& drives_;
};

class LibraryScanAdapter : public syncengine::LibraryScanPort {
public:
    explicit LibraryScanAdapter(library::LibraryScan& scan) : scan_(scan) {}
    void buildDatabaseFromiTunes(int side, int withSide, bool keepAlive) override;
    void buildDatabaseFromAdditionalMusicOnSide(int side, int withSide, bool keepAlive) override;
    quint64 sizeOfAdditionalMusic() override;

private:
    library::LibraryScan& scan_;
};

// The scan raises the stop itself when it cannot read the player; the outcome adds nothing here.
class PlayerScanAdapter : public syncengine::PlayerScanPort {
public:
    explicit PlayerScanAdapter(syncengine::PlayerScan& scan) : scan_(scan) {}
    void buildDatabaseFromDrive(const QString& root, int onSide, int withSide) override;

private:
    syncengine::PlayerScan& scan_;
};

class CardFinishAdapter : public syncengine::CardFinishPort {
public:
    explicit CardFinishAdapter(syncengine::DriveFinish& finish) : finish_(finish) {}
    void cleanDrive(const QString& root, int side) override;
    void saveDriveSize(const QString& root, int side) override;
    void ejectDrive(const QString& root, int side) override;

private:
    syncengine::DriveFinish& finish_;
};

class MusicAccessAdapter : public syncengine::MusicAccessPort {
public:
    MusicAccessAdapter(library::Library& library, syncengine::SizeCalculation& sizes)
        : library_(library), sizes_(sizes) {}
    // Found by the size calculation; empty until it has run.
    QString commonMusicRoot() override;
    void askForLibraryPermission(const QString& folder, const QString& message) override;

private:
    library::Library& library_;
    syncengine::SizeCalculation& sizes_;
};

class PlaylistAdapter : public syncengine::PlaylistPort {
public:
    explicit PlaylistAdapter(media::PlaylistWriter& writer) : writer_(writer) {}
    // The synced playlists, then the album playlists.
    void savePlaylistsToDrive(const QString& root, int side) override;

private:
    media::PlaylistWriter& writer_;
};

// The batch of MTP commands. A run that did not carry out the commands the copies recorded is
// one error of the sync: those copies were counted as done when they were recorded.
class MtpBatchAdapter : public syncengine::MtpBatchPort {
public:
    MtpBatchAdapter(core::AppContext& ctx, player::mtp::MtpBatch& batch) : ctx_(ctx), batch_(batch) {}
    void executeCachedMTP() override;
    void discardBatchFile() override;

private:
    core::AppContext& ctx_;
    player::mtp::MtpBatch& batch_;
};

struct ShellFunctions {
    std::function<bool()> connectedPlayerKnown;
    std::function<void()> quitTheAppOutright;
};

// What the shell offers a sync. The user-script e-mails, the tools check and the version check
// come with the shell's own work; until then each is a log line.
class ShellAdapter : public syncengine::ShellPort {
public:
    explicit ShellAdapter(ShellFunctions functions) : functions_(std::move(functions)) {}
    void checkForScripts() override;
    bool connectedPlayerKnown() override;
    void quitTheAppOutright() override;
    void sendEmailStatus() override;
    void sendEmailSwitch(const QString& cardName) override;
    void checkVersion() override;
    void requestReview() override;

private:
    ShellFunctions functions_;
};

class PhasesNotBuilt : public syncengine::ChangePlanPort, public syncengine::CardLoopsPort {
public:
    explicit PhasesNotBuilt(core::AppContext& ctx) : ctx_(ctx) {}

    void markNewItemsInDatabase(int side) override;
    void markDeletedItemsInDatabase(int side) override;
    void markMovedItemsInDatabase(int side) override;
    void removeIrrelevantItemsFromDatabase(int side) override;
    void updateDeleteEmptyFolders(int side) override;
    QString howManyMovesOnDrive(const QString& root, int onSide, int withSide) override;
    QString howManyDeletesFromDrive(const QString& root, int onSide, int withSide) override;
    QString howManyChangesToDrive(const QString& root, int onSide, int withSide) override;
    void askForPermission() override;
    void makeChangesOnDrive(const QString& root, int onSide, int withSide) override;
    void deleteChangesFromDrive(const QString& root, int onSide, int withSide) override;
    void copyChangesToDrive(const QString& root, int onSide, int withSide) override;
    void deleteDirectoryChangesFromDrive(const QString& root, int onSide, int withSide) override;
    // Nothing is remembered from one sync to the next.
    void newSync() override {}

private:
    void missing(const char* what);

    core::AppContext& ctx_;
};

} // namespace app
