#include "core/money/decimal.h"

#include <gmpxx.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

namespace qv {

namespace detail {
struct BigInt {
    std::atomic<std::uint32_t> refs{1};
    mpz_class value;
    explicit BigInt(mpz_class v) : value(std::move(v)) {}
};
}  // namespace detail

using i128 = __int128;
using u128 = unsigned __int128;

namespace {

constexpr std::uint64_t kPow10U64[20] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL,
                                         100000000000000000ULL,
                                         1000000000000000000ULL,
                                         10000000000000000000ULL};

struct Pow10Table {
    u128 v[39];
    constexpr Pow10Table() : v() {
        v[0] = 1;
        for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
    }
};
constexpr Pow10Table kPow10;

constexpr std::int64_t kMinScale = INT32_MIN;
constexpr std::int64_t kMaxScale = INT32_MAX;

std::int32_t checkedScale(std::int64_t scale) {
    if (scale < kMinScale || scale > kMaxScale) throw std::overflow_error("decimal scale out of range");
    return static_cast<std::int32_t>(scale);
}

mpz_class pow10(std::int64_t n) {
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 10, static_cast<unsigned long>(n));
    return r;
}

mpz_class mpzFromI128(i128 v) {
    bool neg = v < 0;
    u128 m = neg ? -static_cast<u128>(v) : static_cast<u128>(v);
    mpz_class r;
    std::uint64_t limbs[2] = {static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)};
    mpz_import(r.get_mpz_t(), 2, -1, sizeof(std::uint64_t), 0, 0, limbs);
    if (neg) r = -r;
    return r;
}

mpz_class mpzFromU128(u128 m) {
    mpz_class r;
    std::uint64_t limbs[2] = {static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)};
    mpz_import(r.get_mpz_t(), 2, -1, sizeof(std::uint64_t), 0, 0, limbs);
    return r;
}

inline std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
}

// Whether truncating toward zero must move the magnitude one unit away from zero.
// `half` compares twice the remainder with the divisor.
bool bumpAway(RoundingMode mode, bool negative, int half, bool remainder, bool quotientOdd) {
    switch (mode) {
        case RoundingMode::towardZero: return false;
        case RoundingMode::floor: return negative && remainder;
        case RoundingMode::ceiling: return !negative && remainder;
        case RoundingMode::halfAwayFromZero: return half >= 0 && remainder;
        case RoundingMode::halfEven: return half > 0 || (half == 0 && remainder && quotientOdd);
    }
    return false;
}

int cmpInt(u128 a, u128 b) { return a < b ? -1 : (a > b ? 1 : 0); }

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Canonical layout of an absolute digit string at a scale.
std::string layout(std::string_view digits, bool negative, std::int32_t scale) {
    std::string out;
    const auto n = static_cast<std::int64_t>(digits.size());
    if (scale <= 0) {
        out.reserve(static_cast<std::size_t>(n - scale + 1));
        if (negative) out.push_back('-');
        out.append(digits);
        out.append(static_cast<std::size_t>(-static_cast<std::int64_t>(scale)), '0');
    } else if (scale < n) {
        out.reserve(static_cast<std::size_t>(n + 2));
        if (negative) out.push_back('-');
        out.append(digits.substr(0, static_cast<std::size_t>(n - scale)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(n - scale)));
    } else {
        out.reserve(static_cast<std::size_t>(scale + 3));
        if (negative) out.push_back('-');
        out.append("0.");
        out.append(static_cast<std::size_t>(scale - n), '0');
        out.append(digits);
    }
    return out;
}

// Length of the canonical text of a reduced value with n significant digits.
std::int64_t canonicalLength(std::int64_t n, std::int64_t scale, bool negative) {
    std::int64_t len = scale <= 0 ? n - scale : (scale < n ? n + 1 : scale + 2);
    return len + (negative ? 1 : 0);
}

}  // namespace

// Builds values from their parts; the only place that knows the representation invariants:
// inline when the reduced unscaled integer fits 64 bits, otherwise a reduced GMP integer.
struct DecimalAccess {
    static Decimal fromMpz(mpz_class u, std::int64_t scale) {
        if (mpz_fits_slong_p(u.get_mpz_t())) {
            Decimal d;
            d.initSmall(mpz_get_si(u.get_mpz_t()), scale);
            return d;
        }
        static const mpz_class ten = 10;
        scale -= static_cast<std::int64_t>(mpz_remove(u.get_mpz_t(), u.get_mpz_t(), ten.get_mpz_t()));
        Decimal d;
        if (mpz_fits_slong_p(u.get_mpz_t())) {
            d.initSmall(mpz_get_si(u.get_mpz_t()), scale);
            return d;
        }
        d.scale_ = checkedScale(scale);
        d.big_ = new detail::BigInt(std::move(u));
        d.big_flag_ = true;
        return d;
    }

    static Decimal fromI128(i128 u, std::int64_t scale) {
        if (u >= INT64_MIN && u <= INT64_MAX) {
            Decimal d;
            d.initSmall(static_cast<std::int64_t>(u), scale);
            return d;
        }
        while (u % 10 == 0) {
            u /= 10;
            --scale;
        }
        if (u >= INT64_MIN && u <= INT64_MAX) {
            Decimal d;
            d.initSmall(static_cast<std::int64_t>(u), scale);
            return d;
        }
        return fromMpz(mpzFromI128(u), scale);
    }

    static mpz_class toMpz(const Decimal& d) {
        if (d.big_flag_) return d.big_->value;
        return mpz_class(static_cast<long>(d.small_));
    }
    static const mpz_class* bigValue(const Decimal& d) { return d.big_flag_ ? &d.big_->value : nullptr; }
    static std::int64_t small(const Decimal& d) { return d.small_; }
};

namespace {

Decimal roundedQuotient(const mpz_class& n, const mpz_class& d, std::int32_t places, RoundingMode mode) {
    // d > 0
    mpz_class q, r;
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    const bool negative = sgn(n) < 0;
    const bool remainder = sgn(r) != 0;
    int half = -1;
    if (remainder) {
        mpz_class twice = abs(r) * 2;
        half = cmp(twice, d);
        half = half < 0 ? -1 : (half > 0 ? 1 : 0);
    }
    if (bumpAway(mode, negative, half, remainder, mpz_odd_p(q.get_mpz_t()) != 0)) q += negative ? -1 : 1;
    return DecimalAccess::fromMpz(std::move(q), places);
}

Decimal roundedQuotient128(bool negative, u128 n, u128 d, std::int32_t places, RoundingMode mode) {
    u128 q, r;
    if ((n >> 64) == 0 && (d >> 64) == 0) {
        const auto n64 = static_cast<std::uint64_t>(n), d64 = static_cast<std::uint64_t>(d);
        q = n64 / d64;
        r = n64 % d64;
    } else {
        q = n / d;
        r = n % d;
    }
    const bool remainder = r != 0;
    const int half = remainder ? cmpInt(r * 2, d) : -1;  // r < d < 2^127, no overflow
    if (bumpAway(mode, negative, half, remainder, (q & 1) != 0)) ++q;
    if ((q >> 127) != 0) {
        mpz_class m = mpzFromU128(q);
        if (negative) m = -m;
        return DecimalAccess::fromMpz(std::move(m), places);
    }
    const i128 s = negative ? -static_cast<i128>(q) : static_cast<i128>(q);
    return DecimalAccess::fromI128(s, places);
}

std::string cutForMessage(std::string_view text) {
    constexpr std::size_t kShown = 256;
    if (text.size() <= kShown) return std::string(text);
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace

DecimalFormatError::DecimalFormatError(std::string_view text)
    : std::invalid_argument(cutForMessage(text) + " is not a valid format") {}

void Decimal::initSmall(std::int64_t unscaled, std::int64_t scale) {
    big_flag_ = false;
    if (unscaled == 0) {
        small_ = 0;
        scale_ = 0;
        return;
    }
    while (unscaled % 10 == 0) {
        unscaled /= 10;
        --scale;
    }
    small_ = unscaled;
    scale_ = checkedScale(scale);
}

void Decimal::initFromUnsigned(std::uint64_t value) {
    mpz_class m;
    mpz_import(m.get_mpz_t(), 1, -1, sizeof(value), 0, 0, &value);
    *this = DecimalAccess::fromMpz(std::move(m), 0);
}

Decimal Decimal::fromUnscaled(std::int64_t unscaled, std::int32_t scale) {
    Decimal d;
    d.initSmall(unscaled, scale);
    return d;
}

void Decimal::retain(detail::BigInt* b) noexcept { b->refs.fetch_add(1, std::memory_order_relaxed); }

void Decimal::release(detail::BigInt* b) noexcept {
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

int Decimal::sign() const noexcept {
    if (big_flag_) return sgn(big_->value);
    return (small_ > 0) - (small_ < 0);
}

Decimal Decimal::operator-() const {
    if (!big_flag_) {
        if (small_ != INT64_MIN) return Decimal(-small_, scale_, RawTag{});
        return DecimalAccess::fromI128(-static_cast<i128>(small_), scale_);
    }
    return DecimalAccess::fromMpz(-big_->value, scale_);
}

Decimal Decimal::addSlow(const Decimal& a, const Decimal& b, bool subtract) {
    if (b.isZero()) return a;
    if (a.isZero()) return subtract ? -b : b;
    if (!a.big_flag_ && !b.big_flag_) {
        const i128 bs = subtract ? -static_cast<i128>(b.small_) : static_cast<i128>(b.small_);
        if (a.scale_ == b.scale_) return DecimalAccess::fromI128(a.small_ + bs, a.scale_);
        const std::int64_t diff = static_cast<std::int64_t>(a.scale_) - b.scale_;
        if (diff > 0 && diff <= 19)
            return DecimalAccess::fromI128(a.small_ + bs * static_cast<i128>(kPow10U64[diff]), a.scale_);
        if (diff < 0 && diff >= -19)
            return DecimalAccess::fromI128(a.small_ * static_cast<i128>(kPow10U64[-diff]) + bs, b.scale_);
    }
    mpz_class x = DecimalAccess::toMpz(a);
    mpz_class y = DecimalAccess::toMpz(b);
    const std::int64_t scale = std::max(a.scale_, b.scale_);
    if (a.scale_ < scale) x *= pow10(scale - a.scale_);
    if (b.scale_ < scale) y *= pow10(scale - b.scale_);
    if (subtract) x -= y;
    else x += y;
    return DecimalAccess::fromMpz(std::move(x), scale);
}

Decimal Decimal::mulSlow(const Decimal& a, const Decimal& b) {
    const std::int64_t scale = static_cast<std::int64_t>(a.scale_) + b.scale_;
    if (a.isZero() || b.isZero()) return Decimal();
    if (!a.big_flag_ && !b.big_flag_) return DecimalAccess::fromI128(static_cast<i128>(a.small_) * b.small_, scale);
    mpz_class p = DecimalAccess::toMpz(a) * DecimalAccess::toMpz(b);
    return DecimalAccess::fromMpz(std::move(p), scale);
}

bool Decimal::equalSlow(const Decimal& a, const Decimal& b) noexcept {
    // Reduced forms are unique, and a big value never fits inline.
    if (a.big_flag_ != b.big_flag_) return false;
    return a.scale_ == b.scale_ && cmp(a.big_->value, b.big_->value) == 0;
}

std::strong_ordering Decimal::compareSlow(const Decimal& a, const Decimal& b) noexcept {
    const int sa = a.sign(), sb = b.sign();
    if (sa != sb || sa == 0) return sa <=> sb;
    if (!a.big_flag_ && !b.big_flag_) {
        const std::int64_t diff = static_cast<std::int64_t>(a.scale_) - b.scale_;
        if (diff > 0 && diff <= 19) return static_cast<i128>(a.small_) <=> b.small_ * static_cast<i128>(kPow10U64[diff]);
        if (diff < 0 && diff >= -19)
            return a.small_ * static_cast<i128>(kPow10U64[-diff]) <=> static_cast<i128>(b.small_);
        // Scaled up by 10^20 or more, the value of lower scale has the larger magnitude.
        const bool aLarger = diff < 0;
        if (sa > 0) return aLarger ? std::strong_ordering::greater : std::strong_ordering::less;
        return aLarger ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    mpz_class x = DecimalAccess::toMpz(a);
    mpz_class y = DecimalAccess::toMpz(b);
    const std::int64_t scale = std::max(a.scale_, b.scale_);
    if (a.scale_ < scale) x *= pow10(scale - a.scale_);
    if (b.scale_ < scale) y *= pow10(scale - b.scale_);
    const int c = cmp(x, y);
    return c <=> 0;
}

std::size_t Decimal::hash() const noexcept {
    std::uint64_t h = mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(scale_)));
    if (!big_flag_) return static_cast<std::size_t>(mix(h ^ static_cast<std::uint64_t>(small_)));
    const mpz_srcptr z = big_->value.get_mpz_t();
    const std::size_t n = mpz_size(z);
    for (std::size_t i = 0; i < n; ++i) h = mix(h ^ static_cast<std::uint64_t>(mpz_getlimbn(z, static_cast<mp_size_t>(i))));
    return static_cast<std::size_t>(mix(h ^ static_cast<std::uint64_t>(mpz_sgn(z) < 0)));
}

std::string Decimal::toString() const {
    if (!big_flag_) {
        if (small_ == 0) return "0";
        char buf[20];
        std::uint64_t m = magnitude(small_);
        char* end = buf + sizeof buf;
        char* p = end;
        while (m != 0) {
            *--p = static_cast<char>('0' + m % 10);
            m /= 10;
        }
        const auto n = static_cast<std::int32_t>(end - p);
        if (scale_ == 0) {
            std::string out;
            out.reserve(static_cast<std::size_t>(n + 1));
            if (small_ < 0) out.push_back('-');
            out.append(p, end);
            return out;
        }
        return layout(std::string_view(p, static_cast<std::size_t>(n)), small_ < 0, scale_);
    }
    const mpz_srcptr z = big_->value.get_mpz_t();
    std::string digits(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_class m = ::abs(big_->value);
    mpz_get_str(digits.data(), 10, m.get_mpz_t());
    digits.resize(std::strlen(digits.c_str()));
    return layout(digits, mpz_sgn(z) < 0, scale_);
}

double Decimal::toDouble() const {
    if (!big_flag_) {
        const std::uint64_t m = magnitude(small_);
        if (m < (1ULL << 53)) {
            static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
            const auto v = static_cast<double>(small_);
            if (scale_ >= 0 && scale_ <= 22) return v / kExact[scale_];
            if (scale_ < 0 && scale_ >= -22) return v * kExact[-scale_];
        }
    }
    const std::string text = toString();
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::optional<std::int64_t> Decimal::toInt64() const {
    if (big_flag_ || scale_ > 0) return std::nullopt;
    if (-static_cast<std::int64_t>(scale_) > 18) return std::nullopt;
    std::int64_t r;
    if (__builtin_mul_overflow(small_, static_cast<std::int64_t>(kPow10U64[-scale_]), &r)) return std::nullopt;
    return r;
}

Decimal Decimal::round(std::int32_t places, RoundingMode mode) const {
    if (scale_ <= places) return *this;
    const std::int64_t drop = static_cast<std::int64_t>(scale_) - places;
    if (!big_flag_) {
        const bool negative = small_ < 0;
        const std::uint64_t m = magnitude(small_);
        if (drop <= 19) {
            const std::uint64_t d = kPow10U64[drop];
            const std::uint64_t q = m / d, r = m % d;
            const bool remainder = r != 0;
            const int half = remainder ? cmpInt(static_cast<u128>(r) * 2, d) : -1;
            u128 out = q;
            if (bumpAway(mode, negative, half, remainder, (q & 1) != 0)) ++out;
            return DecimalAccess::fromI128(negative ? -static_cast<i128>(out) : static_cast<i128>(out), places);
        }
        // Dividing by 10^20 or more leaves nothing, and the dropped part is below one half.
        const u128 out = bumpAway(mode, negative, -1, true, false) ? 1 : 0;
        return DecimalAccess::fromI128(negative ? -static_cast<i128>(out) : static_cast<i128>(out), places);
    }
    return roundedQuotient(big_->value, pow10(drop), places, mode);
}

// --- Rational ---

Rational Rational::quotient(const Decimal& dividend, const Decimal& divisor) {
    if (divisor.isZero()) throw std::domain_error("division by zero");
    Rational r;
    if (divisor.sign() < 0) {
        r.num_ = -dividend;
        r.den_ = -divisor;
    } else {
        r.num_ = dividend;
        r.den_ = divisor;
    }
    return r;
}

Decimal Rational::toDecimal(std::int32_t places, RoundingMode mode) const {
    if (num_.isZero()) return Decimal();
    // num/den = un/ud * 10^(sd - sn); the result's unscaled integer is that times 10^places.
    const std::int64_t k = static_cast<std::int64_t>(den_.scale_) - num_.scale_ + places;
    if (!num_.big_flag_ && !den_.big_flag_ && k >= -38 && k <= 38) {
        const bool negative = num_.small_ < 0;
        const u128 n0 = magnitude(num_.small_);
        const u128 d0 = static_cast<u128>(den_.small_);
        u128 n = n0, d = d0;
        bool fits = true;
        if (k > 0) fits = !__builtin_mul_overflow(n0, kPow10.v[k], &n) && (n >> 127) == 0;
        else if (k < 0) fits = !__builtin_mul_overflow(d0, kPow10.v[-k], &d) && (d >> 127) == 0;
        if (fits) return roundedQuotient128(negative, n, d, places, mode);
    }
    mpz_class n = DecimalAccess::toMpz(num_);
    mpz_class d = DecimalAccess::toMpz(den_);
    if (k > 0) n *= pow10(k);
    else if (k < 0) d *= pow10(-k);
    return roundedQuotient(n, d, places, mode);
}

bool Rational::terminates() const {
    // The reduced denominator is free of other primes exactly when the divisor's part without
    // 2s and 5s divides the dividend's unscaled integer (powers of ten only add 2s and 5s).
    if (!num_.big_flag_ && !den_.big_flag_) {
        std::uint64_t d = static_cast<std::uint64_t>(den_.small_);
        d >>= __builtin_ctzll(d);
        while (d % 5 == 0) d /= 5;
        return magnitude(num_.small_) % d == 0;
    }
    mpz_class d = DecimalAccess::toMpz(den_);
    static const mpz_class two = 2, five = 5;
    mpz_remove(d.get_mpz_t(), d.get_mpz_t(), two.get_mpz_t());
    mpz_remove(d.get_mpz_t(), d.get_mpz_t(), five.get_mpz_t());
    const mpz_class n = DecimalAccess::toMpz(num_);
    return mpz_divisible_p(n.get_mpz_t(), d.get_mpz_t()) != 0;
}

std::optional<Decimal> Rational::exact() const {
    if (!terminates()) return std::nullopt;
    if (num_.isZero()) return Decimal();
    // un / (rest * 2^x * 5^y) * 10^(sd - sn) with rest | un needs max(x, y) + sn - sd places.
    std::int64_t twos = 0, fives = 0;
    if (!den_.big_flag_) {
        std::uint64_t d = static_cast<std::uint64_t>(den_.small_);
        twos = __builtin_ctzll(d);
        d >>= twos;
        while (d % 5 == 0) {
            d /= 5;
            ++fives;
        }
    } else {
        mpz_class d = den_.big_->value;
        static const mpz_class two = 2, five = 5;
        twos = static_cast<std::int64_t>(mpz_remove(d.get_mpz_t(), d.get_mpz_t(), two.get_mpz_t()));
        fives = static_cast<std::int64_t>(mpz_remove(d.get_mpz_t(), d.get_mpz_t(), five.get_mpz_t()));
    }
    const std::int64_t needed = std::max(twos, fives) + num_.scale_ - den_.scale_;
    return toDecimal(checkedScale(std::max<std::int64_t>(needed, 0)), RoundingMode::towardZero);
}

double Rational::toDouble() const {
    if (num_.isZero()) return 0.0;
    // Enough places for about 20 significant digits, whatever the magnitudes.
    auto digits = [](const Decimal& d) -> std::int64_t {
        if (const mpz_class* b = DecimalAccess::bigValue(d)) return static_cast<std::int64_t>(mpz_sizeinbase(b->get_mpz_t(), 10));
        std::uint64_t m = magnitude(DecimalAccess::small(d));
        std::int64_t n = 0;
        while (m != 0) {
            m /= 10;
            ++n;
        }
        return n;
    };
    const std::int64_t exponent = (digits(num_) - num_.scale_) - (digits(den_) - den_.scale_);
    const std::int64_t places = std::clamp<std::int64_t>(22 - exponent, -400, 400);
    return toDecimal(static_cast<std::int32_t>(places), RoundingMode::halfEven).toDouble();
}

// --- reading ---

std::optional<Decimal> Decimal::parse(std::string_view text) {
    if (text.empty() || text.size() > kMaxTextLength) return std::nullopt;
    const char* s = text.data();
    const std::size_t len = text.size();
    std::size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    const std::size_t intBegin = i;
    while (i < len && s[i] >= '0' && s[i] <= '9') ++i;
    const std::size_t intEnd = i;
    std::size_t fracBegin = i, fracEnd = i;
    if (i < len && s[i] == '.') {
        fracBegin = ++i;
        while (i < len && s[i] >= '0' && s[i] <= '9') ++i;
        fracEnd = i;
    }
    std::int64_t exponent = 0;
    if (i < len && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < len && (s[i] == '+' || s[i] == '-')) {
            expNegative = s[i] == '-';
            ++i;
        }
        const std::size_t expBegin = i;
        while (i < len && s[i] >= '0' && s[i] <= '9') {
            if (exponent <= static_cast<std::int64_t>(kMaxTextLength)) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == expBegin) return std::nullopt;
        if (exponent > static_cast<std::int64_t>(kMaxTextLength)) return std::nullopt;
        if (expNegative) exponent = -exponent;
    }
    if (i != len) return std::nullopt;
    const std::size_t intDigits = intEnd - intBegin, fracDigits = fracEnd - fracBegin;
    if (intDigits + fracDigits == 0) return std::nullopt;

    // The digits of both parts form one integer; find its significant span.
    auto digitAt = [&](std::size_t k) { return k < intDigits ? s[intBegin + k] : s[fracBegin + (k - intDigits)]; };
    const std::size_t total = intDigits + fracDigits;
    std::size_t first = 0;
    while (first < total && digitAt(first) == '0') ++first;
    if (first == total) return Decimal();
    std::size_t last = total;  // one past the last non-zero digit
    while (digitAt(last - 1) == '0') --last;
    const std::int64_t n = static_cast<std::int64_t>(last - first);
    const std::int64_t scale = static_cast<std::int64_t>(fracDigits) - exponent - static_cast<std::int64_t>(total - last);
    if (canonicalLength(n, scale, negative) > static_cast<std::int64_t>(kMaxTextLength)) return std::nullopt;

    if (n <= 18) {
        std::int64_t u = 0;
        for (std::size_t k = first; k < last; ++k) u = u * 10 + (digitAt(k) - '0');
        return Decimal(negative ? -u : u, static_cast<std::int32_t>(scale), RawTag{});
    }
    std::string digits;
    digits.reserve(static_cast<std::size_t>(n));
    for (std::size_t k = first; k < last; ++k) digits.push_back(digitAt(k));
    mpz_class u(digits, 10);
    if (negative) u = -u;
    return DecimalAccess::fromMpz(std::move(u), scale);
}

Decimal Decimal::fromText(std::string_view text) {
    if (auto d = parse(text)) return *std::move(d);
    throw DecimalFormatError(text);
}

}  // namespace qv
