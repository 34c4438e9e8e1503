#pragma once
// Reporting the errors a sync meets while it writes to the player: each is counted and written to
// the log window, and an error that shows the player is gone, or the tenth of a sync, halts it.
// The halt raises the stop request at once and tells the user by an alert posted to the main
// thread, so a reporter never waits: it may hold its side database's queue, on which the main
// thread may itself be waiting.

#include <QString>

#include <memory>

namespace core {

class AppContext;

// What a failed call left behind: its errno and that error's text.
struct SyncError {
    int code = 0;        // errno of the failed call; 0 when there was none
    QString description; // its text; empty when there was none

    static SyncError fromErrno(int code);
};

class SyncErrors {
public:
    explicit SyncErrors(AppContext& ctx);
    ~SyncErrors();
    SyncErrors(const SyncErrors&) = delete;
    SyncErrors& operator=(const SyncErrors&) = delete;

    // A failed file operation; operation names it and its file, as the caller words it.
    void reportError(const SyncError& error, const QString& operation);
    // An error that has only a text (a size check, no space left).
    void reportErrorString(const QString& error, const QString& operation);

    // The text without any "file://".
    static QString fileWithoutFile(const QString& text);

    // Why a report with this errno that brought the count to errorCount halts the sync; empty when
    // it does not.
    static QString haltReason(int code, qint64 errorCount);

private:
    void halt(const QString& reason);

    AppContext& ctx_;
    // Alerts posted to the main thread check it, so none reaches a reporter that is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace core
