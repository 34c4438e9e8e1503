// Moves, deletes and empty folders on a card that is a temporary folder, with the real path guard.
#include "harness.h"

#include <cerrno>

using namespace executetest;

namespace {

struct Counters {
    qint64 numberDeleted, deleted;
};

Counters counters(Harness& h) {
    return {h.ctx().syncState().numberDeleted(), h.ctx().syncState().deleted()};
}

} // namespace

// --- moves --------------------------------------------------------------------------------------

struct MoveCase {
    const char* name;
    QMap<QString, QByteArray> before; // files on the card (relative), or outside it (absolute)
    QString from, to;                 // the row's source and destination, relative to the card
    QStringList after;                // the card's tree afterwards
    Counters counted;
    bool rowStays;
    int refusal = 0; // the error a refused move reports; its row then asks for a copy
};

TEST(Moves, Table) {
    const QList<MoveCase> cases = {
        {"renamed into a new folder",
         {{"Music/A/old.mp3", "abc"}},
         "Music/A/old.mp3",
         "Music/B/C/new.mp3",
         {"Music/", "Music/A/", "Music/B/", "Music/B/C/", "Music/B/C/new.mp3"},
         {1, 3},
         true},
        {"source gone: counted with no bytes, the row dropped",
         {{"Music/A/x.mp3", "x"}},
         "Music/A/gone.mp3",
         "Music/A/new.mp3",
         {"Music/", "Music/A/", "Music/A/x.mp3"},
         {1, 0},
         false},
        {"destination taken: refused, both intact",
         {{"Music/A/one.mp3", "one"}, {"Music/A/two.mp3", "two"}},
         "Music/A/one.mp3",
         "Music/A/two.mp3",
         {"Music/", "Music/A/", "Music/A/one.mp3", "Music/A/two.mp3"},
         {0, 0},
         true,
         EEXIST},
        {"destination outside the card: refused",
         {{"Music/A/one.mp3", "one"}},
         "Music/A/one.mp3",
         "Music/../../outside.mp3",
         {"Music/", "Music/A/", "Music/A/one.mp3"},
         {0, 0},
         true,
         EPERM},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (auto it = c.before.begin(); it != c.before.end(); ++it) {
            QDir().mkpath(QFileInfo(h.onCard(it.key())).path());
            Harness::writeFile(h.onCard(it.key()), it.value());
        }
        const QByteArray moved = c.before.value(c.from);
        h.addRows(1, {{h.onCard(c.to), h.onCard(c.from), 3, 0, 1}});
        h.moves();
        EXPECT_EQ(Harness::tree(h.root()), c.after);
        EXPECT_EQ(counters(h).numberDeleted, c.counted.numberDeleted);
        EXPECT_EQ(counters(h).deleted, c.counted.deleted);
        EXPECT_EQ(!h.row(1, h.onCard(c.to)).isEmpty(), c.rowStays);
        if (!c.before.contains(c.to) && c.after.contains(c.to)) {
            EXPECT_EQ(Harness::read(h.onCard(c.to)), moved);
        }
        for (auto it = c.before.begin(); it != c.before.end(); ++it) {
            if (c.after.contains(it.key())) {
                EXPECT_EQ(Harness::read(h.onCard(it.key())), it.value()) << it.key();
            }
        }
        EXPECT_FALSE(Harness::exists(h.media + QStringLiteral("outside.mp3")));
        EXPECT_FALSE(Harness::exists(h.tc.home.path() + QStringLiteral("/outside.mp3")));
        EXPECT_EQ(h.reports.codes(), c.refusal ? QList<int>{c.refusal} : QList<int>{}) << h.reports.lines();
        if (c.rowStays) {
            const QVariantMap row = h.row(1, h.onCard(c.to));
            EXPECT_EQ(row.value(QStringLiteral("MustMove")).toInt(), c.refusal ? 0 : 1);
            EXPECT_EQ(row.value(QStringLiteral("MustUpdate")).toInt(), c.refusal ? 1 : 0);
        }
    }
}

// A folder on the card that is a link elsewhere: nothing is moved through it.
TEST(Moves, NeverThroughALinkOnTheCard) {
    Harness h;
    const QString elsewhere = h.tc.home.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    QDir().mkpath(h.onCard(QStringLiteral("Music/A")));
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/one.mp3")), "one");
    ASSERT_TRUE(QFile::link(elsewhere, h.onCard(QStringLiteral("Music/L"))));
    h.addRows(1, {{h.onCard(QStringLiteral("Music/L/one.mp3")), h.onCard(QStringLiteral("Music/A/one.mp3")),
                   3, 0, 1}});
    h.moves();
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/A/one.mp3"))), "one");
    EXPECT_EQ(counters(h).numberDeleted, 0);
}

// --- deletes ------------------------------------------------------------------------------------

TEST(Deletes, RemovedGoneAndAFolderAtThePath) {
    Harness h;
    QDir().mkpath(h.onCard(QStringLiteral("Music/A/folder.mp3")));
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/old.mp3")), "12345");
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/keep.mp3")), "keep");
    // A link on the card goes as a link: what it points at is no file of the card.
    const QString precious = h.tc.home.path() + QStringLiteral("/precious.mp3");
    Harness::writeFile(precious, "precious");
    ASSERT_TRUE(QFile::link(precious, h.onCard(QStringLiteral("Music/A/link.mp3"))));
    h.addRows(1, {{h.onCard(QStringLiteral("Music/A/old.mp3")), {}, 5, 0, 0, 1},
                  {h.onCard(QStringLiteral("Music/A/gone.mp3")), {}, 7, 0, 0, 1},
                  {h.onCard(QStringLiteral("Music/A/folder.mp3")), {}, 0, 0, 0, 1},
                  {h.onCard(QStringLiteral("Music/A/link.mp3")), {}, 0, 0, 0, 1},
                  {h.onCard(QStringLiteral("Music/../../precious.mp3")), {}, 0, 0, 0, 1}});
    h.deletes();
    EXPECT_EQ(Harness::tree(h.root()),
              (QStringList{"Music/", "Music/A/", "Music/A/folder.mp3/", "Music/A/keep.mp3"}));
    EXPECT_EQ(Harness::read(precious), "precious");
    // old (5 bytes), gone (0) and the link are counted and their rows dropped; the folder and
    // the path outside the card stay, rows and all.
    EXPECT_EQ(counters(h).numberDeleted, 3);
    EXPECT_EQ(counters(h).deleted, 5 + QFileInfo(precious).absoluteFilePath().size());
    EXPECT_TRUE(h.row(1, h.onCard(QStringLiteral("Music/A/old.mp3"))).isEmpty());
    EXPECT_TRUE(h.row(1, h.onCard(QStringLiteral("Music/A/gone.mp3"))).isEmpty());
    EXPECT_FALSE(h.row(1, h.onCard(QStringLiteral("Music/A/folder.mp3"))).isEmpty());
    EXPECT_FALSE(h.row(1, h.onCard(QStringLiteral("Music/../../precious.mp3"))).isEmpty());
    EXPECT_TRUE(h.reports.lines().isEmpty());
}

TEST(Deletes, StopMidLoopLeavesTheNextAndEndsAtTheFullBar) {
    Harness h;
    QList<Row> rows;
    for (int i = 1; i <= 3; ++i) {
        Harness::writeFile(h.onCard(QStringLiteral("f%1.mp3").arg(i)), "x");
        rows << Row{h.onCard(QStringLiteral("f%1.mp3").arg(i)), {}, 1, 0, 0, 1};
    }
    h.addRows(1, rows);
    // Raised while the second file is handled: that one is finished, the third not begun.
    h.drives->faults->beforeItem[2] = [&] { h.ctx().syncState().setMustStop(true); };
    h.deletes();
    h.drain();
    EXPECT_EQ(Harness::tree(h.root()), QStringList{"f3.mp3"});
    EXPECT_EQ(h.rowCount(1), 1);
    EXPECT_EQ(h.ctx().board().snapshot().row(core::StatusRow::Card1).bar.value, 100.0);
    EXPECT_EQ(h.ctx().board().snapshot().row(core::StatusRow::Card1).bar.maximum, 100.0);
}

TEST(Deletes, OverMtpOneDeletePerRowAndTheRowsStay) {
    Harness h;
    h.set("mtpdevice", true);
    h.addRows(1, {{QStringLiteral("Phone/Music/a.mp3"), {}, 3, 0, 0, 1},
                  {QStringLiteral("Phone/Music/b.mp3"), {}, 4, 0, 0, 1},
                  {QStringLiteral("PhoneBook/x.mp3"), {}, 4, 0, 0, 1},
                  {QStringLiteral("Phone/../x.mp3"), {}, 4, 0, 0, 1}});
    h.onWorker([&] { h.changes->deleteChangesFromDrive(QStringLiteral("Phone"), 1, 1); });
    // Paths that are not on the storage never reach the player.
    EXPECT_EQ(h.transfers.calls(),
              (QStringList{"delete Phone/Music/a.mp3 (1)", "delete Phone/Music/b.mp3 (1)"}));
    EXPECT_EQ(h.rowCount(1), 4);
    EXPECT_EQ(counters(h).numberDeleted, 0);
}

// --- empty folders ------------------------------------------------------------------------------

TEST(Folders, DeepestFirstOnlyEmptyOnesGo) {
    Harness h;
    QDir().mkpath(h.onCard(QStringLiteral("Music/A/B")));
    QDir().mkpath(h.onCard(QStringLiteral("Music/C")));
    QDir().mkpath(h.onCard(QStringLiteral("Music/D")));
    // Written after the scan: the database does not know it, so its folder must stay.
    Harness::writeFile(h.onCard(QStringLiteral("Music/C/.hidden")), "later");
    h.addRows(1, {{h.onCard(QStringLiteral("Music/A")), {}, 0, 0, 0, 1, 1},
                  {h.onCard(QStringLiteral("Music/A/B")), {}, 0, 0, 0, 1, 1},
                  {h.onCard(QStringLiteral("Music/C")), {}, 0, 0, 0, 1, 1},
                  {h.onCard(QStringLiteral("Music/gone")), {}, 0, 0, 0, 1, 1}});
    h.folders();
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/C/", "Music/C/.hidden", "Music/D/"}));
    const QStringList removals = h.drives->faults->log.filter(QStringLiteral("removeFolder"));
    EXPECT_EQ(removals,
              (QStringList{"removeFolder " + h.onCard("Music/C"), "removeFolder " + h.onCard("Music/A/B"),
                           "removeFolder " + h.onCard("Music/A")}));
    // A, A/B and the one already gone are counted; C is not, and keeps its row.
    EXPECT_EQ(counters(h).numberDeleted, 3);
    EXPECT_EQ(h.rowCount(1), 1);
    EXPECT_FALSE(h.row(1, h.onCard(QStringLiteral("Music/C"))).isEmpty());
}

TEST(Folders, StopEmptiesBothDatabases) {
    Harness h;
    QDir().mkpath(h.onCard(QStringLiteral("A")));
    QDir().mkpath(h.onCard(QStringLiteral("B")));
    h.addRows(1, {{h.onCard(QStringLiteral("B")), {}, 0, 0, 0, 1, 1},
                  {h.onCard(QStringLiteral("A")), {}, 0, 0, 0, 1, 1}});
    h.addRows(2, {{QStringLiteral("/elsewhere/x.mp3"), {}, 1, 1}});
    h.drives->faults->beforeItem[1] = [&] { h.ctx().syncState().setMustStop(true); };
    h.folders();
    // B (first, by the descending order) was handled; A was not begun.
    EXPECT_EQ(Harness::tree(h.root()), QStringList{"A/"});
    EXPECT_EQ(h.rowCount(1), 0);
    EXPECT_EQ(h.rowCount(2), 0);
}

TEST(Folders, OverMtpOneDeletePerFolderNothingCounted) {
    Harness h;
    h.set("mtpdevice", true);
    h.addRows(1, {{QStringLiteral("Phone/Music/A"), {}, 0, 0, 0, 1, 1},
                  {QStringLiteral("Phone/Music/A/B"), {}, 0, 0, 0, 1, 1}});
    h.onWorker([&] { h.changes->deleteDirectoryChangesFromDrive(QStringLiteral("Phone"), 1, 1); });
    EXPECT_EQ(h.transfers.calls(), (QStringList{"delete Phone/Music/A/B (1)", "delete Phone/Music/A (1)"}));
    EXPECT_EQ(h.rowCount(1), 2);
    EXPECT_EQ(counters(h).numberDeleted, 0);
}

// --- the card gone or swapped -------------------------------------------------------------------

TEST(CardChecks, NotMountedTouchesNothingAndAWrongCardIsReportedOnce) {
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "a card that is not the chosen one" : "no card mounted");
        Harness h;
        Harness::writeFile(h.onCard(QStringLiteral("old.mp3")), "old");
        const QString source = h.music(QStringLiteral("A/B/new.mp3"), 10);
        h.addRows(1, {{h.onCard(QStringLiteral("old.mp3")), {}, 3, 0, 0, 1},
                      {h.onCard(QStringLiteral("new.mp3")), source, 10, 1}});
        h.drives->mounted = mounted;
        h.drives->chosen = false;
        h.deletes();
        h.copies();
        EXPECT_EQ(Harness::tree(h.root()), QStringList{"old.mp3"});
        // No card: each loop's work not done is one error (a text, code 0), naming the card.
        const QList<int> expected = mounted ? QList<int>{ENODEV} : QList<int>{0, 0};
        EXPECT_EQ(h.reports.codes(), expected);
        if (!mounted) {
            EXPECT_EQ(
                h.reports.lines().filter(QStringLiteral("Card 1 (") + h.root() + QStringLiteral(")")).size(),
                2)
                << h.reports.lines();
        }
        EXPECT_EQ(h.ctx().syncState().mustStop(), mounted);
    }
}
