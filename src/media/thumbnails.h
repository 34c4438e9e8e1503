#pragma once
// The two makers of the "folder.jpg" covers: one copies the cover embedded in a music file with
// the user's ffmpeg, the other writes a picture it is given. Both leave a JPEG no wider than the
// width asked for, or no file at all. They run on the worker that asks (the library scan's),
// one cover at a time.

#include "library/libraryscan.h"

#include <QImage>
#include <QString>

#include <atomic>

namespace media {

class Thumbnails : public library::CoverMaker {
public:
    // The user's scripts folder, where the user keeps the "ffmpeg" tool.
    explicit Thumbnails(QString scriptsFolder);
    ~Thumbnails() override;

    void genberateThubnailUsingFFMEGForTrack(const QString& trackPath, const QString& savePath,
                                             int width) override;
    void generateThumbnailForImage(const QByteArray& image, const QString& path, int width) override;
    // The same for a decoded picture; nullptr for none.
    void generateThumbnailForImage(const QImage* image, const QString& path, int width);

    // A new picture of exactly the target size holding the whole image, scaled by the smaller of
    // the two ratios and centred; the bands it leaves are transparent (black in a JPEG). A null
    // image gives a null one.
    static QImage imageByScalingProportionally(const QImage& image, double targetWidth, double targetHeight);

    // The tool's path: "ffmpeg" in the scripts folder.
    QString ffmpegPath() const;

    // Ends a running tool at once and makes later extractions run none (quit).
    void cancel() { cancelled_.store(true); }

    // The longest a cover extraction may run before the tool is ended.
    static constexpr int toolTimeoutMs = 120000;

private:
    QString scriptsFolder_;
    std::atomic<bool> cancelled_{false};
};

} // namespace media
