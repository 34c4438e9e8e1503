#pragma once
// Reading the number a text starts with, the way every field and reply of the program is read:
// "4.2" is 4, " 300px" is 300, "abc" is 0. A plain QString::toInt would answer 0 for all three.

#include <QStringView>

namespace core {

// Leading white space, an optional sign, decimal digits; 0 without digits; saturates at 64 bits.
qint64 leadingInteger(QStringView text);

} // namespace core
