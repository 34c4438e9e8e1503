#include "app/life/program.h"

#include "app/configurations/multidapwindow.h"
#include "app/desktop/qtwindowhost.h"
#include "app/hints/hints.h"
#include "app/life/relaunch.h"
#include "app/life/sessionend.h"
#include "app/log/logwindow.h"
#include "app/mainwindow/mainwindow.h"
#include "app/settings/settingscontroller.h"
#include "app/settings/settingswindow.h"
#include "app/settings/sortorderpage.h"
#include "app/tutorial/tutorialhost.h"
#include "app/wiring/mainshell.h"
#include "app/wiring/qtuiport.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

namespace app {

class Program::Owner final : public TrayTutorial,
                             public HintsOwner,
                             public TutorialHostOwner,
                             public SettingsWindowOwner,
                             public StartupWindows,
                             public MultiDapOwner {
public:
    // relaunch starts the program again once this process has ended and answers whether it could.
    Owner(Program& program, std::function<bool(double)> relaunch)
        : p_(program), relaunch_(std::move(relaunch)) {}

    // The tray menu's: the start-up holds the first-run flags.
    bool tutorialShowing() override { return p_.startup_->tutorialShowing(); }
    void showTutorial() override { p_.tutorial_->frontAndCenterTutorial(); }

    // The hints': the tutorial has handed over.
    void clearTutorialShowing() override { p_.startup_->setTutorialShowing(false); }

    // The tutorial's: its end runs the guarded set-up (in full only the first time) and hands
    // over to the first hint, which clears the showing flag.
    void setTutorialShowing(bool on) override { p_.startup_->setTutorialShowing(on); }
    void setTutorialStage(int stage) override { p_.startup_->setTutorialStage(stage); }
    void initialSetup() override { p_.startup_->initialSetup(); }
    void outOfTutorialShow() override { p_.hints_->outOfTutorialShow(); }

    // The settings controller's.
    void positionSettingsWindow() override {
        if (p_.settingsHost_)
            p_.shell_->controller().positionSettingsWindow(*p_.settingsHost_);
    }
    // The known-player menu lives in the settings window: the window opens first (a sync or the
    // lock keep it closed, and the menu with it).
    void openDapList() override {
        if (!p_.settingsWindow_)
            return;
        if (!p_.settingsWindow_->isVisible())
            p_.settingsController_->toggleSettings();
        if (p_.settingsWindow_->isVisible())
            p_.settingsWindow_->showDapList();
    }

    // The start-up's. The music-folder panel is the interface port's, as every other open panel.
    QString chooseFolder(const library::FolderPanel& panel) override {
        core::OpenPanel open;
        open.title = panel.title.isEmpty() ? panel.prompt : panel.title;
        open.prompt = panel.prompt;
        open.startFolder = panel.startFolder;
        return p_.ui_.chooseFolder(open);
    }
    void showMainWindow() override { p_.shell_->mainHost().bringToFront(); }
    void showMainWindowOutOfSight() override { p_.shell_->mainHost().startOutOfSight(); }
    void becomeForegroundApp() override { p_.shell_->launcher().becomeForegroundApp(); }
    void popMultiDapSelection() override { p_.configurations_->popMultiDapSelection(); }
    bool hasPicker() const override { return true; }
    void launchPicker(std::function<void()> closedWithoutSwitch) override {
        p_.configurations_->popMultiDapSelection();
        if (QWidget* picker = p_.configurations_->window())
            onClose(*picker, std::move(closedWithoutSwitch));
    }
    void closeWindows() override { p_.window_->hide(); }
    void endAlerts() override { p_.ui_.endAlerts(); }
    // The tray is made once (a second call does nothing): by the program before the launch, so
    // that a first run has it while the tutorial shows, and again by the set-up's step, which
    // finds it made.
    void createMenuBar() override { p_.shell_->createMenuBar(); }
    // The tutorial and the hints need the services, which the start-up makes; the launch reaches
    // them only from the event loop, by when both exist.
    bool hasTutorial() const override { return true; }
    void showTutorialWindow() override {
        if (p_.tutorial_)
            p_.tutorial_->showTutorialWindow();
    }
    void frontAndCenterTutorial() override {
        if (p_.tutorial_)
            p_.tutorial_->frontAndCenterTutorial();
    }
    // A launch hint due while the main window is out of sight (started minimised, or closed
    // meanwhile) waits for the window: shown then, it would be lost.
    void scheduleLaunchHints(const LaunchHints& due) override {
        Program& p = p_;
        const auto hintWhenVisible = [&p](int delayMs, void (Hints::*hint)()) {
            QTimer::singleShot(delayMs, p.window_.get(), [&p, hint] {
                p.shell_->mainHost().whenVisible([&p, hint] {
                    if (p.hints_)
                        (p.hints_.get()->*hint)();
                });
            });
        };
        if (due.helpHint)
            hintWhenVisible(Hints::helpHintDelayMs, &Hints::helpHint);
        if (due.multiDapSwitchNotify)
            hintWhenVisible(Hints::multiDapHintDelayMs, &Hints::multiDapSwitchNotify);
    }
    // The set-up's version, heart and scripts steps run from the event loop, once the start-up
    // (and so the services) exists.
    void checkVersion() override { p_.startup_->services().webServices().checkVersion(); }
    void heartMode(bool on) override { p_.startup_->services().webServices().heartMode(on); }
    void checkScripts() override { p_.startup_->services().scriptsPresence().checkScripts(); }

    // The player configurations': the switch to another configuration saves, records the choice
    // and starts the program again once this instance has quit.
    void relaunchAfterDelay(double seconds) override {
        if (relaunch_(seconds)) {
            if (p_.startup_)
                p_.startup_->quitTheAppOutright();
            return;
        }
        core::Alert alert;
        alert.message = QStringLiteral("Quiven could not start itself again");
        alert.informativeText =
            QStringLiteral("Quit Quiven and open it again to use the player configuration you chose.");
        alert.buttons = {QStringLiteral("OK")};
        p_.ui_.runAlert(alert);
    }

private:
    Program& p_;
    std::function<bool(double)> relaunch_;
};

Program::Program(core::AppContext& ctx, QtUiPort& ui, LaunchOptions options,
                 std::function<void(int)> endProcess, LaunchScheduler scheduler,
                 std::function<bool(double)> relaunch)
    : ctx_(ctx), ui_(ui) {
    if (!relaunch)
        relaunch = [](double seconds) {
            return startAfterThisProcessEnds(QCoreApplication::applicationFilePath(), seconds);
        };
    owner_ = std::make_unique<Owner>(*this, std::move(relaunch));
    logWindow_ = std::make_unique<LogWindow>();
    ctx_.setLogWindow(logWindow_.get());
    window_ = std::make_unique<MainWindow>([this] {
        // viewLogButtonClicked: the log window exists from set-up on; bring it up.
        logWindow_->show();
        logWindow_->raise();
        logWindow_->activateWindow();
    });
    hideOnClose(*window_, [&ui] { ui.orderMainWindowOut(); });

    configurations_ = std::make_unique<MultiDapSelection>(ctx_, *owner_);
    // The main window's host, the tray menu, the launcher progress and the buttons' wiring (the
    // player icon with Alt held opens the player configurations).
    shell_ = std::make_unique<MainShell>(ctx_, ui_, *window_);
    startup_ = std::make_unique<AppStartup>(ctx_, std::move(options), *owner_, std::move(endProcess),
                                            std::move(scheduler));
    Services& services = startup_->services();
    // Quit in the menus asks first (unless "noAskToQuit").
    shell_->wire(services, [this] { startup_->quitTheApp(); });
    shell_->createMenuBar();
    // The heart asks for a review when a sync has asked for one, and otherwise opens the manual;
    // the review button opens the review page.
    {
        MainWindowActions actions = window_->actions();
        actions.heart = [&services] { services.webServices().reviewButtonClicked(); };
        actions.review = [&services] { services.webServices().submitReview(); };
        window_->setActions(std::move(actions));
    }
    QAction* helpItem = window_->helpMenu()->addAction(QStringLiteral("Quiven Help"));
    QObject::connect(helpItem, &QAction::triggered, window_.get(), [&services] { services.webServices().showHelp(); });
    QAction* manualItem = window_->helpMenu()->addAction(QStringLiteral("User Manual"));
    QObject::connect(manualItem, &QAction::triggered, window_.get(),
                     [&services] { services.webServices().showUserManual(); });
    // Many window managers take Alt-click for moving windows, so the menu offers them too, with
    // the same question first.
    QMenu* appMenu = window_->applicationMenu();
    auto addItem = [this, appMenu](const QString& text) {
        auto* item = new QAction(text, appMenu);
        appMenu->insertAction(window_->quitAction(), item);
        return item;
    };
    QAction* configurationsItem = addItem(QStringLiteral("Player Configurations..."));
    configurationsItem->setObjectName(QStringLiteral("playerConfigurationsItem"));
    QObject::connect(configurationsItem, &QAction::triggered, window_.get(),
                     [&services] { services.playerMenu().openPlayerConfigurations(); });
    // The known-player menu of the settings window, for a player that was not recognised.
    QAction* profileItem = addItem(QStringLiteral("Choose Player Profile..."));
    profileItem->setObjectName(QStringLiteral("choosePlayerProfileItem"));
    QObject::connect(profileItem, &QAction::triggered, window_.get(), [this] {
        if (settingsController_)
            settingsController_->openDapList();
    });
    // The pending changes as a web page. The side databases hold them only while a sync runs,
    // from its change summary on (they are emptied at its end): at any other time the page would
    // list nothing.
    QAction* reportItem = addItem(QStringLiteral("Show Changes to Be Made"));
    reportItem->setObjectName(QStringLiteral("showChangesToBeMadeItem"));
    reportItem->setEnabled(false);
    QObject::connect(reportItem, &QAction::triggered, window_.get(),
                     [&services] { services.changeReport().showChangesToBeMade(); });
    appMenu->insertSeparator(window_->quitAction());
    QObject::connect(appMenu, &QMenu::aboutToShow, window_.get(), [this, profileItem, reportItem] {
        const core::SyncState& state = ctx_.syncState();
        reportItem->setEnabled(state.isSyncing() && !state.changeTotals().nothingToChange());
        // The settings window stays closed during a sync and under the configuration lock.
        profileItem->setEnabled(!state.isSyncing() && !ctx_.settings().get(core::keys::ConfigLocked));
    });

    // The tutorial: opened by a first run and from the Help menu. It drives the start-up's
    // first-run flags through the owner.
    hints_ = std::make_unique<Hints>(ctx_, owner_.get());
    tutorial_ = std::make_unique<TutorialHost>(ctx_, services, *owner_);
    shell_->setTrayTutorial(*owner_);
    QAction* tutorialItem = window_->helpMenu()->addAction(QStringLiteral("Show Tutorial"));
    QObject::connect(tutorialItem, &QAction::triggered, window_.get(), [this] { tutorial_->showTutorialWindow(); });
    QAction* videosItem = window_->helpMenu()->addAction(QStringLiteral("Tutorial Videos"));
    QObject::connect(videosItem, &QAction::triggered, window_.get(), [this] { tutorial_->showTutorialVideos(); });

    // The settings window and the configuration lock. From here on the refresh after every
    // settings load (which ends with the player and card pictures) reaches the window.
    settingsController_ = std::make_unique<SettingsController>(ctx_, services, owner_.get());
    settingsWindow_ = std::make_unique<SettingsWindow>(*settingsController_);
    settingsHost_ = std::make_unique<QtWindowHost>(settingsWindow_.get());
    QObject::connect(settingsWindow_->sortOrderPage()->sortHelpButton(), &QToolButton::clicked, window_.get(),
                     [this] {
                         if (hints_)
                             hints_->help_sortPlaylistClicked();
                     });
    {
        MainWindowActions actions = window_->actions();
        actions.gear = [this] { settingsController_->toggleSettings(); };
        actions.lock = [this] { settingsController_->lockButtonClicked(); };
        window_->setActions(std::move(actions));
    }
}

Program::~Program() {
    // The windows go before the services they show; the log stops reaching a window that is gone.
    settingsHost_.reset();
    settingsWindow_.reset();
    settingsController_.reset();
    tutorial_.reset();
    hints_.reset();
    startup_.reset();
    shell_.reset();
    configurations_.reset();
    window_.reset();
    ctx_.setLogWindow(nullptr);
    logWindow_.reset();
}

} // namespace app
