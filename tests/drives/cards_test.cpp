// Mount and write checks on real cards: exFAT images on loop devices mounted through FUSE, and
// tmpfs cards, in the test's private mount namespace.
#include "harness.h"
#include "player/mountchecks.h"

#include <QElapsedTimer>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

using drivestest::entriesOf;
using drivestest::Harness;
using drivestest::S;
using drivestest::readFile;
using drivestest::writeFile;
using testsupport::Card;

TEST(CardFixture, MountsUnmountsAndIdentifies) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path(), Card::exfat(S("CARD"), S("1234-ABCD")));
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    const QString point = h.media + S("CARD");
    ASSERT_TRUE(card.mount(point)) << card.error().toStdString();
    EXPECT_EQ(card.uuid(), S("1234-ABCD"));
    const auto entry = h.drives->mounts.mountAt(point);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->fsType, S("fuseblk"));
    EXPECT_EQ(entry->source, card.device());
    const auto id = h.drives->mounts.volumeIdentity(*entry);
    EXPECT_EQ(id.uuid, S("1234-ABCD"));
    EXPECT_EQ(id.label, S("CARD"));

    // A new mount at the same path has another serial, even when the kernel hands it the freed ID.
    const auto first = h.drives->mounts.mountSerialAt(point);
    ASSERT_TRUE(first);
    ASSERT_TRUE(card.unmount());
    EXPECT_FALSE(h.drives->mounts.isMountPoint(point));
    EXPECT_TRUE(QFileInfo(point).isDir());
    EXPECT_TRUE(card.device().isEmpty());
    ASSERT_TRUE(card.mount(point, true)) << card.error().toStdString();
    EXPECT_TRUE(h.drives->mounts.mountAt(point)->readOnly());
    EXPECT_NE(h.drives->mounts.mountSerialAt(point), first);

    // A dead reader: the mount stays, every access fails.
    ASSERT_TRUE(card.killDaemon());
    EXPECT_TRUE(h.drives->mounts.isMountPoint(point));
    EXPECT_FALSE(QFileInfo::exists(point + S("/x")));
    EXPECT_TRUE(card.unmount());
    EXPECT_FALSE(h.drives->mounts.isMountPoint(point));

    Card tmp(h.home.path(), Card::tmpfs(S("TMP")));
    ASSERT_TRUE(tmp.mount(h.media + S("TMP"))) << tmp.error().toStdString();
    EXPECT_TRUE(h.drives->mounts.isMountPoint(h.media + S("TMP")));
    EXPECT_EQ(h.drives->mounts.volumeIdentityAt(h.media + S("TMP")).uuid, QString());
}

// Cards made one after another, as a test makes its two sides, are distinct volumes to the
// program: mkfs.exfat's clock-made serials meet for two images made within one second, and one
// serial on two mounts is one card to the program.
TEST(CardFixture, CardsMadeWithoutASerialAreSeparateVolumes) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    std::vector<std::unique_ptr<Card>> cards;
    for (int i = 0; i < 4; ++i) {
        cards.push_back(std::make_unique<Card>(h.home.path(), Card::exfat(S("CARD%1").arg(i))));
        ASSERT_TRUE(cards.back()->ok()) << cards.back()->error().toStdString();
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(cards[i]->mount(h.media + S("CARD%1").arg(i))) << cards[i]->error().toStdString();
    for (int i = 0; i < 4; ++i) {
        const QString point = h.media + S("CARD%1").arg(i);
        EXPECT_EQ(h.drives->mounts.volumeIdentityAt(point).uuid, cards[i]->uuid());
        EXPECT_EQ(cards[i]->uuid().size(), 9) << cards[i]->uuid().toStdString();
        for (int j = i + 1; j < 4; ++j) {
            EXPECT_NE(cards[i]->uuid(), cards[j]->uuid()) << i << " and " << j;
            EXPECT_FALSE(player::isSameVolume(h.drives->mounts, point, h.media + S("CARD%1").arg(j)))
                << i << " and " << j;
        }
    }
}

TEST(WriteCheck, MountedCardPassesAndLeavesNothing) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path());
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    h.useCard(1, S("CARD"));
    // A test file left over from before is replaced, then removed.
    writeFile(h.root(1) + S("/quiven.txt"), "old");
    player::MountChecks& m = h.drives->checks;
    EXPECT_TRUE(m.isMounted(h.root(1), true));
    EXPECT_TRUE(m.isWritable(h.root(1)));
    EXPECT_TRUE(h.ui.alerts().isEmpty());
    EXPECT_EQ(entriesOf(h.root(1)), QStringList());
}

TEST(WriteCheck, EmptyFolderOfAnUnmountedCardIsNeverWritten) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path());
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    h.useCard(1, S("CARD"));
    ASSERT_TRUE(card.unmount());
    player::MountChecks& m = h.drives->checks;
    EXPECT_FALSE(m.isMounted(h.root(1), false));
    EXPECT_FALSE(m.isWritable(h.root(1)));
    EXPECT_TRUE(h.ui.alerts().isEmpty()); // no "Continue anyway" for a card that is not there
    EXPECT_EQ(h.ui.logLines(), QStringList{S("Drive not mounted: ") + h.root(1)});
    EXPECT_EQ(entriesOf(h.root(1)), QStringList());

    // Names that are not one plain component never count, whatever is mounted there.
    for (const char* name : {"", "..", "/", "CARD/..", "."}) {
        h.useCard(2, S(name));
        EXPECT_FALSE(m.isMounted(h.root(2), false)) << name;
        EXPECT_FALSE(m.isWritable(h.root(2))) << name;
    }
    EXPECT_TRUE(h.ui.alerts().isEmpty());
    // The bare base is the root of a side without a name: the warning lets it pass unseen.
    EXPECT_TRUE(m.warnUnwritableDrive(h.media));
    EXPECT_TRUE(m.warnUnwritableDrive(S("(null)")));
    EXPECT_TRUE(h.ui.alerts().isEmpty());
}

TEST(WriteCheck, ReadOnlyCardWarnsWithErrorsThenRoot) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path());
    ASSERT_TRUE(card.mount(h.media + S("CARD"), true)) << card.error().toStdString();
    h.useCard(1, S("CARD"));
    player::MountChecks& m = h.drives->checks;
    const QString problem = S("Read-only file system\nNo such file or directory\n") + h.root(1);

    h.ui.scriptAlertAnswers({0, 1, 2});
    EXPECT_FALSE(m.isWritable(h.root(1))); // "Stop sync."
    ASSERT_EQ(h.ui.alerts().size(), 1);
    const core::Alert a = h.ui.alerts().first();
    EXPECT_EQ(a.message, S("Unable to read and write to disk"));
    EXPECT_EQ(a.informativeText,
              S("Quiven is unable to sync because the system will not allow it to read and write to the disk:\n\n") +
                  problem +
                  S("\n\nPlease check the drive and re-select it by unlocking Quiven and clicking the drive "
                    "icon... "
                    "then try again.\n\nThis message will only be displayed once per Quiven session."));
    EXPECT_EQ(a.buttons,
              (QStringList{S("Stop sync."), S("Continue anyway"), S("Ignore for this drive forever")}));
    EXPECT_TRUE(m.unwritableWarnedOnce());

    // Later tests warn because the write fails, with the same text.
    EXPECT_TRUE(m.isWritable(h.root(1))); // "Continue anyway"
    ASSERT_EQ(h.ui.alerts().size(), 2);
    EXPECT_EQ(h.ui.alerts().at(1).informativeText, a.informativeText);
    EXPECT_FALSE(h.ctx->defaults().contains(S("IgnoreUnwritable") + problem));

    // Ignored for good: that text never shows again; another text still does.
    EXPECT_TRUE(m.isWritable(h.root(1))); // "Ignore for this drive forever"
    EXPECT_TRUE(h.ctx->defaults().boolValue(S("IgnoreUnwritable") + problem));
    EXPECT_TRUE(m.isWritable(h.root(1)));
    EXPECT_EQ(h.ui.alerts().size(), 3);
    h.ui.scriptAlertAnswers({0});
    EXPECT_FALSE(m.warnUnwritableDrive(S("Permission denied\n") + h.root(1)));
    EXPECT_EQ(h.ui.alerts().size(), 4);

    h.ctx->defaults().setValue(S("IgnoreAllUnwritable"), true);
    EXPECT_TRUE(m.warnUnwritableDrive(S("Anything\n") + h.root(1)));
    EXPECT_EQ(h.ui.alerts().size(), 4);
}

TEST(WriteCheck, LinkAtTheTestFileLeavesItsTargetAlone) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path(), Card::tmpfs(S("TMP")));
    ASSERT_TRUE(card.mount(h.media + S("TMP"))) << card.error().toStdString();
    h.useCard(1, S("TMP"));
    const QString target = h.home.path() + S("/precious.txt");
    writeFile(target, "keep me");
    ASSERT_TRUE(QFile::link(target, h.root(1) + S("/quiven.txt")));
    // A music folder that is a link out of the card: the write test's file must not land there.
    const QString outside = h.home.path() + S("/outside");
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link(outside, h.root(1) + S("/Music")));

    EXPECT_TRUE(h.drives->checks.isWritable(h.root(1)));
    EXPECT_EQ(readFile(target), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(h.root(1) + S("/quiven.txt")).exists());

    h.settings().set(core::keys::DAPDirectory, S("Music/"));
    h.settings().set(core::keys::Cutoff, 26);
    writeFile(h.libraryPath, "library");
    std::optional<QString> answer;
    h.ctx->queues().task2().sync([&] { answer = h.drives->writeTest.checkAllMusicDrivesWritable(); });
    EXPECT_EQ(answer,
              S("Quiven can not access the primary DAP drive for writing files and can not continue.\n"
                "Please re-select the drive."));
    EXPECT_EQ(entriesOf(outside), QStringList());
    EXPECT_EQ(readFile(target), QByteArray("keep me"));

    // The guard refuses the same through any of its operations.
    const player::SideGuard g = h.drives->files.guard(1);
    ASSERT_TRUE(g.isValid());
    EXPECT_EQ(g.createFile(h.root(1) + S("/Music/x.mp3"), "x"), EPERM);
    EXPECT_EQ(g.makeFolder(h.root(1) + S("/Music/Album")), EPERM);
    EXPECT_EQ(g.removeFile(h.root(1) + S("/../precious.txt")), EPERM);
    EXPECT_EQ(g.createFile(h.root(1) + S("/ok.mp3"), "x"), 0);
    EXPECT_EQ(g.rename(h.root(1) + S("/ok.mp3"), h.root(1) + S("/Music/ok.mp3")), EPERM);
    EXPECT_EQ(entriesOf(outside), QStringList());
    EXPECT_EQ(readFile(target), QByteArray("keep me"));
}

TEST(PathGuard, RefusesOnceTheCardIsReplaced) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path());
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    h.useCard(1, S("CARD"));
    const player::SideGuard g = h.drives->files.guard(1);
    ASSERT_TRUE(g.isValid());
    EXPECT_EQ(g.makeFolder(h.root(1) + S("/Music")), 0);
    EXPECT_EQ(g.createFile(h.root(1) + S("/Music/a.mp3"), "abc"), 0);
    EXPECT_EQ(g.createFile(h.root(1) + S("/Music/a.mp3"), "abc"), EEXIST);
    EXPECT_EQ(g.rename(h.root(1) + S("/Music/a.mp3"), h.root(1) + S("/Music/b.mp3")), 0);

    // Pulled: the empty folder left behind lies on the system disk.
    ASSERT_TRUE(card.unmount());
    EXPECT_FALSE(g.allows(h.root(1) + S("/Music/c.mp3")));
    EXPECT_EQ(g.makeFolder(h.root(1) + S("/Music")), ENODEV);
    EXPECT_EQ(entriesOf(h.root(1)), QStringList());
    // Back in: another mount, so a loop that began on the old one still stops.
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    EXPECT_EQ(g.removeFile(h.root(1) + S("/Music/b.mp3")), ENODEV);
    EXPECT_TRUE(QFileInfo::exists(h.root(1) + S("/Music/b.mp3")));
    const player::SideGuard fresh = h.drives->files.guard(1);
    EXPECT_EQ(fresh.removeFile(h.root(1) + S("/Music/b.mp3")), 0);
    EXPECT_EQ(fresh.removeFolder(h.root(1) + S("/Music")), 0);
    EXPECT_EQ(fresh.removeFolder(h.root(1)), EPERM);
    EXPECT_TRUE(QFileInfo(h.root(1)).isDir());
}

TEST(MountWatcher, ReportsMountAndUnmount) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    platform::MountWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    QList<platform::MountWatcher::Notice> notices;
    watcher.setHandler([&](const platform::MountWatcher::Notice& n) { notices << n; });
    Card card(h.home.path());
    const QString point = h.media + S("CARD");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(card.mount(point)) << card.error().toStdString();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !notices.isEmpty(); }));
    std::cout << "mount reported after " << clock.elapsed() << " ms\n";
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).kind, platform::MountWatcher::Kind::DidMount);
    EXPECT_EQ(notices.at(0).entry.mountPoint, point);
    const int id = notices.at(0).entry.mountId;

    clock.restart();
    ASSERT_TRUE(card.unmount());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return notices.size() >= 2; }));
    std::cout << "unmount reported after " << clock.elapsed() << " ms\n";
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices.at(1).kind, platform::MountWatcher::Kind::DidUnmount);
    EXPECT_EQ(notices.at(1).entry.mountPoint, point);
    EXPECT_EQ(notices.at(1).entry.mountId, id);
}
