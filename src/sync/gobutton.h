#pragma once
// GO as a sync, the drives and the size calculation ask for it, written to the status board from
// any thread: its title and hidden state at once, its enabled state only once the sizes are known
// (until then it stays as the size calculation left it). While a start waits for the library to
// be read, GO says so whoever asks for "GO".

#include <QString>

#include <mutex>

namespace core {
class AppContext;
class StatusBoard;
} // namespace core

namespace syncengine {

// GO, which the end of a size calculation enables. Main thread.
class SizeGoButton {
public:
    virtual ~SizeGoButton() = default;
    // Title, hidden, enabled (applied only once sizes are ready), reason (logged).
    virtual void updateGoButtonWith(const QString& title, bool hidden, bool enabled,
                                    const QString& reason) = 0;
};

class GoButton final : public SizeGoButton {
public:
    explicit GoButton(core::AppContext& ctx);

    // Title and hidden state of GO, and its enabled state only once the sizes have been
    // calculated; the reason is only logged.
    void updateGoButtonWith(const QString& title, bool hidden, bool enabled, const QString& reason) override;
    void setEnabled(bool enabled) const;
    // While a start waits (for the library to be read), GO says so: the title "GO", whoever
    // asks for it (the volume monitor's ticks, the end of a size calculation), shows `title`
    // instead. Empty: GO reads "GO" again, shown at once.
    void setWaitTitle(const QString& title);

private:
    core::AppContext& ctx_;
    mutable std::mutex mutex_;
    QString waitTitle_;
};

// Empties the status texts (the cards' details stay: they tell how each card's sync ended); with
// `totally` also zeroes and hides the cards' bars, hides and untitles the status box, hides the
// spinner and puts GO back.
void clearAllProgressBarsAndHide(core::StatusBoard& board, GoButton& go, bool totally);

} // namespace syncengine
