// The e-mail reports: which addresses get one, the status line handed to the user's script byte
// for byte as its one argument, the outcome of the sync through the wired port, and scripts that
// are missing, refused, failing or hanging, none of which the caller waits for.

#include "app/wiring/services.h"
#include "core/scriptruns.h"
#include "scriptfiles.h"
#include "services/emailreports.h"
#include "services/scriptspackage.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using webscriptstest::recordedCalls;
using webscriptstest::recordingBody;
using webscriptstest::writeScript;

namespace {

// Both report scripts are replaced by recorders that append to one shared record file, so the
// calls come back in the order the scripts ran. The folder and record paths are built from t,
// which must therefore stay declared first.
struct ReportFixture {
    testsupport::TestContext t;
    QString folder = t.ctx->locations().scripts();
    QString record = t.home.path() + QStringLiteral("/record");

    ReportFixture() {
        QDir().mkpath(folder);
        writeScript(folder + QStringLiteral("/sendEmail.scpt"), recordingBody(record));
        writeScript(folder + QStringLiteral("/sendEmailSwitch.scpt"), recordingBody(record));
    }
    core::Settings& settings() { return t.ctx->settings(); }
    // Runs the event loop until n calls are recorded or the wait gives up, and does not say which.
    // The list can be shorter or longer than n, so a test checks its size before it indexes.
    QList<QStringList> waitForCalls(int n) {
        testsupport::processEventsUntil([&] { return recordedCalls(record).size() >= n; });
        return recordedCalls(record);
    }
};

} // namespace

TEST(EmailReports, OnlyAnAddressWithADotAfterItsAtGetsAReport) {
    ReportFixture f;
    app::EmailReports reports(*f.t.ctx);
    struct Case {
        const char* address;
        bool sent;
    };
    // "a.b@localhost" is the telling case: it has a dot, but before the at sign, so a plain search
    // for a dot would wrongly accept it.
    const Case cases[] = {
        {"john.smith@example.com", true}, {"john@example.com", true}, {"a.b@localhost", false},
        {"johnexample.com", false},       {"john@", false},           {"", false},
    };
    // Nothing is checked inside the loop, because a refused address leaves no event to wait for.
    // The order of the recorded calls settles it afterwards.
    for (const Case& c : cases) {
        f.settings().set(core::keys::NotifyEmailAddress, QString::fromUtf8(c.address));
        reports.sendEmailStatus(true);
    }
    // Clearing the key is a different state from the empty string the last case stored, and it
    // must send nothing either.
    f.settings().clear(core::keys::NotifyEmailAddress);
    reports.sendEmailStatus(true);
    // The scripts run one after another: once the last accepted one is recorded, every earlier
    // call has been made.
    f.settings().set(core::keys::NotifyEmailAddress, QStringLiteral("last@example.org"));
    reports.sendEmailStatus(true);
    // Three is the two accepted cases plus the last address. Had a refused address been sent, its
    // call would stand before the last one and spoil the list compared below.
    const QList<QStringList> calls = f.waitForCalls(3);
    QStringList addresses;
    for (const QStringList& call : calls) {
        // A script gets the handler name first and the whole status text second. A text split at a
        // space would give more than two.
        ASSERT_EQ(call.size(), 2);
        EXPECT_EQ(call.at(0), QStringLiteral("quiveninput"));
        addresses << call.at(1).section(QLatin1Char('#'), 0, 0);
    }
    EXPECT_EQ(addresses, (QStringList{QStringLiteral("john.smith@example.com"), QStringLiteral("john@example.com"),
                                      QStringLiteral("last@example.org")}));
}

TEST(EmailReports, TheStatusLineReachesTheScriptAsOneArgumentByteForByte) {
    ReportFixture f;
    f.settings().set(core::keys::NotifyEmailAddress, QStringLiteral("john@example.com"));
    f.settings().set(core::keys::TotalSyncs, 7);
    core::SyncState& state = f.t.ctx->syncState();
    // The two totals show how sizes are written: 1536 bytes is one and a half KB and reads "01
    // KB", while 2 << 20 is 2097152 bytes and reads "02 MB".
    state.setChanged(1536);
    state.setNumberChanged(3);
    state.setDeleted(2 << 20);
    state.setNumberDeleted(4);
    app::EmailReports reports(*f.t.ctx);
    // The two calls differ in the second field only: the report puts the outcome there, the switch
    // request puts the card's name.
    reports.sendEmailStatus(false);
    reports.sendEmailSwitch(QStringLiteral("Card #2 -x"));
    const QList<QStringList> calls = f.waitForCalls(2);
    ASSERT_EQ(calls.size(), 2);
    // The fields are address, outcome, total syncs, then bytes, count and readable size of what
    // was changed, and the same three for what was deleted.
    EXPECT_EQ(calls.at(0), (QStringList{QStringLiteral("quiveninput"),
                                        QStringLiteral("john@example.com#NotSynced#7#1536#3#01 KB#2097152#4#02 MB")}));
    // The card's "#" is not escaped, and a name that looks like an option stays inside the one text.
    EXPECT_EQ(calls.at(1),
              (QStringList{QStringLiteral("quiveninput"),
                           QStringLiteral("john@example.com#Card #2 -x#7#1536#3#01 KB#2097152#4#02 MB")}));
}

TEST(EmailReports, TheWiredPortTellsThisSyncsOutcome) {
    ReportFixture f;
    f.settings().set(core::keys::NotifyEmailAddress, QStringLiteral("john@example.com"));
    // A good sync long ago does not make a failed one read as synced.
    f.settings().set(core::keys::HasSucessfullySynced, true);
    // The reports are reached through the shell port here, not built by the test, so this covers
    // the wiring as well as the text.
    app::Services services(*f.t.ctx);
    services.shellPort().sendEmailStatus(true);
    services.shellPort().sendEmailStatus(false);
    services.shellPort().sendEmailSwitch(QStringLiteral("CARD2"));
    const QList<QStringList> calls = f.waitForCalls(3);
    // Stops the test on a short list, since at(2) below would read past its end.
    ASSERT_EQ(calls.size(), 3);
    // Section 1 is the second field of the line. value(1) gives an empty list entry instead of
    // failing hard when a call lacks its text argument.
    EXPECT_EQ(calls.at(0).value(1).section(QLatin1Char('#'), 1, 1), QStringLiteral("Synced"));
    EXPECT_EQ(calls.at(1).value(1).section(QLatin1Char('#'), 1, 1), QStringLiteral("NotSynced"));
    EXPECT_EQ(calls.at(2).value(1).section(QLatin1Char('#'), 1, 1), QStringLiteral("CARD2"));
    EXPECT_TRUE(services.shutDown());
}

// Each report that could not go out is a line in the log window, with the reason.
TEST(EmailReports, ScriptsThatCannotReportAreLoggedAndNeverWaitedFor) {
    ReportFixture f;
    testsupport::LogCapture log;
    f.settings().set(core::keys::NotifyEmailAddress, QStringLiteral("john@example.com"));
    const QString script = f.folder + QStringLiteral("/sendEmail.scpt");
    const QString started = f.t.home.path() + QStringLiteral("/started");
    struct Case {
        const char* what;
        // Puts the script on disk into the state the case is about. It runs after the reports
        // object is made and before the report is sent.
        std::function<void()> prepare;
        const char* logged;
    };
    // The order is free of leftovers: each later case writes the script anew, and the failing one
    // also goes back to the owner-only mode, so it is run and not refused for the group's write
    // bit.
    const Case cases[] = {
        {"missing", [&] { QFile::remove(script); }, "does not exist"},
        {"writable by the group",
         [&] {
             // The body is a working recorder on purpose. If the script were run in spite of its
             // mode, the record file would show it at the end of the test.
             writeScript(script, recordingBody(f.record),
                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup);
         },
         "may be changed by other users"},
        {"failing", [&] { writeScript(script, "echo 'no mail today' >&2\nexit 3\n"); }, "no mail today"},
    };
    // Copied into a vector because one more case is added below on some machines only.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The script we ship, on a machine without a mail transfer agent (only there: elsewhere it
    // would send the mail).
    if (QStandardPaths::findExecutable(QStringLiteral("sendmail")).isEmpty() &&
        !QFileInfo::exists(QStringLiteral("/usr/sbin/sendmail")))
        all.push_back({"shipped, no sendmail",
                       [&] {
                           // Written by hand because writeScript would put a second "#!/bin/sh"
                           // line in front of the shipped text. This f hides the fixture inside
                           // the lambda.
                           QFile f(script);
                           ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                           f.write(app::ScriptsPackage::contents(QStringLiteral("sendEmail.scpt")));
                           f.close();
                           ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
                       },
                       "No sendmail program was found"});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        app::EmailReports reports(*f.t.ctx);
        // The script changes only after the reports object exists, so the state that counts is the
        // one at the time of sending, not at construction.
        c.prepare();
        reports.sendEmailStatus(true);
        const QString reason = QString::fromUtf8(c.logged);
        // The log keeps the lines of earlier cases too, so the reason is what ties a line to this
        // case.
        EXPECT_TRUE(testsupport::processEventsUntil([&] {
            for (const QString& line : log.linesWith(QStringLiteral("sendEmailStatus AppleScript task error")))
                if (line.contains(reason))
                    return true;
            return false;
        }));
        EXPECT_TRUE(testsupport::processEventsUntil([&] {
            // Only the newest line of the window is looked at, so an earlier case's message cannot
            // satisfy this one.
            const QStringList window = f.t.ui.logLines();
            return !window.isEmpty() &&
                   window.last().startsWith(QStringLiteral("The e-mail report could not be sent: ")) &&
                   window.last().contains(reason);
        })) << f.t.ui.logLines().join(QLatin1Char('\n')).toStdString();
    }
    // A script that hangs: the call has returned while it still runs, and the reports going away
    // end it rather than wait out its time limit.
    writeScript(script, "touch '" + started.toUtf8() + "'\nexec sleep 60\n");
    {
        app::EmailReports reports(*f.t.ctx);
        reports.sendEmailStatus(true);
        // The file proves that the script is running before the scope closes. Without this wait
        // the reports could go away before the script had begun, and nothing would be tested.
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return QFileInfo::exists(started); }));
    }
    // No recorder ran in the whole test: the missing script could not, and the group-writable one
    // was refused before it started.
    EXPECT_TRUE(recordedCalls(f.record).isEmpty());
}

TEST(EmailReports, TheUpgradeDoesNothingWhileAnotherScriptRuns) {
    testsupport::TestContext t;
    const QString folder = t.ctx->locations().scripts();
    QDir().mkpath(folder);
    const QString release = t.home.path() + QStringLiteral("/release");
    const QString running = t.home.path() + QStringLiteral("/running");
    // The script reports that it runs by making one file and then loops until the other appears,
    // so the test decides how long the run lasts.
    writeScript(folder + QStringLiteral("/processplaylists.scpt"),
                "touch '" + running.toUtf8() + "'\nwhile [ ! -e '" + release.toUtf8() + "' ]; do sleep 0.05; done\n");
    core::ScriptRuns runs(folder);
    // The run gets a thread of its own, so that this thread can ask for an upgrade while the
    // script is still going.
    std::thread writer([&runs] { runs.runPostPlaylistScript({}); });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFileInfo::exists(running); }));
    int upgrades = 0;
    EXPECT_TRUE(runs.scriptRunBusy());
    // A refused upgrade returns false at once and drops the callback. It is not kept for later, as
    // the count after the second call shows.
    EXPECT_FALSE(runs.upgradeScriptsScript([&upgrades] { ++upgrades; }));
    EXPECT_EQ(upgrades, 0);
    // Opening the file for writing creates it, which is all the script's loop waits for.
    QFile(release).open(QIODevice::WriteOnly);
    // The join makes sure that the run has returned and given up the busy state before the next
    // upgrade is tried.
    writer.join();
    EXPECT_TRUE(runs.upgradeScriptsScript([&] {
        // The upgrade itself counts as a run: the flag is up while the callback works, and down
        // again when the call returns.
        EXPECT_TRUE(runs.scriptRunBusy());
        ++upgrades;
    }));
    EXPECT_EQ(upgrades, 1);
    EXPECT_FALSE(runs.scriptRunBusy());
}
