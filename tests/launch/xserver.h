#pragma once
// An X server of the test's own (Xvfb) for what only happens on a real display.

#include "support/testhome.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

// An X server of the test's own, on a display number nobody uses. Xvfb chooses the number itself
// (-displayfd): it takes the display's lock file atomically, where a test that looked for a free
// number first could, beside another test doing the same, take the other's server for its own.
struct Xvfb {
    // screen: the screen's size, "WIDTHxHEIGHT"; empty, Xvfb's own.
    explicit Xvfb(const QString& screen = {}) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        QStringList args{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")};
        if (!screen.isEmpty())
            args << QStringLiteral("-screen") << QStringLiteral("0") << screen + QStringLiteral("x24");
        server.start(xvfb, args);
        if (!server.waitForStarted(10000))
            return;
        // The number comes on its own line once the server accepts connections.
        QByteArray said;
        testsupport::processEventsUntil(
            [&] {
                said += server.readAllStandardOutput();
                return said.contains('\n') || server.state() == QProcess::NotRunning;
            },
            20000);
        bool ok = false;
        const int n = said.trimmed().toInt(&ok);
        if (ok && server.state() == QProcess::Running)
            display = QStringLiteral(":%1").arg(n);
    }
    ~Xvfb() {
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
        server.waitForFinished(10000);
    }
    // The X server lets go of the keys a client holds once it disconnects: xdotool holds them
    // down and then waits, until the test ends it.
    bool holdKeys(const QStringList& keys, QProcess& holder) {
        QStringList args;
        for (const QString& k : keys)
            args << QStringLiteral("keydown") << k;
        args << QStringLiteral("sleep") << QStringLiteral("60");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        holder.setProcessEnvironment(env);
        holder.start(QStringLiteral("xdotool"), args);
        return holder.waitForStarted(10000);
    }
    // The keys as the probe reads them; asked again while xdotool may not have pressed them yet.
    QString keysOnceSettled(const QString& platform, const QStringList& flags, const QString& expected) {
        QString got;
        testsupport::processEventsUntil([&] { return (got = keys(platform, flags)) == expected; }, 15000);
        return got;
    }
    QString keys(const QString& platform, const QStringList& flags = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("QUIVEN_BIN_DIR") + QStringLiteral("/launchkeys_probe"), flags);
        if (!p.waitForFinished(30000))
            return QStringLiteral("hung");
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }
    QProcess server;
    QString display;
};
