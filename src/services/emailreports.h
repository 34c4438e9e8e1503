#pragma once
// The two e-mail reports: the end of every sync and the request to insert the other card. The
// program sends no mail itself: it hands one status line to the user's scripts "sendEmail.scpt"
// and "sendEmailSwitch.scpt" (handler "quiveninput", the line as the one argument), which deliver
// it through the user's own mail set-up, so no credentials ever pass through here. Nothing waits
// for a script, and a sync never fails because of a report; a report that could not be sent is
// a line in the log window.

#include "core/appcontext.h"
#include "platform/userscripts.h"

#include <QString>

namespace app {

class EmailReports {
public:
    static constexpr int kScriptTimeoutMs = 120000;
    static const QString kStatusScript; // "sendEmail.scpt"
    static const QString kSwitchScript; // "sendEmailSwitch.scpt"

    // The scripts run one after another on a queue of their own, never on the caller's thread.
    explicit EmailReports(core::AppContext& ctx);

    // Whether reports go to this address: not empty, with an "@" and a "." somewhere after it.
    // A dotted name before the "@" ("john.smith@example.com") is an ordinary address.
    static bool acceptsAddress(const QString& address);

    // Nine fields joined by "#": address, subject word, total syncs, bytes copied, files copied,
    // bytes copied as text, bytes deleted, files deleted, bytes deleted as text. No field is
    // escaped: the scripts split at "#", and a "#" inside a card name shifts the fields after it.
    QString emailStatusLine(const QString& subject) const;

    // `synced`: this sync ended without error and was not stopped ("Synced", else "NotSynced").
    void sendEmailStatus(bool synced);
    void sendEmailSwitch(const QString& cardName);

    // Ends a running script and refuses later ones (the quit).
    void cancel() { scripts_.cancel(); }

private:
    void send(const QString& script, const QString& subject, const char* operation);

    core::AppContext& ctx_;
    platform::UserScripts scripts_;
};

} // namespace app
