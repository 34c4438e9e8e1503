/*
 * Runs a table of texts through core::leadingInteger and compares each result with the 64-bit
 * integer expected for it.
 */
#include "core/numbertext.h"

#include <QString>

#include <gtest/gtest.h>

#include <limits>

TEST(LeadingInteger, ReadsTheNumberATextStartsWith) {
    struct Case {
        const char* text;
        qint64 value;
    };
    // Reading stops at the first character that can't continue the number, so "4.2" gives 4; no
    // leading number gives 0, and overflow clamps to the nearer qint64 limit. The last row is
    // exactly the minimum, which must survive unclamped.
    const Case cases[] = {{"  42abc", 42},
                          {"4.2", 4},
                          {" 300px", 300},
                          {"-17", -17},
                          {"+5", 5},
                          {"x1", 0},
                          {"", 0},
                          {"99999999999999999999", std::numeric_limits<qint64>::max()},
                          {"-99999999999999999999", std::numeric_limits<qint64>::min()},
                          {"-9223372036854775808", std::numeric_limits<qint64>::min()}};
    for (const Case& c : cases)
        EXPECT_EQ(core::leadingInteger(QString::fromUtf8(c.text)), c.value) << c.text;
}
