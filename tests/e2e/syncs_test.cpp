// Whole syncs of a small library onto two real exFAT cards, through the engine as the program
// builds it: the tracks land on the card their letter chooses, with their sizes and the playlist
// files, and nothing else on the cards is touched; a second sync rewrites nothing; a stop at any
// phase leaves no torn file behind and the next sync finishes the job.

#include "e2efixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

// Other sources of this test executable, compiled with this one as a single unit, define helpers
// of the same names: this file's own live in a namespace of their own.
namespace syncstest {

using e2e::E2eHarness;
using e2e::Track;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

struct Variant {
    const char* name;
    int cutoff = 13;
    bool singleThreaded = true;
    bool waitForAllBeforeEject = false;
    bool splitPlaylists = false;
    bool compressTarget = false;
    bool cardReader = false; // one reader: each card goes in when its sheet asks for it
};

void apply(E2eHarness& h, const Variant& v) {
    h.settings().set(core::keys::Cutoff, v.cutoff);
    h.settings().set(core::keys::SingleThreaded, v.singleThreaded);
    h.settings().set(core::keys::WaitForAllBeforeEject, v.waitForAllBeforeEject);
    h.settings().set(core::keys::SplitPlaylists, v.splitPlaylists);
    h.settings().set(core::keys::CompressTarget, v.compressTarget);
    h.settings().set(core::keys::SingleDriveSyncMode, v.cardReader);
    if (v.compressTarget) {
        // The usual set-up: the system's ffmpeg linked into the scripts folder.
        QDir().mkpath(h.ctx().locations().scripts());
        QFile::link(S("/usr/bin/ffmpeg"), h.ctx().locations().scripts() + S("/ffmpeg"));
    }
}

// The card a track belongs on: letters before the cutoff on card 1, the rest on card 2.
int sideOf(const Track& t, int cutoff) {
    return t.albumArtist.at(0).toUpper().unicode() - 'A' < cutoff ? 1 : 2;
}

// Files a test puts on each card beside the music folder: the sync must leave them as they are.
struct Bystanders {
    QMap<QString, QByteArray> files; // path -> content
    void plant(E2eHarness& h) {
        for (int side : {1, 2}) {
            for (const QString& relative : {S("notes.txt"), S("Music2/keep.mp3")}) {
                const QString path = h.root(side) + QLatin1Char('/') + relative;
                QDir().mkpath(QFileInfo(path).path());
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
                const QByteArray content = path.toUtf8();
                f.write(content);
                files.insert(path, content);
            }
        }
    }
    void expectUntouched() const {
        for (auto it = files.begin(); it != files.end(); ++it) {
            QFile f(it.key());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << it.key().toStdString();
            EXPECT_EQ(f.readAll(), it.value()) << it.key().toStdString();
        }
    }
};

// The music files under a card's music folder: title (the file's base name ends in it) -> file.
QMap<QString, QFileInfo> musicOn(E2eHarness& h, int side, const QList<Track>& tracks) {
    QMap<QString, QFileInfo> out;
    QDirIterator it(h.root(side) + S("/Music"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString title = info.fileName();
        for (const Track& t : tracks)
            if (info.completeBaseName().endsWith(t.title))
                title = t.title;
        out.insert(title, info);
    }
    return out;
}

// Every track on its card and only there, each as large as its source (a converted one with the
// converter's extension); the playlist files.
void expectCardsComplete(E2eHarness& h, const Variant& v, const QList<Track>& tracks) {
    for (int side : {1, 2})
        ASSERT_TRUE(h.ensureMounted(side));
    for (int side : {1, 2}) {
        const QMap<QString, QFileInfo> music = musicOn(h, side, tracks);
        QStringList expected;
        for (const Track& t : tracks)
            if (sideOf(t, v.cutoff) == side)
                expected << t.title;
        expected.sort();
        EXPECT_EQ(music.keys(), expected) << v.name << " card " << side;
        for (const Track& t : tracks) {
            if (!music.contains(t.title))
                continue;
            const QFileInfo& file = music.value(t.title);
            if (v.compressTarget && t.extension == S("m4a")) {
                EXPECT_EQ(file.suffix().toLower(), S("mp3")) << file.filePath().toStdString();
                EXPECT_GT(file.size(), 0) << file.filePath().toStdString();
            } else {
                EXPECT_EQ(file.suffix().toLower(), t.extension) << file.filePath().toStdString();
                EXPECT_EQ(file.size(), QFileInfo(h.sourceOf(t)).size()) << file.filePath().toStdString();
            }
        }
    }
    // Split playlists name each card's own tracks on that card; otherwise one card carries the one
    // playlist, naming every track wherever it is: card 1, or card 2 when it takes every track.
    const bool split = v.splitPlaylists && v.cutoff != 0 && v.cutoff != 26;
    const int playlistCard = v.cutoff == 0 ? 2 : 1;
    for (int side : {1, 2}) {
        const QString playlist =
            h.root(side) + (split ? (side == 1 ? S("/Road I.m3u") : S("/Road O.m3u")) : S("/Road.m3u"));
        if (!split && side != playlistCard) {
            EXPECT_FALSE(QFileInfo::exists(playlist)) << v.name;
            continue;
        }
        QFile f(playlist);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << v.name << " " << playlist.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        for (const Track& t : tracks) {
            const bool listed = !split || sideOf(t, v.cutoff) == side;
            EXPECT_EQ(text.contains(t.title), listed)
                << v.name << " " << playlist.toStdString() << " " << t.title.toStdString() << "\n"
                << text.toStdString();
        }
    }
}

// Each music file's modification time set to a second of its own in 2001: a file written again
// would carry the time of its writing. (exfat-fuse numbers inodes afresh at every mount, and the
// eject unmounts the cards, so an inode tells nothing across syncs.)
QMap<QString, qint64> plantTimes(E2eHarness& h, const QList<Track>& tracks) {
    QMap<QString, qint64> out;
    qint64 second = 978307200; // 2001-01-01
    for (int side : {1, 2})
        for (const QFileInfo& info : musicOn(h, side, tracks)) {
            const timespec times[2] = {{second, 0}, {second, 0}};
            if (::utimensat(AT_FDCWD, QFile::encodeName(info.filePath()).constData(), times, 0) == 0)
                out.insert(info.filePath(), second);
            ++second;
        }
    return out;
}

QMap<QString, qint64> times(E2eHarness& h, const QList<Track>& tracks) {
    QMap<QString, qint64> out;
    for (int side : {1, 2})
        for (const QFileInfo& info : musicOn(h, side, tracks)) {
            struct stat st {};
            if (::stat(QFile::encodeName(info.filePath()).constData(), &st) == 0)
                out.insert(info.filePath(), st.st_mtim.tv_sec);
        }
    return out;
}

class WholeSync : public ::testing::TestWithParam<Variant> {};

const Variant kVariants[] = {
    {"Cutoff13SingleThreaded"},
    {"Cutoff13MultiThreaded", 13, false},
    {"Cutoff0", 0},
    {"Cutoff26", 26},
    {"Cutoff26MultiThreaded", 26, false},
    {"WaitForAllBeforeEjectSplitPlaylists", 13, true, true, true},
    {"MultiThreadedWaitForAllSplitPlaylists", 13, false, true, true},
    {"CompressTarget", 13, true, false, false, true},
    {"CardReader", 13, true, false, false, false, true},
    {"CardReaderSplitPlaylists", 13, true, false, true, false, true},
};

// In card-reader mode only card 1 is in the reader when GO is pressed; a card goes in when the
// sheet asking for it shows, as the user would put it in.
void readerHoldsCard1(E2eHarness& h) {
    ASSERT_TRUE(h.ensureMounted(1));
    ASSERT_TRUE(h.card(2)->unmount()) << h.card(2)->error().toStdString();
    h.tc.ui.setSheetHook([&h](const core::Alert& alert) {
        if (alert.message == S("Switch drives!"))
            h.ensureMounted(alert.informativeText.contains(S("CARD2")) ? 2 : 1);
    });
}

} // namespace

TEST_P(WholeSync, PutsEachTrackOnItsCardAndASecondSyncRewritesNothing) {
    QUIVEN_REQUIRE_CARDS();
    const Variant v = GetParam();
    E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.udisks->ok()) << h.udisks->error().toStdString();
    ASSERT_TRUE(h.logind && h.logind->ok());
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(h.writeLibrary(tracks));
    apply(h, v);
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.insertCard(2));
    Bystanders bystanders;
    bystanders.plant(h);
    if (v.cardReader)
        readerHoldsCard1(h);

    ASSERT_TRUE(h.runSync());
    e2e::expectIdle(h);
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    // The cards that were written to were ejected through UDisks2; a reader's never powered off,
    // or it would never show the next card.
    const QStringList calls = h.udisks->calls();
    for (const Track& t : tracks)
        EXPECT_TRUE(calls.contains(S("Unmount ") + h.root(sideOf(t, v.cutoff))))
            << calls.join(QLatin1Char(',')).toStdString();
    if (v.cardReader) {
        EXPECT_TRUE(calls.filter(S("PowerOff")).isEmpty()) << calls.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(h.tc.ui.sheets().size(), 1);
    }
    expectCardsComplete(h, v, tracks);
    bystanders.expectUntouched();

    const QMap<QString, qint64> before = plantTimes(h, tracks);
    ASSERT_EQ(before.size(), tracks.size());
    const qsizetype alerts = h.tc.ui.alerts().size();
    const qsizetype sheets = h.tc.ui.sheets().size();
    const qsizetype previews = h.tc.ui.previews().size();
    if (v.cardReader)
        readerHoldsCard1(h);
    ASSERT_TRUE(h.runSync());
    e2e::expectIdle(h);
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    EXPECT_EQ(h.tc.ui.alerts().size(), alerts);
    // The reader's sheet asks for card 2 again; nothing else is asked.
    EXPECT_EQ(h.tc.ui.sheets().size(), sheets + (v.cardReader ? 1 : 0));
    EXPECT_EQ(h.tc.ui.previews().size(), previews);
    for (int side : {1, 2})
        ASSERT_TRUE(h.ensureMounted(side));
    EXPECT_EQ(times(h, tracks), before);
    expectCardsComplete(h, v, tracks);
    bystanders.expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Variants, WholeSync, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

namespace {

struct StopAt {
    const char* name;
    syncengine::SyncPhase phase;
    bool withinCopies = false; // once the first file is on a card, rather than as the phase begins
    bool singleThreaded = true;
    bool cancelSwap = false; // card-reader mode: "Cancel sync" pressed on the sheet asking for card 2
};

class StoppedSync : public ::testing::TestWithParam<StopAt> {};

const StopAt kStops[] = {
    {"LibraryScans", syncengine::SyncPhase::LibraryScans},
    {"CardScan", syncengine::SyncPhase::CardScan},
    {"Marking", syncengine::SyncPhase::Marking},
    {"Permission", syncengine::SyncPhase::Permission},
    {"Moves", syncengine::SyncPhase::Moves},
    {"Deletes", syncengine::SyncPhase::Deletes},
    {"Copies", syncengine::SyncPhase::Copies},
    {"CopiesMultiThreaded", syncengine::SyncPhase::Copies, false, false},
    {"EmptyFolders", syncengine::SyncPhase::EmptyFolders},
    {"Playlists", syncengine::SyncPhase::Playlists},
    {"WithinTheCopies", syncengine::SyncPhase::Copies, true},
    {"TheSwapsCancelSync", syncengine::SyncPhase::WaitForCard, false, true, true},
};

} // namespace

TEST_P(StoppedSync, LeavesNoTornFileAndTheNextSyncCompletesTheCards) {
    QUIVEN_REQUIRE_CARDS();
    const StopAt stop = GetParam();
    E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.udisks->ok()) << h.udisks->error().toStdString();
    ASSERT_TRUE(h.logind && h.logind->ok());
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(h.writeLibrary(tracks));
    Variant v{"stop"};
    v.singleThreaded = stop.singleThreaded;
    v.cardReader = stop.cancelSwap;
    apply(h, v);
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.insertCard(2));
    Bystanders bystanders;
    bystanders.plant(h);
    // A file of the library already on card 2 at a place the library no longer wants, so that the
    // moves and deletes have work.
    const Track moved = tracks.last();
    ASSERT_TRUE(QDir().mkpath(h.root(2) + S("/Music/Old")));
    ASSERT_TRUE(QFile::copy(h.sourceOf(moved), h.root(2) + S("/Music/Old/") + moved.title + S(".mp3")));

    std::atomic<bool> stopped{false};
    if (stop.cancelSwap) {
        readerHoldsCard1(h);
        h.tc.ui.setSheetHook([&h, &stopped](const core::Alert&) {
            stopped = true;
            // Pressed once the sheet is up, as the user would.
            QTimer::singleShot(0, [&h] { h.tc.ui.pressSheetButton(0); });
        });
    }
    std::thread watcher;
    // Every phase the sync announced, in order (from the workers' and the scans' threads): a sync
    // that never reached the stop's phase shows in the failure where it went instead.
    std::mutex seenMutex;
    QStringList seen;
    h.engine().setObserver([&](int side, syncengine::SyncPhase phase) {
        {
            std::lock_guard lock(seenMutex);
            seen << S("%1 (card %2)").arg(syncengine::phaseName(phase)).arg(side);
        }
        if (stop.cancelSwap || phase != stop.phase || stopped.exchange(true))
            return;
        if (!stop.withinCopies) {
            h.engine().stopSync();
            return;
        }
        watcher = std::thread([&h] {
            core::SyncState& state = h.ctx().syncState();
            while (state.numberChanged() < 1 && h.engine().syncInFlight())
                std::this_thread::yield();
            h.engine().stopSync();
        });
    });
    ASSERT_TRUE(h.runSync());
    if (watcher.joinable())
        watcher.join();
    const QString went = [&] {
        std::lock_guard lock(seenMutex);
        return seen.join(S(", "));
    }();
    ASSERT_TRUE(stopped.load()) << "the sync never reached " << stop.name << "; it went through: "
                                << went.toStdString() << "\n"
                                << h.logLines();
    h.engine().setObserver({});
    e2e::expectIdle(h);

    // Whatever reached a card is whole, and no temporary file is left.
    for (int side : {1, 2}) {
        ASSERT_TRUE(h.ensureMounted(side));
        for (const QFileInfo& file : musicOn(h, side, tracks)) {
            EXPECT_FALSE(file.fileName().startsWith(S(".quiven-"))) << file.filePath().toStdString();
            for (const Track& t : tracks) {
                if (file.completeBaseName().endsWith(t.title)) {
                    EXPECT_EQ(file.size(), QFileInfo(h.sourceOf(t)).size()) << file.filePath().toStdString();
                }
            }
        }
    }
    bystanders.expectUntouched();

    h.ctx().syncState().syncErrorCount().store(0);
    if (stop.cancelSwap)
        readerHoldsCard1(h);
    ASSERT_TRUE(h.runSync());
    e2e::expectIdle(h);
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    expectCardsComplete(h, v, tracks);
    EXPECT_FALSE(QFileInfo::exists(h.root(2) + S("/Music/Old/") + moved.title + S(".mp3")));
    bystanders.expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Phases, StoppedSync, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopAt>& info) { return info.param.name; });

// Card-reader mode: card 1 done and ejected, the user puts card 1 back instead of card 2. The sheet
// asking for card 2 then says which card the reader holds and which the sync needs, reads as the
// plain request again once card 1 is out, and card 2, put in, gets its music.
TEST(CardReaderPrompt, TheWrongCardBackIsNamedWithTheCardWanted) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.udisks->ok()) << h.udisks->error().toStdString();
    ASSERT_TRUE(h.logind && h.logind->ok());
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(h.writeLibrary(tracks));
    Variant v{"reader"};
    v.cardReader = true;
    apply(h, v);
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.insertCard(2));
    ASSERT_TRUE(h.card(2)->unmount()) << h.card(2)->error().toStdString();
    int sheets = 0;
    h.tc.ui.setSheetHook([&h, &sheets](const core::Alert&) {
        const int n = ++sheets;
        // As the user acts, once the sheet is up.
        QTimer::singleShot(0, [&h, n] {
            if (n == 1)
                h.ensureMounted(1);
            else if (n == 2)
                h.card(1)->unmount();
            else
                h.ensureMounted(2);
        });
    });
    ASSERT_TRUE(h.runSync());
    e2e::expectIdle(h);
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();
    const QString ask = S("Please connect the CARD2 drive now...");
    const QString wrong =
        ask + S("\n\nThe card reader holds CARD1 (card 1); this part of the sync needs CARD2 "
                "(card 2).");
    QStringList texts;
    for (const auto& sheet : h.tc.ui.sheets()) {
        texts << sheet.alert.informativeText;
        EXPECT_FALSE(sheet.open);
        EXPECT_EQ(sheet.pressed, -1);
    }
    EXPECT_EQ(texts, (QStringList{ask, wrong, ask}));
    ASSERT_TRUE(h.ensureMounted(2));
    EXPECT_EQ(musicOn(h, 2, tracks).size(), 6) << h.logLines();
}

} // namespace syncstest
