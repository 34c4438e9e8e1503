/*
 * Keeps the library data that other code reads and answers two questions over it: which files the
 * tracks name, and how many of them lie on a given volume. The accessors take one mutex just long
 * enough to read or replace a member, so the walks over the tracks run without holding it. Both
 * walks fetch their model once at the start and work on that one to the end.
 */
#include "library/librarysource.h"

#include "library/destinations.h"
#include "library/location.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

namespace library {

LibrarySource::LibrarySource(core::AppContext& ctx, LibraryCollaborators collaborators,
                             NativeLibraryFactory nativeFactory)
    : ctx_(ctx), volumes_(collaborators.volumes), settings_(collaborators.settings),
      shell_(collaborators.shell), nativeFactory_(std::move(nativeFactory)) {}

bool LibrarySource::nativeAccess() const {
    return ctx_.settings().nativeAccess();
}

NativeLibraryPtr LibrarySource::nativeLibrary() const {
    std::lock_guard lock(mutex_);
    return native_;
}

void LibrarySource::setNativeLibrary(NativeLibraryPtr library) {
    std::lock_guard lock(mutex_);
    native_ = std::move(library);
}

QStringList LibrarySource::trackFilePaths() const {
    QStringList paths;
    // The mode alone picks the source: in native mode without a snapshot the list stays empty,
    // even if a library file is loaded.
    if (nativeAccess()) {
        if (const NativeLibraryPtr native = nativeLibrary()) {
            paths.reserve(native->allMediaItems().size());
            for (const NativeMediaItem& item : native->allMediaItems())
                if (item.location.isLocalFile())
                    paths << item.location.toLocalFile();
        }
    } else if (const LibraryModelPtr model = libraryXmlDictionary()) {
        paths.reserve(model->tracks.size());
        // Tracks without a usable location are skipped and two tracks naming one file give it
        // twice, so positions here don't match the model's.
        for (const TrackRecord& record : model->tracks)
            if (const QVariant location = record.value(RecordKeys::Location); location.isValid())
                if (const std::optional<QString> path = filePathFromLocation(location.toString()))
                    paths << *path;
    }
    return paths;
}

LibraryModelPtr LibrarySource::libraryXmlDictionary() const {
    std::lock_guard lock(mutex_);
    return xml_;
}

void LibrarySource::setLibraryXmlDictionary(LibraryModelPtr model) {
    std::lock_guard lock(mutex_);
    xml_ = std::move(model);
}

QString LibrarySource::libraryXmlPath() const {
    std::lock_guard lock(mutex_);
    return xmlPath_;
}

void LibrarySource::setLibraryXmlPath(const QString& path) {
    std::lock_guard lock(mutex_);
    xmlPath_ = path;
}

QString LibrarySource::libraryLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

void LibrarySource::setLibraryLoaded(const QString& value) {
    std::lock_guard lock(mutex_);
    loaded_ = value;
}

qint64 LibrarySource::libraryTracksOn(const QString& root) const {
    const LibraryModelPtr model = libraryXmlDictionary();
    struct ::stat rootStat {
    }, above{};
    // A mount point has another device number than its parent folder. The root must come without a
    // trailing slash: for "/Volumes/CARD/" path() gives "/Volumes/CARD", the same device, and the
    // answer is 0.
    if (!model || ::stat(QFile::encodeName(root).constData(), &rootStat) != 0 ||
        ::stat(QFile::encodeName(QFileInfo(root).path()).constData(), &above) != 0 ||
        above.st_dev == rootStat.st_dev)
        return 0;
    // Tracks of an album share a folder: each folder is looked at once.
    QHash<QString, bool> onVolume;
    qint64 count = 0;
    for (const TrackRecord& track : model->tracks) {
        QString path = Destinations::sourcePathForLocation(
            track.text(RecordKeys::Location), percentDecodeStrict(track.text(RecordKeys::Location)));
        path.remove(QStringLiteral("file://"));
        const QString folder = QFileInfo(path).path();
        auto it = onVolume.find(folder);
        if (it == onVolume.end()) {
            struct ::stat st {};
            // A folder that can't be looked at is remembered as not on the volume. Since the
            // folder is tested and not the file, a track whose file is gone still counts while its
            // folder exists.
            it = onVolume.insert(folder, ::stat(QFile::encodeName(folder).constData(), &st) == 0 &&
                                             st.st_dev == rootStat.st_dev);
        }
        if (*it)
            ++count;
    }
    return count;
}

} // namespace library
