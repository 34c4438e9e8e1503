// The application's own wiring carrying a whole sync onto a real exFAT card: the marking, the
// question and the card loops joined to the engine put the library's music on the card, leave
// everything else alone, and find nothing to do the second time.

#include "e2efixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using e2e::E2eHarness;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Every file and folder below root with its size, inode and modification time: a rewrite shows.
QMap<QString, QString> stampsOf(const QString& root) {
    QMap<QString, QString> out;
    const e2e::Tree tree = e2e::treeOf(root);
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        struct stat st {};
        if (::lstat(QFile::encodeName(root + QLatin1Char('/') + it.key()).constData(), &st) != 0)
            continue;
        out.insert(it.key(), QStringLiteral("%1 #%2 @%3.%4")
                                 .arg(it.value())
                                 .arg(st.st_ino)
                                 .arg(st.st_mtim.tv_sec)
                                 .arg(st.st_mtim.tv_nsec));
    }
    return out;
}

} // namespace

TEST(CardSync, TheWiredSyncPutsTheMusicOnTheCardAndTouchesNothingElse) {
    QUIVEN_REQUIRE_CARDS();
    E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    ASSERT_TRUE(h.udisks->ok()) << h.udisks->error().toStdString();
    ASSERT_TRUE(h.logind && h.logind->ok());
    const QList<e2e::Track> tracks = e2e::defaultTracks().mid(0, 3);
    ASSERT_TRUE(h.writeLibrary(tracks));
    // Every letter on card 1, the only card.
    h.settings().set(core::keys::Cutoff, 26);
    // The card stays in after the sync, to be looked at.
    h.settings().set(core::keys::Autodisconnect, false);
    ASSERT_TRUE(h.insertCard(1));
    const QString root = h.root(1);

    // Beside the music folder on the card, a folder beside the card's mount, and a music file the
    // library does not have, inside the music folder: the sync removes only the last.
    const QMap<QString, QByteArray> kept{
        {root + S("/notes.txt"), "the user's own notes"},
        {root + S("/Podcasts/Show/episode.mp3"), "not the library's"},
        {QFileInfo(root).path() + S("/CARD1-backup/Music/keep.mp3"), "beside the card"},
    };
    for (auto it = kept.begin(); it != kept.end(); ++it)
        ASSERT_TRUE(writeFile(it.key(), it.value())) << it.key().toStdString();
    const QString stray = root + S("/Music/Gone/Old/Gone.mp3");
    ASSERT_TRUE(writeFile(stray, "no longer in the library"));

    // The delete makes the sync ask before it changes the card; the user goes on.
    h.tc.ui.scriptPreviewAnswers({testsupport::FakeUi::PreviewAnswer::Continue});
    ASSERT_TRUE(h.runSync()) << h.tc.ui.logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(h.tc.ui.previews().size(), 1);
    core::SyncState& state = h.ctx().syncState();
    EXPECT_EQ(state.syncErrorCount().load(), 0) << h.tc.ui.logLines().join(QLatin1Char('\n')).toStdString();
    for (const e2e::Track& t : tracks) {
        const QString onCard = root + S("/Music/") + t.albumArtist + QLatin1Char('/') + t.album +
                               QLatin1Char('/') + t.title + QLatin1Char('.') + t.extension;
        SCOPED_TRACE(onCard.toStdString());
        ASSERT_TRUE(QFileInfo::exists(onCard)) << e2e::treeOf(root).keys().join(S(", ")).toStdString();
        EXPECT_EQ(readFile(onCard), readFile(h.sourceOf(t)));
    }
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_FALSE(QFileInfo::exists(root + S("/Music/Gone")));
    for (auto it = kept.begin(); it != kept.end(); ++it)
        EXPECT_EQ(readFile(it.key()), it.value()) << it.key().toStdString();
    // No temporary of a copy left behind.
    for (const QString& path : e2e::treeOf(root).keys())
        EXPECT_FALSE(QFileInfo(path).fileName().startsWith(S(".quiven-"))) << path.toStdString();

    QMap<QString, QString> before = stampsOf(root);
    // The synced playlist, copied onto the card the way the music is.
    const QByteArray playlistBefore = readFile(root + S("/Road.m3u"));
    for (const e2e::Track& t : tracks)
        EXPECT_TRUE(playlistBefore.contains(t.title.toUtf8())) << playlistBefore.toStdString();
    ASSERT_TRUE(h.runSync()) << h.tc.ui.logLines().join(QLatin1Char('\n')).toStdString();
    // Nothing to change: nothing asked.
    EXPECT_EQ(h.tc.ui.previews().size(), 1);
    EXPECT_EQ(state.syncErrorCount().load(), 0) << h.tc.ui.logLines().join(QLatin1Char('\n')).toStdString();
    // The music and everything else as they were; the playlist file is written anew by every sync,
    // with the same lines.
    QMap<QString, QString> after = stampsOf(root);
    const QString playlist = S("Road.m3u");
    ASSERT_TRUE(before.contains(playlist));
    ASSERT_TRUE(after.contains(playlist));
    EXPECT_EQ(readFile(root + QLatin1Char('/') + playlist), playlistBefore);
    before.remove(playlist);
    after.remove(playlist);
    EXPECT_EQ(after, before);
    for (auto it = kept.begin(); it != kept.end(); ++it)
        EXPECT_EQ(readFile(it.key()), it.value()) << it.key().toStdString();
}
