/*
 * Carries a progress fraction from any thread to a bus signal. setProgress brings the value to the
 * main thread, show decides whether the entry would look different, and send builds the message.
 * current_ keeps the latest fraction even while showInDock_ answers no, and sent_ keeps what last
 * went out, so becomeForegroundApp can replay the one without repeating the other.
 */
#include "app/tray/launcherprogress.h"

#include "platform/mainthread.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace app {

LauncherProgress::LauncherProgress(QDBusConnection bus, std::function<bool()> showInDock)
    : bus_(std::move(bus)), showInDock_(std::move(showInDock)) {}

LauncherProgress::~LauncherProgress() = default;

void LauncherProgress::setProgress(double fraction) {
    if (!platform::isMainThread()) {
        // The queued call holds only a weak pointer to alive_, which expires with the object, so a
        // call that runs after destruction does nothing.
        platform::mainAsync([this, alive = std::weak_ptr<int>(alive_), fraction] {
            if (alive.lock())
                show(fraction);
        });
        return;
    }
    show(fraction);
}

void LauncherProgress::becomeForegroundApp() {
    show(current_);
}

void LauncherProgress::show(double fraction) {
    current_ = fraction;
    if (showInDock_ && !showInDock_())
        return;
    const bool visible = !std::isnan(fraction) && fraction >= 0.0;
    // Rounded before comparing: 0.4567 becomes 457, so a following 0.4571 sends nothing, and 1.7
    // becomes 1000.
    const int perMille = visible ? static_cast<int>(std::lround(std::min(fraction, 1.0) * 1000.0)) : 0;
    if (sent_ && sent_->first == visible && (!visible || sent_->second == perMille))
        return;
    sent_ = std::make_pair(visible, perMille);
    send(visible, perMille);
}

void LauncherProgress::send(bool visible, int perMille) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/kel_vor/Quiven/LauncherEntry"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), perMille / 1000.0);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << QString::fromLatin1(appUri) << properties;
    // A signal: nothing waits for the desktop.
    bus_.send(signal);
}

} // namespace app
