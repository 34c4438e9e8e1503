// Album covers: made from the cover embedded in a track by the user's ffmpeg, or from the
// library's artwork, limited to the cover size, entered beside the album on the player, and
// made again when a track of the album changed after the cover was made.

#include "scanfixture.h"

#include "core/helpers.h"
#include "library/libraryxmlreader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QUrl>

namespace {

QImage solid(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A short silent AAC track, with the picture embedded as its cover when one is given.
bool makeTrack(const QString& path, const QString& cover = {}, bool copyCover = false) {
    QDir().mkpath(QFileInfo(path).path());
    QStringList args{"-nostdin", "-loglevel", "error", "-y", "-f",
                     "lavfi",    "-t",        "0.2",   "-i", "anullsrc=r=8000:cl=mono"};
    if (!cover.isEmpty())
        args << "-i" << cover << "-map"
             << "0:a"
             << "-map"
             << "1:v"
             << "-c:v" << (copyCover ? "copy" : "png") << "-disposition:v"
             << "attached_pic";
    args << "-c:a"
         << "aac" << path;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("/usr/bin/ffmpeg"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool isJpeg(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(2) == QByteArray("\xff\xd8");
}

// A library file seen natively, whose items hold the given artwork.
class LibraryWithArtwork : public library::XmlNativeLibrary {
public:
    LibraryWithArtwork(library::LibraryModelPtr model, QByteArray artwork)
        : XmlNativeLibrary(std::move(model)), artwork_(std::move(artwork)) {}
    QByteArray artworkData(qsizetype) const override { return artwork_; }

private:
    QByteArray artwork_;
};

} // namespace

struct CoverFixture : ScanFixture {
    CoverFixture() {
        settings().set(core::keys::CollectAlbumArt, true);
        settings().set(core::keys::Cutoff, 26);
        QDir().mkpath(ctx().locations().scripts());
    }
    void linkFfmpeg() {
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffmpeg"), thumbnails->ffmpegPath()));
        settings().set(core::keys::HasInstalledScripts0004, true);
    }
    QString cacheFile(const QString& artist, const QString& album) const {
        return tc.ctx->cacheFolders().tempArtLocation() +
               library::NameSanitiser::removeSpecialCharactersFromString(artist) +
               core::MD5ShortString(artist) + QLatin1Char('/') +
               library::NameSanitiser::removeSpecialCharactersFromString(album) +
               core::MD5ShortString(album) + QStringLiteral("/folder.jpg");
    }
    QVariantMap coverRow(const QString& folder) {
        return rows(1).value((root(1) + folder + QStringLiteral("/folder.jpg")).toLower());
    }
};

TEST_F(CoverFixture, EmbeddedCoversLimitedToTheCoverSize) {
    const QString work = tc.home.path() + QStringLiteral("/covers");
    QDir().mkpath(work);
    ASSERT_TRUE(solid(640, 320, Qt::red).save(work + "/wide.png"));
    ASSERT_TRUE(solid(300, 300, Qt::blue).save(work + "/square.jpg", "JPEG"));
    const QString png = music + QStringLiteral("/Artist/1989/Wide.m4a");
    const QString jpg = music + QStringLiteral("/Artist/1999/Square.m4a");
    const QString none = music + QStringLiteral("/Other/Bare/Plain.m4a");
    ASSERT_TRUE(makeTrack(png, work + "/wide.png"));
    ASSERT_TRUE(makeTrack(jpg, work + "/square.jpg", true));
    ASSERT_TRUE(makeTrack(none));
    writeLibrary({track(1, "Artist", "1989", "Wide", fileUrl(png)),
                  track(2, "Artist", "1999", "Square", fileUrl(jpg)),
                  track(3, "Other", "Bare", "Plain", fileUrl(none))},
                 {{QStringLiteral("Covers"), {1, 2, 3}}});
    ASSERT_TRUE(openNative());
    linkFfmpeg();
    settings().set(core::keys::ArtSize, 200);
    runLibraryScan();

    // Albums without letters in their names keep covers of their own.
    const QString wide = cacheFile("Artist", "1989"), square = cacheFile("Artist", "1999");
    ASSERT_NE(wide, square);
    QImage w(wide), s(square);
    EXPECT_TRUE(isJpeg(wide));
    EXPECT_TRUE(isJpeg(square));
    EXPECT_EQ(w.size(), QSize(200, 200));
    EXPECT_EQ(s.size(), QSize(200, 200));
    // The wide cover is centred in the square, with dark bands above and below.
    EXPECT_GT(QColor(w.pixel(100, 100)).red(), 200);
    EXPECT_LT(QColor(w.pixel(100, 10)).value(), 40);
    EXPECT_GT(QColor(s.pixel(100, 100)).blue(), 200);

    const QVariantMap row = coverRow(QStringLiteral("/Artist/1989"));
    EXPECT_EQ(row.value(QStringLiteral("sourceFile")).toString(), wide);
    EXPECT_EQ(row.value(QStringLiteral("OSXsize")).toLongLong(), QFileInfo(wide).size());
    EXPECT_FALSE(coverRow(QStringLiteral("/Artist/1999")).isEmpty());
    // A track without a cover leaves no file and no row.
    EXPECT_FALSE(QFileInfo::exists(cacheFile("Other", "Bare")));
    EXPECT_TRUE(coverRow(QStringLiteral("/Other/Bare")).isEmpty());

    // A cover older than a track of its album is made again; a newer one is kept.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(946684800); // 2000, before the tracks' dates
    QFile f(wide);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    f.close();
    const QDateTime squareMade = QFileInfo(square).lastModified();
    settings().set(core::keys::ArtSize, 1000);
    freshDatabases();
    runLibraryScan();
    EXPECT_GT(QFileInfo(wide).lastModified(), old);
    // Made again at the new size: 640 wide is within it, so it keeps its own shape.
    EXPECT_EQ(QImage(wide).size(), QSize(640, 320));
    EXPECT_EQ(QFileInfo(square).lastModified(), squareMade);
    EXPECT_EQ(QImage(square).size(), QSize(200, 200));
    EXPECT_FALSE(coverRow(QStringLiteral("/Artist/1989")).isEmpty());
}

TEST_F(CoverFixture, LibraryArtworkWhenTheTrackHasNone) {
    const QString bare = music + QStringLiteral("/Band/Album/Song.m4a");
    ASSERT_TRUE(makeTrack(bare));
    writeLibrary({track(1, "Band", "Album", "Song", fileUrl(bare))}, {{QStringLiteral("Covers"), {1}}});
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(solid(60, 30, Qt::green).save(&buffer, "PNG"));
    }
    QString error;
    nativeOverride =
        std::make_shared<LibraryWithArtwork>(library::LibraryXmlReader::readFile(libraryPath, &error), png);
    ASSERT_TRUE(openNative());
    linkFfmpeg();
    settings().set(core::keys::ArtSize, 1500);
    runLibraryScan();
    const QString cover = cacheFile("Band", "Album");
    EXPECT_TRUE(isJpeg(cover));
    EXPECT_EQ(QImage(cover).size(), QSize(60, 30));
    EXPECT_FALSE(coverRow(QStringLiteral("/Band/Album")).isEmpty());

    // In the file mode there is no library to ask: no cover is made.
    QFile::remove(cover);
    ASSERT_TRUE(loadXml());
    freshDatabases();
    runLibraryScan();
    EXPECT_FALSE(QFileInfo::exists(cover));
    EXPECT_TRUE(coverRow(QStringLiteral("/Band/Album")).isEmpty());
    EXPECT_EQ(rows(1).size(), 1);
}

TEST(Thumbnails, SizesAndRefusals) {
    QTemporaryDir dir;
    media::Thumbnails t(dir.path());
    const QString out = dir.path() + QStringLiteral("/folder.jpg");
    struct Case {
        QSize in;
        int width;
        QSize out; // empty: nothing written
    };
    const Case cases[] = {
        {{3000, 3000}, 1500, {1500, 1500}},
        {{300, 100}, 150, {150, 150}},
        {{100, 300}, 150, {100, 300}},
        {{120, 120}, 150, {120, 120}},
        {{9, 400}, 150, {}},
        {{400, 9}, 150, {}},
        {{50, 50}, 0, {}},
    };
    for (const Case& c : cases) {
        QFile::remove(out);
        const QImage image = solid(c.in.width(), c.in.height(), Qt::red);
        t.generateThumbnailForImage(&image, out, c.width);
        if (c.out.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(out)) << c.in.width() << "x" << c.in.height();
        } else {
            EXPECT_EQ(QImage(out).size(), c.out) << c.in.width() << "x" << c.in.height();
            EXPECT_TRUE(isJpeg(out));
        }
    }
    QFile::remove(out);
    t.generateThumbnailForImage(static_cast<const QImage*>(nullptr), out, 150);
    t.generateThumbnailForImage(QByteArray("not a picture"), out, 150);
    EXPECT_FALSE(QFileInfo::exists(out));

    // Without the tool nothing is extracted, and nothing is left.
    t.genberateThubnailUsingFFMEGForTrack(dir.path() + QStringLiteral("/missing.m4a"), out, 150);
    EXPECT_FALSE(QFileInfo::exists(out));
}
