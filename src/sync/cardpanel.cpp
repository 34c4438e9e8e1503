#include "sync/cardpanel.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

namespace syncengine {

SideOutlets SideOutlets::of(int side) {
    if (side == 1)
        return {QStringLiteral("statusProgressLeftStorageBar"),
                QStringLiteral("statusProgressLeftStorageBarText"),
                QStringLiteral("statusProgressLeftStorageDetail"), QStringLiteral("drive1Button")};
    return {QStringLiteral("statusProgressRightStorageBar"), QStringLiteral("statusProgressRightBarText"),
            QStringLiteral("statusProgressRightStorageDetail"), QStringLiteral("drive2Button")};
}

bool handOver(core::UiPort* ui, int line, std::function<void(core::UiPort&)> work) {
    if (platform::isMainThread()) {
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                        QStringLiteral("Thread error line %d"), line);
        return false;
    }
    if (!ui)
        return false;
    platform::mainAsync([ui, work = std::move(work)] { work(*ui); });
    return true;
}

bool GuardedHandOver::operator()(core::UiPort* ui, int line, std::function<void(core::UiPort&)> work) const {
    return handOver(ui, line, [alive = std::weak_ptr<int>(alive_), work = std::move(work)](core::UiPort& u) {
        if (alive.lock())
            work(u);
    });
}

void showText(core::UiPort& ui, const QString& outlet, const QString& text) {
    ui.setControl(outlet, QStringLiteral("stringValue"), text);
}

void showBar(core::UiPort& ui, const QString& bar, double minimum, double maximum, double value) {
    ui.setControl(bar, QStringLiteral("minValue"), minimum);
    ui.setControl(bar, QStringLiteral("maxValue"), maximum);
    ui.setControl(bar, QStringLiteral("doubleValue"), value);
    ui.setControl(bar, QStringLiteral("hidden"), false);
}

void showBarValue(core::UiPort& ui, const QString& bar, double value) {
    ui.setControl(bar, QStringLiteral("doubleValue"), value);
}

CoalescedBar::CoalescedBar(core::UiPort* ui, QString bar) : ui_(ui), bar_(std::move(bar)) {}

void CoalescedBar::set(double value, int line) {
    state_->value.store(value);
    if (state_->pending.exchange(true))
        return; // the hand-over on its way will carry this value
    const bool posted = handOver(ui_, line, [state = state_, bar = bar_](core::UiPort& ui) {
        // Cleared before the read: a value set after it posts again.
        state->pending.store(false);
        showBarValue(ui, bar, state->value.load());
    });
    if (!posted)
        state_->pending.store(false);
}

} // namespace syncengine
