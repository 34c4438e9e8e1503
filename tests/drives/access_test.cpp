// Opening and closing each side's access, with the bookmarks of real cards: the stored volume
// bookmarks, the side's own bookmark, the warning and drive choice when it no longer resolves.
#include "harness.h"

#include "library/library.h"
#include "platform/bookmarkdata.h"
#include "support/librarydoubles.h"

#include <QThread>

#include <gtest/gtest.h>

using drivestest::Harness;
using drivestest::S;
using testsupport::Card;

namespace {

QByteArray volumeBookmark(const QString& path, const QString& uuid) {
    return platform::makeVolumeBookmarkData(path, uuid).value_or(QByteArray());
}

QStringList messages(const testsupport::FakeUi& ui) {
    QStringList out;
    for (const core::Alert& a : ui.alerts())
        out << a.message;
    return out;
}

} // namespace

TEST(DriveAccess, MtpSidesAndTheAdditionalFolder) {
    Harness h(true);
    player::DriveAccess& a = h.drives->access;
    h.settings().set(core::keys::Mtpdevice, true);
    h.settings().set(core::keys::Card1DriveNameAccessData, QByteArray("junk"));
    EXPECT_TRUE(a.unlockSandboxDrive(1));
    EXPECT_TRUE(a.unlockSandboxDrive(2));
    a.quivenLockSandboxDrive(1);
    a.quivenLockSandboxDrive(2);
    EXPECT_EQ(h.access->starts.load(), 0);
    EXPECT_EQ(h.access->stops.load(), 0);
    EXPECT_EQ(a.sideUnlockCount(1), 0);

    // Side 100 is opened as in volume mode, every time it is asked.
    const QString folder = h.home.path() + S("/Additional");
    QDir().mkpath(folder);
    EXPECT_FALSE(a.unlockSandboxDrive(100)); // nothing stored yet
    h.settings().set(core::keys::AdditionalFilesAccessData, *platform::makeBookmarkData(folder));
    EXPECT_TRUE(a.unlockSandboxDrive(100));
    EXPECT_TRUE(a.unlockSandboxDrive(100));
    EXPECT_EQ(a.sideUnlockCount(100), 2);
    EXPECT_EQ(h.additionalURL, QUrl::fromLocalFile(folder));
    EXPECT_EQ(a.sideAccessURL(100), QUrl::fromLocalFile(folder));
    a.quivenLockSandboxDrive(100);
    a.quivenLockSandboxDrive(100);
    EXPECT_EQ(a.sideUnlockCount(100), 0);
    EXPECT_EQ(h.access->starts.load(), 1);
    EXPECT_EQ(h.access->stops.load(), 1);
    EXPECT_EQ(h.additionalURL, QUrl::fromLocalFile(folder)); // kept after the lock
    // A folder that went away: logged, no alert.
    QDir(folder).removeRecursively();
    EXPECT_FALSE(a.unlockSandboxDrive(100));
    EXPECT_TRUE(h.ui.alerts().isEmpty());
}

TEST(DriveAccess, StoredBookmarksOfACard) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    player::DriveAccess& a = h.drives->access;
    Card card(h.home.path(), Card::exfat(S("CARD"), S("1111-AAAA")));
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    h.useCard(1, S("CARD"));
    h.useCard(2, S("OTHER"));
    const QByteArray data = volumeBookmark(h.root(1), S("1111-AAAA"));

    // The volume's "bookmark_" key: open at once, the side's count untouched.
    h.ctx->defaults().setValue(S("bookmark_1111-AAAA"), data);
    EXPECT_TRUE(a.unlockSandboxDrive(1));
    EXPECT_EQ(h.access->starts.load(), 1);
    EXPECT_EQ(a.sideUnlockCount(1), 0);
    EXPECT_TRUE(a.sideAccessURL(1).isEmpty());
    h.ctx->defaults().remove(S("bookmark_1111-AAAA"));
    h.ctx->bookmarks().lockAllBookmarks();

    // The side's own bookmark: opened once, then "already open".
    h.settings().set(core::keys::Card1DriveNameAccessData, data);
    EXPECT_TRUE(a.unlockSandboxDrive(1));
    EXPECT_TRUE(a.unlockSandboxDrive(1));
    EXPECT_EQ(a.sideUnlockCount(1), 1);
    EXPECT_EQ(h.access->starts.load(), 2);
    EXPECT_EQ(a.sideAccessURL(1), QUrl::fromLocalFile(h.root(1)));
    a.quivenLockSandboxDrive(1);
    EXPECT_EQ(a.sideUnlockCount(1), 0);
    EXPECT_EQ(h.access->stops.load(), 2);
    EXPECT_EQ(a.cachedUnlock(data), QString());

    // Side 2 has nothing stored: no, without an alert. Its lock closes nothing.
    EXPECT_FALSE(a.unlockSandboxDrive(2));
    a.quivenLockSandboxDrive(2);
    EXPECT_EQ(a.sideUnlockCount(2), 0);
    EXPECT_EQ(h.access->stops.load(), 2);
    EXPECT_TRUE(h.ui.alerts().isEmpty());
}

TEST(DriveAccess, ACardThatNoLongerResolvesWarnsAndAsksAgain) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    player::DriveAccess& a = h.drives->access;
    Card card(h.home.path(), Card::exfat(S("CARD"), S("2222-BBBB")));
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    h.useCard(1, S("CARD"));
    h.useCard(2, S("CARD"));
    const QByteArray data = volumeBookmark(h.root(1), S("2222-BBBB"));
    h.settings().set(core::keys::Card1DriveNameAccessData, data);
    h.settings().set(core::keys::Card2DriveNameAccessData, data);
    ASSERT_TRUE(card.unmount());
    EXPECT_EQ(a.cachedUnlock(data), S("The volume is not mounted."));

    // Card 1: the warning, the choice (cancelled, kept), a second try that finds nothing: no.
    h.ui.scriptAlertAnswers({0, 1});
    EXPECT_FALSE(a.unlockSandboxDrive(1));
    EXPECT_EQ(messages(h.ui),
              (QStringList{S("The system has denied Quiven access to CARD"), S("Remove this drive?")}));
    EXPECT_EQ(h.ui.alerts().at(0).informativeText,
              S("It is likely that CARD has been formatted, ejected or otherwise changed, so the system will not "
                "let Quiven "
                "have access.\n\nIn a moment, Quiven will ask you for access again - please grant access by "
                "reselecting CARD"));
    EXPECT_EQ(h.ui.panels().size(), 1);
    // Card 2 warns (and asks for the drive) once more before its no.
    h.ui.scriptAlertAnswers({0, 1, 0, 1});
    EXPECT_FALSE(a.unlockSandboxDrive(2));
    EXPECT_EQ(messages(h.ui).mid(2),
              (QStringList{S("The system has denied Quiven access to CARD"), S("Remove this drive?"),
                           S("The system has denied Quiven access to CARD"), S("Remove this drive?")}));
    EXPECT_EQ(h.ui.panels().size(), 3);
    EXPECT_EQ(h.settings().get(core::keys::Card2DriveName), S("CARD")); // nothing was removed
    EXPECT_EQ(h.access->starts.load(), 0);

    // Single-reader mode: no alert, no choice.
    h.settings().set(core::keys::SingleDriveSyncMode, true);
    EXPECT_FALSE(a.unlockSandboxDrive(1));
    EXPECT_EQ(h.ui.alerts().size(), 6);
    EXPECT_EQ(h.ui.panels().size(), 3);
    h.settings().set(core::keys::SingleDriveSyncMode, false);

    // The card is back under another name: the choice picks it, the second try opens it.
    ASSERT_TRUE(card.mount(h.media + S("CARD2"))) << card.error().toStdString();
    h.ui.scriptFolderAnswers({h.media + S("CARD2")});
    EXPECT_TRUE(a.unlockSandboxDrive(1));
    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), S("CARD2"));
    EXPECT_EQ(a.sideUnlockCount(1), 1);
    EXPECT_EQ(a.sideAccessURL(1), QUrl::fromLocalFile(h.media + S("CARD2")));
}

TEST(DriveAccess, AnotherCardOfTheSameNameIsNotTheChosenOne) {
    QUIVEN_REQUIRE_CARDS();
    Harness h(true);
    Card chosen(h.home.path(), Card::exfat(S("CARD"), S("3333-CCCC")));
    Card other(h.home.path(), Card::exfat(S("CARD"), S("4444-DDDD")));
    ASSERT_TRUE(chosen.mount(h.media + S("CARD"))) << chosen.error().toStdString();
    h.useCard(1, S("CARD"));
    h.ui.scriptFolderAnswers({h.media + S("CARD")});
    h.drives->selection.selectDrive(1);
    ASSERT_TRUE(chosen.unmount());
    ASSERT_TRUE(other.mount(h.media + S("CARD"))) << other.error().toStdString();

    h.ui.scriptAlertAnswers({0, 1});
    EXPECT_FALSE(h.drives->access.unlockSandboxDrive(1));
    EXPECT_EQ(messages(h.ui),
              (QStringList{S("The system has denied Quiven access to CARD"), S("Remove this drive?")}));
    EXPECT_FALSE(h.drives->checks.isChosenCard(1));
    EXPECT_EQ(h.access->starts.load(), 0);

    ASSERT_TRUE(other.unmount());
    ASSERT_TRUE(chosen.mount(h.media + S("CARD"))) << chosen.error().toStdString();
    EXPECT_TRUE(h.drives->access.unlockSandboxDrive(1));
    EXPECT_TRUE(h.drives->checks.isChosenCard(1));
}

TEST(DriveAccess, WorkerWarningWhileMainUnlocksTheMusicFolder) {
    Harness h(true);
    testsupport::LibraryDoubles doubles;
    library::Library lib(*h.ctx, doubles.collaborators(), {});
    h.useCard(1, S("CARD"));
    QDir().mkpath(h.media + S("CARD"));
    // A volume bookmark of a folder that is no mount point never resolves.
    h.settings().set(core::keys::Card1DriveNameAccessData, volumeBookmark(h.media + S("CARD"), QString()));
    h.ui.scriptAlertAnswers({0, 1});

    std::atomic<bool> workerDone{false}, answer{true};
    h.ctx->queues().task1().async([&] {
        answer = h.drives->access.unlockSandboxDrive(1);
        workerDone = true;
    });
    // The worker reaches its warning and waits for the main thread; were it holding "lockr" then,
    // the music-folder unlock below would wait for it for ever.
    QThread::msleep(200);
    lib.access.unlockiTunesXML();
    lib.access.lockItunesXML();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return workerDone.load(); }, 60000));
    EXPECT_FALSE(answer.load());
    EXPECT_EQ(messages(h.ui),
              (QStringList{S("The system has denied Quiven access to CARD"), S("Remove this drive?")}));
}

TEST(DriveAccess, OutsideTheSandboxEveryResolvedBookmarkCounts) {
    Harness h(false);
    const QString folder = h.home.path() + S("/Additional");
    QDir().mkpath(folder);
    h.settings().set(core::keys::AdditionalFilesAccessData, *platform::makeBookmarkData(folder));
    EXPECT_TRUE(h.drives->access.unlockSandboxDrive(100));
    EXPECT_EQ(h.drives->access.sideUnlockCount(100), 1);
    EXPECT_EQ(h.access->starts.load(), 0);
}
