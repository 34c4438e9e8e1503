/*
 * Collects interface updates from workers and plays them back on the main thread. The public calls
 * each build an Entry for add, which merges or appends it under the mutex and schedules one flush
 * per batch. flush takes the whole batch and applies it in order.
 */
#include "sync/cardprogress.h"

#include "platform/logging.h"
#include "platform/mainthread.h"

namespace syncengine {

CardProgress::CardProgress(core::UiPort* ui) : state_(std::make_shared<State>()) {
    state_->ui = ui;
}

void CardProgress::set(const QString& outlet, const QString& property, const QVariant& value, Mode mode) {
    Entry e;
    e.outlet = outlet;
    e.property = property;
    e.value = value;
    e.mode = mode;
    add(std::move(e));
}

void CardProgress::run(std::function<void()> work) {
    Entry e;
    // The entry keeps the default Mode::Phase, so later Latest updates never merge back across
    // this work.
    e.work = std::move(work);
    add(std::move(e));
}

void CardProgress::setProgress(double fraction) {
    Entry e;
    e.value = fraction;
    e.mode = Mode::Latest;
    e.progress = true;
    add(std::move(e));
}

void CardProgress::add(Entry entry) {
    // A loop that finds itself on the main thread would be drawing while the interface waits for it.
    if (platform::isMainThread()) {
        platform::logTo(platform::LogChannel::General, platform::LogLevel::Error,
                        QStringLiteral("Thread error line %d"), __LINE__);
        return;
    }
    bool schedule = false;
    {
        std::lock_guard lock(state_->mutex);
        auto& pending = state_->pending;
        bool merged = false;
        if (entry.mode == Mode::Latest) {
            // Back to the last entry kept in order: a Latest update of the same control there is
            // replaced in its place.
            for (auto it = pending.rbegin(); it != pending.rend() && it->mode == Mode::Latest; ++it) {
                // With bar 3 pending last, a Latest bar 7 overwrites the 3; had a Phase entry
                // followed the 3, the 7 would be appended.
                if (it->progress == entry.progress && it->outlet == entry.outlet &&
                    it->property == entry.property) {
                    it->value = entry.value;
                    merged = true;
                    break;
                }
            }
        }
        if (!merged)
            pending.push_back(std::move(entry));
        if (!state_->scheduled) {
            state_->scheduled = true;
            schedule = true;
        }
    }
    if (schedule)
        platform::mainAsync([weak = std::weak_ptr<State>(state_)] {
            // Once the CardProgress is gone its state is too, and entries still pending are
            // dropped.
            if (auto state = weak.lock())
                flush(state);
        });
}

void CardProgress::flush(const std::shared_ptr<State>& state) {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(state->mutex);
        // Taking the batch and clearing the flag under one lock means a later add schedules its
        // own flush; drawing then runs unlocked.
        entries.swap(state->pending);
        state->scheduled = false;
    }
    for (const Entry& e : entries) {
        // Work runs even when ui is null; the other updates are then skipped.
        if (e.work) {
            e.work();
        } else if (state->ui) {
            if (e.progress)
                state->ui->setProgress(e.value.toDouble());
            else
                state->ui->setControl(e.outlet, e.property, e.value);
        }
    }
}

} // namespace syncengine
