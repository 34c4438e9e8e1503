// The drive keep-alive: which sides are unlocked, which roots get a poll file, and that nothing
// is written outside a mounted volume's root.
#include "platform/logging.h"
#include "player/keepalive.h"
#include "support/qtprint.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QStringList g_messages;
QMutex g_mutex;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) {
    QMutexLocker lock(&g_mutex);
    g_messages << msg;
}

// The arrays are indexed by side number, 1 and 2, so slot 0 stays unused. A root counts as a
// mounted volume only if the test lists it in mounted; by default none does.
class FakeDrives : public player::PlayerDrives {
public:
    QString dapMountedDrive(int side) override { return roots[side]; }
    int driveUnlockCount(int side) override { return counts[side]; }
    bool unlockSandboxDrive(int side) override {
        unlocked << side;
        // The raised count lets a second pass on the same object see the side as unlocked.
        ++counts[side];
        return true;
    }
    bool isMountedVolumeRoot(const QString& path) override { return mounted.contains(path); }

    QString roots[3];
    int counts[3] = {0, 0, 0};
    QList<int> unlocked;
    QStringList mounted;
};

struct Poll {
    QStringList createdLog;
    QStringList leftOver;
};

// The message handler and the debug switch are process-wide, so both are set just around the one
// call and put back before the results are gathered.
Poll poll(FakeDrives& drives, const QStringList& watch) {
    {
        QMutexLocker lock(&g_mutex);
        g_messages.clear();
    }
    platform::setDebugLogging(true);
    auto previous = qInstallMessageHandler(capture);
    player::DriveKeepAlive(drives).pollDAPToKeepAlive();
    qInstallMessageHandler(previous);
    platform::setDebugLogging(false);
    Poll p;
    QMutexLocker lock(&g_mutex);
    // Whatever a message carries before the wanted text is cut off: section() keeps what follows
    // it, such as " on drive 1", and the text is then put back in front.
    for (const QString& m : g_messages)
        if (m.contains(QStringLiteral("Poll file created")))
            p.createdLog << m.section(QStringLiteral("Poll file created"), 1)
                                .prepend(QStringLiteral("Poll file created"));
    // exists() follows links and is false for a dangling one, hence the separate link test.
    for (const QString& f : watch)
        if (QFileInfo::exists(f) || QFileInfo(f).isSymLink())
            p.leftOver << f;
    return p;
}

} // namespace

TEST(DriveKeepAlive, PollsMountedRootsAndUnlocksOnlyLockedSides) {
    QTemporaryDir dir;
    const QString card1 = dir.path() + QStringLiteral("/CARD1"),
                  card2 = dir.path() + QStringLiteral("/CARD2");
    QDir().mkpath(card1);
    QDir().mkpath(card2);
    const QStringList files{card1 + QStringLiteral("/poll1.txt"), card2 + QStringLiteral("/poll2.txt")};
    struct Row {
        const char* name;
        int count1, count2;
        bool missing2;
        QList<int> unlocks;
        QStringList created;
    };
    const Row rows[] = {
        {"both unlocked", 1, 1, false, {}, {"Poll file created on drive 1", "Poll file created on drive 2"}},
        {"side 2 locked", 2, 0, false, {2}, {"Poll file created on drive 1", "Poll file created on drive 2"}},
        {"both locked, drive 2 gone", 0, 0, true, {1, 2}, {"Poll file created on drive 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDrives drives;
        drives.roots[1] = card1;
        // This root is not in the mounted list, so drive 2 gets no file, yet side 2 is still
        // unlocked because its count is 0.
        drives.roots[2] = row.missing2 ? QStringLiteral("ERROR") : card2;
        drives.counts[1] = row.count1;
        drives.counts[2] = row.count2;
        drives.mounted = {card1, card2};
        QFile existing(files[0]); // an old poll file is replaced and removed like a new one
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("old");
        existing.close();
        const Poll p = poll(drives, files);
        EXPECT_EQ(drives.unlocked, row.unlocks);
        EXPECT_EQ(p.createdLog, row.created);
        EXPECT_TRUE(p.leftOver.isEmpty()) << p.leftOver.join(',').toStdString();
    }
}

TEST(DriveKeepAlive, NeverWritesOutsideAMountedVolumeRoot) {
    QTemporaryDir dir;
    const QString work = dir.path() + QStringLiteral("/work"), folder = dir.path() + QStringLiteral("/plain");
    QDir().mkpath(work);
    QDir().mkpath(folder);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work); // where a relative root would land

    FakeDrives drives;
    drives.roots[1] = QStringLiteral("Internal shared storage"); // an MTP storage name
    drives.roots[2] = folder;                                    // a folder, but not a mount point
    const QStringList watch{work + QStringLiteral("/Internal shared storage/poll1.txt"),
                            folder + QStringLiteral("/poll2.txt")};
    Poll p = poll(drives, watch);
    EXPECT_TRUE(p.createdLog.isEmpty());
    // Both counts start at 0, and unlocking does not depend on the root being usable.
    EXPECT_EQ(drives.unlocked, (QList<int>{1, 2}));
    EXPECT_TRUE(QDir(work).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // A poll file that is a link: the file it points to is left alone.
    const QString target = dir.path() + QStringLiteral("/outside.txt");
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep me");
    t.close();
    ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/poll2.txt")));
    // The folder now passes the mount check, so the link itself is the only reason left to create
    // nothing.
    drives.mounted = {folder};
    p = poll(drives, watch);
    EXPECT_TRUE(p.createdLog.isEmpty());
    QFile check(target);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("keep me"));
    QDir::setCurrent(previous);
}

// A path that does not exist must give false, just as an ordinary folder does.
TEST(DriveKeepAlive, MountPointsAreToldFromFolders) {
    QTemporaryDir dir;
    EXPECT_TRUE(player::isMountPoint(QStringLiteral("/")));
    EXPECT_TRUE(player::isMountPoint(QStringLiteral("/proc")));
    EXPECT_FALSE(player::isMountPoint(dir.path()));
    EXPECT_FALSE(player::isMountPoint(dir.path() + QStringLiteral("/missing")));
}
