#pragma once
// The bytes of music per letter and what they mean for the two cards: the sums at a cutoff, the
// fill of a card, and the card's title text in the main window. The size calculation's interim
// titles, the split display and the best-split search all use these, so they always agree.

#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace core {
class Settings;
class StatusBoard;
} // namespace core

namespace syncengine {

// Index 0 to 25: music whose sort word starts with "A" to "Z" (as the sync files it); 26: the rest.
inline constexpr int kLetterBuckets = 27;
using LetterTotals = std::array<quint64, kLetterBuckets>;
// Published totals are never changed once shared; a new set replaces the old one whole.
using LettersSnapshot = std::shared_ptr<const LetterTotals>;

// The size a card without a known size counts with. It only ever divides; a title never shows a
// percentage for it.
inline constexpr qint64 kNoCardSize = 1;

struct CardSums {
    quint64 card1 = 0;
    quint64 card2 = 0;
    quint64 forSide(int side) const { return side == 2 ? card2 : card1; }
};

// A cutoff brought into 0 to 26.
int clampCutoff(int cutoff);

// Card 1 holds the buckets below the cutoff, card 2 the rest, except at 26, where card 1 holds
// every bucket (26 included) and card 2 nothing. No totals give two zeros.
CardSums cardSums(const LetterTotals* letters, int cutoff);

// sum x 100 / size, in single precision.
float fillPercentage(quint64 sum, qint64 cardSize);

// Whether a card's size setting holds a usable size. A storage that reports no capacity leaves 0,
// which must read as "no size": dividing by it gives no percentage and no split.
bool hasCardSize(const core::Settings& settings, int side);
// The card's size setting, or kNoCardSize when it has none.
qint64 cardSize(const core::Settings& settings, int side);

struct CardTitle {
    QString text;
    // Red when the card would be more than 95 % full, the label colour otherwise; no colour
    // (left as it is) when the card has no size.
    std::optional<QString> color;
};

// "NAME ~SIZE PCT%" for a card of known size, "NAME ~SIZE" otherwise.
CardTitle cardTitle(const QString& name, quint64 sum, qint64 size);
// Shows it as the card's title (side 1 left, 2 right), from any thread; a title without a colour
// leaves the colour as it is.
void showCardTitle(core::StatusBoard& board, int side, const CardTitle& title);

} // namespace syncengine
