/*
 * Runs the option-symbol parser against tables of accepted and refused texts. Accepted rows check
 * every field of the result, while refused rows need only come back absent. Each assertion prints
 * the offending text, so a failing row can be found without stepping through the loop.
 */
#include "core/domain/occ_symbol.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(OccSymbol, ReadsExpiryTypeStrikeAndUnderlying) {
    // The parsed expiry and the expected one are both local times, so one named zone is fixed for
    // the whole test.
    testing::ScopedTimeZone zone("America/New_York");
    struct Case {
        const char* text;
        int year, month, day;
        const char* type;
        const char* strike;
        const char* underlying;
    };
    const Case cases[] = {
        {"spy240621c00500000", 2024, 6, 21, "call", "500", "SPY"},
        {"BRK.B 250117P00012500", 2025, 1, 17, "put", "12.5", "BRK.B"},
        {"  qqq   240119C00400001\t", 2024, 1, 19, "call", "400.001", "QQQ"},
        {"BF-B240621P00000001", 2024, 6, 21, "put", "0.001", "BF-B"},
        {"X240229C99999999", 2024, 2, 29, "call", "99999.999", "X"},  // leap day
        {"9988240621C00100000", 2024, 6, 21, "call", "100", "9988"},
    };
    for (const Case& c : cases) {
        const auto occ = parseOccSymbol(c.text);
        ASSERT_TRUE(occ) << c.text;
        // A two-digit year lands in the 2000s: "250117" must give 17 January 2025.
        EXPECT_EQ(occ->expiry, DateTime::local(c.year, c.month, c.day)) << c.text;
        EXPECT_FALSE(occ->expiry.isUtc());
        EXPECT_EQ(occ->expiry.hour(), 0);
        EXPECT_EQ(occ->optionType, c.type) << c.text;
        // Compared as Decimal, not as floating point: the digits 00012500 are 12500 thousandths,
        // so exactly 12.5, and 00400001 gives 400.001.
        EXPECT_EQ(occ->strike, Decimal(c.strike)) << c.text;
        EXPECT_EQ(occ->underlying, c.underlying) << c.text;
    }
}

TEST(OccSymbol, RejectsOtherTextsAndImpossibleDays) {
    for (const char* text : {
             "SPY241331C00500000",   // month 13
             "SPY240230C00500000",   // 30 February
             "SPY230229C00500000",   // not a leap year
             "SPY240001C00500000",   // month 00
             "SPY240600C00500000",   // day 00
             "SPY240621X00500000",   // neither call nor put
             "240621C00500000",      // no underlying
             "SPY240621C0050000",    // seven strike digits
             "SPY24062C00500000",    // five date digits
             "SPY/240621C00500000",  // '/' is not allowed in the underlying
             "SPY_240621C00500000",
             "SP Y240621C00500000",  // blanks only before the date
             "SPY240621C00500000X",
             "",
             "   ",
         })
        EXPECT_FALSE(parseOccSymbol(text)) << text;
}

}  // namespace
}  // namespace qv
