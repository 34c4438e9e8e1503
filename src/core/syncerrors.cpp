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

void SyncErrors::reportError(const SyncError& error, const QString& operation) {
    // The count this report produced, so exactly one of many parallel reporters sees the tenth.
    const qint64 count = ++ctx_.syncState().syncErrorCount();
    const QString description = error.description.isEmpty() ? QStringLiteral("Unknown") : error.description;
    LogToWindow(ctx_.logWindow(), QStringLiteral("#ERROR:  %@  %@"), operation, description);
    const QString reason = haltReason(error.code, count);
    if (!reason.isEmpty())
        halt(reason);
}

void SyncErrors::reportErrorString(const QString& error, const QString& operation) {
    const qint64 count = ++ctx_.syncState().syncErrorCount();
    LogToWindow(ctx_.logWindow(), QStringLiteral("#ERROR:  %@  %@"), operation, error);
    // A text is never searched for a disconnect: only the count can halt here.
    const QString reason = haltReason(0, count);
    if (!reason.isEmpty())
        halt(reason);
}

void SyncErrors::halt(const QString& reason) {
    // The stop comes first: the reporter's loop ends at its next test of the flag, whether or not
    // the user has read the alert yet.
    ctx_.syncState().setMustStop(true);
    Alert alert;
    alert.message = QStringLiteral("Error Syncing");
    alert.informativeText = platform::fmt(
        QStringLiteral("Quiven is halting this sync session:\n\n%@\n\nWe recommend stopping, rebooting the "
                       "DAC and reconnecting it before trying again."),
        reason);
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
