// The walk of test_walk, on the display it is given (Xvfb with openbox; QT_QPA_PLATFORM=xcb): the
// whole program as its main builds it, in a temporary home with a library of real music files and
// two exFAT cards, walked as a person would. At each step every visible window of this process,
// with the frame the window manager drew around it, lies inside the screen, and the screen is
// saved as a picture in QUIVEN_WALK_SHOTS (NN-step.png).
#include "app/changes/changeswindow.h"
#include "app/desktop/placement.h"
#include "app/hints/hintpopover.h"
#include "app/mainwindow/mainwindow.h"
#include "app/settings/settingswindow.h"
#include "app/tray/traymenu.h"
#include "app/wiring/mainshell.h"
#include "app/wiring/services.h"
#include "e2efixture.h"
#include "fixture.h"
#include "platform/instancelock.h"
#include "platform/logging.h"
#include "platform/reopenchannel.h"
#include "programwalk.h"
#include "support/cards.h"
#include "support/isolation.h"
#include "support/xserver.h"
#include "sync/sizecalculation.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using tutorialtest::ProgramWalk;
using B = ProgramWalk::B;

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The screen the walk is checked against, as the harness made it ("WIDTHxHEIGHT").
QRect screenGiven() {
    const QStringList wh = qEnvironmentVariable("QUIVEN_WALK_SCREEN").split(QLatin1Char('x'));
    if (wh.size() != 2)
        return {};
    return {0, 0, wh.at(0).toInt(), wh.at(1).toInt()};
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The steps: each checks the frames of the windows shown, then saves the screen.
class Steps {
public:
    Steps() : screen_(screenGiven()), shots_(qEnvironmentVariable("QUIVEN_WALK_SHOTS")) {
        QDir().mkpath(shots_);
    }

    // Waits until the windows stand still (the window manager frames and places a window after it
    // is shown, and the program moves it inside the screen when needed), then checks and saves.
    // windows: how many visible windows the step shows at least.
    void look(const QString& name, int windows = 1) {
        SCOPED_TRACE(name.toStdString());
        const QString display = qEnvironmentVariable("DISPLAY");
        const QString className = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QList<QRect> frames;
        const bool still = testsupport::settledFrames(display, className, windows, frames, 20000);
        QStringList seen;
        for (const QRect& f : frames)
            seen << rectText(f);
        EXPECT_TRUE(still) << name.toStdString()
                           << ": the windows did not settle: " << seen.join(S(" | ")).toStdString();
        for (const QRect& f : frames)
            EXPECT_TRUE(screen_.contains(f))
                << name.toStdString() << ": a window's frame " << rectText(f).toStdString()
                << " leaves the screen " << rectText(screen_).toStdString();
        QCoreApplication::processEvents();
        const QString path =
            QStringLiteral("%1/%2-%3.png").arg(shots_).arg(++count_, 2, 10, QLatin1Char('0')).arg(name);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
    }

private:
    QRect screen_;
    QString shots_;
    int count_ = 0;
};

// Where a window of another program lies on the screen, as xwininfo tells it.
QRect windowRect(const QString& display, const QString& id) {
    const QString info = testsupport::runOnDisplay(display, S("xwininfo"), {S("-id"), id});
    const auto field = [&](const char* label) {
        return QRegularExpression(QString::fromLatin1(label) + S(":\\s*(-?\\d+)")).match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// The texts of a table's column (the preview's file names are its first, the sort page's
// playlists its second).
QStringList firstColumn(QTableView* table, int column = 0) {
    QStringList out;
    if (!table || !table->model())
        return out;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        out << table->model()->index(row, column).data().toString();
    return out;
}

// The music files on a card, wherever they lie: base name -> size. A file the copy left half
// written keeps its temporary name, which is listed as it is.
QMap<QString, qint64> musicOn(const QString& root) {
    QMap<QString, qint64> out;
    const e2e::Tree tree = e2e::treeOf(root);
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QFileInfo file(it.key());
        const QString suffix = file.suffix().toLower();
        if (it.value() < 0 || file.fileName().endsWith(S(".m3u")))
            continue;
        out.insert(suffix == S("m4a") || suffix == S("mp3") ? file.completeBaseName() : file.fileName(),
                   it.value());
    }
    return out;
}

// One control of each settings tab, changed as a person does and read back.
struct TabChange {
    const char* tab;
    const char* control;
    core::AnyKey key;  // the setting the control stands for
    const char* text;  // for a text field: what is typed; else the check box is clicked
    const char* first; // a button pressed before, that brings the control (or null)
};

const TabChange kTabChanges[] = {
    {"generalTab", "startMinimizedButton", core::keys::MinimizeOnStartup, nullptr, nullptr},
    {"playerTab", "zoomWhenSyncingButton", core::keys::ZoomOnSync, nullptr, nullptr},
    {"syncTab", "doNotRemoveEmptyFoldersButton", core::keys::DoNotRemoveEmptyFolders, nullptr, nullptr},
    {"namesTab", "ignoreTheButton", core::keys::RemoveThe, nullptr, nullptr},
    {"playlistsTab", "playlistFolderField", core::keys::PlaylistFolder, "Lists", nullptr},
    {"mediaTab", "maxArtworkSizeField", core::keys::ArtSize, "640", nullptr},
    // The address field comes with the scripts, which the tab offers to install.
    {"notificationsTab", "emailNotifyAddressTextField", core::keys::NotifyEmailAddress, "me@example.com",
     "installScriptsButton"},
    {"playlistSortPage", "playlistSortIgnoreTimeButton", core::keys::PlaylistIgnoreSortingTime, nullptr,
     nullptr},
};

} // namespace

TEST(Walk, FirstRunSyncsSettingsTrayAndASecondLaunch) {
    QUIVEN_REQUIRE_CARDS();
    ASSERT_TRUE(screenGiven().isValid()) << "QUIVEN_WALK_SCREEN names no size";
    ASSERT_EQ(QGuiApplication::platformName(), S("xcb"));
    Steps steps;
    ProgramWalk w(S("walk-") + qEnvironmentVariable("QUIVEN_WALK_SCREEN"));

    // A library of real music files kept on another disk, the home's Music folder a link to it:
    // the launch's search follows the link.
    QTemporaryDir otherDisk;
    ASSERT_TRUE(otherDisk.isValid());
    const QString music = w.home.path() + S("/Music");
    QDir(music).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(otherDisk.path() + S("/Music")));
    ASSERT_TRUE(QFile::link(otherDisk.path() + S("/Music"), music));
    const QString media = music + S("/Media");
    QList<e2e::Track> tracks = e2e::defaultTracks();
    QList<fixture::Track> records;
    QList<int> ids;
    QMap<QString, qint64> sizes; // title -> size of the library's file
    const auto addTrack = [&](const e2e::Track& t) {
        const QString path = media + QLatin1Char('/') + t.albumArtist + QLatin1Char('/') + t.album +
                             QLatin1Char('/') + t.title + QLatin1Char('.') + t.extension;
        QString error;
        EXPECT_TRUE(e2e::makeTrackFile(path, t.extension, &error)) << error.toStdString();
        records << e2e::trackRecord(t, path);
        ids << t.id;
        sizes.insert(t.title, QFileInfo(path).size());
    };
    for (const e2e::Track& t : tracks)
        addTrack(t);
    ASSERT_FALSE(testing::Test::HasFailure());
    QList<fixture::Playlist> playlists{
        {S("Music"), S("00000000000000A0"), QString(), false, true, ids},
        {S("Quiven"), S("00000000000000B0"), QString(), true, false, {}},
        {S("Road"), S("0000000000000101"), S("00000000000000B0"), false, false, ids},
    };
    const QString libraryFile = music + S("/iTunes Library.xml");
    ASSERT_TRUE(fixture::writeFile(libraryFile,
                                   fixture::libraryXml(records, playlists, S("file://") + media + S("/"))));
    testsupport::Card card1(w.home.path(), testsupport::Card::exfat(S("CARDA"), {}, 16));
    testsupport::Card card2(w.home.path(), testsupport::Card::exfat(S("CARDB"), {}, 16));
    ASSERT_TRUE(card1.mount(w.mediaFolder(S("CARDA")))) << card1.error().toStdString();
    ASSERT_TRUE(card2.mount(w.mediaFolder(S("CARDB")))) << card2.error().toStdString();

    // As main: this copy holds the instance lock and answers a second launch.
    const platform::Locations locations = w.home.locations();
    platform::InstanceLock lock;
    ASSERT_EQ(lock.acquire(locations.applicationSupport()), platform::InstanceLock::Outcome::Acquired);
    app::AppStartup& startup = w.program->startup();
    int reopened = 0;
    platform::ReopenServer reopen([&] {
        ++reopened;
        startup.reopen();
    });
    ASSERT_TRUE(reopen.listen(platform::reopenSocketName(locations.applicationSupport())));

    // The change preview is the walk's to look at and answer.
    QPointer<app::ChangesWindow> preview;
    w.modals->takeOther = [&](QWidget* modal) {
        if (auto* changes = qobject_cast<app::ChangesWindow*>(modal)) {
            preview = changes;
            return true;
        }
        return false;
    };

    // 1. The first run: the tutorial, each card picked in the drive panel as its scene asks.
    w.modals->folders = {w.mediaFolder(S("CARDA")), w.mediaFolder(S("CARDB"))};
    w.launchFirstRun();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    app::MainWindow& main = w.program->mainWindow();
    Ui::MainWindow& ui = main.ui();
    QStringList looked;
    w.walk({{S("STEP1"), B::Middle}}, [&](const QString& tag) {
        // The first scene, and the scenes of the two drives.
        if (looked.contains(tag) ||
            (tag != S("STEP1") && tag != S("STEPLEFTDRIVE") && tag != S("STEPRIGHTDRIVE")))
            return;
        looked << tag;
        steps.look(S("tutorial-") + tag.toLower());
    });
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_EQ(w.modals->panels.size(), 2) << "each card is picked in the drive panel";
    core::Settings& s = w.ctx->settings();
    EXPECT_EQ(s.get(core::keys::Card1DriveName), S("CARDA"));
    EXPECT_EQ(s.get(core::keys::Card2DriveName), S("CARDB"));
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return main.isVisible() && !main.isMinimized(); }, 10000));

    // The hints after the tutorial, one after another as each is answered: every one opens
    // inside the screen, its button within reach, down to the last one's OK.
    const QString lastHint = S("When you are all set up,\nclick here to start syncing.");
    QStringList hintsSeen;
    for (int turn = 0; turn < 8 && !hintsSeen.contains(lastHint); ++turn) {
        QPointer<app::HintPopover> hint;
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* h = qobject_cast<app::HintPopover*>(top); h && h->isVisible())
                        hint = h;
                return hint != nullptr;
            },
            15000))
            << "no hint after " << hintsSeen.join(S(" | ")).toStdString();
        hintsSeen << hint->label()->text();
        EXPECT_TRUE(screenGiven().contains(hint->frameGeometry()))
            << hint->label()->text().toStdString() << ": " << rectText(hint->frameGeometry()).toStdString();
        steps.look(S("hint-%1").arg(turn + 1));
        ASSERT_NE(hint->button(), nullptr);
        QTest::mouseClick(hint->button(), Qt::LeftButton);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !hint || !hint->isVisible(); }, 10000));
    }
    EXPECT_TRUE(hintsSeen.contains(lastHint)) << hintsSeen.join(S(" | ")).toStdString();

    // 2. Both cards chosen: the main window names them.
    app::Services& services = startup.services();
    core::SyncState& state = w.ctx->syncState();
    syncengine::SyncEngine& engine = services.syncEngine();
    const auto readyForGo = [&] {
        syncengine::SizeCalculation& calc = services.sizeCalculation();
        return testsupport::processEventsUntil(
            [&] {
                return !calc.busy() && !state.sizesCalculating().load() && !state.sizeTaskRunning().load() &&
                       !state.isSyncing() && !engine.syncInFlight() && !engine.startWaiting() &&
                       !startup.libraryOpening() && ui.actionButton->isEnabled();
            },
            60000);
    };
    ASSERT_TRUE(readyForGo()) << "GO never became ready";
    EXPECT_EQ(ui.tracksLabel->text(), QString::number(tracks.size()));
    steps.look(S("cards-chosen"));

    // 3. GO, 4. the change preview: it lists every track for one card or the other.
    std::promise<void> atCopies, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    engine.setObserver([&](int, syncengine::SyncPhase phase) {
        if (phase != syncengine::SyncPhase::Copies || held.exchange(true))
            return;
        atCopies.set_value();
        // Bounded, so a walk that fails before it lets the copies go still ends.
        released.wait_for(std::chrono::seconds(60));
    });
    auto releaseCopies = qScopeGuard([&] {
        if (held.load())
            release.set_value();
    });
    auto unobserve = qScopeGuard([&engine] { engine.setObserver({}); });
    std::future<void> copiesBegan = atCopies.get_future();
    QTest::mouseClick(ui.actionButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return preview && preview->isVisible(); }, 60000))
        << "GO showed no change preview";
    QPushButton* carryOn = preview->findChild<QPushButton*>(S("changesContinueButton"));
    ASSERT_NE(carryOn, nullptr);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return carryOn->isEnabled(); }, 30000));
    const QStringList listed = firstColumn(preview->findChild<QTableView*>(S("leftTableView"))) +
                               firstColumn(preview->findChild<QTableView*>(S("rightTableView")));
    for (const e2e::Track& t : tracks)
        EXPECT_TRUE(listed.filter(t.title).size() == 1)
            << t.title.toStdString() << " in " << listed.join(S(" | ")).toStdString();
    steps.look(S("change-preview"), 2);
    QTest::mouseClick(carryOn, Qt::LeftButton);

    // 5. STOP while the copies run: the cards hold only whole files, nothing half-written.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return copiesBegan.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000))
        << "the sync never reached its copies";
    EXPECT_EQ(ui.actionButton->text(), S("STOP"));
    steps.look(S("copying"));
    QTest::mouseClick(ui.actionButton, Qt::LeftButton);
    releaseCopies.dismiss();
    release.set_value();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !engine.syncInFlight() && !state.isSyncing(); },
                                                120000));
    const auto expectWhole = [&](const QMap<QString, qint64>& files) {
        for (auto it = files.begin(); it != files.end(); ++it) {
            EXPECT_FALSE(it.key().startsWith(S(".quiven-"))) << it.key().toStdString();
            for (auto t = sizes.begin(); t != sizes.end(); ++t) {
                if (it.key().endsWith(t.key())) {
                    EXPECT_EQ(it.value(), t.value()) << it.key().toStdString();
                }
            }
        }
    };
    QMap<QString, qint64> onCards = musicOn(card1.mountPoint());
    onCards.insert(musicOn(card2.mountPoint()));
    EXPECT_LT(onCards.size(), tracks.size()) << "the stop took: not every copy ran";
    expectWhole(onCards);
    steps.look(S("stopped"));

    // 6. GO again until done: every track on one card, whole.
    ASSERT_TRUE(readyForGo());
    preview.clear();
    QTest::mouseClick(ui.actionButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return state.isSyncing(); }, 60000))
        << "GO started no sync";
    // The preview comes once the cards are read; Continue, as before.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            if (preview && preview->isVisible())
                if (auto* go = preview->findChild<QPushButton*>(S("changesContinueButton"));
                    go && go->isEnabled())
                    QTest::mouseClick(go, Qt::LeftButton);
            return !state.isSyncing() && !engine.syncInFlight();
        },
        120000))
        << "the second sync did not end";
    ASSERT_TRUE(readyForGo());
    // Before the program goes at the walk's end.
    engine.setObserver({});
    unobserve.dismiss();
    EXPECT_EQ(state.syncErrorCount().load(), 0);
    const QMap<QString, qint64> left = musicOn(card1.mountPoint()), right = musicOn(card2.mountPoint());
    for (const e2e::Track& t : tracks) {
        int copies = 0;
        for (const QString& name : left.keys() + right.keys())
            copies += name.endsWith(t.title) ? 1 : 0;
        EXPECT_EQ(copies, 1) << t.title.toStdString();
    }
    expectWhole(left);
    expectWhole(right);
    EXPECT_EQ(ui.actionButton->text(), S("GO"));
    steps.look(S("synced"));

    // The library grows while the program runs (a person adds music in the music program): the
    // track count, the playlists to sync, the cards' sizes and the sort page's playlists follow
    // the file without a relaunch.
    {
        QList<int> added;
        for (int i = 0; i < 4; ++i) {
            e2e::Track t = tracks.at(i);
            t.id = 9000 + i;
            t.title = S("Added Later %1").arg(i + 1);
            addTrack(t);
            added << t.id;
            tracks << t;
        }
        ASSERT_FALSE(testing::Test::HasFailure());
        playlists[0].items = ids;
        playlists[2].items = ids;
        playlists << fixture::Playlist{S("Night"), S("0000000000000102"), S("00000000000000B0"), false, false,
                                       added};
        auto* sortTable = w.program->settingsWindow().findChild<QTableView*>(S("playlistSortTableView"));
        ASSERT_NE(sortTable, nullptr);
        const QString toSyncBefore = ui.numberOfPlaylistsToSyncTextField->text();
        const auto sizesShown = [&] {
            return ui.card1TitleField->text() + S(" | ") + ui.card2TitleField->text();
        };
        const QString sizesBefore = sizesShown();
        ASSERT_TRUE(fixture::writeFile(
            libraryFile, fixture::libraryXml(records, playlists, S("file://") + media + S("/"))));
        EXPECT_TRUE(testsupport::processEventsUntil(
            [&] { return ui.tracksLabel->text() == QString::number(tracks.size()); }, 60000))
            << "Tracks: " << ui.tracksLabel->text().toStdString();
        EXPECT_TRUE(testsupport::processEventsUntil(
            [&] {
                return ui.numberOfPlaylistsToSyncTextField->text() ==
                       QString::number(toSyncBefore.toInt() + 1);
            },
            30000))
            << "To sync: " << ui.numberOfPlaylistsToSyncTextField->text().toStdString();
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return sizesShown() != sizesBefore; }, 30000))
            << "the cards' sizes stayed " << sizesBefore.toStdString();
        EXPECT_TRUE(testsupport::processEventsUntil(
            [&] { return firstColumn(sortTable, 1).contains(S("Night")); }, 30000))
            << firstColumn(sortTable, 1).join(S(" | ")).toStdString();
        ASSERT_TRUE(readyForGo());
        steps.look(S("library-grown"));
    }

    // Changing the artwork size asks about the covers made at the old size.
    w.modals->buttons.insert(S("Clear Album Art Cache"), S("Yes"));
    w.modals->buttons.insert(S("Your DAP needs one more component"), S("Continue"));
    // 7. Every tab of the settings: a control changed, the window closed and opened again, the
    // setting and the control read back.
    app::SettingsWindow& settingsWindow = w.program->settingsWindow();
    auto* tabs = settingsWindow.findChild<QTabWidget*>(S("configTabView"));
    ASSERT_NE(tabs, nullptr);
    for (const TabChange& change : kTabChanges) {
        SCOPED_TRACE(change.control);
        const core::AnyKey& key = change.key;
        if (!settingsWindow.isVisible())
            QTest::mouseClick(ui.gearButton, Qt::LeftButton);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return settingsWindow.isVisible(); }, 10000));
        QWidget* tab = settingsWindow.findChild<QWidget*>(QString::fromLatin1(change.tab));
        ASSERT_NE(tab, nullptr);
        tabs->setCurrentWidget(tab);
        if (QString::fromLatin1(change.tab) == S("generalTab")) {
            auto* folder = tab->findChild<QLabel*>(S("selectediTunesLibraryPathControl"));
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(folder->text(), music) << "the library's folder, as a path";
        }
        if (change.first) {
            auto* first = tab->findChild<QAbstractButton*>(QString::fromLatin1(change.first));
            ASSERT_TRUE(first && first->isVisible()) << change.first;
            QTest::mouseClick(first, Qt::LeftButton);
        }
        QWidget* control = tab->findChild<QWidget*>(QString::fromLatin1(change.control));
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible() && control->isEnabled());
        QVariant wanted;
        if (auto* box = qobject_cast<QAbstractButton*>(control)) {
            const bool was = box->isChecked();
            // On its box: a check box takes clicks on its box and its text only.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
            ASSERT_NE(box->isChecked(), was);
            wanted = QVariant(!was);
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            field->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(change.text));
            // Return ends the edit, as leaving the field does.
            QTest::keyClick(field, Qt::Key_Return);
            wanted = QVariant(QString::fromLatin1(change.text));
        }
        steps.look(QString::fromLatin1(change.tab).replace(S("Tab"), S("")).prepend(S("settings-")), 2);
        settingsWindow.close();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !settingsWindow.isVisible(); }, 10000));
        EXPECT_EQ(s.value(key).toString(), wanted.toString()) << key.string().toStdString();
        QTest::mouseClick(ui.gearButton, Qt::LeftButton);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return settingsWindow.isVisible(); }, 10000));
        if (auto* box = qobject_cast<QAbstractButton*>(control)) {
            EXPECT_EQ(box->isChecked(), s.value(key).toBool()) << "the box shows the stored value again";
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            EXPECT_EQ(field->text(), s.value(key).toString()) << "the field shows the stored value again";
        }
    }
    settingsWindow.close();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !settingsWindow.isVisible(); }, 10000));

    // 8. The tray. A bare session: nothing shows the icon, so the close puts the window out of
    // sight as minimised, where the desktop still lists it.
    app::TrayMenu* tray = w.program->shell().tray();
    ASSERT_NE(tray, nullptr);
    QAction* showHide = tray->menu()->findChild<QAction*>(S("showHideItem"));
    ASSERT_NE(showHide, nullptr);
    const QString display = qEnvironmentVariable("DISPLAY");
    const auto xdotool = [&](const QStringList& args) {
        return testsupport::runOnDisplay(display, S("xdotool"), args);
    };
    // The pointer moved to the point and, with a button, a click there, in one run of xdotool: the
    // X server takes the move before the press. Never "--sync": it waits for the pointer to leave
    // where it was, and a pointer already at the point never does (15 s, longer than a run of
    // xdotool is waited for here), so the click was lost.
    const auto pointerTo = [&](const QPoint& at, int button = 0) {
        QStringList args{S("mousemove"), QString::number(at.x()), QString::number(at.y())};
        if (button)
            args << S("click") << QString::number(button);
        xdotool(args);
    };
    EXPECT_FALSE(tray->available());
    main.close();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return main.isMinimized(); }, 10000))
        << "without a tray the close minimises";
    EXPECT_TRUE(main.isVisible());
    steps.look(S("closed-without-tray"), 0);
    showHide->trigger();
    // On screen as a person sees it (drawn) before the close is clicked.
    const auto inSight = [&] {
        return main.isVisible() && !main.isMinimized() && main.windowHandle() &&
               main.windowHandle()->isExposed();
    };
    ASSERT_TRUE(testsupport::processEventsUntil(inSight, 10000));

    // A real X tray started after the program: it takes the icon into its slot, where a click on
    // it opens the menu.
    QProcess trayer;
    trayer.setProcessChannelMode(QProcess::MergedChannels);
    trayer.start(S("trayer"),
                 {S("--edge"), S("bottom"), S("--align"), S("right"), S("--widthtype"), S("request"),
                  S("--height"), S("32"), S("--transparent"), S("false"), S("--tint"), S("0x404040"),
                  S("--SetDockType"), S("true"), S("--SetPartialStrut"), S("false")});
    auto stopTrayer = qScopeGuard([&trayer] {
        trayer.terminate();
        if (!trayer.waitForFinished(5000))
            trayer.kill();
        trayer.waitForFinished(5000);
    });
    ASSERT_TRUE(trayer.waitForStarted(10000)) << trayer.errorString().toStdString();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tray->available(); }, 30000))
        << "the tray never showed the icon: " << trayer.readAll().toStdString();
    const QStringList trayers = xdotool({S("search"), S("--onlyvisible"), S("--class"), S("^trayer$")})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(trayers.isEmpty()) << "no trayer window";
    const QRect slot = windowRect(display, trayers.last());
    QRect icon;
    // The screen fit once moved the icon's window out of its slot a moment after the tray took it.
    testsupport::processEventsUntil([] { return false; }, app::ScreenFit::settleMs + 500);
    icon = tray->icon()->geometry();
    EXPECT_FALSE(icon.isEmpty());
    EXPECT_TRUE(slot.contains(icon)) << "the icon " << rectText(icon).toStdString() << " is not in the tray "
                                     << rectText(slot).toStdString();
    steps.look(S("tray-icon"));
    pointerTo(icon.center(), 3);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return tray->menu()->isVisible(); }, 10000))
        << "a click on the icon showed no menu";
    steps.look(S("tray-menu"));
    // Closed as a person does, and the pointer taken off the icon.
    xdotool({S("key"), S("Escape")});
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !tray->menu()->isVisible(); }, 10000));
    pointerTo(QPoint(200, 200));
    main.close();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !main.isVisible(); }, 10000))
        << "with a tray the close hides";
    steps.look(S("hidden-to-tray"), 0);
    EXPECT_TRUE(
        testsupport::processEventsUntil([&] { return showHide->text() == S("Show Quiven..."); }, 10000))
        << showHide->text().toStdString();
    // The item, chosen in the menu the icon opens, brings the window back.
    pointerTo(icon.center(), 3);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tray->menu()->isVisible(); }, 10000));
    const QPoint item = tray->menu()->mapToGlobal(tray->menu()->actionGeometry(showHide).center());
    pointerTo(item, 1);
    ASSERT_TRUE(testsupport::processEventsUntil(inSight, 10000))
        << "the tray's item did not bring the window back";
    steps.look(S("shown-from-tray"));

    // 9. A second launch, window out of sight: it tells this copy to bring the window forward and
    // ends at once; this copy goes on.
    main.close();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !main.isVisible(); }, 10000));
    QProcess second;
    QProcessEnvironment env = w.home.environment();
    env.insert(S("PATH"), qEnvironmentVariable("PATH"));
    env.insert(S("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    env.insert(S("QT_QPA_PLATFORM"), S("xcb"));
    second.setProcessEnvironment(env);
    second.start(testsupport::binDir() + S("/quiven"), {});
    ASSERT_TRUE(second.waitForStarted(30000));
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 30000))
        << "the second launch did not end";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(S("Quiven is already running.")));
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(testsupport::processEventsUntil(inSight, 10000))
        << "the second launch brings this copy's window forward";
    EXPECT_FALSE(startup.quitting());
    steps.look(S("second-launch"));

    // 10. The X tray goes; a panel with a StatusNotifierItem host (and its watcher) comes after the
    // program. It draws the icon and the program's own menu, read over the bus: a left click brings
    // the window back, and Quit chosen in that menu quits, after the question.
    stopTrayer.dismiss();
    trayer.terminate();
    trayer.waitForFinished(10000);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !tray->available(); }, 20000))
        << "the tray went but the icon still counts as shown";
    // The watcher first, as a session starts it: the panel's own (--watcher) races its host's
    // first look for it and, losing, leaves the panel without one.
    QProcess watcher, panel;
    watcher.setProcessChannelMode(QProcess::MergedChannels);
    panel.setProcessChannelMode(QProcess::MergedChannels);
    auto stopPanel = qScopeGuard([&] {
        for (QProcess* p : {&panel, &watcher}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    });
    watcher.start(S("status-notifier-watcher"), {});
    ASSERT_TRUE(watcher.waitForStarted(10000)) << watcher.errorString().toStdString();
    // The program offers the icon to the watcher as soon as it comes.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tray->item() != nullptr; }, 30000))
        << "the watcher never came: " << watcher.readAll().toStdString();
    EXPECT_FALSE(tray->available()) << "no panel shows the icon yet";
    panel.start(S("gtk-sni-tray-standalone"),
                {S("--bottom"), S("--beginning"), S("--size"), S("32"), S("--color"), S("#404040")});
    ASSERT_TRUE(panel.waitForStarted(10000)) << panel.errorString().toStdString();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return tray->available(); }, 30000))
        << "the icon never came to the panel: " << panel.readAll().toStdString() << "\nthe watcher: "
        << watcher.readAll().toStdString() << "\nwhat it holds: "
        << testsupport::runOnDisplay(display, S("dbus-send"),
                                     {S("--session"), S("--print-reply"), S("--dest=org.kde.StatusNotifierWatcher"),
                                      S("/StatusNotifierWatcher"), S("org.freedesktop.DBus.Properties.GetAll"),
                                      S("string:org.kde.StatusNotifierWatcher")})
               .toStdString();
    // The panel's bar, and in it the first (the only) item: ours.
    QRect bar;
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            for (const QString& id : xdotool({S("search"), S("--onlyvisible"), S("--class"),
                                              S("^gtk-sni-tray-standalone$")})
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QRect r = windowRect(display, id);
                if (r.height() == 32 && r.width() > 32)
                    bar = r;
            }
            return bar.isValid();
        },
        10000))
        << "no panel bar";
    const QPoint panelIcon(bar.x() + 16, bar.center().y());
    main.close();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !main.isVisible(); }, 10000))
        << "with the panel showing the icon the close hides";
    steps.look(S("panel-icon"), 0);
    pointerTo(panelIcon, 1);
    ASSERT_TRUE(testsupport::processEventsUntil(inSight, 10000))
        << "the panel's click did not bring the window back";
    steps.look(S("shown-from-panel"));

    // The panel's own menu, with the program's items in it (the pointer off the icon first, so
    // that no tooltip of the panel stands for the menu).
    pointerTo(QPoint(200, 200));
    w.modals->buttons.insert(S("Quit Quiven"), S("Yes"));
    w.mayEnd = true;
    const QStringList panelWindowsBefore =
        xdotool({S("search"), S("--onlyvisible"), S("--class"), S("^gtk-sni-tray-standalone$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    pointerTo(panelIcon, 3);
    QRect panelMenu;
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            for (const QString& id : xdotool({S("search"), S("--onlyvisible"), S("--class"),
                                              S("^gtk-sni-tray-standalone$")})
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!panelWindowsBefore.contains(id))
                    panelMenu = windowRect(display, id);
            // Three items at least (a tooltip holds one line).
            return panelMenu.height() >= 60;
        },
        10000))
        << "a right click on the panel's icon showed no menu";
    steps.look(S("panel-menu"));
    // Quit is the menu's last item.
    pointerTo(QPoint(panelMenu.center().x(), panelMenu.bottom() - 16), 1);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return w.endedWith.has_value(); }, 30000))
        << "Quit chosen in the panel's menu did not quit";
    EXPECT_EQ(w.endedWith.value_or(-1), 0);
    EXPECT_TRUE(startup.quitting());
    const QStringList asked = [&] {
        QStringList out;
        for (const auto& alert : w.modals->alerts)
            out << alert.message;
        return out;
    }();
    EXPECT_TRUE(asked.contains(S("Quit Quiven"))) << asked.join(S(" | ")).toStdString();

    w.end();
}

int main(int argc, char** argv) {
    // The cards are mounted in this process's own mount namespace.
    testsupport::enterPrivateMountNamespace();
    QApplication app(argc, argv);
    // As the program: it lives in the tray, and every window and alert fits its screen.
    QApplication::setQuitOnLastWindowClosed(false);
    app::ScreenFit screenFit;
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::isolateTests();
    // The program's own log on the error output, to see a failed walk through (by hand).
    if (qEnvironmentVariableIsSet("QUIVEN_WALK_DEBUG"))
        platform::setDebugLogging(true);
    return RUN_ALL_TESTS();
}
