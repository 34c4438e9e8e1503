/*
 * Checks how running programs are recognised from process entries. Most tests build a folder in
 * the layout of /proc, point a platform::ProcessScan at it and ask whether a program counts as
 * running, with a table that maps application identifiers to program names. Each test can add
 * processes between questions, since every question there gets a new scan of the same folder. The
 * last test uses a default scan and a real child process, from before its start until it is
 * reaped.
 */
#include "platform/runningapps.h"
#include "support/qtprint.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A folder laid out as /proc: per process its stat line and, when given, its command line.
struct FakeProc {
    QTemporaryDir dir;
    int nextPid = 100;

    // Writes one process folder and returns its path, so that a case can damage or rename it. In
    // the stat line the name stands in parentheses, followed by the state and, as the ninth field,
    // the flags.
    QString add(const QByteArray& comm, const QByteArray& cmdline = {}, char state = 'S',
                unsigned long flags = 0x400100) {
        const QString pid = QString::number(nextPid++);
        const QString path = dir.path() + QLatin1Char('/') + pid;
        QDir().mkpath(path);
        write(path + QStringLiteral("/stat"), pid.toUtf8() + " (" + comm + ") " + state + " 1 1 1 0 -1 " +
                                                  QByteArray::number(static_cast<qulonglong>(flags)) +
                                                  " 0 0 0 0 0 0\n");
        write(path + QStringLiteral("/comm"), comm + '\n');
        write(path + QStringLiteral("/cmdline"), cmdline);
        return path;
    }
    // Returns void because ASSERT_TRUE leaves the function it stands in without a value.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    platform::ProcessScan scan(platform::ProgramTable table = platform::defaultProgramTable()) const {
        platform::ProcessScan s(dir.path());
        s.table = std::move(table);
        return s;
    }
};

// As in /proc, an argument ends with a NUL byte, the last one too.
QByteArray argv(std::initializer_list<QByteArray> args) {
    QByteArray out;
    for (const QByteArray& a : args)
        out += a + '\0';
    return out;
}

} // namespace

TEST(RunningPrograms, TheMtpMounterAmongManyOfOurProcesses) {
    FakeProc proc;
    for (int i = 0; i < 499; ++i)
        proc.add("bash", argv({"/bin/bash"}));
    proc.add("gvfs-mtp-volum", argv({"/usr/libexec/gvfs-mtp-volume-monitor"})); // watches, holds nothing
    proc.add("aft-mtp-cli", argv({"/usr/lib/quiven/aft-mtp-cli"}));            // our own client
    // False with 501 processes, two of them with mtp in their names, so the change to true below
    // comes from gvfsd-mtp alone.
    EXPECT_FALSE(platform::AFTIsRunning(proc.scan()));
    proc.add("gvfsd-mtp", argv({"/usr/libexec/gvfsd-mtp", "--spawner"}));
    EXPECT_TRUE(platform::AFTIsRunning(proc.scan()));
    EXPECT_TRUE(platform::AFTAgentIsRunning(proc.scan()));
    // Rows with no program here never run.
    EXPECT_FALSE(platform::itunesIsRunning(proc.scan()));
    EXPECT_FALSE(platform::configuratorIsRuning(proc.scan()));
    EXPECT_FALSE(platform::isSyncMateRunning(proc.scan()));
    EXPECT_FALSE(platform::applicationIsRunning({QStringLiteral("com.example.unknown")}, proc.scan()));

    // The same process seen as another user's does not count.
    platform::ProcessScan other = proc.scan();
    // The entries belong to the user running the test, so a scan for the next user id must pass
    // them over.
    other.user = ::getuid() + 1;
    EXPECT_FALSE(platform::AFTIsRunning(other));
}

TEST(RunningPrograms, ProcessesThatAreNotOursToCount) {
    struct Case {
        const char* what;
        std::function<void(FakeProc&)> make;
    };
    // Apart from the empty folder, the cases carry the mounter's name, so something else has to
    // rule them out: letter case, flags, state, a lost stat file, or a folder name that is not a
    // number.
    const Case cases[] = {
        {"another case", [](FakeProc& p) { p.add("GVFSD-MTP", argv({"/usr/libexec/GVFSD-MTP"})); }},
        {"a kernel thread", [](FakeProc& p) { p.add("gvfsd-mtp", {}, 'I', 0x00208040); }},
        {"a zombie", [](FakeProc& p) { p.add("gvfsd-mtp", {}, 'Z'); }},
        {"a dead process", [](FakeProc& p) { p.add("gvfsd-mtp", {}, 'X'); }},
        {"a vanished process", [](FakeProc& p) { QDir().mkpath(p.dir.path() + QStringLiteral("/777")); }},
        {"a vanished process's leftovers",
         [](FakeProc& p) { QFile::remove(p.add("gvfsd-mtp", argv({"/usr/libexec/gvfsd-mtp"})) + "/stat"); }},
        {"a name folder, not a process",
         [](FakeProc& p) {
             const QString path = p.add("gvfsd-mtp", argv({"/usr/libexec/gvfsd-mtp"}));
             QDir().rename(path, p.dir.path() + QStringLiteral("/self"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProc proc;
        proc.add("systemd", argv({"/sbin/init", "splash"}));
        c.make(proc);
        EXPECT_FALSE(platform::AFTIsRunning(proc.scan()));
    }
}

TEST(RunningPrograms, ANameLongerThanTheKernelKeepsIsConfirmedByItsPath) {
    const QString name = QStringLiteral("quiven-test-helper20"); // 20 bytes
    ASSERT_EQ(name.size(), 20);
    const platform::ProgramTable table = {{QStringLiteral("com.example.helper"), {name}}};
    struct Case {
        QByteArray comm, cmdline;
        bool running;
    };
    // The kernel keeps 15 bytes of a name, so quiven-test-helper20 and quiven-test-helper21 both
    // appear as quiven-test-hel, and the file name in the first argument tells them apart. With no
    // command line there is nothing to confirm the name by, and the answer is no.
    const Case cases[] = {
        {"quiven-test-hel", argv({"/opt/q/quiven-test-helper20", "-x"}), true},
        {"quiven-test-hel", argv({"quiven-test-helper20"}), true},
        {"quiven-test-hel", argv({"/opt/q/quiven-test-helper21"}), false},
        {"quiven-test-hel", {}, false},
        {"quiven-test-helper20", argv({"/opt/q/quiven-test-helper20"}), false}, // no kernel name is that long
    };
    for (const Case& c : cases) {
        // Prints up to the first NUL, which is the first argument.
        SCOPED_TRACE(c.cmdline.constData());
        FakeProc proc;
        proc.add(c.comm, c.cmdline);
        EXPECT_EQ(platform::applicationIsRunning({QStringLiteral("com.example.helper")}, proc.scan(table)),
                  c.running);
    }

    // A table a test gives names what stands for the music application.
    FakeProc proc;
    proc.add("music-player", argv({"/usr/bin/music-player"}));
    // A copy with one row replaced. The same process is then asked about with the default table,
    // under which it does not count.
    platform::ProgramTable music = platform::defaultProgramTable();
    music[QStringLiteral("com.apple.Music")] = {QStringLiteral("music-player")};
    EXPECT_TRUE(platform::itunesIsRunning(proc.scan(music)));
    EXPECT_FALSE(platform::itunesIsRunning(proc.scan()));
}

TEST(RunningPrograms, ARealProcessUnderALongNameUntilReaped) {
    QTemporaryDir dir;
    // A unique 20-byte program name: nothing else on this machine runs under it.
    const QString name = QStringLiteral("qv") + QUuid::createUuid().toString(QUuid::Id128).left(18);
    ASSERT_EQ(name.toUtf8().size(), 20);
    const QString link = dir.path() + QLatin1Char('/') + name;
    // A process started through the link goes by the link's name instead of sleep, both in the
    // kernel's entry, cut to 15 bytes, and in its first argument.
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), link));
    platform::ProcessScan scan;
    scan.table = {{QStringLiteral("com.example.sleeper"), {name}}};
    const QStringList id{QStringLiteral("com.example.sleeper")};

    // The same scan object is asked before, during and after the run, so each call has to look at
    // the processes anew.
    EXPECT_FALSE(platform::applicationIsRunning(id, scan));
    QProcess sleeper;
    sleeper.start(link, {QStringLiteral("60")});
    ASSERT_TRUE(sleeper.waitForStarted());
    EXPECT_TRUE(platform::applicationIsRunning(id, scan));
    sleeper.kill();
    // A killed child stays listed as a zombie until its parent waits for it, and this wait reaps
    // it.
    ASSERT_TRUE(sleeper.waitForFinished());
    EXPECT_FALSE(platform::applicationIsRunning(id, scan));
}
