/*
 * Walks a flat list of strings, eight per scene, and turns it into a sequence of tutorial scenes.
 * A button click looks up a rule by button and step tag, runs its effect and skips, then
 * setNextScene hides the buttons and, after a short delay, setNextSceneDelayed takes the next
 * scene off the list. A second table, by tag alone, decides whether that scene skips itself or
 * waits for device reads before present hands it to the view. The list and the current tag live in
 * the shared TutorialState, so a later controller can carry on from them until doneTutorial marks
 * the end.
 */
#include "app/tutorial/tutorialcontroller.h"

#include "app/tutorial/tutorialscenes.h"
#include "platform/format.h"
#include "platform/logging.h"
#include "player/usbevents.h"

#include <QCoreApplication>
#include <QTimer>

namespace app {

namespace {

// The advance step, the auto-advance intervals and the pause before the first hint.
constexpr int kAdvanceMs = 100;
constexpr int kHintDelayMs = 1000;

// Maps a left-button title to the milliseconds before the scene moves on by itself. Any other
// title gives -1, which present takes as "no timer".
int autoAdvanceMs(const QString& title) {
    if (title == QLatin1String("AUTO1"))
        return 2000;
    if (title == QLatin1String("AUTO2"))
        return 10000;
    if (title == QLatin1String("AUTO3"))
        return 5000;
    return -1;
}

class MainLoopScheduler : public TutorialScheduler {
public:
    // The application object is the context, so the work runs on its thread and is dropped if the
    // application goes first. The timer does not refer to this scheduler, so a pending shot still
    // fires after the scheduler was destroyed with its controller; the hint in outOfTutorial
    // depends on that.
    void singleShot(int milliseconds, std::function<void()> work) override {
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(work));
    }
};

// A profile's prompt counts when it says something other than "none".
bool promptSet(const QString& prompt) {
    return !prompt.isEmpty() && prompt != QLatin1String("none");
}

const QString kAftMessage = QStringLiteral("Android File Transfer is Active");

} // namespace

// What a scene's step tag changes when the scene comes up: it may skip itself, its texts may be
// replaced, it may ask the Android question, and it may warn about the Android file-transfer agent.
struct TutorialController::ShowingRule {
    const char* tag;
    // Returns true to pass the scene over, and may rewrite the scene's texts before it returns.
    // Null means there is no such test.
    bool (*skip)(TutorialController&, TutorialSceneShown&);
    bool androidQuestion;
    bool aftCheck;
};

// What a button does on the scene of a step tag: an owner call, scenes skipped, then the advance;
// or the end; or the Android answer, which advances once its read has come back.
struct TutorialController::ButtonRule {
    enum class Then { Advance, End, AndroidAnswer };
    Button button;
    const char* tag;
    void (*effect)(TutorialController&);
    // How many scenes to drop once the effect has run; null counts as 0.
    int (*skips)(TutorialController&);
    Then then;
};

// Null means the scene is shown as it stands. The lookup happens at two points:
// setNextSceneDelayed needs skip and androidQuestion, present needs aftCheck. The table is static,
// so the returned pointer stays valid.
const TutorialController::ShowingRule* TutorialController::showingRule(const QString& tag) {
    using C = TutorialController;
    using S = TutorialSceneShown;
    static const ShowingRule rules[] = {
        {"STEP1", nullptr, false, true},
        {"STEP059", [](C& c, S&) { return promptSet(c.owner_.card1SelectPrompt()); }, false, false},
        {"STEPANDROID",
         [](C& c, S&) {
             const QString unknown = QStringLiteral("Unknown");
             // The question is asked only while name and type are both "Unknown"; one known value
             // is enough to skip it.
             return c.owner_.dapName() != unknown || c.owner_.dapType() != unknown;
         },
         true, false},
        {"STEPLEFTDRIVE",
         [](C& c, S& scene) {
             // A storage text of three characters or more counts as present and makes the drive
             // scene needless; two or fewer does not.
             if (c.owner_.isAndroid() && c.owner_.androidStorage1().size() > 2)
                 return true;
             const QString prompt = c.owner_.card1SelectPrompt();
             if (promptSet(prompt))
                 scene.top = prompt;
             return false;
         },
         false, true},
        {"STEPRIGHTDRIVE",
         [](C& c, S& scene) {
             if (c.owner_.isAndroid() && c.owner_.androidStorage2().size() > 2)
                 return true;
             const QString prompt = c.owner_.card2SelectPrompt();
             if (promptSet(prompt)) {
                 scene.top = prompt;
                 // The prompt "skip" is a command here, not a text: the scene is passed over
                 // although its top line was just replaced.
                 if (prompt == QLatin1String("skip"))
                     return true;
             }
             return false;
         },
         false, true},
    };
    for (const ShowingRule& rule : rules)
        if (tag == QLatin1String(rule.tag))
            return &rule;
    return nullptr;
}

// Both button and tag must match. A pair without a rule gives null, which buttonClicked treats as
// a plain advance, so only scenes with something extra to do need an entry.
const TutorialController::ButtonRule* TutorialController::buttonRule(Button button, const QString& tag) {
    using C = TutorialController;
    using Then = ButtonRule::Then;
    static const ButtonRule rules[] = {
        {Button::Left, "STEP1", nullptr, nullptr, Then::End},
        {Button::Left, "STEPANDROID", nullptr, nullptr, Then::AndroidAnswer},

        {Button::Middle, "STEP1", [](C& c) { c.owner_.prepareInstallScripts(); }, nullptr, Then::Advance},
        {Button::Middle, "AUTOEX", [](C& c) { c.owner_.setManualExport(true); }, nullptr, Then::Advance},
        // "No" to stripping: the scene tells people with Korean, Japanese or Chinese music to
        // answer it, so their names must survive.
        {Button::Middle, "STEPSTRIP", [](C& c) { c.keepAllScripts(); }, nullptr, Then::Advance},

        {Button::Right, "STEPSTRIP", [](C& c) { c.owner_.setSriptCharacters(); }, nullptr, Then::Advance},
        {Button::Right, "STEP1", [](C& c) { c.openIntroPage(); }, nullptr, Then::Advance},
        // With native access there is no library file to share or export: on to the playlists.
        {Button::Right, "STEP3", nullptr, [](C& c) { return c.owner_.isNativeAccess() ? 7 : 0; },
         Then::Advance},
        // The music folder scenes only grant access to a library file; an open native library
        // needs none. Native mode without one goes through them to find a library.
        {Button::Right, "Playlist2", nullptr,
         [](C& c) { return c.owner_.isNativeAccess() && c.owner_.nativeLibraryOpen() ? 4 : 0; },
         Then::Advance},
        {Button::Right, "STEP10", [](C& c) { c.owner_.getLibraryLocation(); }, nullptr, Then::Advance},
        {Button::Right, "STEPLEFTDRIVE", [](C& c) { c.owner_.selectFirstDriveName(); }, nullptr,
         Then::Advance},
        {Button::Right, "STEPRIGHTDRIVE", [](C& c) { c.owner_.selectSecondDriveName(); }, nullptr,
         Then::Advance},
        {Button::Right, "SHOWSCRIPT", [](C& c) { c.owner_.scriptsInstallerButtonPressed(); }, nullptr,
         Then::Advance},
        {Button::Right, "AUTOEX", [](C& c) { c.owner_.setManualExport(false); }, [](C&) { return 2; },
         Then::Advance},
    };
    for (const ButtonRule& rule : rules)
        if (rule.button == button && tag == QLatin1String(rule.tag))
            return &rule;
    return nullptr;
}

TutorialController::TutorialController(core::AppContext& ctx, TutorialState& state, TutorialOwner& owner,
                                       TutorialScheduler* scheduler)
    : ctx_(ctx), state_(state), owner_(owner), scheduler_(scheduler) {
    // Only the default scheduler is owned. One passed in stays the caller's and must live as long
    // as the controller uses it.
    if (!scheduler_) {
        ownScheduler_ = std::make_unique<MainLoopScheduler>();
        scheduler_ = ownScheduler_.get();
    }
}

TutorialController::~TutorialController() = default;

QString TutorialController::introPageAddress(const QString& host) {
    return QStringLiteral("https://") + host + QStringLiteral("/_db/Quiven/quiventutorialnative.php");
}

void TutorialController::after(int milliseconds, std::function<void()> work) {
    // The weak pointer expires when the controller is destroyed, so late work is dropped before it
    // can touch a dangling `this`. Work that must outlast the controller cannot go through here.
    scheduler_->singleShot(milliseconds, [alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (!alive.expired())
            work();
    });
}

void TutorialController::runOffMainThread(std::function<void()> work, std::function<void()> done) {
    // Set before the work is handed over: the default offMainThread runs both functions in place,
    // so setting it afterwards would leave it true for good and block all further clicks.
    waiting_ = true;
    auto resume = [this, alive = std::weak_ptr<int>(alive_), done = std::move(done)] {
        // Checked before any member is touched, as the controller may have gone while the worker
        // ran.
        if (alive.expired())
            return;
        waiting_ = false;
        done();
    };
    owner_.offMainThread(std::move(work), std::move(resume));
}

void TutorialController::awakeFromNib() {
    if (view_)
        view_->centreAndActivate();
    owner_.downloadDapList();
}

void TutorialController::windowDidLoad() {
    if (view_)
        view_->makeKeyAndFront();
    // A list left over from a tutorial that was not finished is kept and continued. It is rebuilt
    // when there is none yet, or when the tutorial ended, which can happen with scenes still in
    // it: the left button on STEP1 ends at once.
    if (!state_.tutorialScenes || state_.ended) {
        state_.tutorialScenes = TutorialScenes::flattened(ctx_.launch().webServiceHost);
        state_.currentStepTag.clear();
        state_.ended = false;
    }
    setNextScene();
}

// Hides the buttons right away and moves on only after kAdvanceMs, so no button can be clicked
// between two scenes.
void TutorialController::setNextScene() {
    hideButtons();
    after(kAdvanceMs, [this] { setNextSceneDelayed(); });
}

void TutorialController::zoomTimer() {
    setNextScene();
}

void TutorialController::hideButtons() {
    if (view_)
        view_->hideButtons();
}

// Drops one scene unseen. With eight fields, seven are removed and the eighth, the step tag,
// becomes the current one. A list shorter than one scene is left alone. The list must exist, as it
// is dereferenced unchecked.
void TutorialController::skipNextScene() {
    QStringList& scenes = *state_.tutorialScenes;
    if (scenes.size() < TutorialScenes::fieldsPerScene)
        return;
    state_.currentStepTag.clear();
    scenes.remove(0, TutorialScenes::fieldsPerScene - 1);
    state_.currentStepTag = scenes.takeFirst();
}

void TutorialController::setNextSceneDelayed() {
    // Fewer than six strings means there is nothing left to show, and the tutorial ends. Six or
    // seven are padded with empty strings below, so that the eight takeFirst calls always find an
    // entry.
    if (!state_.tutorialScenes || state_.tutorialScenes->size() < 6) {
        doneTutorial();
        return;
    }
    QStringList& scenes = *state_.tutorialScenes;
    // The table is whole scenes; a short tail would only come from a list built elsewhere.
    while (scenes.size() < TutorialScenes::fieldsPerScene)
        scenes.append(QString());
    TutorialSceneShown scene;
    scene.imageName = scenes.takeFirst();
    scene.top = scenes.takeFirst();
    scene.bottom = scenes.takeFirst();
    scene.left = scenes.takeFirst();
    scene.middle = scenes.takeFirst();
    scene.right = scenes.takeFirst();
    // Any non-empty text in the seventh field grays the left button.
    scene.grayLeft = !scenes.takeFirst().isEmpty();
    scene.stepTag = scenes.takeFirst();
    state_.currentStepTag = scene.stepTag;

    const ShowingRule* rule = showingRule(scene.stepTag);
    // The scene's strings are already off the list here, so going on through setNextScene reaches
    // the following scene. Several skips in a row each pass through the timer instead of nesting
    // calls.
    if (rule && rule->skip && rule->skip(*this, scene)) {
        setNextScene();
        return;
    }
    if (rule && rule->androidQuestion) {
        askAndroidQuestion(std::move(scene));
        return;
    }
    present(std::move(scene));
}

void TutorialController::askAndroidQuestion(TutorialSceneShown scene) {
    struct Reads {
        QString deviceName, raw;
    };
    // Shared by both functions, since this frame may be gone before either runs. The worker fills
    // it and the main thread reads it only afterwards.
    auto reads = std::make_shared<Reads>();
    runOffMainThread(
        [&owner = owner_, reads] {
            // The worker gets the owner and never `this`: the owner outlives the controller, while
            // the controller may go during the reads.
            reads->deviceName = owner.getMTPDeviceName();
            owner.ForceReadStoragesRawWithSetDevices();
            reads->raw = owner.getStoragesRaw();
        },
        [this, reads, scene = std::move(scene)]() mutable {
            state_.mtpDeviceLine = reads->deviceName;
            if (!state_.mtpDeviceLine.isEmpty()) {
                QStringList lines = state_.mtpDeviceLine.split(QLatin1Char('\n'));
                // Leading "selected storage" lines are dropped, then at least three lines must
                // remain for the first two to be used. "selected storage 1", "Alpha", "Beta",
                // "Gamma" gives "Alpha Beta"; without "Gamma" the device line becomes empty.
                while (!lines.isEmpty() && lines.first().contains(QLatin1String("selected storage")))
                    lines.removeFirst();
                state_.mtpDeviceLine = lines.size() >= 3 ? platform::fmt(QStringLiteral("%@ %@"), lines.at(0), lines.at(1))
                                                         : QString();
            }
            owner_.sendTelemetry(reads->raw, true);
            // A listing of three characters or fewer counts as no device, and the scene keeps its
            // own texts. With a longer one the question is reworded, and it names the device when
            // a device line was found.
            if (reads->raw.size() > 3) {
                scene.top = QStringLiteral(
                    "Quiven detected an Android device connected to this computer. Is your DAP an Android device, "
                    "or does it show up as one or more disk drives in the file manager?");
                if (!state_.mtpDeviceLine.isEmpty()) {
                    scene.top = platform::fmt(QStringLiteral("Quiven detected an Android device %@. Is this your "
                                                             "DAP, or does your DAP show up as a set of drives in "
                                                             "the file manager?"),
                                              state_.mtpDeviceLine);
                    scene.left = QStringLiteral("Its my DAP");
                }
            }
            present(std::move(scene));
        });
}

void TutorialController::present(TutorialSceneShown scene) {
    const int autoMs = autoAdvanceMs(scene.left);
    // The title is a marker and must not reach the screen as a button text, so it is cleared
    // before showScene. "AUTO2" gives 10000 ms, recorded as 10.0 seconds.
    if (autoMs >= 0) {
        scene.left.clear();
        state_.autoAdvanceTimer = autoMs / 1000.0;
        after(autoMs, [this] { zoomTimer(); });
    }
    // Kept even without a view, so that sceneShown answers in flow tests too.
    shown_ = scene;
    if (view_)
        view_->showScene(scene);
    const ShowingRule* rule = showingRule(scene.stepTag);
    // Comes after showScene, so the warning appears once the scene has been handed to the view.
    if (rule && rule->aftCheck && AFTIsRunning())
        androidFileTransferCheck();
}

bool TutorialController::AFTIsRunning() const {
    return owner_.AFTIsRunning();
}

void TutorialController::androidFileTransferCheck() {
    core::Alert alert;
    alert.icon = core::AlertIcon::Warning;
    alert.iconImage = QStringLiteral("quivenaft.png");
    alert.message = kAftMessage;
    alert.informativeText = QStringLiteral(
        "Android File Transfer is installed and it's agent is running. Android File Transfer grabs control your "
        "DAP exclusively and prevent Quiven from accessing it.\n\nPlease Quit Android File Transfer, and Drag it "
        "to the Trash, and empty the trash to continue.\n\nYou should then restart\nor\nuse Activity Monitor in "
        "your Applications->Utilities folder to to find and force quit Android File Transfer's Agent.");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Open Activity Monitor"),
                     QStringLiteral("Get a better behaving Android File Transfer App")};
    if (!ctx_.ui())
        return;
    // The answer is used as the position in the button list: 0 is OK and does nothing, 1 opens the
    // process viewer, 2 opens the page of the other client.
    const int answer = ctx_.ui()->runAlert(alert);
    if (answer == 1)
        owner_.openActivityMonitor();
    else if (answer == 2)
        owner_.openUrl(player::UsbEvents::kBetterClientUrl);
}

void TutorialController::leftButtonClicked() {
    buttonClicked(Button::Left);
}

void TutorialController::middleButtonClicked() {
    buttonClicked(Button::Middle);
}

void TutorialController::rightButtonClicked() {
    buttonClicked(Button::Right);
}

void TutorialController::buttonClicked(Button button) {
    // A click that reaches us while a read for the player is in flight (the buttons are hidden
    // then) would start a second advance.
    if (waiting_)
        return;
    // Looked up by the tag of the scene on screen, before any skip below changes that tag.
    const ButtonRule* rule = buttonRule(button, state_.currentStepTag);
    if (rule && rule->then == ButtonRule::Then::End) {
        doneTutorial();
        return;
    }
    hideButtons();
    if (rule && rule->effect)
        rule->effect(*this);
    // Returns without advancing: the next scene is started by androidAnswer once its storage read
    // is back.
    if (rule && rule->then == ButtonRule::Then::AndroidAnswer) {
        androidAnswer();
        return;
    }
    // Counted after the effect has run. On STEP3 with native access the result is 7, so the eighth
    // scene still in the list is the next one taken.
    const int skips = rule && rule->skips ? rule->skips(*this) : 0;
    for (int i = 0; i < skips; ++i)
        skipNextScene();
    setNextScene();
}

void TutorialController::androidAnswer() {
    // Runs on the main thread before the storage read starts; the rest waits for that read to
    // return.
    owner_.wizardAndroid();
    runOffMainThread([&owner = owner_] { owner.getMTPStorages(); },
                     [this] {
                         owner_.selectDapPopupButtonChanged();
                         core::Alert alert;
                         alert.icon = core::AlertIcon::Warning;
                         alert.message = kAftMessage;
                         alert.informativeText = QStringLiteral(
                             "Android File Transfer is installed and it's agent is running. It will grab your DAP "
                             "exclusively whenever it is plugged in.\n\nPlease quit and drag Android File Transfer "
                             "into the trash to continue");
                         alert.buttons = {QStringLiteral("OK")};
                         // Repeats the warning until the agent has stopped. The test for a user
                         // interface keeps this from spinning forever where no alert can be shown;
                         // the flow then moves on with the agent still running.
                         while (AFTIsRunning() && ctx_.ui())
                             ctx_.ui()->runAlert(alert);
                         hideButtons();
                         setNextScene();
                     });
}

void TutorialController::keepAllScripts() {
    // Levels 3 and up empty names written in other scripts; 2 keeps every script and still
    // refuses the punctuation cards do not take. 1 and 2 stay as chosen.
    const auto& key = core::keys::Specialcharstriplevel;
    const qint64 level = ctx_.settings().get(key);
    if (level < 3)
        return;
    ctx_.settings().set(key, qint64(2));
    // Announced after the write, so that a listener reading the setting finds 2.
    ctx_.settings().notifyValueChanged(key);
}

void TutorialController::openIntroPage() {
    owner_.openUrl(introPageAddress(ctx_.launch().webServiceHost));
}

void TutorialController::doneTutorial() {
    // Set first, so that a tutorial window loaded from now on builds a fresh list instead of
    // continuing this one.
    state_.ended = true;
    if (view_)
        view_->minimise();
    outOfTutorial();
    if (view_)
        view_->closeWindow();
    // Letting go of the controller from inside its own handler would pull it from under the
    // caller: the owner hears of the end once the event loop turns.
    after(0, [this] { owner_.tutorialEnded(); });
}

// The owner's half of the end, through the owner's operations.
void TutorialController::outOfTutorial() {
    // Runs between minimising and closing the window, while the controller still exists. The intro
    // flag is set before saveDef is called.
    owner_.setTutorialStage(2);
    ctx_.settings().set(core::keys::HasShownIntro01, true);
    owner_.saveDef();
    owner_.initialSetup();
    owner_.openNativeLibrary(true);
    owner_.calculateAllSizes();
    // The hint belongs to the owner and comes after this controller is gone.
    scheduler_->singleShot(kHintDelayMs, [&owner = owner_, alive = owner_.lifetime()] {
        // Guarded by the owner's lifetime and given straight to the scheduler: after() would tie
        // the hint to this controller and drop it once tutorialEnded has let the controller go.
        if (!alive.expired())
            owner.outOfTutorialShow();
    });
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info, QStringLiteral("Tutorial ended"));
}

void TutorialController::frontAndCenterTutorial() {
    if (view_)
        view_->frontAndCenter();
}

} // namespace app
