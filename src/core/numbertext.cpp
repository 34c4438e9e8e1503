/*
 * Reads a leading integer by gathering its digits as an unsigned magnitude and applying the sign
 * last, with overflow caught before it happens.
 */
#include "core/numbertext.h"

#include <limits>

namespace core {

qint64 leadingInteger(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    quint64 value = 0;
    bool overflow = false;
    // The negative range reaches one further: 9223372036854775808 fits only with a minus.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const quint64 digit = text.at(i).unicode() - '0';
        // Tests value * 10 + digit against limit without computing it: for a positive number at
        // 922337203685477580, a 7 still fits and an 8 overflows.
        if (overflow || value > (limit - digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (overflow)
        return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    // The magnitude 2^63 has no positive qint64 to negate, so the minimum is returned directly.
    if (negative)
        return value == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min()
                                                                        : -static_cast<qint64>(value);
    return static_cast<qint64>(value);
}

} // namespace core
