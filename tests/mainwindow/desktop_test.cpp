// The launcher entry's progress and the notifications, over a private session bus.
#include "app/tray/launcherprogress.h"
#include "app/wiring/qtuiport.h"
#include "desktopbus.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using mainwindowtest::DesktopBus;
using mainwindowtest::LauncherListener;

namespace {

// Turns the loop until the signals sent so far have come back over the bus.
void roundTrip(DesktopBus& bus) {
    // Each ping blocks until the bus daemon answers. The first returns once the daemon has taken
    // the signals sent earlier on that connection; the second comes back behind whatever the
    // daemon has passed on to the listener's connection. In the other order a signal could still
    // be missed.
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    bus.connection().call(ping);
    bus.otherConnection().call(ping);
    // The signals have reached the process by now, but the listener's slot runs from the event
    // loop, so a few turns are needed to fill its list.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(LauncherProgress, SentOnlyWhenWhatTheEntryShowsChanges) {
    DesktopBus bus(false);
    ASSERT_TRUE(bus.ok()) << bus.error().toStdString();
    LauncherListener listener(bus.otherConnection());
    bool inDock = true;
    // The lambda holds inDock by reference, so setting the variable later changes the answer the
    // launcher gets.
    app::LauncherProgress launcher(bus.connection(), [&] { return inDock; });
    // Each row builds on the state left by the rows before it. 0.2501 after 0.25 is too small a
    // step to send, 1.7 is clamped to 1.0, and NaN hides the bar just as -1.0 does, which is why
    // the last row sends nothing.
    const struct {
        double value;
        bool sent;
        double progress;
        bool visible;
    } steps[] = {
        {-1.0, true, 0.0, false},  {0.0, true, 0.0, true},     {0.25, true, 0.25, true},
        {0.2501, false, 0, false}, {1.7, true, 1.0, true},     {std::nan(""), true, 0.0, false},
        {-1.0, false, 0, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.value);
        const qsizetype before = listener.updates.size();
        launcher.setProgress(s.value);
        roundTrip(bus);
        ASSERT_EQ(listener.updates.size(), before + (s.sent ? 1 : 0));
        if (!s.sent)
            continue;
        const auto& u = listener.updates.last();
        EXPECT_EQ(u.uri, QStringLiteral("application://com.kel-vor.Quiven.desktop"));
        EXPECT_EQ(u.visible, s.visible);
        if (s.visible) {
            EXPECT_DOUBLE_EQ(u.progress, s.progress);
        }
    }
    // Not in the dock: nothing is sent; switched on, the current state at once.
    inDock = false;
    const qsizetype before = listener.updates.size();
    launcher.setProgress(0.5);
    roundTrip(bus);
    EXPECT_EQ(listener.updates.size(), before);
    inDock = true;
    // No new value is set here: the 0.5 held back a moment ago must have been remembered to be
    // sent now.
    launcher.becomeForegroundApp();
    roundTrip(bus);
    ASSERT_EQ(listener.updates.size(), before + 1);
    EXPECT_DOUBLE_EQ(listener.updates.last().progress, 0.5);
    // From a worker: handed to the main thread, in order.
    QThread* worker = QThread::create([&] {
        launcher.setProgress(0.6);
        launcher.setProgress(0.7);
    });
    worker->start();
    // The main thread is blocked here and turns no loop, so both calls in the worker must return
    // without waiting for it.
    worker->wait();
    delete worker;
    // Three more than before: the 0.5 sent on entering the dock, then 0.6 and 0.7 from the worker.
    ASSERT_TRUE(testsupport::processEventsUntil([&] {
        roundTrip(bus);
        return listener.updates.size() == before + 3;
    }));
    EXPECT_DOUBLE_EQ(listener.updates.at(before + 1).progress, 0.6);
    EXPECT_DOUBLE_EQ(listener.updates.at(before + 2).progress, 0.7);
}

TEST(Notifications, TextsReachTheServerEscapedAndUrgentOnesWithASound) {
    DesktopBus bus(true);
    ASSERT_TRUE(bus.ok()) << bus.error().toStdString();
    app::QtUiPort ui;
    ui.setNotificationBus(bus.connection());
    ui.notify(QStringLiteral("Starting Sync"),
              QStringLiteral("Quiven is starting to sync your music library with your DAP"));
    ui.notify(QStringLiteral("Rock & Roll"), QStringLiteral("Synced \"Rock & Roll <Live>\""));
    ui.notifyUrgent(QStringLiteral("Quiven Scripts are out of date"), QStringLiteral("See the scripts page."));
    QList<DesktopBus::Notification> seen;
    // The predicate stores the list it measured, so the checks below read the same three calls
    // that ended the wait.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return (seen = bus.notifications()).size() == 3; }));
    EXPECT_EQ(seen.at(0).title, QStringLiteral("Starting Sync"));
    EXPECT_EQ(seen.at(0).body, QStringLiteral("Quiven is starting to sync your music library with your DAP"));
    EXPECT_TRUE(seen.at(0).hints.isEmpty());
    // The title is plain text to the server; the body is markup and is escaped.
    EXPECT_EQ(seen.at(1).title, QStringLiteral("Rock & Roll"));
    EXPECT_EQ(seen.at(1).body, QStringLiteral("Synced \"Rock &amp; Roll &lt;Live&gt;\""));
    EXPECT_EQ(seen.at(2).hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
}
