#include "app/appstartup.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace app {

AppStartup::AppStartup(core::AppContext& ctx, LaunchOptions options, WindowHooks windows,
                       std::function<void(int)> endProcess)
    : ctx_(ctx), options_(options), showMainWindow_(std::move(windows.showMainWindow)),
      endProcess_(std::move(endProcess)) {
    if (!endProcess_)
        endProcess_ = [](int status) {
            std::fflush(nullptr);
            ::_exit(status);
        };
    ShellHooks shell;
    shell.chooseFolder = std::move(windows.chooseFolder);
    shell.quitTheAppOutright = [this] { quitTheAppOutright(); };
    shell.popMultiDapSelection = std::move(windows.popMultiDapSelection);
    // The services exist before the settings are loaded: the load hands the library's folder to
    // the library and asks whether a player is connected.
    services_ = std::make_unique<Services>(ctx_, std::move(shell));

    core::SettingsHooks hooks;
    hooks.isPlayerConnected = [this] { return services_->isPlayerConnected(); };
    hooks.addGrantedMusicFolder = [this](const QString& folder) {
        services_->library().access.addGrantedMusicFolder(folder);
    };
    hooks.terminateWithoutSaving = [this] { terminateWithoutSaving(); };
    hooks.becomeForegroundApp = std::move(windows.becomeForegroundApp);
    ctx_.settings().setHooks(std::move(hooks));
}

AppStartup::~AppStartup() {
    alive_.reset();
    // The settings outlive this object: their hooks must not call into it once it is gone.
    ctx_.settings().setHooks({});
}

int AppStartup::exec() {
    QTimer::singleShot(0, QCoreApplication::instance(), [this] {
        loopRunning_ = true;
        launch();
        if (!quitting_)
            initialSetup();
    });
    const int status = QCoreApplication::exec();
    loopRunning_ = false;
    return status;
}

void AppStartup::launch() {
    if (options_.resetSettings) {
        // It ends the program by the path that saves nothing.
        ctx_.settings().resetSettings();
        return;
    }
    ctx_.settings().getDef();
    if (quitting_)
        return;
    // Covers made by an older revision of the cover code are made again.
    services_->albumArtCache().clearOnceForCodeRevision();
    services_->sortOrderTables().bindTableView();
    services_->usbEvents().initUSBNotifications();
    library::Library& lib = services_->library();
    lib.location.queueLibrarySearch();
    if (lib.source.nativeAccess())
        lib.access.openNativeLibrary(false);
}

void AppStartup::initialSetup() {
    library::Library& lib = services_->library();
    // Card mounts and unmounts reach the drive choice and the volume monitor from here on.
    services_->drives().startWatching();
    lib.monitor.setLibraryXmlModificationDate(QDateTime::currentDateTimeUtc());
    lib.monitor.startMonitoringForITunes();
    const QString location = lib.location.getLibraryLocation();
    // The music-folder question may have ended the program ("Good bye...").
    if (quitting_)
        return;
    lib.source.setLibraryXmlPath(location);
    services_->knownPlayers().populateDAPPopup();
    services_->knownPlayers().scheduleDapListDownloadIfDue();
    // A player plugged in before the launch sends no USB notice.
    services_->connectedPlayers().manuallyCheckForDAP();
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info, QStringLiteral("Running..."));
    if (showMainWindow_)
        showMainWindow_();
}

void AppStartup::quitTheAppOutright() {
    if (!platform::isMainThread()) {
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired())
                quitTheAppOutright();
        });
        return;
    }
    if (quitting_)
        return;
    quitting_ = true;
    if (!services_->shutDown()) {
        // A sync did not wind down in time: what it holds cannot be let go, so nothing is torn
        // down; the settings are saved and the process ends here.
        endProcess_(0);
        return;
    }
    end(0);
}

void AppStartup::terminateWithoutSaving() {
    if (quitting_)
        return;
    quitting_ = true;
    end(0);
}

void AppStartup::end(int status) {
    if (loopRunning_) {
        QCoreApplication::exit(status);
        return;
    }
    // No loop runs that a quit could end: nothing else would ever end the process.
    endProcess_(status);
}

void AppStartup::shutDown() {
    if (!services_->shutDown())
        endProcess_(0);
}

} // namespace app
