// The web client against a local server, the service's addresses and time stamps, the page
// opener, the machine identifier and the settings text.

#include "core/pageopener.h"
#include "core/webservice.h"
#include "platform/defaultstext.h"
#include "platform/machineidentity.h"
#include "platform/userdefaults.h"
#include "platform/webclient.h"
#include "playersfixture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testsupport::LocalWebServer;

namespace {

// The path must start with a slash to stay apart from the host, and it may carry a query, as in
// "/file.png?x".
QUrl urlOf(const LocalWebServer& server, const QString& path) {
    return QUrl(QStringLiteral("http://") + server.host() + path);
}

} // namespace

// A text comes back only for a good status and a whole, valid UTF-8 body. An empty 200 reply still
// counts as a text, not as a failure.
TEST(WebClient, FetchesOnlyGoodUtf8TextsWithAGoodStatus) {
    LocalWebServer server;
    server.serve(QStringLiteral("/ok"), 200, QByteArray("Grüße \xe2\x9c\x93"));
    server.serve(QStringLiteral("/empty"), 200, QByteArray());
    server.serve(QStringLiteral("/missing"), 404, QByteArray("Not here, but Kel-Vor Quiven DAP List"));
    server.serve(QStringLiteral("/error"), 500, QByteArray("boom"));
    // The bytes FC and DF are ü and ß in Latin-1 but not valid UTF-8. The literal is split before
    // the e because a hex escape takes in every hex digit after it, so \xdfe would be one
    // oversized value.
    server.serve(QStringLiteral("/latin1"), 200,
                 QByteArray("Gr\xfc\xdf"
                            "e"));
    // C3 opens a two-byte UTF-8 sequence whose second byte never comes, so a sequence left open at
    // the end must fail as well.
    server.serve(QStringLiteral("/cut"), 200, QByteArray("ends in half a letter \xc3"));
    server.serve(QStringLiteral("/hang"), LocalWebServer::Reply{200, {}, true});
    // A transfer that moves nothing for this long is abandoned.
    platform::WebClient web(std::chrono::milliseconds(400));

    struct Case {
        const char* path;
        // nullopt stands for a failed fetch. QString() compares equal to an empty string, so the
        // "/empty" row asks for a value without characters, null or not.
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"/ok", QString::fromUtf8("Grüße \xe2\x9c\x93")},
        {"/empty", QString()},
        {"/missing", std::nullopt},
        {"/error", std::nullopt},
        {"/latin1", std::nullopt},
        {"/cut", std::nullopt},
        {"/hang", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(web.fetchText(urlOf(server, QString::fromLatin1(c.path))), c.text);
    }
    // Status and body of a failed reply stay readable for whoever needs them.
    const platform::WebReply missing = web.get(urlOf(server, QStringLiteral("/missing")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.body, QByteArray("Not here, but Kel-Vor Quiven DAP List"));

    // Nobody listening.
    LocalWebServer* gone = new LocalWebServer;
    // Built before the delete because urlOf reads the host from the live server; the QUrl keeps
    // its own copy.
    const QUrl closed = urlOf(*gone, QStringLiteral("/ok"));
    delete gone;
    EXPECT_EQ(web.fetchText(closed), std::nullopt);
}

// The reply arrives through a callback, so the event loop has to turn until it has run. The server
// is given the path alone, yet the recorded target must include the query.
TEST(WebClient, DownloadsHandTheReplyToTheCompletion) {
    LocalWebServer server;
    server.serve(QStringLiteral("/file.png"), 200, QByteArray("\x89PNG data"));
    platform::WebClient web;
    std::atomic<bool> done{false};
    platform::WebReply got;
    web.download(urlOf(server, QStringLiteral("/file.png?x")), [&](const platform::WebReply& r) {
        // The reply is stored before done is raised, so whoever sees done as true also sees the
        // whole reply, even across threads.
        got = r;
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done.load(); }));
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(got.body, QByteArray("\x89PNG data"));
    EXPECT_EQ(server.targets(), QStringList{QStringLiteral("/file.png?x")});
}

// A blocking fetch on a worker thread and a download with a callback share one cancel switch.
// Cancelling must end both, and the switch stays thrown for later calls.
TEST(WebClient, CancellingEndsRunningTransfersAndRefusesLaterOnes) {
    LocalWebServer server;
    server.serve(QStringLiteral("/hang"), LocalWebServer::Reply{200, {}, true});
    server.serve(QStringLiteral("/ok"), 200, QByteArray("fine"));
    platform::WebClient web; // the default time-out is far beyond the test's own
    platform::WebCancel cancel = platform::makeWebCancel();

    std::optional<QString> fetched = QStringLiteral("not yet");
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        fetched = web.fetchText(urlOf(server, QStringLiteral("/hang")), cancel);
        returned = true;
    });
    std::atomic<int> downloadsEnded{0};
    web.download(
        urlOf(server, QStringLiteral("/hang")),
        [&](const platform::WebReply& r) {
            // A cancelled download still gets its completion, with a reply that is not ok. Without
            // that call the wait below would run out.
            EXPECT_FALSE(r.ok());
            ++downloadsEnded;
        },
        cancel);
    // Both requests must have reached the server first, or the cancel might meet a transfer that
    // had not started.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return server.hits(QStringLiteral("/hang")) == 2; }));
    web.cancel(cancel);
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return returned.load() && downloadsEnded.load() == 1; }));
    worker.join();
    EXPECT_EQ(fetched, std::nullopt);

    // Afterwards the same switch fails at once, without a request; others are not affected.
    EXPECT_FALSE(web.get(urlOf(server, QStringLiteral("/ok")), cancel).ok());
    // No hit shows that the refusal came before any request went out; the next fetch, without the
    // switch, does reach the server.
    EXPECT_EQ(server.hits(QStringLiteral("/ok")), 0);
    EXPECT_EQ(web.fetchText(urlOf(server, QStringLiteral("/ok"))), QStringLiteral("fine"));
}

// Destroying the client must release a get that blocks on another thread, with a failed reply and
// an error text. A pending download is treated differently from a cancelled one: its callback is
// not run.
TEST(WebClient, TeardownReleasesWaitingFetchesAndDropsCompletions) {
    LocalWebServer server;
    server.serve(QStringLiteral("/hang"), LocalWebServer::Reply{200, {}, true});
    auto web = std::make_unique<platform::WebClient>();
    std::atomic<bool> returned{false};
    platform::WebReply reply;
    std::thread worker([&] {
        reply = web->get(urlOf(server, QStringLiteral("/hang")));
        returned = true;
    });
    std::atomic<int> completions{0};
    web->download(urlOf(server, QStringLiteral("/hang")), [&](const platform::WebReply&) { ++completions; });
    // The worker reaches the client through the unique_ptr, so its call must be under way before
    // the reset empties that pointer.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return server.hits(QStringLiteral("/hang")) == 2; }));
    web.reset();
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(reply.ok());
    EXPECT_FALSE(reply.error.isEmpty());
    EXPECT_EQ(completions.load(), 0);
}

TEST(WebService, TimeStampsAddressesAndEscapes) {
    struct Stamp {
        QDateTime at;
        const char* stamp;
    };
    // Minutes where the month would be; the 12-hour clock, midnight and noon as 12.
    const Stamp stamps[] = {
        {QDateTime(QDate(2024, 3, 7), QTime(15, 4, 9)), "20240407030409"},
        {QDateTime(QDate(2023, 12, 31), QTime(0, 30, 5)), "20233031123005"},
        {QDateTime(QDate(2025, 1, 2), QTime(12, 59, 0)), "20255902125900"},
        {QDateTime(QDate(2025, 11, 20), QTime(9, 0, 59)), "20250020090059"},
    };
    // The first row reads as year 2024, minute 04, day 07, hour 15 as 03, minute 04 again and
    // second 09: 20240407030409. Its month, 3, appears nowhere.
    for (const Stamp& s : stamps)
        EXPECT_EQ(core::webCacheBuster(s.at), QString::fromLatin1(s.stamp));

    struct Escape {
        QString text;
        const char* escaped;
    };
    // Letters, digits and - . _ ~ pass unchanged. The other characters are escaped byte by byte in
    // UTF-8, so a space gives %20 and é, two bytes long, gives %C3%A9.
    const Escape escapes[] = {
        {QStringLiteral("Sonaro X1"), "Sonaro%20X1"},
        {QStringLiteral("a+b&c=d#e/f?g"), "a%2Bb%26c%3Dd%23e%2Ff%3Fg"},
        {QString::fromUtf8("Lecteur é"), "Lecteur%20%C3%A9"},
        {QStringLiteral("Safe-._~09"), "Safe-._~09"},
    };
    for (const Escape& e : escapes)
        EXPECT_EQ(core::percentEscaped(e.text), QString::fromLatin1(e.escaped));

    core::LaunchValues launch;
    EXPECT_EQ(core::webServiceAddress(launch, QStringLiteral("/_db/quiven/review.php")),
              QStringLiteral("https://www.kel-vor.com/_db/quiven/review.php"));
    // An escaped address reaches the wire as written.
    LocalWebServer server;
    platform::WebClient web;
    launch = players::launchFor(server);
    core::WebService service(launch, web);
    // Decoding on the way would lose the %20, and escaping a second time would turn it into %2520.
    // The exact match below rules out both.
    web.get(core::WebService::url(service.address(QStringLiteral("/p/A%20B.png?x=%C3%A9&y"))));
    EXPECT_EQ(server.targets(), QStringList{QStringLiteral("/p/A%20B.png?x=%C3%A9&y")});
}

TEST(PageOpener, OpensOnlyWebPagesAndLocalFiles) {
    testsupport::TestContext tc;
    struct Case {
        const char* address;
        bool opened;
    };
    // Web addresses need a host, and their scheme may be in capitals. File addresses need an
    // absolute path, no host and no fragment: %23 is a # within the file name and passes, while a
    // bare # starts a fragment and is refused.
    const Case cases[] = {
        {"https://www.kel-vor.com/_db/quiven/addmydap/?pid=1&vid=2", true},
        {"http://127.0.0.1:8080/page", true},
        {"HTTPS://www.kel-vor.com/x", true},
        {"file:///tmp/Quiven%20Changes%20%23%25.html", true},
        {"file://server/share/page.html", false},
        {"file:page.html", false},
        {"file:///tmp/page.html#top", false},
        {"/etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"ftp://www.kel-vor.com/x", false},
        {"mailto:someone@kel-vor.com", false},
        {"https:///no-host", false},
        {"", false},
        {"x-scheme-handler://run", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const qsizetype before = tc.ui.openedUrls().size();
        EXPECT_EQ(core::openWebPage(&tc.ui, QString::fromLatin1(c.address)), c.opened);
        // A refused address must not reach the UI at all, so the return value and the recorded
        // list have to agree.
        EXPECT_EQ(tc.ui.openedUrls().size(), before + (c.opened ? 1 : 0));
    }
}

TEST(MachineIdentity, DerivedForThisProgramOnly) {
    testsupport::TestHome home;
    const QString appId = QStringLiteral("fee554adef3a4e8081bea41e1df292e4");
    // Each call replaces the content of the same file. The QFile closes, and so flushes, on
    // return, before the id is read from the returned path.
    auto write = [&](const QByteArray& bytes) {
        const QString path = home.path() + QStringLiteral("/machine-id");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    };
    EXPECT_EQ(platform::appSpecificMachineId(appId, write(players::kMachineId.toLatin1() + "\n")),
              players::kAppMachineId);
    EXPECT_EQ(platform::appSpecificMachineId(appId, home.path() + QStringLiteral("/absent")), std::nullopt);
    EXPECT_EQ(platform::appSpecificMachineId(appId, write("")), std::nullopt);
    EXPECT_EQ(platform::appSpecificMachineId(appId, write("0123456789abcdef0123456789abcdeg\n")),
              std::nullopt);
    // These are 34 hex digits: an id that is too long is refused, not cut to its first 32.
    EXPECT_EQ(platform::appSpecificMachineId(appId, write("0123456789abcdef0123456789abcdef00\n")),
              std::nullopt);

    // The same derivation as systemd's own tool, on this machine's id.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-id128"));
    if (tool.isEmpty() || !QFile::exists(QStringLiteral("/etc/machine-id")))
        GTEST_SKIP() << "no systemd-id128 or no /etc/machine-id here";
    QProcess p;
    p.start(tool, {QStringLiteral("machine-id"), QStringLiteral("--app-specific=") + appId});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(platform::appSpecificMachineId(appId),
              QString::fromLatin1(p.readAllStandardOutput().trimmed()));
}

TEST(DefaultsText, PrintsTheDomainAsTheDefaultsToolDoes) {
    // The map sorts its keys and puts capitals before small letters, so Car.cutoff and
    // DAPDirectory print ahead of bookmark whatever the order here.
    QVariantMap domain{
        {"multiDAP", false},
        {"Car.cutoff", qint64(13)},
        {"dapType", "Sonaro X1"},
        {"slashMode", "\\"},
        {"DAPDirectory", "MUSIC"},
        {"lastDAPListDownload", QDateTime(QDate(2024, 3, 7), QTime(14, 4, 9), QTimeZone::utc())},
        {"bookmark", QByteArray("\x01\x02\x03\x04\x05", 5)},
        {"quote", QString::fromUtf8("say \"é\"\nnext")},
        {"list", QVariantList{qint64(1), "two words"}},
        {"ratio", 0.5},
        {"empty", ""},
    };
    // MUSIC prints bare, while an empty string, a space, a backslash or the date's punctuation
    // brings quotes. Within them é becomes \U00e9, and quotes, backslashes and line feeds are
    // escaped. This literal doubles each backslash again: the single one in slashMode prints as
    // two and stands here as four.
    const QString expected = QStringLiteral("{\n"
                                            "    Car.cutoff = 13;\n"
                                            "    DAPDirectory = MUSIC;\n"
                                            "    bookmark = {length = 5, bytes = 0x0102030405};\n"
                                            "    dapType = \"Sonaro X1\";\n"
                                            "    empty = \"\";\n"
                                            "    lastDAPListDownload = \"2024-03-07 14:04:09 +0000\";\n"
                                            "    list =     (\n"
                                            "        1,\n"
                                            "        \"two words\"\n"
                                            "    );\n"
                                            "    multiDAP = 0;\n"
                                            "    quote = \"say \\\"\\U00e9\\\"\\nnext\";\n"
                                            "    ratio = 0.5;\n"
                                            "    slashMode = \"\\\\\";\n"
                                            "}\n");
    EXPECT_EQ(platform::defaultsReadText(domain), expected);
}
