// The seven ways a sync serves the cards, over recording fakes of its phases: which card is
// scanned, asked for, changed, given playlists, measured and ejected, in which order.

#include "enginefixture.h"

#include <gtest/gtest.h>

using enginetest::EngineHarness;

namespace {

// The calls of one side as short tokens: the four marking calls become "mark", the moves, deletes,
// copies and empty-folder steps "exec"; the question ("ask") belongs to every side.
QStringList sideSequence(const QStringList& calls, int side) {
    const QString n = QString::number(side);
    QStringList out;
    auto push = [&out](const QString& token) {
        if (out.isEmpty() || out.last() != token)
            out << token;
    };
    for (const QString& call : calls) {
        if (call == QStringLiteral("ask")) {
            out << call;
            continue;
        }
        const QStringList parts = call.split(QLatin1Char(' '));
        if (parts.size() != 2 || parts[1] != n)
            continue;
        const QString& what = parts[0];
        if (what == "markNew" || what == "markDeleted" || what == "markMoved" || what == "removeIrrelevant")
            push(QStringLiteral("mark"));
        else if (what == "moves" || what == "deletes" || what == "copies" || what == "updateEmptyFolders" ||
                 what == "folders")
            push(QStringLiteral("exec"));
        else if (what == "scanCard" || what == "playlists" || what == "clean" || what == "driveSize" ||
                 what == "eject")
            out << what;
    }
    return out;
}

struct VariantCase {
    const char* what;
    int cutoff;
    bool single, reader, waitForAll, split;
    const char* side1;
    const char* side2;
};

QStringList tokens(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST(Variants, EachServesItsCardsInItsOrder) {
    const VariantCase cases[] = {
        {"all on card 1, one worker", 26, true, false, false, false,
         "scanCard mark ask exec playlists driveSize eject", "ask"},
        {"all on card 1, workers in parallel", 26, false, false, false, false,
         "scanCard mark ask exec playlists driveSize eject", "ask"},
        {"all on card 2, one worker", 0, true, false, false, false, "ask",
         "scanCard mark ask exec playlists driveSize eject"},
        {"all on card 2, workers in parallel", 0, false, false, false, true, "ask",
         "scanCard mark ask exec playlists driveSize eject"},
        {"two cards in turn", 13, true, false, false, false,
         "scanCard mark ask exec playlists driveSize eject", "scanCard mark ask exec driveSize eject"},
        {"two cards in turn, split playlists", 13, true, false, false, true,
         "scanCard mark ask exec playlists driveSize eject",
         "scanCard mark ask exec playlists driveSize eject"},
        {"two cards in turn, ejected together", 13, true, false, true, true,
         "scanCard mark ask exec playlists driveSize eject",
         "scanCard mark ask exec playlists driveSize eject"},
        {"two cards at once", 13, false, false, false, false,
         "scanCard mark ask exec playlists driveSize eject", "scanCard mark ask exec driveSize eject"},
        {"two cards at once, split, ejected together", 13, false, false, true, true,
         "scanCard mark ask exec playlists driveSize eject",
         "scanCard mark ask exec playlists driveSize eject"},
        // The reader holds card 1: card 2 is ejected first, card 1 done and ejected (twice: once
        // as its work ends, once on the way to card 2), then card 2 asked for and done.
        {"card reader", 13, true, true, false, false,
         "scanCard mark ask exec playlists driveSize eject eject ask",
         "eject ask scanCard mark ask exec driveSize eject"},
        // Card-reader mode needs the single worker: with parallel workers it is ignored.
        {"card reader ignored in parallel", 13, false, true, false, false,
         "scanCard mark ask exec playlists driveSize eject", "scanCard mark ask exec driveSize eject"},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness e;
        core::Settings& s = e.settings();
        s.set(core::keys::Cutoff, c.cutoff);
        s.set(core::keys::SingleThreaded, c.single);
        s.set(core::keys::SingleDriveSyncMode, c.reader);
        s.set(core::keys::WaitForAllBeforeEject, c.waitForAll);
        s.set(core::keys::SplitPlaylists, c.split);
        // The card asked for is put in as soon as the sheet shows.
        e.ui().setSheetHook([&e](const core::Alert&) { e.drives.mount(e.drives.dapMountedDrive(2)); });
        ASSERT_TRUE(e.runSync());
        const QStringList calls = e.calls.all();
        EXPECT_EQ(sideSequence(calls, 1), tokens(c.side1)) << calls.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(sideSequence(calls, 2), tokens(c.side2)) << calls.join(QLatin1Char(',')).toStdString();
        // The library is scanned once per sync, whichever cards it serves.
        EXPECT_EQ(calls.filter(QStringLiteral("libraryScan")).size(), 1);
        EXPECT_EQ(calls.filter(QStringLiteral("additionalScan")).size(), 1);
        if (c.cutoff == 13 && c.single && !c.waitForAll) {
            if (c.split || c.reader) { // card 1 done before card 2 changes
                EXPECT_LT(calls.indexOf(QStringLiteral("eject 1")), calls.indexOf(QStringLiteral("moves 2")));
            } else { // card 1's playlists name card 2's tracks: written once card 2's copies ended
                EXPECT_LT(calls.indexOf(QStringLiteral("copies 2")),
                          calls.indexOf(QStringLiteral("playlists 1")));
            }
        }
        if (c.waitForAll) {
            EXPECT_LT(calls.indexOf(QStringLiteral("driveSize 2")), calls.indexOf(QStringLiteral("eject 1")));
        }
        // One notification at the end; only card-reader mode ejects here (autodisconnect is off).
        EXPECT_EQ(e.ui().notifications().mid(1),
                  QStringList{c.reader
                                  ? QStringLiteral("Quiven disconnecting DAP | Quiven has finished syncing "
                                                   "and has disconnected your Digital Audio Player")
                                  : QStringLiteral("Completed Sync | Quiven has finished.")});
        // Every variant ends idle: the card flags down, the databases empty, the power given back.
        EXPECT_FALSE(e.state().isSyncing());
        EXPECT_FALSE(e.state().cardInUse(1).load());
        EXPECT_FALSE(e.state().cardInUse(2).load());
        EXPECT_EQ(e.rows(1), 0);
        EXPECT_EQ(e.rows(2), 0);
        EXPECT_FALSE(e.power.held.load());
        EXPECT_EQ(e.power.taken.load(), 1);
        EXPECT_EQ(e.shown().go.title, QStringLiteral("GO"));
        EXPECT_EQ(e.shown().go.enabled, true);
    }
}
