// The change report on real side databases: its bytes, its structure in the cases that change it,
// hostile names read back by a real browser, a side held by a waiting sync, an unwritable report,
// and the opener that shows it.

#include "core/appcontext.h"
#include "core/pageopener.h"
#include "core/sidedatabases.h"
#include "platform/mainthread.h"
#include "player/drivenames.h"
#include "support/qtprint.h"
#include "support/testhome.h"
#include "sync/changereport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using syncengine::ChangeReport;

namespace {

// Blank lines between table sections. GoldenBytes puts them only where the page has them, so they
// do not follow every section: the rows of "None" under the CARD2 moves run straight into the next
// heading.
const QString kGap = QStringLiteral("\n\n\n");
// The row an empty section shows. StructureOfTheSections counts this exact text, line feed
// included, so a change to its bytes would turn those counts to zero.
const QString kNone = QStringLiteral("<TR><TD><FONT FACE=\"ARIAL\" SIZE=\"2\">None</FONT></TD></TR>\n");

// Both arguments go into the markup as they are, so a caller would have to pass words that are
// already escaped. Each heading carries one BGCOLOR, which lets a test count headings by counting
// that attribute.
QString head(const QString& color, const QString& words) {
    return QStringLiteral("<TR><TD ALIGN=\"CENTER\" BGCOLOR=\"") + color +
           QStringLiteral("\"><FONT FACE=\"ARIAL\" SIZE=\"4\">") + words +
           QStringLiteral("</FONT></TD></TR>");
}
// The caller gives the row's end because the sections differ: rows for moves and copies end with a
// line feed before and after the closing tags, rows for removals have neither.
QString row(const QString& text, const QString& end) {
    return QStringLiteral("<TR><TD><FONT FACE=\"ARIAL\" SIZE=\"2\">") + text + end;
}

// Wires a real ChangeReport to real side databases under a temporary home, with a FakeUi that
// records opened addresses, alerts and log lines. A test opens the sides it needs, marks rows with
// mark(), and then calls make() or drives the report itself.
struct Report : ::testing::Test {
    Report() {
        // A caches folder whose path holds characters a file URL must escape.
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache #%"));
        ctx = std::make_unique<core::AppContext>(platform::Locations(env), core::LaunchValues{}, &ui);
        ctx->setLogWindow(&ui);
        core::Settings& s = ctx->settings();
        s.getDef();
        s.set(core::keys::PathPartOfDriveName, QStringLiteral("/media/u/"));
        s.set(core::keys::Card1DriveName, QStringLiteral("CARD1"));
        s.set(core::keys::Card2DriveName, QStringLiteral("CARD2"));
        db = std::make_unique<core::SideDatabases>(*ctx, [] {});
        // Each test starts from databases with nothing in them, and has to open its sides itself.
        db->deleteDB();
        names = std::make_unique<player::DriveNames>(s, home.path() + QStringLiteral("/media/"));
        // The clock is replaced by a fixed text, so that the page can be compared byte for byte.
        report = std::make_unique<ChangeReport>(*ctx, *db, *names,
                                                [] { return QStringLiteral("Jan 2, 2024 at 3:04:05 PM"); });
    }
    // The report goes first because it was built on the context, the databases and the drive
    // names. The events are run last in the body, while ui and ctx still exist, since members are
    // destroyed only after it. TeardownWithReportsQueued has already reset the report, and a
    // second reset does nothing.
    ~Report() override {
        report.reset();
        db->closeDB(1);
        db->closeDB(2);
        QCoreApplication::processEvents();
    }

    void open(int side) { ASSERT_TRUE(db->openDB(side)); }
    QString root(int side) { return names->dapMountedDrive(side); }
    // A marked row; the flag is set by SQL, as the change marking sets it. A move's source is the
    // card's file it takes (moveSource).
    void mark(int side, const QString& flag, const QString& filePath, qint64 size = 0,
              const QString& source = {}) {
        // The key is the lower-cased path, and the updates below find the row by it. The flag is a
        // column name, which SQL cannot bind as a parameter, so it is joined into the statement
        // and must come from the test's own literals. A null source is stored as an empty string,
        // not as NULL.
        ASSERT_TRUE(db->inDatabase(side, [&](platform::SqliteConnection& c) {
            ASSERT_TRUE(c.executeUpdate(
                QStringLiteral("insert into items(key, filepath, sourceFile, OSXOsize) values(?,?,?,?)"),
                {filePath.toLower(), filePath, source.isNull() ? QString(QStringLiteral("")) : source,
                 size}));
            ASSERT_TRUE(c.executeUpdate(QStringLiteral("update items set ") + flag +
                                            QStringLiteral(" = 1 where key = ?"),
                                        {filePath.toLower()}));
            if (flag == QLatin1String("MustMove")) {
                ASSERT_TRUE(c.executeUpdate(QStringLiteral("update items set moveSource = sourceFile where key = ?"),
                                            {filePath.toLower()}));
            }
        }));
    }
    // Builds and opens the report; answers its text.
    QString make() {
        // The count is taken before the request because one test may build several reports. A new
        // opened address is the sign that the file is complete; reading it earlier could find no
        // page, or the one from the run before.
        const qsizetype before = ui.openedUrls().size();
        report->showChangesToBeMade();
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return ui.openedUrls().size() > before; }, 60000));
        QFile f(report->reportPath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll());
    }
    // The sizes are chosen to show rounding down in units of 1024: 1536 / 1024 is 1.5 and shows as
    // "01 KB", while 5000000 / 1048576 is about 4.77 and shows as "04 MB", where units of 1000
    // would have given 5. Side 2 gets only a copy, so its moves and removals test the "None" rows.
    void goldenRows() {
        const QString r1 = root(1), r2 = root(2);
        mark(1, QStringLiteral("MustMove"), r1 + QStringLiteral("/Music/B/Beatles/new.mp3"), 1536,
             r1 + QStringLiteral("/Music/A/Beatles/old.mp3"));
        mark(1, QStringLiteral("MustUpdate"), r1 + QStringLiteral("/Music/A/Abba/x.mp3"), 4200000);
        mark(1, QStringLiteral("MustDelete"), r1 + QStringLiteral("/Music/C/Cher/gone.mp3"));
        mark(1, QStringLiteral("MustDelete"), r1 + QStringLiteral("/Music/D/Doors/gone.mp3"));
        mark(2, QStringLiteral("MustUpdate"), r2 + QStringLiteral("/Music/Z/Zappa/z.mp3"), 5000000);
    }

    // Declaration order matters: members are destroyed in reverse, so home and ui outlast the
    // context that was given a pointer to ui, and the context outlasts the databases, names and
    // report built on it.
    testsupport::TestHome home;
    testsupport::FakeUi ui;
    std::unique_ptr<core::AppContext> ctx;
    std::unique_ptr<core::SideDatabases> db;
    std::unique_ptr<player::DriveNames> names;
    std::unique_ptr<ChangeReport> report;
};

} // namespace

TEST_F(Report, GoldenBytes) {
    open(1);
    open(2);
    goldenRows();
    // The sections come in pairs, side 1 before side 2: moves, removals, copies. Numbers restart
    // at 0001 in each section, and paths appear without the drive's root. The spaces before a
    // copy's size differ on purpose: "left card" with five and "right card" with four both take 14
    // characters, so the sizes line up.
    const QString expected =
        QStringLiteral("<HTML><HEAD><META charset=\"UTF-8\"><TITLE>Quiven Changes</TITLE></HEAD>") +
        QStringLiteral("<BODY><CENTER>") + QStringLiteral("<IMG SRC=\"Quiven.png\"><BR>") +
        QStringLiteral("<FONT FACE=\"ARIAL\" SIZE=\"5\">Quiven</FONT>") + QStringLiteral("<P>") +
        QStringLiteral("<FONT FACE=\"ARIAL\">Changes to be made on<BR>") +
        QStringLiteral("Jan 2, 2024 at 3:04:05 PM") + QStringLiteral("</FONT><P>\n") +
        QStringLiteral("<TABLE BORDER=\"1\">") + kGap +
        head("#3333FF", "Files to be moved or renamed on CARD1") +
        row("0001 /Music/A/Beatles/old.mp3<BR>---> /Music/B/Beatles/new.mp3 (01 KB)",
            "\n</FONT></TD></TR>\n") +
        kGap + head("#3333FF", "Files to be moved or renamed on CARD2") + kNone +
        head("#FF3333", "Files to be removed from CARD1") +
        row("0001 /Music/C/Cher/gone.mp3 will be deleted from the left card ", "</FONT></TD></TR>") +
        row("0002 /Music/D/Doors/gone.mp3 will be deleted from the left card ", "</FONT></TD></TR>") + kGap +
        head("#FF3333", "Files to be removed from CARD2") + "\n" + kNone + kGap +
        head("#33FF33", "Files to be copied to CARD1") +
        row("0001 /Music/A/Abba/x.mp3 will be copied to the left card     (04 MB)", "\n</FONT></TD></TR>\n") +
        head("#33FF33", "Files to be copied to CARD2") +
        row("0001 /Music/Z/Zappa/z.mp3 will be copied to the right card    (04 MB)",
            "\n</FONT></TD></TR>\n") +
        QStringLiteral("</TABLE></CENTER></BODY></HTML>");
    EXPECT_EQ(make(), expected);

    // The logo beside it, and the page opened by a file URL that keeps " #%" in its path.
    QFile logo(ctx->locations().caches() + QStringLiteral("/Quiven.png"));
    ASSERT_TRUE(logo.open(QIODevice::ReadOnly));
    // These eight bytes are the standard PNG signature, so the check proves an image was written
    // there and not just a file of that name.
    EXPECT_TRUE(logo.readAll().startsWith("\x89PNG\r\n\x1a\n"));
    ASSERT_EQ(ui.openedUrls().size(), 1);
    const QUrl opened(ui.openedUrls().at(0));
    EXPECT_EQ(opened.scheme(), QStringLiteral("file"));
    // The round trip through QUrl is the real check: an unescaped # would start a fragment and cut
    // the path short, and a bare % could be read as the start of an escape.
    EXPECT_EQ(opened.toLocalFile(), report->reportPath());
    EXPECT_TRUE(report->reportPath().contains(QStringLiteral("cache #%")));
}

// Counts headings and "None" rows instead of comparing whole pages. The two numbers need not
// agree: empty tables give six headings but five "None" rows, and with deletion turned off there
// are four headings and still five "None" rows. mustContain pins down where the odd one stands,
// right after that of the CARD2 moves.
TEST_F(Report, StructureOfTheSections) {
    struct Case {
        const char* what;
        bool neverDelete, side2Open, rows, stop;
        int heads, noneRows;
        QString mustContain;
    };
    const QString moves2 = head("#3333FF", "Files to be moved or renamed on CARD2");
    const Case cases[] = {
        {"empty tables", false, true, false, false, 6, 5, {}},
        {"neverDeleteFiles", true, true, false, false, 4, 5, moves2 + kNone + kNone + kGap},
        {"side 2 never opened", false, false, false, false, 6, 4,
         moves2 + head("#FF3333", "Files to be removed from CARD1")},
        {"stop request", false, true, true, true, 6, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so the databases are deleted before each one; otherwise
        // rows marked by an earlier case would be counted again.
        db->deleteDB();
        open(1);
        if (c.side2Open)
            open(2);
        if (c.rows)
            goldenRows();
        ctx->settings().set(core::keys::NeverDeleteFiles, c.neverDelete);
        // The stop is set before the report is asked for, so its rows exist in the tables but must
        // not reach the page. It is cleared straight after, so that the next case does not inherit
        // it.
        ctx->syncState().setMustStop(c.stop);
        const QString page = make();
        ctx->syncState().setMustStop(false);
        // Leaves side 2 closed for the next pass, as one case depends on it never having been
        // opened.
        db->closeDB(2);
        EXPECT_EQ(page.count(QStringLiteral("BGCOLOR=")), c.heads);
        EXPECT_EQ(page.count(kNone), c.noneRows);
        EXPECT_EQ(page.count(QStringLiteral("#FF3333")), c.neverDelete ? 0 : 2);
        // Holds for each case: three have no marked rows, and in the fourth the stop request keeps
        // the rows out, so no row number may appear.
        EXPECT_FALSE(page.contains(QStringLiteral("0001")));
        if (!c.mustContain.isEmpty()) {
            EXPECT_TRUE(page.contains(c.mustContain));
        }
    }
}

// The stored paths differ in letter case from the configured /media/u/ and CARD1, yet the root
// must still be cut off, while the rest of the path keeps its own case. The ">" before 0001 and
// the "<" after the last space tie the match to the row's whole text, so a leftover piece of root
// would fail it.
TEST_F(Report, RootRemovedWhateverItsCase) {
    open(1);
    open(2);
    mark(1, QStringLiteral("MustUpdate"), QStringLiteral("/MEDIA/U/card1/Music/A/Abba/x.mp3"), 4200000);
    mark(1, QStringLiteral("MustDelete"), QStringLiteral("/Media/U/Card1/Music/A/Abba/y.mp3"));
    const QString page = make();
    EXPECT_TRUE(page.contains(
        QStringLiteral(">0001 /Music/A/Abba/x.mp3 will be copied to the left card     (04 MB)\n")));
    EXPECT_TRUE(
        page.contains(QStringLiteral(">0001 /Music/A/Abba/y.mp3 will be deleted from the left card <")));
}

// Names that carry markup and script are shown as text: a real browser reads the page back with
// one image, no script, no event handler, the title unchanged and each row as written.
TEST_F(Report, HostileNamesStayText) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (chromium.isEmpty() || xmllint.isEmpty()) {
        // On a developer's machine a missing tool skips the test, but under CI it fails, so the
        // check cannot drop out there unnoticed.
        if (qgetenv("CI") == "true")
            FAIL() << "chromium and xmllint are required (CI=true)";
        GTEST_SKIP() << "chromium or xmllint is not installed";
    }
    // The drive names go into the headings, so they get the same treatment as file names: one
    // holds an ampersand, the other letters outside ASCII. The last two checks read them back.
    ctx->settings().set(core::keys::Card1DriveName, QStringLiteral("R&B"));
    ctx->settings().set(core::keys::Card2DriveName, QStringLiteral("Caf\u00e9 \u65e5\u672c"));
    open(1);
    open(2);
    const QString script = QStringLiteral("/Music/<script>document.title='x'</script>/a.mp3");
    // The leading quote and bracket would close an attribute and its tag if the name were written
    // raw, and the image that follows would then run its error handler and change the title.
    const QString img = QStringLiteral("/Music/\"><img src=x onerror=document.title='y'>/b.mp3");
    mark(1, QStringLiteral("MustMove"), root(1) + QStringLiteral("/Music/B/b.mp3"), 1536, root(1) + img);
    mark(1, QStringLiteral("MustDelete"), root(1) + QStringLiteral("/Music/Caf\u00e9/<b>bold</b>.mp3"));
    mark(1, QStringLiteral("MustUpdate"), root(1) + script, 2048);
    mark(2, QStringLiteral("MustUpdate"), root(2) + QStringLiteral("/Music/\u65e5\u672c/<i>x</i> & y.mp3"),
         10);
    make();

    // The page as written is well-formed enough for libxml2's HTML reader: it says nothing.
    QProcess lint;
    lint.start(xmllint, {QStringLiteral("--html"), QStringLiteral("--noout"), report->reportPath()});
    ASSERT_TRUE(lint.waitForFinished(60000));
    EXPECT_EQ(lint.exitCode(), 0);
    EXPECT_EQ(lint.readAllStandardError(), QByteArray());
    EXPECT_EQ(lint.readAllStandardOutput(), QByteArray());

    // The browser gets a throwaway home and data folder, so a user's own profile has no part in
    // the result. The folder is declared before the process and therefore outlives it.
    QTemporaryDir profile;
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    browser.setProcessEnvironment(env);
    // With --dump-dom the browser prints the document as it stands after loading, so a script that
    // ran, or an element made from a file name, would show in the output. The address is fully
    // encoded because the report's path holds a space, # and %.
    browser.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                             QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                             QStringLiteral("--disable-background-networking"),
                             QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                             QStringLiteral("--user-data-dir=") + profile.path() + QStringLiteral("/data"),
                             QStringLiteral("--dump-dom"),
                             QUrl::fromLocalFile(report->reportPath()).toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(browser.waitForFinished(120000));
    const QByteArray dom = browser.readAllStandardOutput();
    ASSERT_FALSE(dom.isEmpty()) << browser.readAllStandardError().toStdString();
    const QString domPath = profile.path() + QStringLiteral("/dom.html");
    {
        QFile f(domPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(dom);
    }
    // Runs xmllint once per expression over the saved document. Only one line feed is removed,
    // because move and copy rows end with a line feed of their own that the comparison below
    // expects: a text ending in "(02 KB)" plus two line feeds keeps one.
    auto xpath = [&](const QString& expression) {
        QProcess p;
        p.start(xmllint, {QStringLiteral("--html"), QStringLiteral("--xpath"), expression, domPath});
        EXPECT_TRUE(p.waitForFinished(60000));
        QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (out.endsWith(QLatin1Char('\n'))) // xmllint ends what it prints with a line feed
            out.chop(1);
        return out;
    };
    EXPECT_EQ(xpath(QStringLiteral("string(//title)")), QStringLiteral("Quiven Changes"));
    // The one image is the logo; a file name taken as markup would make it two.
    EXPECT_EQ(xpath(QStringLiteral("count(//img)")), QStringLiteral("1"));
    EXPECT_EQ(xpath(QStringLiteral("count(//script)")), QStringLiteral("0"));
    EXPECT_EQ(xpath(QStringLiteral("count(//@*[starts-with(name(), 'on')])")), QStringLiteral("0"));
    EXPECT_EQ(xpath(QStringLiteral("count(//b | //i)")), QStringLiteral("0"));
    QStringList seen;
    // Rows use font size 2 and headings size 4, so this picks out the rows alone, in page order.
    // XPath positions start at 1, hence the loop's bounds.
    const int count = xpath(QStringLiteral("count(//font[@size='2'])")).toInt();
    for (int i = 1; i <= count; ++i)
        seen << xpath(QStringLiteral("string((//font[@size='2'])[%1])").arg(i));
    // The BR between a move's two paths adds no characters to the element's text, so the old path
    // and the arrow touch here. The sizes cover the smaller units: 2048 shows as "02 KB" and 10 as
    // "10 bytes".
    const QStringList rows = {
        QStringLiteral("0001 ") + img + QStringLiteral("---> /Music/B/b.mp3 (01 KB)\n"),
        QStringLiteral("None"),
        QStringLiteral("0001 /Music/Caf\u00e9/<b>bold</b>.mp3 will be deleted from the left card "),
        QStringLiteral("None"),
        QStringLiteral("0001 ") + script + QStringLiteral(" will be copied to the left card     (02 KB)\n"),
        QStringLiteral(
            "0001 /Music/\u65e5\u672c/<i>x</i> & y.mp3 will be copied to the right card    (10 bytes)\n"),
    };
    EXPECT_EQ(seen, rows);
    EXPECT_EQ(xpath(QStringLiteral("string((//font[@size='4'])[1])")),
              QStringLiteral("Files to be moved or renamed on R&B"));
    EXPECT_EQ(xpath(QStringLiteral("string((//font[@size='4'])[6])")),
              QStringLiteral("Files to be copied to Caf\u00e9 \u65e5\u672c"));
}

// A sync's worker holds side 1's unit while it waits for the user: the report neither waits on
// the main thread nor keeps the alert from showing; once the worker goes on, the report follows.
TEST_F(Report, SideHeldByAWorkerWaitingForAnAlert) {
    open(1);
    open(2);
    goldenRows();
    std::atomic<bool> inUnit{false}, workerDone{false};
    std::thread worker([&] {
        db->inDatabase(1, [&](platform::SqliteConnection&) {
            inUnit = true;
            platform::mainSync([&] {
                core::Alert alert;
                alert.message = QStringLiteral("Error Syncing");
                ui.runAlert(alert);
            });
        });
        workerDone = true;
    });
    // The report must be requested only once the worker holds side 1. Yielding does not run the
    // main loop, so the alert cannot be shown yet, and the check that no alert appeared stays
    // meaningful.
    while (!inUnit.load())
        std::this_thread::yield();
    report->showChangesToBeMade();
    EXPECT_TRUE(ui.alerts().isEmpty()); // returned without running the main loop
    // Running events lets the alert show, which releases the worker and its side, and the report
    // can then be built. Joining before this would block the main thread that the worker is
    // waiting for.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !ui.openedUrls().isEmpty(); }, 60000));
    worker.join();
    EXPECT_TRUE(workerDone.load());
    ASSERT_EQ(ui.alerts().size(), 1);
}

// Going away with reports queued and one being built: each ends without writing or opening.
TEST_F(Report, TeardownWithReportsQueued) {
    open(1);
    open(2);
    goldenRows();
    // A sync's unit holds side 1 and waits for the main thread, so the first report waits inside
    // its first section; the teardown's wait makes that hop fail, and the unit ends.
    std::atomic<bool> inUnit{false};
    std::atomic<bool> unitEnded{false};
    std::thread worker([&] {
        db->inDatabase(1, [&](platform::SqliteConnection&) {
            inUnit = true;
            platform::mainSync([] {});
        });
        unitEnded = true;
    });
    while (!inUnit.load())
        std::this_thread::yield();
    report->showChangesToBeMade();
    report->showChangesToBeMade();
    // Read now, because the report no longer exists when the file is looked for at the end.
    const QString path = report->reportPath();
    report.reset();
    // When the teardown came before either report reached the database, nothing refused the
    // unit's hop: the main thread answers it here.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return unitEnded.load(); }, 60000));
    worker.join();
    // Gives anything still queued for the main thread its chance to run, so that a late opening
    // would be caught by the checks that follow.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui.openedUrls().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(Report, UnwritableReportOpensNothing) {
    open(1);
    open(2);
    // A folder in the report's place: the finished file cannot take its name.
    ASSERT_TRUE(QDir().mkpath(report->reportPath() + QStringLiteral("/inside")));
    report->showChangesToBeMade();
    // No address is opened here, so make() would wait in vain; idle() tells when the work has
    // ended. The events run afterwards deliver what was still posted to the main thread before the
    // log is read.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return report->idle(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui.openedUrls().isEmpty());
    ASSERT_EQ(ui.logLines().size(), 1);
    EXPECT_TRUE(ui.logLines().at(0).startsWith(QStringLiteral("Unable to write the change report ") +
                                               report->reportPath()));
}

// File, http and https addresses are passed on, while javascript and data addresses are refused
// with false and never reach the ui. Three of the five cases are accepted, which gives the count
// at the end.
TEST_F(Report, OpenerTakesPagesAndLocalFilesOnly) {
    const QString local = QUrl::fromLocalFile(report->reportPath()).toString(QUrl::FullyEncoded);
    struct Case {
        QString address;
        bool opened;
    };
    const Case cases[] = {
        {local, true},
        {QStringLiteral("http://127.0.0.1:8080/page"), true},
        {QStringLiteral("https://www.kel-vor.com/x"), true},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("data:text/html,<script>alert(1)</script>"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(core::openWebPage(&ui, c.address), c.opened);
    }
    ASSERT_EQ(ui.openedUrls().size(), 3);
    EXPECT_EQ(QUrl(ui.openedUrls().at(0)).toLocalFile(), report->reportPath());
}

// Locale and zone are passed in, so the result does not hang on the machine's own. The US form has
// a narrow no-break space (U+202F) before PM, not a plain one. Berlin is one hour ahead of UTC in
// January, so 15:04:05 becomes 16:04:05.
TEST(ReportDate, MediumStylesOfTheLocale) {
    const QDateTime when(QDate(2024, 1, 2), QTime(15, 4, 5), QTimeZone::utc());
    EXPECT_EQ(ChangeReport::mediumDateTimeText(when, QStringLiteral("en_US"), QStringLiteral("UTC")),
              QStringLiteral("Jan 2, 2024, 3:04:05\u202fPM"));
    EXPECT_EQ(
        ChangeReport::mediumDateTimeText(when, QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin")),
        QStringLiteral("02.01.2024, 16:04:05"));
}
