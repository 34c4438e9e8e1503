/*
 * Lets the library, its scan and the web services reach the drives, sync engine, settings and
 * windows through small interfaces, without knowing the classes behind them. The adapters hold
 * references and own nothing, so the objects given to a constructor must outlive the adapter. No
 * adapter here calls another; where two share an object, such as the shell, they meet only in that
 * object's state.
 */
#pragma once
// The library's and the library scan's collaborators, as the running program supplies them: each
// adapter forwards to the object that does the work.

#include "app/wiring/servicesshell.h"
#include "core/appcontext.h"
#include "library/libraryscan.h"
#include "library/librarysource.h"
#include "library/namesanitiser.h"
#include "media/artworkembedding.h"
#include "services/webservices.h"

#include <QString>

#include <functional>

namespace player::mtp {
class MtpStorages;
}

namespace player {
// Declarations are enough here because the adapters only store references to these classes; the
// bodies, which call into them, include the full headers.
class DriveKeepAlive;
class DriveNames;
class Drives;
class PlayerImages;
class VolumeMonitor;
} // namespace player

namespace syncengine {
class SizeCalculation;
class SyncEngine;
} // namespace syncengine

namespace app {

// The card roots the sanitiser keeps: both sides' roots as the drives name them.
class SanitiserCardRootsAdapter final : public library::SanitiserCardRoots {
public:
    // Takes just the naming part of the drives, since listing roots needs neither access nor
    // keep-alive.
    explicit SanitiserCardRootsAdapter(player::DriveNames& names) : names_(names) {}
    QStringList cardRoots() override;

private:
    player::DriveNames& names_;
};

class LibraryVolumeCheckAdapter final : public library::LibraryVolumeCheck {
public:
    explicit LibraryVolumeCheckAdapter(player::VolumeMonitor& monitor) : monitor_(monitor) {}
    void checkForChangedVolumes() override;

private:
    player::VolumeMonitor& monitor_;
};

// Answers from the sync engine's end part, which is fetched at each call and not stored, so the
// adapter depends on the engine alone.
class LibraryLastSyncAdapter final : public library::LibraryLastSync {
public:
    explicit LibraryLastSyncAdapter(syncengine::SyncEngine& engine) : engine_(engine) {}
    bool areChangesIniTunes() override;

private:
    syncengine::SyncEngine& engine_;
};

class LibrarySettingsAdapter final : public library::LibrarySettingsStore {
public:
    explicit LibrarySettingsAdapter(core::Settings& settings) : settings_(settings) {}
    void saveSettings() override;
    void resetSettings() override;
    void setUIFromDefaults() override;

private:
    core::Settings& settings_;
};

// The windows' calls the start-up gives, and the browser.
class LibraryShellAdapter final : public library::LibraryShell {
public:
    // Both are needed: the context supplies the UI port that opens web pages, while quitting,
    // folder choice and the tutorial stage go to the shell.
    LibraryShellAdapter(core::AppContext& ctx, ServicesShell& shell) : ctx_(ctx), shell_(shell) {}
    void quitTheAppOutright() override;
    void openUrl(const QString& url) override;
    QString chooseFolder(const library::FolderPanel& panel) override;
    int tutorialStage() const override;
    void setTutorialStage(int stage) override;

private:
    core::AppContext& ctx_;
    ServicesShell& shell_;
};

class LibrarySizesAdapter final : public library::LibrarySizes {
public:
    // The calculation is started through one object and its running flag read from another. The
    // state passed must therefore be the one that this size calculation marks, or
    // sizesCalculating() would report on something else.
    LibrarySizesAdapter(syncengine::SizeCalculation& sizes, core::SyncState& state)
        : sizes_(sizes), state_(state) {}
    void calculateAllSizes() override;
    // Only reads the flag: it neither starts a calculation nor waits for one to end.
    bool sizesCalculating() const override;

private:
    syncengine::SizeCalculation& sizes_;
    core::SyncState& state_;
};

class ScanDrivesAdapter final : public library::ScanDrives {
public:
    // The keep-alive poll is a separate object, not a part of the drives, so it is passed beside
    // them. Mounted names and sandbox access come from two different parts of the same drives
    // object.
    ScanDrivesAdapter(player::Drives& drives, player::DriveKeepAlive& keepAlive)
        : drives_(drives), keepAlive_(keepAlive) {}
    QString dapMountedDrive(int side) override;
    void pollDAPToKeepAlive() override;
    bool unlockSandboxDrive(int side) override;
    void quivenLockSandboxDrive(int side) override;

private:
    player::Drives& drives_;
    player::DriveKeepAlive& keepAlive_;
};

class ScanPlayerPictureAdapter final : public library::ScanPlayerPicture {
public:
    explicit ScanPlayerPictureAdapter(player::PlayerImages& images) : images_(images) {}
    void updateDapIcon() override;

private:
    player::PlayerImages& images_;
};

// The quit the start-up gives (none without windows: the offer then only opens the page).
class WebShellAdapter final : public WebServicesShell {
public:
    // The shell serves only the quit; the Control key is asked of Qt directly and needs no
    // collaborator.
    explicit WebShellAdapter(ServicesShell& shell) : shell_(shell) {}
    void quitTheAppOutright() override;
    bool controlKeyHeld() const override;

private:
    ServicesShell& shell_;
};

} // namespace app
