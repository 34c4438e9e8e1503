/*
 * Builds the shared objects in member order, routes storage trouble to the notices and sets up the
 * task queues; on destruction the queues are torn down while everything their jobs use still
 * exists.
 */
#include "core/appcontext.h"

namespace core {

AppContext::AppContext(platform::Locations locations, LaunchValues launch, UiPort* ui,
                       std::unique_ptr<ScopedAccessProvider> access)
    : locations_(std::move(locations)), launch_(std::move(launch)),
      storageNotices_(ui, [this] { return logWindow(); }), defaults_(locations_.userDefaultsFile()),
      settings_(defaults_, locations_, &storageNotices_), access_(std::move(access)),
      cacheFolders_(locations_), ui_(ui) {
    defaults_.setTroubleListener(
        {[this](const QString& path, const QString& error) { storageNotices_.notSaved(path, error); },
         [this](const QString& path, const QString& keptAs, const QString& error) {
             storageNotices_.damaged(path, keptAs, error);
         }});
    queues_.initTasks();
    // The list keeps the variables queue's address and runs lockAllBookmarks on it, so that call
    // must come before the queues are gone.
    bookmarks_ = std::make_unique<BookmarkList>(launch_.isSandboxed, *access_, &queues_.variables());
    for (char c = 'A'; c <= 'Z'; ++c)
        sortLetters_ << QString(QChar(c));
}

AppContext::~AppContext() {
    queues_.tearDown();
}

} // namespace core
