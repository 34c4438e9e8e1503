#pragma once
// The known players' pictures on the web, which the player pictures ask for when one is missing
// from the support folder. The known players implement it; tests record the requests.

#include <QString>

namespace player {

class ImageDownloads {
public:
    virtual ~ImageDownloads() = default;
    // Queues the download of one picture into the support folder.
    virtual void downloadImageForDAP(const QString& fileName) = 0;
};

} // namespace player
