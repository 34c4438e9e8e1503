#pragma once
// The sync's progress on the program's launcher entry (task bar or dock), as the desktop's
// com.canonical.Unity.LauncherEntry signal carries it. Sent only while the program shows in the
// dock (the setting "showInDock"), and only when what the entry shows changes: the value in
// thousandths, or whether the bar shows.

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class LauncherProgress {
public:
    // The desktop file the entry is for.
    static constexpr const char* appUri = "application://com.kel-vor.Quiven.desktop";

    LauncherProgress(QDBusConnection bus, std::function<bool()> showInDock);
    ~LauncherProgress();

    // The fraction done, 0 to 1 (more is full); below 0 or not a number hides the bar. Callable
    // from any thread: it hands itself to the main thread.
    void setProgress(double fraction);
    // The setting was switched on: the entry shows the current state at once.
    void becomeForegroundApp();

private:
    void show(double fraction);
    void send(bool visible, int perMille);

    QDBusConnection bus_;
    std::function<bool()> showInDock_;
    double current_ = -1.0;
    // What the entry was last told: visibility and thousandths.
    std::optional<std::pair<bool, int>> sent_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
