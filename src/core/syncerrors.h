#pragma once
// Reporting the errors a sync meets while it writes to the player: each is counted and written to
// the log window, and an error that shows the player is gone, or the tenth of a sync, halts it.
// The halt raises the stop request at once and tells the user by an alert posted to the main
// thread, so a reporter never waits: it may hold its side database's queue, on which the main
// thread may itself be waiting.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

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
    // An error of one file that says nothing of the player (a file it will not delete): counted
    // and written like the others, but never a halt, and no step towards the tenth error.
    void reportFileError(const QString& error, const QString& operation);

    // A side's card ran out of space in this sync (a write refused for room, or no room for the
    // next file): the alert of a halt names it after its own text. card: the name the user knows
    // the card by. Noted before the report that counts the failure, so that a halt that report
    // brings names the card too.
    void noteCardFull(int side, const QString& card);
    // A sync begins: no card has run out of space in it yet.
    void newSync();
    // Sentences from outside that the alert of a halt adds after its own text (where the cards of
    // a card-reader swap stand); called on the reporting worker, under a lock: once unset again,
    // no call is running and none follows, so what it uses may go.
    void setHaltNotes(std::function<QStringList()> notes);
    // The informative text of a halt's alert: the halt's own text with the reason, then one
    // paragraph per full card and per note.
    QString haltText(const QString& reason);

    // The text without any "file://".
    static QString fileWithoutFile(const QString& text);

    // Why a report with this errno that brought the count to errorCount halts the sync; empty when
    // it does not.
    static QString haltReason(int code, qint64 errorCount);

private:
    void halt(const QString& reason);
    // Counts one error; the count of those that may halt, or 0 for a file error.
    qint64 count(bool fileError);

    AppContext& ctx_;
    std::mutex fullMutex_;
    QString fullCards_[3]; // by side; an empty name for a card with room
    bool full_[3] = {false, false, false};
    // The count and its file errors move together, so that the halting count is read whole.
    std::mutex countMutex_;
    std::mutex notesMutex_;
    std::function<QStringList()> haltNotes_;
    // Alerts posted to the main thread check it, so none reaches a reporter that is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace core
