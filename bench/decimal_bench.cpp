// Decimal against plain mpq_class on amounts that fit 64 bits: the kernel adds, multiplies and
// divides books of such values on every event. Run: qv_bench --benchmark_filter=Decimal|Mpq
#include "core/money/decimal.h"

#include <benchmark/benchmark.h>
#include <gmpxx.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs each operation twice over the same numbers, once with qv::Decimal and once with mpq_class,
// so that the two figures can be compared directly. Seeded generators write the numbers as text,
// and both types are parsed from that text into static vectors before the timed loops of the
// arithmetic. Operations on two values combine neighbours i and i + 1, which makes 1023 operations
// a pass from these 1024 values; parsing, printing and copying go over all 1024. The rational side
// gets its rounding and text conversion from the helpers here.
constexpr std::size_t kCount = 1024;

// Prices with up to 4 places, quantities with up to 8, as they come from trades and quotes.
const std::vector<std::string>& sampleTexts() {
    static const std::vector<std::string> texts = [] {
        // The standard fixes this generator's output for a given seed, and plain remainders are
        // used instead of library distributions, whose results may differ, so every platform gets
        // the same texts.
        std::mt19937_64 rng(42);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < kCount; ++i) {
            // Even positions are prices and odd ones quantities, so each neighbouring pair
            // multiplies a price by a quantity.
            const bool quantity = i % 2 == 1;
            const std::uint64_t whole = rng() % (quantity ? 100000 : 1000000);
            // The remainder is one above the largest number of places: % 9 gives 0 to 8 and % 5
            // gives 0 to 4. With 0 places no point is written.
            const int places = static_cast<int>(rng() % (quantity ? 9 : 5));
            std::string s = std::to_string(whole);
            if (places > 0) {
                std::string frac;
                for (int p = 0; p < places; ++p) frac.push_back(static_cast<char>('0' + rng() % 10));
                // The last digit is drawn again from 1 to 9, so the text has no trailing zero and
                // really uses all its places: 500 could become 504.
                frac.back() = static_cast<char>('1' + rng() % 9);
                s += "." + frac;
            }
            if (rng() % 5 == 0) s.insert(0, "-");
            out.push_back(s);
        }
        return out;
    }();
    return texts;
}

const std::vector<qv::Decimal>& sampleDecimals() {
    static const std::vector<qv::Decimal> values = [] {
        std::vector<qv::Decimal> out;
        for (const auto& t : sampleTexts()) out.push_back(qv::Decimal(t));
        return out;
    }();
    return values;
}

// The plain rational reading of a decimal text: digits over a power of ten, in lowest terms.
mpq_class mpqFromText(const std::string& text) {
    std::string digits;
    digits.reserve(text.size());
    std::size_t places = 0;
    bool fraction = false;
    for (char c : text) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        // A leading minus is kept with the digits, as mpz_set_str accepts it. For -12.50 the
        // digits are -1250 with 2 places, so q is -1250/100, reduced to -25/2.
        digits.push_back(c);
        if (fraction) ++places;
    }
    mpq_class q;
    mpz_set_str(q.get_num_mpz_t(), digits.c_str(), 10);
    mpz_ui_pow_ui(q.get_den_mpz_t(), 10, places);
    // GMP arithmetic expects rationals in lowest terms, and writing numerator and denominator
    // directly doesn't reduce them.
    q.canonicalize();
    return q;
}

const std::vector<mpq_class>& sampleRationals() {
    static const std::vector<mpq_class> values = [] {
        std::vector<mpq_class> out;
        for (const auto& t : sampleTexts()) out.push_back(mpqFromText(t));
        return out;
    }();
    return values;
}

// Canonical decimal text of a rational whose expansion ends.
std::string mpqToText(const mpq_class& q) {
    mpz_class den = q.get_den();
    const mpz_class two = 2, five = 5;
    // mpz_remove divides out every factor of two and returns how many there were; the next line
    // does the same for five. For 3/40 that is 3 twos and 1 five, so 3 places are the fewest that
    // make it a whole number.
    const auto twos = mpz_remove(den.get_mpz_t(), den.get_mpz_t(), two.get_mpz_t());
    const auto fives = mpz_remove(den.get_mpz_t(), den.get_mpz_t(), five.get_mpz_t());
    const unsigned long places = std::max(twos, fives);
    mpz_class scaled;
    mpz_ui_pow_ui(scaled.get_mpz_t(), 10, places);
    // Multiplying first keeps the division exact: 1000 * 3 / 40 = 75. A denominator with any other
    // prime factor would be cut off here.
    scaled = scaled * q.get_num() / q.get_den();
    const bool negative = sgn(scaled) < 0;
    // The sign is set aside so that the zeros are put in behind it: -3/40 becomes -0.075.
    std::string digits = mpz_class(abs(scaled)).get_str();
    if (places > 0) {
        // Pads until one digit stands before the point: 75 with 3 places gets 2 zeros, 0075, and
        // then reads 0.075.
        if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
        digits.insert(digits.size() - places, ".");
    }
    if (negative) digits.insert(0, "-");
    return digits;
}

// A rational at 12 places, half away from zero.
mpq_class mpqRound12(const mpq_class& q) {
    static const mpz_class scale = [] {
        mpz_class s;
        mpz_ui_pow_ui(s.get_mpz_t(), 10, 12);
        return s;
    }();
    mpz_class n = q.get_num() * scale;
    mpz_class quot, rem;
    // Division towards zero, which leaves the remainder with the sign of n; hence the abs() in the
    // test below.
    mpz_tdiv_qr(quot.get_mpz_t(), rem.get_mpz_t(), n.get_mpz_t(), q.get_den_mpz_t());
    // A remainder of at least half the denominator moves the result one step away from zero. For
    // 2/3 the quotient is 666666666666 with remainder 2, and 4 >= 3 makes it end in 7. The
    // direction comes from n because the quotient may be 0 and have no sign.
    if (cmp(mpz_class(abs(rem) * 2), q.get_den()) >= 0) quot += sgn(n) < 0 ? -1 : 1;
    mpq_class out(quot, scale);
    out.canonicalize();
    return out;
}

// a / b at 12 places, half away from zero, as a plain rational.
mpq_class mpqDivide12(const mpq_class& a, const mpq_class& b) {
    // The quotient is exact before the single rounding. b must not be zero, since GMP stops on a
    // division by zero.
    return mpqRound12(a / b);
}

// Amounts normalised to 12 places, beyond 64 bits but within the 128-bit inline range; their
// products need more than 128 bits until they are rounded back.
const std::vector<std::string>& wideTexts() {
    static const std::vector<std::string> texts = [] {
        std::mt19937_64 rng(7);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < kCount; ++i) {
            // At most 8 whole digits and 12 places give a scaled integer below 10^20, where 64
            // bits end near 1.8 * 10^19. A product of two can come near 10^40, past the 3.4 *
            // 10^38 of 128 bits.
            std::string s = std::to_string(rng() % 100000000) + ".";
            for (int p = 0; p < 11; ++p) s.push_back(static_cast<char>('0' + rng() % 10));
            // A last digit of 1 to 9 keeps all 12 places in use and the value above zero, so the
            // wide divisions need no zero test.
            s.push_back(static_cast<char>('1' + rng() % 9));
            out.push_back(s);
        }
        return out;
    }();
    return texts;
}
const std::vector<qv::Decimal>& wideDecimals() {
    static const std::vector<qv::Decimal> values = [] {
        std::vector<qv::Decimal> out;
        for (const auto& t : wideTexts()) out.push_back(qv::Decimal(t));
        return out;
    }();
    return values;
}
const std::vector<mpq_class>& wideRationals() {
    static const std::vector<mpq_class> values = [] {
        std::vector<mpq_class> out;
        for (const auto& t : wideTexts()) out.push_back(mpqFromText(t));
        return out;
    }();
    return values;
}

void BM_DecimalWideMultiplyRoundAdd(benchmark::State& state) {
    const auto& v = wideDecimals();
    for (auto _ : state) {
        qv::Decimal total;
        // Each product is rounded before it is added, so the total stays at 12 places instead of
        // growing to 24. Each addition needs the total before it, so the steps form a chain.
        for (std::size_t i = 0; i + 1 < kCount; ++i) total += (v[i] * v[i + 1]).round(12);
        benchmark::DoNotOptimize(total);
    }
    // The throughput counts pairs, one fewer than the values.
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}
void BM_MpqWideMultiplyRoundAdd(benchmark::State& state) {
    const auto& v = wideRationals();
    for (auto _ : state) {
        mpq_class total;
        for (std::size_t i = 0; i + 1 < kCount; ++i) total += mpqRound12(v[i] * v[i + 1]);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}
void BM_DecimalWideDivide12(benchmark::State& state) {
    const auto& v = wideDecimals();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < kCount; ++i)
            benchmark::DoNotOptimize((v[i] / v[i + 1]).toDecimal(12, qv::RoundingMode::halfAwayFromZero));
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}
void BM_MpqWideDivide12(benchmark::State& state) {
    const auto& v = wideRationals();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < kCount; ++i) benchmark::DoNotOptimize(mpqDivide12(v[i], v[i + 1]));
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}

void BM_DecimalAdd(benchmark::State& state) {
    const auto& v = sampleDecimals();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < kCount; ++i) benchmark::DoNotOptimize(v[i] + v[i + 1]);
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}
// gmpxx operators return unevaluated expressions; wrapping the sum in mpq_class makes the addition
// really happen. The multiplication below does the same.
void BM_MpqAdd(benchmark::State& state) {
    const auto& v = sampleRationals();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < kCount; ++i) benchmark::DoNotOptimize(mpq_class(v[i] + v[i + 1]));
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}

void BM_DecimalMultiply(benchmark::State& state) {
    const auto& v = sampleDecimals();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < kCount; ++i) benchmark::DoNotOptimize(v[i] * v[i + 1]);
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}
void BM_MpqMultiply(benchmark::State& state) {
    const auto& v = sampleRationals();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < kCount; ++i) benchmark::DoNotOptimize(mpq_class(v[i] * v[i + 1]));
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}

// A sample can be zero, when its whole part is 0 and it has no places, so such divisors are
// skipped. The rational version tests the same values and skips the same pairs.
void BM_DecimalDivide12(benchmark::State& state) {
    const auto& v = sampleDecimals();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < kCount; ++i)
            if (!v[i + 1].isZero())
                benchmark::DoNotOptimize((v[i] / v[i + 1]).toDecimal(12, qv::RoundingMode::halfAwayFromZero));
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}
void BM_MpqDivide12(benchmark::State& state) {
    const auto& v = sampleRationals();
    for (auto _ : state)
        for (std::size_t i = 0; i + 1 < kCount; ++i)
            if (sgn(v[i + 1]) != 0) benchmark::DoNotOptimize(mpqDivide12(v[i], v[i + 1]));
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}

void BM_DecimalParse(benchmark::State& state) {
    const auto& t = sampleTexts();
    for (auto _ : state)
        for (const auto& s : t) benchmark::DoNotOptimize(qv::Decimal::parse(s));
    state.SetItemsProcessed(state.iterations() * kCount);
}
// The figure includes building the digit string and reducing the fraction, as both are part of
// reading a rational from text.
void BM_MpqParse(benchmark::State& state) {
    const auto& t = sampleTexts();
    for (auto _ : state)
        for (const auto& s : t) benchmark::DoNotOptimize(mpqFromText(s));
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_DecimalToText(benchmark::State& state) {
    const auto& v = sampleDecimals();
    for (auto _ : state)
        for (const auto& d : v) benchmark::DoNotOptimize(d.toString());
    state.SetItemsProcessed(state.iterations() * kCount);
}
// The number of places is worked out anew from the denominator for each value, because a rational
// doesn't store it.
void BM_MpqToText(benchmark::State& state) {
    const auto& v = sampleRationals();
    for (auto _ : state)
        for (const auto& q : v) benchmark::DoNotOptimize(mpqToText(q));
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Copying a book of values, as the kernel does when it hands state on.
void BM_DecimalCopy(benchmark::State& state) {
    const auto& v = sampleDecimals();
    for (auto _ : state) {
        // Allocating and freeing the vector are timed with the copy. Handing out data() keeps the
        // compiler from dropping a copy that is otherwise unused.
        std::vector<qv::Decimal> copy = v;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
// Each mpq_class owns separate storage for numerator and denominator, so this copy allocates for
// the numbers as well as for the vector.
void BM_MpqCopy(benchmark::State& state) {
    const auto& v = sampleRationals();
    for (auto _ : state) {
        std::vector<mpq_class> copy = v;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

// Registered in pairs, Decimal before its rational counterpart, so that the two figures stand next
// to each other in the output.
BENCHMARK(BM_DecimalAdd);
BENCHMARK(BM_MpqAdd);
BENCHMARK(BM_DecimalMultiply);
BENCHMARK(BM_MpqMultiply);
BENCHMARK(BM_DecimalDivide12);
BENCHMARK(BM_MpqDivide12);
BENCHMARK(BM_DecimalParse);
BENCHMARK(BM_MpqParse);
BENCHMARK(BM_DecimalToText);
BENCHMARK(BM_MpqToText);
BENCHMARK(BM_DecimalCopy);
BENCHMARK(BM_MpqCopy);
BENCHMARK(BM_DecimalWideMultiplyRoundAdd);
BENCHMARK(BM_MpqWideMultiplyRoundAdd);
BENCHMARK(BM_DecimalWideDivide12);
BENCHMARK(BM_MpqWideDivide12);
