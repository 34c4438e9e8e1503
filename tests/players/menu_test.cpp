// The known-player pop-up, the add-my-player offer, the player icon and the multi-player
// introduction.

#include "buildinfo.h"
#include "playersfixture.h"

#include <gtest/gtest.h>

using players::messages;
using players::Players;

namespace {

// The scheme has to be the one launchFor gives the program, since the result is compared as a
// whole with the addresses the program opened. The path is added as it stands, so a caller writes
// %20 and the like itself.
QString page(const Players& p, const QString& path) {
    return QStringLiteral("http://") + p.server.host() + path;
}

} // namespace

TEST(PlayerPopup, ListingOrderAndTitles) {
    Players p;
    p.known->populateDAPPopup();
    EXPECT_EQ(p.tc.ui.playerMenu(),
              (QStringList{QStringLiteral("Select a DAP here to load default settings for it..."),
                           QStringLiteral("Add my DAP...")}));
    p.storeList();
    // The listing numbers are texts in the fixture, and "10" has to land after "6": sorted as
    // texts it would come right after "1". A title need not be the record's Name either: "Standard
    // Android DAP" is listed with " (A)" behind it.
    p.known->populateDAPPopup();
    // Listing numbers 1, 2, 4, 5, 6, 10; the DSP player (3) and the list's own entry have no item;
    // the separator record gives an empty one.
    EXPECT_EQ(p.tc.ui.playerMenu(),
              (QStringList{QStringLiteral("Select a DAP here to load default settings for it..."),
                           QStringLiteral("Standard Android DAP (A)"), QStringLiteral("Sonaro X1"),
                           QStringLiteral("Orla Mini"), QString(), QStringLiteral("Kestrel K2"),
                           QStringLiteral("Sonaro X1 Pro"), QStringLiteral("Add my DAP...")}));
}

// Each case gets a fresh program in which the record already counts as seen, so the dialog depends
// on the choice forcing the lookup. The checks follow the choice to its end: the alerts, the
// applied settings and the last two notes.
TEST(PlayerPopup, AChoiceLooksTheRecordUpByItsFieldsWithTheDialogForced) {
    struct Case {
        std::optional<QString> title;
        const char* notice; // the notice shown first, or nullptr
        const char* dialog;
        const char* dapType; // what the applied profile leaves
        qint64 vendor;
    };
    const Case cases[] = {
        {QStringLiteral("Standard Android DAP (A)"), "Standard Android DAP Notice", "Standard Android DAP",
         "Android", 6353},
        {std::nullopt, "Standard Android DAP Notice", "Standard Android DAP", "Android", 6353}, // no sender
        // A type holding "." reaches the lookup whole.
        {QStringLiteral("Orla Mini"), "Orla Mini Notice", "Orla Mini", "Orla.Mini", 3000},
        // Seen before means nothing without force; the pop-up forces it.
        {QStringLiteral("Sonaro X1 Pro"), nullptr, "Sonaro X1 Pro", "Sonaro X1 Pro", 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        Players p;
        p.storeList();
        // The product number follows from the vendor: 1234 gives 100, 3000 gives 5, and what is
        // left, 6353, gives 20193. The serial number is empty and the mode single, as no device is
        // connected in these cases.
        p.tc.ctx->defaults().setValue(player::PlayerProfiles::dapSeenKey(QString::fromLatin1(c.dapType),
                                                                         QString(), c.vendor,
                                                                         c.vendor == 1234   ? 100
                                                                         : c.vendor == 3000 ? 5
                                                                                            : 20193,
                                                                         false),
                                      true);
        p.menu->selectDapPopupButtonChanged(c.title);
        QStringList expected;
        // The notice's title is the record's name with " Notice" behind it, and it comes before
        // the dialog. Sonaro X1 Pro has no Notice field, so its dialog stands alone.
        if (c.notice)
            expected << QString::fromLatin1(c.notice);
        expected << QString::fromLatin1(c.dialog);
        EXPECT_EQ(messages(p.tc.ui.alerts()), expected);
        EXPECT_EQ(p.settings().get(core::keys::DapType), QString::fromLatin1(c.dapType));
        EXPECT_EQ(p.settings().get(core::keys::VendorID), c.vendor);
        const QStringList trace = p.trace();
        // The positions below count from the end, so a shorter trace must stop the test here. The
        // icon is renewed before the pop-up goes back, and the "menu." prefix tells this call from
        // the updateDapIcon that the profiles make.
        ASSERT_GE(trace.size(), 2);
        EXPECT_EQ(trace.at(trace.size() - 2), QStringLiteral("menu.updateDapIcon"));
        EXPECT_EQ(trace.last(), QStringLiteral("playerMenuReset"));
    }
    // A title that names no record: only the pop-up goes back.
    Players p;
    p.storeList();
    p.menu->selectDapPopupButtonChanged(
        QStringLiteral("Select a DAP here to load default settings for it..."));
    EXPECT_TRUE(p.tc.ui.alerts().isEmpty());
    EXPECT_EQ(p.trace(), QStringList{QStringLiteral("playerMenuReset")});
}

TEST(PlayerPopup, InMultiPlayerModeTheChoiceReplacesTheCurrentPlayer) {
    Players p;
    p.storeList();
    // The mode is written to the defaults first and getDef() then loads it into the settings, so
    // the two lines belong together in this order.
    p.tc.ctx->defaults().setValue(QStringLiteral("multiDAP"), true);
    p.settings().getDef();
    // The empty product name leaves the identifiers 1234 and 200 to choose the record. That record
    // has no DapType, and its Name becomes the code of the current player.
    ASSERT_TRUE(p.profiles->checkDAPConfigViaInternet(QString(), 1234, 200, false, QStringLiteral("K1")));
    ASSERT_EQ(p.settings().dapCode(), QStringLiteral("Kestrel K2"));
    const qsizetype from = p.mark();
    p.menu->selectDapPopupButtonChanged(QStringLiteral("Sonaro X1"));
    EXPECT_EQ(p.trace(from).first(), QStringLiteral("settingsTab=General"));
    EXPECT_EQ(p.settings().dapCode(), QStringLiteral("Sonaro X1"));
    EXPECT_EQ(p.profiles->activeDapProductID(), 100);
    // A second player reported by a connection while one is current is met with this warning and
    // changes nothing. A choice in the pop-up has to take the other path and switch.
    EXPECT_FALSE(messages(p.tc.ui.alerts()).contains(QStringLiteral("IMPORTANT WARNING")));
}

TEST(AddMyPlayer, AsksForAReconnectThenOffersTheSubmission) {
    Players p;
    p.storeList();
    p.menu->selectDapPopupButtonChanged(QStringLiteral("Add my DAP..."));
    ASSERT_EQ(p.tc.ui.alerts().size(), 1);
    EXPECT_EQ(p.tc.ui.alerts().at(0).message,
              QStringLiteral("Please disconnect then connect your DAP first"));
    EXPECT_EQ(
        p.tc.ui.alerts().at(0).informativeText,
        QStringLiteral(
            "In order to add your DAP, you need to unplug and re-connect it first. Please try again..."));
    EXPECT_EQ(p.trace(), QStringList{QStringLiteral("playerMenuReset")});

    // The menu's hooks hold a reference to this member, so the device counts as connected from
    // here on without a rebuild. The space and the ampersand in the name make the escaping in the
    // address visible: %20 and %26, the latter so that it does not start a new parameter.
    p.connected = player::ConnectedDevice{QStringLiteral("Phone X & Co"), 10007, 65352};
    p.tc.ctx->defaults().setValue(QStringLiteral("DAPDirectory"), QStringLiteral("MUSIC"));
    // One answer is used for each question in turn: 1 is "No" and 0 is "Let's go".
    p.tc.ui.scriptAlertAnswers({1, testsupport::FakeUi::closed, 0});
    p.menu->addMyDapSelected(); // "No"
    p.menu->addMyDapSelected(); // closed unanswered: as "No"
    EXPECT_TRUE(p.tc.ui.openedUrls().isEmpty());
    EXPECT_TRUE(p.tc.ui.clipboardText().isEmpty());
    p.menu->addMyDapSelected(); // "Let's go"
    const core::Alert offer = p.tc.ui.alerts().last();
    EXPECT_EQ(offer.message, QStringLiteral("Submit your Phone X & Co"));
    EXPECT_EQ(offer.informativeText,
              QStringLiteral(
                  "The last USB device you connected (Phone X & Co) was detected by Quiven.\nDo you want to "
                  "submit this device to help us create a profile for it?\n\n(You can always say \"No\" and "
                  "then connect your actual dap to try again)"));
    EXPECT_EQ(offer.buttons, (QStringList{QStringLiteral("Let's go"), QStringLiteral("No")}));
    EXPECT_EQ(p.tc.ui.clipboardText(), p.menu->getDefaultsForApp());
    EXPECT_TRUE(p.tc.ui.clipboardText().contains(QStringLiteral("\n    DAPDirectory = MUSIC;\n")));
    EXPECT_EQ(
        p.tc.ui.openedUrls(),
        QStringList{page(
            p, QStringLiteral("/_db/quiven/addmydap/?pid=65352&vid=10007&name=Phone%20X%20%26%20Co&ver=") +
                   QStringLiteral(QUIVEN_BUILD_NUMBER_STRING))});
}

// An Alt-click or a Ctrl-click (Alt-clicks are most window managers' own), not both at once.
TEST(PlayerIcon, OptionClickOpensTheConfigurations) {
    struct Case {
        bool option, control, multiDap, selected;
        int answer;
        bool asked, opened;
        const char* page;
    };
    // Exactly one modifier must be down. With the mode off, or with a configuration already
    // chosen, the selection opens at once; otherwise the question decides, where 0 is "No", 1
    // opens the selection and 2 opens the demo page instead.
    const Case cases[] = {
        {false, false, false, false, 0, false, false, nullptr},
        {true, true, true, false, 1, false, false, nullptr},
        {true, false, false, false, 0, false, true, nullptr},
        {true, false, true, true, 0, false, true, nullptr}, // a configuration chosen before: no question
        {true, false, true, false, 0, true, false, nullptr},
        {true, false, true, false, 1, true, true, nullptr},
        {true, false, true, false, 2, true, false, "/_db/quiven/newmultidap.php"},
        {false, true, false, false, 0, false, true, nullptr},
        {false, true, true, false, 1, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << c.control << c.multiDap << c.selected << c.answer);
        Players p;
        p.settings().set(core::keys::MultiDAP, c.multiDap);
        if (c.selected)
            p.settings().set(core::keys::MultiDapSelectedDap,
                                  QStringLiteral("DefaultDigitalAudioPlayer"));
        // Scripted in each case, though the answer stays unused where nothing is asked. The row
        // with both modifiers has a 1, so that a question asked by mistake would go on to open the
        // selection.
        p.tc.ui.scriptAlertAnswers({c.answer});
        p.menu->mainMultiDapIconButtonClicked(c.option, c.control);
        EXPECT_EQ(p.tc.ui.alerts().size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(p.tc.ui.alerts().at(0).message, QStringLiteral("Switch to MultiDap?"));
            // It names the clicks that reach the program here.
            EXPECT_TRUE(p.tc.ui.alerts().at(0).informativeText.startsWith(
                QStringLiteral("Right-clicking (or Ctrl-clicking) the DAP icon")));
            EXPECT_EQ(p.tc.ui.alerts().at(0).buttons,
                      (QStringList{QStringLiteral("No"), QStringLiteral("Yes"),
                                   QStringLiteral("Show me a demo first")}));
        }
        EXPECT_EQ(p.trace().contains(QStringLiteral("popMultiDapSelection")), c.opened);
        EXPECT_EQ(p.tc.ui.openedUrls(),
                  c.page ? QStringList{page(p, QString::fromLatin1(c.page))} : QStringList());
    }
}

TEST(MultiPlayerIntroduction, ShownOnceRecordedAndSaved) {
    for (int answer : {0, 1}) {
        Players p;
        p.tc.ui.scriptAlertAnswers({answer});
        p.menu->notifyAboutMultiDaps();
        ASSERT_EQ(p.tc.ui.alerts().size(), 1);
        EXPECT_EQ(p.tc.ui.alerts().at(0).message, QStringLiteral("Multi DAP Mode Introduction"));
        EXPECT_EQ(p.tc.ui.alerts().at(0).buttons,
                  (QStringList{QStringLiteral("Got it"), QStringLiteral("Show me a video")}));
        EXPECT_TRUE(p.tc.ctx->defaults().boolValue(QStringLiteral("warnedMultiDAP")));
        // The address is compared letter for letter: this path has "Quiven" with a capital, while
        // the demo and add-player pages have it in lower case.
        EXPECT_EQ(p.tc.ui.openedUrls(),
                  answer == 1 ? QStringList{page(p, QStringLiteral("/_db/Quiven/tutorial.php?url=MULTIDAP"))}
                              : QStringList());
    }
}
