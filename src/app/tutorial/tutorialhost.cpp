#include "app/tutorial/tutorialhost.h"

#include "app/tutorial/tutorialwindow.h"
#include "core/pageopener.h"
#include "library/library.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "platform/runningapps.h"
#include "player/drives.h"
#include "player/knownplayers.h"
#include "player/mtp/mtpstorages.h"
#include "player/playermenu.h"
#include "services/scriptspresence.h"
#include "services/webservices.h"
#include "sync/sizecalculation.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace app {

namespace {

void skipped(const char* step) {
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info, QStringLiteral("%@ skipped"),
                    QString::fromLatin1(step));
}

} // namespace

QString processViewerProgram() {
    for (const char* name : {"gnome-system-monitor", "plasma-systemmonitor", "ksysguard", "mate-system-monitor",
                             "xfce4-taskmanager", "lxtask", "htop"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

TutorialHost::TutorialHost(core::AppContext& ctx, ServiceAccess& services, TutorialHostOwner& owner)
    : ctx_(ctx), services_(services), owner_(owner) {}

TutorialHost::~TutorialHost() {
    alive_.reset();
    window_.reset();
    controller_.reset();
}

TutorialWindow* TutorialHost::window() const {
    return window_.get();
}

TutorialOwner TutorialHost::makeOwner() {
    TutorialOwner o;
    core::Settings& settings = ctx_.settings();
    ServiceAccess& s = services_;
    o.prepareInstallScripts = [&s] { s.scriptsPresence().prepareInstallScripts(); };
    o.setManualExport = [&s](bool on) { s.scriptsPresence().setManualExport(on); };
    o.scriptsInstallerButtonPressed = [&s] { s.scriptsPresence().scriptsInstallerButtonPressed(); };
    o.sendTelemetry = [&s](const QString& listing, bool force) { s.webServices().sendTelemetry(listing, force); };
    o.initialSetup = [this] { owner_.initialSetup(); };
    o.saveDef = [&settings] { settings.saveDef(); };
    o.dapName = [&settings] { return settings.dapName(); };
    o.dapType = [&settings] { return settings.dapType(); };
    o.setSriptCharacters = [&settings] { settings.setSriptCharacters(); };
    o.isNativeAccess = [&s] { return s.library().access.isNativeAccess(); };
    o.nativeLibraryOpen = [&s] { return s.library().source.nativeLibrary() != nullptr; };
    o.getLibraryLocation = [this] { getLibraryLocation(); };
    o.openNativeLibrary = [&s](bool abortOnChange) {
        // Only a native library is opened: in the file mode there is none to open.
        if (!s.library().access.isNativeAccess())
            return;
        // Released and opened afresh: the tutorial may have changed which file it is.
        s.library().access.dropNativeLibrary();
        if (s.library().access.openNativeLibrary(abortOnChange))
            s.library().access.showNativeTrackCount();
    };
    o.isAndroid = [&s] { return s.mtpStorages().isAndroid(); };
    o.androidStorage1 = [&s] { return s.mtpStorages().androidStorage1(); };
    o.androidStorage2 = [&s] { return s.mtpStorages().androidStorage2(); };
    o.getMTPDeviceName = [&s] {
        const player::mtp::MtpReply reply = s.mtpStorages().getMTPDeviceName();
        return reply.status == player::mtp::MtpStatus::Ok ? reply.text : QString();
    };
    o.ForceReadStoragesRawWithSetDevices = [&s] { s.mtpStorages().ForceReadStoragesRawWithSetDevices(); };
    o.getStoragesRaw = [&s] { return s.mtpStorages().getStoragesRaw(); };
    o.getMTPStorages = [&s] { s.mtpStorages().getMTPStorages(); };
    o.downloadDapList = [&s] { s.knownPlayers().downloadDapList(); };
    o.selectDapPopupButtonChanged = [&s] { s.playerMenu().selectDapPopupButtonChanged(std::nullopt); };
    o.selectFirstDriveName = [&s] { s.drives().selection.selectFirstDriveName(); };
    o.selectSecondDriveName = [&s] { s.drives().selection.selectSecondDriveName(); };
    o.calculateAllSizes = [&s] { s.sizeCalculation().calculateAllSizes(); };
    o.outOfTutorialShow = [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired())
            owner_.outOfTutorialShow();
    };
    o.card1SelectPrompt = [&settings] { return settings.get(core::keys::Card1SelectPrompt); };
    o.card2SelectPrompt = [&settings] { return settings.get(core::keys::Card2SelectPrompt); };
    o.AFTIsRunning = [] { return platform::applicationIsRunning({QStringLiteral("com.google.android.mtpagent")}); };
    o.openUrl = [this](const QString& address) { core::openWebPage(ctx_.ui(), address); };
    o.openActivityMonitor = [] {
        const QString viewer = processViewerProgram();
        if (viewer.isEmpty() || !QProcess::startDetached(viewer, {}, QStringLiteral("/")))
            platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                            QStringLiteral("No process viewer could be started"));
    };
    o.wizardAndroid = [this] { wizardAndroid(); };
    o.setTutorialStage = [this](int stage) { owner_.setTutorialStage(stage); };
    // The player's reads run on the tutorial's own queue; the flow goes on on the main thread
    // when they end.
    o.offMainThread = [this](std::function<void()> work, std::function<void()> done) {
        const bool queued = reads_.async([work = std::move(work), done] {
            work();
            platform::mainAsync(done);
        });
        if (!queued)
            skipped("The player's reads");
    };
    o.tutorialEnded = [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired())
            release();
    };
    return o;
}

void TutorialHost::showTutorialWindow() {
    if (controller_) {
        frontAndCenterTutorial();
        return;
    }
    controller_ = std::make_unique<TutorialController>(ctx_, state_, makeOwner(), scheduler_);
    window_ = std::make_unique<TutorialWindow>(*controller_);
    window_->setFadeMilliseconds(fadeMs_);
    window_->show();
    owner_.setTutorialShowing(true);
    // The next notice check records the notices' versions without showing them.
    ctx_.settings().set(core::keys::GlobalNoticeVersion, QStringLiteral("1"));
    ctx_.settings().set(core::keys::DapNoticeVersion, QStringLiteral("1"));
    controller_->awakeFromNib();
    controller_->windowDidLoad();
}

void TutorialHost::showTutorialVideos() {
    core::openWebPage(ctx_.ui(), ctx_.launch().urlScheme + ctx_.launch().webServiceHost +
                                     QStringLiteral("/quiven/quiven-tutorials.html"));
}

bool TutorialHost::frontAndCenterTutorial() {
    if (!controller_)
        return false;
    controller_->frontAndCenterTutorial();
    return true;
}

void TutorialHost::wizardAndroid() {
    core::Settings& settings = ctx_.settings();
    settings.set(core::keys::Mtpdevice, true);
    settings.set(core::keys::SingleThreaded, true);
    settings.notifyValueChanged(core::keys::Mtpdevice);
    ctx_.board().setMtpShown(true);
    settings.notifyValueChanged(core::keys::SingleThreaded);
}

void TutorialHost::getLibraryLocation() {
    library::Library& lib = services_.library();
    if (!lib.access.isNativeAccess() || lib.source.nativeLibrary()) {
        lib.location.getLibraryLocation();
        return;
    }
    if (lib.location.libraryFromMusicFolder().isEmpty())
        return;
    if (lib.access.openNativeLibrary(false))
        lib.access.showNativeTrackCount();
}

void TutorialHost::release() {
    // The window goes before the controller it draws for.
    window_.reset();
    controller_.reset();
}

} // namespace app
