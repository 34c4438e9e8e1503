/*
 * Keeps one picture of the status display that code can write from different threads, and tells
 * listeners on the main thread what changed. A setter alters the picture under the mutex, marks
 * the field as pending and, if no delivery is under way, posts one to the main thread. That
 * delivery, flush, takes the picture and the pending marks together and hands both to each
 * listener with the mutex released, so a burst of writes reaches the listeners as one call. The
 * listener table has no lock of its own, so listen, deliver and the release of a listener's handle
 * belong on the main thread.
 */
#include "core/statusboard.h"

#include "platform/mainthread.h"

#include <map>
#include <mutex>

namespace core {

// Held through a shared_ptr so that queued deliveries and listener handles can refer to it weakly
// and find out whether the board still exists. The mutex guards picture, pending, scheduled and
// tap; the two listener members below are used without it.
struct StatusBoard::State {
    std::mutex mutex;
    StatusSnapshot picture;
    // What was written since the last flush: a union of field marks, plus the progress lines in
    // the order they came.
    StatusChanges pending;
    // A delivery is on its way to the main thread: later changes ride with it.
    bool scheduled = false;
    WriteTap tap;
    // Main thread only.
    std::map<quint64, Listener> listeners;
    // Counts up and is not reused, so a handle released late cannot remove a listener registered
    // after its own.
    quint64 nextListener = 1;
};

// Compares two pictures member by member and marks the fields that differ. It leaves progressLines
// empty: a picture holds just the latest text, so lines that passed between the two cannot be
// recovered from them.
StatusChanges StatusChanges::between(const StatusSnapshot& a, const StatusSnapshot& b) {
    StatusChanges c;
    const auto mark = [&c](StatusField f, bool differs) { c.fields.set(static_cast<size_t>(f), differs); };
    for (int r = 0; r < kStatusRows; ++r) {
        const auto row = static_cast<StatusRow>(r);
        mark(barField(row), a.rows[r].bar != b.rows[r].bar);
        mark(barTextField(row), a.rows[r].barText != b.rows[r].barText);
        mark(detailField(row), a.rows[r].detail != b.rows[r].detail);
    }
    mark(StatusField::Card1, a.cards[0] != b.cards[0]);
    mark(StatusField::Card2, a.cards[1] != b.cards[1]);
    mark(StatusField::Go, a.go != b.go);
    mark(StatusField::ProgressText, a.progressText != b.progressText);
    mark(StatusField::Spinner, a.spinner != b.spinner);
    mark(StatusField::StatusBox, a.statusBox != b.statusBox);
    mark(StatusField::BatchBar, a.batchBar != b.batchBar);
    mark(StatusField::WindowTitle, a.windowTitle != b.windowTitle);
    mark(StatusField::Split, a.split != b.split);
    mark(StatusField::Player, a.player != b.player);
    mark(StatusField::Activity, a.activityShown != b.activityShown);
    mark(StatusField::Mtp, a.mtpShown != b.mtpShown);
    mark(StatusField::Counts, a.counts != b.counts);
    mark(StatusField::Tray, a.tray != b.tray);
    mark(StatusField::Progress, a.progress != b.progress);
    mark(StatusField::TopRow, a.topButtons != b.topButtons);
    mark(StatusField::SplitEnabled, a.splitEnabled != b.splitEnabled);
    mark(StatusField::ShowHideTitle, a.showHideTitle != b.showHideTitle);
    return c;
}

StatusBoard::StatusBoard() : state_(std::make_shared<State>()) {}

StatusBoard::~StatusBoard() = default;

// The common path of the plain setters. The apply function runs under the mutex and answers
// whether it altered the picture. The tap is told of the write even when nothing changed, also
// under the mutex, so neither of them may call back into the board: the mutex is not recursive.
template <typename Apply> void StatusBoard::change(StatusField field, const char* setter, Apply apply) {
    bool schedule = false;
    {
        std::lock_guard lock(state_->mutex);
        const bool changed = apply(state_->picture);
        if (state_->tap)
            state_->tap(field, setter, state_->picture);
        // A write of what is there already changes nothing and costs no delivery.
        if (!changed)
            return;
        // The mark stays until the next flush even if a later write restores the old value: a
        // spinner set from false to true and back to false before the delivery is still reported,
        // with false in the picture.
        state_->pending.fields.set(static_cast<size_t>(field));
        if (!state_->scheduled)
            schedule = state_->scheduled = true;
    }
    // Posted once the mutex is released, since flush takes the same one. The weak reference lets a
    // delivery that comes after the board is gone do nothing.
    if (schedule)
        platform::mainAsync([weak = std::weak_ptr<State>(state_)] {
            if (auto state = weak.lock())
                flush(state);
        });
}

namespace {

// Writes the value if it differs and answers whether it did. Both arguments must have exactly the
// same type for T to be deduced. A NaN is unequal to itself, so writing one counts as a change
// each time.
template <typename T> bool assign(T& field, const T& value) {
    if (field == value)
        return false;
    field = value;
    return true;
}

StatusRowView& rowOf(StatusSnapshot& s, StatusRow row) {
    return s.rows[static_cast<int>(row)];
}

// Side 2 is the second card; every other number falls to the first.
CardView& cardOf(StatusSnapshot& s, int side) {
    return s.cards[side == 2 ? 1 : 0];
}

} // namespace

void StatusBoard::setBarValue(StatusRow row, double value) {
    change(StatusChanges::barField(row), "barValue",
           [&](StatusSnapshot& s) { return assign(rowOf(s, row).bar.value, value); });
}

void StatusBoard::setBarRange(StatusRow row, double minimum, double maximum) {
    change(StatusChanges::barField(row), "barRange", [&](StatusSnapshot& s) {
        StatusBar& bar = rowOf(s, row).bar;
        const bool a = assign(bar.minimum, minimum);
        // The assignment stands before the "|| a" so that it always runs. Going from 0..100 to
        // 10..50 makes a true; with a tested first, the maximum would stay at 100.
        return assign(bar.maximum, maximum) || a;
    });
}

void StatusBoard::setBarShown(StatusRow row, bool shown) {
    change(StatusChanges::barField(row), "barShown",
           [&](StatusSnapshot& s) { return assign(rowOf(s, row).bar.shown, shown); });
}

// Replaces the whole bar in one write, shown included, so listeners cannot be handed the new range
// with the old value, as could happen with separate calls.
void StatusBoard::showBar(StatusRow row, double minimum, double maximum, double value) {
    change(StatusChanges::barField(row), "showBar", [&](StatusSnapshot& s) {
        return assign(rowOf(s, row).bar, StatusBar{value, minimum, maximum, true});
    });
}

void StatusBoard::setBarText(StatusRow row, const QString& text) {
    change(StatusChanges::barTextField(row), "barText",
           [&](StatusSnapshot& s) { return assign(rowOf(s, row).barText, text); });
}

void StatusBoard::setDetail(StatusRow row, const QString& text) {
    change(StatusChanges::detailField(row), "detail",
           [&](StatusSnapshot& s) { return assign(rowOf(s, row).detail, text); });
}

// The card setters share one field per side. A listener told that a card changed does not learn
// which part did, and has the whole card in the picture to go by.
void StatusBoard::setCardImage(int side, const StatusPicture& image) {
    change(StatusChanges::cardField(side), "cardImage",
           [&](StatusSnapshot& s) { return assign(cardOf(s, side).image, image); });
}

void StatusBoard::setCardAlpha(int side, double alpha) {
    change(StatusChanges::cardField(side), "cardAlpha",
           [&](StatusSnapshot& s) { return assign(cardOf(s, side).alpha, alpha); });
}

void StatusBoard::setCardBordered(int side, bool bordered) {
    change(StatusChanges::cardField(side), "cardBordered",
           [&](StatusSnapshot& s) { return assign(cardOf(s, side).bordered, bordered); });
}

void StatusBoard::setCardBoxTitle(int side, const QString& title) {
    change(StatusChanges::cardField(side), "cardBoxTitle",
           [&](StatusSnapshot& s) { return assign(cardOf(s, side).boxTitle, title); });
}

void StatusBoard::setCardTitle(int side, const QString& title) {
    change(StatusChanges::cardField(side), "cardTitle",
           [&](StatusSnapshot& s) { return assign(cardOf(s, side).title, title); });
}

void StatusBoard::setCardTitleColour(int side, const QString& colour) {
    change(StatusChanges::cardField(side), "cardTitleColour",
           [&](StatusSnapshot& s) { return assign(cardOf(s, side).titleColour, colour); });
}

void StatusBoard::setCardLabel(int side, const QString& label) {
    change(StatusChanges::cardField(side), "cardLabel",
           [&](StatusSnapshot& s) { return assign(cardOf(s, side).label, label); });
}

// Title and visibility change in one write; whether the button is enabled is left as it was.
void StatusBoard::setGo(const QString& title, bool hidden) {
    change(StatusField::Go, "go", [&](StatusSnapshot& s) {
        const bool a = assign(s.go.title, title);
        return assign(s.go.hidden, hidden) || a;
    });
}

void StatusBoard::setGoHidden(bool hidden) {
    change(StatusField::Go, "goHidden", [&](StatusSnapshot& s) { return assign(s.go.hidden, hidden); });
}

void StatusBoard::setGoEnabled(bool enabled) {
    change(StatusField::Go, "goEnabled", [&](StatusSnapshot& s) { return assign(s.go.enabled, enabled); });
}

// Does not go through change, which drops a write of the same text. If "a", "a" and "b" are
// written before one delivery, the listeners get all three lines, while the picture holds just
// "b".
void StatusBoard::setProgressText(const QString& text) {
    bool schedule = false;
    {
        std::lock_guard lock(state_->mutex);
        // Every line is told, the same one again included: each marks a step the user sees pass.
        state_->picture.progressText = text;
        if (state_->tap)
            state_->tap(StatusField::ProgressText, "progressText", state_->picture);
        state_->pending.progressLines.append(text);
        state_->pending.fields.set(static_cast<size_t>(StatusField::ProgressText));
        if (!state_->scheduled)
            schedule = state_->scheduled = true;
    }
    if (schedule)
        platform::mainAsync([weak = std::weak_ptr<State>(state_)] {
            if (auto state = weak.lock())
                flush(state);
        });
}

void StatusBoard::setSpinner(bool shown) {
    change(StatusField::Spinner, "spinner", [&](StatusSnapshot& s) { return assign(s.spinner, shown); });
}

void StatusBoard::setStatusBoxShown(bool shown) {
    change(StatusField::StatusBox, "statusBoxShown",
           [&](StatusSnapshot& s) { return assign(s.statusBox.shown, shown); });
}

void StatusBoard::setStatusBoxCollapsed(bool collapsed) {
    change(StatusField::StatusBox, "statusBoxCollapsed",
           [&](StatusSnapshot& s) { return assign(s.statusBox.collapsed, collapsed); });
}

void StatusBoard::setStatusBoxTitle(const QString& title) {
    change(StatusField::StatusBox, "statusBoxTitle",
           [&](StatusSnapshot& s) { return assign(s.statusBox.title, title); });
}

void StatusBoard::setBatchBarShown(bool shown) {
    change(StatusField::BatchBar, "batchBarShown",
           [&](StatusSnapshot& s) { return assign(s.batchBar.shown, shown); });
}

void StatusBoard::setBatchBar(double value, double maximum) {
    change(StatusField::BatchBar, "batchBar", [&](StatusSnapshot& s) {
        const bool a = assign(s.batchBar.value, value);
        return assign(s.batchBar.maximum, maximum) || a;
    });
}

void StatusBoard::setWindowTitle(const QString& title) {
    change(StatusField::WindowTitle, "windowTitle",
           [&](StatusSnapshot& s) { return assign(s.windowTitle, title); });
}

void StatusBoard::setSplit(int position) {
    change(StatusField::Split, "split", [&](StatusSnapshot& s) { return assign(s.split, position); });
}

void StatusBoard::setPlayerImage(const StatusPicture& image, bool leaveButton) {
    change(StatusField::Player, "playerImage", [&](StatusSnapshot& s) {
        const bool a = assign(s.player.image, image);
        // With leaveButton the && stops before the assignment, so the button keeps its image.
        // Otherwise both images are written, even when the first one already matched.
        return (!leaveButton && assign(s.player.buttonImage, image)) || a;
    });
}

void StatusBoard::setPlayerButtonImage(const StatusPicture& image) {
    change(StatusField::Player, "playerButtonImage",
           [&](StatusSnapshot& s) { return assign(s.player.buttonImage, image); });
}

void StatusBoard::setPlayerEnabled(bool enabled) {
    change(StatusField::Player, "playerEnabled",
           [&](StatusSnapshot& s) { return assign(s.player.enabled, enabled); });
}

void StatusBoard::setPlayerLabel(const QString& label) {
    change(StatusField::Player, "playerLabel",
           [&](StatusSnapshot& s) { return assign(s.player.label, label); });
}

void StatusBoard::setActivityShown(bool shown) {
    change(StatusField::Activity, "activityShown",
           [&](StatusSnapshot& s) { return assign(s.activityShown, shown); });
}

void StatusBoard::setMtpShown(bool shown) {
    change(StatusField::Mtp, "mtpShown", [&](StatusSnapshot& s) { return assign(s.mtpShown, shown); });
}

// Both texts share the field Counts with setTrackCount, so a change to one of the three marks them
// all.
void StatusBoard::setPlaylistCounts(const QString& playlists, const QString& toSync) {
    change(StatusField::Counts, "playlistCounts", [&](StatusSnapshot& s) {
        const bool a = assign(s.counts.playlists, playlists);
        return assign(s.counts.playlistsToSync, toSync) || a;
    });
}

void StatusBoard::setTrackCount(const QString& tracks) {
    change(StatusField::Counts, "trackCount",
           [&](StatusSnapshot& s) { return assign(s.counts.tracks, tracks); });
}

void StatusBoard::setTrayLine(const QString& line, const QString& image) {
    change(StatusField::Tray, "trayLine", [&](StatusSnapshot& s) {
        return assign(s.tray, TrayView{line, image});
    });
}

void StatusBoard::setProgress(double fraction) {
    change(StatusField::Progress, "progress",
           [&](StatusSnapshot& s) { return assign(s.progress, fraction); });
}

namespace {

// The write tap names a top-row write by its button: "gearHidden", "lockImage"...
const char* topButtonSetter(TopButton button, int what) {
    static const char* const names[kTopButtons][3] = {
        {"gearHidden", "gearEnabled", "gearImage"},       {"lockHidden", "lockEnabled", "lockImage"},
        {"heartHidden", "heartEnabled", "heartImage"},    {"embedHidden", "embedEnabled", "embedImage"},
        {"reviewHidden", "reviewEnabled", "reviewImage"},
    };
    return names[static_cast<int>(button)][what];
}

} // namespace

void StatusBoard::setTopButtonHidden(TopButton button, bool hidden) {
    change(StatusField::TopRow, topButtonSetter(button, 0), [&](StatusSnapshot& s) {
        // The value is wrapped because assign needs both types alike. An optional without a value
        // differs from one holding false, so the first write of false to an unset state counts as
        // a change.
        return assign(s.topButtons[static_cast<int>(button)].hidden, std::optional<bool>(hidden));
    });
}

void StatusBoard::setTopButtonEnabled(TopButton button, bool enabled) {
    change(StatusField::TopRow, topButtonSetter(button, 1), [&](StatusSnapshot& s) {
        return assign(s.topButtons[static_cast<int>(button)].enabled, std::optional<bool>(enabled));
    });
}

void StatusBoard::setTopButtonImage(TopButton button, const QString& image) {
    change(StatusField::TopRow, topButtonSetter(button, 2),
           [&](StatusSnapshot& s) { return assign(s.topButtons[static_cast<int>(button)].image, image); });
}

void StatusBoard::setSplitEnabled(bool enabled) {
    change(StatusField::SplitEnabled, "splitEnabled",
           [&](StatusSnapshot& s) { return assign(s.splitEnabled, enabled); });
}

void StatusBoard::setShowHideTitle(const QString& title) {
    change(StatusField::ShowHideTitle, "showHideTitle",
           [&](StatusSnapshot& s) { return assign(s.showHideTitle, title); });
}

// Makes several changes as one write, under the mutex, so the callback must not call the board's
// setters. The callback has to mark what it alters: an unmarked change stays in the picture but is
// not reported, and by itself causes no delivery.
void StatusBoard::edit(const std::function<void(StatusSnapshot&, StatusChanges&)>& edit) {
    bool schedule = false;
    {
        std::lock_guard lock(state_->mutex);
        StatusChanges marked;
        edit(state_->picture, marked);
        // The tap hears of each marked field once, after the callback has finished, so each call
        // sees the completed picture.
        if (state_->tap)
            for (size_t f = 0; f < marked.fields.size(); ++f)
                if (marked.fields.test(f))
                    state_->tap(StatusField(f), "edit", state_->picture);
        // Progress lines count on their own: a callback that appends a line without marking a
        // field still gets it delivered.
        if (!marked.any() && marked.progressLines.isEmpty())
            return;
        state_->pending.fields |= marked.fields;
        state_->pending.progressLines += marked.progressLines;
        if (!state_->scheduled)
            schedule = state_->scheduled = true;
    }
    if (schedule)
        platform::mainAsync([weak = std::weak_ptr<State>(state_)] {
            if (auto state = weak.lock())
                flush(state);
        });
}

// Swapped under the mutex because writers call the tap while holding it. An empty tap turns the
// calls off.
void StatusBoard::setWriteTap(WriteTap tap) {
    std::lock_guard lock(state_->mutex);
    state_->tap = std::move(tap);
}

// A copy that includes writes the listeners have not been told of yet.
StatusSnapshot StatusBoard::snapshot() const {
    std::lock_guard lock(state_->mutex);
    return state_->picture;
}

// Registers a listener for as long as the returned handle, or a copy of it, lives. The listener is
// not called with the current picture, so a caller that needs a starting state takes a snapshot.
std::shared_ptr<void> StatusBoard::listen(Listener listener) {
    const quint64 id = state_->nextListener++;
    state_->listeners.emplace(id, std::move(listener));
    // The handle holds a null pointer and exists for its deleter, which runs even so when the last
    // copy goes. Testing the handle as a bool therefore gives false although the listener is
    // registered. It may outlive the board.
    return std::shared_ptr<void>(nullptr, [weak = std::weak_ptr<State>(state_), id](void*) {
        if (auto state = weak.lock())
            state->listeners.erase(id);
    });
}

// Delivers at once, on the calling thread, without waiting for the queued delivery. That one still
// arrives later and returns early if nothing new was written.
void StatusBoard::deliver() {
    flush(state_);
}

void StatusBoard::flush(const std::shared_ptr<State>& state) {
    StatusSnapshot picture;
    StatusChanges changes;
    {
        std::lock_guard lock(state->mutex);
        // Cleared in the same locked section that takes the pending changes, so a write after it
        // posts a new delivery and none is left waiting.
        state->scheduled = false;
        if (!state->pending.any() && state->pending.progressLines.isEmpty())
            return;
        // Copied together with the changes, so the two match. The listeners then run without the
        // mutex and may call setters, whose changes go into a later delivery.
        picture = state->picture;
        changes = std::exchange(state->pending, StatusChanges{});
    }
    // A listener may go (its window closed) or come while the others run: each is looked up again.
    std::vector<quint64> ids;
    ids.reserve(state->listeners.size());
    // Ids are collected instead of iterators because erasing a listener invalidates its iterator.
    // They ascend, so listeners are called in the order they registered; one that joins during the
    // round is not in the list and waits for the next delivery.
    for (const auto& [id, listener] : state->listeners)
        ids.push_back(id);
    for (quint64 id : ids) {
        const auto it = state->listeners.find(id);
        if (it == state->listeners.end())
            continue;
        const Listener listener = it->second; // a copy: the listener may remove itself
        listener(picture, changes);
    }
}

} // namespace core
