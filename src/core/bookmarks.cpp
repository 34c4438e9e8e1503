/*
 * Keeps one list entry per granted access, so the number of entries with the same absolute form
 * serves as a use count: the provider is asked to start at the first and to stop after the last.
 * The mutex guards the list and stays held during the provider calls, so a provider must not call
 * back into the list. Outside the sandbox the list stays empty.
 */
#include "core/bookmarks.h"

#include "platform/dispatch.h"
#include "platform/logging.h"

#include <QDir>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace core {

BookmarkList::BookmarkList(bool sandboxed, ScopedAccessProvider& provider, platform::SerialQueue* variables)
    : sandboxed_(sandboxed), provider_(provider), variables_(variables) {}

QUrl BookmarkList::absoluteForm(const QUrl& url) {
    if (url.isLocalFile() || url.scheme().isEmpty()) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
        return QUrl::fromLocalFile(QDir::cleanPath(QDir(QStringLiteral("/")).absoluteFilePath(path)));
    }
    return url.adjusted(QUrl::NormalizePathSegments);
}

// The caller must already hold mutex_; it is not recursive, so this method cannot take it again.
int BookmarkList::countMatchesLocked(const QUrl& absolute) const {
    int n = 0;
    for (const QUrl& u : open_)
        if (absoluteForm(u) == absolute)
            ++n;
    return n;
}

bool BookmarkList::unlockBookmark(const QUrl& url) {
    if (!sandboxed_)
        return true;
    if (url.isEmpty())
        return false;
    std::lock_guard lock(mutex_);
    const QUrl absolute = absoluteForm(url);
    if (countMatchesLocked(absolute) > 0) {
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Added a duplicate unlock for: %{public}@"),
              url);
        open_.append(url);
        return true;
    }
    // The entry is added only once access has started, so a refused start leaves nothing that
    // would need a release.
    if (!provider_.startAccessing(url)) {
        logTo(LogChannel::Sync, LogLevel::Error,
              QStringLiteral("Failed to unlock scoped resource: %{public}@"), url);
        return false;
    }
    open_.append(url);
    return true;
}

bool BookmarkList::quivenLockBookmark(const QUrl& url) {
    if (!sandboxed_)
        return true;
    if (url.isEmpty())
        return false;
    std::lock_guard lock(mutex_);
    const QUrl absolute = absoluteForm(url);
    // Entries are matched by their absolute form both when counting and when removing; removing
    // only an identical URL object would leave the entry (and its access) behind for ever.
    qsizetype index = -1;
    for (qsizetype i = 0; i < open_.size(); ++i) {
        if (absoluteForm(open_.at(i)) == absolute) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("Attempt to lock a non-unlocked bookmark"));
        return false;
    }
    const QUrl removed = open_.takeAt(index);
    // Counted after the removal: with two entries one remains and access goes on; with one entry
    // none remains and access stops.
    if (countMatchesLocked(absolute) == 0)
        provider_.stopAccessing(removed);
    return true;
}

bool BookmarkList::lockAllBookmarks() {
    if (!sandboxed_)
        return true;
    auto work = [this] {
        std::lock_guard lock(mutex_);
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("On lockall we have %ld bookmarks open"),
              static_cast<qint64>(open_.size()));
        QList<QUrl> stopped;
        // Each location is stopped once, however many entries it has: entries for /a, /a and /b
        // lead to two stop calls.
        for (const QUrl& u : open_) {
            const QUrl absolute = absoluteForm(u);
            if (!stopped.contains(absolute)) {
                stopped.append(absolute);
                provider_.stopAccessing(u);
            }
        }
        open_.clear();
        logTo(LogChannel::Sync, LogLevel::Info, QStringLiteral("On lockall we have %ld bookmarks open"),
              static_cast<qint64>(open_.size()));
    };
    if (variables_)
        variables_->sync(work);
    else
        work();
    return true;
}

int BookmarkList::openCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

} // namespace core
