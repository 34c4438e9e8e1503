// Moves, deletes and empty folders on a card that is a temporary folder, with the real path guard.
#include "harness.h"
#include "sync/samecontent.h"

#include <cerrno>

#include <sys/stat.h>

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
    // The track's source when it is not the card's file itself (its bytes), or missing.
    const char* track = nullptr;
    bool trackMissing = false;
    bool copied = false; // the move was not made, with no error: the row asks for a copy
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
        // Paired by size, the card's file takes the track's name only when it holds its music;
        // another file of the size goes, as every file of the music folder the library does not
        // know goes.
        {"the track's own bytes: moved",
         {{"Music/A/old.mp3", "abc"}},
         "Music/A/old.mp3",
         "Music/B/new.mp3",
         {"Music/", "Music/A/", "Music/B/", "Music/B/new.mp3"},
         {1, 3},
         true,
         0,
         "abc"},
        {"other bytes of the size: not moved, the file goes, the track is copied",
         {{"Music/A/memo.mp3", "abc"}, {"Music/A/keep.mp3", "keep"}},
         "Music/A/memo.mp3",
         "Music/B/new.mp3",
         {"Music/", "Music/A/", "Music/A/keep.mp3"},
         {1, 3},
         true,
         0,
         "xyz",
         false,
         true},
        {"the track's source unreadable: not moved, the file stays",
         {{"Music/A/old.mp3", "abc"}},
         "Music/A/old.mp3",
         "Music/B/new.mp3",
         {"Music/", "Music/A/", "Music/A/old.mp3"},
         {0, 0},
         true,
         0,
         nullptr,
         true,
         true},
        {"a file where the folder must go: not moved, the row stays for the copy",
         {{"Music/A/old.mp3", "abc"}, {"Music/B", "in the way"}},
         "Music/A/old.mp3",
         "Music/B/new.mp3",
         {"Music/", "Music/A/", "Music/A/old.mp3", "Music/B"},
         {0, 0},
         true,
         0,
         nullptr,
         false,
         true},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (auto it = c.before.begin(); it != c.before.end(); ++it) {
            QDir().mkpath(QFileInfo(h.onCard(it.key())).path());
            Harness::writeFile(h.onCard(it.key()), it.value());
        }
        const QByteArray moved = c.before.value(c.from);
        Row row{h.onCard(c.to), h.onCard(c.from), 3, 0, 1};
        if (c.track || c.trackMissing) {
            row.moveSource = row.source;
            row.source = h.musicFolder + QStringLiteral("/T/track.mp3");
            QDir().mkpath(QFileInfo(row.source).path());
            if (c.track)
                Harness::writeFile(row.source, c.track);
        }
        h.addRows(1, {row});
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
            const QVariantMap stays = h.row(1, h.onCard(c.to));
            const bool copy = c.refusal || c.copied;
            EXPECT_EQ(stays.value(QStringLiteral("MustMove")).toInt(), copy ? 0 : 1);
            EXPECT_EQ(stays.value(QStringLiteral("MustUpdate")).toInt(), copy ? 1 : 0);
        }
    }
}

// The comparison that lets a move go ahead: every byte of both files, past the first block and
// between any samples (a clean edit differs from its explicit version in its middle alone); a
// link on the card or a source that is no regular file is never taken for the track.
TEST(Moves, TheCardFileMustHoldTheTracksBytes) {
    testsupport::TestHome home;
    const QString dir = home.path();
    const qint64 large = 3 * syncengine::kCompareBlock + 12345;
    QByteArray big(large, 0);
    for (qint64 i = 0; i < large; ++i)
        big[i] = char((i * 7919) >> 8);
    auto changedAt = [&big](qint64 at) {
        QByteArray b = big;
        b[at] = char(b[at] ^ 0x55);
        return b;
    };
    const QString fifo = dir + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* name;
        QByteArray card, track;
        syncengine::ContentMatch expected;
    };
    using syncengine::ContentMatch;
    const QList<Case> cases = {
        {"small, equal", "abc", "abc", ContentMatch::Same},
        {"small, one byte apart", QByteArray(5000, 'a'), QByteArray(4999, 'a') + "b",
         ContentMatch::Different},
        {"sizes apart", "abc", "abcd", ContentMatch::Different},
        {"empty both", "", "", ContentMatch::Same},
        {"large, equal", big, big, ContentMatch::Same},
        {"large, first byte", changedAt(0), big, ContentMatch::Different},
        {"large, last byte", changedAt(large - 1), big, ContentMatch::Different},
        {"large, middle", changedAt(large / 2), big, ContentMatch::Different},
        {"large, a quarter in", changedAt(large / 4), big, ContentMatch::Different},
        {"large, an eighth in", changedAt(large / 8 + 1), big, ContentMatch::Different},
        {"large, the last byte of a block", changedAt(syncengine::kCompareBlock - 1), big,
         ContentMatch::Different},
        {"large, the first byte of the last block", changedAt(3 * syncengine::kCompareBlock), big,
         ContentMatch::Different},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness::writeFile(dir + QStringLiteral("/card"), c.card);
        Harness::writeFile(dir + QStringLiteral("/track"), c.track);
        EXPECT_EQ(int(syncengine::sameContent(dir + QStringLiteral("/card"), dir + QStringLiteral("/track"))),
                  int(c.expected));
    }
    // Unreadable: a link on the card (even to the very bytes), a missing file, a FIFO (at once).
    Harness::writeFile(dir + QStringLiteral("/track"), "abc");
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/track"), dir + QStringLiteral("/link")));
    int error = 0;
    EXPECT_EQ(syncengine::sameContent(dir + QStringLiteral("/link"), dir + QStringLiteral("/track"), &error),
              ContentMatch::Unreadable);
    EXPECT_EQ(error, ELOOP);
    EXPECT_EQ(syncengine::sameContent(dir + QStringLiteral("/gone"), dir + QStringLiteral("/track"), &error),
              ContentMatch::Unreadable);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(syncengine::sameContent(dir + QStringLiteral("/track"), fifo, &error),
              ContentMatch::Unreadable);
    EXPECT_EQ(error, EINVAL);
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
    // the path outside the card stay, rows and all, and each is a failed delete of the sync.
    EXPECT_EQ(counters(h).numberDeleted, 3);
    EXPECT_EQ(counters(h).deleted, 5 + QFileInfo(precious).absoluteFilePath().size());
    EXPECT_TRUE(h.row(1, h.onCard(QStringLiteral("Music/A/old.mp3"))).isEmpty());
    EXPECT_TRUE(h.row(1, h.onCard(QStringLiteral("Music/A/gone.mp3"))).isEmpty());
    EXPECT_FALSE(h.row(1, h.onCard(QStringLiteral("Music/A/folder.mp3"))).isEmpty());
    EXPECT_FALSE(h.row(1, h.onCard(QStringLiteral("Music/../../precious.mp3"))).isEmpty());
    EXPECT_EQ(h.reports.codes(), (QList<int>{EISDIR, EPERM})) << h.reports.lines();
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
    h.set(core::keys::Mtpdevice, true);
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
    h.set(core::keys::Mtpdevice, true);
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
