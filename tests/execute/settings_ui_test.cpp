// The dry run, never-delete and MTP settings across the four loops, and what each loop shows.
#include "support/settingnames.h"
#include "harness.h"

using namespace executetest;

namespace {

// One move, one delete, one copy and (after the deletes, as the sync marks it) one empty folder.
struct Scenario {
    Harness h;
    QString root;

    // The files are made under h.root() in both modes and only the rows' paths differ. Over MTP
    // they begin with Phone, so the folder on disk is expected to stay as it was laid out here.
    explicit Scenario(bool mtp) {
        // Set before the rows are built, because path() puts it in front of each of their paths.
        root = mtp ? QStringLiteral("Phone") : h.root();
        QDir().mkpath(h.onCard(QStringLiteral("Music/A")));
        QDir().mkpath(h.onCard(QStringLiteral("Music/Empty")));
        Harness::writeFile(h.onCard(QStringLiteral("Music/A/from.mp3")), "abc");
        Harness::writeFile(h.onCard(QStringLiteral("Music/old.mp3")), "12345");
        const QString source = h.music(QStringLiteral("Artist/Album/new.mp3"), 100);
        // After the size come the flags for copy, move, delete and folder, in that order: 0, 1 is
        // a move, 0, 0, 1 a delete and 1 alone a copy.
        h.addRows(1, {{path("Music/B/to.mp3"), path("Music/A/from.mp3"), 3, 0, 1},
                      {path("Music/old.mp3"), {}, 5, 0, 0, 1},
                      {path("Music/C/new.mp3"), source, 100, 1}});
    }
    QString path(const char* relative) const { return root + QLatin1Char('/') + QLatin1String(relative); }
    // The folders get a worker call of their own because the database has to change between the
    // loops: their row is written only when moves, deletes and copies are over.
    void run() {
        h.onWorker([&] {
            h.changes->makeChangesOnDrive(root, 1, 1);
            h.changes->deleteChangesFromDrive(root, 1, 1);
            h.changes->copyChangesToDrive(root, 1, 1);
        });
        // As the marking of empty folders does first: the delete rows left over go.
        h.db.inDatabase(1, [](platform::SqliteConnection& c) {
            c.executeUpdate(QStringLiteral("delete from items where MustDelete = 1"));
        });
        // Must follow the statement above: this row has MustDelete set too and would be removed
        // with the leftovers.
        h.addRows(1, {{path("Music/Empty"), {}, 0, 0, 0, 1, 1}});
        h.onWorker([&] { h.changes->deleteDirectoryChangesFromDrive(root, 1, 1); });
        h.drain();
    }
};

// The tree as the constructor leaves it, in the sorted order of Harness::tree; a file added there
// must be added here as well.
const QStringList kUntouched = {"Music/", "Music/A/", "Music/A/from.mp3", "Music/Empty/", "Music/old.mp3"};

} // namespace

// Each case builds a new Scenario, since a run changes both the files and the rows, and switches
// on at most one setting.
TEST(Settings, AcrossTheFourLoops) {
    struct Case {
        const char* setting; // nullptr: none
        QStringList tree;
        QStringList transfers;
        // numberDeleted also counts moves and removed folders, so a plain run gives 1 + 1 + 1 = 3.
        // rowsLeft is read after the folder's row was added.
        qint64 numberDeleted, numberChanged, rowsLeft;
    };
    // Rows left, traced: a plain run drops the delete's row and later the folder's, leaving move
    // and copy, 2. Under each setting the folder's row stays as well, which makes 3; the delete's
    // row is gone even there, because run() removes it by hand.
    const QList<Case> cases = {
        {nullptr,
         {"Music/", "Music/A/", "Music/B/", "Music/B/to.mp3", "Music/C/", "Music/C/new.mp3"},
         {},
         3,
         1,
         2},
        {"trialrun", kUntouched, {}, 0, 0, 3},
        {"neverDeleteFiles",
         {"Music/", "Music/A/", "Music/A/from.mp3", "Music/C/", "Music/C/new.mp3", "Music/Empty/",
          "Music/old.mp3"},
         {},
         0,
         1,
         3},
        {"mtpdevice",
         kUntouched,
         {"delete Phone/Music/old.mp3 (1)", "copy %1 -> Phone/Music/C/new.mp3 (1)",
          "delete Phone/Music/Empty (1)"},
         0,
         1,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "none");
        // Needed before the Scenario exists, because its constructor already writes the rows with
        // the root of the chosen mode.
        const bool mtp = c.setting && QLatin1String(c.setting) == QLatin1String("mtpdevice");
        Scenario s(mtp);
        if (c.setting)
            s.h.settings().setAnyValue(testsupport::settingNamed(c.setting), true);
        s.h.set(core::keys::BatchMTPCommands, false);
        s.run();
        EXPECT_EQ(Harness::tree(s.h.root()), c.tree);
        QStringList transfers;
        // The music folder is known only once the harness exists, so the table holds %1 in its
        // place. Entries without it skip arg(), which would warn about a missing placeholder.
        for (const QString& t : c.transfers)
            transfers << (t.contains(QStringLiteral("%1")) ? t.arg(s.h.musicFolder + "/Artist/Album/new.mp3")
                                                           : t);
        EXPECT_EQ(s.h.transfers.calls(), transfers);
        EXPECT_EQ(s.h.ctx().syncState().numberDeleted(), c.numberDeleted);
        EXPECT_EQ(s.h.ctx().syncState().numberChanged(), c.numberChanged);
        EXPECT_EQ(s.h.rowCount(1), c.rowsLeft);
        // A change held back by a setting is no error: nothing may be reported in any case.
        EXPECT_TRUE(s.h.reports.lines().isEmpty()) << s.h.reports.lines();
    }
}

// What the card's part of the window shows, loop by loop: every write to the card's row in order,
// the pictures' rebuild in its place among them, and the window told once (the main thread ran
// nothing while the loop worked: the board merged the loop's writes into one delivery).
TEST(Display, OneSequencePerLoop) {
    Harness h;
    QDir().mkpath(h.onCard(QStringLiteral("A")));
    QDir().mkpath(h.onCard(QStringLiteral("E")));
    Harness::writeFile(h.onCard(QStringLiteral("A/a.mp3")), "a");
    Harness::writeFile(h.onCard(QStringLiteral("A/d.mp3")), "dd");
    const QString source = h.music(QStringLiteral("Artist/Album/c.mp3"), 10);
    h.addRows(1, {{h.onCard(QStringLiteral("B/b.mp3")), h.onCard(QStringLiteral("A/a.mp3")), 1, 0, 1},
                  {h.onCard(QStringLiteral("A/d.mp3")), {}, 2, 0, 0, 1},
                  {h.onCard(QStringLiteral("C/c.mp3")), source, 10, 1}});

    // Runs one loop and returns only the window calls it caused. The first drain flushes what came
    // before, so that it falls neither into the slice nor into the count; the second lets the
    // loop's pending delivery arrive before it is checked.
    auto sequence = [&](const std::function<void()>& loop) {
        h.drain();
        const qsizetype from = h.uiCalls().size();
        int deliveries = 0;
        const auto listening = h.ctx().board().listen([&](const auto&, const auto&) { ++deliveries; });
        h.onWorker(loop);
        h.drain();
        EXPECT_EQ(deliveries, 1);
        return h.uiCalls().mid(from);
    };
    const QString bar = QStringLiteral("card1.barValue=");
    const QString detail = QStringLiteral("card1.detail=");
    const QString text = QStringLiteral("card1.barText=");
    auto quoted = [](const char* s) { return QLatin1Char('"') + QString::fromUtf8(s) + QLatin1Char('"'); };

    // The phase's opening and its end, the same in the loops but the copies.
    auto opening = [&](int maximum, const char* phase) {
        return QStringList{QStringLiteral("card1.showBar=0-%1@0 shown 1").arg(maximum),
                           detail + quoted(phase)};
    };
    // The moves end at 0 of 0, the deletes and folders at 100 of 100. The deletes alone skip the
    // updating message.
    auto closing = [&](bool updating, int value, int maximum) {
        QStringList out;
        if (updating)
            out << detail + quoted("Updating DAP...");
        return out << "updateDapIcon" << bar + QString::number(value)
                   << QStringLiteral("card1.barRange=0-%1").arg(maximum) << detail + quoted("")
                   << text + quoted("");
    };

    EXPECT_EQ(sequence([&] { h.changes->makeChangesOnDrive(h.root(), 1, 1); }),
              (opening(1, "Moving files on the DAP...") +
               QStringList{bar + "1", detail + quoted("Moving \"b.mp3\"..."), bar + "1"} +
               closing(true, 0, 0)));
    // The bar counts files here, not bytes: d.mp3 has 2 bytes, yet the maximum is 1.
    EXPECT_EQ(sequence([&] { h.changes->deleteChangesFromDrive(h.root(), 1, 1); }),
              (opening(1, "Removing outdated files from DAP...") +
               QStringList{bar + "1", detail + quoted("Removing 1 \"d.mp3\"..."), bar + "1"} +
               closing(false, 100, 100)));
    // The copies' bar counts bytes: 10 is the size of c.mp3 alone, although the row of the
    // finished move is still in the database. The icon is updated last here, after the closing
    // text, so closing() does not fit.
    EXPECT_EQ(sequence([&] { h.changes->copyChangesToDrive(h.root(), 1, 1); }),
              (opening(10, "Saving tracks and cover art to DAP...") +
               QStringList{text + quoted("Copying changes..."), bar + "10", detail + quoted("c.mp3"),
                           bar + "100", "card1.barRange=0-100", text + quoted(""),
                           detail + quoted("Done copying files to left card"), "updateDapIcon"}));
    // No leftover rows need clearing first, unlike in Scenario::run(), because the deletes really
    // removed d.mp3 and dropped its row.
    h.addRows(1, {{h.onCard(QStringLiteral("E")), {}, 0, 0, 0, 1, 1}});
    EXPECT_EQ(sequence([&] { h.changes->deleteDirectoryChangesFromDrive(h.root(), 1, 1); }),
              (opening(1, "Removing empty directories from DAP...") +
               QStringList{bar + "1", detail + quoted("Removing \"E\"..."), bar + "1"} +
               closing(true, 100, 100)));
    // One update per loop. The total would also show an update made during a sequence's first
    // drain, which the slices leave out.
    EXPECT_EQ(h.dapIconUpdates(), 4);
}
