#include "kernel/fixed_day_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "kernel/kernel_decimal.h"

namespace qv {
namespace {

Decimal fixedSeriesDecimal(const char* text) {
    return Decimal(text);
}

// What the exact path gives for a × b × 10^-scale: the Decimal product normalised, at 12 places.
__int128 fixedSeriesReference(__int128 a, std::int64_t b, std::int32_t scale, bool& fits) {
    const Decimal exact = normalizeKernelDecimal(Decimal::fromUnscaled128(a, 0) * Decimal(b) *
                                                 Decimal::fromUnscaled(1, scale));
    UnscaledDecimal u;
    __int128 aligned = 0;
    fits = UnscaledDecimal::of(exact, u) && KernelScaleSum::align(u, aligned);
    return aligned;
}

std::string fixedSeriesText(__int128 v) {
    return Decimal::fromUnscaled128(v, kKernelScale).toString();
}

// The rounding worked out once per scale against Decimal arithmetic: ties of both signs, dust at its
// edge, quotients past one word, and products past 127 bits, which give the marker and leave the value
// to the exact path.
TEST(FixedDaySeries, RoundingPerScaleMatchesDecimalArithmetic) {
    const __int128 two64 = static_cast<__int128>(1) << 64;
    struct Case {
        const char* name;
        __int128 a;
        std::int64_t b;
        std::int32_t scale;
    };
    const Case cases[] = {
        {"half rounds away from zero", 10'000'000'000'005, 1, 13},
        {"negative half rounds away from zero", -10'000'000'000'005, 1, 13},
        {"half of a negative rate", 10'000'000'000'005, -1, 13},
        {"just below half", 10'000'000'000'004, 1, 13},
        {"rate of 18 places", 123'456'789'012'345, 918'273'645'546'372'819, 30},
        {"negative rate of 18 places", -123'456'789'012'345, 918'273'645'546'372'819, 30},
        {"dust at the edge", 10'000, 1, 12 + 1},             // 0.0000000010000 → 0
        {"dust exactly 10^-8", 100'000, 1, 13},               // 0.00000001 → 0
        {"just above dust", 100'005, 1, 13},                  // 0.000000010001 after rounding
        {"rounds into dust", 49'999, 1, 13},                  // 0.000000005 → 0
        {"negative dust", -100'000, 1, 13},
        {"drop of 19", 5'000'000'000'000'000'000, 3, 31},
        {"quotient past one word", two64 * 1'000, 999'999'999'999, 14},
        {"negative quotient past one word", -two64 * 1'000, 999'999'999'999, 14},
        {"wide first factor", two64 * 3 + 7, 1'000'000'007, 20},
        {"product at 2^127", static_cast<__int128>(1) << 126, 2, 20},
        {"product past 127 bits", static_cast<__int128>(1) << 125, 1'000, 20},
        {"wide factor past 127 bits at the high word", two64 * 9'000'000'000'000'000'000, 3, 20},
        {"no drop", 123, 456, 12},
        {"fewer places than 12", 123, 456, 4},
        {"dust at 12 places", 10'000, 1, 12},
        {"just above dust at 12 places", 10'001, 1, 12},
        {"negative dust at 10 places", -50, 2, 10},
        {"just above dust at 10 places", -101, 1, 10},
        {"no places", -7, 3, 0},
        {"padded past 127 bits", static_cast<__int128>(1) << 100, 1'000'000, 2},
        {"drop past 19", 123'456'789, 987'654'321, 40},
        {"zero", 0, 918'273'645, 20},
    };
    for (const Case& c : cases) {
        bool fits = false;
        const __int128 expected = fixedSeriesReference(c.a, c.b, c.scale, fits);
        const __int128 got = KernelRounding(c.scale)(c.a, c.b);
        const __int128 general = productAtKernelScale(c.a, c.b, c.scale);
        // A product past 127 bits is never worked out here; anything else is exact.
        __int128 product;
        const bool productFits = multiplyWide(c.a, c.b, product);
        if (!productFits) {
            EXPECT_EQ(got, kernel_detail::kInt128Min) << c.name;
            EXPECT_EQ(general, kernel_detail::kInt128Min) << c.name;
            continue;
        }
        if (!fits) {
            // Padded to 12 places it leaves 127 bits: the exact path values it.
            EXPECT_EQ(got, kernel_detail::kInt128Min) << c.name;
            EXPECT_EQ(general, kernel_detail::kInt128Min) << c.name;
            continue;
        }
        EXPECT_EQ(fixedSeriesText(got), fixedSeriesText(expected)) << c.name;
        EXPECT_EQ(fixedSeriesText(general), fixedSeriesText(expected)) << c.name;
    }
    // Random magnitudes of every width at every drop a day's product can have, and at the scales
    // of 12 places or fewer, which are padded (or refused when padding leaves 127 bits).
    std::mt19937_64 fixedSeriesRandom(4242);
    for (std::int32_t scale = -8; scale <= 31; ++scale) {
        for (int bits = 1; bits <= 120; bits += 7) {
            for (int round = 0; round < 6; ++round) {
                const unsigned __int128 wide =
                    (static_cast<unsigned __int128>(fixedSeriesRandom()) << 64) | fixedSeriesRandom();
                __int128 a = static_cast<__int128>(wide >> (128 - bits));
                auto b = static_cast<std::int64_t>(fixedSeriesRandom() >> (1 + round * 10));
                if (round % 2 == 1) a = -a;
                if (round % 3 == 2) b = -b;
                __int128 product;
                if (!multiplyWide(a, b, product)) {
                    EXPECT_EQ(KernelRounding(scale)(a, b), kernel_detail::kInt128Min);
                    continue;
                }
                bool fits = false;
                const __int128 expected = fixedSeriesReference(a, b, scale, fits);
                const __int128 got = KernelRounding(scale)(a, b);
                ASSERT_EQ(got, productAtKernelScale(a, b, scale)) << "scale " << scale << " bits " << bits;
                if (!fits) {
                    ASSERT_LE(scale, kKernelScale);
                    ASSERT_EQ(got, kernel_detail::kInt128Min) << "scale " << scale << " bits " << bits;
                    continue;
                }
                ASSERT_EQ(fixedSeriesText(got), fixedSeriesText(expected))
                    << "scale " << scale << " bits " << bits << " round " << round;
            }
        }
    }
}

// A series holds each day at the scale most days fit on 64 bits: shorter values are padded, days
// without a value are absent, and values too long or too large for that scale are left exact.
TEST(FixedDaySeries, DaysAreHeldAtTheScaleMostOfThemFit) {
    const Decimal a = fixedSeriesDecimal("1.5");
    const Decimal b = fixedSeriesDecimal("0.918273645546");
    const Decimal c = fixedSeriesDecimal("-2.000000000001");
    const Decimal longer = fixedSeriesDecimal("0.918273645546372819");  // 18 places
    const Decimal large = fixedSeriesDecimal("81037277.147487844408");  // past 64 bits at 12 places
    const Decimal hundred = fixedSeriesDecimal("100");                 // held as 1 × 10^2
    const std::vector<const Decimal*> days = {&a, &b, nullptr, &c, &c, &longer, &large, &hundred};
    const FixedDaySeries series = makeFixedDaySeries(20'000, days);
    EXPECT_EQ(series.firstDay, 20'000);
    EXPECT_EQ(series.scale, 12);
    ASSERT_EQ(series.size(), days.size());
    const std::vector<std::uint8_t> states = {FixedDaySeries::ready, FixedDaySeries::ready, FixedDaySeries::absent,
                                              FixedDaySeries::ready, FixedDaySeries::ready, FixedDaySeries::exact,
                                              FixedDaySeries::exact, FixedDaySeries::ready};
    EXPECT_EQ(series.states, states);
    for (std::size_t i = 0; i < days.size(); ++i) {
        std::int64_t v = 0;
        const bool ready = series.at(20'000 + static_cast<std::int64_t>(i), v);
        EXPECT_EQ(ready, states[i] == FixedDaySeries::ready) << i;
        if (ready) {
            EXPECT_EQ(Decimal::fromUnscaled(v, series.scale), *days[i]) << i;
        }
        // The loop over days reads the values alone: a day not ready holds the marker.
        EXPECT_EQ(series.values[i] == FixedDaySeries::kNotReady, !ready) << i;
    }
    std::int64_t v = 0;
    EXPECT_FALSE(series.at(19'999, v));
    EXPECT_FALSE(series.at(20'008, v));
    // With most days long, the series takes their scale and leaves the large one exact.
    const FixedDaySeries longRates = makeFixedDaySeries(0, {&longer, &longer, &a, &large});
    EXPECT_EQ(longRates.scale, 18);
    EXPECT_EQ(longRates.states, (std::vector<std::uint8_t>{FixedDaySeries::ready, FixedDaySeries::ready,
                                                           FixedDaySeries::ready, FixedDaySeries::exact}));
    // Nothing but gaps.
    const FixedDaySeries empty = makeFixedDaySeries(5, {nullptr, nullptr});
    EXPECT_EQ(empty.states, (std::vector<std::uint8_t>{FixedDaySeries::absent, FixedDaySeries::absent}));
}

// Runs handed to the builder in any order give the series of their days' values, with the scale the
// rule picks: of the values' scales, the one most days fit on 64 bits, the smallest of equals. Scales
// lie close together, or far apart.
TEST(FixedDaySeries, RunsInAnyOrderGiveTheSeriesOfTheirDays) {
    std::mt19937_64 random(7);
    for (const bool farApart : {false, true}) {
        for (int round = 0; round < 40; ++round) {
            std::vector<Decimal> pool;
            for (int i = 0; i < 12; ++i) {
                const auto scale = static_cast<std::int32_t>(random() % 20) - 2 + (farApart && i % 3 == 0 ? 300 : 0);
                const std::int64_t digits = static_cast<std::int64_t>(random() % 10'000'000'000'000ull) -
                                            (random() % 2 == 0 ? 0 : 5'000'000'000'000);
                pool.push_back(Decimal::fromUnscaled(digits == 0 ? 1 : digits, scale));
            }
            std::vector<const Decimal*> days(60, nullptr);
            std::vector<std::pair<std::size_t, std::size_t>> runs;
            for (std::size_t d = 0; d < days.size();) {
                const std::size_t end = std::min(days.size(), d + 1 + static_cast<std::size_t>(random() % 4));
                if (random() % 5 != 0) {
                    for (std::size_t i = d; i < end; ++i) days[i] = &pool[random() % pool.size()];
                    // The builder's runs share a value; a run of several values is split into single days.
                    for (std::size_t i = d; i < end; ++i) runs.emplace_back(i, i + 1);
                }
                d = end;
            }
            std::shuffle(runs.begin(), runs.end(), random);
            FixedDaySeriesBuilder builder(100, days.size());
            for (const auto& [first, end] : runs) builder.add(first, end, *days[first]);
            const FixedDaySeries built = builder.build();
            const FixedDaySeries made = makeFixedDaySeries(100, days);
            EXPECT_EQ(built.scale, made.scale);
            EXPECT_EQ(built.values, made.values);
            EXPECT_EQ(built.states, made.states);
            // The rule, day by day.
            auto fitsAt = [](const Decimal& v, std::int32_t scale) {
                __int128 u;
                if (!v.unscaled128(u) || v.scale() > scale || scale - v.scale() > 18) return false;
                const __int128 padded = u * static_cast<__int128>(kernel_detail::kPow10[scale - v.scale()]);
                return padded <= INT64_MAX && padded >= -INT64_MAX;
            };
            std::size_t best = 0;
            std::int32_t bestScale = 0;
            for (const Decimal* at : days) {
                if (at == nullptr) continue;
                std::size_t fits = 0;
                for (const Decimal* v : days) fits += v != nullptr && fitsAt(*v, at->scale()) ? 1 : 0;
                if (fits > best || (fits == best && at->scale() < bestScale)) {
                    best = fits;
                    bestScale = at->scale();
                }
            }
            ASSERT_EQ(built.scale, bestScale) << "round " << round;
            bool nonNegative = true;
            std::optional<std::int64_t> largest;
            for (std::size_t i = 0; i < days.size(); ++i) {
                if (built.states[i] != FixedDaySeries::ready) continue;
                nonNegative &= built.values[i] >= 0;
                largest = std::max(largest.value_or(built.values[i]), built.values[i]);
            }
            EXPECT_EQ(built.nonNegative, nonNegative) << "round " << round;
            EXPECT_EQ(built.maxReady, largest.value_or(0)) << "round " << round;
            for (std::size_t i = 0; i < days.size(); ++i) {
                const std::uint8_t state = days[i] == nullptr              ? FixedDaySeries::absent
                                           : fitsAt(*days[i], bestScale) ? FixedDaySeries::ready
                                                                         : FixedDaySeries::exact;
                ASSERT_EQ(built.states[i], state) << "round " << round << " day " << i;
                if (state == FixedDaySeries::ready) {
                    EXPECT_EQ(Decimal::fromUnscaled(built.values[i], built.scale), *days[i]) << "day " << i;
                }
            }
        }
    }
}

// A value is padded to a longer scale only while it stays within 64 bits: next to a day of k places, a
// whole value at the largest magnitude that fits 10^k more places takes that scale, one above it does not.
TEST(FixedDaySeries, AValueIsPaddedOnlyWhileItFits64Bits) {
    for (std::size_t k = 1; k <= 18; ++k) {
        const auto bound = static_cast<std::int64_t>(static_cast<std::uint64_t>(INT64_MAX) /
                                                     static_cast<std::uint64_t>(kernel_detail::kPow10[k]));
        const Decimal places = Decimal::fromUnscaled(1, static_cast<std::int32_t>(k));
        for (const std::int64_t m : {bound, -bound, bound + 1, -bound - 1, bound / 7}) {
            const Decimal whole(m);
            const FixedDaySeries series = makeFixedDaySeries(0, {&whole, &places});
            const bool fits = m >= -bound && m <= bound;
            // Whole values are held reduced: one of trailing zeros needs fewer places still.
            if (whole.scale() != 0) continue;
            EXPECT_EQ(series.scale, fits ? static_cast<std::int32_t>(k) : 0) << "k " << k << " m " << m;
            EXPECT_EQ(series.states[0], FixedDaySeries::ready) << "k " << k << " m " << m;
            EXPECT_EQ(series.states[1], fits ? FixedDaySeries::ready : FixedDaySeries::exact) << "k " << k;
        }
    }
}

// The quotient by 10^k through its reciprocal is the integer quotient for every dividend below 2^63:
// at and around each multiple of the power (where a reciprocal a unit short goes wrong), at the top
// of the range, and at random; k outside 1..19 has no such division.
TEST(FixedDaySeries, QuotientByAPowerOfTenIsExactBelow2To63) {
    std::mt19937_64 random(20251219);
    constexpr std::uint64_t kTop = static_cast<std::uint64_t>(INT64_MAX);
    for (std::int64_t k = 1; k <= 19; ++k) {
        PowerQuotient division;
        ASSERT_TRUE(PowerQuotient::of(k, division)) << "k " << k;
        const auto power = static_cast<std::uint64_t>(kernel_detail::kPow10[static_cast<std::size_t>(k)]);
        EXPECT_EQ(division.power, power);
        EXPECT_EQ(division.half, power / 2);
        std::vector<std::uint64_t> dividends = {
            0, 1, power - 1, power, power + 1, kTop, kTop - 1, kTop - kTop % power, kTop - kTop % power - 1};
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t n = random() >> 1;
            dividends.push_back(n);
            const std::uint64_t multiple = n - n % power;
            dividends.push_back(multiple);
            if (multiple > 0) dividends.push_back(multiple - 1);
        }
        for (const std::uint64_t n : dividends) ASSERT_EQ(division(n), n / power) << "k " << k << " n " << n;
    }
    PowerQuotient none;
    EXPECT_FALSE(PowerQuotient::of(0, none));
    EXPECT_FALSE(PowerQuotient::of(20, none));
    EXPECT_FALSE(PowerQuotient::of(-3, none));
}

}  // namespace
}  // namespace qv
