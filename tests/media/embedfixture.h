#pragma once
// The album-artwork script we ship, run for real: tracks made here by ffmpeg, a library seen
// natively whose artwork differs per album, the scan making the covers in the album-art cache,
// the shipped script installed, and what the files carry afterwards read back with ffmpeg and
// ffprobe.

#include "media/artworkembedding.h"
#include "scanfixture.h"

#include "library/libraryscan.h"
#include "library/libraryxmlreader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QUrl>

namespace embedtest {

inline QByteArray pngOf(QColor color, int w = 40, int h = 30) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool runTool(const QString& tool, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(out ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    p.start(tool, args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out)
        *out = p.readAllStandardOutput();
    return ok;
}

// A short silent track with these tags, its format chosen by the extension; with a picture
// given, that picture is its embedded cover.
inline bool makeTrack(const QString& path, const QString& artist, const QString& album,
               const QString& picture = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QStringList args{"-nostdin", "-loglevel", "error", "-y", "-f",
                     "lavfi",    "-t",        "0.2",   "-i", "anullsrc=r=8000:cl=mono"};
    if (!picture.isEmpty())
        args << "-i" << picture << "-map"
             << "0:a"
             << "-map"
             << "1:v"
             << "-c:v"
             << "copy"
             << "-disposition:v"
             << "attached_pic";
    if (path.endsWith(QLatin1String(".m4a")))
        args << "-c:a"
             << "aac";
    args << "-metadata" << (QStringLiteral("artist=") + artist) << "-metadata"
         << (QStringLiteral("album=") + album) << path;
    return runTool(QStringLiteral("/usr/bin/ffmpeg"), args);
}

// The file's embedded pictures as ffprobe counts them, and the first one's bytes as ffmpeg
// copies them out unchanged.
struct Embedded {
    int pictures = 0;
    QByteArray bytes;
};
inline Embedded embeddedPicture(const QString& track, const QString& scratch) {
    Embedded e;
    QByteArray listing;
    if (!runTool(QStringLiteral("/usr/bin/ffprobe"),
                 {"-v", "error", "-show_entries", "stream_disposition=attached_pic", "-of", "csv=p=0", track},
                 &listing))
        return e;
    for (const QByteArray& line : listing.split('\n'))
        e.pictures += line.trimmed() == "1";
    if (e.pictures == 0)
        return e;
    const QString out = scratch + QStringLiteral("/picture.jpg");
    QFile::remove(out);
    if (runTool(QStringLiteral("/usr/bin/ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-i", track,
                                                    "-map", "0:v:0", "-c", "copy", "-f", "image2", out}))
        e.bytes = readAll(out);
    return e;
}

// A library seen natively whose artwork differs per album, as the scan asks for it.
class LibraryWithAlbumArtwork : public library::XmlNativeLibrary {
public:
    LibraryWithAlbumArtwork(library::LibraryModelPtr model, QHash<QString, QByteArray> artwork)
        : XmlNativeLibrary(std::move(model)), artwork_(std::move(artwork)) {}
    QByteArray artworkData(qsizetype item) const override {
        return artwork_.value(allMediaItems().at(item).albumTitle.value_or(QString()));
    }

private:
    QHash<QString, QByteArray> artwork_;
};

// Sets a variable of this process, which the scripts inherit, for the test's length.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentValue() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

struct EmbedScriptFixture : ScanFixture {
    EmbedScriptFixture() {
        settings().set(core::keys::CollectAlbumArt, true);
        settings().set(core::keys::Cutoff, 26);
        // The shipped script, as the package installs it.
        const QString shipped =
            QStringLiteral(QUIVEN_SHIPPED_SCRIPTS "/") + QLatin1String(media::ArtworkEmbedding::scriptName);
        QDir().mkpath(ctx().locations().scripts());
        QFile::remove(scriptPath());
        EXPECT_TRUE(QFile::copy(shipped, scriptPath())) << shipped.toStdString();
        EXPECT_TRUE(
            QFile::setPermissions(scriptPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QDir().mkpath(scratch);
    }
    ~EmbedScriptFixture() override {
        embedding.reset();
        QCoreApplication::processEvents();
    }

    QString scriptPath() const {
        return tc.ctx->locations().scripts() + QLatin1Char('/') + QLatin1String(media::ArtworkEmbedding::scriptName);
    }
    // Writes the library with the tracks, one playlist of them all, each album's artwork its own.
    // A text the edit removes from the written library file (a key the library lacks) goes
    // before the read.
    void scanLibrary(const QList<fixture::Track>& tracks, const QHash<QString, QByteArray>& artwork,
                     const QStringList& removeFromFile = {}) {
        QList<int> ids;
        for (const fixture::Track& t : tracks)
            ids << t.id;
        writeLibrary(tracks, {{QStringLiteral("Albums"), ids}});
        if (!removeFromFile.isEmpty()) {
            QByteArray text = readAll(libraryPath);
            for (const QString& cut : removeFromFile)
                text.replace(cut.toUtf8(), QByteArray());
            QFile f(libraryPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(text), text.size());
        }
        QString error;
        nativeOverride = std::make_shared<LibraryWithAlbumArtwork>(
            library::LibraryXmlReader::readFile(libraryPath, &error), artwork);
        ASSERT_TRUE(openNative()) << error.toStdString();
        runLibraryScan();
    }
    // The cover Quiven made for the track's album: the cache file its album-art row copies.
    QString coverOf(const QString& trackPath) {
        const QMap<QString, QVariantMap> all = rows(1);
        for (const QVariantMap& row : all) {
            const QString source = row.value(QStringLiteral("sourceFile")).toString();
            if (source != trackPath && QUrl(source).toLocalFile() != trackPath)
                continue;
            const QString dest = row.value(QStringLiteral("filepath")).toString();
            const QString art = QFileInfo(dest).path() + QStringLiteral("/folder.jpg");
            for (const QVariantMap& other : all)
                if (other.value(QStringLiteral("filepath")).toString() == art)
                    return other.value(QStringLiteral("sourceFile")).toString();
        }
        return {};
    }
    void embedAll() {
        embedding->embedAlbumArt(1, QStringLiteral("/"));
        QCoreApplication::processEvents();
    }
    QStringList windowLines() const { return tc.ui.logLines(); }

    QString scratch = tc.home.path() + QStringLiteral("/scratch");
    // The script finds the cache where the program does: from this process's environment.
    EnvironmentValue cacheHome{
        "XDG_CACHE_HOME", QFile::encodeName(tc.home.environment().value(QStringLiteral("XDG_CACHE_HOME")))};
    // The job runs the same library scan the test runs itself: it makes the side databases afresh
    // and fills them before its walk.
    std::unique_ptr<media::ArtworkEmbedding> embedding = std::make_unique<media::ArtworkEmbedding>(ctx(), *db, *scan);
};

} // namespace embedtest
