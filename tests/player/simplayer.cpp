/*
 * Builds a throwaway player on disk and runs the simulator against it. The constructor must come
 * first in all use: it lays out the folders, links the simulator under the client's name and
 * publishes the root in an environment variable. After that, the methods and the simulator talk
 * through files under the root: manifests, media files and sim.conf go in, commands.log comes
 * back. The variable belongs to the whole process, so of two live players the one constructed last
 * receives the clients started afterwards.
 */
#include "simplayer.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <utime.h>

namespace mtptest {

QString SimPlayer::simulatorBinary() {
    return testsupport::binDir() + QStringLiteral("/aft-mtp-sim");
}

QString SimPlayer::libmtpClientBinary() {
    return testsupport::binDir() + QStringLiteral("/aft-mtp-cli");
}

SimPlayer::SimPlayer() {
    QDir(dir_.path()).mkpath(QStringLiteral("root"));
    QDir(dir_.path()).mkpath(QStringLiteral("bin"));
    QDir(dir_.path()).mkpath(QStringLiteral("scratch"));
    EXPECT_TRUE(QFile::link(simulatorBinary(), clientPath()))
        << "simulator missing: " << simulatorBinary().toStdString();
    // Every client the code under test starts inherits this.
    qputenv("AFT_MTP_SIM_ROOT", root().toUtf8());
}

void SimPlayer::addStorage(const QString& folder, quint32 id, const QString& label,
                           const QString& description, qint64 capacity) {
    QDir(root()).mkpath(folder);
    // The manifest lies beside the folder, not in it: "sd" gives root/sd and root/sd.manifest.
    QFile f(root() + QLatin1Char('/') + folder + QStringLiteral(".manifest"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("id=%1\nlabel=%2\ndescription=%3\ncapacity=%4\n")
                .arg(id)
                .arg(label, description)
                .arg(capacity)
                .toUtf8());
}

QString SimPlayer::writeFile(const QString& relativePath, const QByteArray& data, const QDateTime& mtime) {
    const QString path = root() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    // Closed before the time is set: a buffered write flushed later would move the modification
    // time to now.
    f.close();
    if (mtime.isValid()) {
        struct utimbuf times {};
        times.actime = times.modtime = static_cast<time_t>(mtime.toSecsSinceEpoch());
        utime(QFile::encodeName(path).constData(), &times);
    }
    return path;
}

QString SimPlayer::localFile(const QString& name, qint64 size) {
    const QString path = scratch() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(4096, 'x');
    // The last block is cut to what is left: 10000 bytes go out as 4096, 4096 and 1808. A size of
    // 0 leaves an empty file.
    for (qint64 left = size; left > 0; left -= block.size())
        f.write(block.constData(), std::min<qint64>(left, block.size()));
    return path;
}

void SimPlayer::configure(const QStringList& lines) {
    QFile f(root() + QStringLiteral("/sim.conf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // An empty list writes a lone line feed, which is how tests drop earlier settings.
    f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QStringList SimPlayer::commandLog() const {
    QFile f(root() + QStringLiteral("/commands.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty piece; without dropping that, size() would be one
    // more than the commands run.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

ClientRun SimPlayer::run(const QStringList& arguments, const QByteArray& input, int timeoutMs) const {
    QProcess p;
    p.setProgram(clientPath());
    p.setArguments(arguments);
    p.start();
    EXPECT_TRUE(p.waitForStarted());
    // Null and empty differ: null leaves the input channel open, while an empty but non-null array
    // closes it at once.
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    EXPECT_TRUE(p.waitForFinished(timeoutMs));
    ClientRun r;
    // A crashed process has no meaningful exit code, so it is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace mtptest
