// How the property-list writer treats text it cannot carry, and what it leaves on disk.

#include "platform/plist.h"
#include "platform/safefile.h"
#include "platform/userdefaults.h"
#include "support/smallfs.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <gtest/gtest.h>

#include <algorithm>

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
    // The file itself reached the disk before it took its name: while it was still a temporary
    // file in the folder (a name of its own, or none at all).
    const QString inFolder = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    const QString final = QFileInfo(path).canonicalFilePath();
    EXPECT_TRUE(std::any_of(g_flushed.cbegin(), g_flushed.cend(), [&](const QString& p) {
        return p.startsWith(inFolder) && p != final;
    })) << g_flushed.join(' ').toStdString();
}

namespace {
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}
} // namespace

// Every file the program keeps its settings and records in, written where the disk refuses the
// write: the writer says so, and the file from before stays as it was, byte for byte.
TEST(PlistWrite, AWriteTheDiskRefusesLeavesTheOldFileWhole) {
    QUIVEN_REQUIRE_MOUNTS();
    const QString longText(3000, QLatin1Char('x'));
    const struct {
        const char* file;
        QVariant before, after;
    } files[] = {
        {"com.kel-vor.Quiven.plist", QVariantMap{{QStringLiteral("cutoff"), 7}},
         QVariantMap{{QStringLiteral("cutoff"), 9}, {QStringLiteral("DAPDirectory"), longText}}},
        {"persistentsave.dat", QVariantMap{{QStringLiteral("totalSyncs"), qint64(3)}},
         QVariantMap{{QStringLiteral("totalSyncs"), qint64(4)}, {QStringLiteral("x"), longText}}},
        {"quivenDrives.dat",
         QVariantMap{{QStringLiteral("/media/u/CARD/quiven.dapname"), QStringLiteral("P")}},
         QVariantMap{{QStringLiteral("/media/u/CARD/quiven.sandbox"), longText.toUtf8()}}},
        {"Road Trip", QVariantList{QStringLiteral("Artist")},
         QVariantList{QStringLiteral("Album"), longText}},
        {"alldapconfigurations.dat", QVariantList{QStringLiteral("DefaultDigitalAudioPlayer")},
         QVariantList{QStringLiteral("DefaultDigitalAudioPlayer"), longText}},
    };
    const struct {
        const char* what;
        const char* reason;
        bool readOnly;
    } refusals[] = {{"full", "No space left on device", false}, {"read-only", "not writable", true}};
    for (const auto& refusal : refusals)
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(refusal.what) + " " + f.file);
            testsupport::TestHome home;
            testsupport::SmallFileSystem fs(home.path() + QStringLiteral("/store"));
            ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
            const QString path = fs.folder() + QLatin1Char('/') + QString::fromLatin1(f.file);
            ASSERT_TRUE(platform::writePlistFile(path, f.before));
            const QByteArray before = bytesOf(path);
            ASSERT_TRUE(refusal.readOnly ? fs.setReadOnly(true) : fs.fill()) << fs.error().toStdString();

            QString error;
            EXPECT_FALSE(platform::writePlistFile(path, f.after, &error));
            EXPECT_TRUE(error.contains(QLatin1String(refusal.reason))) << error.toStdString();
            EXPECT_EQ(bytesOf(path), before);
            EXPECT_EQ(platform::readPlistFile(path), f.before);
            // No temporary file left behind to take the space the next save needs.
            QStringList left = QDir(fs.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
            left.removeOne(QStringLiteral("filler"));
            EXPECT_EQ(left, QStringList{QString::fromLatin1(f.file)});
        }
}

// A damaged file is kept beside it before the program goes on without it, and a copy kept once is
// never replaced: the first damaged original stays when a second one comes.
TEST(PlistWrite, DamagedCopiesAreNumberedAndNeverReplaced) {
    testsupport::TestHome home;
    const QString path = home.path() + QStringLiteral("/com.kel-vor.Quiven.plist");
    auto put = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    const struct {
        QByteArray damaged;
        const char* keptAs;
    } steps[] = {
        {"<plist><dict><key>cutoff", ".damaged"},
        {"", ".damaged.2"},
        {"<plist><dict><key>cutoff", ".damaged"}, // the same bytes again: the copy kept before
        {QByteArrayLiteral("\x00\x01"
                           "binary"),
         ".damaged.3"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keptAs);
        put(step.damaged);
        QString error;
        EXPECT_EQ(platform::keepDamagedCopy(path, &error), path + QString::fromLatin1(step.keptAs))
            << error.toStdString();
        EXPECT_EQ(bytesOf(path), step.damaged); // the file itself is left as it is
    }
    EXPECT_EQ(bytesOf(path + ".damaged"), QByteArray("<plist><dict><key>cutoff"));
    EXPECT_EQ(bytesOf(path + ".damaged.2"), QByteArray());
    EXPECT_EQ(bytesOf(path + ".damaged.3"), QByteArrayLiteral("\x00\x01"
                                                              "binary"));
    EXPECT_FALSE(QFileInfo::exists(path + ".damaged.4"));
    EXPECT_TRUE(
        QDir(home.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty());
}
