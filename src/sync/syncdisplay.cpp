/*
 * Turns the course of a sync into changes of the main window's controls. The setters wrap each
 * change in a small function and pass it to onMain, which runs it at once on the main thread or
 * queues it there for a worker; without an interface the change is dropped. GO is the one control
 * with a memory: while a waiting title is stored, under a mutex because workers read it too, it
 * replaces the plain "GO" in updateGoButtonWith. The outlet functions translate a card's side into
 * control names, and phaseName gives a phase its words.
 */
#include "sync/syncdisplay.h"

#include "core/appcontext.h"
#include "platform/logging.h"
#include "platform/mainthread.h"
#include "sync/syncdeps.h"

namespace syncengine {

namespace {
const QString kStringValue = QStringLiteral("stringValue");
const QString kHidden = QStringLiteral("hidden");
const QString kActionButton = QStringLiteral("actionButton");
} // namespace

// There is no default case, so a compiler that checks switches over enums can point out a phase
// that was added to SyncPhase but not named here.
QString phaseName(SyncPhase phase) {
    switch (phase) {
    case SyncPhase::LibraryScans:
        return QStringLiteral("library scans");
    case SyncPhase::CardScan:
        return QStringLiteral("card scan");
    case SyncPhase::Marking:
        return QStringLiteral("marking");
    case SyncPhase::Permission:
        return QStringLiteral("permission");
    case SyncPhase::Moves:
        return QStringLiteral("moves");
    case SyncPhase::Deletes:
        return QStringLiteral("deletes");
    case SyncPhase::Copies:
        return QStringLiteral("copies");
    case SyncPhase::EmptyFolders:
        return QStringLiteral("empty folders");
    case SyncPhase::Playlists:
        return QStringLiteral("playlists");
    case SyncPhase::MtpBatch:
        return QStringLiteral("MTP batch");
    case SyncPhase::Finish:
        return QStringLiteral("finish");
    case SyncPhase::Eject:
        return QStringLiteral("eject");
    case SyncPhase::WaitForCard:
        return QStringLiteral("wait for card");
    }
    // Every case above returns, so this is reached only by a value that is none of the
    // enumerators.
    return QString();
}

SyncDisplay::SyncDisplay(core::AppContext& ctx) : ctx_(ctx) {}

// Only 2 selects the right card; any other number falls to the left one. Side 0, which the phase
// observer gets for the library scans, would therefore change the left card's bar.
QString SyncDisplay::barOutlet(int side) {
    return side == 2 ? QStringLiteral("statusProgressRightStorageBar")
                     : QStringLiteral("statusProgressLeftStorageBar");
}

// The two names do not follow one pattern: the left one ends in "StorageBarText", the right one in
// "BarText". Swapping Left and Right in one does not give the other.
QString SyncDisplay::barTextOutlet(int side) {
    return side == 2 ? QStringLiteral("statusProgressRightBarText")
                     : QStringLiteral("statusProgressLeftStorageBarText");
}

QString SyncDisplay::detailOutlet(int side) {
    return side == 2 ? QStringLiteral("statusProgressRightStorageDetail")
                     : QStringLiteral("statusProgressLeftStorageDetail");
}

void SyncDisplay::onMain(std::function<void(core::UiPort&)> work) const {
    core::UiPort* ui = ctx_.ui();
    if (!ui)
        return;
    // Running at once means that a change made on the main thread can overtake changes that
    // workers queued earlier and that still wait their turn.
    if (platform::isMainThread()) {
        work(*ui);
        return;
    }
    // The token is tested when the work runs, not when it is queued. The weak pointer does not
    // keep alive_ going, so it expires with this object and work that comes up later is skipped.
    platform::mainAsync([alive = std::weak_ptr<int>(alive_), ui, work = std::move(work)] {
        if (alive.lock())
            work(*ui);
    });
}

// The texts are captured by value, here and in the other setters, because queued work may run
// after the caller's strings are gone.
void SyncDisplay::setText(const QString& outlet, const QString& text) const {
    onMain([outlet, text](core::UiPort& ui) { ui.setControl(outlet, kStringValue, text); });
}

void SyncDisplay::setBar(int side, double value) const {
    onMain([side, value](core::UiPort& ui) {
        ui.setControl(barOutlet(side), QStringLiteral("doubleValue"), value);
    });
}

void SyncDisplay::setSpinner(bool shown) const {
    onMain([shown](core::UiPort& ui) {
        ui.setControl(QStringLiteral("workingSpinner"), kHidden, !shown);
        ui.setControl(QStringLiteral("workingSpinner"), QStringLiteral("animating"), shown);
    });
}

void SyncDisplay::setStatusBoxShown(bool shown) const {
    onMain([shown](core::UiPort& ui) { ui.setControl(QStringLiteral("syncStatusBox"), kHidden, !shown); });
}

void SyncDisplay::setStatus(const QString& text, const QString& image) const {
    onMain([text, image](core::UiPort& ui) { ui.setStatus(text, image); });
}

void SyncDisplay::setProgress(double fraction) const {
    onMain([fraction](core::UiPort& ui) { ui.setProgress(fraction); });
}

void SyncDisplay::notify(const QString& title, const QString& body) const {
    onMain([title, body](core::UiPort& ui) { ui.notify(title, body); });
}

void SyncDisplay::setGoWaitTitle(const QString& title) {
    {
        // The lock must end before the call below: updateGoButtonWith takes the same mutex when it
        // is asked for "GO", and a std::mutex locked twice by one thread would hang.
        std::lock_guard lock(mutex_);
        goWaitTitle_ = title;
    }
    // Asking for "GO" is what brings up the stored title: with a title set the button shows that
    // title, with an empty one it shows "GO".
    updateGoButtonWith(QStringLiteral("GO"), false, true,
                       title.isEmpty() ? QStringLiteral("The start waits no more")
                                       : QStringLiteral("A start waits"));
}

void SyncDisplay::updateGoButtonWith(const QString& requested, bool hidden, bool enabled,
                                     const QString& reason) const {
    // Only the exact title "GO" is replaced by the waiting title; any other title is shown as
    // requested.
    QString title = requested;
    if (title == QLatin1String("GO")) {
        std::lock_guard lock(mutex_);
        if (!goWaitTitle_.isEmpty())
            title = goWaitTitle_;
    }
    platform::logTo(platform::LogChannel::General, platform::LogLevel::Info,
                    QStringLiteral("Go button '%@' (%@)"), title, reason);
    core::SyncState& state = ctx_.syncState();
    // sizesReady is read when the change is made on the main thread, so sizes that become known
    // while the change is queued already count.
    onMain([title, hidden, enabled, &state](core::UiPort& ui) {
        ui.setControl(kActionButton, QStringLiteral("title"), title);
        ui.setControl(kActionButton, kHidden, hidden);
        // Until the sizes are known the button stays as the size calculation left it.
        if (state.sizesReady().load())
            ui.setControl(kActionButton, QStringLiteral("enabled"), enabled);
    });
}

// Unlike updateGoButtonWith, this sets the enabled state whether or not the sizes are ready.
void SyncDisplay::setGoButtonEnabled(bool enabled) const {
    onMain([enabled](core::UiPort& ui) { ui.setControl(kActionButton, QStringLiteral("enabled"), enabled); });
}

void SyncDisplay::clearAllProgressBarsAndHide(bool totally) const {
    onMain([totally](core::UiPort& ui) {
        // The card details stay: they tell how each card's sync ended.
        for (int side : {1, 2})
            ui.setControl(barTextOutlet(side), kStringValue, QString());
        for (const char* outlet : {"statusProgressItunesBarText", "statusProgressItunesDetail",
                                   "statusProgressAdditionalBarText", "statusProgressAdditionalDetail"})
            ui.setControl(QString::fromLatin1(outlet), kStringValue, QString());
        if (!totally)
            return;
        // Zeroed as well as hidden, so a bar that is shown again does not begin with the last
        // sync's value.
        for (int side : {1, 2}) {
            ui.setControl(barOutlet(side), QStringLiteral("doubleValue"), 0.0);
            ui.setControl(barOutlet(side), kHidden, true);
        }
        ui.setControl(QStringLiteral("syncStatusBox"), kHidden, true);
        ui.setControl(QStringLiteral("syncStatusBox"), QStringLiteral("title"), QString());
        ui.setControl(QStringLiteral("workingSpinner"), kHidden, true);
        ui.setControl(QStringLiteral("workingSpinner"), QStringLiteral("animating"), false);
    });
    // From a worker this is queued behind the work above, so GO changes after the bars are hidden.
    // If a start is waiting, its title still appears in place of "GO".
    if (totally)
        updateGoButtonWith(QStringLiteral("GO"), false, true, QStringLiteral("clearAllProgressBarsAndHide"));
}

} // namespace syncengine
