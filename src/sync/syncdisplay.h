#pragma once
// The main window as a sync shows itself there: the per-card bars and texts, the library and
// additional-folder texts, the GO button, the spinner, the status box, the status menu, the Dock
// progress and the notifications. Called on the main thread the change is made at once; from a
// worker it is handed to the main thread without waiting, in order, and dropped once this object
// has gone.

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace core {
class AppContext;
class UiPort;
} // namespace core

namespace syncengine {

class SyncDisplay {
public:
    explicit SyncDisplay(core::AppContext& ctx);

    // The outlets of a card (1 the left, 2 the right).
    static QString barOutlet(int side);
    static QString barTextOutlet(int side);
    static QString detailOutlet(int side);

    void setText(const QString& outlet, const QString& text) const;
    void setBar(int side, double value) const;
    void setSpinner(bool shown) const;
    void setStatusBoxShown(bool shown) const;
    // The status line of the status-bar menu and the menu's image.
    void setStatus(const QString& text, const QString& image) const;
    void setProgress(double fraction) const;
    void notify(const QString& title, const QString& body) const;
    // Title and hidden state of the GO button, and its enabled state only once the sizes have been
    // calculated; the reason is only logged.
    void updateGoButtonWith(const QString& title, bool hidden, bool enabled, const QString& reason) const;
    void setGoButtonEnabled(bool enabled) const;
    // While a start waits (for the library to be read), GO says so: the title "GO", whoever
    // asks for it (the volume monitor's ticks, the end of a size calculation), shows `title`
    // instead. Empty: GO reads "GO" again, shown at once.
    void setGoWaitTitle(const QString& title);
    // Empties the status texts (the cards' details stay); with `totally` also zeroes and hides the
    // bars, hides and untitles the status box, hides the spinner and puts the GO button back.
    void clearAllProgressBarsAndHide(bool totally) const;

    // Runs the work with the interface on the main thread (at once when already there).
    void onMain(std::function<void(core::UiPort&)> work) const;

private:
    core::AppContext& ctx_;
    mutable std::mutex mutex_;
    QString goWaitTitle_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace syncengine
