/*
 * Builds the surroundings a test runs the core in: a temporary home, an environment pointing into
 * it, and an application context wired to the fake interface. Helpers find the built programs,
 * hash files and run the event loop until a condition holds.
 */
#include "platform/mainthread.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace testsupport {

TestHome::TestHome() : path_(dir_.path()) {
    QDir(path_).mkpath(QStringLiteral("media"));
}

QProcessEnvironment TestHome::environment() const {
    // Starts empty, so nothing of the real user's environment reaches the locations built from it.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), path_);
    env.insert(QStringLiteral("USER"), QStringLiteral("tester"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path_ + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path_ + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path_ + QStringLiteral("/.config"));
    env.insert(QStringLiteral("QUIVEN_MEDIA_ROOT"), path_ + QStringLiteral("/media/"));
    return env;
}

QString binDir() {
    const QString named = qEnvironmentVariable("QUIVEN_BIN_DIR");
    return named.isEmpty() ? QCoreApplication::applicationDirPath() : named;
}

QByteArray md5OfFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "unreadable";
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&f);
    return hash.result().toHex();
}

// The context is given pointers to ui, which is declared before ctx and so is destroyed after it.
TestContext::TestContext(core::LaunchValues launch) {
    ctx = std::make_unique<core::AppContext>(home.locations(), launch, &ui);
    ctx->setLogWindow(&ui);
    ctx->setSettingsWindow(&ui);
    board.attach(ctx->board());
}

bool processEventsUntil(const std::function<bool()>& condition, int limitMs) {
    QDeadlineTimer deadline(limitMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns early when nothing is pending; the short sleep keeps the loop from
        // spinning.
        QThread::msleep(1);
    }
    return true;
}

} // namespace testsupport

namespace testsupport {

// This body runs before the members are destroyed, so the posted work still finds them. Off the
// main thread, or without an application object, nothing is delivered.
TestContext::~TestContext() {
    if (QCoreApplication::instance() && platform::isMainThread())
        QCoreApplication::sendPostedEvents();
}

} // namespace testsupport
