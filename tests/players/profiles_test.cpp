// Matching a device against the known-player list, the change list, the profile dialog and the
// application of a profile, the multi-player activation and the removal.

#include "platform/plist.h"
#include "platform/userdefaults.h"
#include "playersfixture.h"
#include "support/settingnames.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using player::DapList;
using player::DapProfile;
using players::messages;
using players::Players;

namespace {

const QString kDialogText = QStringLiteral("Quiven has detected that you have connected a digital audio "
                                           "player and will change some settings to work best "
                                           "with it!");

// What the Sonaro X1 profile changes on a new configuration, in the order the user reads it.
const QString kSonaroChanges = QStringLiteral(
    "\nWARNING: You must update Quiven - for your DAP you need Quiven version 3.00 or higher.\n"
    "\nBase path will be removed from playlist entries"
    "\nHidden system files will be cleaned off of the DAP"
    "\nLeading separators in playlists will be removed"
    "\nPlaylists will be split across cards"
    "\nDAP only shares one drive of the two it has at a time."
    "\nQuiven will eject each drive as it is done."
    "\nFilenames will be capitalized and extensions will be set to lower case"
    "\nPlaylists will have a standard single line per track"
    "\nPlaylists will be saved to the playlist folder, other files there will be deleted."
    "\nDAP Music directory folder will be set to MUSIC"
    "\nPlaylist folder will be set to PLAYLISTS"
    "\nPlaylist extension will be set to m3u8"
    "\nPlaylist end-of-line will be set to rn"
    "\nDrive 1 Internal name will be set to SONARO"
    "\nDrive 2 Internal name will be set to SONARO SD"
    "\nDrive 1 select prompt will be set to Select the player"
    "\nDrive 2 select prompt will be set to Select the card"
    "\nDirectory separator will be set to /"
    "\nHelp for disk 2 switching will be added"
    "\nHelp for disk 1 switching will be added"
    "\nHelp for disk 2 selection will be added"
    "\nHelp for disk 1 selection will be added");

QStringList names(const QList<DapProfile>& records) {
    QStringList out;
    for (const DapProfile& r : records)
        out << r.name();
    return out;
}

// Only the lines of a trace that start with one of the prefixes.
QStringList only(const QStringList& trace, const QStringList& prefixes) {
    QStringList out;
    for (const QString& line : trace)
        for (const QString& prefix : prefixes)
            if (line.startsWith(prefix)) {
                out << line;
                // One matching prefix is enough; without the break a line that starts with two of
                // them would be listed twice. The match is at the start, so "GO" finds "GO
                // hidden=true", but "updateDapIcon" does not find "menu.updateDapIcon".
                break;
            }
    return out;
}

} // namespace

TEST(ProfileMatching, ChoosesByIdentifiersThenProductName) {
    const auto list = DapList::fromText(QString::fromUtf8(players::fixtureDapList()));
    ASSERT_TRUE(list);
    // The separator counts as a player record although it has no identifiers; the one entry left
    // out of the second count is the list's own, A-List.
    EXPECT_EQ(list->entryCount(), 8);
    EXPECT_EQ(list->playerCount(), 7);
    struct Case {
        const char* product;
        qint64 vendor, productId;
        const char* chosen; // nullptr: none
    };
    // The name a device reports is compared with a record's DapType, not with its Name. The
    // identifiers come first: 1234 and 999 find nothing even under a listed name, while 1234 and
    // 100 with the unknown "Sonaro X2" still give a record.
    const Case cases[] = {
        {"Sonaro X1", 1234, 100, "Sonaro X1"},
        {"Sonaro X1 Pro", 1234, 100, "Sonaro X1 Pro"}, // identifiers given as texts
        {"Sonaro X2", 1234, 100, "Sonaro X1"},         // no name matches: the first in walking order
        {"Kestrel K2", 1234, 200, "Kestrel K2"},       // a record without a type still matches
        {"Sonaro X1", 1234, 999, nullptr},
        {"Sonaro X1", 9999, 100, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        const auto chosen = list->choose(QString::fromLatin1(c.product), c.vendor, c.productId);
        ASSERT_EQ(chosen.has_value(), c.chosen != nullptr);
        if (chosen) {
            EXPECT_EQ(chosen->name(), QString::fromLatin1(c.chosen));
        }
    }
    // Of several with the device's name the last wins; one without a type never replaces the choice.
    const auto three = DapList::fromPlist(QVariantMap{
        {"k1", QVariantMap{{"Name", "One"}, {"DapType", "P"}, {"VendorID", 1}, {"ProductID", 2}}},
        {"k2", QVariantMap{{"Name", "Two"}, {"DapType", "P"}, {"VendorID", 1}, {"ProductID", 2}}},
        {"k3", QVariantMap{{"Name", "Three"}, {"VendorID", 1}, {"ProductID", 2}}},
    });
    // For "P", k1 is taken for its identifiers, k2 has the same type and replaces it, and k3 has
    // no type and so leaves "Two" standing. For "Q" no type matches and the first record, "One",
    // stays.
    EXPECT_EQ(three->choose(QStringLiteral("P"), 1, 2)->name(), QStringLiteral("Two"));
    EXPECT_EQ(three->choose(QStringLiteral("Q"), 1, 2)->name(), QStringLiteral("One"));

    // Through the lookup: a known vendor with an unknown product fills the near matches, quietly.
    Players p;
    p.storeList();
    // Product 999 is in no record, so the lookup reports false. The near matches are the records
    // with vendor 1234, in walking order, and Sonaro X1 Pro is among them although its vendor is
    // given as a text.
    EXPECT_FALSE(
        p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X9"), 1234, 999, false, QString()));
    EXPECT_EQ(names(p.profiles->almostMatchedDAPs()),
              (QStringList{QStringLiteral("Sonaro X1"), QStringLiteral("Sonaro X1 Pro"),
                           QStringLiteral("Kestrel K2")}));
    EXPECT_TRUE(p.tc.ui.alerts().isEmpty());
}

TEST(ProfileMatching, RefusesWithoutAListOrDuringASync) {
    Players p;
    // The lookup is forced in both calls, which shows that force overrides neither refusal.
    EXPECT_FALSE(
        p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, true, QString()));
    p.storeList();
    p.tc.ctx->syncState().storeIsSyncing(true);
    EXPECT_FALSE(
        p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, true, QString()));
    EXPECT_TRUE(p.tc.ui.alerts().isEmpty());
    // An empty store shows that the refused lookups wrote no seen or ignored entry, so the device
    // can still be looked up later as a new one.
    EXPECT_TRUE(p.tc.ctx->defaults().dictionaryRepresentation().isEmpty());
}

TEST(ProfileChanges, ListedInTheUsersWords) {
    Players p;
    // The fixture runs as version 2.5 and the record asks for 3.0, which is why the text opens
    // with the warning. Nothing is applied here; the list is worked out from the record and the
    // current settings.
    EXPECT_EQ(p.profiles->changeListFor(DapProfile(players::sonaroX1())).text, kSonaroChanges);

    struct Case {
        const char* version;
        QVariant minVersion; // invalid: absent
        const char* line;    // "": none, the profile is valid as it stands
    };
    // The version needed is the larger of the record's minimum and 2.2, printed with two decimals:
    // with 2.1 running, "1.5" or no minimum gives 2.20 and "2.5" gives 2.50. The minimum may be a
    // text or a number. An empty text raises no warning under 4.0, and a third part, as in "3.9.1"
    // or "2.2.1", does not upset the comparison.
    const Case cases[] = {
        {"2.1", "2.5",
         "\nWARNING: You must update Quiven - for your DAP you need Quiven version 2.50 or higher.\n"},
        {"2.1", QVariant(),
         "\nWARNING: You must update Quiven - for your DAP you need Quiven version 2.20 or higher.\n"},
        {"2.1", "1.5",
         "\nWARNING: You must update Quiven - for your DAP you need Quiven version 2.20 or higher.\n"},
        {"2.1", 3.25,
         "\nWARNING: You must update Quiven - for your DAP you need Quiven version 3.25 or higher.\n"},
        {"4.0", "", ""},
        {"4.0", "3.9.1", ""},
        {"2.2.1", QVariant(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        p.profiles->setApplicationShortVersion(QString::fromLatin1(c.version));
        QVariantMap record;
        if (c.minVersion.isValid())
            record.insert(QStringLiteral("minVersion"), c.minVersion);
        const auto changes = p.profiles->changeListFor(DapProfile(record));
        EXPECT_EQ(changes.text, QString::fromLatin1(c.line));
        // In these rows a missing line goes with a valid profile. That is no general rule: the
        // capitalizeint case below has no line and is still a change.
        EXPECT_EQ(changes.alreadyValid, QString::fromLatin1(c.line).isEmpty());
    }

    // Version 4.0 is high enough to keep the update warning out of the texts compared from here
    // on.
    p.profiles->setApplicationShortVersion(QStringLiteral("4.0"));
    // A key the record lacks falls back: no "mtpdevice" means not an MTP player.
    p.settings().set(core::keys::Mtpdevice, true);
    EXPECT_EQ(p.profiles->changeListFor(DapProfile()).text,
              QStringLiteral("\nThis is not an MTP based Android device."));
    // Put back, or the MTP line would show up in the checks that follow, whose records have no
    // "mtpdevice" either.
    p.settings().set(core::keys::Mtpdevice, false);
    // A value without a line still counts as a change.
    const auto capitalize = p.profiles->changeListFor(DapProfile({{"capitalizeint", "3"}}));
    EXPECT_EQ(capitalize.text, QString());
    EXPECT_FALSE(capitalize.alreadyValid);
    EXPECT_TRUE(p.profiles->changeListFor(DapProfile({{"capitalizeint", "1"}})).alreadyValid);
}

TEST(ProfileApplication, StepsInOrderEachSaved) {
    Players p;
    p.storeList();
    const qsizetype from = p.mark();
    // Unforced, but the device has not been seen before, so the profile is offered in the dialog.
    // No answer is scripted, and the steps below are those of an accepted profile.
    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false,
                                                      QStringLiteral("S1")));

    // The dialog, with the changes and the pictures of what the player supports.
    ASSERT_EQ(p.tc.ui.alerts().size(), 1);
    const core::Alert dialog = p.tc.ui.alerts().at(0);
    EXPECT_EQ(dialog.message, QStringLiteral("Sonaro X1"));
    EXPECT_EQ(dialog.informativeText, kDialogText);
    EXPECT_EQ(dialog.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Ignore this DAP"),
                                           QStringLiteral("Keep my customization")}));
    EXPECT_EQ(dialog.accessory.text, kSonaroChanges);
    EXPECT_EQ(dialog.accessory.images,
              (QStringList{QStringLiteral("SongIcon"), QStringLiteral("PlayListIcon")}));

    // Every step saves at once, with the question still marked open.
    const QStringList expected = {
        "calculateAllSizes",
        "save=true", // the side databases rebuilt
        "installScripts",
        "save=true", // identifiers, type and name
        "save=true",
        "save=true", // the two wait messages
        "show mtpdevice=false",
        "MTP shown=false",
        "save=true",
        "sendTelemetry=|force",
        "save=true",
        "save=true", // the two select messages
        "save=true",
        "save=true", // the two select prompts
        "show noBasePathInPlaylist=true",
        "save=true",
        "show DAPDirectory=MUSIC",
        "save=true",
        "show playlistFolderAction=2",
        "save=true",
        "show playListFormat=1",
        "save=true",
        "show playListHeaderFormat=0",
        "save=true",
        "show playlistFolder=PLAYLISTS",
        "save=true",
        "show removeLeadingPlaylistSlash=true",
        "save=true",
        "show playlistEolCharacter=rn", // its pop-up shows the new line end
        "save=true",
        "show playlistType=m3u8",
        "save=true",
        "show card1InternalName=SONARO",
        "save=true",
        "show card2InternalName=SONARO SD",
        "save=true",
        "show slashMode=/",
        "save=true",
        "show capitalizeint=2",
        "save=true",
        "show singleThreaded=false",
        "save=true",
        "show splitPlaylists=true",
        "save=true",
        "show singleDriveSyncMode=true",
        "show singleThreaded=true", // one drive at a time means one worker
        "save=true",
        "show removeOSXGarbage=true",
        "save=true",
        "show waitForAllBeforeEject=false",
        "save=true",
        "updateDistribution=13",
        "updateDapIcon",
    };
    // The lists are compared whole, so a step added, dropped or moved fails here. The order
    // matters for singleThreaded: the record first sets it to false and single-drive mode turns it
    // on afterwards; the other way round the record's false would win.
    EXPECT_EQ(p.trace(from), expected);
    // This is the flag whose value stands behind "save=" in the trace. It may fall only after the
    // last of those saves, and it has to be down when the lookup returns.
    EXPECT_FALSE(p.tc.ctx->syncState().profileQuestionOpen().load());
    // The video name "sonaro x1" goes into the query with a plus for its space, whereas the
    // picture paths further down have %20.
    EXPECT_EQ(p.tc.ui.openedUrls(), QStringList{QStringLiteral("http://") + p.server.host() +
                                                QStringLiteral("/_db/Quiven/tutorial.php?url=sonaro+x1")});

    // What the profile leaves, in memory and stored.
    platform::UserDefaults stored(p.tc.ctx->defaults().path());
    struct Value {
        const char* key;
        QVariant value;
    };
    // These are the names the settings are stored under, and some differ from the record's:
    // playlistEOLType ends up as playlistEolCharacter, playlistMode as playlistFolderAction,
    // playlistExtension as playlistType and mustWaitForAllToEject as waitForAllBeforeEject.
    const Value values[] = {
        {"vendorID", qint64(1234)},
        {"productID", qint64(100)},
        {"dapType", "Sonaro X1"},
        {"dapName", "Sonaro X1"},
        {"hasDetectedDAP", true},
        {"secondCardWaitMessage", "Swap to the card"},
        {"firstCardWaitMessage", "Wait for the player"},
        {"mtpdevice", false},
        {"secondCardSelectMessage", "Pick the card"},
        {"firstCardSelectMessage", "Pick the player"},
        {"card1SelectPrompt", "Select the player"},
        {"card2SelectPrompt", "Select the card"},
        {"noBasePathInPlaylist", true},
        {"DAPDirectory", "MUSIC"},
        {"playlistFolderAction", qint64(2)},
        {"playListFormat", qint64(1)},
        {"playListHeaderFormat", qint64(0)},
        {"playlistFolder", "PLAYLISTS"},
        {"removeLeadingPlaylistSlash", true},
        {"playlistEolCharacter", "rn"},
        {"playlistType", "m3u8"},
        {"card1InternalName", "SONARO"},
        {"card2InternalName", "SONARO SD"},
        {"slashMode", "/"},
        {"capitalizeint", qint64(2)},
        {"singleThreaded", true},
        {"splitPlaylists", true},
        {"singleDriveSyncMode", true},
        {"removeOSXGarbage", true},
        {"waitForAllBeforeEject", false},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.key);
        // Compared as texts, so a number or a switch counts as equal in whichever type it is held:
        // 2 agrees with "2", and true with "true". The type itself is not checked.
        EXPECT_EQ(p.settings().value(testsupport::settingNamed(v.key)).toString(), v.value.toString());
        // Read through a second store opened on the same path after the steps, so this shows what
        // was written out and not just what the program holds in memory.
        EXPECT_EQ(stored.value(QString::fromLatin1(v.key)).toString(), v.value.toString());
    }
    // The side databases were rebuilt, and the next sync scans the library afresh.
    EXPECT_TRUE(QFile::exists(p.support() + QStringLiteral("/quivenleft.sqlite")));
    EXPECT_TRUE(QFile::exists(p.support() + QStringLiteral("/quivenright.sqlite")));
    // One second after the start of 1970 is older than a real library file, so the library looks
    // changed since the last scan.
    EXPECT_EQ(p.settings().get(core::keys::LastiTunesXMLFileDate),
              QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()));
    // The player's three pictures were asked for, named by the record's own values.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return p.known->settledImageDownloads() == 3; }));
    // The three requests may arrive in different orders, so they are sorted before the comparison:
    // after the shared "100." comes "l", then "png", then "r". The stamp is that of the fixture's
    // fixed clock.
    QStringList targets = p.server.targets();
    targets.sort();
    const QString q = QStringLiteral("?") + players::kStamp;
    EXPECT_EQ(targets, (QStringList{QStringLiteral("/_db/quiven/daps/Sonaro%20X1.1234.100.l.png") + q,
                                    QStringLiteral("/_db/quiven/daps/Sonaro%20X1.1234.100.png") + q,
                                    QStringLiteral("/_db/quiven/daps/Sonaro%20X1.1234.100.r.png") + q}));

    // Looked up before in this mode: nothing more is asked or changed.
    const QString seen = QStringLiteral("Sonaro X1S112341000");
    // The key is type, serial number, vendor, product and a mode digit run together: "Sonaro X1",
    // "S1", "1234", "100" and "0" for single-player mode. The digit is 1 in multi-player mode, so
    // a device seen in one mode has another key in the other.
    EXPECT_EQ(player::PlayerProfiles::dapSeenKey(QStringLiteral("Sonaro X1"), QStringLiteral("S1"), 1234, 100,
                                                 false),
              seen);
    EXPECT_TRUE(stored.boolValue(seen));
    const qsizetype again = p.mark();
    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false,
                                                      QStringLiteral("S1")));
    // Still the one dialog of the first call. The lookup reports true all the same, and its one
    // trace is that the sizes are worked out again.
    EXPECT_EQ(p.tc.ui.alerts().size(), 1);
    EXPECT_EQ(p.trace(again), QStringList{QStringLiteral("calculateAllSizes")});
}

TEST(ProfileDialog, EitherRefusalRecordsTheDeviceAsIgnored) {
    // Answer 1 is "Ignore this DAP" and 2 is "Keep my customization"; both have to leave the same
    // record behind.
    for (int answer : {1, 2}) {
        SCOPED_TRACE(answer);
        Players p;
        p.storeList();
        p.tc.ui.scriptAlertAnswers({answer});
        // True means here that the device was recognised and dealt with, not that a profile was
        // applied.
        EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false,
                                                          QStringLiteral("S1")));
        EXPECT_EQ(p.settings().get(core::keys::DAPDirectory), QString()); // nothing applied
        platform::UserDefaults stored(p.tc.ctx->defaults().path());
        // Read through a store of its own on the same path, so the refusal is written out and not
        // just remembered in this run.
        EXPECT_TRUE(stored.boolValue(QStringLiteral("ignoreNonstandardDapSettings")));
        EXPECT_EQ(stored.integerValue(QStringLiteral("ignoredVendorID")), 1234);
        EXPECT_EQ(stored.integerValue(QStringLiteral("ignoredProductID")), 100);
        EXPECT_EQ(stored.stringValue(QStringLiteral("ignoredDeviceName")), QStringLiteral("Sonaro X1"));
        EXPECT_FALSE(p.tc.ctx->syncState().profileQuestionOpen().load());

        // Unforced, not seen before (another unit), another name: still ignored.
        EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X2"), 1234, 100, false,
                                                          QStringLiteral("S2")));
        // The new name and serial number make another seen key, so it is the ignored vendor and
        // product that keep the dialog away. The stored device name does not have to match.
        EXPECT_EQ(p.tc.ui.alerts().size(), 1);
        // Forced: asked again.
        p.tc.ui.scriptAlertAnswers({1});
        EXPECT_TRUE(
            p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, true, QString()));
        EXPECT_EQ(messages(p.tc.ui.alerts()),
                  (QStringList{QStringLiteral("Sonaro X1"), QStringLiteral("Sonaro X1")}));
    }
}

TEST(ProfileDialog, DspWarningOnceThenTheProfile) {
    Players p;
    p.storeList();
    // The device reports "Tandel", which is the record's type. The record's name is "Tandel DSP",
    // and that is the title the profile dialog has in the second lookup.
    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Tandel"), 2000, 1, false,
                                                      QStringLiteral("T1")));
    ASSERT_EQ(p.tc.ui.alerts().size(), 1);
    EXPECT_EQ(p.tc.ui.alerts().at(0).message, QStringLiteral("DAP is DSP Mode"));
    EXPECT_EQ(p.tc.ui.alerts().at(0).informativeText,
              QStringLiteral("Set the player to DSP mode before you sync."));
    EXPECT_EQ(p.tc.ui.alerts().at(0).buttons, QStringList{QStringLiteral("Continue")});
    // The first lookup stops at the warning: it reports true, but the profile is neither offered
    // nor applied.
    EXPECT_EQ(p.settings().get(core::keys::DAPDirectory), QString());
    // The flag is stored at once, under a name without device identifiers, unlike the seen keys.
    EXPECT_TRUE(platform::UserDefaults(p.tc.ctx->defaults().path())
                    .boolValue(QStringLiteral("hasWarnedAboutDSPMode")));

    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Tandel"), 2000, 1, false,
                                                      QStringLiteral("T1")));
    EXPECT_EQ(messages(p.tc.ui.alerts()),
              (QStringList{QStringLiteral("DAP is DSP Mode"), QStringLiteral("Tandel DSP")}));
    EXPECT_EQ(p.settings().get(core::keys::DAPDirectory), QStringLiteral("TANDEL"));
}

TEST(MultiPlayer, ActivationWarningAndRemoval) {
    Players p;
    p.storeList();
    p.tc.ctx->defaults().setValue(QStringLiteral("multiDAP"), true);
    p.settings().getDef();
    ASSERT_TRUE(p.settings().get(core::keys::MultiDAP));

    // The first player: current, its settings loaded, a new configuration filled without asking.
    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false,
                                                      QStringLiteral("S1")));
    // In plain multi-player mode the player's name is the code of its configuration, and the
    // database files checked below carry it between "quivenleft" or "quivenright" and the
    // extension. Serial mode puts the serial number in its place.
    EXPECT_EQ(p.settings().dapCode(), QStringLiteral("Sonaro X1"));
    EXPECT_EQ(p.profiles->activeDapVendorID(), 1234);
    EXPECT_EQ(p.profiles->activeDapProductID(), 100);
    EXPECT_EQ(p.tc.ctx->board().snapshot().row(core::StatusRow::Card1).detail,
              QStringLiteral("DAP settings for 'Sonaro X1' loaded and now active."));
    // The single alert is not the profile dialog with its three buttons: the new configuration has
    // been filled by now, and the message just tells the user so.
    ASSERT_EQ(p.tc.ui.alerts().size(), 1);
    EXPECT_EQ(p.tc.ui.alerts().at(0).message, QStringLiteral("New Dap: Sonaro X1"));
    EXPECT_EQ(p.tc.ui.alerts().at(0).informativeText,
              QStringLiteral(
                  "A new configuration has just being created for this Sonaro X1 you have connected, and it "
                  "has been populated with the setings you need automatically.\n\nEach time you disconnect "
                  "the Sonaro X1 this config will be saved, and each time you connect the Sonaro X1, this "
                  "config will be reloaded.\n\nWhile the Sonaro X1 is connected you can change the settings "
                  "for it in Quiven.\n\nPlease create a Playlist folder named:\nQuiven Sonaro X1\nfor this "
                  "DAP's playlists and music..."));
    EXPECT_EQ(p.settings().get(core::keys::DAPDirectory), QStringLiteral("MUSIC"));
    EXPECT_EQ(p.settings().get(core::keys::DapName), QStringLiteral("Sonaro X1"));
    // Its own databases.
    EXPECT_TRUE(QFile::exists(p.support() + QStringLiteral("/quivenleft.Sonaro X1.sqlite")));
    EXPECT_TRUE(QFile::exists(p.support() + QStringLiteral("/quivenright.Sonaro X1.sqlite")));
    EXPECT_TRUE(p.tc.ctx->defaults().boolValue(QStringLiteral("Sonaro X1S112341001")));

    // A second player while one is current, and the current one again: warned, nothing changes.
    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QString(), 1234, 200, false, QStringLiteral("K1")));
    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, true,
                                                      QStringLiteral("S1")));
    // Force does not help: the third lookup is forced and names the current player itself, and it
    // still ends in the warning.
    EXPECT_EQ(messages(p.tc.ui.alerts()),
              (QStringList{QStringLiteral("New Dap: Sonaro X1"), QStringLiteral("IMPORTANT WARNING"),
                           QStringLiteral("IMPORTANT WARNING")}));
    EXPECT_EQ(
        p.tc.ui.alerts().at(1).informativeText,
        QStringLiteral("When using multiple Digital Audio Players, please make sure to only ever have one "
                       "connected at a time."));
    EXPECT_EQ(p.settings().dapCode(), QStringLiteral("Sonaro X1"));

    // Removing the other player empties the storage table only.
    const QStringList wanted = {
        "GO",           "setConfig",  "clearConfig", "updateDapIcon", "calculateAllSizes",
        "card1 detail", "settingsTab"};
    qsizetype from = p.mark();
    p.profiles->checkDAPRemovedViaInternet(QString(), 1234, 200, false);
    EXPECT_EQ(only(p.trace(from), wanted), QStringList{QStringLiteral("GO hidden=true")});
    EXPECT_EQ(p.settings().dapCode(), QStringLiteral("Sonaro X1"));

    // Removing the current player deactivates it.
    p.settings().set(core::keys::ConfigLocked, true);
    from = p.mark();
    p.profiles->checkDAPRemovedViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false);
    // The order counts: the configuration is handled before the board says that it is saved and
    // deactivated, and the window goes to the General tab last.
    EXPECT_EQ(only(p.trace(from), wanted),
              (QStringList{"GO hidden=true", "setConfig", "clearConfig", "updateDapIcon", "calculateAllSizes",
                           "card1 detail=DAP settings for 'Sonaro X1' saved and deactivated.",
                           "settingsTab=General"}));
    EXPECT_EQ(p.settings().dapCode(), QString());
    EXPECT_EQ(p.profiles->activeDapVendorID(), 0);
    EXPECT_EQ(p.profiles->activeDapProductID(), 0);
    EXPECT_EQ(p.settings().get(core::keys::VendorID), 0);
    EXPECT_EQ(p.settings().get(core::keys::DapName), QStringLiteral("Unknown"));
    // The lock was set while the player was current, and it must not carry over to the state
    // without a player.
    EXPECT_FALSE(p.settings().get(core::keys::ConfigLocked));

    // Back again, seen before: current again without any question.
    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false,
                                                      QStringLiteral("S1")));
    EXPECT_EQ(p.settings().dapCode(), QStringLiteral("Sonaro X1"));
    // These are the new-player message and the two warnings from before. The return adds none,
    // because the seen key of the first activation is still stored.
    EXPECT_EQ(p.tc.ui.alerts().size(), 3);
}

// The settings window and the sync come and go after the profiles: once detached, a removal
// still deactivates the player, and what it asked of them goes nowhere.
TEST(MultiPlayer, RemovalWithTheSettingsWindowAndTheSyncDetached) {
    Players p;
    p.storeList();
    p.tc.ctx->defaults().setValue(QStringLiteral("multiDAP"), true);
    p.settings().getDef();
    ASSERT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false,
                                                      QStringLiteral("S1")));
    ASSERT_EQ(p.settings().dapCode(), QStringLiteral("Sonaro X1"));

    // Detached after the activation, so the player became current with both in place and just the
    // removal has to do without them.
    p.profiles->detachSettingsWindow();
    p.profiles->detachSync();
    p.settings().set(core::keys::ConfigLocked, true);
    const qsizetype from = p.mark();
    p.profiles->checkDAPRemovedViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false);
    // Compared with the full removal, setConfig, clearConfig and calculateAllSizes are gone. The
    // icon and the tab change do not go through the detached two, so they stay, in the same order.
    EXPECT_EQ(only(p.trace(from), {"GO", "setConfig", "clearConfig", "updateDapIcon", "calculateAllSizes",
                                   "card1 detail", "settingsTab"}),
              (QStringList{"GO hidden=true", "updateDapIcon",
                           "card1 detail=DAP settings for 'Sonaro X1' saved and deactivated.",
                           "settingsTab=General"}));
    EXPECT_EQ(p.settings().dapCode(), QString());
    EXPECT_EQ(p.profiles->activeDapVendorID(), 0);
    EXPECT_FALSE(p.settings().get(core::keys::ConfigLocked));
}

TEST(MultiPlayer, SerialModeUsesTheDevicesSerialNumber) {
    Players p;
    p.storeList();
    // The first switch turns on one configuration per player, and the second has it named by the
    // serial number; getDef() then loads both into the settings.
    p.tc.ctx->defaults().apply(
        {{QStringLiteral("multiDAP"), true}, {QStringLiteral("multiDAPSerial"), true}});
    p.settings().getDef();
    EXPECT_TRUE(p.profiles->checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false,
                                                      QStringLiteral("SER-9")));
    EXPECT_EQ(p.settings().dapCode(), QStringLiteral("SER-9"));
    EXPECT_TRUE(QFile::exists(p.support() + QStringLiteral("/quivenleft.SER-9.sqlite")));
    // The record names no serial number, so it stands for any unit of its model.
    p.profiles->checkDAPRemovedViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false);
    EXPECT_EQ(p.settings().dapCode(), QString());
    // The message names the configuration by its code, so the user sees the serial number here and
    // not "Sonaro X1".
    EXPECT_EQ(p.tc.ctx->board().snapshot().row(core::StatusRow::Card1).detail,
              QStringLiteral("DAP settings for 'SER-9' saved and deactivated."));
}

TEST(MultiPlayer, RemovalOutsideMultiPlayerModeOrOfAnUnknownDevice) {
    Players p;
    p.storeList();
    // A code set by hand while the mode is off, so that the end of the test can show that neither
    // removal touches it.
    p.settings().setDapCode(QStringLiteral("kept"));
    qsizetype from = p.mark();
    p.profiles->checkDAPRemovedViaInternet(QStringLiteral("Sonaro X1"), 1234, 100, false);
    // A known device gets this one note even with the mode off; saving and deactivating a
    // configuration belong to multi-player mode.
    EXPECT_EQ(p.trace(from), QStringList{QStringLiteral("GO hidden=true")});
    from = p.mark();
    p.profiles->checkDAPRemovedViaInternet(QStringLiteral("Nobody"), 1, 1, false);
    // No record has vendor 1 and product 1, and without a match the removal ends before the board
    // is touched.
    EXPECT_TRUE(p.trace(from).isEmpty());
    EXPECT_EQ(p.settings().dapCode(), QStringLiteral("kept"));
}
