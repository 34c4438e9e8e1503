// The album-artwork script we ship, run for real: the library scan makes the covers in the
// album-art cache, the embedding walk calls resources/scripts/EmbedArtworkForAlbum.scpt with
// each album folder, and the script drives the real kid3-cli on mp3, FLAC and m4a files made
// here by ffmpeg. What the files carry afterwards is read back with ffmpeg and ffprobe; every
// failure must reach the log window through the lines the script and the walk agree on.

#include "media/embedfixture.h"
#include "support/cards.h"

#include <QStandardPaths>

#include <sys/mount.h>

namespace {

using namespace embedtest;
using media::ArtworkEmbedding;

TEST_F(EmbedScriptFixture, TheCoverQuivenMadeIsEmbeddedInMp3FlacAndM4a) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("kid3-cli")).isEmpty())
        << "kid3-cli is missing: scripts/setup installs it";
    // Names that a careless script would read as options, quote wrongly or follow out of the
    // folder: the folder starts with "-" and holds quotes, "&" and brackets, a tag holds "../".
    const QString album = music + QStringLiteral("/-Sigur Rós/It's \"Live\" & (more)");
    const QString artist = QStringLiteral("-Sigur Rós");
    const QString title = QStringLiteral("../../Ágætis $(touch x)");
    const QStringList tracks{album + QStringLiteral("/01 -a.mp3"), album + QStringLiteral("/02 b.flac"),
                             album + QStringLiteral("/03 c.m4a")};
    for (const QString& t : tracks)
        ASSERT_TRUE(makeTrack(t, artist, title));
    // A track with a picture of its own keeps it.
    const QString ownPicture = scratch + QStringLiteral("/own.png");
    {
        QFile f(ownPicture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngOf(Qt::blue, 20, 20));
    }
    const QString kept = music + QStringLiteral("/Band/Kept/own.mp3");
    ASSERT_TRUE(makeTrack(kept, QStringLiteral("Band"), QStringLiteral("Kept"), ownPicture));
    const QByteArray keptBefore = readAll(kept);
    // An album whose cover is gone from the cache by the time of the walk.
    const QString gone = music + QStringLiteral("/Band/Gone/lost.flac");
    ASSERT_TRUE(makeTrack(gone, QStringLiteral("Band"), QStringLiteral("Gone")));

    scanLibrary({track(1, artist, title, "a", fileUrl(tracks[0])),
                 track(2, artist, title, "b", fileUrl(tracks[1])),
                 track(3, artist, title, "c", fileUrl(tracks[2])),
                 track(4, QStringLiteral("Band"), QStringLiteral("Kept"), "own", fileUrl(kept)),
                 track(5, QStringLiteral("Band"), QStringLiteral("Gone"), "lost", fileUrl(gone))},
                {{title, pngOf(Qt::red)},
                 {QStringLiteral("Kept"), pngOf(Qt::green)},
                 {QStringLiteral("Gone"), pngOf(Qt::yellow)}});
    const QString cover = coverOf(tracks[0]);
    ASSERT_FALSE(cover.isEmpty());
    ASSERT_TRUE(QFileInfo(cover).size() > 0);
    const QString goneCover = coverOf(gone);
    ASSERT_FALSE(goneCover.isEmpty());
    ASSERT_TRUE(QFile::remove(goneCover));

    embedAll();

    const QByteArray coverBytes = readAll(cover);
    for (const QString& t : tracks) {
        SCOPED_TRACE(t.toStdString());
        const Embedded e = embeddedPicture(t, scratch);
        EXPECT_EQ(e.pictures, 1);
        EXPECT_TRUE(e.bytes == coverBytes)
            << e.bytes.size() << " bytes embedded, cover " << coverBytes.size();
    }
    EXPECT_EQ(readAll(kept), keptBefore);
    EXPECT_EQ(embeddedPicture(gone, scratch).pictures, 0);
    EXPECT_EQ(windowLines(), QStringList{QStringLiteral("Quiven was unable to extract artwork for ") + gone});
    // Nothing was made from the tag's text, nowhere.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(music + QStringLiteral("/x")));
}

TEST_F(EmbedScriptFixture, WithoutKid3TheLogWindowSaysWhatToInstall) {
    const QString album = music + QStringLiteral("/Band/Album");
    const QString song = album + QStringLiteral("/song.mp3");
    ASSERT_TRUE(makeTrack(song, QStringLiteral("Band"), QStringLiteral("Album")));
    scanLibrary({track(1, QStringLiteral("Band"), QStringLiteral("Album"), "song", fileUrl(song))},
                {{QStringLiteral("Album"), pngOf(Qt::red)}});
    ASSERT_FALSE(coverOf(song).isEmpty());
    // Every program of the system but kid3-cli.
    const QString bin = tc.home.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    for (const QFileInfo& tool : QDir(QStringLiteral("/usr/bin")).entryInfoList(QDir::Files | QDir::System))
        if (tool.fileName() != QLatin1String("kid3-cli"))
            QFile::link(tool.absoluteFilePath(), bin + QLatin1Char('/') + tool.fileName());
    EnvironmentValue path("PATH", QFile::encodeName(bin));

    embedAll();
    EXPECT_EQ(windowLines(),
              QStringList{"kid3-cli was not found: install the kid3-cli package to embed album "
                          "artwork."});
    EXPECT_EQ(embeddedPicture(song, scratch).pictures, 0);
}

TEST_F(EmbedScriptFixture, AFileKid3CannotWriteIsNamedInTheLogWindow) {
    // Root writes any file it may open: only a read-only mount refuses it. Mounts are made in
    // the test process's own namespace.
    if (!testsupport::inPrivateMountNamespace()) {
        if (testsupport::cardsRequired())
            FAIL() << "a read-only mount is required (CI=true)";
        GTEST_SKIP() << "no private mount namespace here (not root)";
    }
    const QString locked = music + QStringLiteral("/Band/Locked");
    const QString song = locked + QStringLiteral("/song.m4a");
    const QString open = music + QStringLiteral("/Band/Open/song.mp3");
    ASSERT_TRUE(makeTrack(song, QStringLiteral("Band"), QStringLiteral("Locked")));
    ASSERT_TRUE(makeTrack(open, QStringLiteral("Band"), QStringLiteral("Open")));
    scanLibrary({track(1, QStringLiteral("Band"), QStringLiteral("Locked"), "song", fileUrl(song)),
                 track(2, QStringLiteral("Band"), QStringLiteral("Open"), "song", fileUrl(open))},
                {{QStringLiteral("Locked"), pngOf(Qt::red)}, {QStringLiteral("Open"), pngOf(Qt::green)}});
    ASSERT_FALSE(coverOf(song).isEmpty());
    const QByteArray folder = QFile::encodeName(locked);
    ASSERT_EQ(::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr), 0);
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{folder};
    ASSERT_EQ(::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    const QByteArray before = readAll(song);

    embedAll();
    const QStringList lines = windowLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Could not embed the cover in ") + song +
                                         QStringLiteral(": ")))
        << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("Read-only file system")))
        << lines.first().toStdString();
    EXPECT_EQ(readAll(song), before);
    // The walk goes on to the next album.
    EXPECT_TRUE(embeddedPicture(open, scratch).bytes == readAll(coverOf(open)));
}

} // namespace
