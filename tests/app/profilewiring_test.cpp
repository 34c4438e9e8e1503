// What the application joins to the player profiles: a known player plugged in while "zoomOnSync"
// is on brings the main window forward, but only when the library changed since the last sync.

#include "app/wiring/services.h"
#include "fixture.h"
#include "platform/mainthread.h"
#include "platform/plist.h"
#include "player/knownplayers.h"
#include "player/playerprofiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

TEST(ProfileWiring, APlayerPluggedInBringsTheWindowForwardOnlyWhenTheLibraryChanged) {
    // The library file's own date; the last sync recorded it, or another one.
    const QDateTime libraryDate(QDate(2024, 6, 1), QTime(10, 0), QTimeZone::utc());
    struct Case {
        const char* what;
        QDateTime lastSynced;
        bool front;
    };
    const Case cases[] = {
        {"never synced", QDateTime(), true},
        {"synced an older library", libraryDate.addDays(-1), true},
        {"synced this library", libraryDate, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TestContext t;
        core::Settings& s = t.ctx->settings();
        s.set(core::keys::ZoomOnSync, true);
        s.set(core::keys::NativeAccess, false);
        app::Services services(*t.ctx);
        const QString library = t.home.path() + QStringLiteral("/Music/Library.xml");
        QDir().mkpath(QFileInfo(library).path());
        ASSERT_TRUE(fixture::writeFile(library, fixture::libraryXml({}, {})));
        ASSERT_TRUE(fixture::loadLibraryFile(services.library(), library));
        if (c.lastSynced.isValid())
            s.set(core::keys::LastiTunesXMLFileDate, c.lastSynced);

        const QVariantMap list = {
            {QStringLiteral("A-List"), QVariantMap{{QStringLiteral("Name"), QStringLiteral("Kel-Vor Quiven DAP List")},
                                                   {QStringLiteral("Version"), QStringLiteral("5")}}},
            {QStringLiteral("B-Player"), QVariantMap{{QStringLiteral("Name"), QStringLiteral("Sonaro X1")},
                                                     {QStringLiteral("VendorID"), qint64(1234)},
                                                     {QStringLiteral("ProductID"), qint64(100)},
                                                     {QStringLiteral("listingNumber"), QStringLiteral("2")}}},
        };
        QDir().mkpath(QFileInfo(services.knownPlayers().dapListPath()).path());
        ASSERT_TRUE(fixture::writeFile(services.knownPlayers().dapListPath(), platform::toXmlPlist(list)));

        const QStringList before = t.ui.windowCalls();
        EXPECT_TRUE(services.playerProfiles().checkDAPConfigViaInternet(QStringLiteral("Sonaro X1"), 1234, 100,
                                                                        false, QStringLiteral("S1")));
        EXPECT_EQ(t.ui.windowCalls().mid(before.size()).count(QStringLiteral("front")), c.front ? 1 : 0)
            << t.ui.windowCalls().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(services.shutDown());
        // The shut-down ends the main loop's work for the process; the next case needs it back.
        platform::setMainLoopEnded(false);
    }
}
