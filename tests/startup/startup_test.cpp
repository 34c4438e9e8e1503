// The program's start-up in its order (settings load, library, set-up) in a temporary home with
// the scripted interface and no window; and the quits of the start-up, run as whole processes.
#include "app/life/appstartup.h"
#include "fixture.h"
#include "platform/mainthread.h"
#include "platform/plist.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The music-folder panels asked for (every one cancelled) and the main window's showings.
struct Windows : app::StartupWindows {
    QString chooseFolder(const library::FolderPanel& panel) override {
        panels << panel;
        return QString();
    }
    void showMainWindow() override { ++shown; }

    QList<library::FolderPanel> panels;
    int shown = 0;
};

struct Startup {
    ~Startup() {
        if (startup)
            startup->shutDown();
        startup.reset();
        // Blocks queued for the main thread still name the fake interface: let them run now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The shutdown played the end of the loop; the next start-up in this process has one.
        platform::setMainLoopEnded(false);
    }

    // Builds the start-up and runs the launch; the set-up follows unless a quit came.
    void launch(app::LaunchOptions options = {}) {
        startup = std::make_unique<app::AppStartup>(*tc.ctx, options, windows,
                                                    [this](int status) { endedWith = status; });
        lib().location.setLocateProgram(QString()); // the search looks only in this home
        startup->launch();
    }
    // The launch runs the set-up itself on a later run, and on a first run without a tutorial;
    // native mode's library is read meanwhile, and taken in here.
    void start(app::LaunchOptions options = {}) {
        launch(options);
        EXPECT_TRUE(platform::serveMainThreadUntil([this] { return !startup->libraryOpening(); },
                                                   std::chrono::minutes(1)));
    }

    library::Library& lib() { return startup->services().library(); }
    core::Settings& settings() { return tc.ctx->settings(); }
    QString file(const QString& relative) const { return tc.home.path() + QLatin1Char('/') + relative; }
    void writeLibrary(const QString& relative) {
        QDir().mkpath(QFileInfo(file(relative)).path());
        ASSERT_TRUE(fixture::writeFile(file(relative), fixture::defaultLibraryXml()));
    }
    QStringList alertMessages() const {
        QStringList out;
        for (const core::Alert& a : tc.ui.alerts())
            out << a.message;
        return out;
    }
    QVariantMap storedSettings() const {
        return platform::UserDefaults(tc.home.locations().userDefaultsFile()).dictionaryRepresentation();
    }
    QStringList syncedPlaylistNames() {
        QStringList names;
        const QStringList ids = lib().playlists.playlistIDs(true).value_or(QStringList());
        for (const library::PlaylistEntry& p : lib().playlists.allPlaylists())
            if (ids.contains(p.id))
                names << p.name.value_or(QString());
        return names;
    }

    testsupport::TestContext tc;
    Windows windows;
    std::unique_ptr<app::AppStartup> startup;
    std::optional<int> endedWith;
};

const QStringList kSyncedPlaylists{QStringLiteral("Road Trip"), QStringLiteral("Deep Cuts"),
                                   QStringLiteral("Vizi Albums"), QStringLiteral("Best of quiven")};

} // namespace

TEST(Startup, AFreshInstallInNativeModeOpensTheLibraryFileTheSearchFound) {
    struct Row {
        const char* name;
        QStringList files;
        std::initializer_list<int> answers;
        int chosen; // index into files, -1 for none
        QStringList alerts;
    };
    const Row rows[] = {
        {"one file", {"Music/iTunes/iTunes Library.xml"}, {}, 0, {}},
        {"two files: the user picks the second",
         {"Music/A/iTunes Library.xml", "Music/B/QuivenLibrary.xml"},
         {1},
         1,
         {"Which Library?"}},
        {"none: the no-library alert", {}, {}, -1, {"Your music library is not found or shared..."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Startup s;
        for (const QString& f : row.files)
            s.writeLibrary(f);
        s.tc.ui.scriptAlertAnswers(row.answers);
        s.start();

        EXPECT_FALSE(s.endedWith.has_value()); // the program runs on
        EXPECT_EQ(s.windows.shown, 1);
        EXPECT_TRUE(s.windows.panels.isEmpty()); // native mode asks for no music folder
        EXPECT_TRUE(s.settings().nativeAccess());
        EXPECT_EQ(s.lib().source.libraryXmlPath(), QStringLiteral("INTERNAL"));
        EXPECT_EQ(s.alertMessages(), row.alerts);
        if (row.chosen < 0) {
            EXPECT_FALSE(s.lib().source.nativeLibrary());
            EXPECT_TRUE(s.syncedPlaylistNames().isEmpty());
            EXPECT_FALSE(s.settings().has(core::keys::DefaultLibrary));
            EXPECT_TRUE(s.tc.ui.alerts().first().informativeText.startsWith(
                QStringLiteral("Quiven reads your music library from its library file")));
            continue;
        }
        const QString chosen = s.file(row.files.at(row.chosen));
        ASSERT_TRUE(s.lib().source.nativeLibrary());
        EXPECT_EQ(s.syncedPlaylistNames(), kSyncedPlaylists);
        // Stored, so the next launches open the same file without a search.
        EXPECT_EQ(s.settings().get(core::keys::DefaultLibrary), chosen);
        EXPECT_EQ(s.storedSettings().value(QStringLiteral("defaultLibrary")).toString(), chosen);
        EXPECT_TRUE(s.lib().access.grantedMusicFolders().contains(QFileInfo(chosen).path()));
    }
}

TEST(Startup, TheSettingsLoadGrantsTheFolderOfTheStoredLibrary) {
    Startup s;
    s.writeLibrary(QStringLiteral("Music/iTunes/iTunes Library.xml"));
    const QString path = s.file(QStringLiteral("Music/iTunes/iTunes Library.xml"));
    s.tc.ctx->defaults().apply(
        {{QStringLiteral("audiophileMode"), true}, {QStringLiteral("defaultLibrary"), path}});
    s.launch();
    EXPECT_FALSE(s.settings().nativeAccess());
    // Granted by the load itself, before the set-up: the library scan will not ask for it.
    EXPECT_EQ(s.lib().access.grantedMusicFolders(), QStringList{QFileInfo(path).path()});
    EXPECT_FALSE(s.lib().access.isInGrantedMusicFolder(QStringLiteral("/elsewhere/x.mp3")));

    s.startup->initialSetup();
    EXPECT_TRUE(s.windows.panels.isEmpty());
    EXPECT_EQ(s.lib().source.libraryXmlPath(), path);
    // The monitor's first tick finds the file and loads it: the playlists show.
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return s.lib().source.libraryXmlDictionary() != nullptr; }));
    EXPECT_EQ(s.tc.ctx->board().snapshot().counts.playlistsToSync, QStringLiteral("4"));
    EXPECT_EQ(s.syncedPlaylistNames(), kSyncedPlaylists);
}

TEST(Startup, ALockedConfigurationStaysLockedWhileItsPlayerIsConnected) {
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "no player");
        Startup s;
        s.tc.ctx->defaults().apply(
            {{QStringLiteral("multiDAP"), true}, {QStringLiteral("configLocked"), true}});
        s.settings().setDapCode(QStringLiteral("X1"));
        s.startup = std::make_unique<app::AppStartup>(*s.tc.ctx, app::LaunchOptions{}, s.windows, [](int) {});
        if (connected)
            s.startup->services().setConnectedDevice(
                player::ConnectedDevice{QStringLiteral("Player"), 4102, 1});
        s.settings().getDef();
        EXPECT_EQ(s.settings().get(core::keys::ConfigLocked), connected);
    }
}

TEST(Startup, GoodByeAndAResetEndTheProgramWhenNoLoopRuns) {
    struct Row {
        const char* name;
        bool reset;
        QStringList alerts;
    };
    const Row rows[] = {
        {"music folder refused", false, {"Good bye..."}},
        {"reset asked for at launch", true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Startup s;
        s.tc.ctx->defaults().apply({{QStringLiteral("audiophileMode"), true}, {QStringLiteral("cutoff"), 3}});
        app::LaunchOptions options;
        options.resetSettings = row.reset;
        s.start(options);
        EXPECT_EQ(s.endedWith, std::optional<int>(0));
        EXPECT_TRUE(s.startup->quitting());
        EXPECT_EQ(s.alertMessages(), row.alerts);
        EXPECT_EQ(s.windows.shown, 0);
        EXPECT_EQ(s.storedSettings(),
                  (QVariantMap{{QStringLiteral("wasreset"), QStringLiteral("wasreset")}}));
    }
}

TEST(Startup, GoodByeAndAResetEndTheProcessWithStatusZero) {
    const QString bin = testsupport::binDir();
    ASSERT_FALSE(bin.isEmpty());
    struct Row {
        const char* name;
        QString program;
        QStringList arguments;
    };
    const Row rows[] = {
        {"the program, reset at launch",
         bin + QStringLiteral("/quiven"),
         {QStringLiteral("--reset-settings")}},
        {"Good bye from the loop", bin + QStringLiteral("/startup_probe"), {QStringLiteral("loop")}},
        {"Good bye with no loop", bin + QStringLiteral("/startup_probe"), {QStringLiteral("direct")}},
        {"reset from the loop",
         bin + QStringLiteral("/startup_probe"),
         {QStringLiteral("loop"), QStringLiteral("--reset-settings")}},
        {"reset with no loop",
         bin + QStringLiteral("/startup_probe"),
         {QStringLiteral("direct"), QStringLiteral("--reset-settings")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TestHome home;
        const platform::Locations locations = home.locations();
        // A user of the file mode with no library chosen yet, and usage counters from before.
        ASSERT_TRUE(platform::UserDefaults(locations.userDefaultsFile())
                        .apply({{QStringLiteral("audiophileMode"), true},
                                {QStringLiteral("cutoff"), 3},
                                {QStringLiteral("totalSyncs"), 12}}));
        const QString counters = locations.caches() + QStringLiteral("/ps/persistentsave.dat");
        const QVariantMap totals{{QStringLiteral("totalSyncs"), qint64(12)},
                                 {QStringLiteral("totalTransferred"), qint64(3400)}};
        QDir().mkpath(QFileInfo(counters).path());
        ASSERT_TRUE(platform::writePlistFile(counters, totals));

        QProcess p;
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(row.program, row.arguments);
        ASSERT_TRUE(p.waitForStarted());
        // A program left running after the quit never ends by itself.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "still running after the quit";
            continue;
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // The settings as the reset leaves them; the counters survive it.
        EXPECT_EQ(platform::UserDefaults(locations.userDefaultsFile()).dictionaryRepresentation(),
                  (QVariantMap{{QStringLiteral("wasreset"), QStringLiteral("wasreset")}}));
        EXPECT_EQ(platform::readPlistFile(counters).value_or(QVariant()).toMap(), totals);
    }
}
