// The known-player pop-up: its order, a player's entry text, and that only a choice acts.
#include "app/settings/dappopup.h"
#include "platform/plist.h"
#include "playersfixture.h"
#include "support/logcapture.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace {

const QString kPrompt = QStringLiteral("Select a DAP here to load default settings for it...");
const QString kAdd = QStringLiteral("Add my DAP...");

QVariantMap record(const QString& name, const QString& type, qint64 vendor, qint64 product,
                   const QVariant& listing = QVariant()) {
    QVariantMap r{{"Name", name}, {"DapType", type}, {"VendorID", vendor}, {"ProductID", product}};
    if (listing.isValid())
        r.insert("listingNumber", listing);
    return r;
}

// The fixture's list with more records.
QByteArray listWith(const QVariantMap& more) {
    QVariantMap list = platform::fromXmlPlist(players::fixtureDapList())->toMap();
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        list.insert(it.key(), it.value());
    return platform::toXmlPlist(list);
}

TEST(KnownPlayerPopup, ListingNumbersReadAsTheListsNumbers) {
    players::Players p;
    // A number in a text with a space before it, one that is none, and two too large for the
    // list's 32 bits: they stop at its largest number rather than wrap round.
    p.storeList(listWith({{"I-Seven", record("Seven", "S", 1, 7, " 7")},
                          {"J-None", record("None", "N", 1, 8, "x")},
                          {"K-Huge", record("Huge", "H", 1, 9, "99999999999")},
                          {"L-Wraps", record("Wraps", "W", 1, 10, "4294967295")}}));
    p.known->populateDAPPopup();
    EXPECT_EQ(p.tc.ui.playerMenu(),
              (QStringList{kPrompt, "None", "Standard Android DAP (A)", "Sonaro X1", "Orla Mini", QString(),
                           "Kestrel K2", "Seven", "Sonaro X1 Pro", "Huge", "Wraps", kAdd}));
}

TEST(KnownPlayerPopup, AnEntryTextFromThePlayersName) {
    testsupport::LogCapture log;
    players::Players p;
    EXPECT_EQ(p.known->getDapDataWithName("X"), "");
    EXPECT_EQ(log.linesWith("Could not populate DAP list from").size(), 1);
    p.storeList(listWith({{"M-X", record("X", "Y", 1234, 5678)},
                          {"N-TextIds", QVariantMap{{"Name", "T"}, {"DapType", "Tt"}, {"VendorID", "12"},
                                                    {"ProductID", "34"}}}}));
    EXPECT_EQ(p.known->getDapDataWithName("X"), "X   [Y.1234.5678]");
    EXPECT_EQ(p.known->getDapDataWithName("T"), "T   [Tt.12.34]");
    // A type holding a "." is shown as it is.
    EXPECT_EQ(p.known->getDapDataWithName("Orla Mini"), "Orla Mini   [Orla.Mini.3000.5]");
    // Exactly the name: not a part of it, not another case.
    EXPECT_EQ(p.known->getDapDataWithName("x"), "");
    EXPECT_EQ(p.known->getDapDataWithName("Orla"), "");
    EXPECT_EQ(log.linesWith("Could not populate DAP list from").size(), 3);
    EXPECT_TRUE(log.saw("in order to appl selection"));
}

TEST(KnownPlayerPopup, ARefillRunsNoActionAndAChoiceRunsItOnce) {
    QComboBox popup;
    QStringList chosen;
    app::connectDapPopup(&popup, [&](const QString& title) {
        chosen << title;
        // The action puts the pop-up back on its prompt, as the settings window's reset does.
        popup.setCurrentIndex(0);
    });
    const QStringList items{kPrompt, "Sonaro X1", QString(), "Standard Android DAP (A)", kAdd};
    app::fillDapPopup(&popup, items);
    popup.setCurrentIndex(3);
    app::fillDapPopup(&popup, items);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(popup.count(), 5);
    emit popup.activated(3);
    EXPECT_EQ(chosen, QStringList{"Standard Android DAP (A)"});
    EXPECT_EQ(popup.currentIndex(), 0);
}

} // namespace
