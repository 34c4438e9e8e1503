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
    // xdotool presses the keys and then waits, until the test ends it; the keys stay down after
    // it has gone, until releaseKeys lets go of them. Answers once the server has them down: xdotool
    // asks where the pointer is after pressing them, and the server answers a client's requests
    // in order, so the answer comes only after the presses took effect. On a loaded machine an X
    // client may take seconds to start; a reading of the keys taken before this answer could
    // find them still up.
    bool holdKeys(const QStringList& keys, QProcess& holder) {
        QStringList args;
        for (const QString& k : keys)
            args << QStringLiteral("keydown") << k;
        args << QStringLiteral("getmouselocation") << QStringLiteral("sleep") << QStringLiteral("600");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        holder.setProcessEnvironment(env);
        holder.start(QStringLiteral("xdotool"), args);
        if (!holder.waitForStarted(10000))
            return false;
        while (!holder.canReadLine())
            if (!holder.waitForReadyRead(-1))
                return false; // xdotool ended without pressing them
        return true;
    }
    // Lets go of keys held by a holder that has ended: the X server keeps them down for a client
    // that has gone. Answers once they are up (xdotool has ended, as it does after its requests).
    bool releaseKeys(const QStringList& keys) {
        QStringList args;
        for (const QString& k : keys)
            args << QStringLiteral("keyup") << k;
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("xdotool"), args);
        // A loaded machine may take seconds to start an X client; a hang is CTest's.
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QString keys(const QString& platform, const QStringList& flags = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        p.setProcessEnvironment(env);
        p.start(testsupport::binDir() + QStringLiteral("/launchkeys_probe"), flags);
        // A Qt program's start on a loaded machine may take many seconds; a hang is CTest's.
        if (!p.waitForFinished(120000))
            return QStringLiteral("hung");
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }
};
