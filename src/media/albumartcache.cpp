#include "media/albumartcache.h"

#include "core/appcontext.h"
#include "platform/logging.h"
#include "platform/mainthread.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <ftw.h>
#include <unistd.h>

namespace media {

namespace {

// Called children first (FTW_DEPTH) and without following links (FTW_PHYS): a link is removed
// as the link, and a linked folder's contents are never visited.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0; // go on whatever failed
}

} // namespace

void AlbumArtCache::clearAlbumArtCache() {
    QString root = ctx_.cacheFolders().tempArtLocation();
    // Without the closing "/": a root that is itself a link must be removed, not entered.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    const QByteArray native = QFile::encodeName(root);
    if (::nftw(native.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT)
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                        QStringLiteral("Could not clear the album art cache %@"), root);
}

void AlbumArtCache::askToResetArtworkCache() {
    platform::mainSync([this] {
        core::Alert alert;
        alert.message = QStringLiteral("Clear Album Art Cache");
        alert.informativeText = QStringLiteral(
            "You have changed the maximum size for album artwork folder.jpg files\n\nQuiven still "
            "has copies at the previous size. Do you want to clear those and re-generate artwork "
            "on the next sync with this new size?");
        alert.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
        alert.icon = core::AlertIcon::Informational;
        // "Yes" deletes every cover: an alert closed unanswered keeps them.
        alert.closedAnswer = 1;
        if (ctx_.ui() && ctx_.ui()->runAlert(alert) == 0)
            clearAlbumArtCache();
    });
}

void AlbumArtCache::clearOnceForCodeRevision() {
    core::Settings& s = ctx_.settings();
    if (s.get(core::keys::LastAlbumCodeRev) >= currentAlbumCodeRev)
        return;
    platform::systemLog(QStringLiteral(
        "New album art code has been deployed, so Quiven is wiping the album art cache to rebuild... This means "
        "that all album art will be re-copied in order to fix any potential bad alnbum art issues."));
    clearAlbumArtCache();
    s.set(core::keys::LastAlbumCodeRev, qint64(currentAlbumCodeRev));
}

} // namespace media
