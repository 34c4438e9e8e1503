#include "core/syncerrors.h"

#include "core/appcontext.h"
#include "core/log.h"
#include "platform/mainthread.h"

#include <QtGlobal>

#include <cerrno>

namespace core {

namespace {
// The report that makes the count exactly this halts the sync: a sync failing throughout would
// otherwise grind through every remaining file.
constexpr qint64 kTooManyErrors = 10;
} // namespace

SyncError SyncError::fromErrno(int code) {
    SyncError e;
    e.code = code;
    if (code != 0)
        e.description = qt_error_string(code); // strerror's text, safe from any thread
    return e;
}

SyncErrors::SyncErrors(AppContext& ctx) : ctx_(ctx) {}

SyncErrors::~SyncErrors() {
    alive_.reset();
}

QString SyncErrors::fileWithoutFile(const QString& text) {
    QString out = text;
    out.remove(QStringLiteral("file://"));
    return out;
}

QString SyncErrors::haltReason(int code, qint64 errorCount) {
    // The later test wins, so the tenth error reads as too many even when the drive went too.
    QString reason;
    if (code == EIO)
        reason = QStringLiteral("DAP drive has been unexpectedly disconnected!");
    // A card reader gone (ENXIO, ENODEV) or a card whose file-system daemon ended (ENOTCONN).
    if (code == ENXIO || code == ENODEV || code == ENOTCONN)
        reason = QStringLiteral("DAP drive has unexpectedly been disconnected!");
    if (errorCount == kTooManyErrors)
        reason = QStringLiteral("Too many errors have occurred, something is wrong.");
    return reason;
}

qint64 SyncErrors::count(bool fileError) {
    std::lock_guard lock(countMutex_);
    const qint64 all = ++ctx_.syncState().syncErrorCount();
    if (fileError) {
        ++ctx_.syncState().fileErrorCount();
        return 0;
    }
    return all - ctx_.syncState().fileErrorCount().load();
}

void SyncErrors::reportError(const SyncError& error, const QString& operation) {
    // The count this report produced, so exactly one of many parallel reporters sees the tenth.
    const qint64 count = this->count(false);
    const QString description = error.description.isEmpty() ? QStringLiteral("Unknown") : error.description;
    LogToWindow(ctx_.logWindow(), QStringLiteral("#ERROR:  %@  %@"), operation, description);
    const QString reason = haltReason(error.code, count);
    if (!reason.isEmpty())
        halt(reason);
}

void SyncErrors::reportErrorString(const QString& error, const QString& operation) {
    const qint64 count = this->count(false);
    LogToWindow(ctx_.logWindow(), QStringLiteral("#ERROR:  %@  %@"), operation, error);
    // A text is never searched for a disconnect: only the count can halt here.
    const QString reason = haltReason(0, count);
    if (!reason.isEmpty())
        halt(reason);
}

void SyncErrors::reportFileError(const QString& error, const QString& operation) {
    count(true);
    LogToWindow(ctx_.logWindow(), QStringLiteral("#ERROR:  %@  %@"), operation, error);
}

void SyncErrors::noteCardFull(int side, const QString& card) {
    if (side != 1 && side != 2)
        return;
    std::lock_guard lock(fullMutex_);
    full_[side] = true;
    fullCards_[side] = card;
}

void SyncErrors::newSync() {
    std::lock_guard lock(fullMutex_);
    for (int side : {1, 2}) {
        full_[side] = false;
        fullCards_[side].clear();
    }
}

QString SyncErrors::haltText(const QString& reason) {
    QString text = platform::fmt(
        QStringLiteral("Quiven is halting this sync session:\n\n%@\n\nWe recommend stopping, rebooting the "
                       "DAC and reconnecting it before trying again."),
        reason);
    // The reason alone reads "too many errors" when a card filled up: the user must learn which
    // card has no room left, or the next sync fails the same way.
    {
        std::lock_guard lock(fullMutex_);
        for (int side : {1, 2}) {
            if (!full_[side])
                continue;
            text += QStringLiteral("\n\n");
            text +=
                fullCards_[side].isEmpty()
                    ? platform::fmt(QStringLiteral("Card %d ran out of space."), side)
                    : platform::fmt(QStringLiteral("Card %d (%@) ran out of space."), side, fullCards_[side]);
        }
    }
    std::lock_guard lock(notesMutex_);
    if (haltNotes_)
        for (const QString& note : haltNotes_())
            if (!note.isEmpty())
                text += QStringLiteral("\n\n") + note;
    return text;
}

void SyncErrors::setHaltNotes(std::function<QStringList()> notes) {
    std::lock_guard lock(notesMutex_);
    haltNotes_ = std::move(notes);
}

void SyncErrors::halt(const QString& reason) {
    // The stop comes first: the reporter's loop ends at its next test of the flag, whether or not
    // the user has read the alert yet.
    ctx_.syncState().setMustStop(true);
    Alert alert;
    alert.message = QStringLiteral("Error Syncing");
    alert.informativeText = haltText(reason);
    alert.buttons = {QStringLiteral("OK")};
    UiPort* ui = ctx_.ui();
    if (!ui)
        return;
    platform::mainAsync([ui, alert, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock())
            ui->runAlert(alert);
    });
}

} // namespace core
