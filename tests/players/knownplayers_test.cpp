// The known-player list and the player images against the local server.

#include "buildinfo.h"
#include "playersfixture.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using players::Players;

namespace {

// Serves as the path the server answers on, the start of the expected request target and the key
// for counting hits, so one change here moves all three together.
const QString kListPath = QStringLiteral("/_db/quiven/knowndaps5x.plist");

// A file that can't be opened yields "<missing>" instead of an empty array, so a comparison tells
// an absent file from an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The list job always ends by asking for the three pictures shown without a profile.
bool listJobDone(Players& p, int before = 0) {
    // Waits on the count of settled picture downloads rather than on the list itself, so it also
    // works when the list is refused. With the default of 0 it returns true once the count reaches
    // 3; a caller whose object has already settled some pictures passes that count as before.
    return testsupport::processEventsUntil([&] { return p.known->settledImageDownloads() >= before + 3; });
}

// A list and a date stored before the test's download.
const QByteArray kOldList =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key><string>Kel-Vor Quiven "
    "DAP List</string></dict></plist>";
// Fixed in UTC, so the equality checks on the date don't depend on the time zone of the machine
// running the test.
const QDateTime kOldDate = QDateTime(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc());

// Must run before the download starts. The tests later read the date both through settings() and
// through defaults(), so it is saved here and not just set.
void storeOldListAndDate(Players& p) {
    p.storeList(kOldList);
    p.settings().set(core::keys::LastDAPListDownload, kOldDate);
    p.settings().saveDef();
}

} // namespace

// Takes the button's path through to its end: file on disk, alert, menu, stored date and the exact
// requests. The figures 7 and 8 belong to the fixture list and change with it.
TEST(KnownPlayerList, StoresCountsAndAnnouncesAMarkedList) {
    Players p;
    p.server.serve(kListPath, 200, players::fixtureDapList());
    p.settings().set(core::keys::VendorID, qint64(1234));
    p.settings().set(core::keys::ProductID, qint64(100));
    // Picked for its escaping: the space becomes %20, the plus %2B, the é its two UTF-8 bytes
    // %C3%A9 and the ampersand %26. A bare ampersand would split the name into a second query
    // parameter.
    p.settings().set(core::keys::DapType, QString::fromUtf8("Sonaro X1+é&"));
    // One second of slack, so a stored time that has lost its fraction still passes: 10:00:00
    // stored for a download at 10:00:00.7 is not before 09:59:59.7.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    p.known->downloadDapListButtonClicked();
    ASSERT_TRUE(listJobDone(p));

    EXPECT_EQ(readAll(p.known->dapListPath()), players::fixtureDapList());
    // Asserted rather than expected, because the at(0) calls below would index past the end of an
    // empty list.
    ASSERT_EQ(p.tc.ui.alerts().size(), 1);
    EXPECT_EQ(p.tc.ui.alerts().at(0).message, QStringLiteral("DAP List Downloaded"));
    EXPECT_EQ(p.tc.ui.alerts().at(0).informativeText,
              QStringLiteral("Successfully downloaded 7 DAP configurations."));
    EXPECT_EQ(p.tc.ui.alerts().at(0).buttons, QStringList{QStringLiteral("Okay")});
    EXPECT_EQ(p.tc.ui.playerMenu().size(), 8);
    const QDateTime stored = p.tc.ctx->defaults().value(QStringLiteral("lastDAPListDownload")).toDateTime();
    EXPECT_GE(stored, before);

    const QString query = QStringLiteral("?") + players::kStamp;
    // Compares the whole list of targets, so order counts and an extra request fails: first the
    // list with its identifying parameters, then the three pictures, which carry just the stamp.
    EXPECT_EQ(p.server.targets(),
              (QStringList{kListPath + query +
                               QStringLiteral("&vID=1234&pID=100&name=Sonaro%20X1%2B%C3%A9%26&ver=") +
                               QStringLiteral(QUIVEN_BUILD_NUMBER_STRING) + QStringLiteral("&dat=") +
                               players::kAppMachineIdDigest,
                           QStringLiteral("/_db/quiven/daps/Unknown.0.0.png") + query,
                           QStringLiteral("/_db/quiven/daps/Unknown.0.0.l.png") + query,
                           QStringLiteral("/_db/quiven/daps/Unknown.0.0.r.png") + query}));
}

// Calls downloadDapList() directly instead of through the button: the date is stored just the
// same, but no alert may appear. The vendor and product ids are not set here and are expected in
// the query as 0.
TEST(KnownPlayerList, QueryCarriesDebugAndZeroIdentifiersAndATimerDownloadSaysNothing) {
    struct Case {
        bool debug;
        bool machineId;
        const char* query;
    };
    // Without a machine id the digest is that of the empty text.
    const Case cases[] = {
        {false, true, "&vID=0&pID=0&name=Unknown&ver=%1&dat=97B634693BA40809"},
        {true, false, "&debug=1&vID=0&pID=0&name=Unknown&ver=%1&dat=1DD900048098F87E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug);
        Players p(c.debug);
        // Points at a file that was not created in the test's own home, so the result doesn't
        // depend on the id of the real machine. It has to be set before the download builds its
        // query.
        if (!c.machineId)
            p.known->setMachineIdPath(p.tc.home.path() + QStringLiteral("/no-machine-id"));
        p.settings().set(core::keys::DapType, QStringLiteral("Unknown"));
        p.server.serve(kListPath, 200, players::fixtureDapList());
        p.known->downloadDapList();
        ASSERT_TRUE(listJobDone(p));
        ASSERT_FALSE(p.server.targets().isEmpty());
        // Checks the first target alone, since the picture requests follow it. The %1 in the
        // case's query takes the build number, so the table needs no edit for a new build.
        EXPECT_EQ(p.server.targets().first(),
                  kListPath + QStringLiteral("?") + players::kStamp +
                      QString::fromLatin1(c.query).arg(QUIVEN_BUILD_NUMBER_STRING));
        EXPECT_TRUE(p.tc.ui.alerts().isEmpty());
        EXPECT_TRUE(p.settings().get(core::keys::LastDAPListDownload).isValid());
    }
}

// Each reply must leave the stored list, the date, the alerts and the menu as they were. The
// button is used on purpose: even a download the user asked for raises no alert when it is
// refused.
TEST(KnownPlayerList, BadRepliesChangeNothing) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
    };
    // Each row fails on a different point: marker absent, status not 200, text that does not
    // parse, a top level that is an array, and a byte, 0xFF, that cannot occur in UTF-8. All but
    // the first contain the marker, so finding it is not enough to accept a reply.
    const Case cases[] = {
        {"no marker", 200, "<plist version=\"1.0\"><dict><key>A</key><dict/></dict></plist>"},
        {"marker on an error page", 404, "<html>Kel-Vor Quiven DAP List is not here</html>"},
        {"marker in text that is no list", 200, "Kel-Vor Quiven DAP List, truncated <plist><dict><key>"},
        {"marker in a list that is no dictionary", 200,
         "<plist version=\"1.0\"><array><string>Kel-Vor Quiven DAP List</string></array></plist>"},
        {"not UTF-8", 200,
         "<plist><dict><key>A</key><string>Kel-Vor Quiven DAP List \xff</string></dict></plist>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Players p;
        storeOldListAndDate(p);
        p.server.serve(kListPath, c.status, c.body);
        p.known->downloadDapListButtonClicked();
        // The three pictures are requested after a refused list too, so once they have settled the
        // refusal has been dealt with and the checks below don't run too early.
        ASSERT_TRUE(listJobDone(p));
        EXPECT_EQ(readAll(p.known->dapListPath()), kOldList);
        EXPECT_EQ(p.settings().get(core::keys::LastDAPListDownload), kOldDate);
        EXPECT_EQ(p.tc.ctx->defaults().value(QStringLiteral("lastDAPListDownload")).toDateTime(), kOldDate);
        EXPECT_TRUE(p.tc.ui.alerts().isEmpty());
        EXPECT_TRUE(p.tc.ui.playerMenu().isEmpty());
    }
}

TEST(KnownPlayerList, AFailedWriteKeepsTheOldListAndItsDate) {
    Players p;
    storeOldListAndDate(p);
    p.server.serve(kListPath, 200, players::fixtureDapList());
    // Guards the set-up: a fixture of 2048 bytes or less would fit under the limit set below, and
    // the write would succeed.
    ASSERT_GT(players::fixtureDapList().size(), 2048);
    // A file-size limit makes the new list's write fail for real (root ignores permissions).
    // Going over it must give an error rather than the signal that would end the test.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Lowers just the soft limit. The hard one stays as it was, because a process without
    // privileges could not raise it again afterwards.
    small.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    p.known->downloadDapListButtonClicked();
    // The result is kept and asserted after the limit is restored. A failing ASSERT returns from
    // the test at once and would leave the 2048-byte limit on the whole process, hitting the tests
    // that follow.
    const bool done = listJobDone(p);
    setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(done);

    EXPECT_EQ(readAll(p.known->dapListPath()), kOldList);
    EXPECT_EQ(p.settings().get(core::keys::LastDAPListDownload), kOldDate);
    EXPECT_EQ(p.tc.ctx->defaults().value(QStringLiteral("lastDAPListDownload")).toDateTime(), kOldDate);
    EXPECT_TRUE(p.tc.ui.alerts().isEmpty());
    // No half-written file is left beside it.
    EXPECT_EQ(QDir(p.support()).entryList({QStringLiteral("daplist*")}, QDir::Files),
              QStringList{QStringLiteral("daplist.plist")});
}

TEST(PlayerImages, WrittenOnlyFromGoodRepliesAndOnlyInsideTheSupportFolder) {
    Players p;
    // The folder is made here because the old picture is written into it before any download has
    // run.
    QDir().mkpath(p.support());
    // Eight signature bytes and eight of text make 16; the length of 17 also takes in the
    // literal's closing zero byte, so the file comparison covers a zero byte as well.
    const QByteArray png("\x89PNG\r\n\x1a\n picture", 17);
    p.server.serve(QStringLiteral("/_db/quiven/daps/Sonaro%20X1.1234.100.png"), 200, png);
    p.server.serve(QStringLiteral("/_db/quiven/daps/Gone.1.2.png"), 404, "<html>Not found</html>");
    p.server.serve(QStringLiteral("/_db/quiven/daps/Empty.1.2.png"), 200, QByteArray());
    p.server.serve(QStringLiteral("/_db/quiven/daps/Broken.1.2.png"), 500, "error page");
    // A picture already there is kept when its new download fails.
    QFile old(p.support() + QStringLiteral("/Gone.1.2.png"));
    old.open(QIODevice::WriteOnly);
    old.write("old picture");
    old.close();

    for (const char* name : {"Sonaro X1.1234.100.png", "Gone.1.2.png", "Empty.1.2.png", "Broken.1.2.png"})
        p.known->downloadImageForDAP(QString::fromLatin1(name));
    // Names from the list that would leave the folder: refused before any request.
    for (const QString& name :
         {QStringLiteral("../escape.png"), QStringLiteral("a/b.png"), QStringLiteral("Type..1.2.png"),
          QStringLiteral("nul") + QChar(0) + QStringLiteral(".png"), QString()})
        p.known->downloadImageForDAP(name);
    // Four is the number of acceptable names. Failed downloads count as settled too, while the
    // five refused names must add nothing to the count.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return p.known->settledImageDownloads() == 4; }));

    EXPECT_EQ(readAll(p.support() + QStringLiteral("/Sonaro X1.1234.100.png")), png);
    EXPECT_EQ(readAll(p.support() + QStringLiteral("/Gone.1.2.png")), QByteArray("old picture"));
    EXPECT_FALSE(QFile::exists(p.support() + QStringLiteral("/Empty.1.2.png")));
    EXPECT_FALSE(QFile::exists(p.support() + QStringLiteral("/Broken.1.2.png")));
    EXPECT_FALSE(
        QFile::exists(p.tc.ctx->locations().applicationSupport() + QStringLiteral("/../escape.png")));
    QStringList targets = p.server.targets();
    // Sorted so the check doesn't rest on the order of arrival; the expected list is in
    // alphabetical order. A request for a refused name would show up here as a fifth target.
    targets.sort();
    const QString query = QStringLiteral("?") + players::kStamp;
    EXPECT_EQ(targets, (QStringList{QStringLiteral("/_db/quiven/daps/Broken.1.2.png") + query,
                                    QStringLiteral("/_db/quiven/daps/Empty.1.2.png") + query,
                                    QStringLiteral("/_db/quiven/daps/Gone.1.2.png") + query,
                                    QStringLiteral("/_db/quiven/daps/Sonaro%20X1.1234.100.png") + query}));
}

// Each case sends one bad reply with a good picture queued behind it. The bad one must be given up
// for the expected reason, store nothing and let the picture through.
TEST(KnownPlayerList, RepliesPastTheLimitsAreCutLoggedAndHoldNothingUp) {
    using Reply = testsupport::LocalWebServer::Reply;
    const QString image = QStringLiteral("Huge.1.2.png");
    const QString imagePath = QStringLiteral("/_db/quiven/daps/Huge.1.2.png");
    const QByteArray png("\x89PNG\r\n\x1a\n picture", 17);
    struct Case {
        const char* what;
        bool list; // else the picture
        Reply reply;
        const char* why;
        // The size limit must be what ends an endless reply, not the time limit: a reply read
        // slowly (a sanitizer build on a busy machine read 6 MB in 2 s) would end on time first.
        // The trickling replies end on a short time limit, as they must.
        std::chrono::milliseconds deadline;
    };
    using std::chrono::milliseconds;
    // The 120 s deadline is longer than the 100 s this test waits, so a size case that ended on
    // time instead of size could not pass.
    const milliseconds sizeOnly(120000), shortTime(2000);
    // The list announced too large is a valid list followed by kMaxListBytes spaces. It is over
    // the limit by exactly the fixture's length, and size is what is wrong with it.
    const Case cases[] = {
        {"list without end", true, Reply{200, players::fixtureDapList(), false, true}, "larger than",
         sizeOnly},
        {"list announced too large", true,
         Reply{200, players::fixtureDapList() + QByteArray(player::KnownPlayers::kMaxListBytes, ' ')},
         "larger than", sizeOnly},
        {"list trickling in", true, Reply{200, players::fixtureDapList(), false, false, 200},
         "No whole reply", shortTime},
        {"picture without end", false, Reply{200, png, false, true}, "larger than", sizeOnly},
        {"picture trickling in", false, Reply{200, png + QByteArray(4096, 'p'), false, false, 200},
         "No whole reply", shortTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before Players, so it is already capturing when the object is built and is
        // destroyed after it.
        testsupport::LogCapture log;
        Players p;
        storeOldListAndDate(p);
        // Changes the deadlines alone and keeps the class's own byte limits. It must come before
        // the downloads are started.
        p.known->setReplyLimits({player::KnownPlayers::kMaxListBytes, c.deadline},
                                {player::KnownPlayers::kMaxImageBytes, c.deadline});
        const QString path = c.list ? kListPath : imagePath;
        p.server.serve(path, c.reply);
        p.server.serve(QStringLiteral("/_db/quiven/daps/Behind.1.2.png"), 200, png);
        if (c.list)
            p.known->downloadDapListButtonClicked();
        else
            p.known->downloadImageForDAP(image);
        // Queued on "dwnld" behind the bad reply: it runs once that is given up.
        p.known->downloadImageForDAP(QStringLiteral("Behind.1.2.png"));
        const QString behind = p.support() + QStringLiteral("/Behind.1.2.png");
        const QString why = QString::fromLatin1(c.why);
        // Looks for one log line holding both the message for this kind of download and the
        // expected reason, so a reply dropped on time doesn't pass for one dropped on size.
        auto refusal = [&] {
            for (const QString& line : log.linesWith(c.list ? QStringLiteral("No DAP list from")
                                                            : QStringLiteral("No player image for")))
                if (line.contains(why))
                    return true;
            return false;
        };
        // Waits for both signs, the picture from behind and the logged reason, since either may
        // show first. On failure it prints the bytes sent and the log, which tell a stuck queue
        // from a wrong reason.
        ASSERT_TRUE(
            testsupport::processEventsUntil([&] { return QFile::exists(behind) && refusal(); }, 100000))
            << p.server.bytesSent(path) << " bytes sent\n"
            << log.linesWith(QString()).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(readAll(behind), png);

        EXPECT_EQ(readAll(p.known->dapListPath()), kOldList);
        EXPECT_EQ(p.settings().get(core::keys::LastDAPListDownload), kOldDate);
        EXPECT_TRUE(p.tc.ui.alerts().isEmpty());
        EXPECT_FALSE(QFile::exists(p.support() + QLatin1Char('/') + image));
        // Reading stopped near the limit: an endless reply was not read on (the server gives up
        // only after 256 MiB).
        if (c.reply.endless) {
            // Three times the limit rather than the limit itself, because the server also counts
            // bytes it has sent that the client had not read when it stopped.
            EXPECT_LT(p.server.bytesSent(path), 3 * player::KnownPlayers::kMaxListBytes);
        }
    }
}

// A week is 604800 seconds. Exactly that age is not yet due, and one second more is. An invalid
// date means never fetched and is due, while a date 30 days ahead is not.
TEST(KnownPlayerList, DueWhenNeverFetchedOrOverAWeekOld) {
    const QDateTime now = QDateTime(QDate(2024, 3, 7), QTime(12, 0), QTimeZone::utc());
    struct Case {
        QDateTime last;
        bool due;
    };
    const Case cases[] = {
        {QDateTime(), true},       {now.addSecs(-604800), false}, {now.addSecs(-604801), true},
        {now.addSecs(-60), false}, {now.addDays(30), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(player::KnownPlayers::dapListDownloadDue(c.last, now), c.due)
            << c.last.toString().toStdString();
}

// The first list download holds the queue with a reply that hangs; the second and the picture wait
// behind it when the object is destroyed.
TEST(KnownPlayerList, TeardownWithADownloadHangingAndMoreQueued) {
    Players p;
    p.server.serve(kListPath, testsupport::LocalWebServer::Reply{200, {}, true});
    p.known->downloadDapList();
    p.known->downloadDapList();
    p.known->downloadImageForDAP(QStringLiteral("Late.1.2.png"));
    // Waits until the first request has reached the server. Without this the object could go
    // before the fetch had begun, and the hanging case would not be tested.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return p.server.hits(kListPath) == 1; }));
    // Ends the hanging fetch, skips the queued jobs and returns; nothing they would have done
    // reaches the gone object.
    p.known.reset();
    // Delivers what was already posted, so a late callback to the destroyed object would show up
    // here, before the checks.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(p.server.hits(kListPath), 1);
    EXPECT_EQ(p.server.hits(QStringLiteral("/_db/quiven/daps/Late.1.2.png")), 0);
    EXPECT_FALSE(
        QFile::exists(p.tc.ctx->locations().applicationSupport() + QStringLiteral("/daplist.plist")));
    // The queue goes on serving others.
    std::atomic<bool> ran{false};
    // sync() returns after the job has run, so the flag can be read straight away. If the hanging
    // fetch still held the queue, this job would not get its turn.
    p.tc.ctx->queues().dwnld().sync([&] { ran = true; });
    EXPECT_TRUE(ran.load());
}
