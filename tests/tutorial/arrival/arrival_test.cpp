// A first run in which a known player is plugged in while the tutorial waits for it: the USB
// notice (a mocked device tree) reaches the known-player list the tutorial had downloaded, the
// profile's storage prompts take over the drive scenes.
#include "programwalk.h"

#include "app/tutorial/tutorialhost.h"
#include "app/tutorial/tutorialwindow.h"
#include "fixture.h"
#include "platform/plist.h"
#include "playersfixture.h"
#include "support/qtprint.h"
#include "testbed.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using tutorialtest::ProgramWalk;
using B = ProgramWalk::B;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The list of the player tests with one record more: a player whose profile prompts for its
// first storage and has only one ("skip").
QByteArray listWithPromptingPlayer() {
    QVariantMap record = players::sonaroX1();
    record[S("Name")] = S("Sonaro Solo");
    record[S("DapType")] = S("Sonaro Solo");
    record[S("VendorID")] = qint64(0x4d2);
    record[S("ProductID")] = qint64(0x77);
    record[S("listingNumber")] = S("7");
    record[S("card1SelectPrompt")] = S("Select the Sonaro's own storage");
    record[S("card2SelectPrompt")] = S("skip");
    record[S("forceScripts")] = S("FALSE");
    QVariantMap list = platform::fromXmlPlist(players::fixtureDapList()).value_or(QVariant()).toMap();
    list[S("I-SonaroSolo")] = record;
    return platform::toXmlPlist(list);
}

} // namespace

TEST(FirstRunArrival, AKnownPlayerPluggedInWhileTheTutorialWaits) {
    REQUIRE_TESTBED();
    usbtest::Testbed bed; // before the program: its USB notices come from this device tree
    ProgramWalk w(S("known-player"));
    w.server.serve(S("/_db/quiven/knowndaps5x.plist"), 200, listWithPromptingPlayer());
    const QString music = w.home.path() + S("/Music");
    ASSERT_TRUE(QDir().mkpath(music));
    ASSERT_TRUE(fixture::writeFile(music + S("/iTunes Library.xml"), fixture::defaultLibraryXml()));
    // The launch's search finds the library, so the only panel is the first storage's: a plain
    // folder picked there is no drive and the panel comes again, then it is left without a choice.
    w.modals->folders = {music, QString()};
    w.modals->buttons.insert(S("Sonaro Solo Notice"), S("OK"));
    w.modals->buttons.insert(S("Sonaro Solo"), S("OK"));
    w.modals->buttons.insert(S("Please Note"), S("OK"));
    const QString list = w.ctx->locations().applicationSupport() + S("/daplist.plist");
    w.onScene = [&](const QString& tag) {
        if (tag != QLatin1String("STEP7"))
            return;
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFile::exists(list); }, 10000));
        ASSERT_TRUE(bed.add(usbtest::usbDeviceRecord(1, 2, "04d2", "0077", "Sonaro Solo", "SOLO1")));
        bed.uevent(usbtest::usbDevicePath(1), "add");
        // The hand-over counts down, matches the player and asks about its profile.
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return w.ctx->settings().get(core::keys::DapName) == QLatin1String("Sonaro Solo"); }, 30000))
            << "alerts seen: " << w.modals->alerts.size();
    };
    w.launchFirstRun();
    w.walk({{S("STEP1"), B::Middle}});

    // The player's scene, its own prompt for the first storage, no second storage.
    EXPECT_EQ(w.tags.mid(w.tags.indexOf(S("STEP7"))),
              (QStringList{S("STEP7"), S("STEP7.2"), S("STEPLEFTDRIVE"), S("STEPSTRIP")}))
        << w.tags.join(S(" ")).toStdString();
    const qsizetype left = w.tags.indexOf(S("STEPLEFTDRIVE"));
    ASSERT_GE(left, 0);
    EXPECT_EQ(w.tops.at(left), S("Select the Sonaro's own storage"));
    ASSERT_EQ(w.modals->panels.size(), 2);
    for (const auto& panel : w.modals->panels)
        EXPECT_EQ(panel.hint, S("Select the Sonaro's own storage"));
    EXPECT_EQ(w.ctx->settings().get(core::keys::Card1DriveName), QString()) << "no drive was chosen";
    // The profile's question came once, and not inside a window out of sight (the log window,
    // active last, had been put away).
    int asked = 0;
    for (const auto& a : w.modals->alerts)
        if (a.message == QLatin1String("Sonaro Solo")) {
            ++asked;
            EXPECT_FALSE(a.parentOutOfSight) << a.parent.toStdString();
        }
    EXPECT_EQ(asked, 1);

    core::Settings& s = w.ctx->settings();
    EXPECT_EQ(s.get(core::keys::Card1SelectPrompt), S("Select the Sonaro's own storage"));
    EXPECT_EQ(s.get(core::keys::Card2SelectPrompt), S("skip"));
    EXPECT_FALSE(w.program->startup().tutorialShowing());
    EXPECT_EQ(w.stored().value(S("hasShownIntro01")), QVariant(true));
    w.end();
    bed.remove(usbtest::usbDevicePath(1));
}
