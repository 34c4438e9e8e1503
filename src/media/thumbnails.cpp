#include "media/thumbnails.h"

#include "platform/logging.h"
#include "platform/safefile.h"
#include "platform/userscripts.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace media {

namespace {

// Writes the picture as a JPEG in one step: a reader of the path sees the old file or the whole
// new one, never a part.
bool writeJpegAtomically(const QImage& image, const QString& path, int quality) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", quality))
        return false;
    return platform::writeFileAtomically(path, jpeg);
}

QImage loadImage(const QString& path) {
    QImageReader reader(path);
    // The file's content decides, whatever its name says: ffmpeg copies a PNG cover as it is.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace

Thumbnails::Thumbnails(QString scriptsFolder) : scriptsFolder_(std::move(scriptsFolder)) {}

Thumbnails::~Thumbnails() {
    cancel();
}

QString Thumbnails::ffmpegPath() const {
    return scriptsFolder_ + QStringLiteral("/ffmpeg");
}

void Thumbnails::genberateThubnailUsingFFMEGForTrack(const QString& trackPath, const QString& savePath,
                                                     int width) {
    QDir().mkpath(scriptsFolder_);
    if (!cancelled_.load()) {
        // Its exit status says little (a file without a cover is an error to it, a partial copy
        // may not be); the file it leaves is what counts.
        platform::UserScripts::run(
            ffmpegPath(),
            {QStringLiteral("-i"), trackPath, QStringLiteral("-c:v"), QStringLiteral("copy"), savePath},
            toolTimeoutMs, &cancelled_);
    }
    // The cover is stored as it was embedded, PNG for one; it becomes a JPEG under the same name.
    const QImage copied = loadImage(savePath);
    if (!copied.isNull())
        writeJpegAtomically(copied, savePath, -1);
    const QImage cover = copied.isNull() ? QImage() : loadImage(savePath);
    if (cover.isNull()) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("FFMPEG could not find artwork embedded in %{public}@"), trackPath);
        // Whatever the tool left that is not a picture must not pass for a cover.
        QFile::remove(savePath);
        return;
    }
    if (cover.width() > width)
        generateThumbnailForImage(&cover, savePath, width);
}

void Thumbnails::generateThumbnailForImage(const QByteArray& image, const QString& path, int width) {
    QImage decoded;
    if (!image.isEmpty()) {
        QBuffer buffer;
        buffer.setData(image);
        QImageReader reader(&buffer);
        decoded = reader.read();
    }
    generateThumbnailForImage(decoded.isNull() ? nullptr : &decoded, path, width);
}

void Thumbnails::generateThumbnailForImage(const QImage* image, const QString& path, int width) {
    if (!image || image->isNull()) {
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("We got a nil image to save to %{public}@"),
              path);
        return;
    }
    if (image->width() < 10 || image->height() < 10) {
        logTo(LogChannel::Sync, LogLevel::Info,
              QStringLiteral("Image size <10 so aborting writing to %{public}@"), path);
        return;
    }
    // Only the width is compared: a picture no wider than the width is kept at its own size,
    // however high it is.
    const QImage picture =
        image->width() > width ? imageByScalingProportionally(*image, width, width) : *image;
    if (picture.isNull())
        return;
    writeJpegAtomically(picture, path, 90);
}

QImage Thumbnails::imageByScalingProportionally(const QImage& image, double targetWidth,
                                                double targetHeight) {
    if (image.isNull())
        return QImage();
    const float tw = static_cast<float>(targetWidth), th = static_cast<float>(targetHeight);
    const int outW = static_cast<int>(tw), outH = static_cast<int>(th);
    if (outW < 1 || outH < 1)
        return QImage();
    QImage out(outW, outH, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const float w = static_cast<float>(image.width()), h = static_cast<float>(image.height());
    if (w == tw && h == th) {
        painter.drawImage(QRectF(0, 0, tw, th), image);
        painter.end();
        return out;
    }
    const float wf = tw / w, hf = th / h;
    const float scale = hf > wf ? wf : hf;
    const float drawnW = w * scale, drawnH = h * scale;
    float x = 0, y = 0;
    if (hf > wf)
        y = (th - drawnH) / 2.0f;
    else if (wf > hf)
        x = (tw - drawnW) / 2.0f;
    painter.drawImage(QRectF(x, y, drawnW, drawnH), image);
    painter.end();
    return out;
}

} // namespace media
