// Cross-checks Decimal against exact rationals on random values on both sides of the inline
// range, where the fast paths hand over to GMP.
#include "core/money/decimal.h"

#include "core/text/number_text.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qv {
namespace {

// Ten to the power n, held exactly. GMP takes the exponent unsigned, so a negative n is computed
// on its magnitude, which then becomes the denominator: n = -2 gives 1/100.
mpq_class pow10q(long n) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(n < 0 ? -n : n));
    return n < 0 ? mpq_class(mpz_class(1), p) : mpq_class(p);
}

// Builds the expected text without using Decimal. A reduced fraction needs as many places as the
// larger count of 2s and 5s in its denominator: 3/40 has three 2s and one 5, so it is scaled by
// 10^3 to 75 and written as 0.075.
std::string canonical(const mpq_class& q) {
    mpz_class den = q.get_den();
    const mpz_class two = 2, five = 5;
    const auto twos = mpz_remove(den.get_mpz_t(), den.get_mpz_t(), two.get_mpz_t());
    const auto fives = mpz_remove(den.get_mpz_t(), den.get_mpz_t(), five.get_mpz_t());
    // Another prime factor left here would mean an endless expansion, whose tail the integer
    // division below would drop.
    EXPECT_EQ(den, 1);
    const unsigned long places = std::max(twos, fives);
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, places);
    const mpz_class scaled = p * q.get_num() / q.get_den();
    std::string digits = mpz_class(abs(scaled)).get_str();
    if (places > 0) {
        // Pads until one digit stands before the point: 75 at three places becomes 0075, then
        // 0.075.
        if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
        digits.insert(digits.size() - places, ".");
    }
    if (sgn(scaled) < 0) digits.insert(0, "-");
    return digits;
}

mpq_class roundRef(const mpq_class& x, int places, RoundingMode mode) {
    const mpq_class v = x * pow10q(places);
    mpz_class q, r;
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), v.get_num_mpz_t(), v.get_den_mpz_t());
    // The sign is taken from v because a quotient truncated to 0 has lost it.
    const bool neg = sgn(v) < 0, rem = sgn(r) != 0;
    const int half = rem ? cmp(mpz_class(abs(r) * 2), v.get_den()) : -1;
    bool away = false;
    switch (mode) {
    case RoundingMode::towardZero:
        break;
    case RoundingMode::floor:
        away = neg && rem;
        break;
    case RoundingMode::ceiling:
        away = !neg && rem;
        break;
    case RoundingMode::halfAwayFromZero:
        away = rem && half >= 0;
        break;
    case RoundingMode::halfEven:
        away = half > 0 || (half == 0 && mpz_odd_p(q.get_mpz_t()));
        break;
    }
    if (away) q += neg ? -1 : 1;
    return mpq_class(q) * pow10q(-places);
}

struct Sample {
    Decimal d;
    mpq_class q;
    std::string text;
};

// Builds one value twice, through Decimal's reader and through GMP alone, so a reading error shows
// up as a difference.
Sample randomSample(std::mt19937_64& rng) {
    // Digit counts around 19 and 39 digits, where 64- and 128-bit integers end.
    static const int kDigitCounts[] = {1, 2, 5, 18, 19, 20, 37, 38, 39, 40, 45, 60};
    const int n = kDigitCounts[rng() % std::size(kDigitCounts)];
    std::string digits;
    for (int i = 0; i < n; ++i) digits.push_back(static_cast<char>('0' + rng() % 10));
    if (rng() % 4 == 0) digits.append(rng() % 6, '0');
    // Runs from -20 to 40 and goes into the text negated, as the exponent.
    const int scale = static_cast<int>(rng() % 61) - 20;
    const bool neg = rng() % 2 == 0;
    std::string text = (neg ? "-" : "") + digits + "e" + intText(-scale);
    // The base is given because the random digits may start with 0, which GMP's automatic base
    // detection would take for octal.
    mpq_class q(mpz_class(digits, 10));
    q *= pow10q(-scale);
    if (neg) q = -q;
    return {Decimal(text), q, text};
}

TEST(DecimalOracle, MatchesExactRationals) {
    // The fixed seed yields the same samples on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20240229);
    const RoundingMode modes[] = {RoundingMode::halfAwayFromZero, RoundingMode::towardZero, RoundingMode::floor,
                                  RoundingMode::ceiling, RoundingMode::halfEven};
    for (int iter = 0; iter < 5000; ++iter) {
        const Sample a = randomSample(rng), b = randomSample(rng);
        SCOPED_TRACE(a.text + " , " + b.text);
        ASSERT_EQ(a.d.toString(), canonical(a.q));
        EXPECT_EQ((a.d + b.d).toString(), canonical(a.q + b.q));
        EXPECT_EQ((a.d - b.d).toString(), canonical(a.q - b.q));
        EXPECT_EQ((a.d * b.d).toString(), canonical(a.q * b.q));
        EXPECT_EQ(a.d <=> b.d, cmp(a.q, b.q) <=> 0);
        EXPECT_EQ(a.d == b.d, a.q == b.q);
        const Decimal reread(a.d.toString());
        EXPECT_EQ(reread, a.d);
        EXPECT_EQ(std::hash<Decimal>{}(reread), std::hash<Decimal>{}(a.d));

        const RoundingMode mode = modes[rng() % std::size(modes)];
        const int places = static_cast<int>(rng() % 50) - 10;
        EXPECT_EQ(a.d.round(places, mode).toString(), canonical(roundRef(a.q, places, mode)))
            << places << " " << static_cast<int>(mode);
        // A product can have about 130 digits, twice as many as the samples rounded above.
        EXPECT_EQ((a.d * b.d).round(places, mode).toString(), canonical(roundRef(a.q * b.q, places, mode)))
            << places << " " << static_cast<int>(mode);
        if (!b.d.isZero()) {
            const Rational r = a.d / b.d;
            const mpq_class exact = a.q / b.q;
            EXPECT_EQ(r.toDecimal(places, mode).toString(), canonical(roundRef(exact, places, mode)))
                << places << " " << static_cast<int>(mode);
            mpz_class den = exact.get_den();
            const mpz_class two = 2, five = 5;
            mpz_remove(den.get_mpz_t(), den.get_mpz_t(), two.get_mpz_t());
            mpz_remove(den.get_mpz_t(), den.get_mpz_t(), five.get_mpz_t());
            EXPECT_EQ(r.terminates(), den == 1);
            if (den == 1) {
                ASSERT_TRUE(r.exact().has_value());
                EXPECT_EQ(r.exact()->toString(), canonical(exact));
            }
        }
    }
}

}  // namespace
}  // namespace qv
