// The drive choice with a scripted panel: MTP storages on the simulated player, card volumes on
// real cards, what is stored, and the saved drives turning mounts into player hand-overs.
#include "harness.h"

#include "platform/bookmarkdata.h"
#include "platform/plist.h"
#include "support/smallfs.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using drivestest::Harness;
using drivestest::S;
using testsupport::Card;

namespace {

// Reads the property list back from disk rather than asking the object that wrote it, so the tests
// see what was really saved. A file that is absent or can't be read gives an empty map, not a
// failure, so a bare size of 0 doesn't prove that entries were removed.
QVariantMap savedDrives(Harness& h) {
    return platform::readPlistFile(h.drives->saved.file()).value_or(QVariant()).toMap();
}

} // namespace

// The harness lists "Internal shared storage" from the start, and adding the SD card makes two
// storages. Their buttons come first, so "Re-read DAP Drives" is answer 2 and "Cancel" is answer
// 3.
TEST(DriveSelection, MtpStorageChosenReReadOrGivenUp) {
    Harness h;
    h.settings().set(core::keys::Mtpdevice, true);
    h.sim.addStorage(S("sd"), 131073, S("SD"), S("SD card"), 2000000);
    ASSERT_TRUE(h.storages->getMTPStorages());
    const QStringList names = h.storages->getMTPStorageAreas();
    ASSERT_EQ(names.size(), 2);
    // A storage's button has the same index as its name in this list, so the index is looked up
    // instead of assuming the order in which the player reports its storages.
    const int sd = static_cast<int>(names.indexOf(S("SD card")));

    // "Re-read DAP Drives" shows the alert again; then the SD card.
    h.ui.scriptAlertAnswers({2, sd});
    // One call uses up both scripted answers: 2 re-reads and brings the alert back, then the SD
    // card's index ends the choice.
    h.drives->selection.selectDrive(2);
    ASSERT_EQ(h.ui.alerts().size(), 2);
    // Kept as a copy because its plain text is compared again near the end of the test, after more
    // alerts have been recorded.
    const core::Alert a = h.ui.alerts().first();
    EXPECT_EQ(a.message, S("Which Storage Area?"));
    EXPECT_EQ(a.buttons, (names + QStringList{S("Re-read DAP Drives"), S("Cancel")}));
    EXPECT_EQ(a.informativeText,
              S("Please select which storage ares on your DAP that you want Quiven to use.\n"
                "Below are the names Android is reporting:"));
    EXPECT_EQ(h.settings().get(core::keys::Card2MTPName), S("SD card"));
    EXPECT_EQ(h.settings().get(core::keys::Card2DriveName), S("SD card")); // it had no volume name
    EXPECT_EQ(h.settings().get(core::keys::Card2DriveSize), 2000000);
    // One entry, although the alert was shown twice: the re-read by itself doesn't refresh the
    // split.
    EXPECT_EQ(h.distributions, QList<int>{13});
    EXPECT_EQ(h.ctx->defaults().value(S("card2MTPName")), QVariant(S("SD card"))); // saved

    // A prompt is shown in the text; "skip" and "none" give the plain text.
    h.settings().set(core::keys::Card1SelectPrompt, S("Pick the card in the slot"));
    h.settings().set(core::keys::Card1DriveName, S("KEEP"));
    h.ui.scriptAlertAnswers({static_cast<int>(names.indexOf(S("Internal shared storage")))});
    // Side 1 already has the volume name "KEEP", which must survive the choice. Side 2 had none,
    // so it took the storage's name instead.
    h.drives->selection.selectDrive(1);
    EXPECT_EQ(h.ui.alerts().last().informativeText, S("Below are the names of ther various storage areas "
                                                      "that Android is reporting.\n\n     Pick the card in "
                                                      "the slot\n"));
    EXPECT_EQ(h.settings().get(core::keys::Card1MTPName), S("Internal shared storage"));
    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), S("KEEP"));
    h.settings().set(core::keys::Card2SelectPrompt, S("skip"));

    // "Cancel" on side 2 gives it up: everything on card 1.
    h.ui.scriptAlertAnswers({3});
    // Answer 3 is "Cancel". The prompt is now "skip", so the text must equal the one shown when no
    // prompt was set.
    h.drives->selection.selectDrive(2);
    EXPECT_EQ(h.ui.alerts().last().informativeText, a.informativeText);
    // Giving up leaves three different traces: the MTP name becomes a marker text, the volume name
    // becomes empty, and the size is removed altogether, which has() tells apart from a stored 0.
    EXPECT_EQ(h.settings().get(core::keys::Card2MTPName), S("_unknown+mtp+location_selected"));
    EXPECT_EQ(h.settings().get(core::keys::Card2DriveName), QString());
    EXPECT_FALSE(h.settings().has(core::keys::Card2DriveSize));
    // The stored cutoff and the split on the status board run in opposite directions and add up to
    // 26. With everything on card 1 they are 26 and 0; with everything on card 2 they are 0 and
    // 26.
    EXPECT_EQ(h.settings().get(core::keys::Cutoff), 26);
    EXPECT_EQ(h.ctx->board().snapshot().split, 0);
    // The counter runs from the start of the test, so the three choices together updated the icon
    // just once.
    EXPECT_EQ(h.dapIconUpdates.load(), 1);
    EXPECT_TRUE(h.ui.panels().isEmpty());
}

TEST(DriveSelection, NoPlayerOffersTheCardsDirectly) {
    Harness h;
    h.settings().set(core::keys::Mtpdevice, true);
    // The harness always adds the "int" storage, so both its manifest and its folder have to go
    // before the simulated player has nothing left to list.
    QFile::remove(h.sim.root() + S("/int.manifest"));
    QDir(h.sim.root() + S("/int")).removeRecursively();
    h.ui.scriptAlertAnswers({1});
    // Answer 1 is "Cancel" here, which must end the choice before a folder panel opens.
    h.drives->selection.selectDrive(1);
    ASSERT_EQ(h.ui.alerts().size(), 1);
    EXPECT_EQ(h.ui.alerts().at(0).message, S("Your Android Based DAP is not connected."));
    EXPECT_EQ(h.ui.alerts().at(0).buttons, (QStringList{S("Select directly"), S("Cancel")}));
    EXPECT_TRUE(h.ui.panels().isEmpty());
    // "Select directly": the panel (cancelled, then "Cancel" in the question).
    h.ui.scriptAlertAnswers({0, 1});
    // Answer 0 opens the panel. No folder is scripted, so the panel comes back cancelled, and the
    // second answer, 1, declines to remove the drive.
    h.drives->selection.selectDrive(1);
    EXPECT_EQ(h.ui.panels().size(), 1);
    EXPECT_EQ(h.ui.alerts().last().message, S("Remove this drive?"));
}

TEST(DriveSelection, CardChosenStoresNamesBookmarksAndSavedDrive) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path(), Card::exfat(S("CARD"), S("7777-0001")));
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    h.settings().set(core::keys::DapType, S("Phone X"));
    // The harness's active vendor and product ids stay 0 in this test, so the ids found in the
    // saved drives below can only come from these two settings.
    h.settings().set(core::keys::VendorID, 10007);
    h.settings().set(core::keys::ProductID, 65352);
    h.settings().set(core::keys::Card1SelectPrompt, S("The left card"));
    h.ui.scriptFolderAnswers({h.media + S("CARD")});
    h.drives->selection.selectDrive(1);

    ASSERT_EQ(h.ui.panels().size(), 1);
    // The copy keeps the panel's filter function, which is called below after selectDrive has
    // returned. The filter must therefore not depend on anything that lives only during the
    // choice.
    const core::OpenPanel p = h.ui.panels().first();
    EXPECT_EQ(p.title, S("Click on the drive you want to use..."));
    EXPECT_EQ(p.prompt, S("Use this drive"));
    EXPECT_EQ(p.startFolder, h.media);
    EXPECT_EQ(p.hint, S("The left card"));
    ASSERT_TRUE(p.shouldEnable);
    EXPECT_TRUE(p.shouldEnable(h.media + S("CARD")));
    EXPECT_TRUE(p.shouldEnable(h.home.path())); // on the way to the cards
    // The music folder lies beside the media folder, so it is neither a card nor a parent of one.
    EXPECT_FALSE(p.shouldEnable(h.music));
    EXPECT_TRUE(h.ui.alerts().isEmpty());

    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), S("CARD"));
    EXPECT_EQ(h.settings().get(core::keys::PathPartOfDriveName), h.media);
    EXPECT_GT(h.settings().get(core::keys::Card1DriveSize), 4 * 1024 * 1024);
    // The same bytes must turn up in three places: this setting, the default named "bookmark_"
    // plus the card's UUID, and the ".sandbox" entry of the saved drives. They are written even
    // though this harness is not sandboxed.
    const QByteArray data = h.settings().get(core::keys::Card1DriveNameAccessData);
    const auto contents = platform::readBookmarkData(data);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->version, 2);
    EXPECT_EQ(contents->path, h.media + S("CARD"));
    EXPECT_EQ(contents->uuid, S("7777-0001"));
    EXPECT_EQ(h.ctx->defaults().value(S("bookmark_7777-0001")).toByteArray(), data);
    EXPECT_EQ(h.ctx->defaults().value(S("card1DriveName")), QVariant(S("CARD")));

    // Each saved entry is keyed by the card's mount path, then "/quiven." and a suffix, so one
    // file can hold several cards. For this card the player's name is under
    // ".../media/CARD/quiven.nfo".
    const QString key = h.media + S("CARD/quiven.");
    const QVariantMap saved = savedDrives(h);
    EXPECT_EQ(saved.size(), 5);
    EXPECT_EQ(saved.value(key + S("nfo")), QVariant(S("Phone X")));
    EXPECT_EQ(saved.value(key + S("dapname")), QVariant(S("Phone X")));
    EXPECT_EQ(saved.value(key + S("sandbox")).toByteArray(), data);
    EXPECT_EQ(saved.value(key + S("dapvid")).toLongLong(), 10007);
    EXPECT_EQ(saved.value(key + S("dappid")).toLongLong(), 65352);
    EXPECT_TRUE(h.drives->checks.isChosenCard(1));

    // Cancelled while the tutorial shows: nothing asked or changed.
    h.tutorial = true;
    // The only scripted folder went to the first choice, so from here on each panel comes back
    // cancelled.
    h.drives->selection.selectDrive(1);
    EXPECT_TRUE(h.ui.alerts().isEmpty());
    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), S("CARD"));
    h.tutorial = false;

    // Cancelled, the question closed unanswered: as "Cancel", the drive stays.
    h.ui.scriptAlertAnswers({testsupport::FakeUi::closed});
    // A closed question has to count as answer 1. Taking it as answer 0 would remove the drive
    // without the person having agreed.
    h.drives->selection.selectDrive(1);
    EXPECT_EQ(h.ui.alerts().last().message, S("Remove this drive?"));
    EXPECT_EQ(savedDrives(h).size(), 5);
    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), S("CARD"));

    // Cancelled, "Remove Drive": the player entries go, ".sandbox" stays, everything on card 2.
    h.ui.scriptAlertAnswers({0});
    h.drives->selection.selectDrive(1);
    EXPECT_EQ(h.ui.alerts().last().message, S("Remove this drive?"));
    // Comparing the whole map shows that the other four entries are gone. The bookmark survives
    // here although the setting holding the same bytes is cleared.
    EXPECT_EQ(savedDrives(h), (QVariantMap{{key + S("sandbox"), data}}));
    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), QString());
    EXPECT_FALSE(h.settings().has(core::keys::Card1DriveNameAccessData));
    EXPECT_EQ(h.settings().get(core::keys::Cutoff), 0);
    EXPECT_EQ(h.ctx->board().snapshot().split, 26);
}

// The saved drives where the disk refuses the write: the file from before stays whole, and the
// person hears of it.
TEST(DriveSelection, SavedDrivesTheDiskRefusesStayAndAreTold) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path(), Card::exfat(S("CARD"), S("7777-0002")));
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    const QString file = h.drives->saved.file();
    // Put in place before the first choice, so that the first save already lands on the small file
    // system and filling it later stops the second one.
    testsupport::SmallFileSystem fs(QFileInfo(file).absolutePath());
    ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
    h.settings().set(core::keys::DapType, S("Phone X"));
    h.ui.scriptFolderAnswers({h.media + S("CARD")});
    h.drives->selection.selectDrive(1);
    ASSERT_EQ(savedDrives(h).size(), 5);
    // Raw bytes are compared because savedDrives() turns a damaged file into an empty map. A file
    // cut short or partly rewritten shows up here as a difference.
    auto bytes = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    ASSERT_TRUE(fs.fill()) << fs.error().toStdString();

    // "Remove Drive": the player entries cannot leave the file, which stays as it was.
    h.ui.scriptAlertAnswers({0});
    // The panel is cancelled for want of a scripted folder, and answer 0 is "Remove Drive", which
    // calls for a write that the full disk can't take.
    h.drives->selection.selectDrive(1);
    EXPECT_EQ(bytes(), before);
    // The notice may arrive through the event loop after the choice has returned, so the test
    // waits for it. Calling last() is fine from the first pass on, because the removal question is
    // already in the list.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return h.ui.alerts().last().message == S("Quiven could not save its settings"); }));
    EXPECT_TRUE(h.ui.alerts().last().informativeText.contains(file))
        << h.ui.alerts().last().informativeText.toStdString();
}

TEST(DriveSelection, OptionKeyChoosesAnyFolder) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card stick(h.home.path(), Card::exfat(S("STICK")));
    // Mounted beside the media folder, not in it: a real card, but not where the cards are
    // expected.
    ASSERT_TRUE(stick.mount(h.home.path() + S("/stick"))) << stick.error().toStdString();
    // No card is mounted for side 1. The name is there only so that its root can be seen to move
    // when side 2 changes the shared base.
    h.useCard(1, S("CARD"));

    // Not a volume folder without Option: refused.
    h.ui.scriptFolderAnswers({h.home.path() + S("/stick")});
    h.drives->selection.selectDrive(2);
    EXPECT_EQ(h.ui.alerts().last().message, S("Please select a drive"));
    EXPECT_EQ(h.settings().get(core::keys::Card2DriveName), QString());

    h.ui.setOptionKeyHeld(true);
    h.ui.scriptFolderAnswers({h.home.path() + S("/stick")});
    h.drives->selection.selectDrive(2);
    EXPECT_EQ(h.ui.panels().last().startFolder, S("/"));
    EXPECT_TRUE(h.ui.panels().last().shouldEnable(S("/etc")));
    // The stored name is the last part of the chosen path, "stick", not the card's label "STICK".
    // The rest of the path, with its closing slash, becomes the base.
    EXPECT_EQ(h.settings().get(core::keys::Card2DriveName), S("stick"));
    // One base for both cards: card 1's root moves too.
    EXPECT_EQ(h.settings().get(core::keys::PathPartOfDriveName), h.home.path() + S("/"));
    EXPECT_EQ(h.root(2), h.home.path() + S("/stick"));
    EXPECT_EQ(h.root(1), h.home.path() + S("/CARD"));
    EXPECT_TRUE(h.drives->checks.isMounted(h.root(2), false));
    EXPECT_TRUE(h.drives->checks.isWritable(h.root(2)));

    // "/" chosen with Option: no volume name, a root that is never a card.
    h.ui.scriptFolderAnswers({S("/")});
    h.drives->selection.selectDrive(1);
    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), QString());
    EXPECT_EQ(h.settings().get(core::keys::PathPartOfDriveName), S("/"));
    EXPECT_EQ(h.root(1), S("/"));
    // "/" is a real mount point, so a plain look at the mount table would accept it. The checks
    // and the guard must still refuse it, or a sync could write to the system's root.
    EXPECT_FALSE(h.drives->checks.isMounted(h.root(1), false));
    EXPECT_FALSE(h.drives->checks.isWritable(h.root(1)));
    EXPECT_FALSE(h.drives->files.guard(1).isValid());
    EXPECT_EQ(h.ui.logLines().last(), S("Drive not mounted: /"));
}

// Both cards carry the same label and mount at the same path; only their UUIDs differ, so path and
// name alone can't tell them apart.
TEST(DriveSelection, SavedCardHandsItsPlayerOverOnlyWhenItIsThatCard) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card mine(h.home.path(), Card::exfat(S("CARD"), S("8888-0001")));
    Card foreign(h.home.path(), Card::exfat(S("CARD"), S("8888-0002")));
    ASSERT_TRUE(mine.mount(h.media + S("CARD"))) << mine.error().toStdString();
    h.settings().setDapCode(S("PX1"));
    // Here the ids come from the player that is active during the choice, and the name from the
    // DAP code. The hand-over below must return all three from the saved drives.
    h.activeVendor = 10007;
    h.activeProduct = 65352;
    h.ui.scriptFolderAnswers({h.media + S("CARD")});
    h.drives->selection.selectDrive(1);
    ASSERT_TRUE(mine.unmount());

    h.settings().set(core::keys::MultiDAP, true);
    // Watching starts with the card already unmounted, so the next mount is a change the watcher
    // can report.
    h.drives->startWatching();
    ASSERT_TRUE(mine.mount(h.media + S("CARD"))) << mine.error().toStdString();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.arrivals.isEmpty(); }));
    EXPECT_EQ(h.arrivals.first().productId, 65352);
    EXPECT_EQ(h.arrivals.first().vendorId, 10007);
    EXPECT_EQ(h.arrivals.first().productName, S("PX1"));
    EXPECT_EQ(h.arrivals.first().serial, QString());
    ASSERT_TRUE(mine.unmount());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.removals.isEmpty(); }));
    EXPECT_EQ(h.removals.first().productName, S("PX1"));

    ASSERT_TRUE(foreign.mount(h.media + S("CARD"))) << foreign.error().toStdString();
    // The watcher compares the mount table between reads. Without this step the mount and unmount
    // could both fall between two reads, and the test would pass without the foreign card ever
    // being noticed.
    Harness::drainMain();
    ASSERT_TRUE(foreign.unmount());
    Harness::drainMain();
    // Both counts still stand at the 1 left by the first card: neither the arrival nor the removal
    // of the foreign card was handed over.
    EXPECT_EQ(h.arrivals.size(), 1);
    EXPECT_EQ(h.removals.size(), 1);

    // Outside multi-player mode a mount is no hand-over.
    h.settings().set(core::keys::MultiDAP, false);
    ASSERT_TRUE(mine.mount(h.media + S("CARD"))) << mine.error().toStdString();
    Harness::drainMain();
    EXPECT_EQ(h.arrivals.size(), 1);
}

TEST(DriveSelection, ButtonsNotesLockAndOneChoiceAtATime) {
    Harness h;
    h.settings().set(core::keys::FirstCardSelectMessage, S("Take the card out of the player first."));
    h.settings().set(core::keys::ConfigLocked, true);
    // A locked configuration stops the button before anything appears, even the note set above.
    h.drives->selection.selectFirstDriveName();
    EXPECT_TRUE(h.ui.alerts().isEmpty());
    EXPECT_TRUE(h.ui.panels().isEmpty());

    h.settings().set(core::keys::ConfigLocked, false);
    // A plain folder is enough, as the panel accepts it by its place in the media folder. That is
    // why this test runs without real cards.
    QDir().mkpath(h.media + S("CARD"));
    // The split refresh inside the choice presses the button again: no second choice starts.
    h.duringDistribution = [&] { h.drives->selection.selectSecondDriveName(); };
    h.ui.scriptFolderAnswers({h.media + S("CARD")});
    // While this choice is still running, its split refresh reaches updateDistributionWithValue in
    // the harness, which runs the hook and presses the second button. The single panel counted
    // below shows that the nested press was turned away.
    h.drives->selection.selectFirstDriveName();
    ASSERT_GE(h.ui.alerts().size(), 1);
    EXPECT_EQ(h.ui.alerts().first().message, S("Please Note"));
    EXPECT_EQ(h.ui.alerts().first().informativeText, S("Take the card out of the player first."));
    EXPECT_EQ(h.ui.panels().size(), 1);
    EXPECT_EQ(h.settings().get(core::keys::Card1DriveName), S("CARD"));
    // A folder that is no mount point gets a bookmark without a UUID, which resolves only while
    // a card is mounted there.
    const auto contents = platform::readBookmarkData(h.settings().get(core::keys::Card1DriveNameAccessData));
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->uuid, QString());
    EXPECT_FALSE(platform::resolveBookmarkData(h.settings().get(core::keys::Card1DriveNameAccessData)));
}

TEST(DriveSelection, AVolumeTheOtherSideHoldsIsRefused) {
    QUIVEN_REQUIRE_CARDS();
    Harness h;
    Card card(h.home.path(), Card::exfat(S("CARD"), S("7777-0002")));
    ASSERT_TRUE(card.mount(h.media + S("CARD"))) << card.error().toStdString();
    Card other(h.home.path(), Card::exfat(S("OTHER"), S("7777-0003")));
    ASSERT_TRUE(other.mount(h.media + S("OTHER"))) << other.error().toStdString();
    // The same card under a second name: what a copy of its image shows.
    Card twin(h.home.path(), Card::exfat(S("TWIN"), S("7777-0002")));
    ASSERT_TRUE(twin.mount(h.media + S("TWIN"))) << twin.error().toStdString();
    h.ui.scriptFolderAnswers({h.media + S("CARD")});
    h.drives->selection.selectDrive(1);
    ASSERT_EQ(h.settings().get(core::keys::Card1DriveName), S("CARD"));

    // "CARD" is the very folder side 1 holds. "TWIN" has another path and label but the same UUID,
    // so comparing names or paths would let it through.
    for (const char* name : {"CARD", "TWIN"}) {
        SCOPED_TRACE(name);
        h.ui.scriptFolderAnswers({h.media + S(name)});
        // Counted anew in each pass, so that exactly one new alert is required for each name.
        const qsizetype alerts = h.ui.alerts().size();
        h.drives->selection.selectDrive(2);
        ASSERT_EQ(h.ui.alerts().size(), alerts + 1);
        EXPECT_EQ(h.ui.alerts().last().message, S("Card 1 and card 2 are the same card"));
        EXPECT_NE(h.settings().get(core::keys::Card2DriveName), S(name));
    }
    // Another card is taken; in card-reader mode the reader's one place serves both sides.
    h.ui.scriptFolderAnswers({h.media + S("OTHER")});
    h.drives->selection.selectDrive(2);
    EXPECT_EQ(h.settings().get(core::keys::Card2DriveName), S("OTHER"));
    // The loop above saw "CARD" refused for side 2 while side 1 held it. Nothing but this mode has
    // changed in that respect, so the mode alone lifts the refusal.
    h.settings().set(core::keys::SingleDriveSyncMode, true);
    h.ui.scriptFolderAnswers({h.media + S("CARD")});
    h.drives->selection.selectDrive(2);
    EXPECT_EQ(h.settings().get(core::keys::Card2DriveName), S("CARD"));
}
