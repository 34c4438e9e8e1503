// The set-up: once per process, the rows it shows or hides, the window at start-up.
#include "harness.h"

#include "app/life/sessionend.h"
#include "app/mainwindow/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using launchtest::Harness;

// One launch plus two further calls make three runs of the set-up. The recorded calls must show
// each one-time step once, while the steps meant to repeat leave one trace per run.
TEST(SetUp, RunsInFullOncePerProcess) {
    Harness h;
    h.fileModeUser({{QStringLiteral("showInDock"), true}});
    h.launch();
    // The tutorial opened again ends by calling the set-up again.
    h.startup->initialSetup();
    h.startup->initialSetup();
    for (const char* step : {"createMenuBar", "becomeForegroundApp", "checkVersion", "checkScripts", "heartMode off",
                             "showMainWindow"})
        EXPECT_EQ(h.calls.count(QString::fromLatin1(step)), 1) << step;
    // What the tutorial may have changed is refreshed each time: the known-player menu and the rows.
    int reviewRows = 0;
    // Each run writes the review row once, so launch and the two calls above add up to 3. A count
    // of 1 would mean the later runs skipped the refresh.
    for (const auto& w : h.boardWrites.writes())
        if (w.setter == QLatin1String("reviewHidden"))
            ++reviewRows;
    EXPECT_EQ(reviewRows, 3);
    EXPECT_TRUE(h.startup->setUpRan());
    EXPECT_TRUE(h.boardWrites.progressLines().contains(QStringLiteral("V2.0 (200)")))
        << h.boardWrites.progressLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(h.ui.settingsTabs(), QList<core::SettingsTab>{core::SettingsTab::General});
    // The task-bar progress starts hidden.
    EXPECT_EQ(h.boardWrites.values(core::StatusField::Progress, [](const auto& s) { return s.progress; }),
              QList<double>{-1.0});
}

TEST(SetUp, AShellWithOnlyTheMainWindowRunsTheWholeSetUp) {
    // No tray, no version check, no tutorial, no picker: the steps it lacks do nothing.
    struct MainWindowOnly : app::StartupWindows {
        // Only this method is overridden, so every other step falls back to what the base class
        // does by default.
        int shown = 0;
        void showMainWindow() override { ++shown; }
    } only;
    Harness h;
    h.fileModeUser();
    // Set before launch, because the set-up runs during it. The harness's own recording windows
    // are then out of use, which is why its call list must end up empty.
    h.windowsInUse = &only;
    h.launch();
    EXPECT_TRUE(h.startup->setUpRan());
    EXPECT_EQ(only.shown, 1);
    EXPECT_TRUE(h.calls.isEmpty());
}

TEST(SetUp, TheEmbedAndReviewRows) {
    struct Row {
        const char* name;
        const char* program; // put on PATH; nullptr: none
        qint64 totalSyncs;
        bool embedHidden;
        bool reviewHidden;
    };
    // The two rows vary independently: embedding shows only when kid3-cli itself is found, and the
    // review row only from ten syncs on. So 9 hides it, while 10 and 11 show it.
    const Row rows[] = {
        {"no Kid3, nine syncs", nullptr, 9, true, true},
        {"kid3-cli, ten syncs", "kid3-cli", 10, false, false},
        {"kid3-qt alone: nothing the script can drive", "kid3-qt", 0, true, true},
        {"kid3 alone", "kid3", 11, true, false},
    };
    const QByteArray path = qgetenv("PATH");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir bin;
        ASSERT_TRUE(bin.isValid());
        if (row.program) {
            QFile f(bin.filePath(QString::fromLatin1(row.program)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // PATH becomes this one folder, so a Kid3 installed on the machine cannot change the
        // result. It is put back right after launch, before the checks.
        qputenv("PATH", QFile::encodeName(bin.path()));
        Harness h;
        h.fileModeUser({{QStringLiteral("totalSyncs"), row.totalSyncs}});
        h.launch();
        qputenv("PATH", path);
        const core::StatusSnapshot shown = h.ctx->board().snapshot();
        // Compared as an optional: a row the set-up never wrote is empty and fails, even where
        // false is expected.
        EXPECT_EQ(shown.topButton(core::TopButton::Embed).hidden, std::optional<bool>(row.embedHidden));
        EXPECT_EQ(shown.topButton(core::TopButton::Review).hidden, std::optional<bool>(row.reviewHidden));
    }
}

// Where the window goes out of sight is the shell's (tests/mainwindow, startminimised_test).
TEST(SetUp, MinimizeOnStartupPutsTheWindowOutOfSight) {
    for (bool minimize : {false, true}) {
        SCOPED_TRACE(minimize);
        Harness h;
        h.fileModeUser({{QStringLiteral("minimizeOnStartup"), minimize}});
        app::MainWindow window([] {});
        h.windows.mainWindow = &window;
        h.launch();
        QCoreApplication::processEvents();
        EXPECT_EQ(window.isVisible(), !minimize);
        EXPECT_EQ(h.calls.count(QStringLiteral("showMainWindowOutOfSight")), minimize ? 1 : 0);
        // The menu title names the opposite of the present state: a window out of sight offers
        // Open, a visible one Hide.
        EXPECT_EQ(h.ctx->board().snapshot().showHideTitle,
                  minimize ? QStringLiteral("Open Quiven...") : QStringLiteral("Hide Quiven..."));
        if (!minimize) {
            const QString dir = testsupport::binDir() + QStringLiteral("/screenshots/launch");
            QDir().mkpath(dir);
            EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/mainwindow-after-setup.png")));
        }
    }
}

TEST(SetUp, TheCloseButtonOnlyHidesTheMainWindow) {
    app::MainWindow window([] {});
    int orderedOut = 0;
    app::hideOnClose(window, [&] {
        ++orderedOut;
        window.hide();
    });
    window.show();
    // QWidget::close returns false when the close event is ignored, so it is the callback's hide
    // that takes the window off the screen.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(orderedOut, 1);
    // Closing it hidden does nothing more.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(orderedOut, 1);
}

} // namespace
