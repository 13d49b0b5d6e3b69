/*
 * Checks exact decimal arithmetic against answers written out by hand. Values enter mainly as
 * text, go through an operation of Decimal or Rational, and are often compared as canonical text,
 * so the reader and the writer take part in many results. The first tests cover that reader and
 * writer, on which the later ones lean. Many literals sit next to 2^63, 2^64 or 2^127, where a
 * value outgrows 64 bits or the inline form and a different path computes it. The tests share no
 * state and can run in any order.
 */
#include "core/money/decimal.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace qv {
namespace {

// Goes through the strict reader, so a mistyped literal raises DecimalFormatError and fails the
// test instead of yielding some other value.
Decimal D(const char* text) {
    return Decimal(text);
}

// Pairs an accepted text with the one canonical text of its value. The table covers signs on zero,
// a point without digits on one side, leading and trailing zeros, and exponents that cancel zeros:
// 12345678901234567890000000e-7 loses seven zeros and becomes 1234567890123456789.
TEST(Decimal, ReadsAndWritesCanonicalText) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"0", "0"},
        {"-0", "0"},
        {"0.000", "0"},
        {"+0e5", "0"},
        {"1.50", "1.5"},
        {"-0.0100", "-0.01"},
        {"1e-9", "0.000000001"},
        {"1E3", "1000"},
        {"1000.0", "1000"},
        {"12.340", "12.34"},
        {"1.", "1"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"+3", "3"},
        {"007", "7"},
        {"1.5E-2", "0.015"},
        {"1.5e+2", "150"},
        {"100", "100"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "9223372036854775808"},
        {"123456789012345678901234567890.123456789", "123456789012345678901234567890.123456789"},
        {"-0.000000000000000000000000000000000001", "-0.000000000000000000000000000000000001"},
        {"12345678901234567890000000e-7", "1234567890123456789"},
        {"1e25", "10000000000000000000000000"},
    };
    for (const auto& c : cases) {
        const auto d = Decimal::parse(c.in);
        // A fatal check, because the lines below dereference the optional.
        ASSERT_TRUE(d.has_value()) << c.in;
        EXPECT_EQ(d->toString(), c.out) << c.in;
        // Writing then reading gives the same value and text.
        const auto again = Decimal::parse(d->toString());
        ASSERT_TRUE(again.has_value()) << c.in;
        EXPECT_EQ(*again, *d) << c.in;
        EXPECT_EQ(again->toString(), c.out) << c.in;
    }
}

// Both readers must agree on what is refused: parse returns absent, and fromText raises an error
// that quotes the text. The list covers missing digits, blanks, separators, doubled signs, points
// or exponents, a fractional exponent, and a digit character outside ASCII.
TEST(Decimal, RejectsOtherShapes) {
    for (const char* bad :
         {"",      ".",   "+",     "-",    "-.",  "e5",  ".e5",   "1e", "1e+",   " 1.5", "1.5 ", "1,000",
          "1.2.3", "abc", "1_000", "0x10", "--1", "+-1", "1e5.5", "١",  "1e2e3", "inf",  "NaN"}) {
        EXPECT_FALSE(Decimal::parse(bad).has_value()) << bad;
        try {
            (void)Decimal::fromText(bad);
            // Reached only when fromText returns normally, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << bad;
        } catch (const DecimalFormatError& e) {
            // For short texts like these the message holds the whole input, and for the empty text
            // it starts directly with the suffix.
            EXPECT_EQ(std::string(e.what()), std::string(bad) + " is not a valid format");
        }
    }
}

// The exponents must be judged before any digits are produced, since a few characters can ask for
// a billion zeros. The limit applies to the text as well as to the value: 0e999999999 is refused
// although its digits are zero, and 1e10001 would need 10,002 characters.
TEST(Decimal, HostileTextIsRejectedWithoutExhaustingMemory) {
    for (const char* bad :
         {"1e999999999", "1e-999999999", "1e99999999999999999999999999", "0e999999999", "1e10001", "1e-10001"}) {
        EXPECT_FALSE(Decimal::parse(bad).has_value()) << bad;
    }
    // Ten mebibytes of plain digits, far over kMaxTextLength, so here the length of the input
    // alone rules it out.
    const std::string huge(10 * 1024 * 1024, '7');
    EXPECT_FALSE(Decimal::parse(huge).has_value());
    try {
        (void)Decimal::fromText(huge);
        ADD_FAILURE();
    } catch (const DecimalFormatError& e) {
        EXPECT_LT(std::string(e.what()).size(), 400u);  // the message quotes only the start
    }
    // Within the bound, long values read and round-trip exactly.
    const std::string longDigits = "1" + std::string(4000, '0') + "." + std::string(3000, '0') + "1";
    // The text has 4001 digits, a point and 3001 more digits, 7003 characters in all, under the
    // bound of 10,000. The final 1 keeps the fractional zeros from being reduced away, so the text
    // comes back unchanged.
    const auto d = Decimal::parse(longDigits);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->toString(), longDigits);
    // The canonical text is "0." followed by 9000 places, 9002 characters. The same count for
    // 1e-9999 gives 10,001, one more than the bound allows.
    EXPECT_EQ(Decimal::parse("1e-9000")->toString().size(), 9002u);
    // A short text whose canonical form would exceed the bound is refused too.
    EXPECT_FALSE(Decimal::parse("1e-9999").has_value());
}

// Values are held reduced, so different spellings of a number end up with the same unscaled
// integer and scale. Equal values must also hash alike, or unordered containers would keep
// duplicates.
TEST(Decimal, EqualityOrderingAndHashAreByValue) {
    EXPECT_EQ(D("1.50"), D("1.5"));
    EXPECT_EQ(D("1E3"), D("1000.000"));
    EXPECT_EQ(D("-0"), Decimal(0));
    EXPECT_EQ(std::hash<Decimal>{}(D("2.50")), std::hash<Decimal>{}(D("2.5")));
    EXPECT_EQ(D("2.50").toString(), D("2.5").toString());

    // Ascending, across scales, signs and the inline/big boundary.
    const std::vector<const char*> ascending = {"-1e30",
                                                "-9223372036854775809",
                                                "-9223372036854775808",
                                                "-1000",
                                                "-999.9999999999999999999",
                                                "-1",
                                                "-0.5",
                                                "-1e-30",
                                                "0",
                                                "1e-40",
                                                "1e-30",
                                                "0.000000010000004",
                                                "0.1",
                                                "0.5",
                                                "1",
                                                "1.000000000000000000001",
                                                "9.99",
                                                "10",
                                                "1e19",
                                                "10000000000000000000.5",
                                                "1e20",
                                                "1e30",
                                                "1e9000"};
    // Compares each pair in both directions and each value with itself, so the order of the
    // indices is the expected answer. This also checks that <=> and == agree. Neighbours such as
    // 1e19 and 10000000000000000000.5 have different scales and can't be ordered by their unscaled
    // integers alone.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const Decimal a = D(ascending[i]), b = D(ascending[j]);
            EXPECT_EQ(a <=> b, i <=> j) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(a == b, i == j) << ascending[i] << " vs " << ascending[j];
        }
    }
    std::unordered_set<Decimal> set;
    for (const char* t : {"1.5", "1.50", "1.500", "1e30", "1000000000000000000000000000000.0", "0", "-0.0"})
        set.insert(D(t));
    // The seven texts name three values: 1.5, 1e30 and 0.
    EXPECT_EQ(set.size(), 3u);
}

TEST(Decimal, ArithmeticIsExactAcrossTheInlineBoundary) {
    struct Case {
        const char* a;
        const char* b;
        const char* sum;
        const char* diff;
        const char* product;
    };
    // Several rows force a result off the fast path. 1.5 + 1.5 gives the unscaled 30, which ends
    // in zero and must be reduced to 3 at scale 0. 2^127 - 1 plus 1 overflows 128 bits. -(2^127 -
    // 1) minus 1 doesn't overflow, but it lands on the most negative 128-bit integer, which the
    // inline form excludes. 2^126 times 2 reaches 2^127 through multiplication.
    const std::vector<Case> cases = {
        {"0.1", "0.2", "0.3", "-0.1", "0.02"},
        {"1.5", "1.5", "3", "0", "2.25"},
        {"12.34", "-0.005", "12.335", "12.345", "-0.0617"},
        {"9223372036854775807", "1", "9223372036854775808", "9223372036854775806", "9223372036854775807"},
        {"-9223372036854775808", "-1", "-9223372036854775809", "-9223372036854775807", "9223372036854775808"},
        {"9223372036854775807", "9223372036854775807", "18446744073709551614", "0",
         "85070591730234615847396907784232501249"},
        {"3037000499.97605", "3037000499.97605", "6074000999.9521", "0", "9223372036854777676.0505736025"},
        {"1e-20", "1e20", "100000000000000000000.00000000000000000001", "-99999999999999999999.99999999999999999999",
         "1"},
        {"123456789012345678901234567890", "0.000000000000000000000000000001",
         "123456789012345678901234567890.000000000000000000000000000001",
         "123456789012345678901234567889.999999999999999999999999999999", "0.12345678901234567890123456789"},
        {"99999999999999999999", "1", "100000000000000000000", "99999999999999999998", "99999999999999999999"},
        {"-18446744073709551616", "18446744073709551616", "0", "-36893488147419103232",
         "-340282366920938463463374607431768211456"},
        // The inline range ends at 2^127 - 1.
        {"170141183460469231731687303715884105727", "1", "170141183460469231731687303715884105728",
         "170141183460469231731687303715884105726", "170141183460469231731687303715884105727"},
        {"-170141183460469231731687303715884105727", "-1", "-170141183460469231731687303715884105728",
         "-170141183460469231731687303715884105726", "170141183460469231731687303715884105727"},
        {"85070591730234615865843651857942052864", "2", "85070591730234615865843651857942052866",
         "85070591730234615865843651857942052862", "170141183460469231731687303715884105728"},
        {"10000000000000000003", "10000000000000000007", "20000000000000000010", "-4",
         "100000000000000000100000000000000000021"},
        {"1.7014118346046923173168730371588410572", "1e-37", "1.7014118346046923173168730371588410573",
         "1.7014118346046923173168730371588410571",
         "0.00000000000000000000000000000000000017014118346046923173168730371588410572"},
    };
    for (const auto& c : cases) {
        const Decimal a = D(c.a), b = D(c.b);
        EXPECT_EQ((a + b).toString(), c.sum) << c.a << " + " << c.b;
        // Sums and products are checked in both operand orders; the difference has only one
        // expected text, for a - b.
        EXPECT_EQ((b + a).toString(), c.sum) << c.b << " + " << c.a;
        EXPECT_EQ((a - b).toString(), c.diff) << c.a << " - " << c.b;
        EXPECT_EQ((a * b).toString(), c.product) << c.a << " * " << c.b;
        EXPECT_EQ((b * a).toString(), c.product) << c.b << " * " << c.a;
        // Adding b and taking it away again must restore a even when the sum in between left the
        // inline range, so this covers the way back too.
        EXPECT_EQ(a + b - b, a) << c.a;
    }
    // Results that fit again come back inline.
    const Decimal big = D("170141183460469231731687303715884105728");
    // This is 2^127, one more than the largest inline integer, so subtracting 1 must bring it back
    // inline.
    EXPECT_FALSE(big.isInline());
    EXPECT_TRUE((big - Decimal(1)).isInline());
    EXPECT_TRUE(D("-170141183460469231731687303715884105727").isInline());
    // -2^127 would fit a signed 128-bit integer but is held big, so negating an inline value can't
    // overflow.
    EXPECT_FALSE(D("-170141183460469231731687303715884105728").isInline());
    // The size of the number doesn't decide the form; the reduced unscaled integer does. Both
    // factors here are 1, at scales -30 and 30, and the product is 1 at scale 0.
    EXPECT_TRUE((D("1e30") * D("1e-30")).isInline());
    EXPECT_TRUE(D("1e300").isInline());  // held reduced: 1 at scale -300
    // 1 times 3 at scale -200 - 200 = -400.
    EXPECT_TRUE((D("1e200") * D("3e200")).isInline());
    EXPECT_TRUE((D("123456.7891") * D("12345.67891234")).isInline());
    EXPECT_EQ(-D("-170141183460469231731687303715884105728"), big);
    // 2^128 - 2^127 = 2^127, so the operands and the result all lie outside the inline range.
    EXPECT_EQ(D("340282366920938463463374607431768211456") - big, big);
    EXPECT_EQ(D("-12.5").abs(), D("12.5"));
    EXPECT_EQ(D("-12.5").sign(), -1);
    EXPECT_TRUE(D("-0.00").isZero());
    EXPECT_FALSE(D("-0.00").isNegative());

    // Long sums of values that overflow 64 bits stay exact.
    Decimal total;
    // The unscaled integer has 28 digits, well past 64 bits. A thousand steps move the point three
    // places, which turns the nine fractional digits into six. On the way some sums end in zero
    // and are reduced, so later additions have to align different scales again. Subtracting the
    // same steps must end at exactly zero, which a single lost digit would prevent.
    const Decimal step = D("4611686018427387903.123456789");
    for (int i = 0; i < 1000; ++i) total += step;
    EXPECT_EQ(total.toString(), "4611686018427387903123.456789");
    for (int i = 0; i < 1000; ++i) total -= step;
    EXPECT_TRUE(total.isZero());
}

// Copies must act as independent values: whatever happens to one object leaves the others as they
// were.
TEST(Decimal, CopiesShareBigValues) {
    Decimal a = D("123456789012345678901234567890");
    Decimal b = a;
    Decimal c;
    c = b;
    // Reassigning the source must not change b or c, which were copied from it.
    a = Decimal(5);
    EXPECT_EQ(b, c);
    EXPECT_EQ(c.toString(), "123456789012345678901234567890");
    // The move leaves b as zero at scale 0, so from here on only moved and c still carry the
    // value.
    Decimal moved = std::move(b);
    EXPECT_EQ(moved, c);
    c = c;  // self-assignment keeps the value
    EXPECT_EQ(c, moved);
}

TEST(Decimal, RoundsEveryMode) {
    using M = RoundingMode;
    struct Case {
        const char* value;
        int places;
        M mode;
        const char* out;
    };
    // Negative places round left of the point: 1250 at -2 is 12.5 hundreds, which rounds to 13
    // hundreds, or 1300. A value that already fits isn't padded, so 1.5 at three places stays 1.5.
    // A negative value rounded to zero loses its sign, as "0" in the ceiling row shows.
    const std::vector<Case> cases = {
        {"1.25", 1, M::halfAwayFromZero, "1.3"},
        {"-1.25", 1, M::halfAwayFromZero, "-1.3"},
        {"1.24999", 1, M::halfAwayFromZero, "1.2"},
        {"1.25", 1, M::halfEven, "1.2"},
        {"1.35", 1, M::halfEven, "1.4"},
        {"-1.25", 1, M::halfEven, "-1.2"},
        {"1.251", 1, M::halfEven, "1.3"},
        {"1.29", 1, M::towardZero, "1.2"},
        {"-1.29", 1, M::towardZero, "-1.2"},
        {"1.21", 1, M::ceiling, "1.3"},
        {"-1.29", 1, M::ceiling, "-1.2"},
        {"1.29", 1, M::floor, "1.2"},
        {"-1.21", 1, M::floor, "-1.3"},
        {"1.5", 3, M::halfAwayFromZero, "1.5"},
        {"1250", -2, M::halfAwayFromZero, "1300"},
        {"1234.5678", 0, M::halfAwayFromZero, "1235"},
        {"1.234567895", 8, M::halfAwayFromZero, "1.2345679"},
        {"-1.234567885", 8, M::halfAwayFromZero, "-1.23456789"},
        {"0.000000010000004", 12, M::halfAwayFromZero, "0.00000001"},
        {"0.5", 0, M::halfAwayFromZero, "1"},
        {"-0.5", 0, M::halfAwayFromZero, "-1"},
        {"0.4999999999999999999999", 0, M::halfAwayFromZero, "0"},
        // Dropping 19 and more digits of an inline value.
        {"0.6000000000000000001", 0, M::halfAwayFromZero, "1"},
        {"0.0000000000000000000006", 0, M::halfAwayFromZero, "0"},
        {"0.0000000000000000000006", 0, M::ceiling, "1"},
        {"-0.0000000000000000000006", 0, M::floor, "-1"},
        {"-0.0000000000000000000006", 0, M::ceiling, "0"},
        // Big values.
        {"123456789012345678901234567890.55", 1, M::halfEven, "123456789012345678901234567890.6"},
        {"123456789012345678901234567890.5", 0, M::halfEven, "123456789012345678901234567890"},
        {"123456789012345678901234567891.5", 0, M::halfEven, "123456789012345678901234567892"},
        {"-123456789012345678901234567890.5", 0, M::halfAwayFromZero, "-123456789012345678901234567891"},
        {"-123456789012345678901234567890.5", 0, M::floor, "-123456789012345678901234567891"},
        {"9223372036854775807.9", 0, M::halfAwayFromZero, "9223372036854775808"},
        // Rounding up carries into a new limb.
        {"340282366920938463463374607431768211455.5", 0, M::halfAwayFromZero,
         "340282366920938463463374607431768211456"},
        {"-340282366920938463463374607431768211455.1", 0, M::floor, "-340282366920938463463374607431768211456"},
        {"18446744073709551615.50000000000000000000001", 0, M::halfEven, "18446744073709551616"},
        {"18446744073709551615.00000000000000000000001", 0, M::ceiling, "18446744073709551616"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(D(c.value).round(c.places, c.mode).toString(), c.out)
            << c.value << " at " << c.places << " mode " << static_cast<int>(c.mode);
    }
    // Truncation drops digits toward zero; floor would give -8 here.
    EXPECT_EQ(D("-7.999").truncate(2), D("-7.99"));
}

// A quotient terminates when its reduced denominator has no primes other than 2 and 5, so
// reduction matters: 21 / 7 ends because the 7 cancels, while 3 / 7 doesn't. 1 / 8192 has 13
// places, and cutting it to 12 leaves an exact tie, so rounding gives ...313 and truncation
// ...312.
TEST(Decimal, QuotientsTerminateOrRound) {
    using M = RoundingMode;
    struct Case {
        const char* a;
        const char* b;
        bool terminates;
        const char* exact;  // when it terminates
        const char* half12;
        const char* trunc12;
    };
    const std::vector<Case> cases = {
        {"1", "8", true, "0.125", "0.125", "0.125"},
        {"1", "3", false, "", "0.333333333333", "0.333333333333"},
        {"2", "3", false, "", "0.666666666667", "0.666666666666"},
        {"-2", "3", false, "", "-0.666666666667", "-0.666666666666"},
        {"2", "-3", false, "", "-0.666666666667", "-0.666666666666"},
        {"1", "1024", true, "0.0009765625", "0.0009765625", "0.0009765625"},
        {"1", "2e-20", true, "50000000000000000000", "50000000000000000000", "50000000000000000000"},
        {"1", "3e40", false, "", "0", "0"},
        {"3", "7", false, "", "0.428571428571", "0.428571428571"},
        {"21", "7", true, "3", "3", "3"},
        {"0.21", "0.7", true, "0.3", "0.3", "0.3"},
        {"1", "0.0000000000000000000000000000000000000000003", false, "",
         "3333333333333333333333333333333333333333333.333333333333",
         "3333333333333333333333333333333333333333333.333333333333"},
        {"1", "2.5e-13", true, "4000000000000", "4000000000000", "4000000000000"},
        {"1", "4096", true, "0.000244140625", "0.000244140625", "0.000244140625"},
        {"1", "8192", true, "0.0001220703125", "0.000122070313", "0.000122070312"},
        {"-1", "8192", true, "-0.0001220703125", "-0.000122070313", "-0.000122070312"},
        {"123456789012345678901234567890", "7", true, "17636684144620811271604938270", "17636684144620811271604938270",
         "17636684144620811271604938270"},
        {"123456789012345678901234567890", "11", false, "", "11223344455667788991021324353.636363636364",
         "11223344455667788991021324353.636363636363"},
        {"100000000000000000000000000003", "3", false, "", "33333333333333333333333333334.333333333333",
         "33333333333333333333333333334.333333333333"},
        {"9223372036854775807", "0.000000000001", true, "9223372036854775807000000000000",
         "9223372036854775807000000000000", "9223372036854775807000000000000"},
        {"0", "3", true, "0", "0", "0"},
    };
    for (const auto& c : cases) {
        const Rational q = D(c.a) / D(c.b);
        EXPECT_EQ(q.terminates(), c.terminates) << c.a << " / " << c.b;
        if (c.terminates) {
            ASSERT_TRUE(q.exact().has_value()) << c.a << " / " << c.b;
            EXPECT_EQ(q.exact()->toString(), c.exact) << c.a << " / " << c.b;
        } else {
            // A quotient with an endless expansion must report absence here, not a rounded value.
            EXPECT_FALSE(q.exact().has_value()) << c.a << " / " << c.b;
        }
        EXPECT_EQ(q.toDecimal(12, M::halfAwayFromZero).toString(), c.half12) << c.a << " / " << c.b;
        EXPECT_EQ(q.toDecimal(12, M::towardZero).toString(), c.trunc12) << c.a << " / " << c.b;
    }
    // The last of the 18 threes isn't zero, so reduction leaves the scale at 18.
    EXPECT_EQ((D("1") / D("3")).toDecimal(18, M::towardZero).places(), 18);
    // These quotients lie between two integers, so the mode alone picks the side: -2/3 becomes -1
    // by floor and 0 by ceiling. The ties 2.5 and 3.5 go to the even neighbours 2 and 4.
    EXPECT_EQ((D("2") / D("3")).toDecimal(0, M::floor), Decimal(0));
    EXPECT_EQ((D("-2") / D("3")).toDecimal(0, M::floor), Decimal(-1));
    EXPECT_EQ((D("-2") / D("3")).toDecimal(0, M::ceiling), Decimal(0));
    EXPECT_EQ((D("5") / D("2")).toDecimal(0, M::halfEven), Decimal(2));
    EXPECT_EQ((D("7") / D("2")).toDecimal(0, M::halfEven), Decimal(4));
    // The divisor reduces to plain zero despite its written places, and the error comes from
    // building the quotient, before any rounding.
    EXPECT_THROW((void)(D("5") / D("0.000")), std::domain_error);
    // Quotients are compared by cross-multiplying, here 1 * 4 with 2 * 2, so nothing is divided or
    // rounded.
    EXPECT_EQ(D("1") / D("2"), D("2") / D("4"));
    // The right side converts to a Rational over 1, so 1 is compared with three times that
    // decimal, which is just above 1.
    EXPECT_LT(D("1") / D("3"), D("0.33333333333333333334"));
    EXPECT_DOUBLE_EQ((D("1") / D("3")).toDouble(), 1.0 / 3.0);
    // Either operand alone is far below the smallest double and would turn into zero, so the
    // division can't be done on two converted doubles.
    EXPECT_DOUBLE_EQ((D("1e-9000") / D("3e-9000")).toDouble(), 1.0 / 3.0);
}

// The double comparisons allow gtest's few units in the last place, while the integer conversions
// must be exact or absent.
TEST(Decimal, ConvertsForDisplayAndIntegers) {
    EXPECT_DOUBLE_EQ(D("0.1").toDouble(), 0.1);
    EXPECT_DOUBLE_EQ(D("-123.456").toDouble(), -123.456);
    EXPECT_DOUBLE_EQ(D("123456789012345678901234567890").toDouble(), 1.2345678901234568e29);
    EXPECT_DOUBLE_EQ(D("1e-300").toDouble(), 1e-300);
    // Held reduced as 12 at scale -2, so the zeros have to be multiplied back in.
    EXPECT_EQ(D("1200").toInt64(), 1200);
    // The lowest 64-bit integer must convert although its magnitude is one more than the highest
    // one.
    EXPECT_EQ(D("-9223372036854775808").toInt64(), INT64_MIN);
    EXPECT_FALSE(D("1.5").toInt64().has_value());
    // The unscaled integer is just 1, but the value exceeds 2^63 - 1, so the range check has to
    // include the scale.
    EXPECT_FALSE(D("1e19").toInt64().has_value());
    // The largest unsigned 64-bit integer must not be taken for a signed one, which would read it
    // as -1.
    EXPECT_EQ(Decimal(18446744073709551615ULL).toString(), "18446744073709551615");
    // 1500 * 10^-3 is reduced to 15 at scale 1. In the next line a negative scale multiplies
    // instead: 15 * 10^3.
    EXPECT_EQ(Decimal::fromUnscaled(1500, 3), D("1.5"));
    EXPECT_EQ(Decimal::fromUnscaled(15, -3).toString(), "15000");
}

}  // namespace
}  // namespace qv
