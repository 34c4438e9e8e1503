#pragma once
// An X server of the test's own (Xvfb) for what only happens on a real display.

#include "support/testhome.h"
#include "support/xserver.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

// The shared X server, with the keys held at launch as the launch tests press and read them.
struct Xvfb : testsupport::Xvfb {
    using testsupport::Xvfb::Xvfb;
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
};
