// How the property-list writer treats text it cannot carry, and what it leaves on disk.

#include "platform/plist.h"
#include "platform/userdefaults.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

// Every fsync of this test program passes through here and is recorded by the path it flushed,
// then done for real.
namespace {
QStringList g_flushed;
QMutex g_flushedMutex;
} // namespace

extern "C" int fsync(int fd) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0) {
        QMutexLocker lock(&g_flushedMutex);
        g_flushed << QString::fromLocal8Bit(target, int(n));
    }
    return int(::syscall(SYS_fsync, fd));
}

TEST(PlistWrite, TextAPropertyListCannotCarryIsRefusedAndTheOldFileStays) {
    testsupport::TestHome home;
    const QString path = home.path() + QStringLiteral("/counters.plist");
    ASSERT_TRUE(platform::writePlistFile(path, QVariantMap{{QStringLiteral("a"), QStringLiteral("old")}}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    const struct {
        const char* what;
        QVariant value;
    } cases[] = {
        {"escape in a key", QVariantMap{{QStringLiteral("CARD\x1b"
                                                        "1"),
                                         QStringLiteral("x")}}},
        {"U+0001 in a text", QVariantMap{{QStringLiteral("a"), QStringLiteral("x\u0001y")}}},
        {"U+001F deep in a list",
         QVariantMap{{QStringLiteral("a"),
                      QVariantList{QVariantMap{{QStringLiteral("b"), QStringLiteral("\x1f")}}}}}},
        {"U+FFFE", QVariantMap{{QStringLiteral("a"), QString(QChar(0xFFFE))}}},
        {"U+FFFF in a key", QVariantMap{{QString(QChar(0xFFFF)), qint64(1)}}},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(platform::writePlistFile(path, c.value, &error)) << c.what;
        EXPECT_TRUE(error.contains(QStringLiteral("cannot carry"))) << c.what << " " << error.toStdString();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before) << c.what;
        f.close();
    }
    // Tab, line feed and carriage return are text like any other.
    const QVariantMap fine{{QStringLiteral("a"), QStringLiteral("t\tl\nc\r.")}};
    ASSERT_TRUE(platform::writePlistFile(path, fine));
    EXPECT_EQ(platform::readPlistFile(path), QVariant(fine));
}

TEST(PlistWrite, SettingsKeepRefusedKeysOutOfMemoryAndLaterWritesWork) {
    testsupport::TestHome home;
    platform::UserDefaults d(home.locations().userDefaultsFile());
    ASSERT_TRUE(d.setValue(QStringLiteral("kept"), qint64(1)));
    EXPECT_FALSE(d.setValue(QStringLiteral("bookmark_CARD\x1b"
                                           "1"),
                            QByteArray("blob")));
    EXPECT_FALSE(d.lastError().isEmpty());
    EXPECT_FALSE(d.apply({{QStringLiteral("n"), QStringLiteral("\u0002")}}));
    EXPECT_FALSE(d.contains(QStringLiteral("bookmark_CARD\x1b"
                                           "1")));
    EXPECT_FALSE(d.contains(QStringLiteral("n")));
    EXPECT_TRUE(d.setValue(QStringLiteral("later"), qint64(2)));
    const QVariantMap stored = platform::UserDefaults(d.path()).dictionaryRepresentation();
    EXPECT_EQ(stored,
              (QVariantMap{{QStringLiteral("kept"), qint64(1)}, {QStringLiteral("later"), qint64(2)}}));
}

TEST(PlistWrite, TheFolderIsFlushedAfterTheRename) {
    testsupport::TestHome home;
    const QString folder = home.path() + QStringLiteral("/config");
    const QString path = folder + QStringLiteral("/com.kel-vor.Quiven.plist");
    {
        QMutexLocker lock(&g_flushedMutex);
        g_flushed.clear();
    }
    ASSERT_TRUE(platform::writePlistFile(path, QVariantMap{{QStringLiteral("a"), true}}));
    QMutexLocker lock(&g_flushedMutex);
    EXPECT_TRUE(g_flushed.contains(QFileInfo(folder).canonicalFilePath()))
        << g_flushed.join(' ').toStdString();
}
