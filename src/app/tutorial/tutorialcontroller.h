#pragma once
// The first-run tutorial's flow, without widgets: which scene comes next, which scenes skip
// themselves, what each button does, and the end. The window on top of it (TutorialWindow) only
// shows what this decides; tests drive it with a recording owner, a recording view and a virtual
// clock.
//
// Everything here runs on the main thread. Work that waits for the player (the Android question's
// reads, the storage read after the answer) runs through the owner's offMainThread and the flow
// resumes on the main thread when it answers; the buttons stay hidden meanwhile, so nothing can
// advance twice.

#include "core/appcontext.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app {

// What outlives one tutorial window: the scenes still to come, flattened eight entries per
// scene, the tag of the scene last taken (shown or skipped), the device line of the Android
// question. The shell keeps one for the life of the process.
struct TutorialState {
    std::optional<QStringList> tutorialScenes;
    QString currentStepTag;
    QString mtpDeviceLine;
    // Seconds of the last auto-advance scheduled (0: none yet). The timer itself belongs to the
    // controller and dies with it.
    double autoAdvanceTimer = 0;
    // Set by the end: a tutorial opened afterwards starts again at the first scene.
    bool ended = false;
};

// The application's operations that the tutorial calls. The bodies here are those of an
// application without the part asked for: nothing happens, or the neutral answer is given.
class TutorialOwner {
public:
    TutorialOwner() = default;
    virtual ~TutorialOwner() = default;
    TutorialOwner(const TutorialOwner&) = delete;
    TutorialOwner& operator=(const TutorialOwner&) = delete;

    // The scripts and the export.
    virtual void prepareInstallScripts() {}
    virtual void setManualExport(bool on) { (void)on; }
    virtual void scriptsInstallerButtonPressed() {}
    virtual void sendTelemetry(const QString& listing, bool force) { (void)listing, (void)force; }
    // The once-per-process set-up of the launch: a second call does nothing.
    virtual void initialSetup() {}
    virtual void saveDef() {}
    virtual QString dapName() { return QStringLiteral("Unknown"); }
    virtual QString dapType() { return QStringLiteral("Unknown"); }
    virtual void setSriptCharacters() {}

    // The library.
    virtual bool isNativeAccess() { return false; }
    // Whether a native library is open now (native mode may not have found one at launch).
    virtual bool nativeLibraryOpen() { return false; }
    virtual void getLibraryLocation() {}
    virtual void openNativeLibrary(bool fresh) { (void)fresh; }

    // The player.
    virtual bool isAndroid() { return false; }
    virtual QString androidStorage1() { return {}; }
    virtual QString androidStorage2() { return {}; }
    // The next three wait for the player: called off the main thread.
    virtual QString getMTPDeviceName() { return {}; }
    virtual void ForceReadStoragesRawWithSetDevices() {}
    virtual QString getStoragesRaw() { return {}; }
    // Off the main thread as well.
    virtual void getMTPStorages() {}
    virtual void downloadDapList() {}
    // The player menu's change without a sender: the "Standard Android DAP" profile.
    virtual void selectDapPopupButtonChanged() {}
    virtual void selectFirstDriveName() {}
    virtual void selectSecondDriveName() {}
    virtual void calculateAllSizes() {}
    virtual QString card1SelectPrompt() { return QStringLiteral("none"); }
    virtual QString card2SelectPrompt() { return QStringLiteral("none"); }
    virtual bool AFTIsRunning() { return false; }
    // The settings and controls of the answer "Android" (the storage read that ends it runs
    // separately, off the main thread).
    virtual void wizardAndroid() {}

    // The desktop.
    // Opens a full address in the browser.
    virtual void openUrl(const QString& address) { (void)address; }
    // Starts a process viewer, where the user can end the program that holds the player.
    virtual void openActivityMonitor() {}

    // The first-run flow around the tutorial.
    virtual void setTutorialStage(int stage) { (void)stage; }
    // The first hint, after the tutorial has ended and its controller is gone.
    virtual void outOfTutorialShow() {}
    // Runs `work` away from the main thread, then `done` on it. Here: both at once, in place.
    virtual void offMainThread(std::function<void()> work, std::function<void()> done) {
        work();
        done();
    }
    // The tutorial has ended: the owner lets go of the controller and its window. Called from the
    // event loop, never from inside one of the controller's own handlers.
    virtual void tutorialEnded() {}

    // What is scheduled to reach the owner after the controller has gone checks it, so nothing
    // runs into an owner that has gone too.
    std::weak_ptr<int> lifetime() const { return alive_; }

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// One scene as the window shows it, auto-advance titles already taken out.
struct TutorialSceneShown {
    QString imageName, top, bottom, left, middle, right;
    bool grayLeft = false;
    QString stepTag;
};

// The window as the flow sees it.
class TutorialView {
public:
    virtual ~TutorialView() = default;
    // Completes a fade still running (its old views go, its new ones stay), then fades the scene
    // in over the one on screen.
    virtual void showScene(const TutorialSceneShown& scene) = 0;
    // Disables and hides the buttons on screen.
    virtual void hideButtons() = 0;
    // Activates the program and centres the window.
    virtual void centreAndActivate() = 0;
    virtual void makeKeyAndFront() = 0;
    // Activates, centres, makes key and front.
    virtual void frontAndCenter() = 0;
    virtual void minimise() = 0;
    virtual void closeWindow() = 0;
};

// Runs work once after a delay. Tests give a virtual clock; the default is the main loop.
class TutorialScheduler {
public:
    virtual ~TutorialScheduler() = default;
    virtual void singleShot(int milliseconds, std::function<void()> work) = 0;
};

class TutorialController {
public:
    enum class Button { Left, Middle, Right };

    // Without a scheduler, the main loop's timers. The owner outlives the controller.
    TutorialController(core::AppContext& ctx, TutorialState& state, TutorialOwner& owner,
                       TutorialScheduler* scheduler = nullptr);
    ~TutorialController();
    TutorialController(const TutorialController&) = delete;
    TutorialController& operator=(const TutorialController&) = delete;

    // The window attaches itself; until then (and in flow tests without one) nothing is drawn.
    void setView(TutorialView* view) { view_ = view; }

    void awakeFromNib();
    void windowDidLoad();
    void setNextScene();
    void setNextSceneDelayed();
    void skipNextScene();
    void zoomTimer();
    void hideButtons();
    void leftButtonClicked();
    void middleButtonClicked();
    void rightButtonClicked();
    void doneTutorial();
    bool AFTIsRunning() const;
    void frontAndCenterTutorial();

    QString currentStepTag() const { return state_.currentStepTag; }
    // The scene on screen (or on its way there), for the window and the tests.
    const std::optional<TutorialSceneShown>& sceneShown() const { return shown_; }
    // Whether a read for the player is in flight (the flow waits for it).
    bool waitingForPlayer() const { return waiting_; }

    // The intro page of the first scene: always over https, its path as the service spells it.
    static QString introPageAddress(const QString& host);

private:
    struct ShowingRule;
    struct ButtonRule;
    friend struct ShowingRule;
    friend struct ButtonRule;
    static const ShowingRule* showingRule(const QString& tag);
    static const ButtonRule* buttonRule(Button button, const QString& tag);

    void buttonClicked(Button button);
    void present(TutorialSceneShown scene);
    void askAndroidQuestion(TutorialSceneShown scene);
    void androidAnswer();
    void androidFileTransferCheck();
    void keepAllScripts();
    void openIntroPage();
    void outOfTutorial();
    void runOffMainThread(std::function<void()> work, std::function<void()> done);
    void after(int milliseconds, std::function<void()> work);

    core::AppContext& ctx_;
    TutorialState& state_;
    TutorialOwner& owner_;
    std::unique_ptr<TutorialScheduler> ownScheduler_;
    TutorialScheduler* scheduler_;
    TutorialView* view_ = nullptr;
    std::optional<TutorialSceneShown> shown_;
    bool waiting_ = false;
    // Timers and answers from workers look at it: none runs into a controller that is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
