/*
 * Requests for the button's title pass through updateGoButtonWith, which puts in the waiting title
 * where one is set, logs the outcome and forwards it to the status board. setWaitTitle stores that
 * title first, then requests "GO" itself. setEnabled goes straight to the board, without the test
 * for known sizes.
 */
#include "sync/gobutton.h"

#include "core/appcontext.h"
#include "platform/logging.h"

namespace syncengine {

GoButton::GoButton(core::AppContext& ctx) : ctx_(ctx) {}

void GoButton::setWaitTitle(const QString& title) {
    {
        // The lock ends with this block: updateGoButtonWith takes the same non-recursive mutex, so
        // holding it across the call would deadlock.
        std::lock_guard lock(mutex_);
        waitTitle_ = title;
    }
    updateGoButtonWith(QStringLiteral("GO"), false, true,
                       title.isEmpty() ? QStringLiteral("The start waits no more")
                                       : QStringLiteral("A start waits"));
}

void GoButton::updateGoButtonWith(const QString& requested, bool hidden, bool enabled,
                                  const QString& reason) {
    QString title = requested;
    // Only the exact text "GO" is replaced: with "Waiting" stored, "GO" becomes "Waiting", while
    // "STOP" passes unchanged.
    if (title == QLatin1String("GO")) {
        std::lock_guard lock(mutex_);
        if (!waitTitle_.isEmpty())
            title = waitTitle_;
    }
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                    QStringLiteral("Go button '%@' (%@)"), title, reason);
    core::StatusBoard& board = ctx_.board();
    board.setGo(title, hidden);
    // Until the sizes are known the button stays as the size calculation left it.
    if (ctx_.syncState().sizesReady().load())
        board.setGoEnabled(enabled);
}

void GoButton::setEnabled(bool enabled) const {
    ctx_.board().setGoEnabled(enabled);
}

void clearAllProgressBarsAndHide(core::StatusBoard& board, GoButton& go, bool totally) {
    // The card details stay: they tell how each card's sync ended.
    for (int side : {1, 2})
        board.setBarText(core::StatusBoard::cardRow(side), QString());
    for (core::StatusRow row : {core::StatusRow::Library, core::StatusRow::Additional}) {
        board.setBarText(row, QString());
        board.setDetail(row, QString());
    }
    if (!totally)
        return;
    // The Library and Additional bars keep their value and visibility even here; only their texts
    // were emptied above.
    for (int side : {1, 2}) {
        board.setBarValue(core::StatusBoard::cardRow(side), 0.0);
        board.setBarShown(core::StatusBoard::cardRow(side), false);
    }
    board.setStatusBoxShown(false);
    board.setStatusBoxTitle(QString());
    board.setSpinner(false);
    // Asking for "GO" lets a start that still waits keep its own title through the clearing.
    go.updateGoButtonWith(QStringLiteral("GO"), false, true, QStringLiteral("clearAllProgressBarsAndHide"));
}

} // namespace syncengine
