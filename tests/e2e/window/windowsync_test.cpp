// A person's syncs through the real main window onto a real exFAT card: the card picked in the
// drive panel, GO, STOP while the copies run, GO again until the card holds everything; and what
// the desktop saw of it: the notifications, logind's sleep inhibitor, the launcher entry's
// progress and the tray's status line.

#include "app/mainwindow/mainwindow.h"
#include "app/settings/settingscontroller.h"
#include "app/settings/settingswindow.h"
#include "app/tray/traymenu.h"
#include "app/wiring/mainshell.h"
#include "app/wiring/qtuiport.h"
#include "core/helpers.h"
#include "desktopbus.h"
#include "e2efixture.h"
#include "support/qtprint.h"
#include "sync/sizecalculation.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Answers what the program asks while the test drives the window, as the user would: the drive
// panel with the folder it is given, the change preview with Continue, the question for access to
// the music folder with its first button. Any other alert is recorded and closed, so that a modal
// box cannot hold the test.
class Answerer : public QObject {
public:
    explicit Answerer(app::QtUiPort& ui) : ui_(ui) {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
        timer_.start();
    }

    QString panelFolder; // the next panel's answer; a panel without one is unexpected
    int panels = 0;
    int previews = 0;
    QStringList asked;
    QStringList unexpected;

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* panel = qobject_cast<QFileDialog*>(modal)) {
            if (panelFolder.isEmpty()) {
                unexpected << S("panel: ") + panel->windowTitle();
                panel->reject();
                return;
            }
            // The folder shown is the folder taken when nothing inside it is selected.
            panel->setDirectory(panelFolder);
            panelFolder.clear();
            ++panels;
            static_cast<QDialog*>(panel)->accept(); // the panel's own accept, through the dialog's slot
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->text() == S("Found a new music location!") && !box->buttons().isEmpty()) {
                asked << box->text();
                box->buttons().constFirst()->click();
                return;
            }
            unexpected << box->text() + S(" / ") + box->informativeText();
            box->reject();
            return;
        }
        app::ChangesWindow* preview = ui_.changesWindow();
        if (preview && preview != answered_ && preview->isVisible()) {
            if (auto* go = preview->findChild<QPushButton*>(S("changesContinueButton"));
                go && go->isEnabled()) {
                answered_ = preview;
                ++previews;
                go->click();
            }
        }
    }

    app::QtUiPort& ui_;
    QTimer timer_;
    QPointer<app::ChangesWindow> answered_;
};

QString shot(QWidget& window, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + S("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + S(".png");
    QCoreApplication::processEvents();
    window.grab().save(path);
    return path;
}

QString show(const e2e::Tree& tree) {
    QStringList lines;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        lines << it.key() + QLatin1Char('=') + QString::number(it.value());
    return lines.join(QLatin1Char('\n'));
}

// The files of a card outside its music folder, and the music files by name with their sizes.
struct CardFiles {
    e2e::Tree outside;
    QMap<QString, qint64> music;
};

CardFiles filesOn(const QString& root) {
    CardFiles out;
    const e2e::Tree tree = e2e::treeOf(root);
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (!it.key().startsWith(S("Music/")) && it.key() != S("Music"))
            out.outside.insert(it.key(), it.value());
        else if (it.value() >= 0)
            out.music.insert(QFileInfo(it.key()).completeBaseName(), it.value());
    }
    return out;
}

} // namespace

TEST(MainWindowSync, TheCardPickedInThePanelIsFilledThroughGoStopAndGoAgain) {
    QUIVEN_REQUIRE_CARDS();
    app::QtUiPort ui;
    e2e::E2eHarness h({}, &ui);
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.udisks->ok()) << h.udisks->error().toStdString();
    ASSERT_TRUE(h.logind && h.logind->ok());

    // The desktop's notification server, on the test's bus beside UDisks2 and logind; the
    // program's notifications and launcher signals go out on one connection, the test listens
    // on another.
    QProcess server;
    const auto endServer = qScopeGuard([&server] { testsupport::endMockProcess(server); });
    const QString serverError = testsupport::startDbusMock(
        server, S("notification_daemon"), S("org.freedesktop.Notifications"), h.udisks->address(), false);
    ASSERT_TRUE(serverError.isEmpty()) << serverError.toStdString();
    const QDBusConnection program =
        QDBusConnection::connectToBus(h.udisks->address(), S("windowsync-program"));
    const QDBusConnection desktop =
        QDBusConnection::connectToBus(h.udisks->address(), S("windowsync-desktop"));
    const auto closeBuses = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(S("windowsync-program"));
        QDBusConnection::disconnectFromBus(S("windowsync-desktop"));
    });
    ASSERT_TRUE(program.isConnected() && desktop.isConnected());
    ui.setNotificationBus(program);
    mainwindowtest::LauncherListener launcher(desktop);

    const QList<e2e::Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(h.writeLibrary(tracks));
    core::Settings& s = h.settings();
    s.set(core::keys::ShowInDock, true);
    s.set(core::keys::Autodisconnect, false);
    // One card takes every letter; which card it is, the panel says.
    s.set(core::keys::Cutoff, 26);
    s.set(core::keys::Card1DriveName, QString());
    s.set(core::keys::Card2DriveName, QString());
    ASSERT_TRUE(h.insertCard(1, 32, false));
    // Files of the user's own beside the player's music folder.
    ASSERT_TRUE(QDir().mkpath(h.root(1) + S("/Podcasts")));
    {
        QFile notes(h.root(1) + S("/Podcasts/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("mine");
    }
    const e2e::Tree outsideBefore = filesOn(h.root(1)).outside;
    const e2e::Tree libraryMusic = e2e::treeOf(h.musicFolder());
    // The user's files beside the player's folders and the library's own music stay as they were.
    const auto expectUserFilesKept = [&](const e2e::Tree& outside) {
        e2e::Tree kept;
        for (auto it = outsideBefore.begin(); it != outsideBefore.end(); ++it)
            kept.insert(it.key(), outside.value(it.key(), -2));
        EXPECT_EQ(show(kept), show(outsideBefore));
        EXPECT_EQ(show(e2e::treeOf(h.musicFolder())), show(libraryMusic));
    };

    // The windows of the program: the settings window holds controls the sync sets.
    app::MainWindow window;
    app::SettingsController settingsController(h.ctx(), h.services());
    app::SettingsWindow settingsWindow(settingsController);
    app::MainShell shell(h.ctx(), ui, window, program);
    shell.wire(h.services(), [] {});
    shell.createMenuBar();
    // The launch shows the settings and loads the library once the windows exist: the split and
    // the counts reach their controls.
    s.setUIFromDefaults();
    std::atomic<bool> loaded{false};
    h.services().library().access.loadItunesDataFromLocation(h.services().library().source.libraryXmlPath(),
                                                             [&loaded](bool ok) { loaded = ok; });
    ASSERT_TRUE(testsupport::processEventsUntil([&loaded] { return loaded.load(); }));
    window.show();
    Answerer answers(ui);
    Ui::MainWindow& w = window.ui();
    // As a person does: GO is pressed once the window shows it pressable (the window draws what
    // the program set at the next turn of its loop, after the state the harness waits on).
    const auto pressGo = [&w] {
        EXPECT_TRUE(testsupport::processEventsUntil([&w] { return w.actionButton->isEnabled(); }));
        w.actionButton->click();
    };
    // Every letter on card 1: the knob at the left end.
    EXPECT_EQ(w.distributionSlider->value(), 0);

    // The drive button opens the real panel, and the card's root is picked in it.
    answers.panelFolder = h.root(1);
    w.drive1Button->click();
    EXPECT_EQ(answers.panels, 1);
    EXPECT_EQ(s.get(core::keys::Card1DriveName), S("CARD1"));
    EXPECT_TRUE(s.has(core::keys::Card1DriveNameAccessData));

    core::SyncState& state = h.ctx().syncState();
    ASSERT_TRUE(h.readyForGo());
    EXPECT_TRUE(h.logind->inhibitors().isEmpty()) << h.logind->inhibitors().join(S(", ")).toStdString();
    EXPECT_EQ(w.TF1Label->text(), S("All tracks on left"));
    EXPECT_EQ(w.distributionSlider->value(), 0);
    EXPECT_EQ(w.tracksLabel->text(), QString::number(tracks.size()));
    shot(window, S("mainwindow-sync-idle"));

    // The copies are held as they begin, until the test has pressed STOP.
    std::promise<void> atCopies, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    h.engine().setObserver([&](int, syncengine::SyncPhase phase) {
        if (phase != syncengine::SyncPhase::Copies || held.exchange(true))
            return;
        atCopies.set_value();
        // Bounded, so a test that fails before it releases the copies still ends.
        released.wait_for(std::chrono::seconds(60));
    });
    auto releaseCopies = qScopeGuard([&] {
        if (held.load())
            release.set_value();
    });
    const auto unobserve = qScopeGuard([&h] { h.engine().setObserver({}); });
    std::future<void> copiesBegan = atCopies.get_future();
    qsizetype updates = launcher.updates.size();
    pressGo();
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return copiesBegan.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000))
        << "the sync never reached its copies";
    EXPECT_EQ(answers.previews, 1);
    EXPECT_EQ(w.actionButton->text(), S("STOP"));
    // logind holds a sleep inhibitor while the sync runs.
    EXPECT_FALSE(h.logind->inhibitors().isEmpty());
    shot(window, S("mainwindow-sync-copying"));
    pressGo();
    releaseCopies.dismiss();
    release.set_value();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.engine().syncInFlight(); }, 120000));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return h.logind->inhibitors().isEmpty(); }))
        << h.logind->inhibitors().join(S(", ")).toStdString();
    shot(window, S("mainwindow-sync-stopped"));
    // The launcher showed the sync from 0 and hid its bar at the stop.
    ASSERT_GT(launcher.updates.size(), updates);
    EXPECT_TRUE(launcher.updates.at(updates).visible);
    EXPECT_DOUBLE_EQ(launcher.updates.at(updates).progress, 0.0);
    EXPECT_FALSE(launcher.updates.last().visible);
    // The stop leaves no torn file on the card and nothing changed beside the music folder.
    const auto expectWhole = [&](const QMap<QString, qint64>& music) {
        for (auto it = music.begin(); it != music.end(); ++it) {
            EXPECT_FALSE(it.key().startsWith(S(".quiven-"))) << it.key().toStdString();
            for (const e2e::Track& t : tracks)
                if (it.key().endsWith(t.title)) {
                    EXPECT_EQ(it.value(), QFileInfo(h.sourceOf(t)).size()) << it.key().toStdString();
                }
        }
    };
    CardFiles after = filesOn(h.root(1));
    // The stop took: the copies it held never all ran.
    EXPECT_LT(after.music.size(), tracks.size());
    expectWhole(after.music);
    expectUserFilesKept(after.outside);

    // GO again: the card gets every track.
    ASSERT_TRUE(h.readyForGo());
    const qsizetype notified = mainwindowtest::notificationsOn(desktop).size();
    updates = launcher.updates.size();
    pressGo();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return state.isSyncing(); }, 60000));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.engine().syncInFlight(); }, 120000));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return h.logind->inhibitors().isEmpty(); }))
        << h.logind->inhibitors().join(S(", ")).toStdString();
    EXPECT_EQ(state.syncErrorCount().load(), 0) << h.logLines();
    // Card 2 took no part: the stop's "Stopped." is not left in its row.
    EXPECT_EQ(w.statusProgressRightStorageDetail->text(), QString());
    EXPECT_EQ(w.tracksLabel->text(), QString::number(tracks.size()));
    shot(window, S("mainwindow-sync-done"));

    after = filesOn(h.root(1));
    expectWhole(after.music);
    expectUserFilesKept(after.outside);
    // The playlist goes to the card's root, beside the music folder.
    EXPECT_TRUE(after.outside.contains(S("Road.m3u"))) << show(after.outside).toStdString();
    qint64 total = 0;
    QStringList missing;
    for (const e2e::Track& t : tracks) {
        total += QFileInfo(h.sourceOf(t)).size();
        bool found = false;
        for (const QString& name : after.music.keys())
            found = found || name.endsWith(t.title);
        if (!found)
            missing << t.title;
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(S(", ")).toStdString() << "\n" << h.logLines();

    QStringList titles;
    QList<mainwindowtest::Notification> seen;
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&] { return (seen = mainwindowtest::notificationsOn(desktop)).size() >= notified + 2; }));
    // Asked again: the server has had every notification of the end by the time it answers.
    seen = mainwindowtest::notificationsOn(desktop);
    for (qsizetype i = notified; i < seen.size(); ++i)
        titles << seen.at(i).title;
    // In this order, one at each end, and no "Nothing new": the stopped sync left the card behind
    // the library. Nothing is ejected (autodisconnect is off), so no disconnect is told.
    EXPECT_EQ(titles, (QStringList{S("Starting Sync"), S("Completed Sync")}))
        << titles.join(S(", ")).toStdString();

    ASSERT_GT(launcher.updates.size(), updates);
    EXPECT_TRUE(launcher.updates.at(updates).visible);
    EXPECT_DOUBLE_EQ(launcher.updates.at(updates).progress, 0.0);
    EXPECT_FALSE(launcher.updates.last().visible);

    ASSERT_NE(shell.tray(), nullptr);
    auto* statusLine = shell.tray()->menu()->findChild<QAction*>(S("statusLineItem"));
    ASSERT_NE(statusLine, nullptr);
    EXPECT_EQ(statusLine->text(), S("Synced ") + core::sizeAsString(static_cast<quint64>(total)));
    EXPECT_TRUE(answers.unexpected.isEmpty()) << answers.unexpected.join(S("\n")).toStdString();
    // As the program quits: the services' work ends while the windows still take what it sets.
    EXPECT_TRUE(h.services().shutDown());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
