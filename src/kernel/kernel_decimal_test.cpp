#include "kernel/kernel_decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "core/time/date_time.h"
#include "kernel/kernel_models.h"
#include "kernel/kernel_time_zone.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

namespace qv {
namespace {

using test_values::d;

struct DivisionCase {
    const char* numerator;
    const char* denominator;
    int scale;
    const char* expected;
};

TEST(KernelDecimal, DividesToTheScaleExactlyRoundedOrCut) {
    const DivisionCase cases[] = {
        {"5", "0", 12, "0"},
        {"0", "7", 12, "0"},
        {"1", "3", 12, "0.333333333333"},
        {"2", "3", 12, "0.666666666666"},  // cut, not rounded
        {"-2", "3", 12, "-0.666666666666"},
        {"2", "-3", 12, "-0.666666666666"},
        {"1", "3", 18, "0.333333333333333333"},
        {"1", "8", 12, "0.125"},  // shorter quotients keep their form
        {"10", "4", 12, "2.5"},
        // 5 / 2^13 = 0.0006103515625 ends after 13 places: rounded half away from zero.
        {"5", "8192", 12, "0.000610351563"},
        {"-5", "8192", 12, "-0.000610351563"},
        // 1 / 2^20 = 0.00000095367431640625: the 13th digit is 3, so it rounds down.
        {"1", "1048576", 12, "0.000000953674"},
        // 1 / 7 does not end: cut after 12 places even though the next digit is 8.
        {"1", "7", 12, "0.142857142857"},
        {"1", "0.00000007", 12, "14285714.285714285714"},
        {"123456789012345678901234567890", "3", 12, "41152263004115226300411522630"},
        {"1", "1.5", 18, "0.666666666666666666"},
        // Powers of ten only move the point, and round half away from zero beyond the scale.
        {"12345", "100", 18, "123.45"},
        {"-0.5", "1000", 12, "-0.0005"},
        {"7", "0.01", 12, "700"},
        {"3.5", "1", 12, "3.5"},
        {"0.0000000000015", "100", 12, "0"},
        {"0.000000000005", "10", 12, "0.000000000001"},
        {"-0.000000000005", "10", 12, "-0.000000000001"},
        {"0.000000000004", "10", 12, "0"},
        {"123456789012345678901234567890.123", "1000", 18, "123456789012345678901234567.890123"},
    };
    for (const DivisionCase& c : cases) {
        EXPECT_EQ(divideDecimal(d(c.numerator), d(c.denominator), c.scale).toString(), c.expected)
            << c.numerator << " / " << c.denominator << " at " << c.scale;
    }
}

TEST(KernelDecimal, NormalisesHalfAwayFromZeroWithDust) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.000000010000004", "0"},  // rounds to 0.00000001, which is dust
        {"0.000000010001", "0.000000010001"},
        {"0.00000001", "0"},
        {"-0.000000004", "0"},
        {"0.000000011", "0.000000011"},
        {"1.5", "1.5"},
        {"0.0000000000005", "0"},
        {"2.0000000000005", "2.000000000001"},
        {"-2.0000000000005", "-2.000000000001"},
        {"123456789012345678901234.5", "123456789012345678901234.5"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalizeKernelDecimal(d(in)).toString(), out) << in;
    }
    EXPECT_EQ(normalizeKernelDecimal(d("0.00000001"), 20).toString(), "0");
    // The dust bound at every number of places, on both sides and beyond the widest bound kept.
    const std::pair<const char*, const char*> wide[] = {
        {"0.000000009", "0"},
        {"-0.000000009999999999", "0"},
        {"0.00000000999999999999999999", "0"},
        {"-0.000000010000000000000000001", "-0.000000010000000000000000001"},
        {"0.000000010000000001", "0.000000010000000001"},
        {"-0.00000001000000000000000000000001", "-0.00000001000000000000000000000001"},
        {"0.00000000999999999999999999999999", "0"},
        {"0.00000002", "0.00000002"},
        {"-0.00000001", "0"},
    };
    for (const auto& [in, out] : wide) {
        EXPECT_EQ(normalizeKernelDecimal(d(in), 40).toString(), out) << in;
    }
    EXPECT_EQ(roundStored(d("1.234567895")), d("1.2345679"));
    EXPECT_EQ(roundStored(d("-1.234567885")), d("-1.23456789"));
    EXPECT_EQ(roundStored(d("0.000000015")), d("0.00000002"));
    EXPECT_EQ(roundStored(d("0.000000014")), Decimal(0));
}

// The fast paths on 128-bit integers against plain Decimal arithmetic: exact sums in any order of scales,
// products rounded half away from zero with dust, across the 64- and 128-bit bounds and into big values.
Decimal referenceNormalized(const Decimal& value, int scale) {
    const Decimal out = value.round(scale, RoundingMode::halfAwayFromZero);
    return absDecimalValue(out) <= dustThreshold() ? Decimal() : out;
}

std::vector<Decimal> awkwardValues() {
    std::vector<Decimal> out;
    for (const char* text :
         {"0", "1", "-1", "0.5", "-0.5", "0.000000005", "-0.000000015", "0.00000001", "0.000000010000000000001",
          "123.4567", "-98765.4321", "1000", "-2500000", "1e20", "0.0000000000005", "-0.0000000000015",
          "2.0000000000005", "9223372036854775807", "-9223372036854775808", "18446744073709551616",
          "0.18446744073709551615", "-1844674407370955.1617", "170141183460469231731687303715884105727",
          "-17014118346046923173168730371588410572.7", "85070591730234615865843651857942052864",
          "1701411834604692317316873037158841057280", "-0.0000000000000000000000000000000000001234",
          "123456789012345678901234567890123456789012345", "1.23456789012345678901234567890123456789012345",
          "0.333333333333333333", "1.1", "-7.000000000001"}) {
        out.push_back(Decimal(text));
    }
    // Deterministic spread of scales and magnitudes, both signs.
    std::uint64_t state = 88172645463325252ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 400; ++i) {
        const auto unscaled = static_cast<std::int64_t>(next() >> (next() % 60));
        const auto scale = static_cast<std::int32_t>(next() % 34) - 6;
        const Decimal value = Decimal::fromUnscaled(i % 2 ? -unscaled : unscaled, scale);
        out.push_back(i % 5 == 0 ? value * Decimal::fromUnscaled(static_cast<std::int64_t>(next() >> 1), 3) : value);
    }
    return out;
}

TEST(KernelDecimal, FastNormaliseAndProductMatchDecimalArithmetic) {
    const std::vector<Decimal> values = awkwardValues();
    for (int scale : {12, 8, 18, 0}) {
        for (const Decimal& v : values) {
            ASSERT_EQ(normalizeKernelDecimal(v, scale), referenceNormalized(v, scale)) << v.toString() << " @" << scale;
        }
    }
    for (std::size_t i = 0; i < values.size(); i += 3) {
        for (std::size_t j = 0; j < values.size(); j += 7) {
            const Decimal& a = values[i];
            const Decimal& b = values[j];
            const Decimal got = multiplyNormalized(a, b);
            ASSERT_EQ(got, referenceNormalized(a * b, kKernelScale)) << a.toString() << " * " << b.toString();
            ASSERT_EQ(got.toString(), referenceNormalized(a * b, kKernelScale).toString());
        }
    }
    // Ties round away from zero on both sides, also beyond 64 bits.
    EXPECT_EQ(multiplyNormalized(d("0.0000005"), d("0.0000005")).toString(), "0");  // 2.5e-13
    EXPECT_EQ(multiplyNormalized(d("1.5"), d("0.0000000000001")).toString(), "0");  // 1.5e-13 → 0, then dust
    EXPECT_EQ(multiplyNormalized(d("-12345678901.5"), d("0.00000000000012345678901")).toString(), "-0.001524157875");
    EXPECT_EQ(multiplyNormalized(d("98765432109876.5"), d("1.0000000000005")).toString(), "98765432109925.882716054938");
    EXPECT_EQ(multiplyNormalized(d("1234567890123456789.5"), d("0.000000000001")).toString(), "1234567.89012345679");
    EXPECT_EQ(multiplyNormalized(d("-1234567890123456789.5"), d("0.000000000001")).toString(), "-1234567.89012345679");
}

// Every drop of places up to 19 on 128-bit integers of every width, ties and near-ties included: the
// working form rounds as the exact decimal does.
TEST(KernelDecimal, UnscaledNormaliseMatchesDecimalForEveryDropAndWidth) {
    std::mt19937_64 kernelDecimalRandom(20261217);
    for (int drop = 1; drop <= 19; ++drop) {
        const auto power = static_cast<__int128>(kernel_detail::kPow10[static_cast<std::size_t>(drop)]);
        for (int bits = 1; bits <= 126; bits += 5) {
            for (int round = 0; round < 12; ++round) {
                const unsigned __int128 wide =
                    (static_cast<unsigned __int128>(kernelDecimalRandom()) << 64) | kernelDecimalRandom();
                __int128 u = static_cast<__int128>(wide >> (128 - bits));
                if (round % 3 == 1 && u / power > 0) u = (u / power) * power + power / 2;  // a tie
                if (round % 3 == 2 && u / power > 0) u = (u / power) * power + power / 2 - 1;
                if (round % 2 == 1) u = -u;
                const std::int32_t scale = kKernelScale + drop;
                UnscaledDecimal fast{u, scale};
                normalizeUnscaled(fast);
                const Decimal exact = referenceNormalized(Decimal::fromUnscaled128(u, scale), kKernelScale);
                ASSERT_EQ(fast.toDecimal(), exact) << "drop " << drop << " bits " << bits << " round " << round;
            }
        }
    }
}

TEST(KernelDecimal, RunningSumsAreExactAcrossScalesAndOverflow) {
    const std::vector<Decimal> values = awkwardValues();
    // Every value in turn, then in reverse, each against the Decimal sum at every step.
    for (const bool reverse : {false, true}) {
        DecimalSum sum;
        Decimal reference;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const Decimal& v = values[reverse ? values.size() - 1 - k : k];
            sum.add(v);
            reference += v;
            ASSERT_EQ(sum.value(), reference) << "after " << v.toString();
        }
        EXPECT_EQ(sum.value().toString(), reference.toString());
    }
    // Aligning a large integer sum to many places leaves 127 bits: the sum carries on exactly.
    DecimalSum wide;
    wide.add(d("100000000000000000000000000000000000"));
    wide.add(d("0.000001"));
    wide.add(d("-100000000000000000000000000000000000"));
    wide.add(d("-0.0000005"));
    EXPECT_EQ(wide.value().toString(), "0.0000005");
    EXPECT_TRUE(wide.value().isInline());
    // Cancelling to zero, then a value of another scale.
    DecimalSum cancelled;
    cancelled.add(d("-7.25"));
    cancelled.add(d("7.25"));
    EXPECT_TRUE(cancelled.isZero());
    cancelled.add(d("1e-30"));
    EXPECT_EQ(cancelled.value(), d("1e-30"));
    EXPECT_EQ(DecimalSum().value(), Decimal());
}

// Drops beyond one machine word, and magnitudes next to 2^127 where half the divisor is added before
// dividing: ties, near-ties and both signs round as the exact decimal does.
TEST(KernelDecimal, UnscaledNormaliseMatchesDecimalAtTheEdges) {
    const __int128 largest = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);  // 2^127 - 1
    for (int drop = 1; drop <= 38; ++drop) {
        const auto power = static_cast<__int128>(kernel_detail::kPow10[static_cast<std::size_t>(drop)]);
        const __int128 top = (largest / power) * power;  // the largest multiple of the divisor
        // The tie above the largest multiple, where it still fits.
        const __int128 aboveTop = largest - top >= power / 2 ? top + power / 2 : largest;
        for (const __int128 magnitude : {largest, largest - 1, aboveTop, top - power / 2, top - power / 2 - 1,
                                         power / 2, power / 2 - 1, power + power / 2, power - 1, __int128{1}}) {
            for (const int sign : {1, -1}) {
                const __int128 u = sign * magnitude;
                const std::int32_t scale = kKernelScale + drop;
                UnscaledDecimal fast{u, scale};
                normalizeUnscaled(fast);
                const Decimal exact = referenceNormalized(Decimal::fromUnscaled128(u, scale), kKernelScale);
                ASSERT_EQ(fast.toDecimal(), exact) << "drop " << drop << " sign " << sign;
            }
        }
    }
}

// The valuation's 12-place running sum against Decimal addition: values of more places, of big
// magnitudes, and sums past 127 bits are summed aside, and the value read at any step is exact.
TEST(KernelDecimal, TwelvePlaceSumIsExactWithValuesSummedAside) {
    const std::vector<Decimal> values = awkwardValues();
    for (const bool reverse : {false, true}) {
        KernelScaleSum sum;
        Decimal reference;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const Decimal& v = values[reverse ? values.size() - 1 - k : k];
            if (k % 2 == 0) {
                sum.add(v);
            } else {
                UnscaledDecimal u;
                if (UnscaledDecimal::of(v, u))
                    sum.add(u);
                else
                    sum.add(v);
            }
            reference += v;
            ASSERT_EQ(sum.value(), reference) << "after " << v.toString();
        }
    }
    struct Case {
        std::vector<const char*> added;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "0"},
        // Two integers whose 12-place sum leaves 127 bits, then back within it.
        {{"100000000000000000000000000", "100000000000000000000000000", "-100000000000000000000000000"},
         "100000000000000000000000000"},
        // 13 places and more cannot be held at 12: exact beside the 12-place part.
        {{"0.0000000000001", "1.5", "-0.0000000000001"}, "1.5"},
        {{"-0.0000000000005", "-0.0000000000005", "0.000000000001"}, "0"},
        {{"-7.25", "7.25"}, "0"},
        {{"1e-30", "-2.5", "1e30"}, "999999999999999999999999999997.500000000000000000000000000001"},
    };
    for (const Case& c : cases) {
        KernelScaleSum sum;
        for (const char* text : c.added) sum.add(d(text));
        EXPECT_EQ(sum.value().toString(), c.expected);
    }
    // Adding at 12 places directly: the most negative integer is never held.
    KernelScaleSum edge;
    const __int128 largest = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
    edge.addAligned(-largest);
    edge.addAligned(-1);
    edge.addAligned(2);
    EXPECT_EQ(edge.value(), Decimal::fromUnscaled128(-largest, kKernelScale) + Decimal::fromUnscaled128(1, kKernelScale));
}

TEST(KernelDecimal, ConstantsAndLogForm) {
    EXPECT_EQ(dustThreshold().toString(), "0.00000001");
    EXPECT_EQ(maxKernelMagnitude().toString(), "100000000000000000000");
    EXPECT_EQ(minFxRate().toString(), "0.00000000000000000001");
    EXPECT_EQ(formatDecimalForLog(d("1.234567895")), "1.2345679");
    const std::string forty(40, '7');
    std::string cut(32, '7');
    cut += "…";
    EXPECT_EQ(formatDecimalForLog(Decimal(forty)), cut);
    EXPECT_EQ(absDecimalValue(d("-3.5")), d("3.5"));
}

TEST(KernelDays, EpochDaysAndMonthKeys) {
    EXPECT_EQ(epochDay(LocalDate::fromYmd(1970, 1, 2)), 1);
    EXPECT_EQ(epochDay(LocalDate::fromYmd(2024, 1, 1)), 19723);
    EXPECT_EQ(epochDay(LocalDate::fromYmd(1969, 12, 31)), -1);
    EXPECT_EQ(monthKey(LocalDate::fromYmd(2024, 3, 15)), 24291);
    EXPECT_EQ(LocalDate::fromYmd(2024, 13, 1), LocalDate::fromYmd(2025, 1, 1));
    EXPECT_EQ(LocalDate::fromYmd(2024, 3, 0), LocalDate::fromYmd(2024, 2, 29));
    EXPECT_EQ(LocalDate::fromYmd(999, 1, 2).dayKey(), "999-01-02");
    EXPECT_EQ(LocalDate::fromYmd(2024, 3, 5).dayKey(), "2024-03-05");
}

TEST(KernelDays, LocalAndUtcDatesWithTheSameFieldsShareTheirEpochDay) {
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        testing::ScopedTimeZone pin(zone);
        const DateTime local = DateTime::local(2024, 3, 10, 0, 0);  // a daylight-saving day in New York
        const DateTime utc = DateTime::utc(2024, 3, 10, 23, 59);
        EXPECT_EQ(KernelPolicy::businessDate(local), KernelPolicy::businessDate(utc)) << zone;
        EXPECT_EQ(KernelPolicy::businessDate(local), LocalDate::fromYmd(2024, 3, 10)) << zone;
    }
}

TEST(KernelTimeZones, UnknownOrBlankZonesFallBackToUtc) {
    for (const char* name : {"", "   ", " Asia/Tokyo", "Mars/Olympus", "Etc/Unknown", "GMT+5"}) {
        EXPECT_EQ(KernelTimeZone::locationFor(name).id(), "UTC") << '"' << name << '"';
    }
    EXPECT_EQ(KernelTimeZone::locationFor("Asia/Tokyo").id(), "Asia/Tokyo");
    EXPECT_EQ(KernelTimeZone::locationFor("America/New_York").id(), "America/New_York");
}

TEST(KernelTimeZones, InstantsLandOnTheDayTheZoneShows) {
    const DateTime instant = DateTime::utc(2024, 3, 1, 14, 30);  // 23:30 in Tokyo, 09:30 in New York
    KernelPolicy tokyo{"USD", LocalDate::fromYmd(2024, 12, 31), "Asia/Tokyo"};
    KernelPolicy newYork{"USD", LocalDate::fromYmd(2024, 12, 31), "America/New_York"};
    KernelPolicy broken{"USD", LocalDate::fromYmd(2024, 12, 31), "Nowhere/City"};
    EXPECT_EQ(tokyo.businessDateFromInstant(instant), LocalDate::fromYmd(2024, 3, 1));
    EXPECT_EQ(tokyo.businessDateFromInstant(instant.addSeconds(3600)), LocalDate::fromYmd(2024, 3, 2));
    EXPECT_EQ(newYork.businessDateFromInstant(DateTime::utc(2024, 3, 2, 4, 30)), LocalDate::fromYmd(2024, 3, 1));
    // Across the spring change New York is UTC−4: 03:30 UTC is still the previous evening.
    EXPECT_EQ(newYork.businessDateFromInstant(DateTime::utc(2024, 3, 11, 3, 30)), LocalDate::fromYmd(2024, 3, 10));
    EXPECT_EQ(broken.businessDateFromInstant(DateTime::utc(2024, 3, 1, 23, 59)), LocalDate::fromYmd(2024, 3, 1));
}

// The finder reuses the offset of the last instant's span: it must give dayOf()'s day for every
// instant, on both sides of each transition and on it, in any order, for zones with half-hour and
// 45-minute offsets and shifts, and for UTC and the fallback.
TEST(KernelTimeZones, TheDayFinderGivesTheDaysOfTheZoneLookup) {
    for (const char* name : {"America/New_York", "Europe/London", "Australia/Lord_Howe", "Pacific/Chatham",
                             "Asia/Kathmandu", "Asia/Tokyo", "UTC", "Nowhere/City"}) {
        SCOPED_TRACE(name);
        const KernelTimeZone zone = KernelTimeZone::locationFor(name);
        KernelDayFinder finder(zone);
        std::vector<DateTime> instants;
        // Every 7 minutes through two years, then a few far ones and back again.
        for (DateTime t = DateTime::utc(2023, 1, 1, 0, 3); t < DateTime::utc(2025, 1, 1); t = t.addSeconds(7 * 60)) {
            instants.push_back(t);
        }
        for (int seconds : {-1, 0, 1}) {
            // 06:00 and 07:00 UTC are New York's transitions, 01:00 UTC London's, 15:00/14:00 Lord Howe's.
            for (int hour : {1, 6, 7, 14, 15}) {
                instants.push_back(DateTime::utc(2024, 3, 10, hour).addSeconds(seconds));
                instants.push_back(DateTime::utc(2024, 3, 31, hour).addSeconds(seconds));
                instants.push_back(DateTime::utc(2024, 4, 6, hour).addSeconds(seconds));
                instants.push_back(DateTime::utc(2024, 10, 5, hour).addSeconds(seconds));
                instants.push_back(DateTime::utc(2024, 11, 3, hour).addSeconds(seconds));
            }
        }
        instants.push_back(DateTime::utc(1901, 6, 1, 12));
        instants.push_back(DateTime::utc(2090, 6, 1, 23, 59));
        instants.push_back(DateTime::utc(2024, 7, 1, 11, 59));
        for (const DateTime& t : instants) ASSERT_EQ(finder.dayOf(t), zone.dayOf(t)) << t.toIso8601String();
        // Leaping back and forth between spans found before.
        KernelDayFinder leaping(zone);
        for (std::size_t i = 0; i < instants.size(); ++i) {
            const DateTime& t = instants[(i * 7919) % instants.size()];
            ASSERT_EQ(leaping.dayOf(t), zone.dayOf(t)) << t.toIso8601String();
        }
    }
}

TEST(KernelTimeZones, ChoicesStartWithThePreferredZonesOnce) {
    const std::vector<std::string> zones = availableTimeZones();
    ASSERT_GT(zones.size(), 300u);
    EXPECT_EQ(zones[0], "UTC");
    EXPECT_EQ(zones[1], "Asia/Hong_Kong");
    EXPECT_EQ(zones[10], "Australia/Sydney");
    std::set<std::string> unique(zones.begin(), zones.end());
    EXPECT_EQ(unique.size(), zones.size());
    EXPECT_TRUE(unique.count("Europe/Berlin"));
    EXPECT_FALSE(unique.count("Etc/Unknown"));
    EXPECT_TRUE(std::is_sorted(zones.begin() + 11, zones.end()));
}

TEST(KernelModels, EnumerationsPrintAndIssuesSerialise) {
    EXPECT_EQ(toString(DiagnosticCode::oversold), "DiagnosticCode.oversold");
    EXPECT_EQ(kDiagnosticCodeCount, 51);
    EXPECT_EQ(static_cast<int>(DiagnosticCode::mixedNonPositiveStart), 50);
    EXPECT_EQ(static_cast<int>(DiagnosticCode::valueOutOfRange), 21);
    EXPECT_EQ(parseDiagnosticCode("historyRangeClamped"), DiagnosticCode::historyRangeClamped);
    EXPECT_EQ(parseDiagnosticCode("nope"), std::nullopt);
    EXPECT_EQ(toString(KernelStage::surfaces), "KernelStage.surfaces");
    EXPECT_LT(QuoteSourcePriority::broker, QuoteSourcePriority::manual);
    ActivityIssue issue{ActivityIssueKind::missingAmount, "a1", "acc", "缺少金额"};
    EXPECT_EQ(issue.toJson(), R"({"kind":"MISSING_AMOUNT","activityId":"a1","accountId":"acc","message":"缺少金额"})");
    issue.kind = ActivityIssueKind::rejected;
    EXPECT_NE(issue.toJson().find(R"("kind":"REJECTED")"), std::string::npos);
}

TEST(KernelModels, SubtypesAreReadOrReportedPerType) {
    std::vector<KernelDiagnostic> diagnostics;
    EXPECT_EQ(parseActivitySubtype(std::string(" drip "), diagnostics, "a1", ActivityType::dividend),
              ActivitySubtype::drip);
    EXPECT_EQ(parseActivitySubtype(std::nullopt, diagnostics, "a1", ActivityType::dividend), std::nullopt);
    EXPECT_EQ(parseActivitySubtype(std::string("  "), diagnostics, "a1", ActivityType::dividend), std::nullopt);
    EXPECT_TRUE(diagnostics.empty());

    EXPECT_EQ(parseActivitySubtype(std::string("drip"), diagnostics, "a2", ActivityType::buy), std::nullopt);
    EXPECT_EQ(parseActivitySubtype(std::string(" foo "), diagnostics, "a3", ActivityType::buy), std::nullopt);
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].severity, DiagnosticSeverity::warning);
    EXPECT_EQ(diagnostics[0].code, DiagnosticCode::unknownSubtype);
    EXPECT_EQ(diagnostics[0].message, "subtype \"DRIP\" 不允许用于 buy，已忽略");
    EXPECT_EQ(diagnostics[0].activityId, "a2");
    EXPECT_EQ(diagnostics[1].severity, DiagnosticSeverity::info);
    EXPECT_EQ(diagnostics[1].message, "subtype \"foo\" 不是规范值，已忽略");
    EXPECT_EQ(diagnostics[1].accountId, std::nullopt);
}

TEST(KernelModels, CashPlaceholdersAndContractMultiplier) {
    EXPECT_TRUE(isCashPlaceholderSymbol(" $cash-usd "));
    EXPECT_FALSE(isCashPlaceholderSymbol("CASH-USD"));
    KernelAsset asset;
    EXPECT_EQ(asset.contractMultiplier(), Decimal(1));
    asset.storedContractMultiplier = Decimal(100);
    EXPECT_EQ(asset.contractMultiplier(), Decimal(100));
}

}  // namespace
}  // namespace qv
