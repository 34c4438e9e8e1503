#pragma once
// The open-bookmark list: one entry per outstanding access to a security-scoped location.
// Access starts with a location's first entry and stops when its last entry leaves. Outside the
// sandbox (always, on Linux) every operation does nothing and reports success.

#include <QList>
#include <QUrl>

#include <mutex>

namespace platform {
class SerialQueue;
}

namespace core {

// Starts and stops access to a location. On Linux nothing is granted; tests count the calls.
class ScopedAccessProvider {
public:
    virtual ~ScopedAccessProvider() = default;
    virtual bool startAccessing(const QUrl& url) = 0;
    virtual void stopAccessing(const QUrl& url) = 0;
};

class NoScopedAccess : public ScopedAccessProvider {
public:
    bool startAccessing(const QUrl&) override { return true; }
    void stopAccessing(const QUrl&) override {}
};

class BookmarkList {
public:
    // `variables` is the queue on which the bulk release runs (it may be null in tests).
    BookmarkList(bool sandboxed, ScopedAccessProvider& provider, platform::SerialQueue* variables);

    bool unlockBookmark(const QUrl& url);
    bool quivenLockBookmark(const QUrl& url);
    bool lockAllBookmarks();

    int openCount() const;

    // Two URLs name the same location when their absolute forms are equal.
    static QUrl absoluteForm(const QUrl& url);

private:
    int countMatchesLocked(const QUrl& absolute) const;

    bool sandboxed_;
    ScopedAccessProvider& provider_;
    platform::SerialQueue* variables_;
    mutable std::mutex mutex_;
    QList<QUrl> open_;
};

} // namespace core
