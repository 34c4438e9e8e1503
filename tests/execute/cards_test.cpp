// On real exFAT cards (FUSE, in the test's private mount namespace): a card that folds case,
// refuses ":" in names, fills up, and can be pulled while a loop runs.
#include "harness.h"
#include "sync/libraryfilesoncards.h"

#include <QStorageInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace executetest;
using testsupport::Card;

namespace {

qint64 freeBytes(const QString& path) {
    struct ::statvfs s {};
    return ::statvfs(QFile::encodeName(path).constData(), &s) == 0 ? qint64(s.f_bavail) * qint64(s.f_frsize)
                                                                   : -1;
}

QStringList reported(const Harness& h) {
    QStringList out;
    for (const QString& line : h.reports.lines())
        out << line.section(QStringLiteral("  "), 2);
    return out;
}

} // namespace

TEST(Cards, CaseVariantsReplaceOneFileAndRefuseAMove) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    Card card(h.tc.home.path());
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    QDir().mkpath(h.onCard(QStringLiteral("Music/A")));
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/song.mp3")), "old song");
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/one.mp3")), "one");
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/two.mp3")), "two");
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/three.mp3")), "three");
    const QString source = h.music(QStringLiteral("Artist/Album/SONG.mp3"), 5000, 'n');
    h.addRows(1, {{h.onCard(QStringLiteral("Music/A/SONG.mp3")), source, 5000, 1},
                  // The card's driver finds two.mp3 under this name: the move must not replace it.
                  {h.onCard(QStringLiteral("Music/A/TWO.mp3")), h.onCard(QStringLiteral("Music/A/one.mp3")),
                   3, 0, 1},
                  {h.onCard(QStringLiteral("Music/B/3.mp3")), h.onCard(QStringLiteral("Music/A/three.mp3")),
                   5, 0, 1}});
    h.moves();
    h.copies();
    const QStringList tree = Harness::tree(h.root());
    ASSERT_EQ(tree.size(), 7) << tree;
    EXPECT_EQ(tree.filter(QStringLiteral("song.mp3"), Qt::CaseInsensitive).size(), 1) << tree;
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/A/song.mp3"))), QByteArray(5000, 'n'));
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/A/one.mp3"))), "one");
    // The refused move is an error, and the track is copied from its source over the case
    // variant in the same sync (here the row's source is the card's one.mp3).
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/A/two.mp3"))), "one");
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/B/3.mp3"))), "three");
    EXPECT_EQ(h.ctx().syncState().numberDeleted(), 1);
    EXPECT_EQ(h.ctx().syncState().numberChanged(), 2);
    EXPECT_EQ(h.reports.codes(), QList<int>{EEXIST}) << h.reports.lines();
}

TEST(Cards, ANameWithAColonIsReportedAndTheNextCopied) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    Card card(h.tc.home.path());
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    h.addRows(
        1,
        {{h.onCard(QStringLiteral("Music/A/a:b.mp3")), h.music(QStringLiteral("a.mp3"), 3000), 3000, 1},
         {h.onCard(QStringLiteral("Music/A/c.mp3")), h.music(QStringLiteral("c.mp3"), 3000, 'c'), 3000, 1}});
    h.copies();
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/A/", "Music/A/c.mp3"}));
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/A/c.mp3"))), QByteArray(3000, 'c'));
    ASSERT_EQ(h.reports.lines().size(), 1) << h.reports.lines();
    EXPECT_TRUE(h.reports.lines().constFirst().contains(QStringLiteral("a:b.mp3")));
    EXPECT_EQ(h.ctx().syncState().numberChanged(), 1);
}

TEST(Cards, AFullCardReportsOutOfSpaceAndKeepsTheOldVersion) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    Card card(h.tc.home.path(), Card::exfat(QStringLiteral("CARD"), {}, 8));
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    QList<Row> rows;
    for (int i = 0; i < 4; ++i)
        rows << Row{h.onCard(QStringLiteral("Music/f%1.mp3").arg(i)),
                    h.music(QStringLiteral("f%1.mp3").arg(i), 2 << 20, char('a' + i)), 2 << 20, 1};
    h.addRows(1, rows);
    h.copies();
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/f0.mp3", "Music/f1.mp3"}));
    EXPECT_EQ(reported(h), (QStringList{"Out of space", "Out of space"}));

    // The free space lies: the card's own refusal comes mid-file, and the old version stays.
    h.db.inDatabase(
        1, [](platform::SqliteConnection& c) { c.executeUpdate(QStringLiteral("delete from items")); });
    h.ctx().syncState().setNumberChanged(0);
    h.drives->faults->freeSpaceLie = qint64(1) << 40;
    const qint64 before = freeBytes(h.root());
    h.addRows(1, {{h.onCard(QStringLiteral("Music/f0.mp3")), h.music(QStringLiteral("new.mp3"), 2 << 20, 'z'),
                   2 << 20, 1}});
    h.copies();
    EXPECT_EQ(reported(h), (QStringList{"Out of space", "Out of space", "No space left on device"}));
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/f0.mp3", "Music/f1.mp3"}));
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/f0.mp3"))), QByteArray(2 << 20, 'a'));
    EXPECT_EQ(freeBytes(h.root()), before);
    EXPECT_EQ(h.ctx().syncState().numberChanged(), 0);
}

TEST(Cards, ASourceGoneJustBeforeItsTurn) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    Card card(h.tc.home.path());
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    QList<Row> rows;
    for (int i = 1; i <= 3; ++i)
        rows << Row{h.onCard(QStringLiteral("Music/f%1.mp3").arg(i)),
                    h.music(QStringLiteral("f%1.mp3").arg(i), 100), 100, 1};
    h.addRows(1, rows);
    h.drives->faults->beforeItem[2] = [&] { QFile::remove(h.musicFolder + QStringLiteral("/f2.mp3")); };
    h.copies();
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/f1.mp3", "Music/f3.mp3"}));
    EXPECT_EQ(reported(h), QStringList{"No such file or directory"});
    EXPECT_EQ(h.ctx().syncState().numberChanged(), 2);
    EXPECT_EQ(h.row(1, h.onCard(QStringLiteral("Music/f2.mp3"))).value(QStringLiteral("isOnDAP")).toInt(), 0);
}

// Pulled before the third file: its folder would be made in the empty folder the card leaves on
// the system disk. Nothing is, the sync halts once, the fourth file is not begun.
TEST(Cards, PulledMidLoopWritesNothingWhereTheCardWas) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    Card card(h.tc.home.path());
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    QList<Row> rows;
    for (const char* folder : {"A", "B", "C", "D"})
        rows << Row{h.onCard(QStringLiteral("Music/%1/x.mp3").arg(QLatin1String(folder))),
                    h.music(QStringLiteral("%1.mp3").arg(QLatin1String(folder)), 100), 100, 1};
    h.addRows(1, rows);
    h.drives->faults->beforeItem[3] = [&] { EXPECT_TRUE(card.unmount()); };
    h.copies();
    EXPECT_EQ(Harness::tree(h.root()), QStringList{});
    EXPECT_EQ(h.reports.codes(), QList<int>{ENODEV});
    EXPECT_EQ(h.reports.halts(), 1);
    EXPECT_EQ(h.drives->faults->items, 3);
    EXPECT_EQ(h.ctx().syncState().numberChanged(), 2);
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    EXPECT_EQ(Harness::tree(h.root()),
              (QStringList{"Music/", "Music/A/", "Music/A/x.mp3", "Music/B/", "Music/B/x.mp3"}));
}

// The copy loop's lanes on a real card, twelve albums of three files in artist folders not yet
// there, so that lanes make an artist's folder at once: every file arrives whole, with no
// temporary file left. Pulled while the lanes run, the card gets nothing written where it was,
// the sync halts once, and what it holds afterwards is whole and marked exactly when there.
TEST(Cards, TheLanesCopyWholeFilesAndAPulledCardGetsNothingWhereItWas) {
    QUIVEN_REQUIRE_CARDS();
    for (const bool pulled : {false, true}) {
        SCOPED_TRACE(pulled ? "pulled before the second file" : "left in");
        Harness h(true);
        Card card(h.tc.home.path(), Card::exfat(QStringLiteral("CARD"), {}, 16));
        ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
        h.drives->faults->twins = true;
        QList<Row> rows;
        for (int album = 0; album < 12; ++album)
            for (int i = 0; i < 3; ++i) {
                const int n = album * 3 + i;
                const QString name = QStringLiteral("Artist %1/Album %2/%3.mp3").arg(album / 4).arg(album).arg(i);
                rows << Row{h.onCard(QStringLiteral("Music/") + name),
                            h.music(name, 20000 + 100 * n, char('a' + n % 26)), 20000 + 100 * n, 1};
            }
        h.addRows(1, rows);
        // Lanes are handed albums only as the loop reaches its rows, at each turn one album for
        // each idle lane: before the second file, only the first turn's albums have been, and
        // however fast the lanes are, the last albums have not.
        if (pulled)
            h.drives->faults->beforeItem[2] = [&] { EXPECT_TRUE(card.unmount()); };
        h.copies();
        if (pulled) {
            EXPECT_EQ(Harness::tree(h.root()), QStringList{});
            EXPECT_EQ(h.reports.codes(), QList<int>{ENODEV});
            EXPECT_EQ(h.reports.halts(), 1);
            h.db.closeDB(1);
            ASSERT_TRUE(h.db.openDB(1));
            ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
        } else {
            EXPECT_TRUE(h.reports.lines().isEmpty()) << h.reports.lines();
            EXPECT_EQ(Harness::tree(h.root()).filter(QStringLiteral(".quiven-")), QStringList{});
        }
        int onCard = 0;
        for (const Row& r : rows) {
            const bool there = QFileInfo::exists(r.path);
            EXPECT_EQ(h.row(1, r.path).value(QStringLiteral("isOnDAP")).toInt() == 1, there) << r.path;
            if (there) {
                EXPECT_EQ(Harness::read(r.path), Harness::read(r.source)) << r.path;
                ++onCard;
            }
        }
        EXPECT_EQ(h.ctx().syncState().numberChanged(), onCard);
        // Pulled, the albums not yet handed to a lane are left out.
        EXPECT_EQ(onCard < rows.size(), pulled) << onCard;
        const QList<int>& byTwin = h.drives->faults->changesByTwin;
        EXPECT_GT(byTwin.size() - byTwin.count(0), 1);
    }
}

// The card's own free space counts, however deep it is mounted: not the disk its folder is on.
TEST(Cards, MountedSeveralLevelsDeep) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true, QStringLiteral("deep/er/still/"));
    Card card(h.tc.home.path(), Card::exfat(QStringLiteral("CARD"), {}, 8));
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    ASSERT_GT(freeBytes(h.tc.home.path()), qint64(64) << 20);
    h.addRows(1, {{h.onCard(QStringLiteral("Music/big.mp3")), h.music(QStringLiteral("big.mp3"), 12 << 20),
                   12 << 20, 1},
                  {h.onCard(QStringLiteral("Music/small.mp3")), h.music(QStringLiteral("small.mp3"), 1 << 20),
                   1 << 20, 1}});
    h.copies();
    EXPECT_EQ(reported(h), QStringList{"Out of space"});
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/small.mp3"}));
}

// What the deletes and the folder removal must leave alone on a card.
TEST(Cards, DeletesAndEmptyFoldersLeaveTheRestAlone) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    Card card(h.tc.home.path());
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    for (const char* folder : {"Music/A/dir.mp3", "Music/E", "Music/F"})
        QDir().mkpath(h.onCard(QLatin1String(folder)));
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/del.mp3")), "delete me");
    Harness::writeFile(h.onCard(QStringLiteral("Music/A/keep.mp3")), "keep me");
    Harness::writeFile(h.onCard(QStringLiteral("Music/F/unknown.txt")), "not in the database");
    h.addRows(1, {{h.onCard(QStringLiteral("Music/A/DEL.mp3")), {}, 9, 0, 0, 1},
                  {h.onCard(QStringLiteral("Music/A/dir.mp3")), {}, 0, 0, 0, 1}});
    h.deletes();
    h.addRows(1, {{h.onCard(QStringLiteral("Music/E")), {}, 0, 0, 0, 1, 1},
                  {h.onCard(QStringLiteral("Music/F")), {}, 0, 0, 0, 1, 1}});
    h.db.inDatabase(1, [&](platform::SqliteConnection& c) {
        c.executeUpdate(QStringLiteral("delete from items where MustDelete = 1 and isDirectory = 0"));
    });
    h.folders();
    EXPECT_EQ(Harness::tree(h.root()), (QStringList{"Music/", "Music/A/", "Music/A/dir.mp3/",
                                                    "Music/A/keep.mp3", "Music/F/", "Music/F/unknown.txt"}));
    EXPECT_EQ(Harness::read(h.onCard(QStringLiteral("Music/A/keep.mp3"))), "keep me");
    EXPECT_EQ(h.ctx().syncState().numberDeleted(), 2);
}

// The library's own files on the card are out of reach of every change the loops make, whatever
// the rows say: none is deleted, moved away or written over, and the folder holding one stays; a
// file beside them that is no music of the library goes.
TEST(Cards, TheLibrarysOwnFilesAreNeverDeletedMovedOrWrittenOver) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    Card card(h.tc.home.path());
    ASSERT_TRUE(card.mount(h.root())) << card.error().toStdString();
    const QString a = h.onCard(QStringLiteral("Library/A/a.mp3"));
    const QString b = h.onCard(QStringLiteral("Library/B/b.mp3"));
    const QString c = h.onCard(QStringLiteral("Library/C/c.mp3"));
    const QString other = h.onCard(QStringLiteral("Library/A/notes.txt"));
    QDir().mkpath(h.onCard(QStringLiteral("Library/A")));
    QDir().mkpath(h.onCard(QStringLiteral("Library/B")));
    QDir().mkpath(h.onCard(QStringLiteral("Library/C")));
    Harness::writeFile(a, "song a");
    Harness::writeFile(b, "song b");
    Harness::writeFile(c, "song c");
    Harness::writeFile(other, "not music of the library");
    syncengine::LibraryFilesOnCards kept(
        [&] {
            return QStringList{a, b, c};
        },
        [&] { return QStringList{h.root()}; });
    ASSERT_EQ(kept.gather()->count, 3);
    // The card folds case: another spelling names the same file.
    EXPECT_TRUE(kept.contains(h.onCard(QStringLiteral("LIBRARY/a/A.MP3"))));
    EXPECT_FALSE(kept.contains(other));
    h.changes->setLibraryFilesOnCards(&kept);
    const QString source = h.music(QStringLiteral("Artist/Album/c.mp3"), 4000, 'n');
    h.addRows(1, {{a, QString(), 6, 0, 0, 1},
                  {other, QString(), 24, 0, 0, 1},
                  {h.onCard(QStringLiteral("Music/B/b.mp3")), b, 6, 0, 1},
                  {c, source, 4000, 1},
                  {h.onCard(QStringLiteral("Library/A")), QString(), 0, 0, 0, 1, 1}});
    h.moves();
    h.deletes();
    h.copies();
    h.folders();

    EXPECT_EQ(Harness::read(a), "song a");
    EXPECT_EQ(Harness::read(b), "song b");
    EXPECT_EQ(Harness::read(c), "song c");
    EXPECT_FALSE(Harness::exists(other));
    // Each refused change is an error of the sync: the move of b, the delete of a, the copy over
    // c; and so is each row that finds the other kind of entry at its path (the folder's row in
    // the file deletes, a's row in the folder removal), which stays as it is.
    EXPECT_EQ(h.reports.codes(), (QList<int>{EPERM, EPERM, EISDIR, EPERM, ENOTDIR})) << h.reports.lines();
}

// A large library's folders are looked at by several threads at once: every file of the library
// on the card is found wherever its folder falls among the others (folders on the card and on this
// system's disk alternate, so each share of them begins and ends beside one of each), one reached
// through a link on the disk too, and no file on the disk counts.
TEST(Cards, EveryFolderOfALargeLibraryIsLookedAt) {
    QUIVEN_REQUIRE_CARDS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString t = QFileInfo(dir.path()).canonicalFilePath();
    const QString root = t + QStringLiteral("/media/CARD");
    const QString disk = t + QStringLiteral("/disk");
    Card card(t, Card::tmpfs(QStringLiteral("CARD"), 16));
    ASSERT_TRUE(card.mount(root)) << card.error().toStdString();
    QStringList sources;
    for (int i = 0; i < 2400; ++i) {
        const QString folder = (i % 2 == 0 ? root : disk) + QStringLiteral("/Artist %1/Album %2").arg(i / 10).arg(i);
        ASSERT_TRUE(QDir().mkpath(folder));
        sources << folder + QStringLiteral("/track.mp3");
        Harness::writeFile(sources.last(), "x");
    }
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Linked/Album")));
    Harness::writeFile(root + QStringLiteral("/Linked/Album/track.mp3"), "x");
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/Linked"), disk + QStringLiteral("/ToCard")));
    sources << disk + QStringLiteral("/ToCard/Album/track.mp3");
    syncengine::LibraryFilesOnCards kept([&] { return sources; }, [&] { return QStringList{root}; });
    EXPECT_EQ(kept.gather()->count, 1201);
    for (qsizetype i = 0; i < sources.size(); ++i)
        EXPECT_EQ(kept.contains(sources.at(i)), i % 2 == 0 || i == 2400) << sources.at(i).toStdString();
}

// The kept files' folders are resolved level by level from the levels above: every answer is
// realpath(3)'s, through links to folders (absolute, relative, chained) at any level, links that
// lead nowhere, a file standing where a folder should be, and levels that are "." or "..". The
// folders are asked twice in an order that has children both before and after their parents.
TEST(Cards, RealFoldersAnswerAsRealpath) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString t = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(t + QStringLiteral("/real/Artist/Album")));
    ASSERT_TRUE(QDir().mkpath(t + QStringLiteral("/other/Deep")));
    Harness::writeFile(t + QStringLiteral("/real/Artist/file.mp3"), "x");
    ASSERT_TRUE(QFile::link(t + QStringLiteral("/real"), t + QStringLiteral("/abs")));
    ASSERT_EQ(::symlink("../other", QFile::encodeName(t + QStringLiteral("/real/rel")).constData()), 0);
    ASSERT_TRUE(QFile::link(t + QStringLiteral("/abs"), t + QStringLiteral("/chain")));
    ASSERT_TRUE(QFile::link(t + QStringLiteral("/nowhere"), t + QStringLiteral("/dangling")));
    ASSERT_TRUE(QFile::link(t + QStringLiteral("/real/Artist/file.mp3"), t + QStringLiteral("/tofile")));
    const QStringList folders{
        t + QStringLiteral("/real/Artist/Album"),
        t + QStringLiteral("/real/Artist"),
        t + QStringLiteral("/abs/Artist/Album"),
        t + QStringLiteral("/chain/Artist"),
        t + QStringLiteral("/real/rel/Deep"),
        t + QStringLiteral("/abs/rel"),
        t + QStringLiteral("/dangling"),
        t + QStringLiteral("/dangling/Album"),
        t + QStringLiteral("/missing/Album"),
        t + QStringLiteral("/real/Artist/file.mp3"),
        t + QStringLiteral("/real/Artist/file.mp3/Album"),
        t + QStringLiteral("/tofile"),
        t + QStringLiteral("/real/Artist/../Artist/Album"),
        t + QStringLiteral("/real/./Artist"),
        t + QStringLiteral("/real/Artist/"),
        t + QStringLiteral("//real//Artist"),
        QStringLiteral("/"),
        QStringLiteral("relative/folder"),
    };
    const auto realpathOf = [](const QString& folder) -> std::optional<QString> {
        char resolved[PATH_MAX];
        if (!::realpath(QFile::encodeName(folder).constData(), resolved))
            return std::nullopt;
        return QFile::decodeName(resolved);
    };
    // The cases must include links that realpath resolves elsewhere, or a plain join would pass.
    ASSERT_EQ(realpathOf(t + QStringLiteral("/chain/Artist")), t + QStringLiteral("/real/Artist"));
    ASSERT_EQ(realpathOf(t + QStringLiteral("/real/rel/Deep")), t + QStringLiteral("/other/Deep"));
    // A device given with an answer is the one stat(2) gives for it.
    const auto deviceOf = [](const std::optional<QString>& real) -> std::optional<quint64> {
        struct ::stat st {};
        if (!real || ::stat(QFile::encodeName(*real).constData(), &st) != 0)
            return std::nullopt;
        return quint64(st.st_dev);
    };
    syncengine::RealFolders reals;
    for (int round = 0; round < 2; ++round)
        for (const QString& folder : folders) {
            std::optional<quint64> device;
            const std::optional<QString> real = reals.of(folder, &device);
            EXPECT_EQ(real, realpathOf(folder)) << folder.toStdString() << " round " << round;
            if (device)
                EXPECT_EQ(device, deviceOf(real)) << folder.toStdString() << " round " << round;
            // A plain folder below plain levels comes with its device, also from what was kept.
            if (folder == t + QStringLiteral("/real/Artist/Album") || folder == t + QStringLiteral("/chain/Artist"))
                EXPECT_TRUE(device.has_value()) << folder.toStdString() << " round " << round;
        }
}
