#pragma once
// The application's side of the first-run tutorial: it opens the tutorial's window, answers the
// tutorial's questions from the running services (the player, its storages, the library, the
// settings) and carries out what the tutorial asks of the application. It keeps the tutorial's
// state for the life of the process; the controller and its window live from an opening to the
// end.

#include "app/tutorial/tutorialcontroller.h"
#include "platform/dispatch.h"
#include "services/serviceaccess.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace app {

class TutorialWindow;

// What the tutorial needs of parts of the application that the start-up owns.
class TutorialHostOwner {
public:
    virtual ~TutorialHostOwner() = default;
    // The shared first-run flags.
    virtual void setTutorialShowing(bool on) = 0;
    virtual void setTutorialStage(int stage) = 0;
    // The launch's set-up, which runs in full once per process.
    virtual void initialSetup() = 0;
    // The first hint of the hint chain: it also clears the showing flag and brings the main
    // window forward.
    virtual void outOfTutorialShow() = 0;
};

class TutorialHost {
public:
    // The owner outlives the host.
    TutorialHost(core::AppContext& ctx, ServiceAccess& services, TutorialHostOwner& owner);
    ~TutorialHost();

    // Tests put a virtual clock here and shorten the fade; by default the main loop and 0.5 s.
    void setScheduler(TutorialScheduler* scheduler) { scheduler_ = scheduler; }
    void setFadeMilliseconds(int ms) { fadeMs_ = ms; }

    // Opens the tutorial: a new one starts at the first scene, one showing comes forward.
    void showTutorialWindow();
    // The tutorial videos page in the browser.
    void showTutorialVideos();
    // Brings the showing tutorial forward; false when none shows.
    bool frontAndCenterTutorial();
    // The settings and controls of the answer "Android".
    void wizardAndroid();
    // "OK, I'm ready..." on the music-folder scene: the library file. Native mode without an open
    // library (the launch's search found none) asks for the music folder as the file mode does,
    // stores the file it picks and opens it natively.
    void getLibraryLocation();

    TutorialState& state() { return state_; }
    TutorialController* controller() const { return controller_.get(); }
    TutorialWindow* window() const;

private:
    // The owner's operations as the tutorial calls them, answered from the services.
    class Answers;

    void release();

    core::AppContext& ctx_;
    ServiceAccess& services_;
    TutorialHostOwner& owner_;
    TutorialState state_;
    TutorialScheduler* scheduler_ = nullptr;
    int fadeMs_ = 500;
    // Declared before the reads: a read still running reaches it.
    std::unique_ptr<Answers> answers_;
    std::unique_ptr<TutorialController> controller_;
    std::unique_ptr<TutorialWindow> window_;
    // The player's reads of the Android question and answer. Neither "variables" nor "mtp": the
    // storage reads take both, in that order, and would wait for themselves on either.
    platform::SerialQueue reads_{QStringLiteral("com.kel-vor.Quiven.tutorial")};
};

// Names the first process viewer found on PATH, or "" when none is installed.
QString processViewerProgram();

} // namespace app
