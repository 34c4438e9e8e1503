// Writes that fail and files that are not databases: each is seen, counted per side and never
// mistaken for success.

#include "sidedbfixture.h"

#include "core/cardnames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

using namespace dbtest;

namespace {

enum class PrivateMounts { InChild, ChildDone, Unavailable };

// Runs the current test again as a child in a private mount namespace ("unshare -m"), where it may
// mount a file system of its own that nothing else sees and that goes with the child. In the child
// this answers InChild and the test goes on; in the parent it checks the child's outcome.
PrivateMounts rerunInPrivateMounts() {
    if (qEnvironmentVariableIsSet("QUIVEN_PRIVATE_MOUNTS"))
        return PrivateMounts::InChild;
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        return PrivateMounts::Unavailable;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUIVEN_PRIVATE_MOUNTS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(unshare, {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                          QStringLiteral("--"), QCoreApplication::applicationFilePath(), filter});
    child.waitForFinished(-1); // CTest's timeout bounds it
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
    return PrivateMounts::ChildDone;
}

// A small tmpfs over a folder, lazily unmounted when done (files may still be open on it).
struct SmallTmpfs {
    explicit SmallTmpfs(const QString& folder, const char* size) : path(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        mounted = ::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted)
            ::umount2(path.constData(), MNT_DETACH);
    }
    QByteArray path;
    bool mounted = false;
};

} // namespace

TEST_F(SideDbFixture, UpsertsOnAFullDiskAreEachCounted) {
    const PrivateMounts where = rerunInPrivateMounts();
    if (where == PrivateMounts::Unavailable) {
        if (qgetenv("CI") == "true")
            FAIL() << "needs root and unshare(1) for a private mount namespace";
        GTEST_SKIP() << "needs root and unshare(1) for a private mount namespace";
    }
    if (where == PrivateMounts::ChildDone)
        return;

    // Room for the side's files as they are made (each table and index a 16 KB page) and a little
    // more.
    SmallTmpfs disk(support(), "192k");
    ASSERT_TRUE(disk.mounted);
    freshSides();
    constexpr int kTracks = 2000;
    const QString padding(200, QLatin1Char('x'));
    for (int i = 0; i < kTracks; ++i) {
        const QString path =
            QStringLiteral("Music/Artist %1/Album/%2 %3.mp3").arg(i / 10).arg(i).arg(padding);
        db.insertItemFromiTunes(path, QStringLiteral("/music/") + path, path, qint64(4000000 + i),
                                qint64(4000000 + i), at(1000 + i), QString::number(i), 1, QByteArray(),
                                QStringLiteral("Track"), QStringLiteral("Artist"), QStringLiteral("Album"),
                                QStringLiteral("Quiven"), 0);
    }
    const qint64 stored = rowCount(1);
    const int failed = db.failureCount(1);
    EXPECT_GT(failed, 0);
    EXPECT_LT(stored, kTracks);
    // Every row that did not go in is one counted failure: none is lost unseen.
    EXPECT_EQ(stored + failed, kTracks);
    EXPECT_EQ(db.failureCount(2), 0);
}

TEST_F(SideDbFixture, RefusedWorkAndFailedStatementsCountPerSideUntilTheRebuild) {
    freshSides();
    db.closeDB(2);
    db.insertItemFromDap(QStringLiteral("Music/a.mp3"), qint64(1), at(1), 2, 0);
    EXPECT_EQ(db.failureCount(2), 1);
    EXPECT_EQ(db.zeroDatabase(2), false);
    EXPECT_EQ(db.failureCount(2), 2);

    // A statement that fails on an open side: the table is gone.
    ASSERT_TRUE(db.inDatabase(1, [](platform::SqliteConnection& c) {
        ASSERT_TRUE(c.executeUpdate(QStringLiteral("DROP TABLE items")));
    }));
    EXPECT_EQ(db.failureCount(1), 0);
    db.insertItemFromAdditional(QStringLiteral("Extra/b.mp3"), QStringLiteral("/extra/b.mp3"), qint64(2),
                                at(2), 1);
    ASSERT_TRUE(db.inDatabase(1, [&](platform::SqliteConnection& c) {
        db.setOnDap(QStringLiteral("Extra/b.mp3"), qint64(2), 1, c);
        db.setOffDap(QStringLiteral("Extra/b.mp3"), 1, c);
    }));
    EXPECT_EQ(db.failureCount(1), 3);
    EXPECT_EQ(db.failureCount(2), 2);

    db.deleteDB(); // the next sync's rebuild
    EXPECT_EQ(db.failureCount(1), 0);
    EXPECT_EQ(db.failureCount(2), 0);
}

TEST_F(SideDbFixture, AFileThatIsNotADatabaseDoesNotOpen) {
    LogCapture log;
    const QString path = db.databasePath(1);
    QDir().mkpath(support());
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    QByteArray bytes(4096, '\0');
    QRandomGenerator generator(22);
    for (char& b : bytes)
        b = char(generator.bounded(256));
    garbage.write(bytes);
    garbage.close();

    EXPECT_FALSE(db.openDB(1));
    EXPECT_FALSE(db.isOpen(1));
    EXPECT_TRUE(log.saw(QStringLiteral("Could not open left hand db.")));
    // The rebuild of a sync start replaces it with a real database.
    db.deleteDB();
    EXPECT_TRUE(db.openDB(1));
    EXPECT_EQ(rowCount(1), 0);
}

// Whose music each file of a card holds outlives the rebuild of the side's file at every sync
// start, names a place whose track changed since, is forgotten by a clean start, and a record
// that cannot be read is made afresh without failing the side.
TEST_F(SideDbFixture, TheRecordOfWhoseMusicAFileHoldsOutlivesTheRebuild) {
    const QString place = QStringLiteral("/card/Music/Abba/Gold/Waterloo.mp3");
    // A track's row at the place, as the scans leave it: on the card, of the size a copy writes.
    const auto rowFor = [&](const QString& source) {
        db.inDatabase(1, [&](platform::SqliteConnection& c) {
            ASSERT_TRUE(c.executeUpdate(
                QStringLiteral("insert or replace into items(key, filepath, sourceFile, UUID, DAPsize, OSXsize, isOnDAP) "
                               "values(?, ?, ?, 'A1', 5, 5, 1)"),
                {core::cardNameKey(place), place, source}));
        });
    };
    // Whether the record already says what keeping the side's files would write (set by each read).
    bool recorded = false;
    const auto otherOwners = [&] {
        QStringList out;
        db.inDatabase(1, [&](platform::SqliteConnection& c) {
            for (const auto& o : db.placesWithOtherOwner(1, c, &recorded))
                out << o.cardPath + QStringLiteral(" <- ") + o.source;
        });
        return out;
    };
    const auto record = [&](bool copied) {
        db.inDatabase(1, [&](platform::SqliteConnection& c) {
            if (copied)
                db.setOnDap(place, qint64(5), 1, c);
            else
                db.recordKeptOwners(1, c);
        });
    };

    freshSides();
    rowFor(QStringLiteral("/lib/ABBA/a.mp3"));
    // An empty record names no other track, and the file kept is still to be written to it.
    EXPECT_EQ(otherOwners(), QStringList());
    EXPECT_FALSE(recorded);
    record(true);
    freshSides(); // the next sync
    rowFor(QStringLiteral("/lib/Abba/b.mp3"));
    EXPECT_EQ(otherOwners(), QStringList{place + QStringLiteral(" <- /lib/Abba/b.mp3")});
    EXPECT_FALSE(recorded);
    // Kept once the marking found it holds this track's music: the next sync asks no more, and
    // finds nothing to write either.
    record(false);
    EXPECT_EQ(otherOwners(), QStringList());
    EXPECT_TRUE(recorded);
    freshSides();
    rowFor(QStringLiteral("/lib/Abba/b.mp3"));
    EXPECT_EQ(otherOwners(), QStringList());
    EXPECT_TRUE(recorded);
    // The same source under another persistent ID is no other music, but the record is behind.
    db.inDatabase(1, [&](platform::SqliteConnection& c) {
        ASSERT_TRUE(c.executeUpdate(QStringLiteral("update items set UUID='A2'")));
    });
    EXPECT_EQ(otherOwners(), QStringList());
    EXPECT_FALSE(recorded);
    record(false);
    EXPECT_EQ(otherOwners(), QStringList());
    EXPECT_TRUE(recorded);
    freshSides();
    rowFor(QStringLiteral("/lib/ABBA/a.mp3"));
    EXPECT_EQ(otherOwners().size(), 1);
    EXPECT_FALSE(recorded);
    // A file deleted takes its place out of the record.
    db.inDatabase(1, [&](platform::SqliteConnection& c) { db.setOffDap(place, 1, c); });
    rowFor(QStringLiteral("/lib/ABBA/a.mp3"));
    EXPECT_EQ(otherOwners(), QStringList());

    // A clean start forgets it.
    rowFor(QStringLiteral("/lib/Abba/b.mp3"));
    record(true);
    db.resetDBSilent();
    rowFor(QStringLiteral("/lib/ABBA/a.mp3"));
    EXPECT_EQ(otherOwners(), QStringList());

    // A record that is no database: made afresh, nothing counted against the side.
    db.closeDB(1);
    {
        QFile garbage(db.databasePath(1) + QStringLiteral("-owners"));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
        garbage.write(QByteArray(4096, '\x5a'));
    }
    LogCapture log;
    freshSides();
    EXPECT_TRUE(log.saw(QStringLiteral("The record of the card's files at")));
    EXPECT_EQ(db.failureCount(1), 0);
    rowFor(QStringLiteral("/lib/ABBA/a.mp3"));
    record(true);
    freshSides();
    rowFor(QStringLiteral("/lib/Abba/b.mp3"));
    EXPECT_EQ(otherOwners().size(), 1);
}
