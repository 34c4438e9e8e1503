// The launch's steps and dialogs, by the keys held at each read; the first run; the title.
#include "harness.h"

#include "fixture.h"
#include "platform/logging.h"

#include <gtest/gtest.h>

#include <QMutex>

namespace {

using launchtest::Harness;

// The first value is Option, the second Control. Harness::readKeys hands out one such state per
// read and repeats the last one for good.
constexpr app::KeyState none{false, false};
constexpr app::KeyState option{true, false};
constexpr app::KeyState optionControl{true, true};

// The tests tell the dialogs apart by these messages, compared in order with what the scripted
// interface recorded.
const QString kDebugMessage = QStringLiteral("Turn on Debugging");
const QString kResetMessage = QStringLiteral("Reset settings");
const QString kModeMessage = QStringLiteral("Switch to using shared XML files from iTunes/Music");

// What the set-up does that a launch without it never does.
bool setUpRan(const Harness& h) {
    return h.calls.contains(QStringLiteral("createMenuBar"));
}

TEST(Launch, TheKeysHeldChooseTheDialogs) {
    // Keys are listed per read and answers per dialog, as button indexes. The third read decides
    // the reset question: in {option, option, none} it finds nothing held, so only the debugging
    // question appears. The mode question depends on a later read, which is why three Option
    // states followed by Control still show the first two dialogs but not the third.
    struct Row {
        const char* name;
        std::initializer_list<app::KeyState> keys;
        // Whether a configuration is stored decides what Option with Control does: with one the
        // picker opens and the set-up is left out, without one the launch goes on as if no keys
        // were held.
        bool storedConfiguration;
        std::initializer_list<int> answers;
        QStringList alerts;
        bool debugLogging;
        bool picker;
        bool setUp;
    };
    const Row rows[] = {
        {"none held", {none}, false, {}, {}, false, false, true},
        {"Option held throughout, every dialog answered with its default",
         {option},
         false,
         {},
         {kDebugMessage, kResetMessage, kModeMessage},
         false,
         false,
         true},
        {"Option held throughout, debugging on", {option}, false, {1, 0, 0},
         {kDebugMessage, kResetMessage, kModeMessage}, true, false, true},
        {"Option released after the first dialog", {option, option, none}, false, {1}, {kDebugMessage}, true, false,
         true},
        {"Control pressed before the mode question", {option, option, option, optionControl}, false, {0, 0},
         {kDebugMessage, kResetMessage}, false, false, true},
        {"Option and Control with a stored configuration", {optionControl}, true, {}, {}, false, true, false},
        {"Option and Control with none stored", {optionControl}, false, {}, {}, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own harness, and with it a new home, so settings, recorded calls and
        // timers cannot leak from one row into the next.
        Harness h;
        // A user of the file mode with the library chosen, so no other question comes up.
        h.fileModeUser({{QStringLiteral("cutoff"), 7}});
        // This second store adds to what fileModeUser wrote and must not replace it:
        // HasShownIntro01 is still expected to be true at the end of the row.
        if (row.storedConfiguration)
            h.store({{QStringLiteral("multiDapSelectedDap"), QStringLiteral("Car")}});
        // Keys and answers have to be in place before launch(), which runs the dialogs before it
        // returns.
        h.holdKeys(row.keys);
        h.ui.scriptAlertAnswers(row.answers);
        h.launch();
        EXPECT_EQ(h.alertMessages(), row.alerts);
        EXPECT_EQ(h.ctx->launch().debugLogging, row.debugLogging);
        EXPECT_EQ(h.calls.contains(QStringLiteral("launchPicker")), row.picker);
        EXPECT_EQ(setUpRan(h), row.setUp);
        EXPECT_FALSE(h.endedWith.has_value());
        // The settings were loaded either way (the picker shows the stored configurations).
        EXPECT_TRUE(h.ctx->settings().get(core::keys::HasShownIntro01));
    }
}

TEST(Launch, TheDialogsSayWhatTheyAsk) {
    Harness h;
    h.fileModeUser();
    h.holdKeys({option});
    h.launch();
    const QList<core::Alert> alerts = h.ui.alerts();
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("Do you want to enable detailed debugging information?\n\nKeep holding down option for "
                             "more options..."));
    // "No" comes first, so answer 0 declines and answer 1 accepts; the scripted answers in the
    // other tests rely on this order.
    EXPECT_EQ(alerts[0].buttons, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
    EXPECT_EQ(alerts[1].informativeText,
              QStringLiteral("Do you want to clear all of the Quiven settings?\nIf you select Yes, settings will be "
                             "deleted and you will need to launch Quiven again.\n\nIf Quiven is compressing your "
                             "music, please back up the compression files as described in the Quiven Manual "
                             "before clicking Yes.\n\nKeep holdinfg down option for more options..."));
    EXPECT_EQ(alerts[1].buttons, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
    EXPECT_EQ(
        alerts[2].informativeText,
        QStringLiteral(
            "Select NO to have Quiven read your music library file directly, or select YES to "
            "use the XML files shared by iTunes or Exported from the Music App.\nFor large libraries over "
            "1-2TB, we suggest selecting YES."));
    // The order gives the answers their meaning: 0 leaves the mode alone, 1 goes native, 2 goes to
    // the XML files.
    EXPECT_EQ(alerts[2].buttons,
              (QStringList{QStringLiteral("Ignore this option"), QStringLiteral("No - Direct Native Music Mode"),
                           QStringLiteral("Yes - XML Files Mode")}));
    // "Ignore this option" leaves the mode alone.
    EXPECT_FALSE(h.ctx->settings().nativeAccess());
    EXPECT_FALSE(h.endedWith.has_value());
}

TEST(Launch, DebugLoggingFromTheCommandLineAsksNothing) {
    Harness h;
    h.fileModeUser();
    h.holdKeys({option});
    // The flag takes away the debugging question only. Option is still held, so the other two
    // questions follow.
    h.launch(/*debugFlag=*/true);
    EXPECT_TRUE(h.ctx->launch().debugLogging);
    EXPECT_EQ(h.alertMessages(), (QStringList{kResetMessage, kModeMessage}));
}

TEST(Launch, TheResetClearsTheSettingsOnlyOnYes) {
    struct Row {
        const char* name;
        int answer;
        bool reset;
    };
    // Closing the dialog must count as "No", so that dismissing it can never wipe the settings.
    const Row rows[] = {{"Yes", 1, true}, {"Escape (closed)", testsupport::FakeUi::closed, false}, {"No", 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.fileModeUser({{QStringLiteral("cutoff"), 7}});
        // Option lasts through the reset question and is up afterwards, which keeps the mode
        // question from asking for an answer that is not scripted.
        h.holdKeys({option, option, option, none});
        // The leading 0 declines debugging; the row's answer then falls to the reset question.
        h.ui.scriptAlertAnswers({0, row.answer});
        h.launch();
        // The early dialogs only note the wish. The harness passes it on in the launch options,
        // and the start-up does the clearing.
        EXPECT_EQ(h.early.resetSettings, row.reset);
        if (row.reset) {
            // The launch ends there, nothing saved but the marker.
            EXPECT_EQ(h.endedWith, std::optional<int>(0));
            // The whole stored dictionary is compared, so a leftover cutoff or hasShownIntro01
            // would fail the test.
            EXPECT_EQ(h.stored(), (QVariantMap{{QStringLiteral("wasreset"), QStringLiteral("wasreset")}}));
            EXPECT_FALSE(setUpRan(h));
        } else {
            EXPECT_FALSE(h.endedWith.has_value());
            EXPECT_EQ(h.ctx->settings().get(core::keys::Cutoff), 7);
            EXPECT_TRUE(setUpRan(h));
        }
    }
}

TEST(Launch, ThePickerClosedWithoutASwitchEndsTheProcessUnsaved) {
    Harness h;
    h.store({{QStringLiteral("multiDapSelectedDap"), QStringLiteral("Car")},
             {QStringLiteral("audiophileMode"), true},
             {QStringLiteral("cutoff"), 7}});
    // Taken before the launch, so that the comparison at the end also catches anything the launch
    // itself writes, not just what closing the picker does.
    const QVariantMap before = h.stored();
    h.holdKeys({optionControl});
    h.launch();
    // closePicker is filled only when the picker is launched, and calling an empty std::function
    // throws, so the test stops here if it was not.
    ASSERT_TRUE(h.windows.closePicker);
    // An open picker keeps the process running; the end comes only with its close.
    EXPECT_FALSE(h.endedWith.has_value());
    h.windows.closePicker();
    EXPECT_EQ(h.endedWith, std::optional<int>(0));
    EXPECT_EQ(h.stored(), before);
    EXPECT_TRUE(h.timers.empty());
}

TEST(Launch, TheModeSwitchSavesAndQuits) {
    struct Row {
        const char* name;
        int answer;
        bool audiophile;
    };
    const Row rows[] = {{"Yes - XML Files Mode", 2, true}, {"No - Direct Native Music Mode", 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        // Each row starts in the opposite mode, so the switch has something to change. These
        // values replace the audiophileMode that fileModeUser sets by default.
        h.fileModeUser({{QStringLiteral("audiophileMode"), !row.audiophile}, {QStringLiteral("manualExport"), true}});
        h.holdKeys({option, option, option});
        // Four answers for four dialogs: no debugging, no reset, the row's choice, and the one
        // button press that dismisses "Switched!".
        h.ui.scriptAlertAnswers({0, 0, row.answer, 0});
        h.launch();
        EXPECT_EQ(h.alertMessages(),
                  (QStringList{kDebugMessage, kResetMessage, kModeMessage, QStringLiteral("Switched!")}));
        EXPECT_EQ(h.ui.alerts().last().informativeText,
                  QStringLiteral("Done! Quiven will now quit so you can restart in the new mode!"));
        EXPECT_EQ(h.endedWith, std::optional<int>(0));
        // Read back from the settings file and not from the context, which proves that the new
        // mode was saved before the quit.
        EXPECT_EQ(h.stored().value(QStringLiteral("audiophileMode")).toBool(), row.audiophile);
        // Going native ends the manual export; going to files keeps it.
        EXPECT_EQ(h.stored().value(QStringLiteral("manualExport")).toBool(), row.audiophile);
        if (!row.audiophile) {
            // The settings form is told to show the export off.
            EXPECT_TRUE(h.announced.contains(QStringLiteral("manualExport")));
        }
        EXPECT_FALSE(setUpRan(h));
    }
}

TEST(Launch, AFirstRunOpensTheTutorialInsteadOfTheSetUp) {
    Harness h;
    // Leaving hasShownIntro01 out of the stored settings is what makes this a first run.
    h.fileModeUser({}, /*introShown=*/false);
    h.launch();
    EXPECT_FALSE(setUpRan(h));
    EXPECT_EQ(h.startup->tutorialStage(), 1);
    EXPECT_TRUE(h.ctx->settings().get(core::keys::ShowInDock));
    EXPECT_TRUE(h.timerNames().contains(QStringLiteral("startAppSecondary@1000")));
    EXPECT_TRUE(h.timerNames().contains(QStringLiteral("downloadDapList@5000")));
    // The tutorial shows: no offer to go native under it.
    EXPECT_TRUE(h.fire(QStringLiteral("startAppSecondary")));
    EXPECT_TRUE(h.startup->tutorialShowing());
    EXPECT_EQ(h.calls.filter(QStringLiteral("showTutorialWindow")).size(), 1);
    // The full list is compared: the window was sent out and nothing has brought it to the front.
    EXPECT_EQ(h.ui.windowCalls(), QStringList{QStringLiteral("out")});
    // Its end runs the set-up.
    h.startup->initialSetup();
    EXPECT_TRUE(setUpRan(h));
}

TEST(Launch, AFirstRunWithoutATutorialStartsAsALaterOne) {
    Harness h;
    h.fileModeUser({}, /*introShown=*/false);
    // Has to be set before launch(), which asks for it when choosing between the tutorial and the
    // set-up.
    h.windows.tutorial = false;
    h.launch();
    EXPECT_TRUE(setUpRan(h));
    EXPECT_EQ(h.startup->tutorialStage(), 0);
    EXPECT_FALSE(h.timerNames().contains(QStringLiteral("startAppSecondary@1000")));
}

TEST(Launch, AnotherLaunchBringsForwardWhatTheUserIsLookingAt) {
    // A later run: the main window comes forward and the tray offers to hide it.
    {
        Harness h;
        h.fileModeUser();
        h.launch();
        ASSERT_TRUE(setUpRan(h));
        // The filter matches parts of names, so showMainWindowOutOfSight is counted as well.
        // Comparing the count before and after reopen() leaves such earlier calls out of the
        // result.
        const qsizetype shown = h.calls.filter(QStringLiteral("showMainWindow")).size();
        h.startup->reopen();
        EXPECT_EQ(h.calls.filter(QStringLiteral("showMainWindow")).size(), shown + 1);
        EXPECT_EQ(h.ui.windowCalls().last(), QStringLiteral("front"));
        EXPECT_EQ(h.ctx->board().snapshot().showHideTitle, QStringLiteral("Hide window..."));
    }
    // The tutorial showing: it comes forward, the main window stays out of sight.
    {
        Harness h;
        h.fileModeUser({}, /*introShown=*/false);
        h.launch();
        // Asked before anything shows: kept for later, nothing brought forward yet.
        h.startup->reopen();
        EXPECT_TRUE(h.calls.filter(QStringLiteral("frontAndCenterTutorial")).isEmpty());
        EXPECT_TRUE(h.ui.windowCalls().isEmpty()) << h.ui.windowCalls().join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(h.fire(QStringLiteral("startAppSecondary")));
        ASSERT_TRUE(h.startup->tutorialShowing());
        h.startup->reopen();
        EXPECT_EQ(h.calls.filter(QStringLiteral("frontAndCenterTutorial")).size(), 1);
        EXPECT_FALSE(h.ui.windowCalls().contains(QStringLiteral("front")));
        // As the filter matches parts of names, an empty result rules out showMainWindowOutOfSight
        // too.
        EXPECT_TRUE(h.calls.filter(QStringLiteral("showMainWindow")).isEmpty());
        // The tutorial's end runs the set-up, which answers the request kept from before.
        h.startup->setTutorialShowing(false);
        h.startup->initialSetup();
        // No "front" had been recorded while the tutorial was showing, so this one comes from the
        // set-up.
        EXPECT_EQ(h.ui.windowCalls().last(), QStringLiteral("front"));
        EXPECT_EQ(h.ctx->board().snapshot().showHideTitle, QStringLiteral("Hide window..."));
    }
}

TEST(Launch, TheLaunchTimersAndHints) {
    // The stored values are added to those of a file mode user. In the hints text the first digit
    // is the help hint and the second the multi-player notice. The help hint starts between three
    // syncs and four, and a click on help turns it off even at four.
    struct Row {
        const char* name;
        QVariantMap stored;
        bool catalinaOffer;
        QString hints; // "" when none due
    };
    const Row rows[] = {
        {"file mode, never asked", {}, true, QString()},
        {"file mode, asked before", QVariantMap{{QStringLiteral("hasAskedToConvertToNativeB"), true}}, false, QString()},
        {"three syncs", QVariantMap{{QStringLiteral("totalSyncs"), 3}}, true, QString()},
        {"four syncs, help never clicked", QVariantMap{{QStringLiteral("totalSyncs"), 4}}, true,
         QStringLiteral("scheduleLaunchHints 1 0")},
        {"four syncs, help clicked",
         QVariantMap{{QStringLiteral("totalSyncs"), 4}, {QStringLiteral("hasClickedHelp"), true}}, true, QString()},
        {"multi-player mode", QVariantMap{{QStringLiteral("multiDAP"), true}}, true,
         QStringLiteral("scheduleLaunchHints 0 1")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.fileModeUser(row.stored);
        h.launch();
        // The name includes the delay, so a timer armed with anything but 4000 ms would not match.
        EXPECT_EQ(h.timerNames().contains(QStringLiteral("delayedAskToUpgradeToCatalina@4000")), row.catalinaOffer);
        const QStringList hints = h.calls.filter(QStringLiteral("scheduleLaunchHints"));
        // The lists are compared whole, so hints scheduled twice would fail as well as hints that
        // are missing.
        EXPECT_EQ(hints, row.hints.isEmpty() ? QStringList() : QStringList{row.hints});
    }
}

TEST(Launch, TheTitleFollowsTheLibraryApplicationsVersion) {
    struct Row {
        const char* version;
        QString title;
    };
    // "11" is the boundary: it already gets the plain title, while 10.7 gets the longer one. The
    // three-part 12.9.5 must count as above 11.
    const Row rows[] = {
        {"10.7", QStringLiteral("Quiven  (For album artwork, use iTunes 11 or above)")},
        {"12.9.5", QStringLiteral("Quiven")},
        {"11", QStringLiteral("Quiven")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        Harness h;
        // Neither audiophileMode nor a library path is stored, so the launch runs in native mode
        // and has to find the file written below by itself.
        h.store({{QStringLiteral("hasShownIntro01"), true}});
        QByteArray xml = fixture::defaultLibraryXml();
        // The version is swapped inside the standard library text, so everything but the version
        // is the same in each row.
        xml.replace("<string>1.4</string>", QByteArray("<string>") + row.version + "</string>");
        const QString path = h.file(QStringLiteral("Music/iTunes/iTunes Library.xml"));
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(fixture::writeFile(path, xml));
        h.launch();
        // The title depends on the version in the library, so it can be checked only after the
        // read has been taken in.
        ASSERT_TRUE(h.waitForLibrary());
        ASSERT_TRUE(h.startup->services().library().source.nativeLibrary());
        EXPECT_EQ(h.startup->windowTitle(), row.title);
        EXPECT_EQ(h.ctx->board().snapshot().windowTitle, row.title);
        // Native mode: the library cannot be chosen by hand.
        EXPECT_EQ(h.ui.libraryChoiceEnabled(), std::optional<bool>(false));
    }
}

TEST(Launch, TheWindowShowsWhileTheLibraryIsReadAndTheSizesAndTitleFollow) {
    Harness h;
    // Opening a pipe for reading blocks until a writer opens it, so the test decides when the
    // library read may proceed.
    launchtest::HeldLibrary library(h.file(QStringLiteral("held-library.pipe")));
    h.nativeModeUser(library);
    h.launch();
    // The read waits at the pipe's open: the launch went on to its end without it.
    library::LibrarySource& source = h.startup->services().library().source;
    // Both references are taken once and checked before and after the read, to show the same
    // objects changing state.
    syncengine::SizeCalculation& sizes = h.startup->services().sizeCalculation();
    EXPECT_TRUE(h.startup->libraryOpening());
    EXPECT_FALSE(source.nativeLibrary());
    EXPECT_TRUE(h.calls.contains(QStringLiteral("showMainWindow")));
    EXPECT_TRUE(h.startup->setUpRan());
    EXPECT_EQ(h.ctx->board().snapshot().windowTitle, QStringLiteral("Quiven"));
    // Without a library there is nothing to measure, so no size calculation may be requested yet.
    EXPECT_FALSE(sizes.requestPending());

    QByteArray xml = fixture::defaultLibraryXml();
    // A version below 11 makes the title differ from the plain one checked above, so the change
    // can be seen to follow the read.
    xml.replace("<string>1.4</string>", "<string>10.7</string>");
    library.feed(xml, xml.size() / 2);
    // The writing has to be finished before the wait below, which would otherwise run for its full
    // minute and fail.
    library.finish();
    ASSERT_TRUE(h.waitForLibrary());
    ASSERT_TRUE(source.nativeLibrary());
    EXPECT_EQ(source.nativeLibrary()->allMediaItems().size(), fixture::tracks().size());
    EXPECT_EQ(h.ctx->board().snapshot().windowTitle,
              QStringLiteral("Quiven  (For album artwork, use iTunes 11 or above)"));
    // This was false before the library arrived, so taking it in is what asks for the sizes.
    EXPECT_TRUE(sizes.requestPending());
}

TEST(Launch, TheBuildBannerAndTheLoggingNoticeGoToTheSystemLog) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        // Log lines may come from other threads than this one, so the list is guarded on both the
        // writing and the reading side.
        QMutex mutex;
        QStringList lines;
        platform::setSystemLogTap([&](const QString& line) {
            QMutexLocker lock(&mutex);
            lines << line;
        });
        {
            // The inner scope destroys the harness, and so shuts the program down, while the tap
            // is still in place and its captured variables still exist.
            Harness h;
            h.fileModeUser();
            h.launch(debug);
        }
        // The tap refers to locals of this loop pass, so it must be removed before they go out of
        // scope.
        platform::setSystemLogTap({});
        QMutexLocker lock(&mutex);
        // The 200 is the build number that the harness puts into the launch options.
        EXPECT_TRUE(lines.contains(QStringLiteral("Quiven Debug Build 200")));
        // Without debug logging the notice must appear exactly once; with it, not at all.
        EXPECT_EQ(lines.filter(QStringLiteral("IMPORTANT NOTICE: Logging in this version of Quiven is turned OFF"))
                      .size(),
                  debug ? 0 : 1);
    }
}

} // namespace
