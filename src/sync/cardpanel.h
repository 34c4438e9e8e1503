#pragma once
// The controls of the main window that show a card's work, and the hand-overs that set them.
// A card's work runs on a worker; every change is handed to the main thread without waiting
// for it. A worker path that finds itself on the main thread writes "Thread error line %d" to the
// log instead: it would be drawing while the interface is waiting for it.

#include "core/uiport.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace syncengine {

// The level bar, the text under it, the detail text and the drive image of a side (1 = left,
// any other = right).
struct SideOutlets {
    QString bar, barText, detail, driveButton;
    static SideOutlets of(int side);
};

// Hands the work to the main thread; answers false (and logs the line) on the main thread.
bool handOver(core::UiPort* ui, int line, std::function<void(core::UiPort&)> work);

// The same hand-over for an owner that may end before the main thread reaches the work (a
// service torn down, a test's interface gone): once the owner's guard has gone the work is
// dropped, so a late event never reaches what went with it.
class GuardedHandOver {
public:
    bool operator()(core::UiPort* ui, int line, std::function<void(core::UiPort&)> work) const;

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The usual changes, to be run on the main thread.
void showText(core::UiPort& ui, const QString& outlet, const QString& text);
void showBar(core::UiPort& ui, const QString& bar, double minimum, double maximum, double value);
void showBarValue(core::UiPort& ui, const QString& bar, double value);

// A bar a loop moves after every item: one hand-over at a time is pending, carrying the latest
// value, so the main thread is not flooded with thousands of events it would draw in turn.
class CoalescedBar {
public:
    CoalescedBar(core::UiPort* ui, QString bar);
    void set(double value, int line);

private:
    struct State {
        std::atomic<double> value{0};
        std::atomic<bool> pending{false};
    };
    core::UiPort* ui_;
    QString bar_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace syncengine
