#include "harness.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(LibraryLocation, FindsTheFileInTheMusicFolderAndAsksAmongSeveral) {
    Harness h;
    auto& location = h.lib->location;
    h.setNative(false);
    const QString folder = h.tc.home.path() + QStringLiteral("/Pick");
    QDir().mkpath(folder);
    const QByteArray xml = fixture::defaultLibraryXml();

    // One file directly in the folder: no choice, it becomes the default and its folder is granted.
    fixture::writeFile(folder + QStringLiteral("/iTunes Library.xml"), xml);
    h.panelAnswers = {folder};
    h.tutorialStage = 2;
    EXPECT_EQ(location.getLibraryLocation(), folder + QStringLiteral("/iTunes Library.xml"));
    EXPECT_EQ(h.settings().get(core::keys::DefaultLibrary),
              folder + QStringLiteral("/iTunes Library.xml"));
    EXPECT_TRUE(h.lib->access.grantedMusicFolders().contains(folder));
    EXPECT_EQ(h.tutorialStage, 3);
    EXPECT_TRUE(h.tc.ui.alerts().isEmpty());
    // Stored: returned without asking.
    EXPECT_EQ(location.getLibraryLocation(), folder + QStringLiteral("/iTunes Library.xml"));
    EXPECT_EQ(h.panels.size(), 1);

    // Two subfolders each with a library: one button per subfolder, in listing order.
    QFile::remove(folder + QStringLiteral("/iTunes Library.xml"));
    QDir().mkpath(folder + QStringLiteral("/A Lib"));
    QDir().mkpath(folder + QStringLiteral("/B Lib"));
    QDir().mkpath(folder + QStringLiteral("/.hidden"));
    fixture::writeFile(folder + QStringLiteral("/A Lib/iTunes Music Library.xml"), xml);
    fixture::writeFile(folder + QStringLiteral("/B Lib/iTunes Library.xml"), xml);
    fixture::writeFile(folder + QStringLiteral("/.hidden/iTunes Library.xml"), xml);
    fixture::writeFile(folder + QStringLiteral("/upper.XML"), xml); // wrong case
    fixture::writeFile(folder + QStringLiteral("/array.xml"),
                       "<plist><array><string>x</string></array></plist>");
    fixture::writeFile(folder + QStringLiteral("/empty.xml"), "<plist><dict/></plist>");
    h.settings().clear(core::keys::DefaultLibrary);
    h.panelAnswers = {folder};
    h.tc.ui.scriptAlertAnswers({1});
    EXPECT_EQ(location.getLibraryLocation(), folder + QStringLiteral("/B Lib/iTunes Library.xml"));
    const core::Alert choice = h.tc.ui.alerts().last();
    EXPECT_EQ(choice.message, QStringLiteral("Which Library?"));
    ASSERT_EQ(choice.buttons.size(), 2);
    EXPECT_TRUE(choice.buttons.at(0).startsWith(QStringLiteral("A Lib (")));
    EXPECT_TRUE(choice.buttons.at(1).startsWith(QStringLiteral("B Lib (")));

    EXPECT_FALSE(location.isValidLibrary(folder + QStringLiteral("/upper.XML")));
    EXPECT_FALSE(location.isValidLibrary(folder + QStringLiteral("/array.xml")));
    EXPECT_FALSE(location.isValidLibrary(folder + QStringLiteral("/empty.xml")));

    // A folder without a library: the no-library alert, then the folder question again.
    const QString bare = h.tc.home.path() + QStringLiteral("/Bare");
    QDir().mkpath(bare + QStringLiteral("/sub"));
    h.settings().clear(core::keys::DefaultLibrary);
    h.panelAnswers = {bare, folder};
    h.tc.ui.scriptAlertAnswers({1, 0});
    EXPECT_EQ(location.getLibraryLocation(), folder + QStringLiteral("/A Lib/iTunes Music Library.xml"));
    bool warned = false;
    for (const core::Alert& a : h.tc.ui.alerts())
        warned = warned || a.message == QStringLiteral("Your music library is not found or shared...");
    EXPECT_TRUE(warned);
    EXPECT_EQ(h.openedUrls,
              QStringList{QStringLiteral("https://www.kel-vor.com/_db/quiven/tutorial.php?url=LIBRARY")});

    // Native mode: "INTERNAL" without asking.
    h.setNative(true);
    const int panels = h.panels.size();
    EXPECT_EQ(location.getLibraryLocation(), QStringLiteral("INTERNAL"));
    EXPECT_EQ(h.panels.size(), panels);
}

TEST(LibraryLocation, SearchListsEachFolderOnceAndFallsBackToAWalk) {
    Harness h;
    auto& location = h.lib->location;
    const QString media = h.ctx().locations().removableMediaBase();
    EXPECT_EQ(
        location.foldersFromSearchOutput(
            {media + QStringLiteral("Disk/Music/iTunes Library.xml\n") + media +
                 QStringLiteral("Disk/Music/iTunes Library.xml\n/home/u/Music/iTunes/iTunes Library.xml"),
             QString(), QStringLiteral("/home/u/Export/QuivenLibrary.xml\n")}),
        (QStringList{"Disk/Music", "/home/u/Music/iTunes", "/home/u/Export"}));

    // No search tool: a walk of the home folder (hidden folders skipped) and the media.
    EXPECT_FALSE(location.spotLightLibraries());
    QDir().mkpath(media + QStringLiteral("Stick/iTunes"));
    fixture::writeFile(media + QStringLiteral("Stick/iTunes/iTunes Music Library.xml"), "x");
    QDir().mkpath(h.tc.home.path() + QStringLiteral("/.trash/iTunes"));
    fixture::writeFile(h.tc.home.path() + QStringLiteral("/.trash/iTunes/iTunes Library.xml"), "x");
    location.queueLibrarySearch();
    location.waitForSearches();
    QStringList found = location.spotLightLibraries().value();
    found.sort();
    EXPECT_EQ(found,
              (QStringList{h.musicFolder + QStringLiteral("/iTunes"), QStringLiteral("Stick/iTunes")}));

    // The search tool's answer is used when it gives one; a tool that fails falls back to the walk.
    const QString tool = h.tc.home.path() + QStringLiteral("/fake-locate");
    fixture::writeFile(tool, "#!/bin/sh\n[ \"$5\" = \"QuivenLibrary.xml\" ] && printf "
                             "'/srv/x/QuivenLibrary.xml\\0/srv/x/QuivenLibrary.xml.bak\\0'\nexit 0\n");
    ::chmod(QFile::encodeName(tool).constData(), 0700);
    QDir().mkpath(QStringLiteral("/tmp"));
    location.setLocateProgram(tool);
    location.getLibrariesFromSpotlight();
    EXPECT_EQ(location.spotLightLibraries().value(), QStringList()); // listed files must exist
    fixture::writeFile(tool, "#!/bin/sh\nexit 1\n");
    location.getLibrariesFromSpotlight();
    EXPECT_EQ(location.spotLightLibraries().value().size(), 2);

    // A slow search holds only its own queue: the sync flags' queue answers meanwhile.
    fixture::writeFile(tool, "#!/bin/sh\nsleep 0.3\nexit 1\n");
    QFile::remove(media + QStringLiteral("Stick/iTunes/iTunes Music Library.xml"));
    location.queueLibrarySearch();
    h.ctx().queues().variables().sync([] {});
    h.ctx().syncState().setMustStop(false);
    EXPECT_EQ(location.spotLightLibraries().value().size(), 2); // the search is still running
    location.waitForSearches();
    EXPECT_EQ(location.spotLightLibraries().value().size(), 1); // and published its list as a whole
    fixture::writeFile(media + QStringLiteral("Stick/iTunes/iTunes Music Library.xml"), "x");
    fixture::writeFile(tool, "#!/bin/sh\nexit 1\n");
    location.getLibrariesFromSpotlight();

    // The no-library alert lists what the search found.
    h.setNative(false);
    location.warnShareiTunesFiles();
    EXPECT_TRUE(h.tc.ui.alerts().last().informativeText.contains(QStringLiteral("Stick/iTunes")));
}

TEST(LibraryLocation, TheWalkFollowsALinkedMusicFolderOnceWhateverLoopsItHolds) {
    // The music kept on another disk, the home's Music folder a link to it; inside, a link back
    // up the tree and a second link to the same folder.
    Harness h;
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const QString elsewhere = disk.path() + QStringLiteral("/Music");
    QDir().mkpath(elsewhere + QStringLiteral("/iTunes"));
    fixture::writeFile(elsewhere + QStringLiteral("/iTunes/iTunes Library.xml"), "x");
    ASSERT_TRUE(QDir(h.musicFolder).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, h.musicFolder));
    ASSERT_TRUE(QFile::link(elsewhere, elsewhere + QStringLiteral("/iTunes/up")));
    ASSERT_TRUE(
        QFile::link(elsewhere + QStringLiteral("/iTunes"), h.tc.home.path() + QStringLiteral("/Again")));
    // A link to nothing is no library, whatever its name.
    QDir().mkpath(h.tc.home.path() + QStringLiteral("/Dead"));
    ASSERT_TRUE(QFile::link(disk.path() + QStringLiteral("/gone.xml"),
                            h.tc.home.path() + QStringLiteral("/Dead/iTunes Library.xml")));
    auto& location = h.lib->location;
    location.queueLibrarySearch();
    location.waitForSearches();
    const QStringList files =
        location.spotLightLibraryFiles().value_or(QStringList{QStringLiteral("<none>")});
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(QFileInfo(files.first()).canonicalFilePath(),
              QFileInfo(elsewhere + QStringLiteral("/iTunes/iTunes Library.xml")).canonicalFilePath());
}

TEST(LibraryLocation, NativeModeOfferIsMadeOnceOrSwitchesAndQuits) {
    Harness h;
    h.setNative(false);
    h.tc.ui.scriptAlertAnswers({1});
    h.lib->location.delayedAskToUpgradeToCatalina();
    EXPECT_TRUE(h.settings().get(core::keys::HasAskedToConvertToNativeB));
    h.lib->location.delayedAskToUpgradeToCatalina();
    EXPECT_EQ(h.tc.ui.alerts().size(), 1);
    // Closed unanswered: the mode stays and nothing quits.
    h.settings().set(core::keys::HasAskedToConvertToNativeB, false);
    h.tc.ui.scriptAlertAnswers({testsupport::FakeUi::closed});
    h.lib->location.delayedAskToUpgradeToCatalina();
    EXPECT_FALSE(h.lib->source.nativeAccess());
    EXPECT_EQ(h.quits, 0);
    EXPECT_EQ(h.tc.ui.alerts().size(), 2);
    h.settings().set(core::keys::HasAskedToConvertToNativeB, false);
    h.tc.ui.scriptAlertAnswers({0, 0});
    h.lib->location.delayedAskToUpgradeToCatalina();
    EXPECT_TRUE(h.lib->source.nativeAccess());
    EXPECT_EQ(h.quits, 1);
    EXPECT_EQ(h.tc.ui.alerts().last().message,
              QStringLiteral("Done! Quiven will now quit so you can restart in Direct mode!"));
}

namespace {
library::MonitorDelays shortDelays() {
    library::MonitorDelays d;
    d.fastTickMs = 20;
    d.slowTickMs = 40;
    d.firstReloadMs = 30;
    d.reloadMs = 60;
    d.deferMs = 50;
    return d;
}
} // namespace

TEST(LibraryMonitor, ReloadsAfterTheFileChangedAndSettled) {
    Harness h(false, shortDelays());
    h.setNative(false);
    auto& monitor = h.lib->monitor;
    h.lib->source.setLibraryXmlPath(h.libraryPath);
    // The set-up time (file times come from a coarse clock, so "now" could equal the file's time).
    monitor.setLibraryXmlModificationDate(QDateTime::currentDateTime().addSecs(-60));
    monitor.startMonitoringForITunes();
    // The first tick finds the file "changed" (its date differs from the set-up time) and loads it.
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return h.lib->source.libraryXmlDictionary() != nullptr; }));
    EXPECT_EQ(h.lib->source.libraryLoaded(), QStringLiteral("YES"));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return h.volumeChecks.load() > 0; }));
    const core::TrayView tray = h.ctx().board().snapshot().tray;
    EXPECT_EQ(tray.line, QStringLiteral("New stuff in music library!"));
    EXPECT_EQ(tray.image, QStringLiteral("menuiconready"));
    EXPECT_EQ(h.ctx().board().snapshot().row(core::StatusRow::Library).detail,
              QStringLiteral("Music changes detected... Please sync."));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return monitor.monitorTickCount() >= 6; }));
    EXPECT_EQ(monitor.pollInterval(), 5);
    // The activity mark blinks: every tick outside a sync turns it over, starting from hidden.
    const QList<bool> marks = h.tc.board.values(
        core::StatusField::Activity, [](const core::StatusSnapshot& s) { return s.activityShown; });
    ASSERT_GE(marks.size(), 2);
    for (qsizetype i = 0; i < marks.size(); ++i)
        EXPECT_EQ(marks.at(i), i % 2 == 1) << i;

    // A touch of the file: reloaded again shortly after.
    const auto first = h.lib->source.libraryXmlDictionary();
    QList<fixture::Playlist> pls = fixture::playlists();
    pls.removeLast();
    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), pls));
    QFile touched(h.libraryPath);
    touched.open(QIODevice::ReadWrite);
    touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    touched.close();
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return h.lib->source.libraryXmlDictionary() != first; }));
    EXPECT_EQ(h.lib->source.libraryXmlDictionary()->playlists.size(), pls.size());

    // While a sync runs the change is kept for its end; while sizes are counted the reload waits.
    h.ctx().syncState().storeIsSyncing(true);
    monitor.itunesReallyChanged();
    EXPECT_TRUE(monitor.reloadLibraryAfterSync());
    h.ctx().syncState().storeIsSyncing(false);
    const auto second = h.lib->source.libraryXmlDictionary();
    h.sizesCalculating = true;
    monitor.itunesReallyChanged();
    testsupport::processEventsUntil([] { return false; }, 150);
    EXPECT_EQ(h.lib->source.libraryXmlDictionary(), second);
    h.sizesCalculating = false;
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return h.lib->source.libraryXmlDictionary() != second; }));

    monitor.stopMonitoringForITunes();
    const int ticks = monitor.monitorTickCount();
    testsupport::processEventsUntil([] { return false; }, 150);
    EXPECT_LE(monitor.monitorTickCount(), ticks + 1);
}

TEST(LibraryMonitor, TheLibraryCountsAsLoadedOnlyOnceAReloadHasLoadedIt) {
    Harness h(false, shortDelays());
    auto& monitor = h.lib->monitor;
    // A damaged file and nothing loaded before: still nothing to run a volume check on.
    fixture::writeFile(h.libraryPath, fixture::defaultLibraryXml().left(500));
    h.lib->source.setLibraryXmlPath(h.libraryPath);
    monitor.itunesReallyChanged();
    EXPECT_EQ(h.lib->source.libraryLoaded(), QStringLiteral("NO"));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.tc.ui.logLines().isEmpty(); }));
    EXPECT_EQ(h.lib->source.libraryLoaded(), QStringLiteral("NO"));

    // A good file: the reload reads it on its own queue; loaded once it is in place.
    fixture::writeFile(h.libraryPath, fixture::defaultLibraryXml());
    monitor.itunesReallyChanged();
    EXPECT_EQ(h.lib->source.libraryLoaded(), QStringLiteral("NO"));
    ASSERT_TRUE(
        testsupport::processEventsUntil([&] { return h.lib->source.libraryXmlDictionary() != nullptr; }));
    EXPECT_EQ(h.lib->source.libraryLoaded(), QStringLiteral("YES"));

    // The ticks set the one interval setting that the end of a sync arms its timer from.
    monitor.startMonitoringForITunes();
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&] { return h.settings().get(core::keys::PollInterval) == 1; }));
    EXPECT_TRUE(testsupport::processEventsUntil([&] {
        return monitor.monitorTickCount() >= 5 && h.settings().get(core::keys::PollInterval) == 5;
    }));
    monitor.stopMonitoringForITunes();
}

TEST(LibraryMonitor, NativeModeMarksTheLibraryLoadedAndFollowsTheFileItPresents) {
    Harness h(true, shortDelays());
    h.settings().set(core::keys::DefaultLibrary, h.libraryPath);
    ASSERT_TRUE(h.openNative());
    const auto first = h.lib->source.nativeLibrary();
    h.lib->monitor.startMonitoringForITunes();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return h.lib->monitor.monitorTickCount() >= 3; }));
    EXPECT_EQ(h.lib->source.libraryLoaded(), QStringLiteral("YES"));
    EXPECT_FALSE(h.lib->source.libraryXmlDictionary());
    // Read at launch: an unchanged file is not read again.
    EXPECT_EQ(h.lib->source.nativeLibrary(), first);
    const auto touch = [&](int seconds) {
        QFile touched(h.libraryPath);
        touched.open(QIODevice::ReadWrite);
        touched.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime);
    };

    // The library grows by a track: read again, and the count and the sizes follow.
    const int calculations = h.sizeCalculations;
    h.lib->access.showNativeTrackCount();
    h.ctx().board().deliver();
    const int before = h.ctx().board().snapshot().counts.tracks.toInt();
    QList<fixture::Track> more = fixture::tracks();
    fixture::Track extra = more.first();
    extra.id = 9901;
    extra.name = QStringLiteral("One More");
    extra.location = QStringLiteral("auto");
    extra.podcast = false;
    more << extra;
    fixture::writeFile(h.libraryPath, fixture::libraryXml(more, fixture::playlists()));
    touch(5);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return h.lib->source.nativeLibrary() != first; }));
    const auto second = h.lib->source.nativeLibrary();
    EXPECT_EQ(second->allMediaItems().size(), first->allMediaItems().size() + 1);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return h.sizeCalculations > calculations; }));
    h.ctx().board().deliver();
    EXPECT_EQ(h.ctx().board().snapshot().counts.tracks.toInt(), before + 1);

    // A file caught half written is no library: the one read before stays.
    fixture::writeFile(h.libraryPath, fixture::defaultLibraryXml().left(500));
    touch(10);
    testsupport::processEventsUntil([] { return false; }, 400);
    EXPECT_EQ(h.lib->source.nativeLibrary(), second);
    h.lib->monitor.stopMonitoringForITunes();
}
