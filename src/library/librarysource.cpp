#include "library/librarysource.h"

#include "library/location.h"

namespace library {

LibrarySource::LibrarySource(core::AppContext& ctx, LibraryHooks hooks, NativeLibraryFactory nativeFactory)
    : ctx_(ctx), hooks_(std::move(hooks)), nativeFactory_(std::move(nativeFactory)) {}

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
    if (nativeAccess()) {
        if (const NativeLibraryPtr native = nativeLibrary()) {
            paths.reserve(native->allMediaItems().size());
            for (const NativeMediaItem& item : native->allMediaItems())
                if (item.location.isLocalFile())
                    paths << item.location.toLocalFile();
        }
    } else if (const LibraryModelPtr model = libraryXmlDictionary()) {
        paths.reserve(model->tracks.size());
        for (const TrackRecord& record : model->tracks)
            if (const QVariant* location = record.find(RecordKeys::Location))
                if (const std::optional<QString> path = filePathFromLocation(location->toString()))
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

} // namespace library
