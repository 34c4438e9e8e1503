#pragma once
// A card's work runs on a worker. What it shows goes to the status board, which takes writes
// from any thread; what it asks of the windows (a change preview opened or closed) is handed to
// the main thread without waiting for it. A worker path that finds itself on the main thread
// writes "Thread error line %d" to the log and shows nothing: it would be running its loop while
// the interface waits for it.

#include "core/statusboard.h"
#include "core/uiport.h"

#include <functional>
#include <memory>

namespace syncengine {

// True on a worker; on the main thread false, with the line logged.
bool offMainThread(int line);

// A card's row of the status area and its drive picture, as a loop on a worker writes them: straight
// to the board, whose window draws the latest of each turn (thousands of small files cost it one
// refresh a turn). Made on the main thread it writes nothing and logs its line.
class CardRow {
public:
    CardRow(core::StatusBoard& board, int side, int line);

    // The bar at 0 of 0 to `maximum`, shown.
    void startBar(double maximum) {
        if (on_)
            board_.showBar(row_, 0, maximum, 0);
    }
    void bar(double value) {
        if (on_)
            board_.setBarValue(row_, value);
    }
    // The bar's range 0 to `maximum`.
    void range(double maximum) {
        if (on_)
            board_.setBarRange(row_, 0, maximum);
    }
    void barText(const QString& text) {
        if (on_)
            board_.setBarText(row_, text);
    }
    void detail(const QString& text) {
        if (on_)
            board_.setDetail(row_, text);
    }
    void image(const core::StatusPicture& picture) {
        if (on_)
            board_.setCardImage(side_, picture);
    }
    // The whole sync's share: the window's title and the overall progress (0 to 1).
    void overall(const QString& title, double fraction) {
        if (!on_)
            return;
        board_.setProgress(fraction);
        board_.setWindowTitle(title);
    }
    bool on() const { return on_; }

private:
    core::StatusBoard& board_;
    int side_;
    core::StatusRow row_;
    bool on_;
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

} // namespace syncengine
