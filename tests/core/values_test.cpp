/*
 * Checks the code that turns values into text or stored data and back: digests, URL encoding,
 * sizes, bookmarks, format strings, property lists and the settings file. Many tests are tables of
 * inputs with the exact result expected. Those that touch the disk work below a TestHome of their
 * own, and the settings tests open the same path with a new UserDefaults to see what really
 * reached the file. CountingAccess takes the place of the system's access calls so that
 * BookmarkList's starts and stops can be compared.
 */
#include "core/bookmarks.h"
#include "core/helpers.h"
#include "platform/bookmarkdata.h"
#include "platform/format.h"
#include "platform/plist.h"
#include "platform/userdefaults.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

TEST(Helpers, Md5Forms) {
    struct Case {
        QString text, shortForm, mid, longForm;
    };
    const QString withZero = QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
    // All three forms come from one digest. The middle form takes every second byte of the long
    // one, beginning with the second: 90 01 50 98 3C D2 4F B0 gives 01 98 D2 B0. The short form is
    // a minus sign and the first four bytes of the middle form.
    const Case cases[] = {
        {QStringLiteral("abc"), QStringLiteral("-0198D2B0"), QStringLiteral("0198D2B0967DE172"),
         QStringLiteral("900150983CD24FB0D6963F7D28E17F72")},
        {QString(), QStringLiteral("-1DD90004"), QStringLiteral("1DD900048098F87E"),
         QStringLiteral("D41D8CD98F00B204E9800998ECF8427E")},
        // Only the bytes before a zero character count.
        {withZero, QStringLiteral("-0198D2B0"), QStringLiteral("0198D2B0967DE172"),
         QStringLiteral("900150983CD24FB0D6963F7D28E17F72")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::MD5ShortString(c.text), c.shortForm);
        EXPECT_EQ(core::MD5String(c.text), c.mid);
        EXPECT_EQ(core::MD5LongString(c.text), c.longForm);
    }
}

TEST(Helpers, UrlEncoding) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("plain.text-_~09AZaz"), QStringLiteral("plain.text-_~09AZaz")},
        {QStringLiteral(" "), QStringLiteral("+")},
        {QStringLiteral("a b&c"), QStringLiteral("a+b%26c")},
        {QStringLiteral("\u00e9"), QStringLiteral("%C3%A9")},
        {QStringLiteral("a/b?c=d"), QStringLiteral("a%2Fb%3Fc%3Dd")},
        {QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"), QStringLiteral("ab")},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(core::urlencode(in), out) << in.toStdString();
        EXPECT_EQ(core::urlEncode(in), out);
    }
}

TEST(Helpers, IsNilOrEmpty) {
    EXPECT_TRUE(core::isNilOrEmpty(QVariant()));
    EXPECT_TRUE(core::isNilOrEmpty(QVariant(QString(""))));
    // Blanks are not trimmed, so a single space counts as content.
    EXPECT_FALSE(core::isNilOrEmpty(QVariant(QStringLiteral(" "))));
    // A number is never empty, not even zero; only a missing value or an empty string is.
    EXPECT_FALSE(core::isNilOrEmpty(QVariant(0)));
}

TEST(Helpers, SizeAsString) {
    // The count is divided by 1024 while it is greater than 1024, at most as many times as the
    // second value says, and fractions are cut off. So 1024 stays in bytes, 1025 becomes 01 KB,
    // and 1536 is 01 KB as well. 3000000000 goes to 2929687, 2861 and then 2, hence 02 GB, but
    // with a limit of two steps it stops at 2861 MB.
    const std::tuple<quint64, int, QString> cases[] = {
        {0, 10, QStringLiteral("00 bytes")},
        {1023, 10, QStringLiteral("1023 bytes")},
        {1024, 10, QStringLiteral("1024 bytes")},
        {1025, 10, QStringLiteral("01 KB")},
        {1536, 10, QStringLiteral("01 KB")},
        {1048576, 10, QStringLiteral("1024 KB")},
        {3000000000ull, 10, QStringLiteral("02 GB")},
        {3000000000ull, 2, QStringLiteral("2861 MB")},
        // Past the last unit the count stays in TB instead of reading beyond the unit list.
        {18446744073709551615ull, 10, QStringLiteral("16777215 TB")},
    };
    for (const auto& [count, max, text] : cases)
        EXPECT_EQ(core::sizeAsString(count, max), text) << count;
    // Without a second argument the result is the same as with 10.
    EXPECT_EQ(core::sizeAsString(1536), QStringLiteral("01 KB"));
}

TEST(Helpers, CacheFoldersAndDocumentsFiles) {
    testsupport::TestHome home;
    const platform::Locations loc = home.locations();
    core::CacheFolders folders(loc);
    // The locations end in a slash, so a file name can be appended directly.
    EXPECT_EQ(folders.tempArtLocation(), home.path() + "/.cache/com.kel-vor.Quiven/albumart/");
    EXPECT_EQ(folders.tempPlaylistLocation(), home.path() + "/.cache/com.kel-vor.Quiven/playlists/");
    // Not every cache folder exists after construction: this one is absent while the script data
    // folder is there. Code that writes here cannot count on the folder.
    EXPECT_FALSE(QFileInfo::exists(folders.tempCompressDataLocation()));
    EXPECT_TRUE(QFileInfo(folders.tempScriptdataLocation()).isDir());

    EXPECT_TRUE(folders.createFileWithName(QStringLiteral("report.txt")));
    EXPECT_TRUE(QFileInfo::exists(loc.documents() + "/report.txt"));
    EXPECT_TRUE(folders.deleteFileWithName(QStringLiteral("report.txt")));
    // Deleting a file that is already gone is reported as a failure.
    EXPECT_FALSE(folders.deleteFileWithName(QStringLiteral("report.txt")));
    // Names that could reach outside Documents are refused and touch nothing.
    QFile outside(home.path() + "/victim.txt");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("keep");
    outside.close();
    for (const QString& bad :
         {QStringLiteral("../victim.txt"), QStringLiteral("a/b"), QStringLiteral(".."), QString()}) {
        EXPECT_FALSE(folders.createFileWithName(bad)) << bad.toStdString();
        EXPECT_FALSE(folders.deleteFileWithName(bad)) << bad.toStdString();
    }
    // Still the four bytes of "keep": neither emptied by a create nor removed by a delete, as the
    // size of a missing file would be 0.
    EXPECT_EQ(QFileInfo(home.path() + "/victim.txt").size(), 4);
}

namespace {
// Notes each call and answers as told. A start is noted before the answer, so starts counts
// attempts, refused ones included.
class CountingAccess : public core::ScopedAccessProvider {
public:
    bool startAccessing(const QUrl& url) override {
        starts << url;
        return !refuse;
    }
    void stopAccessing(const QUrl& url) override { stops << url; }
    QList<QUrl> starts, stops;
    bool refuse = false;
};
} // namespace

TEST(BookmarkList, CountsAccessPerLocation) {
    CountingAccess access;
    // The first argument turns the counting on; with false, as in the next test, the provider is
    // not asked at all.
    core::BookmarkList list(true, access, nullptr);
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/music/a"));
    const QUrl sameA = QUrl(QStringLiteral("file:///music/./a"));
    ASSERT_NE(a, sameA); // different objects, same location

    EXPECT_TRUE(list.unlockBookmark(a));
    // The second unlock adds an entry but starts nothing, since the location is already open.
    EXPECT_TRUE(list.unlockBookmark(sameA));
    EXPECT_EQ(access.starts.size(), 1);
    EXPECT_TRUE(list.quivenLockBookmark(sameA)); // removed by location, not by identical text
    // One of the two entries is left, so access must go on; only removing the last one stops it.
    EXPECT_TRUE(access.stops.isEmpty());
    EXPECT_EQ(list.openCount(), 1);
    EXPECT_TRUE(list.quivenLockBookmark(a));
    EXPECT_EQ(access.stops.size(), 1);
    EXPECT_EQ(list.openCount(), 0);

    // A lock without a matching unlock fails and stops nothing, which keeps starts and stops in
    // balance.
    EXPECT_FALSE(list.quivenLockBookmark(a)); // never unlocked now
    EXPECT_EQ(access.stops.size(), 1);

    access.refuse = true;
    EXPECT_FALSE(list.unlockBookmark(QUrl::fromLocalFile(QStringLiteral("/denied"))));
    // A refused start leaves no entry behind; otherwise a later lock would stop an access that
    // never began.
    EXPECT_EQ(list.openCount(), 0);
    access.refuse = false;

    for (int i = 0; i < 3; ++i)
        list.unlockBookmark(a);
    EXPECT_TRUE(list.lockAllBookmarks());
    // One stop from the first half of the test and one for the three entries here, which shared a
    // single start.
    EXPECT_EQ(access.stops.size(), 2); // once for the three entries
    EXPECT_EQ(list.openCount(), 0);
    // An empty address is refused here, although the same call succeeds outside the sandbox.
    EXPECT_FALSE(list.unlockBookmark(QUrl()));
}

TEST(BookmarkList, OutsideTheSandboxEverythingSucceeds) {
    CountingAccess access;
    core::BookmarkList list(false, access, nullptr);
    EXPECT_TRUE(list.unlockBookmark(QUrl()));
    EXPECT_TRUE(list.quivenLockBookmark(QUrl::fromLocalFile(QStringLiteral("/x"))));
    EXPECT_TRUE(list.lockAllBookmarks());
    EXPECT_TRUE(access.starts.isEmpty());
}

// A bookmark holds the cleaned form of the path it was made from, whatever form that path had,
// and is made only for a file or folder that exists.
TEST(BookmarkData, HoldsTheCleanedPathOfWhatExists) {
    testsupport::TestHome home;
    const QString root = home.path();
    // Folder names that merely begin with dots: cleaning must keep .b and ..c and resolve only the
    // exact parts . and .. in a path.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a/.b/..c")));
    const QString paths[] = {
        QStringLiteral("/"),
        root + QStringLiteral("/a"),
        root + QStringLiteral("/a/"),
        root + QStringLiteral("//a"),
        root + QStringLiteral("/./a"),
        root + QStringLiteral("/a/.b/..c"),
        root + QStringLiteral("/a/.b/..c/.."),
        root + QStringLiteral("/a/.b/../.b/."),
        root + QStringLiteral("/x/../a"),
    };
    for (const QString& path : paths) {
        const auto data = platform::makeBookmarkData(path);
        ASSERT_TRUE(data) << path.toStdString();
        const auto contents = platform::readBookmarkData(*data);
        ASSERT_TRUE(contents) << path.toStdString();
        // For example, /a/.b/..c/.. below the root gives /a/.b. The path through /x works although
        // no such folder exists, so it is cleaned as text before the file system is asked. The
        // bare / must stay as it is.
        EXPECT_EQ(contents->path, QDir::cleanPath(path)) << path.toStdString();
    }
    QString error;
    EXPECT_FALSE(platform::makeBookmarkData(root + QStringLiteral("/missing"), &error));
    EXPECT_FALSE(error.isEmpty());
    // The part before the zero character names an existing folder, so a path cut off there would
    // wrongly be accepted.
    EXPECT_FALSE(platform::makeBookmarkData(root + QStringLiteral("/a") + QChar(0) + QStringLiteral("x")));
    // The folder exists below the test's root, but this relative spelling of it makes no bookmark.
    EXPECT_FALSE(platform::makeBookmarkData(QStringLiteral("a/.b")));
}

TEST(Formatter, Conversions) {
    using platform::fmt;
    // The privacy note in braces is skipped, so %{public}@ acts like %@.
    EXPECT_EQ(fmt(QStringLiteral("%@ and %{public}@"), QStringLiteral("a"), QStringLiteral("b")),
              QStringLiteral("a and b"));
    // 1 shifted by 40 does not fit in 32 bits, so a conversion that narrows the value would show.
    EXPECT_EQ(fmt(QStringLiteral("%d/%ld/%lld"), 1, qint64(-2), qint64(1) << 40),
              QStringLiteral("1/-2/1099511627776"));
    // 96.6 is rounded to 97, not cut off, the doubled percent sign gives one, and the precision of
    // 2 pads 3 to 03.
    EXPECT_EQ(fmt(QStringLiteral("%0.0f%% %0.2llu"), 96.6, quint64(3)), QStringLiteral("97% 03"));
    EXPECT_EQ(fmt(QStringLiteral("%@"), QVariant()), QStringLiteral("(null)"));
    // Inserted text is not scanned again: marks inside the arguments come out as they went in.
    EXPECT_EQ(fmt(QStringLiteral("%@ %@"), QStringLiteral("%@"), QStringLiteral("%1")),
              QStringLiteral("%@ %1"));
    EXPECT_EQ(fmt(QStringLiteral("%02d:%02d"), 5, 7), QStringLiteral("05:07"));
    // A percent sign with nothing after it is kept as text.
    EXPECT_EQ(fmt(QStringLiteral("tail %")), QStringLiteral("tail %"));
}

TEST(UserDefaults, RoundTripsEveryTypeAndKeysAsGiven) {
    testsupport::TestHome home;
    const QString path = home.locations().userDefaultsFile();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1, Qt::UTC);
    const QVariantMap dict{{QStringLiteral("n"), qint64(1)}, {QStringLiteral("s"), QStringLiteral("x")}};
    // The values are picked to be hard to store: markup characters, a character beyond 16 bits,
    // bytes that are not text, an empty list inside a list. The \r matters because an XML reader
    // turns a bare \r\n into \n, so it survives only if it is written escaped. Keys with slashes,
    // blanks and dots must come back unchanged and not be split into groups.
    const QVariantMap values{
        {QStringLiteral("flag"), true},
        {QStringLiteral("off"), false},
        {QStringLiteral("big"), qint64(1) << 53},
        {QStringLiteral("neg"), qint64(-7)},
        {QStringLiteral("ratio"), 0.25},
        {QStringLiteral("text"), QStringLiteral("a<b>&\"c\" \u00e9\U0001F3B5 line\r\nend")},
        {QStringLiteral("date"), when},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("array"), QVariantList{qint64(1), QStringLiteral("two"), QVariantList{}}},
        {QStringLiteral("dict"), dict},
        {QStringLiteral("bookmark_/media/tester/CARD 1"), QStringLiteral("slash key")},
        {QStringLiteral("Car.cutoff"), qint64(13)},
    };
    {
        platform::UserDefaults d(path);
        EXPECT_TRUE(d.apply(values));
    }
    platform::UserDefaults again(path);
    const QVariantMap read = again.dictionaryRepresentation();
    // Compares the complete key lists, which are sorted in both maps, so an added key fails as
    // well as a lost one.
    ASSERT_EQ(read.keys(), values.keys());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        EXPECT_EQ(read.value(it.key()), it.value()) << it.key().toStdString();
    // The types are checked separately because comparing variants converts between numeric types:
    // a true that came back as 1 would still have passed above.
    EXPECT_EQ(read.value("flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(read.value("big").typeId(), QMetaType::LongLong);
    EXPECT_EQ(read.value("date").toDateTime(), when);

    EXPECT_TRUE(again.remove(QStringLiteral("flag")));
    // A new object reads the file again, which shows that the removal was stored and not just made
    // in memory.
    EXPECT_FALSE(platform::UserDefaults(path).contains(QStringLiteral("flag")));
    EXPECT_TRUE(again.removeDomain());
    EXPECT_TRUE(platform::UserDefaults(path).dictionaryRepresentation().isEmpty());
}

TEST(UserDefaults, DamagedFileIsKeptAsideNotLost) {
    testsupport::TestHome home;
    const QString path = home.locations().userDefaultsFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Breaks off in the middle of a value, like a write that was interrupted.
    f.write("<plist><dict><key>a</key><string>unfinished");
    f.close();
    platform::UserDefaults d(path);
    // The damaged content is not used in part: the settings start out empty, and the old file
    // stays beside them under another name.
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
    EXPECT_TRUE(QFile::exists(path + ".damaged"));
}

TEST(UserDefaults, WritersOfOneFileEachApplyOnlyTheirOwnChanges) {
    testsupport::TestHome home;
    const QString path = home.locations().userDefaultsFile();
    ASSERT_TRUE(
        platform::UserDefaults(path).apply({{QStringLiteral("cutoff"), 13}, {QStringLiteral("old"), 1}}));
    // Two holders that read the file at the same time, as two processes would.
    platform::UserDefaults a(path), b(path);
    EXPECT_TRUE(a.setValue(QStringLiteral("BMDB/home/u/Music"), QByteArray("grant")));
    // b read old as 1 and gives 1 again, so its only change is cutoff, from 13 to 5.
    EXPECT_TRUE(b.apply({{QStringLiteral("cutoff"), 5}, {QStringLiteral("old"), 1}}));
    // a still holds cutoff 13 as it read it: writing its whole set leaves b's change alone.
    EXPECT_TRUE(a.apply({{QStringLiteral("cutoff"), qint64(13)}, {QStringLiteral("new"), true}}));
    EXPECT_TRUE(b.remove(QStringLiteral("old")));
    // One change of each kind has survived: the first key set by a, the cutoff set by b, the key
    // new from a's second call, and the removal of old.
    EXPECT_EQ(platform::UserDefaults(path).dictionaryRepresentation(),
              (QVariantMap{{QStringLiteral("BMDB/home/u/Music"), QByteArray("grant")},
                           {QStringLiteral("cutoff"), qint64(5)},
                           {QStringLiteral("new"), true}}));

    // Writers on two threads, each with a file of its own open: the lock keeps every key.
    auto writeMany = [&path](const QString& prefix) {
        // Every thread has its own object, so nothing in memory protects them from each other.
        // Each of the 300 calls has to merge into the file as it is at that moment; a write based
        // on an older reading would drop keys of the other thread.
        platform::UserDefaults d(path);
        for (int i = 0; i < 150; ++i)
            d.setValue(prefix + QString::number(i), i);
    };
    std::thread one(writeMany, QStringLiteral("one"));
    std::thread two(writeMany, QStringLiteral("two"));
    one.join();
    two.join();
    const QVariantMap all = platform::UserDefaults(path).dictionaryRepresentation();
    for (int i = 0; i < 150; ++i) {
        EXPECT_TRUE(all.contains(QStringLiteral("one%1").arg(i))) << i;
        EXPECT_TRUE(all.contains(QStringLiteral("two%1").arg(i))) << i;
    }
    // The 300 writes of other keys must not have changed this one either.
    EXPECT_EQ(all.value(QStringLiteral("cutoff")).toLongLong(), 5);
}

TEST(Plist, RefusesExternalEntities) {
    const QByteArray hostile =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
        "<plist><dict><key>a</key><string>&x;</string></dict></plist>";
    QString error;
    auto v = platform::fromXmlPlist(hostile, &error);
    // Two outcomes pass: the text is refused, or it is read without the named file's content in
    // the value.
    if (v) {
        EXPECT_FALSE(v->toMap().value("a").toString().contains("root:"));
    }
}

TEST(Plist, DeepNestingIsAnErrorNotACrash) {
    // A damaged settings file must be set aside, not take the program down with it.
    const auto nested = [](int depth) {
        return "<plist>" + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) +
               "</plist>";
    };
    // Ordinary depth must still be read; the limit lies somewhere between 200 and 200000.
    EXPECT_TRUE(platform::fromXmlPlist(nested(200)).has_value());
    QString error;
    EXPECT_FALSE(platform::fromXmlPlist(nested(200000), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("nested too deeply"))) << error.toStdString();

    testsupport::TestHome home;
    const QString path = home.locations().userDefaultsFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The same text as a settings file: the parser's error has to lead to the same handling as a
    // file that breaks off, with empty settings and the old file kept.
    f.write(nested(200000));
    f.close();
    platform::UserDefaults d(path);
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
    EXPECT_TRUE(QFile::exists(path + ".damaged"));
}
