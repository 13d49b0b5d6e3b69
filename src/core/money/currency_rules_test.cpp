/*
 * Runs a table of codes through the three lookup functions and checks that their answers agree.
 * The cases cover mixed case, surrounding blanks, codes without a rule and empty text.
 */
#include "core/money/currency_rules.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(CurrencyRules, NormalizesMinorUnits) {
    struct Case {
        const char* code;
        const char* normalized;
        std::int64_t multiplier;
    };
    const Case cases[] = {
        {"GBp", "GBP", 100},  {"gbx", "GBP", 100}, {" GBX ", "GBP", 100}, {"GBx", "GBP", 100}, {"GBP", "GBP", 1},
        {"gbp", "GBP", 1},    {"Zac", "ZAR", 100}, {"ZAc", "ZAR", 100},   {"zac", "ZAR", 100}, {"kwf", "KWD", 1000},
        {"KWF", "KWD", 1000}, {"ILA", "ILS", 100}, {"usx", "USD", 100},   {"USD", "USD", 1},   {" usd\t", "USD", 1},
        {"", "", 1},          {"ß", "SS", 1},
    };
    // The code is streamed into each failure message, since the line number is the same for the
    // whole table.
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeCurrencyCode(c.code), c.normalized) << c.code;
        EXPECT_EQ(minorUnitMultiplier(c.code), c.multiplier) << c.code;
        // This works as a check because the rules listed have multipliers above 1, leaving 1 to
        // mean no rule.
        EXPECT_EQ(isMinorUnit(c.code), c.multiplier != 1) << c.code;
    }
}

}  // namespace
}  // namespace qv
