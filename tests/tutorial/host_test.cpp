// The tutorial through the application's side of it: the real services answer its questions
// (the library folder, the simulated MTP player, the settings) and the real window's buttons are
// clicked. The launch's set-up and the hint stand behind counting hooks.
#include "flowfixture.h"

#include "app/tutorial/tutorialhost.h"
#include "app/tutorial/tutorialscenes.h"
#include "app/tutorial/tutorialwindow.h"
#include "app/wiring/services.h"
#include "fixture.h"
#include "platform/mainthread.h"
#include "simplayer.h"
#include "support/qtprint.h"
#include "support/webserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace hosttest {

using B = app::TutorialController::Button;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Nothing leaves the machine: the web service is a port on this host where nothing listens.
core::LaunchValues offline() {
    core::LaunchValues v;
    v.urlScheme = QStringLiteral("http://");
    v.webServiceHost = QStringLiteral("127.0.0.1:9");
    return v;
}

// The start-up's part, counted: the first-run flags, the set-up and the first hint.
struct HostHarness : app::TutorialHostOwner {
    testsupport::TestContext tc;
    tutorialtest::VirtualClock clock;
    // The folder panel counts its openings and answers the music folder.
    struct Shell final : app::ServicesShell {
        explicit Shell(HostHarness& h) : h(h) {}
        QString chooseFolder(const library::FolderPanel&) override {
            ++h.panels;
            return h.musicFolder;
        }
        HostHarness& h;
    } shell{*this};
    std::unique_ptr<app::Services> services;
    std::unique_ptr<app::TutorialHost> host;
    QTemporaryDir noClient;
    QString musicFolder;
    int panels = 0, setups = 0, hints = 0;
    bool showing = false;
    int stage = 1;
    QStringList tags;

    // Runs before each click, with the tag of the scene clicked.
    std::function<void(const QString&)> beforeClick;

    explicit HostHarness(app::ServicesOptions options = {}, core::LaunchValues launch = offline())
        : tc(launch) {
        if (options.mtpClientFolder.isEmpty())
            options.mtpClientFolder = noClient.path(); // no player client: every read answers nothing
        // The tutorial's questions read the player through the quick runner, whose 5 s limit a
        // slow simulated player (two commands at 2 s each) and a sanitized simulator starting on a
        // busy machine can overrun together. No test here is about that limit.
        options.mtpTiming.quickLimit = 120.0;
        services = std::make_unique<app::Services>(*tc.ctx, shell, std::move(options));
        // The settings as the launch has them before a first run's tutorial.
        tc.ctx->settings().getDef();
        host = std::make_unique<app::TutorialHost>(*tc.ctx, *services, *this);
        host->setScheduler(&clock);
        host->setFadeMilliseconds(0);
    }
    void setTutorialShowing(bool on) override { showing = on; }
    void setTutorialStage(int s) override { stage = s; }
    void initialSetup() override { ++setups; }
    void outOfTutorialShow() override {
        ++hints;
        showing = false;
    }

    ~HostHarness() override {
        host.reset();
        services->shutDown();
        // The services' quit marks the main loop as ended; the next test's hops need it running.
        platform::setMainLoopEnded(false);
    }

    // Walks to the end clicking the real buttons, noting each scene that showed.
    void walk(const QMap<QString, B>& script = {}) {
        host->showTutorialWindow();
        const QLabel* last = nullptr;
        for (int guard = 0; host->controller() && guard < 200; ++guard) {
            app::TutorialController* c = host->controller();
            if (c->waitingForPlayer()) {
                ASSERT_TRUE(testsupport::processEventsUntil([&] { return !c->waitingForPlayer(); }, 30000));
                continue;
            }
            app::TutorialWindow* w = host->window();
            if (w->topText() != last && c->sceneShown()) {
                last = w->topText();
                tags << c->currentStepTag();
                tops << w->topText()->text();
                lefts << w->leftButton()->text();
            }
            if (clock.runNext()) {
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                continue;
            }
            if (beforeClick)
                beforeClick(c->currentStepTag());
            const B b = script.value(c->currentStepTag(), B::Right);
            QPushButton* button = b == B::Left ? w->leftButton() : b == B::Middle ? w->middleButton() : w->rightButton();
            ASSERT_TRUE(button->isVisible() && button->isEnabled()) << c->currentStepTag().toStdString();
            button->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        clock.runAll();
    }
    QStringList tops, lefts;

    QString savedDefaults() const {
        QFile f(tc.ctx->locations().userDefaultsFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

bool savedFlag(const QString& plist, const QString& key) {
    return plist.contains(QRegularExpression(QStringLiteral("<key>") + QRegularExpression::escape(key) +
                                             QStringLiteral("</key>\\s*<true/>")));
}

} // namespace

// The newcomer: the music folder holds two library files, one a level down; "Which Library?" picks
// the second. In the file mode the music-folder scenes ask for it; in the default (native) mode the
// launch found no library, so they do as well, and the library then opens natively from the file.
// After the end the settings file holds the answers, the set-up ran once and the hint came.
TEST(TutorialHost, NewcomerFindsTheLibraryAndEnds) {
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "file");
        HostHarness h;
        h.tc.ctx->settings().set(core::keys::NativeAccess, native);
        QDir home(h.tc.home.path());
        h.musicFolder = home.filePath(S("Music"));
        ASSERT_TRUE(QDir().mkpath(h.musicFolder + S("/iTunes")));
        const QString top = h.musicFolder + S("/iTunes Library.xml");
        const QString deeper = h.musicFolder + S("/iTunes/QuivenLibrary.xml");
        ASSERT_TRUE(fixture::writeFile(top, fixture::defaultLibraryXml()));
        ASSERT_TRUE(fixture::writeFile(deeper, fixture::defaultLibraryXml()));
        QStringList whichLibrary;
        h.tc.ui.setAlertHook([&](const core::Alert& a) {
            if (a.message == QLatin1String("Which Library?"))
                whichLibrary = a.buttons;
        });
        h.tc.ui.scriptAlertAnswers({1});
        h.walk({{S("STEP1"), B::Middle}, {S("AUTOEX"), B::Middle}, {S("STEPSTRIP"), B::Middle}});
        EXPECT_EQ(h.tags.size(), native ? 17 : 24) << h.tags.join(S(" ")).toStdString();
        EXPECT_EQ(h.panels, 1);
        ASSERT_EQ(whichLibrary.size(), 2);
        const QString chosen = h.tc.ctx->settings().get(core::keys::DefaultLibrary);
        EXPECT_EQ(chosen, QDir::cleanPath(whichLibrary.at(1).contains(S("iTunes/")) ? deeper : top));
        const QString saved = h.savedDefaults();
        EXPECT_TRUE(savedFlag(saved, S("hasShownIntro01")));
        EXPECT_TRUE(saved.contains(chosen.toHtmlEscaped())) << "the chosen library is stored";
        if (native)
            EXPECT_NE(h.services->library().source.nativeLibrary(), nullptr);
        else
            EXPECT_TRUE(savedFlag(saved, S("manualExport"))) << "\"Not available\" asks for the manual export";
        EXPECT_EQ(h.setups, 1);
        EXPECT_EQ(h.hints, 1);
        EXPECT_EQ(h.stage, 2);
        EXPECT_FALSE(h.showing);
        EXPECT_EQ(h.tc.ctx->settings().get(core::keys::GlobalNoticeVersion), S("1"));
        EXPECT_EQ(h.host->controller(), nullptr);
        EXPECT_EQ(h.host->window(), nullptr);

        // Opened again in the same process: from the first scene; its end asks the launch's
        // set-up again (which runs in full once per process).
        h.tags.clear();
        h.walk({{S("STEP1"), B::Left}});
        EXPECT_EQ(h.tags, QStringList{S("STEP1")});
        EXPECT_EQ(h.setups, 2);
    }
}

// An Android player on the simulated client: the question names it, "Its my DAP" switches the
// settings to MTP and reads both storages; the web service names the storages in its reply to the
// question's forced telemetry, so the two drive scenes skip themselves.
TEST(TutorialHost, AndroidPlayerIsNamedAndChosen) {
    mtptest::SimPlayer sim;
    sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 1 << 30);
    sim.addStorage(S("sd"), 131073, S("Card"), S("SD card"), 1 << 30);
    testsupport::LocalWebServer server;
    server.serve(S("/_db/quiven/telemetry.php"), 200, "FOUND\nInternal shared storage\nSD card\n");
    core::LaunchValues launch;
    launch.urlScheme = S("http://");
    launch.webServiceHost = server.host();
    app::ServicesOptions shell;
    shell.mtpClientFolder = sim.clientFolder();
    HostHarness h(std::move(shell), launch);
    // The settings the tutorial announces for the settings form to show.
    QStringList announced;
    const int listener =
        h.tc.ctx->settings().addListener({{}, [&announced](const core::AnyKey& key) { announced << key.string(); }});
    // The answer is given once the service has replied.
    h.beforeClick = [&](const QString& tag) {
        if (tag == QLatin1String("STEPANDROID"))
            h.tc.ctx->queues().dwnld().sync([] {});
    };
    h.host->state().tutorialScenes = app::TutorialScenes::flattened({}).mid(18 * 8);
    h.walk({{S("STEPANDROID"), B::Left}, {S("STEPSTRIP"), B::Middle}});
    EXPECT_EQ(h.tags, (QStringList{S("STEP7.2"), S("STEP059"), S("STEPANDROID"), S("STEPSTRIP")}));
    const qsizetype at = h.tags.indexOf(S("STEPANDROID"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(h.tops.at(at), S("Quiven detected an Android device Device: Simulated Player Manufacturer: kel-vor. Is "
                               "this your DAP, or does your DAP show up as a set of drives in the file manager?"));
    EXPECT_EQ(h.lefts.at(at), S("Its my DAP"));
    EXPECT_GE(server.hits(S("/_db/quiven/telemetry.php")), 1);
    core::Settings& st = h.tc.ctx->settings();
    EXPECT_TRUE(st.get(core::keys::Mtpdevice));
    EXPECT_TRUE(st.get(core::keys::SingleThreaded));
    // The phone's storage root is not the music folder: the folder Android keeps for music is.
    EXPECT_EQ(st.get(core::keys::DAPDirectory), S("Music"));
    h.tc.ctx->settings().removeListener(listener);
    EXPECT_TRUE(announced.contains(S("DAPDirectory")));
    EXPECT_TRUE(announced.contains(S("mtpdevice")));
    EXPECT_TRUE(announced.contains(S("singleThreaded")));
    EXPECT_TRUE(h.tc.ctx->board().snapshot().mtpShown);
    EXPECT_EQ(h.services->mtpStorages().androidStorage1(), S("Internal shared storage"));
    EXPECT_EQ(h.services->mtpStorages().androidStorage2(), S("SD card"));
    const QStringList areas = h.services->mtpStorages().getMTPStorageAreas();
    EXPECT_TRUE(areas.contains(S("Internal shared storage")) && areas.contains(S("SD card")))
        << areas.join(S(",")).toStdString();
    const QString saved = h.savedDefaults();
    EXPECT_TRUE(savedFlag(saved, S("hasShownIntro01")));
    EXPECT_TRUE(savedFlag(saved, S("mtpdevice")));
    EXPECT_EQ(h.setups, 1);
    EXPECT_EQ(h.hints, 1);
}

// A slow player (2 s a command): the main thread goes on answering while the question's reads run.
TEST(TutorialHost, MainThreadAnswersWhileThePlayerIsSlow) {
    mtptest::SimPlayer sim;
    sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 1 << 30);
    sim.configure({S("latency_ms=2000")});
    app::ServicesOptions shell;
    shell.mtpClientFolder = sim.clientFolder();
    HostHarness h(std::move(shell));
    h.host->state().tutorialScenes = app::TutorialScenes::flattened({}).mid(20 * 8);
    h.host->showTutorialWindow();
    h.clock.runNext(); // the advance to the question: its reads go away
    ASSERT_TRUE(h.host->controller()->waitingForPlayer());
    bool ran = false;
    bool readsStillRunning = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        readsStillRunning = h.host->controller()->waitingForPlayer();
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return ran; }, 1000));
    EXPECT_TRUE(readsStillRunning);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.host->controller()->waitingForPlayer(); }, 30000));
    EXPECT_EQ(h.host->controller()->currentStepTag(), S("STEPANDROID"));
    EXPECT_EQ(h.host->window()->leftButton()->text(), S("Its my DAP"));
}

// The tutorial's host goes while the question's reads are still out: the reads end on their
// queue, and their answer finds no tutorial to resume.
TEST(TutorialHost, TeardownWhileThePlayerReads) {
    mtptest::SimPlayer sim;
    sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 1 << 30);
    sim.configure({S("latency_ms=1000")});
    app::ServicesOptions shell;
    shell.mtpClientFolder = sim.clientFolder();
    HostHarness h(std::move(shell));
    h.host->state().tutorialScenes = app::TutorialScenes::flattened({}).mid(20 * 8);
    h.host->showTutorialWindow();
    h.clock.runNext();
    ASSERT_TRUE(h.host->controller()->waitingForPlayer());
    h.host.reset(); // waits for the reads on its queue
    // Their answer was posted to the main thread; it must find nothing to run into.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sim.commandLog().isEmpty());
    EXPECT_EQ(h.hints, 0);
}

} // namespace hosttest
