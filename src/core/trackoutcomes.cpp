/*
 * Keeps a state, placements and two maps of reasons for each card, all behind one mutex. The state
 * goes from Unknown through Changing to Ended, and a reader of placements sleeps while it is
 * Changing. Results are copied out under the lock, so callers hold no references into the records.
 */
#include "core/trackoutcomes.h"

namespace core {

void TrackOutcomes::newSync() {
    {
        std::lock_guard lock(mutex_);
        for (Card& c : cards_)
            c = Card();
    }
    // A reader may be asleep on a card that was Changing; the reset to Unknown lets it return
    // nullopt.
    ended_.notify_all();
}

void TrackOutcomes::changesBegin(int card, Placements holds) {
    if (!valid(card))
        return;
    std::lock_guard lock(mutex_);
    Card& c = cards_[card - 1];
    c.state = State::Changing;
    c.holds = std::move(holds);
}

void TrackOutcomes::changesEnded(int card, std::optional<Placements> holds) {
    if (!valid(card))
        return;
    {
        std::lock_guard lock(mutex_);
        Card& c = cards_[card - 1];
        // Set even when holds is empty, or a reader in placedOn would sleep on.
        c.state = State::Ended;
        if (holds)
            c.holds = std::move(*holds);
    }
    ended_.notify_all();
}

void TrackOutcomes::changesRedone(int card, std::optional<Placements> holds) {
    if (!valid(card) || !holds)
        return;
    std::lock_guard lock(mutex_);
    Card& c = cards_[card - 1];
    if (c.state == State::Ended)
        c.holds = std::move(*holds);
}

void TrackOutcomes::notPlaced(int card, const QString& source, const QString& why) {
    if (!valid(card) || source.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    cards_[card - 1].notPlaced.insert(source, why);
}

void TrackOutcomes::changeFailed(int card, const QString& source, const QString& why) {
    if (!valid(card) || source.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    cards_[card - 1].failed.insert(source, why);
}

bool TrackOutcomes::changesBegan(int card) {
    if (!valid(card))
        return false;
    std::lock_guard lock(mutex_);
    return cards_[card - 1].state != State::Unknown;
}

bool TrackOutcomes::changing(int card) {
    if (!valid(card))
        return false;
    std::lock_guard lock(mutex_);
    return cards_[card - 1].state == State::Changing;
}

std::optional<TrackOutcomes::Placements> TrackOutcomes::placedOn(int card) {
    if (!valid(card))
        return std::nullopt;
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex so that changesEnded can get in; the thread due to end the
    // changes must not wait here first.
    ended_.wait(lock, [&] { return cards_[card - 1].state != State::Changing; });
    const Card& c = cards_[card - 1];
    if (c.state == State::Unknown)
        return std::nullopt;
    Placements placed = c.holds;
    // Holding a and b with b noted here returns only a; failed is not consulted.
    for (auto it = c.notPlaced.cbegin(); it != c.notPlaced.cend(); ++it)
        placed.remove(it.key());
    return placed;
}

QHash<QString, QString> TrackOutcomes::notedOn(int card) {
    if (!valid(card))
        return {};
    std::lock_guard lock(mutex_);
    QHash<QString, QString> noted = cards_[card - 1].failed;
    // A source in both maps ends with its notPlaced reason, as this insert overwrites equal keys.
    noted.insert(cards_[card - 1].notPlaced);
    return noted;
}

} // namespace core
