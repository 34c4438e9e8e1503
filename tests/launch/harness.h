#pragma once
// The launch as the program's main runs it, in a temporary home with the scripted interface: the
// early dialogs, then the context and the start-up. The keys answer one state per read, each
// step the program takes is recorded by name, and the launch's timers are recorded, not armed,
// so a test fires them by hand.

#include "app/life/appstartup.h"
#include "fixture.h"
#include "platform/mainthread.h"
#include "platform/userdefaults.h"
#include "support/boardrecord.h"
#include "support/heldlibrary.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launchtest {

struct Timer {
    std::chrono::milliseconds delay;
    QString name;
    std::function<void()> work;
};

// The scripted interface with what the program's quit does to its alerts: once ended, every
// alert is answered with its closed answer at once, without the hook (nobody sees it).
class QuitUi : public testsupport::FakeUi {
public:
    int runAlert(const core::Alert& alert) override {
        {
            QMutexLocker lock(&mutex_);
            if (ended_) {
                unseen_.append(alert);
                return alert.answerWhenClosed();
            }
        }
        return FakeUi::runAlert(alert);
    }
    void endAlerts() {
        QMutexLocker lock(&mutex_);
        ended_ = true;
    }
    QList<core::Alert> unseenAlerts() const {
        QMutexLocker lock(&mutex_);
        return unseen_;
    }

private:
    mutable QMutex mutex_;
    bool ended_ = false;
    QList<core::Alert> unseen_;
};

using testsupport::HeldLibrary;

// The windows and steps of the shell: each call is recorded by name, the picker's close is kept
// for the test to call, and a real main window, when given, is shown.
class RecordingWindows : public app::StartupWindows {
public:
    RecordingWindows(QStringList& calls, QuitUi& ui) : calls_(calls), ui_(ui) {}

    QString chooseFolder(const library::FolderPanel&) override {
        note("chooseFolder");
        return QString();
    }
    void showMainWindow() override {
        note("showMainWindow");
        if (mainWindow) {
            mainWindow->show();
            mainWindow->raise();
            mainWindow->activateWindow();
        }
    }
    void showMainWindowOutOfSight() override { note("showMainWindowOutOfSight"); }
    void createMenuBar() override { note("createMenuBar"); }
    void becomeForegroundApp() override { note("becomeForegroundApp"); }
    bool hasTutorial() const override { return tutorial; }
    void showTutorialWindow() override { note("showTutorialWindow"); }
    void frontAndCenterTutorial() override { note("frontAndCenterTutorial"); }
    void checkVersion() override { note("checkVersion"); }
    void checkScripts() override { note("checkScripts"); }
    void heartMode(bool on) override { note(on ? "heartMode on" : "heartMode off"); }
    void scheduleLaunchHints(const app::LaunchHints& h) override {
        calls_ << QStringLiteral("scheduleLaunchHints %1 %2").arg(h.helpHint).arg(h.multiDapSwitchNotify);
    }
    bool hasPicker() const override { return true; }
    void launchPicker(std::function<void()> closed) override {
        note("launchPicker");
        closePicker = std::move(closed);
    }
    void closeWindows() override { note("closeWindows"); }
    void endAlerts() override { ui_.endAlerts(); }

    // Whether the shell has a first-run tutorial.
    bool tutorial = true;
    QWidget* mainWindow = nullptr;
    std::function<void()> closePicker;

private:
    void note(const char* name) { calls_ << QString::fromLatin1(name); }

    QStringList& calls_;
    QuitUi& ui_;
};

struct Harness {
    Harness() { home = std::make_unique<testsupport::TestHome>(); }
    ~Harness() {
        if (startup && !startup->quitting())
            startup->shutDown();
        startup.reset();
        // Blocks queued for the main thread still name the fake interface: let them run now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        platform::setMainLoopEnded(false);
    }

    // The keys held, one state per read; the last one stays held.
    void holdKeys(std::initializer_list<app::KeyState> states) { keys.assign(states.begin(), states.end()); }
    app::KeyState readKeys() {
        if (keys.empty())
            return {};
        const app::KeyState k = keys.front();
        if (keys.size() > 1)
            keys.pop_front();
        return k;
    }

    // Stored settings as a user left them before this launch.
    void store(const QVariantMap& values) {
        ASSERT_TRUE(platform::UserDefaults(home->locations().userDefaultsFile()).apply(values));
    }
    QVariantMap stored() const {
        return platform::UserDefaults(home->locations().userDefaultsFile()).dictionaryRepresentation();
    }
    // A user of the file mode whose library file is chosen, so the set-up asks nothing.
    void fileModeUser(const QVariantMap& more = {}, bool introShown = true) {
        const QString path = file(QStringLiteral("Music/iTunes/iTunes Library.xml"));
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(fixture::writeFile(path, fixture::defaultLibraryXml()));
        QVariantMap values{{QStringLiteral("audiophileMode"), true}, {QStringLiteral("defaultLibrary"), path}};
        if (introShown)
            values.insert(QStringLiteral("hasShownIntro01"), true);
        values.insert(more);
        store(values);
    }
    QString file(const QString& relative) const { return home->path() + QLatin1Char('/') + relative; }
    // A user of the native mode whose library is read from the held file.
    void nativeModeUser(const HeldLibrary& library) {
        store(
            {{QStringLiteral("hasShownIntro01"), true}, {QStringLiteral("defaultLibrary"), library.path()}});
    }
    // Serves the main thread until the launch's library read has been taken in (a minute at most).
    bool waitForLibrary() {
        return platform::serveMainThreadUntil([this] { return !startup->libraryOpening(); },
                                              std::chrono::minutes(1));
    }

    // The launch as main runs it: the early dialogs on the interface, the context, the start-up.
    void launch(bool debugFlag = false) {
        const bool hasSelectedDap = stored().contains(QStringLiteral("multiDapSelectedDap"));
        early = app::runEarlyLaunchDialogs(ui, [this] { return readKeys(); }, hasSelectedDap, debugFlag);
        core::LaunchValues values;
        values.debugLogging = early.debugLogging;
        ctx = std::make_unique<core::AppContext>(home->locations(), values, &ui);
        ctx->setLogWindow(&ui);
        ctx->setSettingsWindow(&ui);
        // The settings the program announced as changed on its own, for the form to show.
        ctx->settings().addListener({{}, [this](const core::AnyKey& key) { announced << key.string(); }});
        boardWrites.attach(ctx->board());
        app::LaunchOptions options;
        options.resetSettings = early.resetSettings;
        options.openPicker = early.openPicker;
        options.keys = [this] { return readKeys(); };
        options.version = QStringLiteral("2.0");
        options.buildNumber = QStringLiteral("200");
        startup = std::make_unique<app::AppStartup>(
            *ctx, options, *windowsInUse, [this](int status) { endedWith = status; },
            [this](std::chrono::milliseconds delay, const QString& name, std::function<void()> work) {
                timers.push_back({delay, name, std::move(work)});
            });
        // The search for library files looks only in this home.
        startup->services().library().location.setLocateProgram(QString());
        startup->launch();
    }

    QStringList alertMessages() const {
        QStringList out;
        for (const core::Alert& a : ui.alerts())
            out << a.message;
        return out;
    }
    // "name@ms" of every timer armed, in order.
    QStringList timerNames() const {
        QStringList out;
        for (const Timer& t : timers)
            out << QStringLiteral("%1@%2").arg(t.name).arg(t.delay.count());
        return out;
    }
    bool fire(const QString& name) {
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->name == name) {
                auto work = std::move(it->work);
                timers.erase(it);
                work();
                return true;
            }
        return false;
    }

    std::unique_ptr<testsupport::TestHome> home;
    QuitUi ui;
    QStringList calls;
    RecordingWindows windows{calls, ui};
    // The windows the launch is given: the recording ones unless a test gives others.
    app::StartupWindows* windowsInUse = &windows;
    std::deque<app::KeyState> keys;
    app::EarlyLaunch early;
    std::unique_ptr<core::AppContext> ctx;
    std::unique_ptr<app::AppStartup> startup;
    std::vector<Timer> timers;
    std::optional<int> endedWith;
    QStringList announced;
    // Every write to the status board, in order.
    testsupport::BoardRecord boardWrites;
};

} // namespace launchtest
