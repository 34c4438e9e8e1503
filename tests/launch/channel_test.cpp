// The pieces the program's main puts together: the reopen channel between two launches, the keys
// read at launch (on a real X server under Xvfb), and alerts ended by a quit on the real port.
#include "app/wiring/qtuiport.h"
#include "platform/reopenchannel.h"
#include "support/testhome.h"
#include "xserver.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Asks on a thread of its own while this thread serves the server.
bool askWhileServing(const QString& name, int timeoutMs) {
    // The question goes to another thread because the server is served by this thread's event
    // loop; asking from here would hold up the very loop that has to answer. The lambda copies
    // both arguments, so the two threads share nothing but the future.
    auto answer = std::async(std::launch::async, [name, timeoutMs] {
        return platform::askRunningCopyToReopen(name, timeoutMs);
    });
    // A wait of zero only polls the future. Between polls, pending events are handled for up to 20
    // ms, which is when the server gets to see the connection.
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return answer.get();
}

TEST(Reopen, TheRunningCopyAnswersAndBringsItselfForward) {
    QTemporaryDir home;
    const QString name = platform::reopenSocketName(home.path());
    int reopened = 0;
    platform::ReopenServer server([&] { ++reopened; });
    ASSERT_TRUE(server.listen(name));
    EXPECT_TRUE(askWhileServing(name, 5000));
    // The second request shows that one answer does not use the server up: the count must reach 2,
    // one callback for each request.
    EXPECT_TRUE(askWhileServing(name, 5000));
    EXPECT_EQ(reopened, 2);
}

TEST(Reopen, NobodyListeningIsNoAnswer) {
    QTemporaryDir home;
    EXPECT_FALSE(askWhileServing(platform::reopenSocketName(home.path()), 300));
}

TEST(Reopen, TwoHomesNeverShareAName) {
    QTemporaryDir a, b;
    EXPECT_NE(platform::reopenSocketName(a.path()), platform::reopenSocketName(b.path()));
    // Two spellings of one home must give one name, or a second launch with a trailing slash would
    // look for the first copy on another socket.
    EXPECT_EQ(platform::reopenSocketName(a.path()), platform::reopenSocketName(a.path() + QStringLiteral("/")));
}

TEST(Reopen, TheLockHolderTakesOverASocketACrashLeftBehind) {
    QTemporaryDir home;
    const QString name = platform::reopenSocketName(home.path());
    // A socket file bound and never closed cleanly, as a crashed copy leaves it.
    const QString path = QDir(QDir::tempPath()).filePath(name);
    // A raw socket is used because QLocalServer removes its socket file when it closes, which
    // would leave nothing to take over.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The comparison is strict so that one byte stays free for the terminating zero, which the
    // zeroed address already holds.
    ASSERT_LT(size_t(encoded.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));

    int reopened = 0;
    platform::ReopenServer server([&] { ++reopened; });
    // Binding to a path that already exists fails on Unix, so this succeeds only if the leftover
    // file is dealt with first.
    ASSERT_TRUE(server.listen(name));
    EXPECT_TRUE(askWhileServing(name, 5000));
    EXPECT_EQ(reopened, 1);
}

TEST(Reopen, AnythingButTheRequestIsRefused) {
    QTemporaryDir home;
    const QString name = platform::reopenSocketName(home.path());
    int reopened = 0;
    platform::ReopenServer server([&] { ++reopened; });
    ASSERT_TRUE(server.listen(name));
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("quit\n");
    socket.flush();
    // Both ends of the connection live on this thread, so events must be served here for the
    // server to read the line and hang up.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(socket.readAll(), QByteArray());
    EXPECT_EQ(reopened, 0);
}

TEST(LaunchKeys, XReportsTheKeysHeldAndTheFlagsAddToThem) {
    Xvfb x;
    if (x.display.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "no Xvfb";
        GTEST_SKIP() << "no Xvfb";
    }
    // The expected text is two digits, Alt then Ctrl. With Ctrl held and --launch-options the
    // result is "1 1": the flag supplies the first digit, the keyboard the second.
    struct Row {
        const char* name;
        QStringList down;
        QString platform;
        QStringList flags;
        QString expected;
    };
    const Row rows[] = {
        {"nothing held", {}, QStringLiteral("xcb"), {}, QStringLiteral("0 0")},
        {"Alt and Ctrl held", {QStringLiteral("alt"), QStringLiteral("ctrl")}, QStringLiteral("xcb"), {},
         QStringLiteral("1 1")},
        // After the row above: the keys a row held are up again for the next.
        {"Alt held", {QStringLiteral("alt")}, QStringLiteral("xcb"), {}, QStringLiteral("1 0")},
        {"Ctrl held, --launch-options", {QStringLiteral("ctrl")}, QStringLiteral("xcb"),
         {QStringLiteral("--launch-options")}, QStringLiteral("1 1")},
        {"Alt held, but no X: the keyboard is not asked", {QStringLiteral("alt")}, QStringLiteral("offscreen"), {},
         QStringLiteral("0 0")},
        {"no X, --choose-configuration", {}, QStringLiteral("offscreen"), {QStringLiteral("--choose-configuration")},
         QStringLiteral("1 1")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess holder;
        if (!row.down.isEmpty()) {
            ASSERT_TRUE(x.holdKeys(row.down, holder));
        }
        EXPECT_EQ(x.keys(row.platform, row.flags), row.expected);
        // The holder must outlive the read above, since the keys count only while down. In rows
        // without keys it was never started, and both calls then do nothing.
        holder.kill();
        holder.waitForFinished(10000);
        if (!row.down.isEmpty()) {
            ASSERT_TRUE(x.releaseKeys(row.down));
        }
    }
}

TEST(QuitAlerts, AnAlertShowingEndsWithItsClosedAnswerAndLaterOnesAreNotShown) {
    app::QtUiPort ui;
    core::Alert ask;
    ask.message = QStringLiteral("Quit Quiven");
    ask.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    ask.closedAnswer = 1;
    bool shown = false;
    // runAlert blocks until it has an answer, so the check is queued beforehand and runs inside
    // the alert's own event loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                shown = true;
        ui.endAlerts();
    });
    // Nobody clicks a button, so the 1 can only be closedAnswer, the index of "No".
    EXPECT_EQ(ui.runAlert(ask), 1);
    EXPECT_TRUE(shown);
    // After the quit began, no alert shows: each answers at once.
    core::Alert later;
    later.message = QStringLiteral("Card full");
    later.buttons = {QStringLiteral("Stop"), QStringLiteral("Cancel")};
    QTimer guard;
    bool appeared = false;
    // Were it shown, the alert would wait for an answer: the guard notes it and closes it.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                appeared = true;
                box->reject();
            }
    });
    // An interval of zero fires on every pass of an event loop, so even a briefly visible alert
    // would be caught.
    guard.start(0);
    EXPECT_EQ(ui.runAlert(later), 1);
    EXPECT_FALSE(appeared);
}

} // namespace
