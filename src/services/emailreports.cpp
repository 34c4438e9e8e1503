/*
 * Turns the end of a sync or a request for the other card into one script call. Both public
 * senders go through send(), which checks the address in the settings, builds the status line on
 * the caller's thread and queues the script. The figures are therefore those of the moment of the
 * call, not of the moment the script gets its turn. The completion speaks up only on failure.
 */
#include "services/emailreports.h"

#include "core/helpers.h"
#include "core/log.h"
#include "platform/format.h"
#include "platform/logging.h"

#include <algorithm>

using platform::LogChannel;
using platform::LogLevel;
using platform::logTo;

namespace app {

const QString EmailReports::kStatusScript = QStringLiteral("sendEmail.scpt");
const QString EmailReports::kSwitchScript = QStringLiteral("sendEmailSwitch.scpt");

EmailReports::EmailReports(core::AppContext& ctx) : ctx_(ctx), scripts_(ctx.locations().scripts()) {}

bool EmailReports::acceptsAddress(const QString& address) {
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at >= 0 && address.indexOf(QLatin1Char('.'), at + 1) > at;
}

QString EmailReports::emailStatusLine(const QString& subject) const {
    const core::SyncState& state = ctx_.syncState();
    const qint64 changed = state.changed();
    const qint64 deleted = state.deleted();
    // A negative count is shown as zero: cast unclamped, -1 would become 18446744073709551615. The
    // plain number fields keep their sign.
    const auto asText = [](qint64 bytes) { return core::sizeAsString(static_cast<quint64>(std::max<qint64>(bytes, 0))); };
    return platform::fmt(QStringLiteral("%@#%@#%lld#%lld#%lld#%@#%lld#%lld#%@"),
                         ctx_.settings().get(core::keys::NotifyEmailAddress), subject,
                         ctx_.settings().get(core::keys::TotalSyncs), changed, state.numberChanged(),
                         asText(changed), deleted, state.numberDeleted(), asText(deleted));
}

void EmailReports::sendEmailStatus(bool synced) {
    send(kStatusScript, synced ? QStringLiteral("Synced") : QStringLiteral("NotSynced"), "sendEmailStatus");
}

void EmailReports::sendEmailSwitch(const QString& cardName) {
    send(kSwitchScript, cardName, "sendEmailSwitch");
}

void EmailReports::send(const QString& script, const QString& subject, const char* operation) {
    // The address is read anew for each report, so a change in the settings counts from the next
    // one.
    if (!acceptsAddress(ctx_.settings().get(core::keys::NotifyEmailAddress)))
        return;
    const QString line = emailStatusLine(subject);
    const QString name = QString::fromLatin1(operation);
    // The completion runs on the scripts' queue, which ends before this object does; the context
    // outlives both.
    core::AppContext* ctx = &ctx_;
    scripts_.callHandlerAsync(script, QStringLiteral("quiveninput"), line, kScriptTimeoutMs,
                              [name, ctx](const platform::ScriptResult& r) {
                                  if (r.ok)
                                      return;
                                  logTo(LogChannel::General, LogLevel::Error,
                                        QStringLiteral("%{public}s AppleScript task error = %{public}@"), name,
                                        r.error);
                                  // The user typed an address and expects mail: a report that did
                                  // not go out is said where the user looks, with the reason.
                                  core::LogToWindow(ctx->logWindow(),
                                                    QStringLiteral("The e-mail report could not be sent: %@"),
                                                    r.error);
                              });
}

} // namespace app
