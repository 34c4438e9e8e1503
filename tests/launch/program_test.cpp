// The built program as a whole process in a temporary home: a second launch, the termination
// signals, logind announcing a shutdown, and no system bus at all.
#include "fixture.h"
#include "platform/reopenchannel.h"
#include "platform/userdefaults.h"
#include "support/logindmock.h"
#include "support/testhome.h"
#include "xserver.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kNoBus = QStringLiteral("unix:path=/nonexistent/quiven-test-bus");

struct Program {
    // A user of the file mode with the library chosen and the tutorial seen: nothing is asked.
    explicit Program(const QString& systemBus = kNoBus) {
        const platform::Locations locations = home.locations();
        const QString library = home.path() + QStringLiteral("/Music/iTunes/iTunes Library.xml");
        QDir().mkpath(QFileInfo(library).path());
        EXPECT_TRUE(fixture::writeFile(library, fixture::defaultLibraryXml()));
        EXPECT_TRUE(platform::UserDefaults(locations.userDefaultsFile())
                        .apply({{QStringLiteral("audiophileMode"), true},
                                {QStringLiteral("defaultLibrary"), library},
                                {QStringLiteral("hasShownIntro01"), true}}));
        env = home.environment();
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus);
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += QString::fromUtf8(process.readAllStandardError()); });
    }
    // Ended as a session ends it, so it takes its socket away; killed only when it does not end.
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(10000);
            }
        }
    }

    // Starts it and waits until its window shows (the set-up has run).
    bool start() {
        process.start(program(), {QStringLiteral("--debug-logging")});
        if (!process.waitForStarted(60000))
            return false;
        return waitFor(QStringLiteral("Showing window"), 120000);
    }
    bool waitFor(const QString& text, int ms) {
        return testsupport::processEventsUntil([&] { return err.contains(text) || process.state() == QProcess::NotRunning; },
                                               ms) &&
               err.contains(text);
    }
    bool finished(int ms) {
        return testsupport::processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, ms);
    }
    QVariantMap stored() const {
        return platform::UserDefaults(home.locations().userDefaultsFile()).dictionaryRepresentation();
    }
    // The launch raises the cover-code revision in memory; only a save stores it.
    bool saved() const { return stored().value(QStringLiteral("lastAlbumCodeRev")).toInt() == 3; }
    static QString program() { return testsupport::binDir() + QStringLiteral("/quiven"); }

    testsupport::TestHome home;
    QProcessEnvironment env;
    QProcess process;
    QString err;
};

TEST(Program, ASecondLaunchBringsTheFirstForwardAndEnds) {
    Program first;
    ASSERT_TRUE(first.start()) << first.err.toStdString();
    QProcess second;
    second.setProcessEnvironment(first.env);
    QElapsedTimer clock;
    clock.start();
    second.start(Program::program(), {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("Quiven is already running."));
    EXPECT_TRUE(first.waitFor(QStringLiteral("Reopen asked by another launch"), 10000)) << first.err.toStdString();
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(Program, TerminationSignalsQuitAndSave) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Program p;
        ASSERT_TRUE(p.start()) << p.err.toStdString();
        // Without a system bus the program says so and runs on.
        EXPECT_TRUE(p.err.contains(QStringLiteral("No system bus: a shutdown will not wait")));
        EXPECT_FALSE(p.saved());
        const QString reopenSocket = p.env.value(QStringLiteral("TMPDIR"), QStringLiteral("/tmp")) +
                                     QLatin1Char('/') +
                                     platform::reopenSocketName(p.home.locations().applicationSupport());
        EXPECT_TRUE(QFileInfo::exists(reopenSocket));
        ::kill(pid_t(p.process.processId()), signal);
        ASSERT_TRUE(p.finished(30000));
        EXPECT_EQ(p.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.process.exitCode(), 0);
        EXPECT_TRUE(p.saved());
        // Nothing left for the next launch to clear away.
        EXPECT_FALSE(QFileInfo::exists(reopenSocket));
    }
}

TEST(Program, LogindsShutdownEndsUsWithinTheDelay) {
    testsupport::LogindMock logind;
    ASSERT_TRUE(logind.ok()) << logind.error().toStdString();
    // logind's longest delay: the quit gets it less a second.
    QDBusMessage add = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddProperty"));
    add << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("InhibitDelayMaxUSec")
        << QVariant::fromValue(QDBusVariant(QVariant::fromValue(qulonglong(3000000))));
    ASSERT_EQ(logind.connection().call(add).type(), QDBusMessage::ReplyMessage);

    Program p(logind.address());
    ASSERT_TRUE(p.start()) << p.err.toStdString();
    const QString lock = QStringLiteral("shutdown Quiven Saving settings delay");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return logind.inhibitors().contains(lock); }, 10000))
        << logind.inhibitors().join(QLatin1Char('|')).toStdString();

    auto announce = [&](bool starting) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        message << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForShutdown")
             << QStringLiteral("b") << QVariantList{starting};
        return logind.connection().call(message).type() == QDBusMessage::ReplyMessage;
    };
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(announce(true));
    ASSERT_TRUE(p.finished(30000));
    // Within logind's delay (3 s), with a margin for a loaded machine.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(p.err.contains(QStringLiteral("quitting within 2000 ms"))) << p.err.toStdString();
    EXPECT_EQ(p.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process.exitCode(), 0);
    EXPECT_TRUE(p.saved());
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !logind.inhibitors().contains(lock); }, 10000));
}

} // namespace

namespace {

// The desktop session ending on X11: the session manager asks us to save for a shutdown, then
// tells us to die. The save stores the settings and asks not to be started again next session,
// without holding up the session's end; the die is our quit.
TEST(Program, TheDesktopSessionsEndSavesWithoutARestartThenQuits) {
    const QString standin = testsupport::binDir() + QStringLiteral("/session_manager_standin");
    if (!QFileInfo::exists(standin))
        GTEST_SKIP() << "no session manager stand-in (built only with the SM and ICE libraries)";
    Xvfb x;
    if (x.display.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "no Xvfb";
        GTEST_SKIP() << "no Xvfb";
    }
    QProcess manager;
    QString said;
    QObject::connect(&manager, &QProcess::readyReadStandardOutput,
                     [&] { said += QString::fromUtf8(manager.readAllStandardOutput()); });
    manager.start(standin, {});
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return said.contains(QLatin1Char('\n')); }, 10000))
        << manager.readAllStandardError().toStdString();
    const QString first = said.section(QLatin1Char('\n'), 0, 0);
    ASSERT_TRUE(first.startsWith(QStringLiteral("SESSION_MANAGER="))) << first.toStdString();
    auto saidLine = [&](const QString& line) {
        return testsupport::processEventsUntil([&] { return said.split(QLatin1Char('\n')).contains(line); }, 30000);
    };

    Program p;
    p.env.insert(QStringLiteral("DISPLAY"), x.display);
    p.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.env.insert(QStringLiteral("SESSION_MANAGER"), first.section(QLatin1Char('='), 1));
    p.process.setProcessEnvironment(p.env);
    ASSERT_TRUE(p.start()) << p.err.toStdString();
    ASSERT_TRUE(saidLine(QStringLiteral("registered"))) << said.toStdString();
    EXPECT_FALSE(p.saved());

    manager.write("save\n");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return said.contains(QStringLiteral("\ndone ")); }, 30000))
        << said.toStdString() << p.err.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\ndone 1\n"))) << "the session's end was refused: " << said.toStdString();
    // SmRestartNever
    EXPECT_TRUE(said.contains(QStringLiteral("\nproperty RestartStyleHint 3\n"))) << said.toStdString();
    EXPECT_TRUE(p.saved());
    EXPECT_EQ(p.process.state(), QProcess::Running);

    manager.write("die\n");
    ASSERT_TRUE(p.finished(30000)) << p.err.toStdString();
    EXPECT_EQ(p.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process.exitCode(), 0);
    manager.closeWriteChannel();
    manager.waitForFinished(10000);
}

TEST(Install, IntoATemporaryPrefixWithAValidDesktopEntry) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "desktop-file-validate is missing (desktop-file-utils)";
        GTEST_SKIP() << "desktop-file-validate is missing";
    }
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), testsupport::binDir() + QStringLiteral("/.."),
                   QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    for (const char* file : {"bin/quiven", "libexec/quiven/aft-mtp-cli", "share/applications/com.kel-vor.Quiven.desktop",
                             "share/icons/hicolor/48x48/apps/com.kel-vor.Quiven.png",
                             "share/icons/hicolor/128x128/apps/com.kel-vor.Quiven.png",
                             "share/icons/hicolor/256x256/apps/com.kel-vor.Quiven.png"})
        EXPECT_TRUE(QFileInfo::exists(prefix.filePath(QString::fromLatin1(file)))) << file;
    // Our MTP client stays off PATH: Debian has another program of that name.
    EXPECT_FALSE(QFileInfo::exists(prefix.filePath(QStringLiteral("bin/aft-mtp-cli"))));
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {prefix.filePath(QStringLiteral("share/applications/com.kel-vor.Quiven.desktop"))});
    ASSERT_TRUE(validate.waitForFinished(60000));
    const QByteArray said = validate.readAll();
    EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
}

} // namespace

// Under a real window manager, which frames windows after they are shown: the main window and
// the alerts of a launch (the offer of the direct mode comes 4 seconds in) lie within the screen
// with their title bars, at both sizes the program is used at.
TEST(Program, UnderAWindowManagerEveryWindowAndAlertFitsTheScreen) {
    const QString missing = testsupport::windowManagerToolsMissing();
    if (!missing.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << missing.toStdString();
        GTEST_SKIP() << missing.toStdString();
    }
    for (const QSize screen : {QSize(1280, 800), QSize(1600, 1000)}) {
        SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height());
        Xvfb x(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()));
        ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
        // The window manager owns the screen before the program maps anything.
        testsupport::WindowManager manager(x);
        ASSERT_TRUE(manager.ready) << manager.why();

        Program p;
        p.env.insert(QStringLiteral("DISPLAY"), x.display);
        p.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.process.setProcessEnvironment(p.env);
        ASSERT_TRUE(p.start()) << p.err.toStdString();
        const QRect whole(QPoint(0, 0), screen);
        QList<QRect> frames;
        // The main window and then the offer of the direct mode over it, once the window manager
        // and the program have done placing them. The bound is for a sanitized program starting
        // on a machine busy with the rest of the suite.
        EXPECT_TRUE(testsupport::settledFrames(x.display, QStringLiteral("quiven"), 2, frames, 90000))
            << frames.size() << " windows";
        for (const QRect& f : frames)
            EXPECT_TRUE(whole.contains(f)) << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
        p.process.terminate();
        EXPECT_TRUE(p.finished(30000));
    }
}
