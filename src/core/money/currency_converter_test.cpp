/*
 * Pins down how CurrencyConverter answers a rate query, with rates built from decimal text so that
 * comparisons are exact. The tests start with one direct rate, its inverse and the choice of day,
 * then move to chains of rates, rejected input and rates added after a query. The later ones
 * depend on call order: they ask first, add rates, then ask again, so a stale remembered answer
 * would show. A missing path is expected as an empty optional, not as an exception or a zero.
 */
#include "core/money/currency_converter.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

DateTime may(int day) {
    return DateTime::utc(2024, 5, day);
}
// The value travels as text into Decimal, so 7.2 is exactly 7.2 and not the nearest binary
// fraction.
ExchangeRate rate(const char* from, const char* to, const char* value, DateTime date) {
    return ExchangeRate{from, to, Decimal(value), date};
}

TEST(CurrencyConverter, DirectRateAndItsTruncatedInverseOnAnyDay) {
    CurrencyConverter fx({rate("USD", "CNY", "7.2", may(1))});
    // One observation has to serve its own day as well as days years before and after it, since
    // nearness has no cut-off here.
    for (const DateTime& day : {may(1), DateTime::utc(2020, 1, 1), DateTime::utc(2030, 12, 31)}) {
        EXPECT_EQ(fx.getRate("USD", "CNY", day), Decimal("7.2"));
        // 1 / 7.2 is 0.13888... without end. The result is cut after 12 places; rounding to
        // nearest would end in 9 instead of 8.
        EXPECT_EQ(fx.getRate("CNY", "USD", day), Decimal("0.138888888888"));
    }
    EXPECT_EQ(fx.getRate("USD", "USD", may(1)), Decimal(1));
    EXPECT_EQ(fx.getRate("XYZ", "XYZ", may(1)), Decimal(1));  // equal codes need no rates
    // Codes are compared exactly as given.
    EXPECT_EQ(fx.getRate("usd", "CNY", may(1)), std::nullopt);
    EXPECT_EQ(fx.getRate("usd", "USD", may(1)), std::nullopt);
}

TEST(CurrencyConverter, TerminatingInverseIsExact) {
    CurrencyConverter fx({rate("USD", "JPY", "160", may(1))});
    // 1 / 160 ends after five places, so nothing is cut.
    EXPECT_EQ(fx.getRate("JPY", "USD", may(1)), Decimal("0.00625"));
    CurrencyConverter tiny({rate("A", "B", "1024", may(1))});
    EXPECT_EQ(tiny.getRate("B", "A", may(1)), Decimal("0.0009765625"));  // 14 places, exact
}

TEST(CurrencyConverter, DirectRatesWinOverInversesInEitherOrder) {
    const auto usdEur = rate("USD", "EUR", "0.5", may(1));
    const auto eurUsd = rate("EUR", "USD", "2.1", may(1));
    // Both input orders are tried so that insertion order cannot decide. If inverses won, USD to
    // EUR would be cut from 1 / 2.1 and EUR to USD would be 1 / 0.5 = 2.
    for (const auto& rates : {std::vector{usdEur, eurUsd}, std::vector{eurUsd, usdEur}}) {
        CurrencyConverter fx(rates);
        EXPECT_EQ(fx.getRate("USD", "EUR", may(1)), Decimal("0.5"));
        EXPECT_EQ(fx.getRate("EUR", "USD", may(1)), Decimal("2.1"));
    }
    // A later rate for the same pair and day replaces the earlier one.
    CurrencyConverter fx({rate("USD", "EUR", "0.5", may(1)), rate("USD", "EUR", "0.8", may(1))});
    EXPECT_EQ(fx.getRate("USD", "EUR", may(1)), Decimal("0.8"));
    // The inverse has to follow the replacement too: 1 / 0.8 = 1.25, while the replaced 0.5 would
    // give 2.
    EXPECT_EQ(fx.getRate("EUR", "USD", may(1)), Decimal("1.25"));
}

TEST(CurrencyConverter, NearestObservationWithTiesToTheEarlierDay) {
    // The later day is given first, so the lookup cannot rely on rates arriving in date order.
    CurrencyConverter fx({rate("USD", "CNY", "7.4", may(3)), rate("USD", "CNY", "7.0", may(1))});
    EXPECT_EQ(fx.getRate("USD", "CNY", DateTime::utc(2024, 4, 20)), Decimal("7.0"));
    EXPECT_EQ(fx.getRate("USD", "CNY", may(1)), Decimal("7.0"));
    EXPECT_EQ(fx.getRate("USD", "CNY", may(2)), Decimal("7.0"));  // tie
    EXPECT_EQ(fx.getRate("USD", "CNY", may(3)), Decimal("7.4"));
    EXPECT_EQ(fx.getRate("USD", "CNY", may(4)), Decimal("7.4"));

    CurrencyConverter far({rate("USD", "CNY", "7.0", may(1)), rate("USD", "CNY", "7.4", may(4))});
    EXPECT_EQ(far.getRate("USD", "CNY", may(3)), Decimal("7.4"));  // 1 day away beats 2
    // Only the calendar day counts: late in the day is still that day.
    EXPECT_EQ(far.getRate("USD", "CNY", DateTime::utc(2024, 5, 3, 23, 59)), Decimal("7.4"));
    // By calendar day, May 2 is one day from May 1 and two from May 4. Measured in hours it would
    // be nearer to May 4 and give 7.4, so this case tells the two apart.
    EXPECT_EQ(far.getRate("USD", "CNY", DateTime::utc(2024, 5, 2, 23, 59)), Decimal("7.0"));
}

TEST(CurrencyConverter, CrossRatesMultiplyExactlyAlongTheShortestPath) {
    CurrencyConverter fx({rate("USD", "CNY", "7.2", may(1)), rate("USD", "HKD", "7.8", may(1))});
    // inverse of 7.2 at 12 places, times 7.8, exact
    EXPECT_EQ(fx.getRate("CNY", "HKD", may(1)), Decimal("0.138888888888") * Decimal("7.8"));
    // The product keeps 13 places: the 12-place cut applies to the inverse, not to the finished
    // cross rate.
    EXPECT_EQ(fx.getRate("CNY", "HKD", may(1)), Decimal("1.0833333333264"));

    // Each step takes its own nearest day; two steps beat three.
    CurrencyConverter chain({rate("A", "B", "2", may(1)), rate("B", "C", "3", may(10)), rate("C", "D", "5", may(1)),
                             rate("A", "X", "7", may(1)), rate("X", "D", "11", may(1))});
    // May 5 has no rate for either step, so A to B uses May 1 and B to C uses May 10, giving 2 * 3
    // = 6.
    EXPECT_EQ(chain.getRate("A", "C", may(5)), Decimal(6));
    // A-X-D gives 7 * 11 = 77, while the longer A-B-C-D would give 2 * 3 * 5 = 30.
    EXPECT_EQ(chain.getRate("A", "D", may(5)), Decimal(77));
    EXPECT_EQ(chain.getRate("B", "Q", may(5)), std::nullopt);
}

TEST(CurrencyConverter, SkipsSelfAndNonPositiveRatesAndForgetsAnswersOnNewRates) {
    CurrencyConverter fx;
    EXPECT_EQ(fx.getRate("USD", "EUR", may(1)), std::nullopt);
    // A zero rate has no inverse, so skipping has to hold in both directions; the next two checks
    // ask each way.
    fx.addRates({rate("USD", "EUR", "0", may(1)), rate("USD", "EUR", "-1", may(1)), rate("USD", "USD", "2", may(1))});
    EXPECT_EQ(fx.getRate("USD", "EUR", may(1)), std::nullopt);
    EXPECT_EQ(fx.getRate("EUR", "USD", may(1)), std::nullopt);

    fx.addRates({});  // nothing new: remembered answers stay
    EXPECT_EQ(fx.getRate("USD", "EUR", may(1)), std::nullopt);
    fx.addRates({rate("USD", "EUR", "0.9", may(1))});
    EXPECT_EQ(fx.getRate("USD", "EUR", may(1)), Decimal("0.9"));

    // A remembered "no path" gives way once a rate makes one.
    CurrencyConverter memo({rate("A", "B", "2", may(1))});
    // Asked twice so that the second call may come from memory and still has to agree with the
    // first.
    EXPECT_EQ(memo.getRate("A", "C", may(1)), std::nullopt);
    EXPECT_EQ(memo.getRate("A", "C", may(1)), std::nullopt);
    memo.addRates({rate("B", "C", "3", may(1))});
    EXPECT_EQ(memo.getRate("A", "C", may(1)), Decimal(6));
}

// Copies share their rates until one of them is given more: each then answers from its own.
TEST(CurrencyConverter, ACopyGivenMoreRatesLeavesTheOtherAsItWas) {
    CurrencyConverter original({rate("A", "B", "2", may(1))});
    EXPECT_EQ(original.getRate("A", "C", may(1)), std::nullopt);  // remembered in the original only
    CurrencyConverter copy = original;
    // The copy both replaces A to B and gains B to C, so its cross rate becomes 5 * 3 = 15 while
    // the original still has no way to C.
    copy.addRates({rate("B", "C", "3", may(1)), rate("A", "B", "5", may(1))});
    EXPECT_EQ(copy.getRate("A", "C", may(1)), Decimal(15));
    EXPECT_EQ(copy.getRate("A", "B", may(1)), Decimal(5));
    EXPECT_EQ(original.getRate("A", "C", may(1)), std::nullopt);
    EXPECT_EQ(original.getRate("A", "B", may(1)), Decimal(2));
    // Now the original grows instead, which checks independence in the other direction: the copy
    // still multiplies its own 5 and 3.
    original.addRates({rate("A", "C", "7", may(2))});
    EXPECT_EQ(original.getRate("A", "C", may(2)), Decimal(7));
    EXPECT_EQ(copy.getRate("A", "C", may(2)), Decimal(15));
    // Starts from a converter without rates, so copying and then adding has to work when there is
    // nothing to share.
    const CurrencyConverter empty;
    CurrencyConverter fromEmpty = empty;
    fromEmpty.addRates({rate("A", "B", "2", may(1))});
    EXPECT_EQ(fromEmpty.getRate("B", "A", may(1)), Decimal("0.5"));
}

}  // namespace
}  // namespace qv
