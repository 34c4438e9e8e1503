// Playlists for an MTP player: what the writer hands the transport, and that a copy only queued
// for a batch still finds its own side's file when the batch reads it after both sides are done.
#include "harness.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

struct MtpPlaylists : PlaylistFixture {
    struct Call {
        QString kind, source, destination;
        int side;
    };
    // A transport that records each command for a batch run later (the copy's local file is read
    // only then), answering `copyAnswer` to every copy.
    void useRecordingTransport(media::MtpPlacement copyAnswer) {
        hooks.deleteFileUsingMTPFrom = [this](const QString& path, int side) {
            std::lock_guard lock(callsMutex);
            calls.append({S("rm"), QString(), path, side});
            return media::MtpPlacement::Recorded;
        };
        hooks.copyFileUsingMTPFrom = [this, copyAnswer](const QString& source, const QString& destination, int side) {
            std::lock_guard lock(callsMutex);
            calls.append({S("put"), source, destination, side});
            return copyAnswer;
        };
        makeWriter();
    }
    // The batch: every put reads its local file now.
    QMap<QString, QByteArray> runBatch() {
        QMap<QString, QByteArray> player;
        for (const Call& c : calls) {
            if (c.kind == S("rm"))
                player.remove(c.destination);
            else
                player.insert(c.destination, read(c.source));
        }
        return player;
    }
    std::mutex callsMutex;
    QList<Call> calls;
};

} // namespace

TEST_F(MtpPlaylists, SplitBatchPutsEachSidesContentOnItsStorage) {
    useLibrary({song(1, S("Mia"), S("Alpha"), S("mango")), song(2, S("Nils"), S("Beta"), S("Nova"))},
               {{S("Road"), S("00000000000000C1"), QString(), false, false, {1, 2}},
                {S("Vizi Albums"), S("00000000000000C2"), QString(), false, false, {1, 2}}});
    settings().setValue(S("mtpdevice"), true);
    settings().setValue(S("splitPlaylists"), true);
    settings().setValue(S("card1MTPName"), S("Phone"));
    settings().setValue(S("card2MTPName"), S("Quiven Card"));
    settings().setValue(S("playlistFolder"), S("Playlists"));
    settings().setValue(S("playlistFolderAction"), 2);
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

    const QMap<QString, QByteArray> player = runBatch();
    EXPECT_EQ(player.keys(), (QStringList{S("Phone/Playlists/Alpha-Mia I.m3u"), S("Phone/Playlists/Beta-Nils I.m3u"),
                                          S("Phone/Playlists/Road I.m3u"), S("Phone/Playlists/Vizi Albums I.m3u"),
                                          S("Quiven Card/Playlists/Alpha-Mia O.m3u"),
                                          S("Quiven Card/Playlists/Beta-Nils O.m3u"),
                                          S("Quiven Card/Playlists/Road O.m3u"),
                                          S("Quiven Card/Playlists/Vizi Albums O.m3u")}));
    EXPECT_EQ(player.value(S("Phone/Playlists/Road I.m3u")), QByteArray("#EXTM3U\n/Mia/Alpha/mango.mp3\n"));
    EXPECT_EQ(player.value(S("Quiven Card/Playlists/Road O.m3u")), QByteArray("#EXTM3U\n/Nils/Beta/Nova.mp3\n"));
    EXPECT_EQ(player.value(S("Quiven Card/Playlists/Alpha-Mia O.m3u")), QByteArray("#EXTM3U\n"));
    for (const Call& c : calls) {
        // Each side's commands name its own storage and read its own files.
        EXPECT_TRUE(c.destination.startsWith(c.side == 1 ? S("Phone/") : S("Quiven Card/"))) << c.destination.toStdString();
        if (c.kind == S("put"))
            EXPECT_TRUE(c.source.contains(c.side == 1 ? S("/playlists/side1/") : S("/playlists/side2/")));
    }
    EXPECT_EQ(count(), 8);
}

TEST_F(MtpPlaylists, ACopyThatFailsIsLoggedAndNotCounted) {
    useLibrary({song(1, S("Mia"), S("Alpha"), S("mango"))},
               {{S("Road"), S("00000000000000C1"), QString(), false, false, {1}}});
    settings().setValue(S("mtpdevice"), true);
    settings().setValue(S("card1MTPName"), S("Phone"));
    useRecordingTransport(media::MtpPlacement::Failed);
    save(1);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(logged(S("The playlist Phone/Road.m3u could not be copied to the player.")));
    // A trial run hands the transport nothing.
    calls.clear();
    settings().setValue(S("trialrun"), true);
    save(1);
    EXPECT_TRUE(calls.isEmpty());
}
