#pragma once
// An X server of the test's own (Xvfb), a real window manager on it (openbox), and the frames of
// a program's windows as that manager drew them: for what only happens on a real display.

#include "support/testhome.h"

#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <string>

namespace testsupport {

// What an X client prints, run against the display (empty when it does not finish in 10 s).
inline QString runOnDisplay(const QString& display, const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// An X server on a display number nobody uses. Xvfb chooses the number itself (-displayfd): it
// takes the display's lock file atomically, where a test that looked for a free number first
// could, beside another test doing the same, take the other's server for its own.
struct Xvfb {
    // screen: the screen's size, "WIDTHxHEIGHT"; empty, Xvfb's own.
    explicit Xvfb(const QString& screen = {}) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        // -noreset: an X server resets when its last client leaves, and drops every connection
        // that is still being set up while it does. A client started as another ends (one xprop
        // after another while openbox connects, a key holder ended before the next one starts)
        // then found "Can't open display" now and then on a loaded machine.
        QStringList args{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-noreset")};
        if (!screen.isEmpty())
            args << QStringLiteral("-screen") << QStringLiteral("0") << screen + QStringLiteral("x24");
        server.start(xvfb, args);
        if (!server.waitForStarted(10000))
            return;
        // The number comes on its own line once the server accepts connections.
        QByteArray said;
        processEventsUntil(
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
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // The system's environment with DISPLAY naming this server.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }
    QString run(const QString& program, const QStringList& args) const {
        return runOnDisplay(display, program, args);
    }

    QProcess server;
    QString display;
};

// openbox managing an Xvfb's screen: started, and ready once it has announced itself on the root
// window (_NET_SUPPORTING_WM_CHECK), so a window mapped afterwards is framed and placed by it.
struct WindowManager {
    explicit WindowManager(const Xvfb& x) {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty() || x.display.isEmpty()) {
            output = QStringLiteral("no openbox or no display");
            return;
        }
        // Seen twice on a loaded two-core machine: openbox ending at once without taking the
        // screen. What it printed is kept for the failure message, and it gets a second start.
        for (int attempt = 0; attempt < 2 && !ready; ++attempt) {
            process.setProcessEnvironment(x.environment());
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(openbox, {});
            if (!process.waitForStarted(10000)) {
                output += QStringLiteral("[start %1: %2]\n").arg(attempt + 1).arg(process.errorString());
                continue;
            }
            ready =
                processEventsUntil(
                    [&] {
                        return process.state() == QProcess::NotRunning ||
                               x.run(QStringLiteral("xprop"),
                                     {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                   .contains(QStringLiteral("window id"));
                    },
                    30000) &&
                process.state() == QProcess::Running;
            if (!ready) {
                if (process.state() != QProcess::NotRunning) {
                    process.kill();
                    process.waitForFinished(10000);
                }
                output += QStringLiteral("[start %1: exit status %2, code %3]\n%4")
                              .arg(attempt + 1)
                              .arg(process.exitStatus() == QProcess::NormalExit ? QStringLiteral("normal")
                                                                                : QStringLiteral("crash"))
                              .arg(process.exitCode())
                              .arg(QString::fromLocal8Bit(process.readAll()));
            }
        }
    }
    // Why openbox did not take the screen: what each start printed and how it ended.
    std::string why() const { return "openbox did not take the screen:\n" + output.toStdString(); }
    ~WindowManager() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(10000);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    QProcess process;
    bool ready = false;
    QString output;
};

// Why the tools a window-manager test needs are missing here (empty when all are present).
inline QString windowManagerToolsMissing() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("no %1 (scripts/setup installs it)").arg(QString::fromLatin1(tool));
    return {};
}

// The frames of the visible windows of a program on the display: what the window manager shows,
// the client's place and size (xwininfo) grown by the frame the manager reports
// (_NET_FRAME_EXTENTS). The windows are found by their class (the executable's name): an alert
// has no title of its own for a search by name.
inline QList<QRect> visibleFrames(const QString& display, const QString& className) {
    const auto run = [&](const QString& program, const QStringList& args) {
        return runOnDisplay(display, program, args);
    };
    QList<QRect> frames;
    const QStringList ids =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
             QLatin1Char('^') + className + QLatin1Char('$')})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        const auto field = [&](const char* label) {
            const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)"));
            return re.match(info).captured(1).toInt();
        };
        QRect client(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                     field("Height"));
        if (client.width() < 20 || client.height() < 20)
            continue; // Qt's helper windows
        const QString extents =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
        const QRegularExpression four(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
        const auto m = four.match(extents);
        if (m.hasMatch())
            client = client.marginsAdded(QMargins(m.captured(1).toInt(), m.captured(3).toInt(),
                                                  m.captured(2).toInt(), m.captured(4).toInt()));
        frames << client;
    }
    return frames;
}

// Waits until the visible windows of a program on the display stand still: at least `windows` of
// them, with the same frames twice in a row (the window manager frames and places a window after
// it is shown, and the program moves it inside the screen when needed). Answers whether they
// settled within limitMs; frames holds the last reading either way.
inline bool settledFrames(const QString& display, const QString& className, int windows, QList<QRect>& frames,
                          int limitMs) {
    QList<QRect> last{QRect(-1, -1, -1, -1)};
    frames.clear();
    return processEventsUntil(
        [&] {
            // A program that runs in this process handles its own moves before they are read.
            QCoreApplication::processEvents();
            last = frames;
            frames = visibleFrames(display, className);
            return frames.size() >= windows && frames == last;
        },
        limitMs);
}

} // namespace testsupport
