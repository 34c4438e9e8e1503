// Playlists for an MTP player: what the writer hands the transport, and that a copy only queued
// for a batch still finds its own side's file when the simulated player's client runs the batch
// after both sides are done.
#include "harness.h"
#include "player/mtp/mtpreply.h"
#include "simplayer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct MtpPlaylists : PlaylistFixture {
    struct Call {
        QString kind, source, destination;
        int side;
    };
    // A transport that records each command for a batch run later (the copy's local file is read
    // only then), answering `copyAnswer` to every copy.
    void useRecordingTransport(media::MtpPlacement answer) { copyAnswer = answer; }
    media::MtpPlacement copyFileUsingMTPFrom(const QString& source, const QString& destination,
                                             int side) override {
        if (!copyAnswer)
            return PlaylistFixture::copyFileUsingMTPFrom(source, destination, side);
        std::lock_guard lock(callsMutex);
        calls.append({S("put"), source, destination, side});
        return *copyAnswer;
    }
    // The batch file of the recorded commands, each on the storage its destination names (its
    // first part), run by the simulated player's client in batch mode: every put reads its local
    // file now.
    mtptest::ClientRun runBatch(const QMap<QString, quint32>& storages) {
        QByteArray batch;
        for (const Call& c : calls) {
            const qsizetype first = c.destination.indexOf(QLatin1Char('/'));
            const qsizetype last = c.destination.lastIndexOf(QLatin1Char('/'));
            const QString folder = c.destination.mid(first, last - first);
            const QString name = *player::mtp::quotedMtpWord(c.destination.mid(last + 1));
            QString lines = S("storage %1\n").arg(storages.value(c.destination.left(first)));
            if (!folder.isEmpty()) {
                const QString quoted = *player::mtp::quotedMtpWord(folder + QLatin1Char('/'));
                if (c.kind == S("put"))
                    lines += S("mkpath %1\n").arg(quoted);
                lines += S("cd %1\n").arg(quoted);
            }
            lines += c.kind == S("put") ? S("put %1 %2\n").arg(*player::mtp::quotedMtpWord(c.source), name)
                                        : S("rm %1\n").arg(name);
            batch += lines.toUtf8();
        }
        return sim.run({S("-i")}, batch + "exit\n");
    }
    // Every file below the simulator's storage folder, relative, sorted.
    QStringList files(const QString& storage) const {
        QStringList out;
        const QString base = sim.root() + QLatin1Char('/') + storage;
        QDirIterator it(base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(base.size() + 1);
        out.sort();
        return out;
    }
    mtptest::SimPlayer sim;
    std::optional<media::MtpPlacement> copyAnswer; // unset: no transport
    std::mutex callsMutex;
    QList<Call> calls;
};

} // namespace

TEST_F(MtpPlaylists, SplitBatchPutsEachSidesContentOnItsStorage) {
    useLibrary({song(1, S("Mia"), S("Alpha"), S("mango")), song(2, S("Nils"), S("Beta"), S("Nova"))},
               {{S("Road"), S("00000000000000C1"), QString(), false, false, {1, 2}},
                {S("Vizi Albums"), S("00000000000000C2"), QString(), false, false, {1, 2}}});
    settings().set(core::keys::Mtpdevice, true);
    settings().set(core::keys::SplitPlaylists, true);
    settings().set(core::keys::Card1MTPName, S("Phone"));
    settings().set(core::keys::Card2MTPName, S("Quiven Card"));
    settings().set(core::keys::PlaylistFolder, S("Playlists"));
    settings().set(core::keys::PlaylistFolderAction, 2);
    useRecordingTransport(media::MtpPlacement::Recorded);
    // A local folder named like the storage's playlist folder, where the process runs: the storage
    // name is no path of this machine, and nothing of it may be removed.
    QTemporaryDir cwd;
    QDir().mkpath(cwd.path() + S("/Phone/Playlists"));
    QFile keep(cwd.path() + S("/Phone/Playlists/keep.m3u"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    const QString before = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    saveBoth();
    QDir::setCurrent(before);
    EXPECT_TRUE(QFileInfo::exists(cwd.path() + S("/Phone/Playlists/keep.m3u")));

    // The storages: the old "Road O.m3u" goes, what else the folder holds stays.
    sim.addStorage(S("int"), 65537, S("Phone"), S("Internal shared storage"), 1 << 30);
    sim.addStorage(S("sd"), 131073, S("Quiven Card"), S("SD card"), 1 << 30);
    sim.writeFile(S("sd/Playlists/Road O.m3u"), "old");
    sim.writeFile(S("sd/Playlists/keep.txt"), "keep");
    const mtptest::ClientRun run = runBatch({{S("Phone"), 65537}, {S("Quiven Card"), 131073}});
    // Nothing is deleted first: each put replaces its old file (the old "Road O.m3u" too), and
    // none fails or is skipped.
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const Call& c) { return c.kind != S("put"); }));
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(files(S("int")), (QStringList{S("Playlists/Alpha-Mia I.m3u"), S("Playlists/Beta-Nils I.m3u"),
                                            S("Playlists/Road I.m3u"), S("Playlists/Vizi Albums I.m3u")}));
    EXPECT_EQ(files(S("sd")), (QStringList{S("Playlists/Alpha-Mia O.m3u"), S("Playlists/Beta-Nils O.m3u"),
                                           S("Playlists/Road O.m3u"), S("Playlists/Vizi Albums O.m3u"),
                                           S("Playlists/keep.txt")}));
    const QString root = sim.root();
    EXPECT_EQ(read(root + S("/int/Playlists/Road I.m3u")), QByteArray("#EXTM3U\n/Mia/Alpha/mango.mp3\n"));
    EXPECT_EQ(read(root + S("/sd/Playlists/Road O.m3u")), QByteArray("#EXTM3U\n/Nils/Beta/Nova.mp3\n"));
    EXPECT_EQ(read(root + S("/sd/Playlists/Alpha-Mia O.m3u")), QByteArray("#EXTM3U\n"));
    EXPECT_EQ(read(root + S("/sd/Playlists/Beta-Nils O.m3u")), QByteArray("#EXTM3U\n/Nils/Beta/Nova.mp3\n"));
    for (const Call& c : calls) {
        // Each side's commands name its own storage and read its own files.
        EXPECT_TRUE(c.destination.startsWith(c.side == 1 ? S("Phone/") : S("Quiven Card/")))
            << c.destination.toStdString();
        if (c.kind == S("put")) {
            EXPECT_TRUE(c.source.contains(c.side == 1 ? S("/playlists/side1/") : S("/playlists/side2/")));
        }
    }
    EXPECT_EQ(count(), 8);
}

TEST_F(MtpPlaylists, ACopyThatFailsIsLoggedAndNotCounted) {
    useLibrary({song(1, S("Mia"), S("Alpha"), S("mango"))},
               {{S("Road"), S("00000000000000C1"), QString(), false, false, {1}}});
    settings().set(core::keys::Mtpdevice, true);
    settings().set(core::keys::Card1MTPName, S("Phone"));
    useRecordingTransport(media::MtpPlacement::Failed);
    save(1);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(logged(S("The playlist Phone/Road.m3u could not be copied to the player.")));
    // A trial run hands the transport nothing.
    calls.clear();
    settings().set(core::keys::Trialrun, true);
    save(1);
    EXPECT_TRUE(calls.isEmpty());
}
