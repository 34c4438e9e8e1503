// Whether the scripts are there and what follows from it: the settings window's controls, the
// comparison with the service's "Scripts Version" and its one offer per run, the install buttons
// and their one poll, the profile's forced install, and the "ffprobe" flag of the library scan.

#include "core/scriptruns.h"
#include "services/scriptspackage.h"
#include "webfixture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using webscriptstest::plist;
using webscriptstest::WebFixture;

namespace {

// The local server answers this path and counts its hits, which is how the tests see whether the
// service was asked.
const QString kVersionPath = QStringLiteral("/_db/quiven/version.plist");

// The settings window as the presence shows the scripts on it: each call in order.
struct FakeScriptsView : app::ScriptsView {
    // Keeps the texts of the latest call only; the list of calls keeps the order.
    struct Missing {
        QString installerTip, installButtonTip, needsScripts;
    };
    QStringList calls; // "installed", "missing"
    Missing missing;
    void showScriptsInstalled() override { calls << QStringLiteral("installed"); }
    void showScriptsMissing(const QString& installerTip, const QString& installButtonTip,
                            const QString& needsScripts) override {
        calls << QStringLiteral("missing");
        missing = {installerTip, installButtonTip, needsScripts};
    }
    // Gives an empty string before the first call, since last() may not be used on an empty list.
    QString last() const { return calls.isEmpty() ? QString() : calls.last(); }
};

// Builds the presence on the context and services of the base fixture, with the fake view
// attached. Nothing is installed at the start, so each test chooses its own state on disk.
struct PresenceFixture : WebFixture {
    std::unique_ptr<app::ScriptsPresence> presence;
    FakeScriptsView view;
    QString folder = t.ctx->locations().scripts();
    PresenceFixture() {
        presence = std::make_unique<app::ScriptsPresence>(*t.ctx, *services);
        presence->setView(&view);
    }
    // The view is declared after the presence and would be destroyed before it. Resetting here
    // ends the presence while its view, and the services of the base, still exist.
    ~PresenceFixture() { presence.reset(); }
    // Writes version.txt and nothing else, which is enough for the presence to count the scripts
    // as installed. A second call replaces the version.
    void installed(const QByteArray& version) {
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/version.txt"));
        f.open(QIODevice::WriteOnly);
        f.write(version);
    }
    void serviceSays(const QString& version) {
        server.serve(kVersionPath, 200, plist({{QStringLiteral("Scripts Version"), version}}));
    }
    // Other alerts may be in the list too, so the offer is recognized by its message; each match
    // adds one.
    int offers() {
        int n = 0;
        for (const core::Alert& a : ui().alerts())
            n += a.message == QStringLiteral("New Quiven Scripts Available");
        return n;
    }
};

} // namespace

TEST(ScriptsPresence, TheInstalledVersionAgainstTheServicesOffersOncePerRun) {
    struct Case {
        const char* installed;
        int offersAfterTwoChecks;
        int notificationsAfterTwoChecks;
    };
    // The service says 3 each time. An offer follows for "2" and also for the newer "4", so being
    // different is what counts, not being older; "1" is the exception that stays quiet. "3\r\n"
    // equals 3, so the line end is not part of the version.
    const Case cases[] = {
        {"2", 1, 1},
        {"1", 0, 0},
        {"3", 0, 0},
        {"4", 1, 1},
        {"3\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        // A new fixture per case, because the offer is made once in a presence's life and would be
        // used up by the first case.
        PresenceFixture f;
        f.installed(c.installed);
        f.serviceSays(QStringLiteral("3"));
        // Two answers are queued although one offer is expected, so a wrongly repeated offer would
        // be answered and show up in the count.
        f.ui().scriptAlertAnswers({1, 1});
        for (int i = 0; i < 2; ++i) {
            f.presence->checkScripts();
            f.settle();
        }
        // The second check does ask the service again. Only the offer and its notification are
        // held to one.
        EXPECT_EQ(f.server.hits(kVersionPath), 2);
        EXPECT_EQ(f.offers(), c.offersAfterTwoChecks);
        // The text is read below: a missing notification ends the test rather than read past the list.
        ASSERT_EQ(f.ui().notifications().size(), c.notificationsAfterTwoChecks);
        if (c.notificationsAfterTwoChecks) {
            EXPECT_EQ(f.ui().notifications().at(0),
                      QStringLiteral("Quiven Scripts are out of date | The version of the Quiven scripts and tools you "
                                     "are using is out of date.\nPlease visit ") +
                          f.server.host() + QStringLiteral("/ds to install updated versions."));
        }
    }
}

TEST(ScriptsPresence, TheSettingsControlsFollowTheScripts) {
    PresenceFixture f;
    f.presence->checkScripts();
    // Without installed scripts there is no version to compare, so the service is not asked at
    // all.
    EXPECT_EQ(f.server.hits(kVersionPath), 0);
    const QString needs = QStringLiteral("Please install the Quiven Scripts to enable this. ") + f.server.host() +
                          QStringLiteral("/ds");
    // What each control then shows is the settings window's (its own test reads the widgets).
    EXPECT_EQ(f.view.calls, QStringList{QStringLiteral("missing")});
    EXPECT_TRUE(f.view.missing.installerTip.startsWith(QStringLiteral("Quiven Scripts enable all")));
    EXPECT_TRUE(f.view.missing.installButtonTip.startsWith(QStringLiteral("Quiven Scripts enable more")));
    EXPECT_EQ(f.view.missing.needsScripts, needs);

    f.installed("2");
    // The same version on both sides, so this check changes the controls without bringing up an
    // offer.
    f.serviceSays(QStringLiteral("2"));
    f.presence->checkScripts();
    f.settle();
    // One call to the view for each check, and none repeated when the service's answer comes in.
    EXPECT_EQ(f.view.calls, (QStringList{QStringLiteral("missing"), QStringLiteral("installed")}));
    EXPECT_TRUE(f.ui().alerts().isEmpty());
}

TEST(ScriptsPresence, TheInstallButtonsInstallOrPollWithOneTimer) {
    {
        PresenceFixture f;
        // The service names the package's own version, so the fresh install is not followed by an
        // upgrade offer.
        f.serviceSays(app::ScriptsPackage::version());
        f.presence->scriptsInstallerButtonPressed();
        // Checked before the event loop turns again: the button installs within the call and
        // leaves no poll behind.
        EXPECT_TRUE(f.presence->scriptsInstalled());
        EXPECT_EQ(f.presence->scriptsVersion(), app::ScriptsPackage::version());
        EXPECT_FALSE(f.presence->polling());
        f.settle();
        EXPECT_EQ(f.view.last(), QStringLiteral("installed"));
        EXPECT_TRUE(f.ui().alerts().isEmpty());
    }
    PresenceFixture f;
    f.serviceSays(QStringLiteral("2"));
    // Short enough for the test to see several polls in the waiting time below.
    f.presence->setPollInterval(50);
    // A file where the folder belongs: both buttons fail with the reason, one poll runs.
    QDir().mkpath(QFileInfo(f.folder).path());
    QFile blocker(f.folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    f.presence->scriptsInstallerButtonPressed();
    f.presence->emailInstallButtonClicked();
    // Each press tells of its own failure, while the poll they start is shared.
    ASSERT_EQ(f.ui().alerts().size(), 2);
    for (const core::Alert& a : f.ui().alerts()) {
        EXPECT_EQ(a.message, QStringLiteral("Please install scripts"));
        EXPECT_TRUE(a.informativeText.contains(f.folder)) << a.informativeText.toStdString();
    }
    EXPECT_TRUE(f.presence->polling());
    // The user makes the folder by hand: the poll finds it, stops, and asks the service once.
    QFile::remove(f.folder);
    f.installed("2");
    // The version file alone makes the poll succeed, and the check that follows is seen as a
    // request at the server.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return f.server.hits(kVersionPath) == 1; }));
    EXPECT_FALSE(f.presence->polling());
    // The condition is never true, so this just lets 400 ms pass. That is eight intervals of 50
    // ms, time enough for a second timer or one that did not stop to cause another request.
    testsupport::processEventsUntil([] { return false; }, 400);
    EXPECT_EQ(f.server.hits(kVersionPath), 1);
    EXPECT_EQ(f.view.last(), QStringLiteral("installed"));
}

TEST(ScriptsPresence, AProfileThatNeedsTheScriptsInstallsThem) {
    {
        PresenceFixture f;
        // The user is told about the added component even though the install succeeds without
        // help.
        f.presence->installScripts();
        ASSERT_EQ(f.ui().alerts().size(), 1);
        EXPECT_EQ(f.ui().alerts().at(0).message, QStringLiteral("Your DAP needs one more component"));
        EXPECT_TRUE(f.ui().alerts().at(0).informativeText.endsWith(QStringLiteral("turning off search indexing on DAP drives.")));
        EXPECT_TRUE(f.presence->scriptsInstalled());
        // Installed: nothing more to say.
        f.presence->installScripts();
        EXPECT_EQ(f.ui().alerts().size(), 1);
    }
    PresenceFixture f;
    QDir().mkpath(QFileInfo(f.folder).path());
    QFile blocker(f.folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    f.presence->installScripts();
    // The announcement comes first and the failure second, so the reason is found at index 1.
    ASSERT_EQ(f.ui().alerts().size(), 2);
    EXPECT_EQ(f.ui().alerts().at(1).message, QStringLiteral("Please install scripts"));
    EXPECT_TRUE(f.ui().alerts().at(1).informativeText.contains(f.folder));
    // Unlike the two buttons, the forced install starts no poll when it fails.
    EXPECT_FALSE(f.presence->polling());
}

TEST(ScriptsPresence, TheUpgradeOfferInstallsUnderTheBusyFlag) {
    PresenceFixture f;
    // The fixture's own presence goes first, so that only the one with the upgrade runner below is
    // at work. No view is set on the new one.
    f.presence.reset();
    core::ScriptRuns runs(f.folder);
    int upgrades = 0;
    // The runner gets the upgrade as a function and decides whether to call it. Here it counts the
    // request and passes it to ScriptRuns, which refuses while another script runs.
    f.presence = std::make_unique<app::ScriptsPresence>(*f.t.ctx, *f.services,
                                                        [&](const std::function<void()>& upgrade) {
                                                            ++upgrades;
                                                            return runs.upgradeScriptsScript(upgrade);
                                                        });
    ASSERT_TRUE(app::ScriptsPackage::install(f.folder).ok);
    // A complete install is made to look old by overwriting its version file, so the service's 3
    // differs from it.
    f.installed("2\n");
    // The added line makes the script differ from the package. The ".old" copy checked below can
    // only come from an install over this edited file.
    QFile edited(f.folder + QStringLiteral("/sendEmail.scpt"));
    ASSERT_TRUE(edited.open(QIODevice::Append));
    edited.write("# mine\n");
    edited.close();
    f.serviceSays(QStringLiteral("3"));
    // Answer 0 accepts the offer.
    f.ui().scriptAlertAnswers({0});
    f.presence->checkScripts();
    f.settle();
    EXPECT_EQ(f.offers(), 1);
    EXPECT_EQ(upgrades, 1);
    EXPECT_TRUE(QFileInfo::exists(f.folder + QStringLiteral("/sendEmail.scpt.old")));
    // The one offer of this run is spent, so asking again does nothing and says so.
    EXPECT_FALSE(f.presence->offerScriptsUpgrade());
}

TEST(ScriptsPresence, TheFfprobeFlagIsSavedOnlyWhenItChanges) {
    PresenceFixture f;
    QDir().mkpath(f.folder);
    const QString probe = f.folder + QStringLiteral("/ffprobe");
    // Reads the defaults file anew on each call, so it sees what was saved and not what the
    // settings hold in memory.
    const auto stored = [&] {
        return platform::UserDefaults(f.t.ctx->locations().userDefaultsFile()).value(QStringLiteral("hasInstalledScripts0004"));
    };
    // The link needs a real ffprobe at its end, because a dangling link counts as absent, as the
    // last part of this test shows.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffprobe"), probe));
    f.presence->checkForScripts();
    EXPECT_TRUE(f.settings().get(core::keys::HasInstalledScripts0004));
    EXPECT_EQ(stored(), true);
    // Unchanged: no save (a change held only in memory stays unsaved).
    f.settings().set(core::keys::NotifyEmailAddress, QStringLiteral("unsaved@example.com"));
    f.presence->checkForScripts();
    // The address set above acts as a marker: it would have reached the file with any save.
    EXPECT_FALSE(platform::UserDefaults(f.t.ctx->locations().userDefaultsFile()).contains(f.settings().mN(core::keys::NotifyEmailAddress)));
    // Removed: off, and saved.
    QFile::remove(probe);
    f.presence->checkForScripts();
    EXPECT_FALSE(f.settings().get(core::keys::HasInstalledScripts0004));
    EXPECT_EQ(stored(), false);
    // The changed flag caused a save, and the marker went to the file along with it.
    EXPECT_TRUE(platform::UserDefaults(f.t.ctx->locations().userDefaultsFile()).contains(f.settings().mN(core::keys::NotifyEmailAddress)));
    // A link whose tool is gone counts as absent.
    f.settings().set(core::keys::HasInstalledScripts0004, true);
    ASSERT_TRUE(QFile::link(f.t.home.path() + QStringLiteral("/no-such-tool"), probe));
    f.presence->checkForScripts();
    EXPECT_FALSE(f.settings().get(core::keys::HasInstalledScripts0004));
}

TEST(ScriptsPresence, ASilentServiceHoldsNothingUp) {
    PresenceFixture f;
    // A limit of a full minute, so that the request does not time out by itself while the test
    // runs.
    f.services->setReplyLimits({app::WebServices::kMaxReplyBytes, std::chrono::milliseconds(60000)});
    f.installed("2");
    f.server.serve(kVersionPath, testsupport::LocalWebServer::Reply{200, {}, true, false});
    f.presence->checkScripts();
    // The main loop keeps turning while the request waits on "dwnld".
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return f.server.hits(kVersionPath) == 1; }));
    // The controls follow the files on disk and do not wait for the service's answer.
    EXPECT_EQ(f.view.last(), QStringLiteral("installed"));
    // Going away ends the request rather than wait for it.
    f.presence.reset();
    // The presence was built on these services, so they go after it.
    f.services.reset();
}
