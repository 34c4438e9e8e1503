// The free-space record of a card and the question whether the cards' free space moved since.
#include "scanfixture.h"

#include <sys/statvfs.h>

using namespace scantest;
using syncengine::StepOutcome;
using testsupport::Card;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Counts the blocks open to unprivileged users, f_bavail rather than f_bfree, in units of
// f_frsize. A path that can't be queried gives -1.
qint64 freeBytes(const QString& path) {
    struct statvfs fs = {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

} // namespace

// Cutoff picks the cards compared: the rows with 13 look at both, those with 26 at card 1 alone,
// those with 0 at card 2 alone.
TEST(FreeSpace, ChangedSinceTheRecord) {
    QUIVEN_REQUIRE_CARDS();
    // The record is set so many MiB away from what each card has free now; none: no record.
    struct Case {
        int cutoff;
        std::optional<int> away1, away2;
        bool changed;
        const char* logged;
    };
    const char* const d1 = "so we will do a deep scan: D1 was ";
    const char* const d2 = "so we will do a deep scan: D2 was ";
    const char* const similar = "The DAP drive free space is similar than last time";
    // A positive away puts the record above what is free now, a negative one below: away1 = 3
    // stores now1 + 3145728, so the card seems to have lost 3 MiB. A difference of 3 counts in
    // both directions, one of 2 in neither.
    const Case cases[] = {
        {13, std::nullopt, std::nullopt, false,
         "Saved drive free space is nil, so returnign FALSE for changes"},
        {13, 3, 0, true, d1},       // card 1 has 3 MiB less than recorded
        {13, 2, 0, false, similar}, // 2 MiB counts as no change
        {13, -2, 2, false, similar},
        {13, 0, -3, true, d2},
        {13, 0, std::nullopt, true, d2}, // no record of card 2 counts as 0 bytes
        {26, 0, 3, false, nullptr},      // card 2 is not looked at
        {26, -3, 0, true, d1},
        {0, 3, 0, false, nullptr}, // card 1 is not looked at
        {0, 0, 3, true, d2},
    };
    ScanFixture f;
    Card one(f.tc.home.path(), Card::tmpfs("ONE"));
    Card two(f.tc.home.path(), Card::tmpfs("TWO", 16));
    ASSERT_TRUE(one.mount(f.media + "ONE")) << one.error().toStdString();
    ASSERT_TRUE(two.mount(f.media + "TWO")) << two.error().toStdString();
    // Written before the free space is measured; a later write to the card would shift each
    // distance by its size.
    writeFile(one.mountPoint() + "/some.mp3", QByteArray(1234567, 's'));
    f.settings().set(core::keys::Card1DriveName, "ONE");
    f.settings().set(core::keys::Card2DriveName, "TWO");
    const qint64 now1 = freeBytes(one.mountPoint());
    const qint64 now2 = freeBytes(two.mountPoint());
    ASSERT_GT(now1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cutoff " << c.cutoff << " away " << c.away1.value_or(-99) << " "
                                        << c.away2.value_or(-99));
        testsupport::LogCapture log;
        f.settings().set(core::keys::Cutoff, c.cutoff);
        // Both keys are set or cleared on each pass because the rows share one fixture. Without
        // the clear, the row lacking a card 2 record would still hold the -3 MiB record of the row
        // before it.
        for (const auto& [key, now, away] : {std::tuple{core::keys::Disk1Free, now1, c.away1},
                                             std::tuple{core::keys::Disk2Free, now2, c.away2}}) {
            if (away)
                f.settings().set(key, now + *away * kMiB);
            else
                f.settings().clear(key);
        }
        EXPECT_EQ(f.finish->checkDAPFreeSizeChanged(), c.changed);
        if (c.logged) {
            EXPECT_TRUE(log.saw(c.logged));
        }
        // Silence shows that the other card's 3 MiB was not compared at all; a comparison that
        // found no change would log the "similar" line, which contains "free space".
        if (!c.changed && !c.logged) {
            EXPECT_FALSE(log.saw("free space"));
        }
    }
}

TEST(FreeSpace, TheRecordOfACard) {
    QUIVEN_REQUIRE_CARDS();
    ScanFixture f;
    Card card(f.tc.home.path(), Card::exfat("CARD", {}, 16));
    ASSERT_TRUE(card.mount(f.media + "CARD")) << card.error().toStdString();
    writeFile(card.mountPoint() + "/a.mp3", QByteArray(500000, 'a'));
    f.settings().set(core::keys::Card2DriveName, "CARD");
    // A marker no measurement would plausibly give: it shows that saving side 2 leaves side 1's
    // record alone, and later that the failed save for side 1 does too.
    f.settings().set(core::keys::Disk1Free, 77);

    // onWorker returns only after the work and what it handed to the main thread have run, so the
    // settings can be read straight away.
    EXPECT_TRUE(f.onWorker([&] { return f.finish->saveDriveSize(card.mountPoint(), 2); }).isDone());
    EXPECT_EQ(f.settings().value(core::keys::Disk2Free).toLongLong(), freeBytes(card.mountPoint()));
    EXPECT_EQ(f.ctx().defaults().value("disk2Free").toLongLong(), freeBytes(card.mountPoint())); // saved
    EXPECT_EQ(f.settings().value(core::keys::Disk1Free).toLongLong(), 77);

    // The folder a pulled card leaves is the system disk's: nothing is recorded for it.
    ASSERT_TRUE(card.unmount());
    EXPECT_TRUE(f.onWorker([&] { return f.finish->saveDriveSize(card.mountPoint(), 1); }).isFailed());
    EXPECT_EQ(f.settings().value(core::keys::Disk1Free).toLongLong(), 77);
}

TEST(FreeSpace, TheRecordOfAnMtpStorage) {
    ScanFixture f;
    // "int" is the folder of the fixture's "Internal shared storage", which has a capacity of
    // 1000000 bytes; this file leaves 999000.
    f.sim.writeFile("int/Music/a.mp3", QByteArray(1000, 'a'));
    f.settings().set(core::keys::Mtpdevice, true);
    f.settings().set(core::keys::Card1MTPName, "Internal shared storage");
    // The player has no storage of this name. Unlike the save for a pulled card, this one still
    // ends as done, and records 0.
    f.settings().set(core::keys::Card2MTPName, "Missing");
    EXPECT_TRUE(f.onWorker([&] { return f.finish->saveDriveSize("ignored", 1); }).isDone());
    EXPECT_TRUE(f.onWorker([&] { return f.finish->saveDriveSize("ignored", 2); }).isDone());
    EXPECT_EQ(f.settings().value(core::keys::Disk1Free).toLongLong(), 1000000 - 1000);
    EXPECT_EQ(f.settings().value(core::keys::Disk2Free).toLongLong(), 0); // a storage that reports nothing
    EXPECT_EQ(f.ctx().defaults().value("disk1Free").toLongLong(), 1000000 - 1000);
}
