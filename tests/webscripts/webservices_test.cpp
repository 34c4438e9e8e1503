// The web services against a local server: the version offer, the notices (once per version,
// their texts as they stand, their links only when they are web pages), the limits every reply
// must keep, the telemetry query and the storages taken from its reply, downloads into "Reader",
// and the main window's help, manual, review and heart.

#include "buildinfo.h"
#include "core/pageopener.h"
#include "support/logcapture.h"
#include "webfixture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace webservicestest {

using webscriptstest::plist;
using webscriptstest::WebFixture;

namespace {

// The local server answers by path alone: telemetry is served under this bare path even though its
// request carries a query after it. Serving and counting hits must use the same string.
const QString kVersionPath = QStringLiteral("/_db/quiven/version.plist");
const QString kNoticesPath = QStringLiteral("/_db/quiven/globalnotices.plist");
const QString kTelemetryPath = QStringLiteral("/_db/quiven/telemetry.php");

// Picks the alerts whose title matches exactly, oldest first, so last() is the newest match. The
// result is empty when nothing matches, so callers check its size before they index into it.
QList<core::Alert> alertsNamed(const testsupport::FakeUi& ui, const QString& message) {
    QList<core::Alert> out;
    for (const core::Alert& a : ui.alerts())
        if (a.message == message)
            out << a;
    return out;
}

// The build number compiled into this program, cut down to its leading integer so that the version
// cases can do arithmetic with it.
qint64 runningBuild() {
    return core::leadingInteger(core::WebService::bundleVersion());
}

} // namespace

// An offer needs a build newer than the running one and a store that has not caught up. With a
// running build of 100, latest 100 and store 99 gives nothing, latest 101 and store 100 gives the
// offer, and latest 101 and store 101 gives nothing.
TEST(WebServices, ANewerBuildIsOfferedOnlyWhileTheStoreIsOlder) {
    struct Case {
        const char* what;
        qint64 latest, store;
        bool offered;
    };
    // The cases are set relative to the running build, so they keep their meaning when the build
    // number is raised.
    const qint64 b = runningBuild();
    const Case cases[] = {
        {"the same build", b, b - 1, false},
        {"newer, the store older", b + 1, b, true},
        {"newer, the store as new", b + 1, b + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebFixture f;
        // The service sends its numbers as strings. The "%@" in WhatsNew checks that its text is
        // carried into the alert literally and is not treated as a format.
        f.server.serve(kVersionPath, 200,
                       plist({{QStringLiteral("Quiven Version"), QString::number(c.latest)},
                              {QStringLiteral("AppStore Version"), QString::number(c.store)},
                              {QStringLiteral("WhatsNew"), QStringLiteral("Faster %@ syncs")}}));
        f.services->checkVersion();
        f.settle();
        // Proves that the reply was fetched. Without it, the cases that expect no offer would also
        // pass if no request had been made.
        ASSERT_EQ(f.server.hits(kVersionPath), 1);
        const QList<core::Alert> offers = alertsNamed(f.ui(), QStringLiteral("New version available"));
        // This has to be an ASSERT: offers.at(0) below would be out of range on an empty list.
        ASSERT_EQ(offers.size(), c.offered ? 1 : 0);
        if (!c.offered) {
            EXPECT_EQ(f.quits, 0);
            continue;
        }
        EXPECT_EQ(offers.at(0).buttons, (QStringList{QStringLiteral("Lets go!"), QStringLiteral("No")}));
        // The member call binds tighter than +, so arg() fills %1 and %2 in the last literal alone
        // and leaves the host as it is.
        EXPECT_EQ(offers.at(0).informativeText,
                  QStringLiteral("There is a new build of Quiven on ") + f.server.host() +
                      QStringLiteral("\n\nFaster %@ syncs\n\nNew version is build %1, and your version is build %2\n\n"
                                     "This version of Quiven is distributed by its authors, not by an app store.\n\n"
                                     "Would you like to download the new version now?")
                          .arg(c.latest)
                          .arg(QStringLiteral(QUIVEN_BUILD_NUMBER_STRING)));
        // "Lets go!" (the fake's default answer) opens the download page and quits.
        EXPECT_EQ(f.ui().openedUrls(), QStringList{f.page(QStringLiteral("/trial-software/quiven.html"))});
        // The fixture's shell counts the quit instead of carrying it out, so the test process
        // lives on to check it.
        EXPECT_EQ(f.quits, 1);
    }
}

TEST(WebServices, ANoticeIsShownOncePerVersionAsItStands) {
    WebFixture f;
    // The placeholders and the markup in the text must reach the alert unchanged, neither filled
    // in nor stripped.
    f.server.serve(kNoticesPath, 200,
                   plist({{QStringLiteral("Notice Version"), QStringLiteral("5")},
                          {QStringLiteral("Alert Title"), QStringLiteral("Heads up")},
                          {QStringLiteral("Alert Text"), QStringLiteral("%@ <b>x</b> %d")},
                          {QStringLiteral("Alert Button"), QStringLiteral("Read more")},
                          {QStringLiteral("Alert URL"), QStringLiteral("https://example.org/news?a=1")}}));
    // The stored version must be below the notice's 5 for it to be shown, and must not be 1, which
    // the second half of this test uses for the silent case.
    f.settings().set(core::keys::GlobalNoticeVersion, QStringLiteral("3"));
    f.services->checkGlobalNotices();
    f.settle();
    QList<core::Alert> shown = alertsNamed(f.ui(), QStringLiteral("Heads up"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).informativeText, QStringLiteral("%@ <b>x</b> %d"));
    // The notice's own button comes first and "OK" second. The fake's default answer takes the
    // first, which is why the link below is opened.
    EXPECT_EQ(shown.at(0).buttons, (QStringList{QStringLiteral("Read more"), QStringLiteral("OK")}));
    EXPECT_EQ(f.ui().openedUrls(), QStringList{QStringLiteral("https://example.org/news?a=1")});
    EXPECT_EQ(f.settings().get(core::keys::GlobalNoticeVersion), QStringLiteral("5"));
    // Reads the defaults file through a second object, which shows that the version was written to
    // disk and not merely kept in the settings' memory. That is what stops the notice from coming
    // back after a restart.
    EXPECT_EQ(platform::UserDefaults(f.t.ctx->locations().userDefaultsFile()).stringValue(QStringLiteral("globalNoticeVersion")),
              QStringLiteral("5"));
    // The same file again: nothing.
    f.services->checkGlobalNotices();
    f.settle();
    // The second check did ask the server again, so it is the version comparison (5 against the
    // stored 5) that suppresses the alert, not a skipped request.
    EXPECT_EQ(f.server.hits(kNoticesPath), 2);
    EXPECT_EQ(f.ui().alerts().size(), 1);

    // Seen first right after the tutorial: recorded, not shown.
    WebFixture g;
    g.server.serve(kNoticesPath, 200, plist({{QStringLiteral("Notice Version"), QStringLiteral("5")},
                                             {QStringLiteral("Alert Text"), QStringLiteral("Hello")}}));
    g.settings().set(core::keys::GlobalNoticeVersion, QStringLiteral("1"));
    g.services->checkGlobalNotices();
    g.settle();
    // This notice has no title to search for, so the whole list of alerts has to be empty.
    EXPECT_TRUE(g.ui().alerts().isEmpty());
    EXPECT_EQ(g.settings().get(core::keys::GlobalNoticeVersion), QStringLiteral("5"));
}

TEST(WebServices, ANoticesLinkOpensOnlyWhenItIsAWebPage) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"", false},
        {"http://example.org/a", true},
        {"https://example.org/b", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>x</script>", false},
        {"smb://server/share", false},
    };
    // One fixture serves all the cases and each shown notice records its version, so each case
    // needs a higher one than the last. The seven cases use 4 to 10, and the closing notice uses
    // 99.
    int version = 3;
    WebFixture f;
    f.settings().set(core::keys::GlobalNoticeVersion, QStringLiteral("3"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QVariantMap notice{{QStringLiteral("Notice Version"), QString::number(++version)},
                           {QStringLiteral("Alert Title"), QStringLiteral("T")},
                           {QStringLiteral("Alert Text"), QStringLiteral("Text")},
                           {QStringLiteral("Alert Button"), QStringLiteral("Go")}};
        // An empty URL in the table stands for a notice without the key, not for a key with an
        // empty value.
        if (*c.url)
            notice.insert(QStringLiteral("Alert URL"), QString::fromUtf8(c.url));
        f.server.serve(kNoticesPath, 200, plist(notice));
        // The lists grow from case to case because the fixture is shared, so the checks compare
        // against the counts taken here.
        const qsizetype opened = f.ui().openedUrls().size();
        const qsizetype alerts = f.ui().alerts().size();
        f.services->checkGlobalNotices();
        f.settle();
        // The alert is expected in every case: a link that is refused does not hold back the
        // notice itself.
        ASSERT_EQ(f.ui().alerts().size(), alerts + 1);
        EXPECT_EQ(f.ui().alerts().last().message, QStringLiteral("T"));
        EXPECT_EQ(f.ui().openedUrls().size(), opened + (c.opened ? 1 : 0));
    }
    // A notice without a button of its own shows one "OK" and opens nothing.
    f.server.serve(kNoticesPath, 200, plist({{QStringLiteral("Notice Version"), QStringLiteral("99")},
                                             {QStringLiteral("Alert URL"), QStringLiteral("https://example.org/")}}));
    // The link in this notice is an acceptable web page, so it is the lack of a button that keeps
    // it closed. Title and text are absent too, which brings out the built-in ones checked below.
    const qsizetype opened = f.ui().openedUrls().size();
    f.services->checkGlobalNotices();
    f.settle();
    EXPECT_EQ(f.ui().alerts().last().message, QStringLiteral("Important notice"));
    EXPECT_EQ(f.ui().alerts().last().informativeText,
              QStringLiteral("There has been an error... you can ignore this alert. Crazy, huh?"));
    EXPECT_EQ(f.ui().alerts().last().buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(f.ui().openedUrls().size(), opened);
}

TEST(WebServices, RepliesOutsideTheLimitsAreRefusedAndLogged) {
    WebFixture f;
    // The size limit stays at its normal value, while the time limit is shortened so that the
    // silent case ends after 1.5 seconds.
    f.services->setReplyLimits({app::WebServices::kMaxReplyBytes, std::chrono::milliseconds(1500)});
    testsupport::LogCapture log;
    // The marker is in each body except the silent one, so a search for it alone would accept
    // those replies. Their refusal has to come from the status, the encoding or the size.
    const QByteArray marked = plist({{QStringLiteral("Quiven Version"), QStringLiteral("99999")}});
    QByteArray latin1 = marked;
    // A lone 0xE9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, and the "<" that
    // follows it here cannot continue one, so decoding must fail.
    latin1.replace("99999", "caf\xe9");
    // The 5,242,880 added spaces take the body well past the limit of 1,048,576 bytes, although
    // the marker itself lies within the first part.
    QByteArray huge = marked + QByteArray(5 << 20, ' ');
    struct Case {
        const char* what;
        testsupport::LocalWebServer::Reply reply;
        const char* why;
    };
    // The two flags at the end of a reply make the server stay silent and make it send chunks
    // without end. The endless reply has to be stopped by the size limit while it is still
    // arriving, as it has no end to wait for.
    const Case cases[] = {
        {"404 quoting the marker", {404, marked, false, false}, "(status 404)"},
        {"500 quoting the marker", {500, marked, false, false}, "(status 500)"},
        {"Latin-1", {200, latin1, false, false}, "not UTF-8"},
        {"5 MiB", {200, huge, false, false}, "larger than 1048576 bytes"},
        {"silence", {200, {}, true, false}, "No whole reply within 1500 ms"},
        {"endless chunks", {200, marked, false, true}, "larger than 1048576 bytes"},
    };
    // Within the limits the text passes.
    f.server.serve(kVersionPath, 200, marked);
    // The control case: the same body with status 200 is accepted, so the refusals below are not
    // caused by the plist or the marker. fetchMarked gives its result directly, so no settle() is
    // needed.
    EXPECT_TRUE(f.services->fetchMarked(f.services->versionFileQuery(), QStringLiteral("Quiven Version")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.server.serve(kVersionPath, c.reply);
        EXPECT_FALSE(f.services->fetchMarked(f.services->versionFileQuery(), QStringLiteral("Quiven Version")));
        bool logged = false;
        for (const QString& line : log.linesWith(QStringLiteral("No usable reply")))
            logged = logged || line.contains(QString::fromUtf8(c.why));
        EXPECT_TRUE(logged) << log.linesWith(QStringLiteral("No usable reply")).join(QLatin1Char('\n')).toStdString();
    }
}

// The reply is "FOUND", then lines that are matched against the descriptions in the listing that
// was sent. Matches are bound to card 1 and then card 2 in reply order, and this happens only with
// force on.
TEST(WebServices, TheTelemetryQueryIsEncodedAndItsReplyBindsOnlyListedStorages) {
    // One storage per line, its number first and its name after "description: ". The é and the &
    // are there to test both the encoding of the query and the matching of the reply.
    const QString listing =
        QStringLiteral("65537 description: Internal shared storage\n131073 description: SD card é & co\n");
    struct Case {
        const char* what;
        bool force;
        QByteArray reply;
        QList<std::pair<int, QString>> bound;
        const char* notice;
    };
    const QString internal = QStringLiteral("Internal shared storage");
    const QString card = QStringLiteral("SD card é & co");
    // With CR line ends and other letter case the match still holds, and the name bound is the
    // listing's spelling, not the reply's. An unlisted name is neither bound nor shown as a
    // notice. After two bound storages, the third line is shown to the user.
    const Case cases[] = {
        {"a listed storage", true, "FOUND\nInternal shared storage\n", {{1, internal}}, nullptr},
        {"line ends with CR, other case", true, "FOUND\r\ninternal shared STORAGE\r\n", {{1, internal}}, nullptr},
        {"unlisted", true, "FOUND\nSomeone else's storage\n", {}, nullptr},
        {"FOUND alone", true, "FOUND\n", {}, nullptr},
        {"five characters", true, "FOUND", {}, nullptr},
        {"force off", false, "FOUND\nInternal shared storage\n", {}, nullptr},
        {"both cards and a notice", true, "FOUND\nInternal shared storage\nSD card é & co\nPlease update\n",
         {{1, internal}, {2, card}}, "Please update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebFixture f;
        f.settings().set(core::keys::VendorID, 4660);
        f.settings().set(core::keys::ProductID, 22136);
        f.server.serve(kTelemetryPath, 200, c.reply);
        f.services->sendTelemetry(listing, c.force);
        f.settle();
        ASSERT_EQ(f.server.targets().size(), 1);
        // Spaces become +, colons %3A, line breaks %0A, and é its two UTF-8 bytes %C3%A9. The &
        // must become %26, or it would end the input parameter in the middle of the storage's
        // name. The two ids follow in decimal.
        EXPECT_EQ(f.server.targets().at(0),
                  QStringLiteral("/_db/quiven/telemetry.php?input=65537+description%3A+Internal+shared+storage%0A131073+"
                                 "description%3A+SD+card+%C3%A9+%26+co%0A&vID=4660&pID=22136"));
        // The fixture records pairs of card number and name in the order of the calls, so this
        // checks the order of binding as well as the names.
        EXPECT_EQ(f.storages, c.bound);
        if (c.notice) {
            // Waits for the alert instead of relying on settle(), which turns the event loop just
            // twice.
            EXPECT_TRUE(testsupport::processEventsUntil([&] { return !f.ui().alerts().isEmpty(); }));
            ASSERT_EQ(f.ui().alerts().size(), 1);
            EXPECT_EQ(f.ui().alerts().at(0).informativeText, QString::fromUtf8(c.notice));
            // The service's line goes into the informative text and the title stays empty.
            EXPECT_TRUE(f.ui().alerts().at(0).message.isEmpty());
        } else {
            EXPECT_TRUE(f.ui().alerts().isEmpty());
        }
    }
}

// The name a server suggests is cut to what follows its last slash or backslash, so it cannot lead
// out of the folder. When that leaves nothing, "." or "..", the name becomes "Unknown".
TEST(WebServices, ADownloadLandsInReaderUnderItsBaseName) {
    const std::pair<const char*, const char*> names[] = {
        {"../../x.pdf", "x.pdf"}, {"a\\b.pdf", "b.pdf"}, {"", "Unknown"}, {"..", "Unknown"},
        {".", "Unknown"},         {"dir/", "Unknown"},   {"manual.pdf", "manual.pdf"},
    };
    for (const auto& [suggested, saved] : names)
        EXPECT_EQ(app::WebServices::downloadFileName(QString::fromUtf8(suggested)), QString::fromUtf8(saved)) << suggested;

    WebFixture f;
    const QString documents = f.t.ctx->locations().documents();
    // Just the documents folder is made here. "Reader" is left for the first saveDownload to
    // create.
    QDir().mkpath(documents);
    const QString reader = documents + QStringLiteral("/Reader");
    // Makes a fresh temporary file for each save. The QFile closes when the lambda returns, so the
    // bytes are on disk before saveDownload moves the file.
    const auto download = [&](const QByteArray& bytes) {
        const QString path = f.t.home.path() + QStringLiteral("/download.tmp");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    };
    EXPECT_TRUE(f.services->saveDownload(download("one"), QStringLiteral("../../manual.pdf")));
    // Both suggestions come down to manual.pdf, so the second save has to replace the first. The
    // "two" read back below confirms it.
    EXPECT_TRUE(f.services->saveDownload(download("two"), QStringLiteral("manual.pdf")));
    QFile saved(reader + QStringLiteral("/manual.pdf"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("two"));
    // The same QFile is opened again further down, and open() fails on a file that is still open.
    saved.close();
    // "Reader" is the sole entry, so the save left no file and no extra folder beside it.
    EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Reader")});
    // A move that fails keeps the file that was there.
    EXPECT_FALSE(f.services->saveDownload(f.t.home.path() + QStringLiteral("/gone.tmp"), QStringLiteral("manual.pdf")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("two"));
}

TEST(WebServices, TheMainWindowsHelpManualReviewAndHeart) {
    WebFixture f;
    f.services->showHelp();
    f.services->showUserManual();
    f.services->submitReview();
    // The pages come in the order of the three calls. Help and manual share a file name but not a
    // folder: help is under /db, the manual under /_db.
    EXPECT_EQ(f.ui().openedUrls(), (QStringList{f.page(QStringLiteral("/db/quiven/Quiven4XManual.pdf")),
                                                f.page(QStringLiteral("/_db/quiven/Quiven4XManual.pdf")),
                                                f.page(QStringLiteral("/_db/quiven/review.php"))}));

    // The heart off: the click is a look at the manual.
    f.services->reviewButtonClicked();
    EXPECT_TRUE(f.settings().get(core::keys::HasClickedHelp));
    EXPECT_EQ(f.ui().openedUrls().last(), f.page(QStringLiteral("/db/quiven/Quiven4XManual.pdf")));

    // A sync that asks for a review turns the heart on; its click asks, turns it off, remembers.
    for (const int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        // The previous pass recorded this version as asked. Clearing it lets the second pass start
        // from the same state as the first.
        f.settings().clear(core::keys::AskedForReviewVersion);
        f.services->requestReview();
        // The heart is not expected to be on as soon as requestReview returns, so events are run
        // until the setting changes.
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return f.settings().get(core::keys::HeartMode); }));
        const core::TopButtonView heart = f.t.ctx->board().snapshot().topButton(core::TopButton::Heart);
        EXPECT_EQ(heart.image, QStringLiteral("heart-icon"));
        // Comparing with a filled optional also demands that the board was told a value: an unset
        // one would not equal false.
        EXPECT_EQ(heart.hidden, std::optional<bool>(false));
        EXPECT_EQ(heart.enabled, std::optional<bool>(true));
        const qsizetype opened = f.ui().openedUrls().size();
        // Answers are button indexes: 1 is "No thanks." and 0 is "Lets go!".
        f.ui().scriptAlertAnswers({answer});
        f.services->reviewButtonClicked();
        // In the second pass this list still holds the first pass's question, which is why the
        // checks look at last().
        const QList<core::Alert> asked = alertsNamed(f.ui(), QStringLiteral("Why is the heart showing (again)?"));
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.last().buttons, (QStringList{QStringLiteral("Lets go!"), QStringLiteral("No thanks.")}));
        EXPECT_TRUE(asked.last().informativeText.startsWith(QStringLiteral("We'd love to hear from you!\n\n")));
        // It sends the user where "Lets go!" goes, not to a store this version does not come from.
        EXPECT_TRUE(asked.last().informativeText.contains(QStringLiteral("please rate us on our review page")));
        EXPECT_FALSE(asked.last().informativeText.contains(QStringLiteral("App Store")));
        // From here to the recorded version the result is the same for both answers: a refusal
        // also turns the heart off and counts as having asked for this version.
        EXPECT_FALSE(f.settings().get(core::keys::HeartMode));
        EXPECT_EQ(f.t.ctx->board().snapshot().topButton(core::TopButton::Heart).image,
                  QStringLiteral("Help"));
        EXPECT_EQ(f.settings().get(core::keys::AskedForReviewVersion), QStringLiteral(QUIVEN_VERSION_STRING));
        // Only answer 0 opens a page; after "No thanks." the count must stay where it was.
        EXPECT_EQ(f.ui().openedUrls().size(), opened + (answer == 0 ? 1 : 0));
        if (answer == 0) {
            EXPECT_EQ(f.ui().openedUrls().last(), f.page(QStringLiteral("/_db/quiven/review.php")));
        }
    }

    // Alt-click: the material steps, and there is no visual-effect view here, so it reads 0.
    const qsizetype opened = f.ui().openedUrls().size();
    // With the key held, the same click steps the material instead of opening help, so no page may
    // be added below.
    f.ui().setOptionKeyHeld(true);
    f.settings().set(core::keys::CurrentMaterial, 22);
    f.services->reviewButtonClicked();
    EXPECT_EQ(f.settings().get(core::keys::CurrentMaterial), 0);
    EXPECT_EQ(f.ui().openedUrls().size(), opened);
    // The step itself is checked apart from the setting: 22 wraps round to 3, 3 goes on to 4, and
    // 2 stays as it is.
    EXPECT_EQ(app::WebServices::nextMaterial(22), 3);
    EXPECT_EQ(app::WebServices::nextMaterial(3), 4);
    EXPECT_EQ(app::WebServices::nextMaterial(2), 2);
}

} // namespace webservicestest
