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

// The application's operations that the tutorial calls. An unset member does nothing, or gives
// the neutral answer written beside it.
struct TutorialOwner {
    std::function<void()> prepareInstallScripts;
    std::function<void(bool on)> setManualExport;
    std::function<void()> scriptsInstallerButtonPressed;
    std::function<void(const QString& listing, bool force)> sendTelemetry;
    // The once-per-process set-up of the launch: a second call does nothing.
    std::function<void()> initialSetup;
    std::function<void()> saveDef;
    std::function<QString()> dapName; // "Unknown"
    std::function<QString()> dapType; // "Unknown"
    std::function<void()> setSriptCharacters;
    std::function<bool()> isNativeAccess;    // false
    // Whether a native library is open now (native mode may not have found one at launch).
    std::function<bool()> nativeLibraryOpen; // false
    std::function<void()> getLibraryLocation;
    std::function<void(bool fresh)> openNativeLibrary;
    std::function<bool()> isAndroid;           // false
    std::function<QString()> androidStorage1;  // ""
    std::function<QString()> androidStorage2;  // ""
    // The next three wait for the player: called off the main thread.
    std::function<QString()> getMTPDeviceName; // ""
    std::function<void()> ForceReadStoragesRawWithSetDevices;
    std::function<QString()> getStoragesRaw; // ""
    // Off the main thread as well.
    std::function<void()> getMTPStorages;
    std::function<void()> downloadDapList;
    // The player menu's change without a sender: the "Standard Android DAP" profile.
    std::function<void()> selectDapPopupButtonChanged;
    std::function<void()> selectFirstDriveName;
    std::function<void()> selectSecondDriveName;
    std::function<void()> calculateAllSizes;
    std::function<void()> outOfTutorialShow;
    std::function<QString()> card1SelectPrompt; // "none"
    std::function<QString()> card2SelectPrompt; // "none"
    std::function<bool()> AFTIsRunning;         // false
    // Opens a full address in the browser.
    std::function<void(const QString& address)> openUrl;
    // Starts a process viewer, where the user can end the program that holds the player.
    std::function<void()> openActivityMonitor;
    // The settings and controls of the answer "Android" (the storage read that ends it runs
    // separately, off the main thread).
    std::function<void()> wizardAndroid;
    std::function<void(int stage)> setTutorialStage;
    // Runs `work` away from the main thread, then `done` on it. Unset: both at once, in place.
    std::function<void(std::function<void()> work, std::function<void()> done)> offMainThread;
    // The tutorial has ended: the owner lets go of the controller and its window. Called from the
    // event loop, never from inside one of the controller's own handlers.
    std::function<void()> tutorialEnded;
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

    // Without a scheduler, the main loop's timers.
    TutorialController(core::AppContext& ctx, TutorialState& state, TutorialOwner owner,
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

    QString ownerText(const std::function<QString()>& f, const QString& neutral) const;
    bool ownerFlag(const std::function<bool()>& f) const;
    static void call(const std::function<void()>& f);

    core::AppContext& ctx_;
    TutorialState& state_;
    TutorialOwner owner_;
    std::unique_ptr<TutorialScheduler> ownScheduler_;
    TutorialScheduler* scheduler_;
    TutorialView* view_ = nullptr;
    std::optional<TutorialSceneShown> shown_;
    bool waiting_ = false;
    // Timers and answers from workers look at it: none runs into a controller that is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
