// The switch to another configuration, end to end: the program starts again only once its quit
// has ended, without the launch's key flags and holding only descriptors 0 to 2, and loads the
// new configuration's values.
#include "support/testhome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

TEST(ConfigurationSwitch, TheNextInstanceStartsAfterTheQuitWithTheNewConfiguration) {
  for (const bool quickQuit : {false, true}) {
    SCOPED_TRACE(quickQuit ? "a quit at once" : "a quit of 2 seconds");
    testsupport::TestHome home;
    QProcess first;
    QProcessEnvironment env = home.environment();
    if (quickQuit)
        env.insert("PROBE_QUICK_QUIT", "1");
    first.setProcessEnvironment(env);
    first.setStandardOutputFile(QProcess::nullDevice());
    first.setStandardErrorFile(QProcess::nullDevice());
    // A stand-in for a key flag the launch was given: the next instance must not get it.
    first.start(QCoreApplication::applicationDirPath() + "/relaunch_probe", {"--option-key"});
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    const QString reportPath = home.path() + "/second-run.report";
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFileInfo::exists(reportPath); }, 30000));
    QFile f(reportPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QMap<QString, QString> report;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
        report.insert(line.section('=', 0, 0), line.section('=', 1));
    EXPECT_EQ(report.value("arguments"), "");
    EXPECT_EQ(report.value("descriptors"), "0,1,2");
    ASSERT_FALSE(report.value("quitEnded").isEmpty());
    EXPECT_GE(report.value("started").toLongLong(), report.value("quitEnded").toLongLong());
    // Never before the delay, however quick the quit.
    ASSERT_FALSE(report.value("switched").isEmpty());
    EXPECT_GE(report.value("started").toLongLong() - report.value("switched").toLongLong(), 500);
    EXPECT_EQ(report.value("selected"), "Car");
    EXPECT_EQ(report.value("cutoff"), "5");
    EXPECT_EQ(report.value("storedCarCutoff"), "5");
    EXPECT_EQ(report.value("storedCutoff"), "7");
  }
}

} // namespace
