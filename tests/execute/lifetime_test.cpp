// Lifetimes: interface work and permission requests still queued for the main thread when the
// loops' owners go, a quit while a loop runs, a stop in the copies; and the script copy.
#include "harness.h"

#include "platform/mainthread.h"
#include "platform/userscripts.h"

using namespace executetest;

TEST(Lifetime, QueuedInterfaceWorkDiesWithItsOwners) {
    Harness h;
    QDir().mkpath(h.musicFolder + QStringLiteral("/A/B"));
    const QString source = h.music(QStringLiteral("A/B/x.mp3"), 100);
    h.drives->faults->inject = [](const QString& op, const QString&) {
        return op == "openSource" ? EACCES : 0;
    };
    h.addRows(1, {{h.onCard(QStringLiteral("x.mp3")), source, 100, 1}});
    h.copies();
    // The loop has shown its progress (on the board, at once) and posted a permission request,
    // which has not run yet.
    const qsizetype shown = h.tc.board.writes().size();
    h.changes.reset();
    h.fileCopy.reset();
    h.drain();
    EXPECT_EQ(h.tc.board.writes().size(), shown);
    EXPECT_TRUE(h.permissionRequests.isEmpty());
    EXPECT_EQ(h.reports.lines().size(), 1);
}

TEST(Lifetime, AQuitWhileALoopRunsDropsItsInterfaceWork) {
    // With the second lane too: a file of another folder copied ahead while the quit comes.
    for (const bool lane : {false, true}) {
        SCOPED_TRACE(lane ? "with the second lane" : "one file at a time");
        Harness h;
        h.drives->faults->twins = lane;
        QList<Row> rows;
        for (int i = 0; i < 4; ++i)
            rows << Row{h.onCard(QStringLiteral("A%1/f%1.mp3").arg(i)),
                        h.music(QStringLiteral("f%1.mp3").arg(i), 10), 10, 1};
        h.addRows(1, rows);
        h.drives->faults->beforeItem[2] = [] { platform::setMainLoopEnded(true); };
        // Nothing in the loop waits for the main thread: it runs to its end.
        h.copies();
        EXPECT_EQ(h.ctx().syncState().numberChanged(), 4);
        EXPECT_EQ(h.drives->faults->twinChanges > 0, lane);
        // The quit goes on to tear down; nothing of the loop's reaches the interface afterwards.
        const qsizetype shown = h.tc.board.writes().size();
        const qsizetype asked = h.tc.ui.alerts().size() + h.tc.ui.sheets().size();
        h.changes.reset();
        h.fileCopy.reset();
        platform::setMainLoopEnded(false);
        h.drain();
        EXPECT_EQ(h.tc.board.writes().size(), shown);
        EXPECT_EQ(h.tc.ui.alerts().size() + h.tc.ui.sheets().size(), asked);
    }
}

// The stop comes as the second file's copy begins: that copy ends at once, and the loop shows
// no end of its own.
TEST(Lifetime, AStopInTheCopiesEndsTheFileInProgressAndShowsNoEnd) {
    Harness h;
    QList<Row> rows;
    for (int i = 0; i < 3; ++i)
        rows << Row{h.onCard(QStringLiteral("f%1.mp3").arg(i)), h.music(QStringLiteral("f%1.mp3").arg(i), 10),
                    10, 1};
    h.addRows(1, rows);
    h.drives->faults->beforeItem[2] = [&] { h.ctx().syncState().setMustStop(true); };
    h.copies();
    h.drain();
    EXPECT_EQ(Harness::tree(h.root()), QStringList{"f0.mp3"});
    EXPECT_TRUE(h.reports.lines().isEmpty()) << h.reports.lines();
    EXPECT_EQ(h.dapIconUpdates(), 0);
    EXPECT_EQ(h.ctx().board().snapshot().row(core::StatusRow::Card1).detail, QStringLiteral("f1.mp3"));
}

TEST(ScriptCopy, HandsTheTextToTheScriptWithinATimeLimit) {
    Harness h;
    const QString folder = h.tc.home.path() + QStringLiteral("/Scripts");
    platform::UserScripts scripts(folder);
    QDir().mkpath(folder);
    const QString script = folder + QStringLiteral("/CopyFile.scpt");
    const QString out = h.tc.home.path() + QStringLiteral("/handed.txt");
    auto install = [&](const QByteArray& body) {
        QFile::remove(script);
        Harness::writeFile(script, "#!/bin/sh\n" + body);
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    syncengine::CardFileCopy copy(h.ctx(), *h.drives, h.reports, nullptr, h, &scripts);

    install("printf '%s|%s' \"$1\" \"$2\" > '" + QFile::encodeName(out) + "'\n");
    EXPECT_TRUE(
        copy.copyFileUsingApplescriptFrom(QStringLiteral("/a/b c.mp3"), QStringLiteral("/card/Music"), 1));
    EXPECT_EQ(Harness::read(out), "quiveninput|/a/b c.mp3--->>/card/Music");

    install("exec sleep 30\n");
    copy.setScriptTimeout(300);
    EXPECT_FALSE(copy.copyFileUsingApplescriptFrom(QStringLiteral("/a"), QStringLiteral("/b"), 2));

    QFile::remove(script);
    EXPECT_FALSE(copy.copyFileUsingApplescriptFrom(QStringLiteral("/a"), QStringLiteral("/b"), 1));
}
