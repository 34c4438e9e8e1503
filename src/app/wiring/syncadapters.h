#pragma once
// The sync engine's ports on the classes that do each group of phases.

#include "app/wiring/servicesshell.h"
#include "core/appcontext.h"
#include "media/playlistwriter.h"
#include "sync/cardports.h"
#include "sync/sizecalculation.h"
#include "sync/syncports.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace library {
class Library;
} // namespace library

namespace player {
class Drives;
class UsbEvents;
} // namespace player

namespace player::mtp {
class MtpBatch;
class MtpTransfers;
} // namespace player::mtp

namespace media {
class SortOrderTables;
} // namespace media

namespace core {
class SideDatabases;
} // namespace core

namespace syncengine {
class CardFileCopy;
class ChangeMarking;
class ChangeSummary;
class LibraryFilesOnCards;
class PermissionGate;
} // namespace syncengine

namespace app {

class EmailReports;
class ScriptsPresence;
class WebServices;

class DriveAccessAdapter : public syncengine::DriveAccessPort {
public:
    DriveAccessAdapter(core::AppContext& ctx, player::Drives& drives) : ctx_(ctx), drives_(drives) {}
    bool unlockSandboxDrive(int side) override;
    void quivenLockSandboxDrive(int side) override;
    bool isWritable(const QString& root) override;
    bool isMounted(const QString& root) override;
    std::optional<quint64> mountIdentity(const QString& root) override;
    bool sameVolume(const QString& a, const QString& b) override;

private:
    core::AppContext& ctx_;
    player::Drives& drives_;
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

// What the sync lends the playlist writer: its card copy (which reports its own failures), its
// error reports (a card with no room left noted first, so that a halt can say which card filled
// up), the MTP transfers, and the library's files the side databases and the kept files place
// below a folder.
class PlaylistCardWritesAdapter final : public media::PlaylistCardWrites {
public:
    PlaylistCardWritesAdapter(syncengine::CardFileCopy& copy, syncengine::CardReports& reports,
                              player::mtp::MtpTransfers& transfers, core::SideDatabases& databases,
                              const syncengine::LibraryFilesOnCards& kept,
                              core::TrackOutcomes& outcomes)
        : copy_(copy), reports_(reports), transfers_(transfers), databases_(databases), kept_(kept),
          outcomes_(outcomes) {}
    void copyFileUsingFinderFunctionFrom(const QString& source, const QString& destination,
                                         int side) override;
    void reportError(int error, const QString& operation, int side) override;
    media::MtpPlacement copyFileUsingMTPFrom(const QString& source, const QString& destination,
                                             int side) override;
    std::optional<qint64> libraryFilesBelow(int side, const QString& folder) override;
    QString numberMarkOf(const QString& source) override;
    // The record names a track by its file's source; the playlists know a track found in another
    // spelling than the library's by the library's.
    std::optional<QHash<QString, QString>> placedTracks(int card) override;
    bool playlistsDueAfterStop(int) override { return outcomes_.changesBegan(1) || outcomes_.changesBegan(2); }

private:
    syncengine::CardFileCopy& copy_;
    syncengine::CardReports& reports_;
    player::mtp::MtpTransfers& transfers_;
    core::SideDatabases& databases_;
    const syncengine::LibraryFilesOnCards& kept_;
    core::TrackOutcomes& outcomes_;
};

// The batch of MTP commands. Each copy and delete a run did not carry out is an error of the
// sync: those copies were counted as done when they were recorded.
class MtpBatchAdapter : public syncengine::MtpBatchPort {
public:
    MtpBatchAdapter(core::AppContext& ctx, player::mtp::MtpBatch& batch) : ctx_(ctx), batch_(batch) {}
    void executeCachedMTP() override;
    void discardBatchFile() override;
    bool hasCommands() override { return batch_.hasCommands(); }
    QStringList undeliveredCopies() override { return batch_.lastUndeliveredCopies(); }

private:
    core::AppContext& ctx_;
    player::mtp::MtpBatch& batch_;
};

// What the shell offers a sync. The quit is the start-up's; without windows it leaves the
// program running.
class ShellAdapter : public syncengine::ShellPort {
public:
    ShellAdapter(player::UsbEvents& usb, ScriptsPresence& scripts, EmailReports& email, WebServices& web,
                 ServicesShell& shell)
        : usb_(usb), scripts_(scripts), email_(email), web_(web), shell_(shell) {}
    void checkForScripts() override;
    // The USB device the arrival hand-over took over has a vendor and a product identifier.
    bool connectedPlayerKnown() override;
    void quitTheAppOutright() override;
    void sendEmailStatus(bool synced) override;
    void sendEmailSwitch(const QString& cardName) override;
    void checkVersion() override;
    void requestReview() override;
    // Through the settings window's controller once it is attached (main thread); none: nothing
    // to close.
    void closeSettingsWindow() override;
    void attachSettingsWindow(SettingsWindowCalls* window) { settingsWindow_ = window; }

private:
    player::UsbEvents& usb_;
    ScriptsPresence& scripts_;
    EmailReports& email_;
    WebServices& web_;
    ServicesShell& shell_;
    SettingsWindowCalls* settingsWindow_ = nullptr; // main thread
    // The close posted to the main loop looks at it: none runs once the adapter is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The main window as the size calculation and the split's suggestion see it: the playlist tables
// are the sort-order tables', the hint goes through the interface port, the manual is the web
// services'. The tutorial's state is the start-up's.
class SizeWindowAdapter : public syncengine::SizeWindow {
public:
    SizeWindowAdapter(core::AppContext& ctx, media::SortOrderTables& tables, WebServices& web,
                      ServicesShell& shell)
        : ctx_(ctx), tables_(tables), web_(web), shell_(shell) {}
    void bindTableView() override;
    bool tutorialShowing() override;
    void popOver(core::HintAnchor anchor, const QString& text, const QString& button,
                 std::function<void()> action) override;
    void showHelp() override;

private:
    core::AppContext& ctx_;
    media::SortOrderTables& tables_;
    WebServices& web_;
    ServicesShell& shell_;
};

// The copies' read access: the additional folder is a side the drives open, the music folder and
// the library file are the library's; bookmarks resolve through the platform.
class CardMusicAdapter : public syncengine::CardMusicAccess {
public:
    CardMusicAdapter(player::Drives& drives, library::Library& library)
        : drives_(drives), library_(library) {}
    void unlockAdditionalFolder() override;
    bool isNativeAccess() override;
    void unlockiTunesXML() override;
    void lockItunesXML() override;
    void askForLibraryPermissionOverride(const QString& folder) override;
    QString resolveBookmark(const QByteArray& bookmark, QString* error) override;

private:
    player::Drives& drives_;
    library::Library& library_;
};

// The stop the permission gate asks for, forwarded to the engine. The gate hands its stop to the
// "stats" queue, whose job may run after the engine has gone: the application cuts the forwarder
// off before that, and from then on a stop only raises the stop request.
class EngineStop : public syncengine::StopSyncPort {
public:
    explicit EngineStop(core::AppContext& ctx) : ctx_(ctx) {}
    void connect(syncengine::StopSyncPort* engine);
    void cutOff() { connect(nullptr); }
    void stopSync() override;

private:
    core::AppContext& ctx_;
    std::mutex mutex_;
    syncengine::StopSyncPort* engine_ = nullptr; // under mutex_
};

// Deciding what changes: the marking, the change summary and the question before the changes.
class ChangePlanAdapter : public syncengine::ChangePlanPort {
public:
    ChangePlanAdapter(syncengine::ChangeMarking& marking, syncengine::ChangeSummary& summary,
                      syncengine::PermissionGate& gate)
        : marking_(marking), summary_(summary), gate_(gate) {}
    void markNewItemsInDatabase(int side) override;
    void markDeletedItemsInDatabase(int side) override;
    void markMovedItemsInDatabase(int side) override;
    void removeIrrelevantItemsFromDatabase(int side) override;
    void keepLibraryFiles(int side) override;
    void updateDeleteEmptyFolders(int side) override;
    QString howManyMovesOnDrive(const QString& root, int onSide, int withSide) override;
    QString howManyDeletesFromDrive(const QString& root, int onSide, int withSide) override;
    QString howManyChangesToDrive(const QString& root, int onSide, int withSide) override;
    void askForPermission() override;

private:
    syncengine::ChangeMarking& marking_;
    syncengine::ChangeSummary& summary_;
    syncengine::PermissionGate& gate_;
};

} // namespace app
