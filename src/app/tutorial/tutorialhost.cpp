/*
 * Connects the tutorial's controller and window to the running application. The nested Answers
 * object receives the controller's calls and forwards them to the services, the settings, the host
 * or the host's owner. showTutorialWindow() builds the controller and then the window that draws
 * for it, and release() takes both down in the reverse order. A non-null controller_ is the one
 * sign that a tutorial is open, while state_ and answers_ stay with the host from one opening to
 * the next. Reads of the player go through the reads_ queue and hand their continuation back to
 * the main thread.
 */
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

// The list is in order of preference: with both lxtask and htop installed, the path of lxtask is
// returned.
QString processViewerProgram() {
    for (const char* name : {"gnome-system-monitor", "plasma-systemmonitor", "ksysguard", "mate-system-monitor",
                             "xfce4-taskmanager", "lxtask", "htop"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

// Being nested, it may use the host's private members and so reach release(), reads_ and owner_.
// It keeps only references and no state of its own, so one object serves every opening of the
// tutorial.
class TutorialHost::Answers final : public TutorialOwner {
public:
    // Runs while the host is still being constructed. It may read services_ and ctx_ because they
    // are declared before answers_ and are already bound; members declared after answers_ don't
    // exist yet.
    explicit Answers(TutorialHost& host) : host_(host), s_(host.services_), settings_(host.ctx_.settings()) {}

    void prepareInstallScripts() override { s_.scriptsPresence().prepareInstallScripts(); }
    void setManualExport(bool on) override { s_.scriptsPresence().setManualExport(on); }
    void scriptsInstallerButtonPressed() override { s_.scriptsPresence().scriptsInstallerButtonPressed(); }
    void sendTelemetry(const QString& listing, bool force) override {
        s_.webServices().sendTelemetry(listing, force);
    }
    void initialSetup() override { host_.owner_.initialSetup(); }
    void saveDef() override { settings_.saveDef(); }
    QString dapName() override { return settings_.dapName(); }
    QString dapType() override { return settings_.dapType(); }
    void setSriptCharacters() override { settings_.setSriptCharacters(); }
    bool isNativeAccess() override { return s_.library().access.isNativeAccess(); }
    bool nativeLibraryOpen() override { return s_.library().source.nativeLibrary() != nullptr; }
    void getLibraryLocation() override { host_.getLibraryLocation(); }
    void openNativeLibrary(bool abortOnChange) override {
        // Only a native library is opened: in the file mode there is none to open.
        if (!s_.library().access.isNativeAccess())
            return;
        // Released and opened afresh: the tutorial may have changed which file it is.
        s_.library().access.dropNativeLibrary();
        // The track count is shown only after a successful opening; a failed one leaves no native
        // library, since the old one was dropped above.
        if (s_.library().access.openNativeLibrary(abortOnChange))
            s_.library().access.showNativeTrackCount();
    }
    bool isAndroid() override { return s_.mtpStorages().isAndroid(); }
    QString androidStorage1() override { return s_.mtpStorages().androidStorage1(); }
    QString androidStorage2() override { return s_.mtpStorages().androidStorage2(); }
    QString getMTPDeviceName() override {
        const player::mtp::MtpReply reply = s_.mtpStorages().getMTPDeviceName();
        // A reply with a status other than Ok becomes an empty name, so the tutorial sees no
        // difference between a failed read and a device without a name.
        return reply.status == player::mtp::MtpStatus::Ok ? reply.text : QString();
    }
    void ForceReadStoragesRawWithSetDevices() override {
        s_.mtpStorages().ForceReadStoragesRawWithSetDevices();
    }
    QString getStoragesRaw() override { return s_.mtpStorages().getStoragesRaw(); }
    void getMTPStorages() override { s_.mtpStorages().getMTPStorages(); }
    void downloadDapList() override { s_.knownPlayers().downloadDapList(); }
    void selectDapPopupButtonChanged() override { s_.playerMenu().selectDapPopupButtonChanged(std::nullopt); }
    void selectFirstDriveName() override { s_.drives().selection.selectFirstDriveName(); }
    void selectSecondDriveName() override { s_.drives().selection.selectSecondDriveName(); }
    void calculateAllSizes() override { s_.sizeCalculation().calculateAllSizes(); }
    void outOfTutorialShow() override { host_.owner_.outOfTutorialShow(); }
    QString card1SelectPrompt() override { return settings_.get(core::keys::Card1SelectPrompt); }
    QString card2SelectPrompt() override { return settings_.get(core::keys::Card2SelectPrompt); }
    bool AFTIsRunning() override {
        return platform::applicationIsRunning({QStringLiteral("com.google.android.mtpagent")});
    }
    void openUrl(const QString& address) override { core::openWebPage(host_.ctx_.ui(), address); }
    void openActivityMonitor() override {
        const QString viewer = processViewerProgram();
        // The empty test comes first, so nothing is launched without a program. The viewer is
        // started detached and keeps running when the application ends.
        if (viewer.isEmpty() || !QProcess::startDetached(viewer, {}, QStringLiteral("/")))
            platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                            QStringLiteral("No process viewer could be started"));
    }
    void wizardAndroid() override { host_.wizardAndroid(); }
    void setTutorialStage(int stage) override { host_.owner_.setTutorialStage(stage); }
    // The player's reads run on the tutorial's own queue; the flow goes on on the main thread
    // when they end.
    void offMainThread(std::function<void()> work, std::function<void()> done) override {
        // work is moved into the task, and done is posted only after work has returned, so the
        // continuation can rely on the results. done must not assume the queue's thread: it runs
        // later, from the main thread.
        const bool queued = host_.reads_.async([work = std::move(work), done] {
            work();
            platform::mainAsync(done);
        });
        if (!queued)
            skipped("The player's reads");
    }
    // Destroys the window and the controller before it returns, so a controller that calls this
    // must not touch its own members afterwards.
    void tutorialEnded() override { host_.release(); }

private:
    TutorialHost& host_;
    ServiceAccess& s_;
    core::Settings& settings_;
};

TutorialHost::TutorialHost(core::AppContext& ctx, ServiceAccess& services, TutorialHostOwner& owner)
    : ctx_(ctx), services_(services), owner_(owner), answers_(std::make_unique<Answers>(*this)) {}

// Takes the window and controller down before the members are destroyed, while reads_ and answers_
// still exist. The destructor has to be defined here, because the header only declares Answers and
// TutorialWindow and unique_ptr needs the full types to delete them.
TutorialHost::~TutorialHost() {
    window_.reset();
    controller_.reset();
}

TutorialWindow* TutorialHost::window() const {
    return window_.get();
}

void TutorialHost::showTutorialWindow() {
    if (controller_) {
        frontAndCenterTutorial();
        return;
    }
    // The controller gets the host's own state_, so what it records there outlasts the controller.
    controller_ = std::make_unique<TutorialController>(ctx_, state_, *answers_, scheduler_);
    window_ = std::make_unique<TutorialWindow>(*controller_);
    window_->setFadeMilliseconds(fadeMs_);
    window_->show();
    owner_.setTutorialShowing(true);
    // The next notice check records the notices' versions without showing them.
    ctx_.settings().set(core::keys::GlobalNoticeVersion, QStringLiteral("1"));
    ctx_.settings().set(core::keys::DapNoticeVersion, QStringLiteral("1"));
    // Comes after the window's construction, which registers the window as the controller's view,
    // and after the fade time is set, so the first scene has a view and the right fade.
    controller_->awakeFromNib();
    controller_->windowDidLoad();
}

void TutorialHost::showTutorialVideos() {
    // The three parts are joined as they are, so urlScheme must bring its own separator.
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
    // Both flags and the folder are stored before the first notification, so a handler told about
    // Mtpdevice already reads SingleThreaded as true.
    settings.set(core::keys::Mtpdevice, true);
    settings.set(core::keys::SingleThreaded, true);
    const bool musicFolderChanged = settings.useAndroidMusicFolder();
    settings.notifyValueChanged(core::keys::Mtpdevice);
    if (musicFolderChanged)
        settings.notifyValueChanged(core::keys::DAPDirectory);
    ctx_.board().setMtpShown(true);
    settings.notifyValueChanged(core::keys::SingleThreaded);
}

void TutorialHost::getLibraryLocation() {
    library::Library& lib = services_.library();
    // Goes the ordinary way in the file mode, and also in native mode when a library is already
    // open. Only native mode with nothing open continues below.
    if (!lib.access.isNativeAccess() || lib.source.nativeLibrary()) {
        lib.location.getLibraryLocation();
        return;
    }
    // An empty result means there is no file to open, and the call ends without a change to the
    // library.
    if (lib.location.libraryFromMusicFolder().isEmpty())
        return;
    if (lib.access.openNativeLibrary(false))
        lib.access.showNativeTrackCount();
}

void TutorialHost::release() {
    // The window goes before the controller it draws for.
    window_.reset();
    // From here showTutorialWindow() builds a new tutorial and frontAndCenterTutorial() returns
    // false.
    controller_.reset();
}

} // namespace app
