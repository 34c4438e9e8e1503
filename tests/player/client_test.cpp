// The client's contract: the exact lines each command prints, argument and batch modes, and how
// it fails, against the simulated player; and the libmtp build with no player attached.
#include "player/mtp/mtpreply.h"
#include "simplayer.h"
#include "support/cards.h"
#include "support/qtprint.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using mtptest::ClientRun;
using mtptest::SimPlayer;

namespace {

// Every name in a folder, hidden ones included.
QStringList names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList lines(const QString& text) {
    QStringList l = text.split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

// A batch run as the application starts it: the commands in a regular file as standard input.
ClientRun runFromFile(const SimPlayer& sim, const QByteArray& commands) {
    QFile input(sim.scratch() + QStringLiteral("/commands.txt"));
    EXPECT_TRUE(input.open(QIODevice::WriteOnly | QIODevice::Truncate));
    input.write(commands);
    input.close();
    QProcess p;
    p.setProgram(sim.clientPath());
    p.setArguments({QStringLiteral("-i")});
    p.setStandardInputFile(input.fileName());
    p.start();
    EXPECT_TRUE(p.waitForStarted());
    EXPECT_TRUE(p.waitForFinished(20000));
    ClientRun r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class Client : public ::testing::Test {
protected:
    void SetUp() override {
        sim.addStorage(QStringLiteral("int"), 65537, QStringLiteral("Phone"),
                       QStringLiteral("Internal shared storage"), 1000000);
        sim.addStorage(QStringLiteral("sd"), 131073, QStringLiteral("SD, card"), QStringLiteral("SD card"),
                       2000000);
        const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
        sim.writeFile(QStringLiteral("int/Music/Ärtist Ö/01 \"Quoted\" song.mp3"), QByteArray(1234, 'a'),
                      when);
        sim.writeFile(QStringLiteral("int/Music/Ärtist Ö/cover.jpg"), QByteArray(100, 'j'), when);
        sim.writeFile(QStringLiteral("int/Music/list.m3u"), QByteArray(10, 'l'), when);
        QDir(sim.root()).mkpath(QStringLiteral("int/Empty"));
    }
    SimPlayer sim;
};

} // namespace

TEST_F(Client, StorageListInfoAndDeviceInfoPrintTheirExactForms) {
    const ClientRun r = sim.run({QStringLiteral("storage-list"), QStringLiteral("storage-info 65537"),
                                 QStringLiteral("storage-info 131073"), QStringLiteral("device-info"),
                                 QStringLiteral("quit")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList out = lines(r.out);
    ASSERT_GE(out.size(), 5);
    EXPECT_EQ(out[0], QStringLiteral("65537 volume: Phone, description: Internal shared storage"));
    EXPECT_EQ(out[1], QStringLiteral("131073 volume: SD, card, description: SD card"));
    EXPECT_EQ(out[2], QStringLiteral("used 1344 (0%), free 998656 bytes of 1000000"));
    EXPECT_EQ(out[3], QStringLiteral("used 0 (0%), free 2000000 bytes of 2000000"));
    EXPECT_EQ(out[4], QStringLiteral("Device: Simulated Player"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST_F(Client, RecursiveListingPrintsParentsFirstWithRelativePathsAndATrailingSpace) {
    const ClientRun r =
        sim.run({QStringLiteral("storage 65537"), QStringLiteral("lsext-r"), QStringLiteral("quit")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList out = lines(r.out);
    static const QRegularExpression form(QStringLiteral(
        "^(\\d+) 65537 ([0-9a-f]{4}) (\\d+) (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) (.+) $"));
    QStringList paths, formats, sizes, dates;
    for (const QString& l : out) {
        const auto m = form.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        formats << m.captured(2);
        sizes << m.captured(3);
        dates << m.captured(4);
        paths << m.captured(5);
    }
    EXPECT_EQ(paths, (QStringList{QStringLiteral("Empty"), QStringLiteral("Music"),
                                  QStringLiteral("Music/list.m3u"), QStringLiteral("Music/Ärtist Ö"),
                                  QStringLiteral("Music/Ärtist Ö/01 \"Quoted\" song.mp3"),
                                  QStringLiteral("Music/Ärtist Ö/cover.jpg")}));
    EXPECT_EQ(formats, (QStringList{"3001", "3001", "ba11", "3001", "3009", "3801"}));
    EXPECT_EQ(sizes, (QStringList{"0", "0", "10", "0", "1234", "100"}));
    EXPECT_EQ(dates[4], QStringLiteral("2024-03-05 07:08:09")); // local time, as the player scan reads it
}

TEST_F(Client, MkpathCdPutAndRmWorkOnTheSelectedStorage) {
    const QString local = sim.localFile(QStringLiteral("song one.mp3"), 300000);
    sim.writeFile(QStringLiteral("sd/A/B/old.mp3"), "to be replaced");
    const ClientRun r =
        sim.run({QStringLiteral("storage 131073"), QStringLiteral("mkpath \"/A/B/C \\\"q\\\" \\\\x/\""),
                 QStringLiteral("cd \"/A/B/C \\\"q\\\" \\\\x/\""),
                 QStringLiteral("put \"%1\" \"new.mp3\"").arg(local), QStringLiteral("cd /A/B"),
                 QStringLiteral("put \"%1\" old.mp3").arg(local), QStringLiteral("quit")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString made = sim.root() + QStringLiteral("/sd/A/B/C \"q\" \\x/new.mp3");
    EXPECT_EQ(QFileInfo(made).size(), 300000);
    EXPECT_EQ(QFileInfo(sim.root() + QStringLiteral("/sd/A/B/old.mp3")).size(), 300000);
    EXPECT_EQ(names(sim.root() + QStringLiteral("/sd/A/B")),
              (QStringList{QStringLiteral("C \"q\" \\x"), QStringLiteral("old.mp3")})); // nothing left aside
    // Progress lines: ":progress LOCAL DONE TOTAL", the last of each transfer complete.
    const QStringList out = lines(r.out);
    ASSERT_GE(out.size(), 2);
    for (const QString& l : out)
        EXPECT_TRUE(l.startsWith(QStringLiteral(":progress ") + local + QLatin1Char(' '))) << l.toStdString();
    EXPECT_EQ(out.last(), QStringLiteral(":progress %1 300000 300000").arg(local));

    const ClientRun rm = sim.run({QStringLiteral("storage 131073"), QStringLiteral("cd /A"),
                                  QStringLiteral("rm B"), QStringLiteral("quit")});
    EXPECT_EQ(rm.exitCode, 2); // the player answered: this object alone cannot go
    EXPECT_TRUE(rm.err.contains(QStringLiteral("folder B is not empty")));
    EXPECT_TRUE(QFileInfo::exists(made)); // rm never removes a folder's contents

    const ClientRun rm2 =
        sim.run({QStringLiteral("storage 65537"), QStringLiteral("rm Empty"), QStringLiteral("cd Music"),
                 QStringLiteral("rm \"list.m3u\""), QStringLiteral("quit")});
    EXPECT_EQ(rm2.exitCode, 0) << rm2.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(sim.root() + QStringLiteral("/int/Empty")));
    EXPECT_FALSE(QFileInfo::exists(sim.root() + QStringLiteral("/int/Music/list.m3u")));
}

TEST_F(Client, ArgumentModeStopsAtTheFirstFailureWithItsError) {
    struct Case {
        QStringList args;
        QString error;
        int status = 1; // 2: the player answered, and has no such object or would not remove it
        QStringList conf = {};
    };
    const QList<Case> cases = {
        {{"storage 65537", "cd /Music/Nope", "device-info", "quit"}, "could not find Nope in path", 2},
        {{"storage 65537", "rm ghost.mp3", "device-info", "quit"}, "could not find ghost.mp3 in path", 2},
        {{"storage 65537", "rm Empty", "device-info", "quit"},
         "could not remove Empty: the player refused to remove it",
         2,
         {"no_remove=Empty"}},
        {{"storage 65537", "rm Empty", "device-info", "quit"},
         "could not remove Empty: the storage is read-only",
         2,
         {"read_only=1"}},
        // The storage gone under the client: that is no single object's failure.
        {{"storage 65537", "rm Empty", "device-info", "quit"}, "could not list folder", 1, {"gone_at=2"}},
        {{"storage 65537", "cd Music", "device-info", "quit"}, "could not list folder", 1, {"gone_at=2"}},
        {{"storage 999", "device-info", "quit"}, "no storage with id 999"},
        {{"storage 65537", "cd \"/Music/..\"", "device-info", "quit"}, "not a valid name: .."},
        {{"storage 65537", "put /nonexistent/x.mp3 x.mp3", "device-info", "quit"},
         "could not read /nonexistent/x.mp3"},
        {{"storage 65537", "put \"/etc/hostname\" \"a/b\"", "device-info", "quit"}, "not a valid name: a/b"},
        {{"frobnicate", "device-info", "quit"}, "unknown command: frobnicate"},
    };
    for (const Case& c : cases) {
        QFile::remove(sim.root() + QStringLiteral("/commands.log"));
        sim.configure(c.conf);
        const ClientRun r = sim.run(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.args.join('|').toStdString();
        EXPECT_TRUE(r.err.contains(c.error)) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Device:"))) << "ran past the failure";
        EXPECT_FALSE(sim.commandLog().contains(QStringLiteral("device-info")));
    }
}

TEST_F(Client, BatchModeSkipsPutAndRmAfterAFailedCdUntilTheNextGoodCd) {
    const QString local = sim.localFile(QStringLiteral("a.mp3"), 1000);
    const QByteArray batch = QStringLiteral("storage 65537\n"
                                            "cd \"/Missing/\"\n"
                                            "put \"%1\" \"lost.mp3\"\n"
                                            "rm \"list.m3u\"\n"
                                            // From the folder the failed cd meant to leave: no place.
                                            "cd \"Music\"\n"
                                            "rm \"list.m3u\"\n"
                                            "mkpath \"/New/\"\n"
                                            "cd \"/New/\"\n"
                                            "put \"%1\" \"kept.mp3\"\n"
                                            "exit\n"
                                            "put \"%1\" \"after-exit.mp3\"\n")
                                 .arg(local)
                                 .toUtf8();
    const ClientRun r = sim.run({QStringLiteral("-i")}, batch);
    EXPECT_EQ(r.exitCode, 1); // something failed
    EXPECT_TRUE(r.err.contains(QStringLiteral("could not find Missing in path")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("skipped")));
    EXPECT_FALSE(QFileInfo::exists(sim.root() + QStringLiteral("/int/lost.mp3")));
    EXPECT_TRUE(QFileInfo::exists(sim.root() + QStringLiteral("/int/Music/list.m3u")));
    EXPECT_EQ(QFileInfo(sim.root() + QStringLiteral("/int/New/kept.mp3")).size(), 1000);
    EXPECT_FALSE(QFileInfo::exists(sim.root() + QStringLiteral("/int/New/after-exit.mp3")));
    EXPECT_EQ(sim.commandLog().last(), QStringLiteral("exit"));
    // Each put and rm says how it ended, in order: the application pairs them with its lines.
    EXPECT_EQ(lines(r.out).filter(QRegularExpression(QStringLiteral("^:(done|failed)$"))),
              (QStringList{":failed", ":failed", ":failed", ":done"}))
        << r.out.toStdString();
}

TEST_F(Client, BatchModeReadsNoFurtherThanTheLineItRuns) {
    // The 3rd command hangs; the application measures progress by our standard input's offset.
    sim.configure({QStringLiteral("hang=3")});
    const QByteArray batch =
        "storage 65537\ncd /Music\ncd \"/Music/\xc3\x84rtist \xc3\x96\"\nrm cover.jpg\nexit\n";
    const qint64 expected = batch.indexOf("rm cover.jpg");
    QFile input(sim.scratch() + QStringLiteral("/batch.txt"));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write(batch);
    input.close();
    QProcess p;
    p.setProgram(sim.clientPath());
    p.setArguments({QStringLiteral("-i")});
    p.setStandardInputFile(input.fileName());
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    qint64 pos = -1;
    for (int i = 0; i < 200 && pos != expected; ++i) {
        QThread::msleep(20);
        QFile info(QStringLiteral("/proc/%1/fdinfo/0").arg(p.processId()));
        if (info.open(QIODevice::ReadOnly))
            pos = QString::fromLatin1(info.readLine()).section(QLatin1Char('\t'), 1).trimmed().toLongLong();
    }
    EXPECT_EQ(pos, expected);
    EXPECT_EQ(p.state(), QProcess::Running);
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(3000));
    EXPECT_TRUE(QFileInfo::exists(sim.root() + QStringLiteral("/int/Music/Ärtist Ö/cover.jpg")));
}

TEST_F(Client, BatchModeFromAFileTakesEveryLineWhole) {
    // The file is read in blocks at the client's own position: a line may run past a block, and
    // the last line may lack its line feed. "." steps make a line longer than any block that
    // still names a short path.
    const QByteArray longPath = "\"/" + QByteArray("./").repeated(3000) + "Long\"";
    struct Case {
        const char* name;
        QByteArray commands;
        QStringList made; // folders the commands make, below the storage's folder
    };
    const Case cases[] = {
        {"a line longer than a block",
         "storage 65537\nmkpath " + longPath + "\nmkpath /After\nexit\n",
         {QStringLiteral("Long"), QStringLiteral("After")}},
        {"a last line without its line feed",
         "storage 65537\nmkpath /Unterminated",
         {QStringLiteral("Unterminated")}},
        {"an empty line after a long one",
         "storage 65537\ncd " + longPath + "\n\nmkpath Later\n",
         {QStringLiteral("Long/Later")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientRun r = runFromFile(sim, c.commands);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const QString& folder : c.made)
            EXPECT_TRUE(QFileInfo(sim.root() + QStringLiteral("/int/") + folder).isDir())
                << folder.toStdString();
    }
}

TEST_F(Client, FreeSpaceFollowsTheCopiesAndDeletesOfOneBatch) {
    // The storage holds 1,000,000 bytes with 1,344 used. Each copy needs its bytes free when it
    // starts, after what the same run has sent and removed before it.
    const QString local = sim.localFile(QStringLiteral("part.mp3"), 600000);
    const QByteArray commands = QStringLiteral("storage 65537\ncd /Music\n"
                                               "put \"%1\" \"a.mp3\"\n" // fits
                                               "put \"%1\" \"b.mp3\"\n" // does not: a.mp3 holds the space
                                               "rm a.mp3\n"
                                               "put \"%1\" \"c.mp3\"\n" // fits again
                                               "storage-info 65537\nexit\n")
                                    .arg(local)
                                    .toUtf8();
    const ClientRun r = runFromFile(sim, commands);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("not enough free space for b.mp3"))) << r.err.toStdString();
    const QString music = sim.root() + QStringLiteral("/int/Music/");
    EXPECT_FALSE(QFileInfo::exists(music + QStringLiteral("a.mp3")));
    EXPECT_FALSE(QFileInfo::exists(music + QStringLiteral("b.mp3")));
    EXPECT_EQ(QFileInfo(music + QStringLiteral("c.mp3")).size(), 600000);
    EXPECT_TRUE(r.out.contains(QStringLiteral("used 601344 (60%), free 398656 bytes of 1000000\n")))
        << r.out.toStdString();
}

TEST_F(Client, SigtermDuringAPutEndsTheTransferAndLeavesNoPartialFile) {
    sim.configure({QStringLiteral("rate=40000")});
    const QString local = sim.localFile(QStringLiteral("big.mp3"), 400000); // ten seconds at that rate
    const QString folder = sim.root() + QStringLiteral("/int/Music");
    const QStringList before = names(folder);
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        const QString name = replacing ? QStringLiteral("list.m3u") : QStringLiteral("big.mp3");
        QProcess p;
        p.setProgram(sim.clientPath());
        p.setArguments({QStringLiteral("storage 65537"), QStringLiteral("cd /Music"),
                        QStringLiteral("put \"%1\" \"%2\"").arg(local, name), QStringLiteral("quit")});
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        QByteArray seen;
        while (!seen.contains(":progress") && p.waitForReadyRead(5000))
            seen += p.readAllStandardOutput();
        ASSERT_TRUE(seen.contains(":progress"));
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        // No bound of our own on how soon: the test's timeout covers a client that never ends.
        ASSERT_TRUE(p.waitForFinished(-1));
        // The signal's way out (the transfer cancelled, or the alarm behind it), not a crash.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 143);
        EXPECT_EQ(names(folder), before);
        EXPECT_EQ(contents(folder + QStringLiteral("/list.m3u")), QByteArray(10, 'l'));
    }
}

TEST_F(Client, AReplacementThatCannotBeCompletedKeepsTheOldFile) {
    struct Case {
        const char* name;
        QStringList conf;
        qint64 size;
        const char* error;
    };
    // The storage holds 1,000,000 bytes with 1,344 used: replacing a 10-byte file with 999,000
    // bytes would fit once the old one were gone, but the new one must arrive first.
    const Case cases[] = {
        {"does not fit", {}, 999000, "not enough free space for list.m3u"},
        {"the player refuses to rename", {QStringLiteral("no_rename=1")}, 500, "refused to rename"},
    };
    const QString folder = sim.root() + QStringLiteral("/int/Music");
    const QStringList before = names(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.configure(c.conf);
        const QString local = sim.localFile(QStringLiteral("new.m3u"), c.size);
        for (const bool batch : {false, true}) {
            const QStringList commands{QStringLiteral("storage 65537"), QStringLiteral("cd /Music"),
                                       QStringLiteral("put \"%1\" \"list.m3u\"").arg(local),
                                       QStringLiteral("device-info")};
            const ClientRun r = batch ? sim.run({QStringLiteral("-i")},
                                                (commands.join('\n') + QStringLiteral("\nexit\n")).toUtf8())
                                      : sim.run(commands + QStringList{QStringLiteral("quit")});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.error))) << r.err.toStdString();
            // Argument mode stops at the failure; batch mode carries on.
            EXPECT_EQ(r.out.contains(QStringLiteral("Device:")), batch);
            EXPECT_EQ(names(folder), before);
            EXPECT_EQ(contents(folder + QStringLiteral("/list.m3u")), QByteArray(10, 'l'));
        }
    }
}

TEST_F(Client, NoDeviceIsReportedOnStandardErrorWithStatusOne) {
    sim.configure({QStringLiteral("no_device=1")});
    const ClientRun r = sim.run({QStringLiteral("storage-list"), QStringLiteral("quit")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(r.err.trimmed(), QStringLiteral("no mtp device found"));
}

TEST(LibmtpClient, StorageListWithoutAPlayerSaysSoAndExitsOne) {
    QProcess p;
    p.setProgram(SimPlayer::libmtpClientBinary());
    p.setArguments({QStringLiteral("storage-list"), QStringLiteral("quit")});
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty()); // the library's own chatter goes to standard error
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("no mtp device found")));
}

TEST_F(Client, QuotedWordsReachThePlayerUnchangedWithTheirLineBreaks) {
    const QStringList names{QStringLiteral("a \"b\" \\c"),    QStringLiteral("ends with \\"),
                            QStringLiteral("100% \\%"),       QStringLiteral("Ünï  two  spaces"),
                            QStringLiteral("ends in space "), QStringLiteral("tab\there"),
                            QStringLiteral("lf\nand\rcr"),    QStringLiteral("backslash n \\n")};
    QStringList args{QStringLiteral("storage 131073")};
    for (const QString& name : names) {
        const auto word = player::mtp::quotedMtpWord(QLatin1Char('/') + name + QLatin1Char('/'));
        ASSERT_TRUE(word.has_value());
        args << QStringLiteral("mkpath ") + *word;
    }
    args << QStringLiteral("mkpath \"//\"") << QStringLiteral("cd \"//\"") << QStringLiteral("quit");
    const ClientRun r = sim.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList made = QDir(sim.root() + QStringLiteral("/sd")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList expected = names;
    made.sort();
    expected.sort();
    EXPECT_EQ(made, expected);
    EXPECT_FALSE(
        player::mtp::quotedMtpWord(QStringLiteral("a") + QChar(0) + QStringLiteral("b")).has_value());
}

// A storage that compares names without case, as a phone's shared storage and its memory cards
// do: here a folder on an exFAT card. A folder spelt otherwise is the folder already there, and a
// file spelt otherwise is replaced the protected way: the new file arrives under a spare name
// and takes the name only once whole, so a client killed during the transfer leaves the old file
// as it was.
TEST_F(Client, NamesThatMeetWithoutCaseAreTheOnesAlreadyThere) {
    QUIVEN_REQUIRE_CARDS();
    testsupport::Card card(sim.scratch(), testsupport::Card::exfat(QStringLiteral("PHONE")));
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    ASSERT_TRUE(card.mount(sim.root() + QStringLiteral("/ex"))) << card.error().toStdString();
    QFile manifest(sim.root() + QStringLiteral("/ex.manifest"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write("id=196609\nlabel=Phone\ndescription=Shared storage\ncapacity=8000000\n");
    manifest.close();
    const QString gold = sim.root() + QStringLiteral("/ex/Music/Abba/Gold");
    ASSERT_TRUE(QDir().mkpath(gold));
    const QByteArray old(300000, 'o');
    {
        QFile f(gold + QStringLiteral("/Waterloo.mp3"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    const QString fresh = sim.localFile(QStringLiteral("fresh.mp3"), 315000);
    const QStringList place{QStringLiteral("storage 196609"), QStringLiteral("mkpath \"/Music/ABBA/GOLD/\""),
                            QStringLiteral("cd \"/Music/ABBA/GOLD/\"")};
    const QString put = QStringLiteral("put \"%1\" \"waterloo.mp3\"").arg(fresh);

    // Killed during the transfer: the old file is whole, in the folder that was there.
    sim.configure({QStringLiteral("rate=30000")});
    QProcess p;
    p.setProgram(sim.clientPath());
    p.setArguments(place + QStringList{put, QStringLiteral("quit")});
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    QByteArray seen;
    while (!seen.contains(":progress") && p.waitForReadyRead(-1))
        seen += p.readAllStandardOutput();
    ASSERT_TRUE(seen.contains(":progress")) << p.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(names(sim.root() + QStringLiteral("/ex/Music")), QStringList{QStringLiteral("Abba")});
    EXPECT_EQ(names(sim.root() + QStringLiteral("/ex/Music/Abba")), QStringList{QStringLiteral("Gold")});
    EXPECT_EQ(contents(gold + QStringLiteral("/Waterloo.mp3")), old);

    // Carried out: the new file under the new spelling, and the old one gone.
    sim.configure({});
    const ClientRun r = sim.run(place + QStringList{put, QStringLiteral("quit")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList music = names(gold);
    music.removeAll(QStringLiteral(".aft-put.mp3")); // what the killed transfer left
    EXPECT_EQ(music, QStringList{QStringLiteral("waterloo.mp3")});
    EXPECT_EQ(QFileInfo(gold + QStringLiteral("/waterloo.mp3")).size(), 315000);
    ASSERT_TRUE(card.unmount());
}
