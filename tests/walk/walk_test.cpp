// A person's first days with the program, walked on real windows under a real window manager at
// each screen size the program is used at: the walk (driver/walk_driver.cpp) runs on an X server
// and an openbox of its own for each size, and checks each step's windows against that screen.
#include "support/udisksmock.h"
#include "support/xserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

struct ScreenSize {
    const char* name;
    QSize size;
};

const ScreenSize kScreens[] = {
    {"1280x800", QSize(1280, 800)},
    {"1600x1000", QSize(1600, 1000)},
};

class Walk : public ::testing::TestWithParam<ScreenSize> {};

} // namespace

TEST_P(Walk, EveryStepWorksAndEveryWindowFitsTheScreen) {
    const ScreenSize screen = GetParam();
    QString missing = testsupport::windowManagerToolsMissing();
    // The X tray and the StatusNotifierItem panel the walk starts after the program.
    for (const char* tool : {"trayer", "gtk-sni-tray-standalone"})
        if (missing.isEmpty() && QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing = QStringLiteral("no %1 (scripts/setup installs it)").arg(QString::fromLatin1(tool));
    if (!missing.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << missing.toStdString();
        GTEST_SKIP() << missing.toStdString();
    }
    testsupport::Xvfb x(QString::fromLatin1(screen.name));
    ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
    testsupport::WindowManager manager(x);
    ASSERT_TRUE(manager.ready) << manager.why();

    // A session bus of the walk's own: the panel it starts there must be the only one the program
    // sees, whatever else runs beside it.
    testsupport::PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error().toStdString();

    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString bin = testsupport::binDir();
    env.insert(QStringLiteral("QUIVEN_BIN_DIR"), bin);
    const QString shots = bin + QStringLiteral("/screenshots/walk/") + QString::fromLatin1(screen.name);
    QDir(shots).removeRecursively();
    env.insert(QStringLiteral("QUIVEN_WALK_SHOTS"), shots);
    env.insert(QStringLiteral("QUIVEN_WALK_SCREEN"),
               QStringLiteral("%1x%2").arg(screen.size.width()).arg(screen.size.height()));
    QProcess driver;
    driver.setProcessEnvironment(env);
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(bin + QStringLiteral("/walk_driver"), {});
    ASSERT_TRUE(driver.waitForStarted(30000)) << driver.errorString().toStdString();
    // The bound is for a sanitized walk on a machine busy with the rest of the suite.
    const bool ended = driver.waitForFinished(360000);
    if (!ended) {
        driver.kill();
        driver.waitForFinished(10000);
    }
    const QString said = QString::fromUtf8(driver.readAll());
    EXPECT_TRUE(ended) << "the walk did not end\n" << said.toStdString();
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(driver.exitCode(), 0) << said.toStdString();
    // The walk skips only where cards cannot be made, which CI does not allow.
    if (driver.exitCode() == 0 && said.contains(QStringLiteral("[  SKIPPED ]")))
        GTEST_SKIP() << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, Walk, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenSize>& info) {
                             return std::string(info.param.name);
                         });
