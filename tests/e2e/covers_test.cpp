// Album covers on a fresh install: in the library's direct mode, a sync of tracks that carry
// their cover writes folder.jpg beside each album on the card, read from the tracks with the
// system's ffmpeg, without the scripts package (no tools in the scripts folder).

#include "e2efixture.h"

#include "core/syncstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Other sources of this test executable are compiled with this one as a single unit.
namespace e2ecoverstest {

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The track at path made from a plain one with the picture attached as its cover.
bool withCover(const QString& path, const QString& extension, const QString& picture, QString* error) {
    const QString plain = path + S(".plain.") + extension;
    if (!e2e::makeTrackFile(plain, extension, error))
        return false;
    QProcess ffmpeg;
    ffmpeg.start(S("/usr/bin/ffmpeg"), {S("-nostdin"), S("-v"), S("error"), S("-y"), S("-i"), plain, S("-i"),
                                        picture, S("-map"), S("0:a"), S("-map"), S("1:v"), S("-c"), S("copy"),
                                        S("-disposition:v"), S("attached_pic"), path});
    const bool ok = ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
                    ffmpeg.exitCode() == 0;
    if (!ok)
        *error = S("ffmpeg: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    QFile::remove(plain);
    return ok;
}

} // namespace

TEST(FreshInstallCovers, ADirectModeSyncWritesEachAlbumsEmbeddedCoverWithoutTheScriptsPackage) {
    QUIVEN_REQUIRE_CARDS();
    e2e::E2eHarness h;
    ASSERT_TRUE(h.unavailable().isEmpty()) << h.unavailable().toStdString();
    // Two albums whose tracks carry a red and a blue cover (one as a PNG, one as a JPEG), and one
    // album whose track carries none.
    const QList<e2e::Track> tracks{
        {101, S("Abba"), S("Arrival"), S("Dancing Queen"), S("m4a")},
        {102, S("Beatles"), S("Help"), S("Yesterday"), S("mp3")},
        {103, S("Cure"), S("Disintegration"), S("Lullaby"), S("m4a")},
    };
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    const QString red = pictures.filePath(S("red.png")), blue = pictures.filePath(S("blue.jpg"));
    QImage image(80, 80, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(red));
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(blue, "JPEG"));
    QString error;
    ASSERT_TRUE(withCover(h.sourceOf(tracks.at(0)), S("m4a"), red, &error)) << error.toStdString();
    ASSERT_TRUE(withCover(h.sourceOf(tracks.at(1)), S("mp3"), blue, &error)) << error.toStdString();
    ASSERT_TRUE(h.writeLibrary(tracks));

    // A fresh install: the scripts package is not installed and the scripts folder holds no tool.
    core::Settings& settings = h.settings();
    ASSERT_FALSE(settings.get(core::keys::HasInstalledScripts0004));
    ASSERT_FALSE(QFileInfo::exists(h.ctx().locations().scripts() + S("/ffmpeg")));
    settings.set(core::keys::CollectAlbumArt, true);
    settings.set(core::keys::Cutoff, 26);
    settings.set(core::keys::Autodisconnect, false);
    settings.set(core::keys::NativeAccess, true);
    ASSERT_TRUE(h.services().library().access.openNativeLibrary(false));
    ASSERT_TRUE(h.insertCard(1));
    ASSERT_TRUE(h.runSync()) << h.logLines();
    EXPECT_EQ(h.ctx().syncState().syncErrorCount().load(), 0) << h.logLines();

    const QString root = h.root(1) + S("/Music/");
    const QImage redCover(root + S("Abba/Arrival/folder.jpg"));
    const QImage blueCover(root + S("Beatles/Help/folder.jpg"));
    ASSERT_FALSE(redCover.isNull()) << e2e::treeOf(h.root(1)).keys().join(S(", ")).toStdString();
    ASSERT_FALSE(blueCover.isNull());
    EXPECT_GT(QColor(redCover.pixel(40, 40)).red(), 200);
    EXPECT_LT(QColor(redCover.pixel(40, 40)).blue(), 60);
    EXPECT_GT(QColor(blueCover.pixel(40, 40)).blue(), 200);
    EXPECT_LT(QColor(blueCover.pixel(40, 40)).red(), 60);
    // The track without a cover gets none, and its music is there all the same.
    EXPECT_FALSE(QFileInfo::exists(root + S("Cure/Disintegration/folder.jpg")));
    EXPECT_TRUE(QFileInfo::exists(root + S("Cure/Disintegration/Lullaby.m4a")));
}

} // namespace e2ecoverstest
