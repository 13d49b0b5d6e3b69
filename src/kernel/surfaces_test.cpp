/*
 * Checks the quote, rate and split lookups of a resolved surface against small hand-made histories
 * whose answers can be worked out by hand. The first groups build a QuoteSurface or an FxSurface
 * alone, then ask for days before, between and after the observations. The split tests follow an
 * activity from row to cluster to recorded event, and on to the price factor. The last group runs
 * the whole resolve and compares surfaces taken over from an earlier result with ones made afresh
 * from the same input. Where a fast form exists (runs, memos, day ranges), the expected value
 * comes from a plainer path through the same code, so the two must agree.
 */
#include "core/text/number_text.h"
#include "kernel/surfaces.h"
#include "kernel/surfaces_reuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <thread>

#include "kernel/kernel_decimal.h"
#include "kernel/normalize.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

namespace qv {
namespace {

using test_values::d;
// Small epoch day numbers keep the distances between observations readable: day(12) is two days
// from both day(10) and day(14).
LocalDate day(int n) {
    return LocalDate::fromEpochDay(n);
}
LocalDate march(int n) {
    return LocalDate::fromYmd(2024, 3, n);
}

// The close is given as text so that the Decimal holds exactly the digits written. Currency and
// source are the same throughout, so quotes differ by asset, day and close alone.
QuoteObservation q(const char* asset, int dayNumber, const char* close) {
    QuoteObservation o;
    o.assetId = asset;
    o.day = day(dayNumber);
    o.close = Decimal(close);
    o.currency = "USD";
    o.source = "yahoo";
    return o;
}

// Filled by position, so the order of the arguments must follow the fields of FxObservation: from,
// to, day, rate, source.
FxObservation fx(const char* from, const char* to, int dayNumber, const char* rate) {
    return FxObservation{from, to, day(dayNumber), Decimal(rate), "provider"};
}

TEST(QuoteSurface, NearestEarlierDayLookups) {
    const QuoteSurface s =
        QuoteSurface::fromObservations(std::vector<QuoteObservation>{q("A", 10, "1"), q("A", 20, "2"), q("B", 5, "3")});
    // Day 15 has no quote, so the lookup falls back to day 10. Day 5 lies before the first quote
    // of A and gives null, since a quote lookup does not look forward.
    EXPECT_EQ(s.latestOnOrBefore("A", day(15))->close, d("1"));
    EXPECT_EQ(s.latestOnOrBefore("A", day(20))->close, d("2"));
    EXPECT_EQ(s.latestOnOrBefore("A", day(5)), nullptr);
    EXPECT_EQ(s.latestOnOrBefore("C", day(50)), nullptr);
    // Strictly before: day 20 has a quote of its own, which is passed over for that of day 10. Day
    // 10 is the first day of A, so nothing precedes it.
    EXPECT_EQ(s.previousBefore("A", day(20))->close, d("1"));
    EXPECT_EQ(s.previousBefore("A", day(10)), nullptr);
    EXPECT_TRUE(s.hasQuotes("B"));
    EXPECT_FALSE(s.hasQuotes("C"));
    EXPECT_TRUE(s.positiveCloses("C").empty());
    const auto closes = s.positiveCloses("A");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[1].first, 20);
}

// The two quotes of A for day 7 are apart in the list and its days run backwards, so the build has
// to sort while still remembering which duplicate came last.
TEST(QuoteSurface, UnsortedInputLaterObservationWins) {
    const QuoteSurface s = QuoteSurface::fromObservations(
        std::vector<QuoteObservation>{q("B", 3, "1"), q("A", 7, "5"), q("A", 3, "6"), q("A", 7, "8"), q("A", 5, "-1")});
    // Five observations go in and four stay: of the closes 5 and 8 for A on day 7, only the later
    // 8 is kept.
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.latestOnOrBefore("A", day(9))->close, d("8"));
    // Day 6 falls back to day 5, whose close is -1. The day lookup returns such a quote as it is;
    // leaving out closes at or below zero is the business of positiveCloses alone.
    EXPECT_EQ(s.latestOnOrBefore("A", day(6))->close, d("-1"));
    EXPECT_EQ(s.positiveCloses("A").size(), 2u);  // the non-positive close is left out
    EXPECT_EQ(s.latestOnOrBefore("B", day(3))->close, d("1"));
}

// A list of runs of other buffers (a patched list) gives the surface of the same observations in
// one buffer: a run inside one buffer, runs that meet at an asset's edge, runs that split an asset,
// and runs out of order.
TEST(QuoteSurface, ListsOfRunsGiveTheSurfaceOfTheirItems) {
    // Eighteen quotes in order: A at positions 0 to 5, B at 6 to 11, C at 12 to 17. Their days are
    // the even ones from 2 to 12, so an odd day tests the fallback to the day before.
    std::vector<QuoteObservation> all;
    for (const char* asset : {"A", "B", "C"}) {
        for (int dayNumber = 1; dayNumber <= 6; ++dayNumber) {
            all.push_back(q(asset, dayNumber * 2, intText(dayNumber).c_str()));
        }
    }
    const auto buffer = std::make_shared<const std::vector<QuoteObservation>>(all);
    using Run = ImmutableList<QuoteObservation>::Run;
    // A run is a buffer, a start and a length. {2, 12} takes positions 2 to 13: the last four
    // quotes of A, the six of B and the first two of C. The third case cuts A after three quotes
    // and goes on in a second buffer with equal contents.
    const std::vector<std::vector<Run>> cases = {
        {Run{buffer, 2, 12}},
        {Run{buffer, 0, 6}, Run{buffer, 12, 6}},
        {Run{buffer, 0, 3}, Run{std::make_shared<const std::vector<QuoteObservation>>(all), 3, 15}},
        {Run{buffer, 12, 6}, Run{buffer, 0, 12}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const ImmutableList<QuoteObservation> runs = ImmutableList<QuoteObservation>::ofRuns(cases[c]);
        const QuoteSurface fromRuns = QuoteSurface::fromObservations(runs);
        // toVector copies the same items into one buffer, so the two surfaces can differ only
        // through the way the list is stored.
        const QuoteSurface flat = QuoteSurface::fromObservations(ImmutableList<QuoteObservation>(runs.toVector()));
        ASSERT_EQ(fromRuns.size(), flat.size());
        for (const char* asset : {"A", "B", "C", "D"}) {
            EXPECT_EQ(fromRuns.positiveCloses(asset), flat.positiveCloses(asset)) << asset;
            // Days 0 to 14 reach past both ends of the quotes (2 and 12), and asset D has none, so
            // null answers are compared as well.
            for (int dayNumber = 0; dayNumber <= 14; ++dayNumber) {
                const QuoteObservation* a = fromRuns.latestOnOrBefore(asset, day(dayNumber));
                const QuoteObservation* b = flat.latestOnOrBefore(asset, day(dayNumber));
                // Must stop the test on a mismatch: the next lines read through both pointers
                // after checking only one of them.
                ASSERT_EQ(a == nullptr, b == nullptr) << asset << " " << dayNumber;
                if (a != nullptr) {
                    EXPECT_EQ(a->close, b->close) << asset << " " << dayNumber;
                }
            }
        }
    }
}

TEST(FxSurface, NearestObservationTieGoesToTheEarlierDay) {
    const FxSurface s = FxSurface::fromObservations(
        std::vector<FxObservation>{fx("USD", "EUR", 10, "0.9"), fx("USD", "EUR", 14, "0.8")});
    // Unlike quotes, rates are taken from the nearest day on either side. Day 12 is two days from
    // both observations and takes day 10; day 13 is one day from day 14 and three from day 10.
    EXPECT_EQ(s.rateWithAge("USD", "EUR", day(12)), (RateWithAge{2, d("0.9")}));
    EXPECT_EQ(s.rateWithAge("USD", "EUR", day(13)), (RateWithAge{1, d("0.8")}));
    EXPECT_EQ(s.rateWithAge("USD", "EUR", day(30)), (RateWithAge{16, d("0.8")}));
    // Before the first observation the lookup reaches forward: day 10 answers for day 1 with an
    // age of 9.
    EXPECT_EQ(s.rateWithAge("USD", "EUR", day(1)), (RateWithAge{9, d("0.9")}));
}

TEST(FxSurface, ThreadsShareTheMemosAndGetTheSameRates) {
    std::vector<FxObservation> observations;
    // The three pairs are observed on different days of a three-day cycle, so the legs of a path
    // such as EUR→JPY often have different ages. The EUR rate alternates between 0.8 for even days
    // and 0.9 for odd ones.
    for (int n = 0; n < 60; n += 3) {
        observations.push_back(fx("USD", "EUR", n, n % 2 ? "0.9" : "0.8"));
        observations.push_back(fx("USD", "JPY", n + 1, "150"));
        observations.push_back(fx("GBP", "USD", n + 2, "1.25"));
    }
    // Besides paths over USD, the pairs hold a minor unit (GBp), a currency without observations
    // (CHF) and one currency written in two ways, so constant and missing answers are shared
    // between the threads too.
    const std::vector<std::pair<const char*, const char*>> pairs = {{"EUR", "JPY"}, {"GBp", "EUR"}, {"JPY", "GBP"},
                                                                    {"USD", "EUR"}, {"CHF", "USD"}, {" usd", "USD "}};
    auto lookups = [&](const FxSurface& s) {
        std::vector<std::optional<RateWithAge>> out;
        for (int n = -5; n < 70; ++n) {
            for (const auto& [from, to] : pairs) out.push_back(s.rateWithAge(from, to, day(n)));
        }
        return out;
    };
    // The expected rates come from a surface of their own. Asking the shared one here would fill
    // its memos, and the threads would then only read them.
    const auto expected = lookups(FxSurface::fromObservations(observations));
    const FxSurface shared = FxSurface::fromObservations(observations);
    // Sized before the threads start: each thread writes its own element, and the vector must not
    // grow and move the elements meanwhile.
    std::vector<std::vector<std::optional<RateWithAge>>> seen(4);
    std::vector<std::thread> threads;
    // `out` is a reference to an element of `seen`, so the lambda writes into that element, which
    // outlives the loop step.
    for (auto& out : seen) threads.emplace_back([&] { out = lookups(shared); });
    // The results may be read only after the join; before it a thread may still be writing its
    // vector.
    for (std::thread& t : threads) t.join();
    for (const auto& out : seen) EXPECT_EQ(out, expected);
    EXPECT_EQ(shared.rateWithAge("GBp", "EUR", day(2)), shared.rateWithAge("GBp", "EUR", day(2)));
    EXPECT_FALSE(shared.rateWithAge("CHF", "USD", day(2)));
}

TEST(FxSurface, InversesAtEighteenPlacesNeverOverwriteObservations) {
    const FxSurface s = FxSurface::fromObservations(
        std::vector<FxObservation>{fx("USD", "EUR", 1, "3"), fx("USD", "EUR", 2, "0.8"), fx("EUR", "USD", 2, "1.3")});
    // 1 ÷ 3 does not end and is cut after 18 places. On day 2 the inverse of 0.8 would be 1.25,
    // but 1.3 was observed for that pair and stays; nor does the inverse of 1.3 replace 0.8.
    EXPECT_EQ(s.storedRate("EUR", "USD", day(1)), d("0.333333333333333333"));
    EXPECT_EQ(s.storedRate("EUR", "USD", day(2)), d("1.3"));  // observed, kept
    EXPECT_EQ(s.storedRate("USD", "EUR", day(2)), d("0.8"));
    // The lookup result is normalised at 12 places.
    EXPECT_EQ(s.rate("EUR", "USD", day(1)), d("0.333333333333"));
    EXPECT_EQ(s.neighbours("EUR"), (std::vector<std::string>{"USD"}));
}

// The inverse worked out in 128 bits equals the exact quotient at 18 places: cut when it does not
// end, rounded half away from zero when it ends beyond 18 places, and the exact path past 64 bits.
TEST(FxSurface, InversesEqualTheExactQuotient) {
    std::vector<std::string> rates;
    // 3 gives a quotient that does not end, 0.8 gives 1.25, and 1e20 gives one that ends only at
    // the 20th place. 18446744073709551615 and the number after it lie on either side of the limit
    // of an unsigned 64-bit integer.
    std::istringstream list(
        "3 0.8 7 1 1000 0.001 1e-20 1e-21 1e20 2e-19 0.0625 1.024e-15 3.2e-19 6.4e-19 1.6e-18 0.7 1.0000001 1.5 "
        "0.000000123 98765.4321 1.23456789e-5 18446744073709551615 18446744073709551616 0.5e-18 1.28e-16 2.56e-16 "
        "123456789012345678901234.5 4294967296.000000000001 9.765625e-4 1.9073486328125e-6");
    for (std::string rate; list >> rate;) rates.push_back(rate);
    std::vector<FxObservation> observations;
    // Each rate gets a day of its own, so that storedRate, which answers for the exact day only,
    // finds precisely the inverse of that rate.
    for (std::size_t i = 0; i < rates.size(); ++i)
        observations.push_back(fx("USD", "EUR", static_cast<int>(i), rates[i].c_str()));
    const FxSurface s = FxSurface::fromObservations(observations);
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // storedRate is used rather than rate because a lookup result is normalised at 12 places,
        // which would hide a difference in the last six.
        EXPECT_EQ(s.storedRate("EUR", "USD", day(static_cast<int>(i))),
                  divideDecimal(Decimal(1), Decimal(rates[i]), kInverseRateScale))
            << rates[i];
    }
}

// Observations out of order: per pair and day the last one stands, and the inverse comes from the
// first one of the opposite pair.
TEST(FxSurface, UnorderedDuplicatesKeepTheLastObservationAndTheFirstInverse) {
    // USD→EUR on day 3 is given as 0.9, 0.5 and 0.8, with other pairs and days between them. The
    // list also holds a currency paired with itself and a rate of zero, neither of which may be
    // stored.
    const FxSurface s = FxSurface::fromObservations(std::vector<FxObservation>{
        fx("USD", "EUR", 3, "0.9"),
        fx("USD", "JPY", 3, "150"),
        fx("USD", "EUR", 1, "0.8"),
        fx("USD", "EUR", 3, "0.5"),
        fx("USD", "USD", 2, "2"),
        fx("USD", "EUR", 2, "0"),
        fx("EUR", "USD", 1, "1.3"),
        fx("USD", "JPY", 1, "140"),
        fx("USD", "EUR", 3, "0.8"),
    });
    EXPECT_EQ(s.storedRate("USD", "EUR", day(3)), d("0.8"));
    // The inverse comes from the first observation, 0.9, and not from the 0.8 that stands for the
    // pair itself: 1 ÷ 0.9 is 1.11…, whereas 1 ÷ 0.8 would be 1.25.
    EXPECT_EQ(s.storedRate("EUR", "USD", day(3)), d("1.111111111111111111"));
    EXPECT_EQ(s.storedRate("USD", "EUR", day(1)), d("0.8"));
    EXPECT_EQ(s.storedRate("EUR", "USD", day(1)), d("1.3"));
    EXPECT_EQ(s.storedRate("USD", "EUR", day(2)), std::nullopt);
    EXPECT_EQ(s.storedRate("USD", "USD", day(2)), std::nullopt);
    // 1 ÷ 140 is 0.00714285714285714285…; after 18 places the next digit is 8, so the expected
    // value shows that the quotient is cut and not rounded.
    EXPECT_EQ(s.storedRate("JPY", "USD", day(1)), d("0.007142857142857142"));
    // Both legs have days 1 and 3 (the zero rate of day 2 is not stored), so day 2 is a tie and
    // takes day 1: 0.007142857142857142 × 0.8, at 12 places 0.005714285714, with age 1.
    EXPECT_EQ(s.rateWithAge("JPY", "EUR", day(2)), (RateWithAge{1, d("0.005714285714")}));
    EXPECT_EQ(s.neighbours("USD"), (std::vector<std::string>{"EUR", "JPY"}));
    EXPECT_EQ(s.neighbours("JPY"), (std::vector<std::string>{"USD"}));
}

TEST(FxSurface, PathsPreferFewerLegsThenAscendingNeighbours) {
    const FxSurface s = FxSurface::fromObservations(std::vector<FxObservation>{
        fx("USD", "EUR", 100, "0.5"),  // direct, years older than the path below
        fx("USD", "JPY", 2000, "150"),
        fx("JPY", "EUR", 2000, "0.006"),
        fx("USD", "CHF", 2000, "0.9"),
        fx("CHF", "SEK", 2000, "12"),
        fx("JPY", "SEK", 2000, "0.07"),
    });
    // The age of a leg does not count in the choice of a path. The direct rate is 1900 days old
    // and still wins over USD→JPY→EUR, which has rates of the very day and would give 150 × 0.006
    // = 0.9.
    EXPECT_EQ(s.rateWithAge("USD", "EUR", day(2000)), (RateWithAge{1900, d("0.5")}));
    // USD→SEK has two-leg paths through CHF (0.9 × 12) and JPY (150 × 0.07); CHF sorts first.
    EXPECT_EQ(s.rateWithAge("USD", "SEK", day(2000)), (RateWithAge{0, d("10.8")}));
    // EUR→SEK: EUR→USD→CHF→SEK and EUR→JPY→SEK; the two-leg path wins, with the oldest leg's age.
    const auto eurSek = s.rateWithAge("EUR", "SEK", day(2001));
    ASSERT_TRUE(eurSek);
    EXPECT_EQ(eurSek->age, 1);
    // The JPY leg is the inverse stored at 18 places, so the expected value multiplies that and
    // normalises only the product.
    EXPECT_EQ(eurSek->rate, normalizeKernelDecimal(divideDecimal(d("1"), d("0.006"), 18) * d("0.07")));
}

// A path's walk is found once per pair and reused for every day: each day's rate is still the
// product of the nearest observation of each leg on that day, with the oldest leg's age, whatever
// the order the days are asked in.
TEST(FxSurface, PathRatesOfEveryDayFollowTheirLegs) {
    const FxSurface s = FxSurface::fromObservations(std::vector<FxObservation>{
        fx("AAA", "BBB", 3, "2"),
        fx("AAA", "BBB", 10, "2.5"),
        fx("AAA", "BBB", 25, "3"),
        fx("BBB", "CCC", 7, "1.5"),
        fx("BBB", "CCC", 30, "0.25"),
    });
    // The single legs are asked on a second surface with the same rates, so that these lookups
    // leave the memos of the surface under test alone.
    const FxSurface legs = FxSurface::fromObservations(std::vector<FxObservation>{
        fx("AAA", "BBB", 3, "2"),
        fx("AAA", "BBB", 10, "2.5"),
        fx("AAA", "BBB", 25, "3"),
        fx("BBB", "CCC", 7, "1.5"),
        fx("BBB", "CCC", 30, "0.25"),
    });
    // The first pass goes from day 40 down to 0 and the second back up, when the days have been
    // asked before. A walk first found for one day must not carry the rates of that day over to
    // another.
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n <= 40; ++n) {
            const int dayNumber = pass == 0 ? 40 - n : n;
            const auto first = legs.rateWithAge("AAA", "BBB", day(dayNumber));
            const auto second = legs.rateWithAge("BBB", "CCC", day(dayNumber));
            ASSERT_TRUE(first && second);
            const auto path = s.rateWithAge("AAA", "CCC", day(dayNumber));
            ASSERT_TRUE(path) << dayNumber;
            // Day 8, for example: AAA→BBB takes day 10 (2.5, age 2) and BBB→CCC takes day 7 (1.5,
            // age 1), so the path gives 3.75 with age 2. The leg rates have at most two decimals,
            // so normalising them first loses nothing.
            EXPECT_EQ(path->rate, normalizeKernelDecimal(first->rate * second->rate)) << dayNumber;
            EXPECT_EQ(path->age, std::max(first->age, second->age)) << dayNumber;
            const auto back = s.rateWithAge("CCC", "AAA", day(dayNumber));
            ASSERT_TRUE(back) << dayNumber;
            // Inverses sit on the same days as their observations, so the way back has the same
            // age. Its rate is not compared, as inverses such as 1 ÷ 3 are cut.
            EXPECT_EQ(back->age, path->age) << dayNumber;
        }
    }
    EXPECT_EQ(s.rateWithAge("AAA", "DDD", day(1)), std::nullopt);
}

TEST(FxSurface, MinorUnitsTrimmingAndMissingPaths) {
    const FxSurface s = FxSurface::fromObservations(
        std::vector<FxObservation>{fx("GBP", "USD", 1, "1.25"), fx("AUD", "NZD", 1, "1.1")});
    // The case of the last letter matters here: GBp is the penny and GBP the pound. A unit against
    // its own currency is a constant factor with age 0, whatever the day.
    EXPECT_EQ(s.rateWithAge("GBp", "GBP", day(1)), (RateWithAge{0, d("0.01")}));
    EXPECT_EQ(s.rateWithAge("GBP", "GBX", day(1)), (RateWithAge{0, d("100")}));
    // The minor unit is a factor on top of the pound's rate: 0.01 × 1.25 = 0.0125, two days old on
    // day 3. The other way, 1 ÷ 1.25 × 100 gives 80.
    EXPECT_EQ(s.rateWithAge("GBp", "USD", day(3)), (RateWithAge{2, d("0.0125")}));
    EXPECT_EQ(s.rateWithAge("USD", "GBp", day(1))->rate, d("80"));
    // Codes are trimmed and their case is evened out before they are compared, so both spellings
    // are one currency with rate 1.
    EXPECT_EQ(s.rateWithAge(" usd ", "usd", day(1)), (RateWithAge{0, d("1")}));
    EXPECT_EQ(s.rateWithAge("usd", "USD", day(1)), (RateWithAge{0, d("1")}));
    EXPECT_EQ(s.rateWithAge("", "USD", day(1)), std::nullopt);
    EXPECT_EQ(s.rateWithAge("USD", "JPY", day(1)), std::nullopt);

    // The lookups within one currency, with an empty code, or to JPY, which has no observation
    // here, add nothing to the memo.
    EXPECT_EQ(s.pathMemoSize(), 2u);  // GBP→USD and USD→GBP
    // Both currencies are known but no chain of rates links them. That there is no path is
    // remembered as well, so the count goes to 3 and the same question does not raise it again.
    EXPECT_EQ(s.rate("USD", "AUD", day(1)), std::nullopt);
    EXPECT_EQ(s.pathMemoSize(), 3u);
    EXPECT_EQ(s.rate("USD", "AUD", day(1)), std::nullopt);
    EXPECT_EQ(s.pathMemoSize(), 3u);  // answered from the memo

    EXPECT_EQ(s.convert(d("10"), "GBP", "USD", day(1)), d("12.5"));
    // A currency converts to itself even without observations, and the amount is still normalised:
    // 1.0000000000004 has 13 decimals and becomes 1 at 12 places.
    EXPECT_EQ(s.convert(d("1.0000000000004"), "XYZ", "XYZ", day(1)), d("1"));
    EXPECT_EQ(s.convert(d("10"), "GBP", "JPY", day(1)), std::nullopt);
}

// A pair's rates over a range of days, found in one call, against the lookup of each day: gaps and
// ties between observations, a pair whose observations start within the range, inverses, paths of one
// and two legs, minor units on either side, and pairs without a rate or a path.
TEST(FxSurface, RatesOverDaysAreTheRatesOfEachDay) {
    // AUD and NZD form an island: both have rates, but no path leads to the other currencies. That
    // differs from XYZ, which has no observation.
    const std::vector<FxObservation> observations = {
        fx("USD", "EUR", 10, "0.91"),
        fx("USD", "EUR", 11, "0.92"),
        fx("USD", "EUR", 14, "0.9312345678"),
        fx("USD", "EUR", 20, "0.93"),
        fx("USD", "EUR", 24, "0.94"),  // day 22 lies halfway
        fx("EUR", "USD", 11, "1.1"),   // observed, not the inverse
        fx("JPY", "EUR", 15, "0.0061"),
        fx("JPY", "EUR", 18, "0.0062"),  // from within the range
        fx("USD", "CHF", 12, "0.9"),
        fx("CHF", "SEK", 13, "12.3"),
        fx("CHF", "SEK", 19, "12.1"),
        fx("GBP", "USD", 9, "1.27"),
        fx("GBP", "USD", 16, "1.2666666666666"),
        fx("AUD", "NZD", 10, "1.1"),
    };
    const std::vector<std::pair<const char*, const char*>> pairs = {
        {"USD", "EUR"}, {"EUR", "USD"}, {"USD", "JPY"}, {"JPY", "USD"}, {"USD", "SEK"},
        {"SEK", "JPY"}, {"GBp", "EUR"}, {"EUR", "GBX"}, {"GBp", "GBP"}, {" usd ", "usd"},
        {"", "USD"},    {"USD", "XYZ"}, {"USD", "AUD"}, {"NZD", "AUD"},
    };
    // The range covers days 5 to 30, while the observations run from day 9 to day 24, so it starts
    // before the first and ends after the last.
    constexpr std::int64_t kFirst = 5;
    constexpr std::size_t kDays = 26;
    // Asked on a fresh surface before any day's lookup, and on one whose memos the lookups filled first.
    for (const bool lookupsFirst : {false, true}) {
        const FxSurface s = FxSurface::fromObservations(observations);
        // One day per pair is enough to put the path into the memos; ratesOver must then give the
        // same for the other days too.
        if (lookupsFirst) {
            for (const auto& [from, to] : pairs) (void)s.rate(from, to, day(12));
        }
        for (const auto& [from, to] : pairs) {
            const FxDayRates rates = s.ratesOver(from, to, kFirst, kDays);
            ASSERT_EQ(rates.firstDay, kFirst);
            ASSERT_EQ(rates.size(), kDays) << from << "→" << to;
            for (std::size_t i = 0; i < kDays; ++i) {
                const LocalDate date = day(static_cast<int>(kFirst) + static_cast<int>(i));
                const std::optional<Decimal> expected = s.rate(from, to, date);
                const std::uint32_t k = rates.index[i];
                // kNone must stand on exactly the days without a rate. The test stops here
                // otherwise, since the index is used on `values` below.
                ASSERT_EQ(k != FxDayRates::kNone, expected.has_value()) << from << "→" << to << " day " << i;
                if (expected) {
                    ASSERT_LT(k, rates.values.size());
                    EXPECT_EQ(rates.values[k], *expected) << from << "→" << to << " day " << i;
                    // The text is compared besides the value, so a rate that compares equal but
                    // prints differently fails too.
                    EXPECT_EQ(rates.values[k].toString(), expected->toString()) << from << "→" << to;
                }
            }
        }
    }
    // For USD→EUR, days 5 to 10 take the observation of day 10, 11 and 12 that of day 11, 13 to 17
    // that of day 14, 18 to 22 that of day 20, and 23 to 30 that of day 24. Days 17 and 22 are
    // ties and go to the earlier one. That makes five shared values.
    const FxSurface s = FxSurface::fromObservations(observations);
    // Days that take the same observations share their value: USD→EUR has five, the pound's constant one.
    EXPECT_EQ(s.ratesOver("USD", "EUR", kFirst, kDays).values.size(), 5u);
    EXPECT_EQ(s.ratesOver("GBp", "GBP", kFirst, kDays).values, (std::vector<Decimal>{d("0.01")}));
    // A pair without a path still has one index entry per day, but no values. Asking for zero days
    // gives an empty index even for a pair with rates.
    EXPECT_TRUE(s.ratesOver("USD", "AUD", kFirst, kDays).values.empty());
    EXPECT_TRUE(s.ratesOver("USD", "EUR", kFirst, 0).index.empty());
}

TEST(FxSurface, AsyncBuilderReportsBothPasses) {
    std::vector<FxObservation> rates;
    // 600 is more than one slice of 500 but less than two, so each pass ends with a shorter slice.
    for (int i = 0; i < 600; ++i) rates.push_back(fx("USD", "EUR", i, "0.9"));
    std::vector<KernelProgress> progress;
    YieldingKernelScheduler scheduler;
    FxSurface::fromObservationsAsync(rates, scheduler, [&](const KernelProgress& p) { progress.push_back(p); });
    // The total counts the observations twice, once per pass, and the count runs on: 500 and 600
    // in the first pass, then 600 + 500 and 600 + 600. The scheduler sees one checkpoint per
    // report.
    const std::vector<KernelProgress> expected = {{KernelStage::surfaces, 500, 1200},
                                                  {KernelStage::surfaces, 600, 1200},
                                                  {KernelStage::surfaces, 1100, 1200},
                                                  {KernelStage::surfaces, 1200, 1200}};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(scheduler.checkpointCount(), 4);
}

// The source is neither manual, CSV nor generated, so such a split has the middle rank 2.
CanonicalActivity split(const char* id, const char* asset, LocalDate date, const char* ratio) {
    CanonicalActivity a;
    a.id = id;
    a.accountId = "acc";
    a.assetId = asset;
    a.type = ActivityType::split;
    a.date = date;
    a.splitRatio = Decimal(ratio);
    a.sourceSystem = "broker";
    return a;
}

TEST(Splits, RowsNeedAUsableRatio) {
    // The ratio passed to the helper is only a placeholder here: it is reset so that the amount
    // has to supply the ratio.
    CanonicalActivity fromAmount = split("a", "X", march(1), "1");
    fromAmount.splitRatio.reset();
    fromAmount.amount = d("3");
    CanonicalActivity fromQuantity = split("b", "X", march(2), "1");
    fromQuantity.splitRatio.reset();
    // An amount of zero is no usable ratio, so the search goes on to the quantity, 4.
    fromQuantity.amount = d("0");
    fromQuantity.quantity = d("4");
    const std::vector<SplitRow> rows = splitRowsFromActivities(
        std::vector<CanonicalActivity>{split("one", "X", march(1), "1"), split("zero", "X", march(1), "0"), fromAmount,
                                       fromQuantity, split("noasset", "", march(1), "2")});
    // The ratios 1 and 0 and the split without an asset are dropped; the two rows left keep the
    // order of the activities.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ratio, d("3"));
    EXPECT_EQ(rows[1].ratio, d("4"));
}

TEST(Splits, RanksAndClusters) {
    SplitRow row;
    // A row without a source counts as entered by the user.
    EXPECT_EQ(row.rank(), 3);
    // The source is trimmed and compared without regard to case.
    row.sourceSystem = " csv ";
    EXPECT_EQ(row.rank(), 3);
    row.sourceSystem = "GENERATED";
    EXPECT_EQ(row.rank(), 1);
    row.sourceSystem = "IBKR";
    EXPECT_EQ(row.rank(), 2);
    // An edit by the user lifts the row to 3 although its source alone would give 2.
    row.isUserModified = true;
    EXPECT_EQ(row.rank(), 3);

    // The rows share one update time, so that within a cluster of equal ranks only the id is left
    // to decide.
    auto mk = [](const char* id, const char* asset, LocalDate date, const char* ratio, bool user, const char* source) {
        return SplitRow{id, asset, date, Decimal(ratio), user, std::string(source), DateTime::utc(2024, 1, 1)};
    };
    // For X, 1 and 2 March form one cluster, in which the user's row (rank 3) beats the generated
    // one (rank 1) though it comes second in the list; 5 March is three days later and stands
    // alone. Y has one cluster although 10 and 12 March are two days apart.
    const std::vector<SplitEvent> events = groupSplits({
        mk("g", "X", march(2), "3", false, "GENERATED"),
        mk("u", "X", march(1), "2", true, "GENERATED"),
        mk("far", "X", march(5), "4", false, "IBKR"),
        mk("c1", "Y", march(10), "5", false, "IBKR"),
        mk("c2", "Y", march(11), "6", false, "IBKR"),
        mk("c3", "Y", march(12), "7", false, "IBKR"),  // chains with c1 through c2
        mk("a", "W", march(5), "8", false, "IBKR"),
    });
    // Events are ordered by date and then asset id, whatever the order of the rows: on 5 March W
    // comes before X.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (SplitEvent{"X", march(1), d("2")}));
    EXPECT_EQ(events[1], (SplitEvent{"W", march(5), d("8")}));
    EXPECT_EQ(events[2], (SplitEvent{"X", march(5), d("4")}));
    EXPECT_EQ(events[3], (SplitEvent{"Y", march(10), d("5")}));  // equal ranks and times: smallest id
}

// Calendar days, not 24-hour periods: the local midnights of 9 and 11 March 2024 in New York lie
// only 47 hours apart (the clocks went forward on the 10th), which is one whole 24-hour period, yet
// the two days are two calendar days apart and make two splits.
TEST(Splits, ClusteringCountsCalendarDaysAcrossDaylightSaving) {
    // Must be in place before DateTime::local makes the midnights below. In a zone without the
    // clock change they would be 48 hours apart, and counting 24-hour periods would give the right
    // answer too.
    testing::ScopedTimeZone pin("America/New_York");
    KernelFactsInput in;
    in.policy = KernelPolicy{"USD", march(31), "America/New_York"};
    KernelAccount account;
    account.id = "acc";
    account.currency = "USD";
    in.accounts = {account};
    for (int dayOfMonth : {9, 11}) {
        KernelActivity a;
        a.id = "s" + intText(dayOfMonth);
        a.accountId = "acc";
        a.assetId = "X";
        a.type = "SPLIT";
        a.status = "POSTED";
        a.date = DateTime::local(2024, 3, dayOfMonth);
        a.timestamp = a.date;
        a.createdAt = a.date;
        a.splitRatio = Decimal(2);
        a.currency = "USD";
        a.sourceSystem = "IBKR";
        in.activities.push_back(a);
    }
    // The dates go in as instants and come out as calendar days, so the test covers the
    // normalising step together with the clustering.
    const CanonicalFacts facts = normalizeKernelFacts(in);
    const std::vector<SplitEvent> events = groupSplits(splitRowsFromActivities(facts.activities));
    EXPECT_EQ(events.size(), 2u);  // two calendar days apart: separate splits
    ResolvedSurfaces surfaces = resolveSurfaces(SurfacesInput{facts.activities, march(10), {}, {}});
    EXPECT_EQ(surfaces.recordedSplits.size(), 1u);  // the 11 March split lies after the as-of day
}

TEST(Splits, AdjustedHistoryAndPriceFactors) {
    using Closes = std::vector<std::pair<std::int64_t, Decimal>>;
    const LocalDate splitDay = day(100);
    // A 2-for-1 split halves the price of a raw series: 100 to 50 shows it still in the quotes,
    // while 100 to 99 shows no jump, so the history was already adjusted.
    EXPECT_FALSE(quotesAppearSplitAdjusted(Closes{{99, d("100")}, {100, d("50")}}, splitDay, d("2")));
    EXPECT_TRUE(quotesAppearSplitAdjusted(Closes{{99, d("100")}, {100, d("99")}}, splitDay, d("2")));
    // The same closes with ratio 1 say nothing, since such a split would not move the price.
    // Without a close before the split day there is nothing to compare either.
    EXPECT_FALSE(quotesAppearSplitAdjusted(Closes{{99, d("100")}, {100, d("99")}}, splitDay, d("1")));
    EXPECT_FALSE(quotesAppearSplitAdjusted(Closes{{100, d("99")}}, splitDay, d("2")));
    EXPECT_EQ(relativeDistance(d("2"), d("4")), d("0.5"));
    // The divisor is at least 1: 0.25 ÷ max(0.25, 1) is 0.25, where dividing by 0.25 itself would
    // give 1.
    EXPECT_EQ(relativeDistance(d("0.5"), d("0.25")), d("0.25"));

    const LocalDate mar1 = march(1);
    const LocalDate jun1 = LocalDate::fromYmd(2024, 6, 1);
    std::vector<QuoteObservation> quotes;
    // The day 0 given to q is only a filler, replaced at once by the calendar date.
    auto add = [&](const char* asset, LocalDate date, const char* close) {
        QuoteObservation o = q(asset, 0, close);
        o.day = date;
        quotes.push_back(o);
    };
    // ADJ stays near 300 across both splits, so both count as adjusted. In June there is no quote
    // on the split day itself, only three days before and one day after. RAW falls from 100 to 50
    // and its split does not count.
    add("ADJ", mar1.addDays(-1), "300");
    add("ADJ", mar1, "301");
    add("ADJ", jun1.addDays(-3), "302");
    add("ADJ", jun1.addDays(1), "299");
    add("RAW", mar1.addDays(-1), "100");
    add("RAW", mar1, "50");
    const std::vector<CanonicalActivity> activities = {split("s1", "ADJ", mar1, "2"), split("s2", "ADJ", jun1, "3"),
                                                       split("s3", "RAW", mar1, "2")};
    std::vector<QuoteObservation> sorted = quotes;
    const ResolvedSurfaces s = resolveSurfaces(SurfacesInput{activities, LocalDate::fromYmd(2024, 12, 31), {}, sorted});
    EXPECT_EQ(s.recordedSplits.size(), 3u);
    ASSERT_EQ(s.adjustedSplits.size(), 2u);
    EXPECT_EQ(s.adjustedSplits[0].assetId, "ADJ");
    EXPECT_TRUE(s.diagnostics.empty());
    // Before March both splits lie ahead, giving 2 × 3 = 6. A split counts only for dates strictly
    // before it, so 1 March has just the 3 of June and 1 June has 1.
    EXPECT_EQ(s.splitPriceFactor("ADJ", mar1.addDays(-1)), d("6"));
    EXPECT_EQ(s.splitPriceFactor("ADJ", mar1), d("3"));
    EXPECT_EQ(s.splitPriceFactor("ADJ", jun1.addDays(-1)), d("3"));
    EXPECT_EQ(s.splitPriceFactor("ADJ", jun1), d("1"));
    // The split of RAW is recorded but not reflected in its quotes, so its prices need no factor.
    EXPECT_EQ(s.splitPriceFactor("RAW", mar1.addDays(-1)), d("1"));
    EXPECT_EQ(s.splitPriceFactor("NONE", mar1), d("1"));
}

// A refold keeps the quote and rate surfaces of the facts it patched; the splits come from the new
// activities and as-of day, whether recorded, removed, or past the day.
TEST(ResolveSurfaces, ReusingTheQuoteAndRateSurfacesFindsTheSplitsAgain) {
    const LocalDate mar1 = march(1);
    const LocalDate jun1 = LocalDate::fromYmd(2024, 6, 1);
    std::vector<QuoteObservation> quotes;
    auto add = [&](const char* asset, LocalDate date, const char* close) {
        QuoteObservation o = q(asset, 0, close);
        o.day = date;
        quotes.push_back(o);
    };
    add("ADJ", mar1.addDays(-1), "300");
    add("ADJ", mar1, "301");
    add("ADJ", jun1.addDays(-3), "302");
    add("ADJ", jun1.addDays(1), "299");
    add("RAW", mar1.addDays(-1), "100");
    add("RAW", mar1, "50");
    // The two lists are made once and passed to every resolve below, because
    // resolveSurfacesReusing requires `earlier` to come from the very same quotes and rates.
    const ImmutableList<QuoteObservation> quoteList(quotes);
    const ImmutableList<FxObservation> rates({fx("USD", "EUR", 1, "2")});
    const LocalDate yearEnd = LocalDate::fromYmd(2024, 12, 31);
    // The earlier facts know only the RAW split, so splits of ADJ in a reused result can come only
    // from the new activities.
    const ResolvedSurfaces earlier = resolveSurfaces(
        SurfacesInput{std::vector<CanonicalActivity>{split("s3", "RAW", mar1, "2")}, yearEnd, rates, quoteList});
    // The third case has its as-of day on 20 March, which keeps the split of 1 March and drops
    // that of 1 June; the factor before March must then be 2 and not 6.
    const struct {
        const char* name;
        std::vector<CanonicalActivity> activities;
        LocalDate asOf;
    } cases[] = {
        {"split added",
         {split("s1", "ADJ", mar1, "2"), split("s2", "ADJ", jun1, "3"), split("s3", "RAW", mar1, "2")},
         yearEnd},
        {"split removed", {}, yearEnd},
        {"split after the as-of day", {split("s1", "ADJ", mar1, "2"), split("s2", "ADJ", jun1, "3")}, march(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SurfacesInput input{c.activities, c.asOf, rates, quoteList};
        const ResolvedSurfaces fresh = resolveSurfaces(input);
        const ResolvedSurfaces reused = resolveSurfacesReusing(input, earlier);
        EXPECT_EQ(reused.recordedSplits, fresh.recordedSplits);
        EXPECT_EQ(reused.adjustedSplits, fresh.adjustedSplits);
        EXPECT_EQ(reused.diagnostics.size(), fresh.diagnostics.size());
        // The day before each split and the split day itself are where the factor changes.
        for (const LocalDate date : {mar1.addDays(-1), mar1, jun1.addDays(-1), jun1}) {
            EXPECT_EQ(reused.splitPriceFactor("ADJ", date), fresh.splitPriceFactor("ADJ", date));
            EXPECT_EQ(reused.splitPriceFactor("RAW", date), fresh.splitPriceFactor("RAW", date));
            const QuoteObservation* kept = reused.quotes.latestOnOrBefore("ADJ", date);
            const QuoteObservation* made = fresh.quotes.latestOnOrBefore("ADJ", date);
            ASSERT_EQ(kept == nullptr, made == nullptr);
            if (kept != nullptr) {
                EXPECT_EQ(kept->close, made->close);
            }
        }
        EXPECT_EQ(reused.fx.rate("EUR", "USD", day(1)), fresh.fx.rate("EUR", "USD", day(1)));
    }
}

// New quotes leave the rate list alone: the rate surface is taken over and the quotes and splits are
// resolved again, which gives what a whole resolve gives, whichever day of an asset the quotes change.
TEST(ResolveSurfaces, ReusingTheRateSurfaceAfterNewQuotesEqualsAFreshResolve) {
    const ImmutableList<FxObservation> rates(
        {fx("USD", "EUR", 10, "0.9"), fx("USD", "EUR", 14, "0.92"), fx("USD", "JPY", 12, "150")});
    const std::vector<CanonicalActivity> activities{split("s1", "SPL", day(13), "2")};
    // SPL goes from 100 on day 12 to 50 on day 14, so its split on day 13 starts out as not
    // adjusted. The case that sets day 14 to 101 turns that round.
    const std::vector<QuoteObservation> before{q("A", 10, "5"),     q("A", 12, "6"),   q("B", 10, "7"),
                                               q("B", 11, "7.5"),   q("B", 14, "8"),   q("SPL", 11, "100"),
                                               q("SPL", 12, "100"), q("SPL", 14, "50")};
    const ResolvedSurfaces earlier =
        resolveSurfaces(SurfacesInput{activities, day(20), rates, ImmutableList<QuoteObservation>(before)});
    // Lays the changed quotes over `before`: one for the same asset and day is replaced, others
    // are added. The result is sorted by asset and day again, which the last case avoids by giving
    // its list directly.
    auto with = [&](std::vector<QuoteObservation> changed) {
        std::vector<QuoteObservation> out = before;
        for (QuoteObservation& c : changed) {
            auto at = std::find_if(out.begin(), out.end(),
                                   [&](const QuoteObservation& o) { return o.assetId == c.assetId && o.day == c.day; });
            if (at != out.end()) {
                *at = std::move(c);
            } else {
                out.push_back(std::move(c));
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const QuoteObservation& a, const QuoteObservation& b) {
            return a.assetId.str() != b.assetId.str() ? a.assetId.str() < b.assetId.str() : a.day < b.day;
        });
        return out;
    };
    // The out-of-order list also has two quotes of A for day 12, of which 6.2 must stand, and none
    // for SPL, so the split is left without closes to judge it by.
    const struct {
        const char* name;
        std::vector<QuoteObservation> quotes;
    } cases[] = {
        {"a new last day of two assets", with({q("A", 15, "6.5"), q("B", 15, "8.2")})},
        {"a day before the last changed", with({q("B", 11, "9")})},
        {"a day put in before the last", with({q("B", 12, "7.7"), q("A", 11, "5.5")})},
        {"the split day's quotes now adjusted", with({q("SPL", 14, "101")})},
        {"a new asset", with({q("C", 12, "3")})},
        {"out of order", {q("B", 14, "8"), q("A", 10, "5"), q("B", 10, "7"), q("A", 12, "6.1"), q("A", 12, "6.2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SurfacesInput input{activities, day(20), rates, ImmutableList<QuoteObservation>(c.quotes)};
        const ResolvedSurfaces fresh = resolveSurfaces(input);
        const ResolvedSurfaces reused = resolveSurfacesReusingRates(input, earlier);
        EXPECT_EQ(reused.recordedSplits, fresh.recordedSplits);
        EXPECT_EQ(reused.adjustedSplits, fresh.adjustedSplits);
        EXPECT_EQ(reused.diagnostics.size(), fresh.diagnostics.size());
        EXPECT_EQ(reused.quotes.size(), fresh.quotes.size());
        for (const char* asset : {"A", "B", "C", "SPL", "NONE"}) {
            EXPECT_EQ(reused.quotes.hasQuotes(asset), fresh.quotes.hasQuotes(asset)) << asset;
            EXPECT_EQ(reused.quotes.positiveCloses(asset), fresh.quotes.positiveCloses(asset)) << asset;
            // Days 8 to 17 start before the first quote and end after the last. Inside these loops
            // `d` is the day number and hides the decimal helper of that name.
            for (int d = 8; d <= 17; ++d) {
                SCOPED_TRACE(std::string(asset) + " day " + intText(d));
                EXPECT_EQ(reused.splitPriceFactor(asset, day(d)), fresh.splitPriceFactor(asset, day(d)));
                // The two lookups are paired as reused and fresh, so that both go through the same
                // checks.
                for (const auto& [kept, made] : {std::pair{reused.quotes.latestOnOrBefore(asset, day(d)),
                                                           fresh.quotes.latestOnOrBefore(asset, day(d))},
                                                 std::pair{reused.quotes.previousBefore(asset, day(d)),
                                                           fresh.quotes.previousBefore(asset, day(d))}}) {
                    ASSERT_EQ(kept == nullptr, made == nullptr);
                    if (kept == nullptr) continue;
                    EXPECT_EQ(kept->day, made->day);
                    EXPECT_EQ(kept->close, made->close);
                }
            }
        }
        for (int d = 8; d <= 17; ++d) {
            // EUR→USD is an inverse, EUR→JPY a path over USD, and JPY→GBP has no rate, so the rate
            // surface taken over is tried on all three.
            for (const auto& [from, to] : {std::pair{"EUR", "USD"}, std::pair{"EUR", "JPY"}, std::pair{"JPY", "GBP"}}) {
                EXPECT_EQ(reused.fx.rateWithAge(from, to, day(d)), fresh.fx.rateWithAge(from, to, day(d)));
            }
        }
    }
}

TEST(ResolveSurfaces, SynchronousAndYieldingFormsReportTheSameProgress) {
    std::vector<QuoteObservation> quotes;
    // 1200 quotes make two full slices of 500 and one of 200.
    for (int i = 0; i < 1200; ++i) quotes.push_back(q("A", i, "1"));
    const SurfacesInput input{{}, day(5000), {fx("USD", "EUR", 1, "2")}, quotes};
    std::vector<KernelProgress> progress;
    YieldingKernelScheduler scheduler;
    const ResolvedSurfaces s = resolveSurfacesAsync(
        input, [&](const KernelProgress& p) { progress.push_back(p); }, scheduler);
    // Quotes are reported first, then the rates. The single rate counts once in each of the two
    // passes, hence 1 and 2 out of 2.
    const std::vector<KernelProgress> expected = {{KernelStage::surfaces, 500, 1200},
                                                  {KernelStage::surfaces, 1000, 1200},
                                                  {KernelStage::surfaces, 1200, 1200},
                                                  {KernelStage::surfaces, 1, 2},
                                                  {KernelStage::surfaces, 2, 2}};
    EXPECT_EQ(progress, expected);
    // Five of the checkpoints belong to the reports above; the resolve passes two more that report
    // no progress.
    EXPECT_EQ(scheduler.checkpointCount(), 7);
    // A quote has no greatest age: the last one, of day 1199, still answers for day 4000.
    EXPECT_EQ(s.quotes.latestOnOrBefore("A", day(4000))->day, day(1199));
    EXPECT_EQ(s.fx.rate("EUR", "USD", day(1)), d("0.5"));
}

}  // namespace
}  // namespace qv
