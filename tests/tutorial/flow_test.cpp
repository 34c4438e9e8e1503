// The tutorial's flow without widgets: which scenes show in which order and when, what the owner
// is asked for, and the scenes that skip themselves or change their texts.
#include "flowfixture.h"

#include "app/tutorial/tutorialscenes.h"
#include "player/usbevents.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

using tutorialtest::Flow;
using B = app::TutorialController::Button;

namespace {

const QStringList kAllTags = {
    "STEP1", "STEP1.5", "STEP2", "STEP3", "STEP8.1", "STEP8.1.5", "STEP8.2", "STEP8", "AUTOEX", "STEPEL1",
    "SHOWSCRIPT", "Playlist1", "Playlist2", "STEP8", "STEP9", "STEP10", "STEP10", "STEP7", "STEP7.2", "STEP059",
    "STEPANDROID", "STEPLEFTDRIVE", "STEPRIGHTDRIVE", "STEPSTRIP"};

QStringList without(QStringList tags, std::initializer_list<int> sceneNumbers) {
    // Scene numbers count from 1; remove from the back so the numbers stay valid.
    std::vector<int> n(sceneNumbers);
    std::sort(n.rbegin(), n.rend());
    for (int i : n)
        tags.removeAt(i - 1);
    return tags;
}

} // namespace

TEST(TutorialScenes, TableHoldsTwentyFourScenesWithTheirTags) {
    const QStringList flat = app::TutorialScenes::flattened(QStringLiteral("host.example"));
    ASSERT_EQ(flat.size(), 24 * 8);
    QStringList tags;
    for (int i = 7; i < flat.size(); i += 8)
        tags << flat.at(i);
    EXPECT_EQ(tags, kAllTags);
    // The one text that names the web service.
    EXPECT_EQ(flat.at(10 * 8 + 2), QStringLiteral("Visit host.example/ds now to install them!"));
    EXPECT_EQ(app::TutorialScenes::imageNames().size(), 21);
}

// The paths through the tutorial: native access or not at scenes 4 and 13, the export question
// at scene 9, and the first scene's "Advanced Setup".
TEST(TutorialFlow, PathsShowTheirScenesInOrder) {
    struct Case {
        const char* name;
        bool native, nativeOpen;
        Flow::Script script;
        QStringList tags;
        QStringList firstCalls; // the owner's actions before the end
    };
    const Case cases[] = {
        {"xml, not available",
         false,
         false,
         {{"AUTOEX", B::Middle}},
         kAllTags,
         {"downloadDapList", "openUrl:https://www.kel-vor.com/_db/Quiven/quiventutorialnative.php",
          "setManualExport:YES", "scriptsInstallerButtonPressed", "getLibraryLocation", "getMTPDeviceName",
          "ForceReadStoragesRawWithSetDevices", "getStoragesRaw", "sendTelemetry::YES", "selectFirstDriveName",
          "selectSecondDriveName", "setSriptCharacters"}},
        {"xml, done",
         false,
         false,
         {{"STEP1", B::Middle}},
         without(kAllTags, {10, 11}),
         {"downloadDapList", "prepareInstallScripts", "setManualExport:NO", "getLibraryLocation",
          "getMTPDeviceName", "ForceReadStoragesRawWithSetDevices", "getStoragesRaw", "sendTelemetry::YES",
          "selectFirstDriveName", "selectSecondDriveName", "setSriptCharacters"}},
        {"native with its library",
         true,
         true,
         {{"STEP1", B::Middle}, {"STEPANDROID", B::Right}, {"STEPSTRIP", B::Middle}},
         without(kAllTags, {5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17}),
         {"downloadDapList", "prepareInstallScripts", "getMTPDeviceName", "ForceReadStoragesRawWithSetDevices",
          "getStoragesRaw", "sendTelemetry::YES", "selectFirstDriveName", "selectSecondDriveName"}},
        {"native without a library",
         true,
         false,
         {{"STEP1", B::Middle}},
         without(kAllTags, {5, 6, 7, 8, 9, 10, 11}),
         {"downloadDapList", "prepareInstallScripts", "getLibraryLocation", "getMTPDeviceName",
          "ForceReadStoragesRawWithSetDevices", "getStoragesRaw", "sendTelemetry::YES", "selectFirstDriveName",
          "selectSecondDriveName", "setSriptCharacters"}},
        {"advanced setup", false, false, {{"STEP1", B::Left}}, {"STEP1"}, {"downloadDapList"}},
    };
    const QStringList endCalls = {"setTutorialStage:2", "saveDef", "initialSetup", "openNativeLibrary:YES",
                                  "calculateAllSizes", "tutorialEnded", "outOfTutorialShow"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow f;
        f.owner.native = c.native;
        f.owner.nativeOpen = c.nativeOpen;
        f.open();
        f.walk(c.script);
        EXPECT_EQ(f.view.tags(), c.tags);
        EXPECT_EQ(f.owner.log, c.firstCalls + endCalls);
        EXPECT_EQ(f.ends, 1);
        EXPECT_FALSE(f.controller);
        EXPECT_TRUE(f.tc.ctx->settings().get(core::keys::HasShownIntro01));
        EXPECT_EQ(f.view.calls, (QStringList{"centre", "front", "minimise", "close"}));
        EXPECT_TRUE(f.clock.idle());
    }
}

// When each scene comes: 0.1 s per advance (also per scene skipped on showing), the auto scenes'
// 2, 10 and 5 s on top; the first hint 1.0 s after the end.
TEST(TutorialFlow, ScenesComeAtTheirTimes) {
    Flow f;
    f.owner.prompt1 = QStringLiteral("Pick the internal memory"); // scene 20 skips itself
    f.open();
    f.walk({{"AUTOEX", B::Middle}});
    QList<qint64> times;
    for (const auto& s : f.view.shown)
        times << s.ms;
    // Buttons are clicked the moment their scene shows.
    const QList<qint64> expected = {100,   200,   300,   2400,  2500,  2600,  2700,  2800,  2900,  3000, 3100,
                                    3200,  5300,  5400,  7500,  7600,  12700, 12800, 22900,
                                    /* STEP059 skipped */ 23100, 23200, 23300, 23400};
    EXPECT_EQ(times, expected);
    const qint64 end = f.owner.at.at(f.owner.log.indexOf(QStringLiteral("saveDef")));
    EXPECT_EQ(end, 23500);
    EXPECT_EQ(f.owner.at.last(), end + 1000);
    EXPECT_EQ(f.owner.log.last(), QStringLiteral("outOfTutorialShow"));
    EXPECT_DOUBLE_EQ(f.state.autoAdvanceTimer, 10.0);
}

// Scenes 20 to 23 against the player's profile and storages.
TEST(TutorialFlow, PlayerScenesSkipOrTakeThePrompts) {
    struct Case {
        const char* name;
        QString prompt1, prompt2, dapName, dapType;
        bool android;
        QString storage1, storage2;
        QStringList tags; // of scenes 20 to 23
        QString leftTop, rightTop;
    };
    const QString left = app::TutorialScenes::flattened({}).at(21 * 8 + 1);
    const QString right = app::TutorialScenes::flattened({}).at(22 * 8 + 1);
    const QString u = QStringLiteral("Unknown");
    const QStringList all = {"STEP059", "STEPANDROID", "STEPLEFTDRIVE", "STEPRIGHTDRIVE"};
    const Case cases[] = {
        {"no profile", "none", "none", u, u, false, "", "", all, left, right},
        {"empty prompts count as none", "", "", u, u, false, "", "", all, left, right},
        {"both prompts", "Pick Internal", "Pick the SD card", u, u, false, "", "",
         {"STEPANDROID", "STEPLEFTDRIVE", "STEPRIGHTDRIVE"}, "Pick Internal", "Pick the SD card"},
        {"one storage", "Pick Internal", "skip", u, u, false, "", "", {"STEPANDROID", "STEPLEFTDRIVE"},
         "Pick Internal", ""},
        {"known name", "none", "none", "FiiO", u, false, "", "", {"STEP059", "STEPLEFTDRIVE", "STEPRIGHTDRIVE"},
         left, right},
        {"known type", "none", "none", u, "Android", false, "", "", {"STEP059", "STEPLEFTDRIVE", "STEPRIGHTDRIVE"},
         left, right},
        {"mtp, named storages", "none", "none", u, u, true, "Internal shared storage", "SD card",
         {"STEP059", "STEPANDROID"}, "", ""},
        {"mtp, names of 3", "none", "none", u, u, true, "abc", "xyz", {"STEP059", "STEPANDROID"}, "", ""},
        {"mtp, names of 2", "none", "none", u, u, true, "ab", "xy", all, left, right},
        {"names without mtp", "none", "none", u, u, false, "abc", "xyz", all, left, right},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow f;
        f.owner.prompt1 = c.prompt1;
        f.owner.prompt2 = c.prompt2;
        f.owner.dapNameAnswer = c.dapName;
        f.owner.dapTypeAnswer = c.dapType;
        f.owner.android = c.android;
        f.owner.storage1 = c.storage1;
        f.owner.storage2 = c.storage2;
        f.startAtPlayerScenes();
        f.open();
        f.walk();
        QStringList tags = f.view.tags();
        ASSERT_GE(tags.size(), 2);
        EXPECT_EQ(tags.takeFirst(), QStringLiteral("STEP7.2"));
        EXPECT_EQ(tags.takeLast(), QStringLiteral("STEPSTRIP"));
        EXPECT_EQ(tags, c.tags);
        for (const auto& s : f.view.shown) {
            if (s.scene.stepTag == QLatin1String("STEPLEFTDRIVE")) {
                EXPECT_EQ(s.scene.top, c.leftTop);
            }
            if (s.scene.stepTag == QLatin1String("STEPRIGHTDRIVE")) {
                EXPECT_EQ(s.scene.top, c.rightTop);
            }
        }
        EXPECT_EQ(f.ends, 1);
    }
}

// The Android question: the device text and the raw storage listing decide the top text and the
// left title. Texts from the player are shown as they are.
TEST(TutorialFlow, AndroidQuestionTakesItsTextsFromThePlayer) {
    const QString plain = QStringLiteral(
        "Quiven detected an Android device connected to this computer. Is your DAP an Android device, or does it "
        "show up as one or more disk drives in the file manager?");
    auto named = [](const QString& line) {
        return QStringLiteral("Quiven detected an Android device ") + line +
               QStringLiteral(". Is this your DAP, or does your DAP show up as a set of drives in the file manager?");
    };
    const QString own = app::TutorialScenes::flattened({}).at(20 * 8 + 1);
    struct Case {
        const char* name;
        QString device, raw;
        QString line, top, left;
    };
    const Case cases[] = {
        {"five lines", "selected storage 0\nselected storage 1\nPixel 7\nGoogle\n", "65537 Internal shared storage\n",
         "Pixel 7 Google", named("Pixel 7 Google"), "Its my DAP"},
        {"three lines", "selected storage 0\nPixel 7\n", "65537 Internal shared storage\n", "", plain, "Android"},
        {"simulator",
         "Device: Simulated Player\nManufacturer: kel-vor\nModel: SIM-1\nSerial number: 0000000001\nDevice "
         "version: 1.0\n",
         "65537 Internal\n131073 Card\n", "Device: Simulated Player Manufacturer: kel-vor",
         named("Device: Simulated Player Manufacturer: kel-vor"), "Its my DAP"},
        {"no device", "", "", "", own, "Android"},
        {"listing of 3", "Model\nMaker\n", "abc", "Model Maker", own, "Android"},
        {"listing of 4", "Model\nMaker\n", "abcd", "Model Maker", named("Model Maker"), "Its my DAP"},
        {"only storage lines", "selected storage 0\nselected storage 1\n", "abcd", "", plain, "Android"},
        {"format and markup", "100%@ <b>Loud</b>\n%d & co\n", "abcd", "100%@ <b>Loud</b> %d & co",
         named("100%@ <b>Loud</b> %d & co"), "Its my DAP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow f;
        f.owner.deviceName = c.device;
        f.owner.storagesRaw = c.raw;
        f.startAtPlayerScenes();
        f.open();
        f.walk();
        EXPECT_EQ(f.state.mtpDeviceLine, c.line);
        const auto it = std::find_if(f.view.shown.begin(), f.view.shown.end(),
                                     [](const auto& s) { return s.scene.stepTag == QLatin1String("STEPANDROID"); });
        ASSERT_NE(it, f.view.shown.end());
        EXPECT_EQ(it->scene.top, c.top);
        EXPECT_EQ(it->scene.left, c.left);
        EXPECT_TRUE(f.owner.log.contains(QStringLiteral("sendTelemetry:") + c.raw + QStringLiteral(":YES")));
    }
}

// The answer "Android": the owner's settings, the storage read, the Android profile, then one
// warning per check while the file-transfer agent runs.
TEST(TutorialFlow, AndroidAnswerWarnsWhileTheAgentRuns) {
    for (int runningChecks : {0, 1, 2}) {
        SCOPED_TRACE(runningChecks);
        Flow g;
        g.startAtPlayerScenes();
        g.open();
        g.click(B::Right); // STEP7.2 -> STEP059
        g.click(B::Right); // -> STEPANDROID
        ASSERT_EQ(g.controller->currentStepTag(), QStringLiteral("STEPANDROID"));
        g.owner.log.clear();
        for (int i = 0; i < runningChecks; ++i)
            g.owner.aftAnswers.push_back(true);
        g.click(B::Left);
        EXPECT_EQ(g.owner.log,
                  (QStringList{"wizardAndroid", "getMTPStorages", "selectDapPopupButtonChanged"}));
        const auto alerts = g.tc.ui.alerts();
        ASSERT_EQ(alerts.size(), runningChecks);
        for (const auto& a : alerts) {
            EXPECT_EQ(a.message, QStringLiteral("Android File Transfer is Active"));
            EXPECT_EQ(a.buttons, QStringList{QStringLiteral("OK")});
            EXPECT_TRUE(a.informativeText.endsWith(QStringLiteral("into the trash to continue")));
        }
        EXPECT_EQ(g.controller->currentStepTag(), QStringLiteral("STEPLEFTDRIVE"));
    }
}

// The file-transfer check on showing: only on its three scenes; its buttons open the process
// viewer and the better client's page.
TEST(TutorialFlow, FileTransferCheckOnItsThreeScenes) {
    struct Case {
        int answer;
        QString call;
    };
    for (const Case& c : {Case{0, ""}, Case{1, "openActivityMonitor"},
                          Case{2, "openUrl:" + player::UsbEvents::kBetterClientUrl}}) {
        SCOPED_TRACE(c.answer);
        Flow f;
        f.owner.aftDefault = true;
        f.tc.ui.scriptAlertAnswers({c.answer, c.answer, c.answer});
        f.open();
        f.walk({{"STEP1", B::Middle}, {"STEPANDROID", B::Right}});
        const auto alerts = f.tc.ui.alerts();
        ASSERT_EQ(alerts.size(), 3);
        for (const auto& a : alerts) {
            EXPECT_EQ(a.iconImage, QStringLiteral("quivenaft.png"));
            EXPECT_EQ(a.buttons.size(), 3);
            EXPECT_TRUE(a.informativeText.contains(QStringLiteral("\n\nYou should then restart\nor\nuse Activity")));
        }
        if (!c.call.isEmpty())
            EXPECT_EQ(f.owner.log.count(c.call), 3);
        else
            EXPECT_FALSE(f.owner.log.contains(QStringLiteral("openActivityMonitor")));
    }
}

// The last scene's answers against the strip level: "Yes" strips at level 4; "No" keeps every
// script, lowering a stripping level to 2.
TEST(TutorialFlow, StripAnswersSetTheLevel) {
    struct Case {
        qint64 before;
        B answer;
        qint64 after;
    };
    for (const Case& c : {Case{1, B::Middle, 1}, Case{2, B::Middle, 2}, Case{3, B::Middle, 2}, Case{4, B::Middle, 2},
                          Case{6, B::Middle, 2}, Case{1, B::Right, 4}, Case{6, B::Right, 4}}) {
        SCOPED_TRACE(testing::Message() << c.before << (c.answer == B::Middle ? " No" : " Yes"));
        Flow f;
        f.tc.ctx->settings().set(core::keys::Specialcharstriplevel, c.before);
        // The owner's "Yes" is the settings' own.
        f.owner.settings = &f.tc.ctx->settings();
        f.startAtPlayerScenes();
        f.open();
        f.walk({{"STEPSTRIP", c.answer}});
        EXPECT_EQ(f.tc.ctx->settings().get(core::keys::Specialcharstriplevel), c.after);
    }
}

// While the Android question's reads are away from the main thread the flow waits with its
// buttons hidden: a click meanwhile does nothing, and the scene comes when the reads answer.
TEST(TutorialFlow, WaitsForThePlayerWithoutASecondAdvance) {
    Flow f;
    std::function<void()> pendingWork, pendingDone;
    f.startAtPlayerScenes();
    f.open();
    f.owner.away = [&](std::function<void()> work, std::function<void()> done) {
        pendingWork = std::move(work);
        pendingDone = std::move(done);
    };
    f.owner.ended = [&] { f.controller.reset(); };
    f.controller = std::make_unique<app::TutorialController>(*f.tc.ctx, f.state, f.owner, &f.clock);
    f.controller->setView(&f.view);
    f.click(B::Right); // STEP7.2 -> STEP059
    f.click(B::Right); // -> STEPANDROID, whose reads are now away
    ASSERT_TRUE(pendingDone);
    EXPECT_TRUE(f.controller->waitingForPlayer());
    const size_t shownBefore = f.view.shown.size();
    const int hidesBefore = f.view.hides;
    f.click(B::Right);
    f.click(B::Left);
    EXPECT_EQ(f.view.shown.size(), shownBefore);
    EXPECT_EQ(f.view.hides, hidesBefore);
    EXPECT_EQ(f.controller->currentStepTag(), QStringLiteral("STEPANDROID"));
    pendingWork();
    pendingDone();
    f.clock.runAll();
    EXPECT_FALSE(f.controller->waitingForPlayer());
    ASSERT_EQ(f.view.shown.size(), shownBefore + 1);
    EXPECT_EQ(f.view.shown.back().scene.stepTag, QStringLiteral("STEPANDROID"));
}

// A tutorial opened after an end starts again at the first scene, and its end runs the owner's
// set-up again (the owner's set-up is the launch's once-per-process one).
TEST(TutorialFlow, ReopenedAfterAnEndStartsAtSceneOne) {
    Flow f;
    f.open();
    f.walk({{"STEP1", B::Left}});
    ASSERT_EQ(f.ends, 1);
    f.view.shown.clear();
    f.open();
    ASSERT_EQ(f.view.tags(), QStringList{QStringLiteral("STEP1")});
    EXPECT_EQ(f.view.shown.front().ms, f.clock.now());
    f.walk({{"STEP1", B::Middle}, {"AUTOEX", B::Middle}});
    EXPECT_EQ(f.view.tags(), kAllTags);
    EXPECT_EQ(f.ends, 2);
}
