/*
 * Turns the bytes per letter into each card's sum at a cutoff, then into a fill percentage and a
 * title. A missing or unusable size setting becomes kNoCardSize in cardSize, and cardTitle
 * recognises that value and leaves out the percentage and colour.
 */
#include "sync/cardsums.h"

#include "core/helpers.h"
#include "core/settings.h"
#include "core/statusboard.h"
#include "platform/format.h"

#include <algorithm>

namespace syncengine {

int clampCutoff(int cutoff) {
    return std::clamp(cutoff, 0, kLetterBuckets - 1);
}

CardSums cardSums(const LetterTotals* letters, int cutoff) {
    CardSums sums;
    if (!letters)
        return sums;
    const int c = clampCutoff(cutoff);
    for (int i = 0; i < kLetterBuckets; ++i) {
        // At cutoff 25 card 2 still holds buckets 25 and 26; moving to 26 hands both to card 1.
        if (i < c || c == kLetterBuckets - 1)
            sums.card1 += (*letters)[i];
        else
            sums.card2 += (*letters)[i];
    }
    return sums;
}

float fillPercentage(quint64 sum, qint64 cardSize) {
    // Keeps the division below from dividing by zero.
    if (cardSize <= 0)
        cardSize = kNoCardSize;
    return static_cast<float>(static_cast<double>(sum) * 100.0 / static_cast<double>(cardSize));
}

bool hasCardSize(const core::Settings& settings, int side) {
    const QVariant v = settings.value(core::cardKeys(side).driveSize);
    return v.isValid() && v.toLongLong() > 0;
}

qint64 cardSize(const core::Settings& settings, int side) {
    return hasCardSize(settings, side) ? settings.get(core::cardKeys(side).driveSize) : kNoCardSize;
}

CardTitle cardTitle(const QString& name, quint64 sum, qint64 size) {
    if (size == kNoCardSize || size <= 0)
        return {platform::fmt(QStringLiteral("%@ ~%@"), name, core::sizeAsString(sum)), std::nullopt};
    const float percent = fillPercentage(sum, size);
    // The text is rounded but the colour uses the exact value: 95.3 shows as "95%" and is already
    // red.
    return {platform::fmt(QStringLiteral("%@ ~%@ %0.0f%%"), name, core::sizeAsString(sum), double(percent)),
            percent > 95.0f ? QStringLiteral("red") : QStringLiteral("label")};
}

void showCardTitle(core::StatusBoard& board, int side, const CardTitle& title) {
    board.setCardTitle(side, title.text);
    if (title.color)
        board.setCardTitleColour(side, *title.color);
}

} // namespace syncengine
