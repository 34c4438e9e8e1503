// Syncs that once lost people's music or called a failure a success, each on real exFAT cards
// (or the simulated MTP player): every music file on the card before is there after, byte for
// byte; the errors are counted; and the sync counts as successful only when nothing failed. A
// second sync after each case changes nothing.

#include "e2efixture.h"
#include "simplayer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "platform/bookmarkdata.h"
#include "platform/mainthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/mount.h>

using e2e::E2eHarness;
using e2e::Track;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Every file below a folder: its path below the folder -> the MD5 of its bytes.
QMap<QString, QByteArray> contentsOf(const QString& folder) {
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFile f(it.filePath());
        QByteArray digest = "unreadable";
        if (f.open(QIODevice::ReadOnly)) {
            QCryptographicHash hash(QCryptographicHash::Md5);
            hash.addData(&f);
            digest = hash.result().toHex();
        }
        out.insert(it.filePath().mid(folder.size() + 1), digest);
    }
    return out;
}

// The music files of a map of contents (playlists, notes and the like left out).
QMap<QString, QByteArray> musicOf(const QMap<QString, QByteArray>& files) {
    QMap<QString, QByteArray> out;
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it.key().endsWith(S(".mp3"), Qt::CaseInsensitive) || it.key().endsWith(S(".m4a"), Qt::CaseInsensitive))
            out.insert(it.key(), it.value());
    return out;
}

std::string show(const QMap<QString, QByteArray>& files) {
    std::string out;
    for (auto it = files.begin(); it != files.end(); ++it)
        out += it.key().toStdString() + " " + it.value().toStdString() + "\n";
    return out;
}

qint64 successfulSyncs(E2eHarness& h) {
    return h.settings().integer(S("totalSyncs"));
}

// A harness with the library loaded, ready for cards; false (with the failure recorded) when this
// machine cannot run it.
bool ready(E2eHarness& h, const QList<Track>& tracks) {
    if (!h.unavailable().isEmpty()) {
        ADD_FAILURE() << h.unavailable().toStdString();
        return false;
    }
    if (!h.udisks->ok() || !h.logind || !h.logind->ok()) {
        ADD_FAILURE() << "no private system bus";
        return false;
    }
    return h.writeLibrary(tracks);
}

// Runs a sync that must end with the given error count and counts as successful exactly when it
// is 0.
void syncExpecting(E2eHarness& h, int errors, const char* what) {
    h.ctx().syncState().syncErrorCount().store(0);
    const qint64 before = successfulSyncs(h);
    ASSERT_TRUE(h.runSync()) << what;
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), errors) << what << "\n" << h.logLines();
    EXPECT_EQ(successfulSyncs(h), before + (errors == 0 ? 1 : 0)) << what;
}

} // namespace

// The playlist folder is emptied before the playlists go in; a playlist folder that names the
// music folder in another spelling, or that holds music of the library, keeps everything.
TEST(Safety, APlaylistFolderThatIsTheMusicFolderInAnySpellingIsNeverEmptied) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    const QList<Track> tracks = e2e::defaultTracks();
    ASSERT_TRUE(ready(h, tracks));
    h.settings().setValue(S("cutoff"), 26);
    ASSERT_TRUE(h.insertCard(1));
    syncExpecting(h, 0, "first sync");
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> music = musicOf(contentsOf(h.root(1)));
    ASSERT_EQ(music.size(), tracks.size()) << show(music);

    h.settings().setValue(S("playlistFolderAction"), 2);
    for (const char* spelling : {"music/", "MUSIC", "./music", "Music/../Music", "Music//", "music/a/.."}) {
        SCOPED_TRACE(spelling);
        h.settings().setValue(S("playlistFolder"), S(spelling));
        syncExpecting(h, 0, spelling);
        ASSERT_TRUE(h.ensureMounted(1));
        EXPECT_EQ(show(musicOf(contentsOf(h.root(1)))), show(music)) << h.logLines();
        // The playlist is still written.
        EXPECT_FALSE(QStringList(contentsOf(h.root(1)).keys()).filter(S("Road.m3u")).isEmpty());
    }

    // With the music at the card's root, a playlist folder named like an artist's folder holds
    // tracks of the library: kept, and said so.
    h.settings().setValue(S("DAPDirectory"), QString());
    h.settings().setValue(S("playlistFolderAction"), 1);
    syncExpecting(h, 0, "music at the root");
    ASSERT_TRUE(h.ensureMounted(1));
    const QMap<QString, QByteArray> atRoot = musicOf(contentsOf(h.root(1)));
    ASSERT_EQ(atRoot.size(), tracks.size()) << show(atRoot);
    ASSERT_TRUE(QFileInfo(h.root(1) + S("/Abba")).isDir()) << show(atRoot);
    h.settings().setValue(S("playlistFolderAction"), 2);
    h.settings().setValue(S("playlistFolder"), S("abba"));
    syncExpecting(h, 0, "a playlist folder holding music");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_EQ(show(musicOf(contentsOf(h.root(1)))), show(atRoot));
    EXPECT_NE(h.logLines().find("The playlist folder abba is not emptied: it holds 1 tracks of the library."),
              std::string::npos)
        << h.logLines();

    // A folder of nothing but old playlists is still emptied.
    h.settings().setValue(S("DAPDirectory"), S("Music"));
    h.settings().setValue(S("playlistFolder"), S("Playlists"));
    syncExpecting(h, 0, "settle");
    ASSERT_TRUE(h.ensureMounted(1));
    QFile stale(h.root(1) + S("/Playlists/stale.m3u"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    syncExpecting(h, 0, "a playlist folder of playlists");
    ASSERT_TRUE(h.ensureMounted(1));
    EXPECT_FALSE(QFileInfo::exists(h.root(1) + S("/Playlists/stale.m3u")));
    EXPECT_TRUE(QFileInfo::exists(h.root(1) + S("/Playlists/Road.m3u"))) << h.logLines();
    // The music folder as the first sync left it (the copies at the root stay outside it).
    QMap<QString, QByteArray> inMusic = musicOf(contentsOf(h.root(1)));
    inMusic.removeIf([](const auto& it) { return !it.key().startsWith(QLatin1String("Music/")); });
    EXPECT_EQ(show(inMusic), show(music));
}
