// Card-reader mode: the sheets that ask for each card, the e-mails, a cancel on the sheet, and two
// cards under one volume name.

#include "enginefixture.h"

#include <gtest/gtest.h>

using enginetest::EngineHarness;

namespace {

struct ReaderHarness : EngineHarness {
    ReaderHarness() {
        settings().set(core::keys::Cutoff, 13);
        settings().set(core::keys::SingleDriveSyncMode, true);
    }
};

QStringList sheetTexts(const testsupport::FakeUi& ui) {
    QStringList out;
    for (const auto& sheet : ui.sheets())
        out << sheet.alert.informativeText;
    return out;
}

} // namespace

TEST(CardReaderSwap, AsksForEachMissingCardWithItsOwnWaitMessage) {
    ReaderHarness e;
    e.settings().set(core::keys::SecondCardWaitMessage,
                          QStringLiteral("The card from the player's side."));
    // Neither card is in the reader at the start; each goes in when its sheet shows.
    e.drives.unmount(e.drives.dapMountedDrive(1));
    e.drives.unmount(e.drives.dapMountedDrive(2));
    int sheetsSeen = 0;
    e.ui().setSheetHook([&](const core::Alert& alert) {
        EXPECT_EQ(alert.message, QStringLiteral("Switch drives!"));
        EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("Cancel sync")});
        e.drives.mount(e.drives.dapMountedDrive(++sheetsSeen));
    });
    ASSERT_TRUE(e.runSync());
    EXPECT_EQ(
        sheetTexts(e.ui()),
        (QStringList{
            QStringLiteral("Please connect the CARD1 drive now..."),
            QStringLiteral("Please connect the CARD2 drive now...\n\nThe card from the player's side.")}));
    for (const auto& sheet : e.ui().sheets())
        EXPECT_FALSE(sheet.open);
    const QStringList calls = e.calls.all();
    EXPECT_EQ(calls.filter(QStringLiteral("emailSwitch")),
              (QStringList{QStringLiteral("emailSwitch CARD1"), QStringLiteral("emailSwitch CARD2")}));
    // Card 2 is asked for only once card 1 is done.
    EXPECT_LT(calls.lastIndexOf(QStringLiteral("eject 1")),
              calls.indexOf(QStringLiteral("emailSwitch CARD2")));
    EXPECT_LT(calls.indexOf(QStringLiteral("emailSwitch CARD2")),
              calls.indexOf(QStringLiteral("scanCard 2")));
    EXPECT_EQ(calls.count(QStringLiteral("ask")), 2);
    EXPECT_EQ(e.phases.count(QStringLiteral("1 wait for card")), 1);
    EXPECT_EQ(e.phases.count(QStringLiteral("2 wait for card")), 1);
}

TEST(CardReaderSwap, CancelOnTheSheetEndsTheSync) {
    ReaderHarness e;
    e.drives.unmount(e.drives.dapMountedDrive(1));
    e.ui().setSheetHook([&e](const core::Alert&) {
        // The user presses "Cancel sync" a moment later.
        platform::mainAsync([&e] { e.ui().pressSheetButton(0); });
    });
    ASSERT_TRUE(e.runSync());
    EXPECT_FALSE(e.calls.contains(QStringLiteral("scanCard 1")));
    EXPECT_FALSE(e.calls.contains(QStringLiteral("ask")));
    EXPECT_TRUE(e.state().mustStop());
    EXPECT_FALSE(e.state().isSyncing());
    EXPECT_FALSE(e.power.held.load());
    EXPECT_EQ(e.rows(1), 0);
    EXPECT_EQ(e.settings().get(core::keys::TotalSyncs), 0);
}

TEST(CardReaderSwap, WithOneVolumeNameCard2IsOnlyANewMountNeverCard1ThatStayed) {
    ReaderHarness e;
    const QString root = enginetest::FakeDrives::base() + QStringLiteral("CARD");
    e.drives.setRoot(1, root);
    e.drives.setRoot(2, root);
    e.drives.unmount(enginetest::FakeDrives::base() + QStringLiteral("CARD1"));
    e.drives.unmount(enginetest::FakeDrives::base() + QStringLiteral("CARD2"));
    // Card 1 goes in at its sheet and refuses every eject; at the second sheet the user takes it
    // out and puts card 2 in.
    quint64 card1 = 0, card2 = 0;
    e.ui().setSheetHook([&](const core::Alert&) {
        if (card1 == 0) {
            card1 = e.drives.mount(root);
            e.finish.refuseEjectOf(card1);
            return;
        }
        EXPECT_EQ(e.drives.mountIdentity(root), card1); // still in the reader
        platform::mainAsync([&] {
            e.drives.unmount(root);
            card2 = e.drives.mount(root);
        });
    });
    std::optional<quint64> scannedAsCard2;
    e.calls.setHook([&](const QString& call) {
        if (call == QStringLiteral("scanCard 2"))
            scannedAsCard2 = e.drives.mountIdentity(root);
    });
    ASSERT_TRUE(e.runSync());
    ASSERT_EQ(e.ui().sheets().size(), 2);
    ASSERT_NE(card2, 0u);
    EXPECT_EQ(scannedAsCard2, card2);
    EXPECT_EQ(e.calls.count(QStringLiteral("copies 2")), 1);
}

// Where the cards stand, as the alert of a halt in the middle of a card's turn tells it, and the
// sheet asking for card 2 while the wrong card is in the reader: it names the card in and the card
// wanted, and follows the reader when the user takes the card out and puts it back.
TEST(CardReaderSwap, TheWrongCardInTheReaderIsNamedWithTheCardWanted) {
    ReaderHarness e;
    const QString card1 = e.drives.dapMountedDrive(1);
    const QString card2 = e.drives.dapMountedDrive(2);
    e.drives.unmount(card2);
    const QString wrong1 =
        QStringLiteral("The card reader holds CARD2 (card 2); this part of the sync needs CARD1 (card 1).");
    const QString none1 = QStringLiteral(
        "The card reader holds no card of this sync; this part of the sync needs CARD1 (card 1).");
    QStringList notes;
    e.calls.setHook([&](const QString& call) {
        if (call != QStringLiteral("copies 1"))
            return;
        // Card 1 pulled in its turn and card 2 put in; then neither; then card 1 back.
        notes << e.engine->swap().readerNote();
        e.drives.unmount(card1);
        e.drives.mount(card2);
        notes << e.engine->swap().readerNote();
        e.drives.unmount(card2);
        notes << e.engine->swap().readerNote();
        e.drives.mount(card1);
        notes << e.engine->swap().readerNote();
    });
    // Asked for card 2 (card 1 ejected): card 1 comes back, is taken out again, and card 2 goes in.
    int sheets = 0;
    e.ui().setSheetHook([&](const core::Alert&) {
        const int n = ++sheets;
        platform::mainAsync([&e, n, card1, card2] {
            if (n == 1)
                e.drives.mount(card1);
            else if (n == 2)
                e.drives.unmount(card1);
            else
                e.drives.mount(card2);
        });
    });
    ASSERT_TRUE(e.runSync());
    EXPECT_EQ(notes, (QStringList{QString(), wrong1, none1, QString()}));
    const QString ask2 = QStringLiteral("Please connect the CARD2 drive now...");
    const QString wrong2 = ask2 + QStringLiteral("\n\nThe card reader holds CARD1 (card 1); this part of the "
                                                 "sync needs CARD2 (card 2).");
    EXPECT_EQ(sheetTexts(e.ui()), (QStringList{ask2, wrong2, ask2}));
    for (const auto& sheet : e.ui().sheets())
        EXPECT_FALSE(sheet.open);
    // One e-mail for the one request for card 2; outside a turn there is nothing to say.
    EXPECT_EQ(e.calls.all().filter(QStringLiteral("emailSwitch")),
              QStringList{QStringLiteral("emailSwitch CARD2")});
    EXPECT_EQ(e.calls.count(QStringLiteral("copies 2")), 1);
    EXPECT_EQ(e.engine->swap().readerNote(), QString());
}
