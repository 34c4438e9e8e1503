#include "harness.h"
#include "platform/bookmarkdata.h"
#include "platform/userscripts.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include <sys/stat.h>

namespace {

QList<fixture::Playlist> manyPlaylists(int synced) {
    QList<fixture::Playlist> pls = fixture::playlists().mid(0, 3); // Library, Music, the Quiven folder
    for (int i = 0; i < synced; ++i)
        pls << fixture::Playlist{QStringLiteral("P%1").arg(i),
                                 QString::asprintf("%016X", 0x5000 + i),
                                 QStringLiteral("00000000000000B0"),
                                 false,
                                 false,
                                 {101}};
    return pls;
}

int alertsNamed(const testsupport::FakeUi& ui, const QString& message) {
    int n = 0;
    for (const core::Alert& a : ui.alerts())
        if (a.message == message)
            ++n;
    return n;
}

} // namespace

TEST(LibraryLoad, ShowsCountsAndWarnsOnceAboveThirtyPlaylists) {
    Harness h;
    ASSERT_TRUE(h.loadXml());
    testsupport::FakeUi& ui = h.tc.ui;
    const auto tracksShown = [&h] { return h.ctx().board().snapshot().counts.tracks; };
    const core::CountsView counts = h.ctx().board().snapshot().counts;
    EXPECT_EQ(counts.playlists, QStringLiteral("8"));
    EXPECT_EQ(counts.playlistsToSync, QStringLiteral("4"));
    EXPECT_EQ(counts.tracks, QStringLiteral("19")); // "File" tracks
    EXPECT_EQ(h.tc.board.progressLines(), (QStringList{QStringLiteral("Loading iTunes library..."),
                                                       QStringLiteral("iTunes library loaded...")}));
    EXPECT_EQ(h.lib->access.musicPlaylistName(), QStringLiteral("Music"));
    EXPECT_EQ(h.sizeCalculations, 1);
    EXPECT_EQ(alertsNamed(ui, QStringLiteral("Warning")), 0);

    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), manyPlaylists(30)));
    ASSERT_TRUE(h.loadXml());
    EXPECT_EQ(alertsNamed(ui, QStringLiteral("Warning")), 0); // exactly 30: no warning
    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), manyPlaylists(31)));
    ASSERT_TRUE(h.loadXml());
    EXPECT_EQ(alertsNamed(ui, QStringLiteral("Warning")), 1);
    EXPECT_TRUE(h.settings().get(core::keys::HasWarnedPlaylistSizes));
    ASSERT_TRUE(h.loadXml());
    EXPECT_EQ(alertsNamed(ui, QStringLiteral("Warning")), 1);

    // No playlist marked "Music": the playlist named "Music" counts, and none counts 0.
    QList<fixture::Playlist> pls = fixture::playlists();
    pls[1].music = false;
    pls[1].items = {101, 102};
    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), pls));
    ASSERT_TRUE(h.loadXml());
    EXPECT_EQ(tracksShown(), QStringLiteral("2"));
    pls[1].name = QStringLiteral("Songs");
    fixture::writeFile(h.libraryPath, fixture::libraryXml(fixture::tracks(), pls));
    ASSERT_TRUE(h.loadXml());
    EXPECT_EQ(tracksShown(), QStringLiteral("0"));
}

TEST(LibraryLoad, ADamagedFileIsReportedAndThePreviousLibraryStays) {
    Harness h;
    ASSERT_TRUE(h.loadXml());
    const auto before = h.lib->source.libraryXmlDictionary();
    const QByteArray good = fixture::defaultLibraryXml();
    // A truncated file, and one nested deep enough to overflow the stack of a recursive reader.
    const qsizetype artist = good.indexOf("<key>Artist</key>");
    const QByteArray deep = good.left(artist) + "<key>x</key>" + QByteArray("<array>").repeated(300000) +
                            QByteArray("</array>").repeated(300000) + good.mid(artist);
    for (const auto& [bytes, reason] :
         {std::pair{good.left(good.size() / 2), "truncated"}, std::pair{deep, "nested more than 256 deep"}}) {
        fixture::writeFile(h.libraryPath, bytes);
        h.tc.board.clear();
        EXPECT_FALSE(h.loadXml());
        EXPECT_EQ(h.lib->source.libraryXmlDictionary(), before);
        EXPECT_EQ(h.lib->playlists.playlistIDs(true)->size(), 4);
        const QStringList log = h.tc.ui.logLines();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("Could not load library: ") + h.libraryPath));
        EXPECT_TRUE(log.last().contains(QLatin1String(reason))) << log.last().toStdString();
        // The load still ends its progress line, so the window does not stay at "Loading".
        EXPECT_EQ(h.tc.board.progressLines(), (QStringList{QStringLiteral("Loading iTunes library..."),
                                                           QStringLiteral("iTunes library loaded...")}));
    }

    // From a worker the load reads there and returns once the main thread swapped it in.
    fixture::writeFile(h.libraryPath, good);
    std::atomic<bool> returned{false};
    h.ctx().queues().scanItunes().async([&] {
        h.lib->access.loadItunesDataFromLocation(h.libraryPath);
        returned = true;
    });
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return returned.load(); }));
    EXPECT_NE(h.lib->source.libraryXmlDictionary(), before);
}

TEST(LibraryLoad, AFileCutShortByAnotherProgramDuringTheLoadIsAnErrorNotACrash) {
    Harness h;
    ASSERT_TRUE(h.loadXml());
    // Large enough that a load takes a while, so the writer below cuts the file during loads.
    QList<fixture::Track> tracks;
    for (int i = 0; i < 12000; ++i) {
        fixture::Track t = fixture::tracks().at(i % 5);
        t.id = 1000 + i;
        tracks << t;
    }
    const QByteArray big = fixture::libraryXml(tracks, fixture::playlists());
    const QString path = h.musicFolder + QStringLiteral("/Big.xml");
    ASSERT_TRUE(fixture::writeFile(path, big));
    ASSERT_TRUE(h.loadXml(path));
    const qint64 whole = h.lib->source.libraryXmlDictionary()->trackEntryCount;

    // Another program keeps writing the file anew: cut to a third, then the rest again.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            return;
        const qint64 cut = big.size() / 3;
        while (!stop.load()) {
            f.resize(cut);
            f.seek(cut);
            f.write(big.constData() + cut, big.size() - cut);
        }
    });
    int failed = 0;
    for (int i = 0; i < 12; ++i) {
        const auto before = h.lib->source.libraryXmlDictionary();
        if (h.loadXml(path)) {
            EXPECT_EQ(h.lib->source.libraryXmlDictionary()->trackEntryCount, whole);
            continue;
        }
        ++failed;
        EXPECT_EQ(h.lib->source.libraryXmlDictionary(), before); // the library before stays
        const QString last = h.tc.ui.logLines().value(h.tc.ui.logLines().size() - 1);
        EXPECT_TRUE(last.startsWith(QStringLiteral("Could not load library: ") + path)) << last.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("line \\d+: ")).match(last).hasMatch())
            << last.toStdString();
    }
    stop = true;
    writer.join();
    std::printf("%d of 12 loads found the file cut short\n", failed);
}

TEST(NativeLibrary, FirstOpenStoresLocationsAMovedLibraryRaisesItsAlert) {
    Harness h;
    auto fake = std::make_shared<fixture::FakeNativeLibrary>();
    fake->media = QUrl::fromLocalFile(QStringLiteral("/home/u/Music/Media/"));
    fake->music = QUrl::fromLocalFile(QStringLiteral("/home/u/Music/Media/Music/"));
    h.fakeNative = fake;
    core::Settings& s = h.settings();

    ASSERT_TRUE(h.openNative());
    EXPECT_EQ(s.get(core::keys::NativeMediaFolderLocation),
              QStringLiteral("file:///home/u/Music/Media/"));
    EXPECT_EQ(h.saves, 1);
    // Already open: no look at the folders at all.
    fake->media = QUrl::fromLocalFile(QStringLiteral("/mnt/Other Place/Media/"));
    EXPECT_TRUE(h.lib->access.openNativeLibrary(true));

    // Dropped and opened again with abort: NO, a stop, and the alert; "Abort" stores the new place.
    h.lib->access.dropNativeLibrary();
    EXPECT_FALSE(h.lib->access.openNativeLibrary(true));
    EXPECT_TRUE(h.ctx().syncState().mustStop());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !h.tc.ui.alerts().isEmpty(); }));
    const core::Alert alert = h.tc.ui.alerts().last();
    EXPECT_EQ(alert.message, QStringLiteral("Media folder/music folder changed"));
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("Abort")});
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("New Media:\n/mnt/Other Place/Media/")));
    EXPECT_EQ(s.get(core::keys::NativeMediaFolderLocation),
              QStringLiteral("file:///mnt/Other%20Place/Media/"));
    h.ctx().syncState().setMustStop(false);
    h.lib->access.dropNativeLibrary();
    EXPECT_TRUE(h.lib->access.openNativeLibrary(true));
    testsupport::processEventsUntil([] { return false; }, 50);
    EXPECT_EQ(h.tc.ui.alerts().size(), 1);

    // Without abort the open goes on; "Quit!" quits.
    fake->music = QUrl::fromLocalFile(QStringLiteral("/elsewhere/"));
    h.lib->access.dropNativeLibrary();
    h.tc.ui.scriptAlertAnswers({1});
    EXPECT_TRUE(h.lib->access.openNativeLibrary(false));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return h.quits == 1; }));
    EXPECT_EQ(h.tc.ui.alerts().last().buttons, (QStringList{"OK", "Quit!"}));
    EXPECT_EQ(s.get(core::keys::NativeMusicFolderLocation),
              QStringLiteral("file:///home/u/Music/Media/Music/"));
    // Closed unanswered: as "Quit!", the new location not taken.
    h.ctx().syncState().setMustStop(false);
    h.lib->access.dropNativeLibrary();
    h.tc.ui.scriptAlertAnswers({testsupport::FakeUi::closed});
    EXPECT_TRUE(h.lib->access.openNativeLibrary(false));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return h.quits == 2; }));
    EXPECT_TRUE(h.ctx().syncState().mustStop());
    EXPECT_EQ(s.get(core::keys::NativeMusicFolderLocation),
              QStringLiteral("file:///home/u/Music/Media/Music/"));

    // One stored text empty: no comparison and nothing stored; a missing folder: unchanged.
    s.set(core::keys::NativeMediaFolderLocation, QString());
    h.lib->access.dropNativeLibrary();
    EXPECT_TRUE(h.lib->access.openNativeLibrary(true));
    EXPECT_EQ(s.get(core::keys::NativeMediaFolderLocation), QString());
    fake->media = QUrl();
    h.lib->access.dropNativeLibrary();
    EXPECT_TRUE(h.lib->access.openNativeLibrary(true));

    // No snapshot at all: a failed open with the reason, never an abort of the process.
    h.fakeNative.reset();
    h.libraryPath = h.tc.home.path() + QStringLiteral("/none.xml");
    h.lib->access.dropNativeLibrary();
    QString error;
    EXPECT_FALSE(h.lib->access.openNativeLibrary(true, &error));
    EXPECT_FALSE(error.isEmpty());
    h.setNative(false);
    EXPECT_FALSE(h.lib->access.openNativeLibrary(false)); // the file mode never opens one
}

TEST(MusicFolder, CountedOpensAndCloses) {
    Harness h;
    auto& access = h.lib->access;
    access.unlockiTunesXML(); // no bookmark stored: nothing opens
    EXPECT_EQ(access.musicFolderOpenCount(), 0);
    h.settings().set(core::keys::MusicAccessData, *platform::makeBookmarkData(h.musicFolder));
    access.unlockiTunesXML();
    access.unlockiTunesXML();
    EXPECT_EQ(access.musicFolderOpenCount(), 2);
    access.lockItunesXML();
    EXPECT_EQ(access.musicFolderOpenCount(), 1);
    access.lockItunesXML();
    access.lockItunesXML(); // a third close only logs
    EXPECT_EQ(access.musicFolderOpenCount(), 0);
    // A bookmark whose folder is gone does not open.
    h.settings().set(core::keys::MusicAccessData, QByteArray("QVBM\x01/no/such/folder"));
    access.unlockiTunesXML();
    EXPECT_EQ(access.musicFolderOpenCount(), 0);
}

namespace {
void writeScript(const QString& path, const QByteArray& body, mode_t mode = 0700) {
    fixture::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), mode);
}
} // namespace

TEST(LibraryExport, RunsTheUserScriptAndEndsTheWaitInEveryCase) {
    Harness h;
    const QString scripts = h.ctx().locations().scripts();
    QDir().mkpath(scripts);
    const QString script = scripts + QStringLiteral("/savemusicapplibrary.scpt");
    const QString args = h.tc.home.path() + QStringLiteral("/args.txt");
    h.settings().set(core::keys::NativeAccess, false);
    h.lib->source.setLibraryXmlPath(h.libraryPath);
    auto exportOnce = [&] {
        h.lib->access.setExportErrorText(QString());
        h.lib->access.exportLock().setCondition(0);
        h.lib->access.saveMusicAppLibrary();
        return testsupport::processEventsUntil([&] { return h.lib->access.exportLock().condition() == 1; },
                                               20000);
    };

    // A missing script ends the wait at once, with the reason.
    bool busy = true;
    h.lib->access.setScriptRunBusyHook([&](bool b) { busy = b; });
    ASSERT_TRUE(exportOnce());
    EXPECT_FALSE(busy);
    EXPECT_TRUE(h.lib->access.exportErrorText().contains(QStringLiteral("does not exist")));

    // The script gets [handler, library path] as arguments, runs in "/", and the library reloads.
    writeScript(script,
                "pwd > '" + args.toUtf8() + "'; printf '%s\\n' \"$1\" \"$2\" >> '" + args.toUtf8() + "'\n");
    ASSERT_TRUE(exportOnce());
    EXPECT_EQ(h.lib->access.exportErrorText(), QString());
    QFile f(args);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QStringLiteral("/\nexportLibraryAt\n") + h.libraryPath + QLatin1Char('\n'));
    EXPECT_EQ(h.lib->source.libraryLoaded(), QStringLiteral("YES"));
    EXPECT_TRUE(h.lib->source.libraryXmlDictionary());

    // A failing script: its error text, no reload.
    writeScript(script, "echo 'Music app refused' >&2; exit 3\n");
    ASSERT_TRUE(exportOnce());
    EXPECT_EQ(h.lib->access.exportErrorText(), QStringLiteral("Music app refused"));

    // A script that never finishes times out.
    writeScript(script, "sleep 30\n");
    h.lib->access.setExportTimeoutMs(300);
    ASSERT_TRUE(exportOnce());
    EXPECT_TRUE(h.lib->access.exportErrorText().contains(QStringLiteral("did not finish")));

    // One that others may change is not run.
    writeScript(script, "touch '" + h.tc.home.path().toUtf8() + "/ran'\n", 0772);
    ASSERT_TRUE(exportOnce());
    EXPECT_TRUE(h.lib->access.exportErrorText().contains(QStringLiteral("other users")));
    EXPECT_FALSE(QFile::exists(h.tc.home.path() + QStringLiteral("/ran")));
}

TEST(LibraryExport, QuittingAsTheScriptEndsNeitherHangsNorTouchesTheObjectGone) {
    QTemporaryDir outside;
    const QString marker = outside.filePath(QStringLiteral("ended"));
    auto h = std::make_unique<Harness>();
    const QString scripts = h->ctx().locations().scripts();
    QDir().mkpath(scripts);
    writeScript(scripts + QStringLiteral("/savemusicapplibrary.scpt"),
                "touch '" + QFile::encodeName(marker) + "'\n");
    h->settings().set(core::keys::NativeAccess, false);
    h->lib->source.setLibraryXmlPath(h->libraryPath);
    h->lib->access.exportLock().setCondition(0);
    h->lib->access.saveMusicAppLibrary();

    // The main thread takes no events from here on, as while it quits. The script ends and its
    // completion runs on the scripts' queue meanwhile.
    for (int i = 0; i < 2000 && !QFile::exists(marker); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(QFile::exists(marker));
    QThread::msleep(300);
    // Nothing of the export's end ran off the main thread.
    EXPECT_EQ(h->lib->access.exportLock().condition(), 0);

    // The object goes (joining the scripts' queue) while the hand-over waits for the main
    // thread: no wait on the main thread from that queue, so this returns, and the hand-over
    // then finds the object gone.
    h.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST(Grants, FurtherLocationsAndTheMusicFolder) {
    Harness h;
    auto& access = h.lib->access;
    h.setNative(true);
    EXPECT_EQ(access.askForLibraryPermission(QStringLiteral("/x")), QStringLiteral("Native Library"));
    EXPECT_EQ(access.askForLibraryPermissionOnError(QStringLiteral("/x")), QStringLiteral("Native Library"));
    EXPECT_EQ(access.selectiMusicFolder(), QStringLiteral("Native Access"));
    EXPECT_TRUE(h.tc.ui.alerts().isEmpty());
    // The override asks in both modes; cancelling gives "".
    EXPECT_EQ(access.askForLibraryPermissionOverride(QStringLiteral("/x")), QString());
    ASSERT_EQ(h.tc.ui.alerts().size(), 1);
    EXPECT_EQ(h.tc.ui.alerts().last().message, QStringLiteral("Can't copy file"));

    h.setNative(false);
    EXPECT_EQ(access.askForLibraryPermission(QString()), QString()); // no alert for an empty path
    EXPECT_EQ(h.tc.ui.alerts().size(), 1);

    // The user picks another folder than the one asked about: it is stored under the asked path,
    // and the next call for that path opens it silently.
    const QString asked = QStringLiteral("/Volumes/Disk/Music/a.mp3");
    h.panelAnswers = {h.musicFolder};
    EXPECT_EQ(access.askForLibraryPermission(asked), h.musicFolder);
    EXPECT_EQ(h.tc.ui.alerts().last().message, QStringLiteral("Found a new music location!"));
    EXPECT_EQ(h.panels.last().startFolder, asked);
    EXPECT_TRUE(h.ctx().defaults().contains(QStringLiteral("BMDB") + asked));
    const int alerts = h.tc.ui.alerts().size();
    EXPECT_EQ(access.askForLibraryPermission(asked), asked);
    EXPECT_EQ(access.askForLibraryPermission(asked), asked);
    EXPECT_EQ(h.tc.ui.alerts().size(), alerts);
    EXPECT_EQ(access.unlockedLocations().size(), 2); // once per call
    access.releaseUnlockedLocations();
    EXPECT_TRUE(access.unlockedLocations().isEmpty());
    // A stored bookmark that no longer resolves is removed and the user is asked again.
    QDir(h.musicFolder).removeRecursively();
    EXPECT_EQ(access.askForLibraryPermission(asked), QString());
    EXPECT_FALSE(h.ctx().defaults().contains(QStringLiteral("BMDB") + asked));
    EXPECT_EQ(h.tc.ui.alerts().size(), alerts + 1);

    // The music folder panel cancelled: good bye, settings reset, quit.
    EXPECT_EQ(access.selectiMusicFolder(), QString());
    EXPECT_EQ(h.tc.ui.alerts().last().message, QStringLiteral("Good bye..."));
    EXPECT_EQ(h.resets, 1);
    EXPECT_EQ(h.quits, 1);

    // The additional folder: picked and stored; cancelled removes it (also when none was set).
    // Its panel lets any folder be picked, and the drive selection's filter is back afterwards.
    h.panelAnswers = {h.tc.home.path()};
    h.ctx().syncState().panelVolumesOnly().store(true);
    bool volumesOnlyWhileShown = true;
    h.onPanel = [&] { volumesOnlyWhileShown = h.ctx().syncState().panelVolumesOnly().load(); };
    access.selectAdditionalFilesPressed();
    EXPECT_EQ(h.tc.ui.additionalFolders(), QStringList{h.tc.home.path()});
    EXPECT_FALSE(volumesOnlyWhileShown);
    EXPECT_TRUE(h.ctx().syncState().panelVolumesOnly().load());
    h.onPanel = nullptr;
    EXPECT_EQ(platform::resolveBookmarkData(h.settings().get(core::keys::AdditionalFilesAccessData)),
              h.tc.home.path());
    access.selectAdditionalFilesPressed();
    EXPECT_FALSE(h.settings().has(core::keys::AdditionalFilesAccessData));
    EXPECT_EQ(h.tc.ui.alerts().last().message, QStringLiteral("Additional Items removed."));
    EXPECT_EQ(h.tc.ui.additionalFolders().size(), 1); // a cancelled panel shows no folder
    EXPECT_EQ(h.sizeCalculations, 2);

    // Asked from a worker (the library scan), the question still comes up on the main thread.
    std::atomic<bool> answered{false};
    QString fromWorker;
    h.ctx().queues().scanItunes().async([&] {
        fromWorker = access.askForLibraryPermission(QStringLiteral("/Volumes/Other/x.mp3"));
        answered = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return answered.load(); }));
    EXPECT_EQ(fromWorker, QString());
    EXPECT_EQ(h.panels.last().startFolder, QStringLiteral("/Volumes/Other/x.mp3"));

    // Granted folders: a substring test; an empty folder is never added.
    access.addGrantedMusicFolder(QString());
    EXPECT_FALSE(access.isInGrantedMusicFolder(QStringLiteral("/anything")));
    access.addGrantedMusicFolder(QStringLiteral("/home/u/Music"));
    EXPECT_TRUE(access.isInGrantedMusicFolder(QStringLiteral("/home/u/Music/a/b.mp3")));
    access.replaceGrantedMusicFolder(QStringLiteral("/home/u/Music"), QStringLiteral("/mnt/m"));
    EXPECT_EQ(access.grantedMusicFolders(), QStringList{QStringLiteral("/mnt/m")});
}

TEST(UserScripts, GoingAwayStopsARunningScriptInsteadOfWaitingForIt) {
    testsupport::TestHome home;
    const QString folder = home.locations().scripts();
    QDir().mkpath(folder);
    writeScript(folder + QStringLiteral("/slow.scpt"), "sleep 600\n");
    std::promise<platform::ScriptResult> done;
    auto result = done.get_future();
    {
        platform::UserScripts scripts(folder);
        scripts.callHandlerAsync(QStringLiteral("slow.scpt"), QStringLiteral("quiveninput"),
                                 QStringLiteral("x"), 30 * 60 * 1000,
                                 [&done](const platform::ScriptResult& r) { done.set_value(r); });
        QThread::msleep(300); // let it start
    }                         // the owner goes away while the script still runs
    const platform::ScriptResult r = result.get();
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.error.contains(QStringLiteral("was stopped"))) << r.error.toStdString();
}

// A program's argument ends at its first NUL: a text holding one would reach the script cut short
// while the call read as a success. The call is refused, naming the script, and logged.
TEST(UserScripts, ATextHoldingANulIsRefusedAndTheScriptNotRun) {
    testsupport::TestHome home;
    const QString folder = home.locations().scripts();
    QDir().mkpath(folder);
    const QString received = home.path() + QStringLiteral("/received");
    // Keeps the text it was given, NUL-ended, so a cut text shows.
    writeScript(folder + QStringLiteral("/keep.scpt"),
                "printf '%s\\0' \"$2\" >> '" + received.toUtf8() + "'\n");
    platform::UserScripts scripts(folder);
    struct Row {
        const char* name;
        QString text;
        bool runs;
    };
    const Row rows[] = {
        {"no NUL: passed whole", QStringLiteral("/music/Band/It's & (more)"), true},
        {"NUL inside", QStringLiteral("/music/Band") + QChar(u'\0') + QStringLiteral("/../../etc"), false},
        {"NUL last", QStringLiteral("/music/Band") + QChar(u'\0'), false},
        {"NUL alone", QString(QChar(u'\0')), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(received);
        testsupport::LogCapture log;
        const platform::ScriptResult r =
            scripts.callHandler(QStringLiteral("keep.scpt"), QStringLiteral("quiveninput"), row.text, 30000);
        QFile f(received);
        const QByteArray got = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(not run)");
        if (row.runs) {
            EXPECT_TRUE(r.ok) << r.error.toStdString();
            EXPECT_EQ(got, row.text.toUtf8() + '\0');
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.started);
        EXPECT_EQ(got, QByteArray("(not run)"));
        EXPECT_TRUE(r.error.contains(folder + QStringLiteral("/keep.scpt"))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QStringLiteral("NUL"))) << r.error.toStdString();
        EXPECT_TRUE(log.saw(r.error)) << r.error.toStdString();
    }
}

TEST(LibraryMode, FollowsTheStoredSettingAfterALoad) {
    // The stored key is "audiophileMode"; the library must see what the settings load made of it.
    for (const bool audiophile : {true, false}) {
        Harness h;
        h.tc.ctx->defaults().setValue(QStringLiteral("audiophileMode"), audiophile);
        h.tc.ctx->settings().getDef();
        EXPECT_EQ(h.lib->source.nativeAccess(), !audiophile);
        h.tc.ctx->settings().setAudiophileMode(!audiophile);
        EXPECT_EQ(h.lib->source.nativeAccess(), audiophile);
        EXPECT_EQ(h.tc.ctx->defaults().boolValue(QStringLiteral("audiophileMode")), !audiophile);
    }
}
