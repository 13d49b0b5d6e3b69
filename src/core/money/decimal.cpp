/*
 * Implements exact decimal arithmetic on values of the form unscaled integer times 10^-scale. The
 * integer sits inline in 128 bits, or in a reference-counted GMP integer once it needs more than
 * 127. Arithmetic tries the 128-bit path, detects overflow and falls back to GMP; results pass
 * through DecimalAccess, which strips trailing zeros so that equal values share one form. Equality
 * and hashing depend on that. Rational holds a dividend and a positive divisor undivided until a
 * caller asks for places, and parsing builds the same reduced form straight from digits.
 */
#include "core/money/decimal.h"

#include <gmpxx.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

namespace qv {

namespace detail {
// The count starts at one for the Decimal that makeBig creates. Several values may hold the same
// object, so operations work on a copy of the integer or only read it.
struct BigInt {
    std::atomic<std::uint32_t> refs{1};
    mpz_class value;
    explicit BigInt(mpz_class v) : value(std::move(v)) {}
};
}  // namespace detail

using i128 = __int128;
using u128 = unsigned __int128;

namespace {

struct Pow10Table {
    u128 v[39];
    constexpr Pow10Table() : v() {
        v[0] = 1;
        for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
    }
};
constexpr Pow10Table kPow10;  // 10^0 .. 10^38; 10^38 < 2^127 < 10^39

constexpr i128 kI128Max = static_cast<i128>((static_cast<u128>(1) << 127) - 1);

// Scales are added and subtracted in 64 bits and narrowed here. Two scales of 2000000000 multiply
// to 4000000000, which does not fit 32 bits and throws instead of wrapping.
std::int32_t checkedScale(std::int64_t scale) {
    if (scale < INT32_MIN || scale > INT32_MAX) throw std::overflow_error("decimal scale out of range");
    return static_cast<std::int32_t>(scale);
}

static_assert(GMP_NUMB_BITS == 64, "limbs are 64 bits");

// Powers of ten that rescaling and rounding use over and over.
const mpz_class* cachedPow10(std::int64_t n) {
    // Built once, on first use, with 10^0 to 10^128. A larger n yields null and the caller
    // computes the power itself; n must not be negative, since it becomes an index.
    static const std::vector<mpz_class> table = [] {
        std::vector<mpz_class> t(129);
        t[0] = 1;
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    return n < static_cast<std::int64_t>(table.size()) ? &table[static_cast<std::size_t>(n)] : nullptr;
}

mpz_class pow10(std::int64_t n) {
    if (const mpz_class* p = cachedPow10(n)) return *p;
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 10, static_cast<unsigned long>(n));
    return r;
}

void scaleUp(mpz_class& x, std::int64_t n) {
    if (const mpz_class* p = cachedPow10(n))
        x *= *p;
    else
        x *= pow10(n);
}

// A magnitude of up to four limbs, least significant first; `size` counts the used limbs.
struct Wide {
    mp_limb_t limb[4] = {0, 0, 0, 0};
    mp_size_t size = 0;
    void normalize() {
        while (size > 0 && limb[size - 1] == 0) --size;
    }
    // With two limbs the top bit must be clear, which means a magnitude below 2^127 that can take
    // either sign in a signed 128-bit integer.
    bool fits127() const { return size <= 1 || (size == 2 && (limb[1] >> 63) == 0); }
    // Meaningful for up to two used limbs. With one, the second is zero and adds nothing.
    unsigned __int128 low() const { return (static_cast<unsigned __int128>(limb[1]) << 64) | limb[0]; }
    // Drops trailing decimal zeros, lowering the scale for each.
    void stripTens(std::int64_t& scale) {
        // The size test ends the loop for zero, which would otherwise divide by ten forever. A
        // magnitude of 1200 at scale 1 becomes 12 at scale -1.
        while (size > 0 && mpn_mod_1(limb, size, 10) == 0) {
            mpn_divrem_1(limb, 0, limb, size, 10);
            normalize();
            --scale;
        }
    }
};

mpz_class mpzFromU128(u128 m) {
    mpz_class r;
    const std::uint64_t limbs[2] = {static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)};
    mpz_import(r.get_mpz_t(), 2, -1, sizeof(std::uint64_t), 0, 0, limbs);
    return r;
}

inline u128 magnitude(i128 v) {
    // Converting before negating avoids signed overflow: even the most negative 128-bit integer
    // yields its magnitude, 2^127.
    return v < 0 ? -static_cast<u128>(v) : static_cast<u128>(v);
}

// Whether truncating toward zero must move the magnitude one unit away from zero.
// `half` compares twice the remainder with the divisor.
bool bumpAway(RoundingMode mode, bool negative, int half, bool remainder, bool quotientOdd) {
    // `half` is -1, 0 or 1 for below, at or above one half. Under halfEven 2.5 stays at 2 because
    // 2 is even, and 3.5 moves to 4. Under floor -2.5 moves its magnitude from 2 to 3, while 2.5
    // stays at 2.
    switch (mode) {
    case RoundingMode::towardZero:
        return false;
    case RoundingMode::floor:
        return negative && remainder;
    case RoundingMode::ceiling:
        return !negative && remainder;
    case RoundingMode::halfAwayFromZero:
        return half >= 0 && remainder;
    case RoundingMode::halfEven:
        return half > 0 || (half == 0 && remainder && quotientOdd);
    }
    return false;
}

inline int cmpInt(u128 a, u128 b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Quotient and remainder, with the 64-bit instruction when both fit.
inline void divmod(u128 n, u128 d, u128& q, u128& r) {
    if ((n >> 64) == 0 && (d >> 64) == 0) {
        const auto n64 = static_cast<std::uint64_t>(n), d64 = static_cast<std::uint64_t>(d);
        q = n64 / d64;
        r = n64 % d64;
    } else {
        q = n / d;
        r = n % d;
    }
}

// Spreads the input bits over the whole word. Adding a constant, xor-shifting and multiplying by
// odd numbers can each be undone, so two different inputs do not collide within this step.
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
        // Widened before the minus sign because the lowest 32-bit scale has no positive
        // counterpart in 32 bits.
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
    const std::int64_t len = scale <= 0 ? n - scale : (scale < n ? n + 1 : scale + 2);
    return len + (negative ? 1 : 0);
}

// Decimal digits of a magnitude, most significant first, ending at `end`.
char* writeDigits(u128 m, char* end) {
    char* p = end;
    while ((m >> 64) != 0) {
        // Peel 19 digits at a time so the inner loop runs on 64 bits.
        const u128 q = m / kPow10.v[19];
        auto chunk = static_cast<std::uint64_t>(m - q * kPow10.v[19]);
        // A chunk is written with its leading zeros, since more digits stand in front of it.
        // Stopping at zero would drop digits from the middle of the number.
        for (int i = 0; i < 19; ++i) {
            *--p = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
        m = q;
    }
    auto m64 = static_cast<std::uint64_t>(m);
    // Runs at least once, so zero is written as "0" and not as empty text.
    do {
        *--p = static_cast<char>('0' + m64 % 10);
        m64 /= 10;
    } while (m64 != 0);
    return p;
}

}  // namespace

// Builds values from their parts; the only place that knows the representation invariants:
// inline when the reduced unscaled integer fits (-2^127, 2^127), otherwise a reduced GMP integer.
struct DecimalAccess {
    static Decimal inlineValue(i128 u, std::int64_t scale) {
        // u is not the most negative 128-bit integer
        if (u == 0) return Decimal();
        // Trailing zeros move into the scale so that a number has one form: 1200 at scale 2
        // becomes 12 at scale 0. Zero was returned above, as it would divide by ten without end.
        if (Decimal::endsInZero(u)) {
            if (u >= INT64_MIN && u <= INT64_MAX) {
                auto v = static_cast<std::int64_t>(u);
                do {
                    v /= 10;
                    --scale;
                } while (v % 10 == 0);
                u = v;
            } else {
                do {
                    u /= 10;
                    --scale;
                } while (u % 10 == 0);
            }
        }
        // The scale is checked after stripping, because stripping lowers it: one slightly above
        // the limit may come back into range, and one near the bottom may leave it.
        return Decimal(u, checkedScale(scale), Decimal::RawTag{});
    }

    static Decimal fromMpz(mpz_class u, std::int64_t scale) {
        if (sgn(u) == 0) return Decimal();
        // The size in base 2 is the bit length of the magnitude, so this sends whatever fits
        // inline to the cheaper stripping loop.
        if (mpz_sizeinbase(u.get_mpz_t(), 2) <= 127) return inlineValue(toI128(u), scale);
        static const mpz_class ten = 10;
        scale -= static_cast<std::int64_t>(mpz_remove(u.get_mpz_t(), u.get_mpz_t(), ten.get_mpz_t()));
        // Asked again because stripping may shrink the number enough: 10^40 needs 133 bits but
        // becomes 1 at scale -40. Leaving it big would make it unequal to the same value held
        // inline.
        if (mpz_sizeinbase(u.get_mpz_t(), 2) <= 127) return inlineValue(toI128(u), scale);
        return makeBig(std::move(u), scale);
    }

    // u is reduced and needs more than 127 bits.
    static Decimal makeBig(mpz_class u, std::int64_t scale) {
        Decimal d;
        // Checked before the allocation, so a scale out of range throws while there is no BigInt
        // to free.
        d.scale_ = checkedScale(scale);
        d.big_ = new detail::BigInt(std::move(u));
        d.hi_ = 0;
        d.big_flag_ = true;
        return d;
    }

    static Decimal fromWide(Wide w, bool negative, std::int64_t scale) {
        w.normalize();
        if (w.size == 0) return Decimal();
        // Stripped before the size test, since a product of more than 127 bits may fit inline once
        // its zeros are gone.
        w.stripTens(scale);
        if (w.fits127()) {
            const auto v = static_cast<i128>(w.low());
            return inlineValue(negative ? -v : v, scale);
        }
        mpz_class m;
        mpz_import(m.get_mpz_t(), static_cast<std::size_t>(w.size), -1, sizeof(mp_limb_t), 0, 0, w.limb);
        if (negative) m = -m;
        return makeBig(std::move(m), scale);
    }

    // |u| < 2^127
    static i128 toI128(const mpz_class& u) {
        // Preset to zero because the export writes just the words the number needs and none for
        // zero. It also ignores the sign, which is put back at the end.
        std::uint64_t limbs[2] = {0, 0};
        std::size_t count = 0;
        mpz_export(limbs, &count, -1, sizeof(std::uint64_t), 0, 0, u.get_mpz_t());
        const u128 m = (static_cast<u128>(limbs[1]) << 64) | limbs[0];
        return sgn(u) < 0 ? -static_cast<i128>(m) : static_cast<i128>(m);
    }

    static mpz_class toMpz(const Decimal& d) {
        // Returns a copy, so callers can scale the result in place without touching a shared
        // integer.
        if (d.big_flag_) return d.big_->value;
        const i128 v = d.inl();
        if (v >= LONG_MIN && v <= LONG_MAX) return mpz_class(static_cast<long>(v));
        mpz_class m = mpzFromU128(magnitude(v));
        if (v < 0) m = -m;
        return m;
    }
    static const mpz_class* bigValue(const Decimal& d) { return d.big_flag_ ? &d.big_->value : nullptr; }
    static i128 inl(const Decimal& d) { return d.inl(); }
};

namespace {

Decimal roundedQuotient(const mpz_class& n, const mpz_class& d, std::int32_t places, RoundingMode mode) {
    // d > 0
    mpz_class q, r;
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    // The sign comes from n and not from q: -1 / 3 truncates to a quotient of zero, which has no
    // sign, yet floor still has to give -1.
    const bool negative = sgn(n) < 0;
    const bool remainder = sgn(r) != 0;
    int half = -1;
    if (remainder) {
        // The truncated remainder takes the sign of n, so its absolute value is what gets compared
        // with the positive divisor.
        const mpz_class twice = ::abs(r) * 2;
        const int c = cmp(twice, d);
        half = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (bumpAway(mode, negative, half, remainder, mpz_odd_p(q.get_mpz_t()) != 0)) q += negative ? -1 : 1;
    return DecimalAccess::fromMpz(std::move(q), places);
}

// n < 2^127, 0 < d < 2^127.
Decimal roundedQuotient128(bool negative, u128 n, u128 d, std::int32_t places, RoundingMode mode) {
    u128 q, r;
    // Rounding 2.345 to two places divides 2345 by 10: quotient 234, remainder 5, exactly half.
    // halfEven keeps 234 because it is even, and halfAwayFromZero makes it 235. `places` becomes
    // the scale of the result.
    divmod(n, d, q, r);
    const bool remainder = r != 0;
    // The remainder is below d and d is below 2^127, so doubling it fits in 128 unsigned bits.
    const int half = remainder ? cmpInt(r * 2, d) : -1;
    if (bumpAway(mode, negative, half, remainder, (q & 1) != 0)) ++q;  // q < 2^127 - 1 when d > 1
    return DecimalAccess::inlineValue(negative ? -static_cast<i128>(q) : static_cast<i128>(q), places);
}

std::string cutForMessage(std::string_view text) {
    constexpr std::size_t kShown = 256;
    if (text.size() <= kShown) return std::string(text);
    // Steps back over UTF-8 continuation bytes, so the cut falls between characters and the
    // message stays valid text.
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

// Aligns two inline values to the larger scale; false when that leaves 127 bits.
bool alignInline(i128 a, std::int32_t sa, i128 b, std::int32_t sb, i128& x, i128& y) {
    // 1.5 and 0.25 are 15 at scale 1 and 25 at scale 2: the difference is -1, so x becomes 150 and
    // y stays 25. The subtraction is done in 64 bits because two 32-bit scales can lie further
    // apart than 32 bits hold.
    const std::int64_t diff = static_cast<std::int64_t>(sa) - sb;
    x = a;
    y = b;
    if (diff > 0) {
        // The power table ends at 10^38, and a non-zero integer times 10^39 would not fit anyway.
        // Both callers deal with zero before coming here.
        if (diff > 38) return false;
        return !__builtin_mul_overflow(b, static_cast<i128>(kPow10.v[diff]), &y) && y != -kI128Max - 1;
    }
    if (diff < -38) return false;
    return !__builtin_mul_overflow(a, static_cast<i128>(kPow10.v[-diff]), &x) && x != -kI128Max - 1;
}

}  // namespace

DecimalFormatError::DecimalFormatError(std::string_view text)
    : std::invalid_argument(cutForMessage(text) + " is not a valid format") {}

void Decimal::reduceInPlace() {
    *this = DecimalAccess::inlineValue(inl(), scale_);
}

Decimal Decimal::fromUnscaled(std::int64_t unscaled, std::int32_t scale) {
    return DecimalAccess::inlineValue(unscaled, scale);
}

Decimal Decimal::fromUnscaled128(i128 unscaled, std::int32_t scale) {
    // This one integer has no positive counterpart. Keeping it out lets negation work inline
    // without an overflow check.
    if (unscaled == -kI128Max - 1) throw std::overflow_error("unscaled integer out of range");
    return DecimalAccess::inlineValue(unscaled, scale);
}

void Decimal::retain(detail::BigInt* b) noexcept {
    // Relaxed order is enough: the caller already relies on a live reference, so the count cannot
    // drop to zero meanwhile.
    b->refs.fetch_add(1, std::memory_order_relaxed);
}

void Decimal::release(detail::BigInt* b) noexcept {
    // The thread that takes the last reference deletes. Acquire-release order makes the other
    // threads' earlier use of the integer complete before that.
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

int Decimal::sign() const noexcept {
    if (big_flag_) return sgn(big_->value);
    // A non-zero high half carries the sign. When it is zero the value is not negative, because
    // small negative numbers fill the high half with ones.
    if (hi_ != 0) return hi_ < 0 ? -1 : 1;
    return lo_ != 0 ? 1 : 0;
}

Decimal Decimal::operator-() const {
    if (!big_flag_) return Decimal(-inl(), scale_, RawTag{});  // the inline range is symmetric
    return DecimalAccess::fromMpz(-big_->value, scale_);
}

Decimal Decimal::addSlow(const Decimal& a, const Decimal& b, bool subtract) {
    // Handling zero first avoids scaling by a huge power of ten just to add nothing, and meets
    // what alignInline expects.
    if (b.isZero()) return a;
    if (a.isZero()) return subtract ? -b : b;
    const std::int32_t scale = std::max(a.scale_, b.scale_);
    if (!a.big_flag_ && !b.big_flag_) {
        i128 x, y, r;
        if (alignInline(a.inl(), a.scale_, b.inl(), b.scale_, x, y)) {
            const bool overflow = subtract ? __builtin_sub_overflow(x, y, &r) : __builtin_add_overflow(x, y, &r);
            // The sum may end in zeros and is reduced again: 0.5 + 0.5 is 10 at scale 1, stored as
            // 1 at scale 0.
            if (!overflow && r != -kI128Max - 1) return DecimalAccess::inlineValue(r, scale);
        }
    }
    mpz_class x = DecimalAccess::toMpz(a);
    mpz_class y = DecimalAccess::toMpz(b);
    // Just the operand of smaller scale is multiplied up, so both integers count the same unit and
    // no digits are lost.
    if (a.scale_ < scale) scaleUp(x, static_cast<std::int64_t>(scale) - a.scale_);
    if (b.scale_ < scale) scaleUp(y, static_cast<std::int64_t>(scale) - b.scale_);
    if (subtract)
        x -= y;
    else
        x += y;
    return DecimalAccess::fromMpz(std::move(x), scale);
}

Decimal Decimal::mulSlow(const Decimal& a, const Decimal& b) {
    // Scales add under multiplication: 0.5 * 0.2 is 10 at scale 2, reduced to 1 at scale 1. The
    // sum of two 32-bit scales cannot overflow 64 bits.
    const std::int64_t scale = static_cast<std::int64_t>(a.scale_) + b.scale_;
    if (a.isZero() || b.isZero()) return Decimal();
    if (!a.big_flag_ && !b.big_flag_) {
        i128 r;
        if (!__builtin_mul_overflow(a.inl(), b.inl(), &r) && r != -kI128Max - 1)
            return DecimalAccess::inlineValue(r, scale);
        // Up to 254 bits: multiply on the stack and allocate only the result.
        const u128 x = magnitude(a.inl()), y = magnitude(b.inl());
        const mp_limb_t xs[2] = {static_cast<mp_limb_t>(x), static_cast<mp_limb_t>(x >> 64)};
        const mp_limb_t ys[2] = {static_cast<mp_limb_t>(y), static_cast<mp_limb_t>(y >> 64)};
        Wide w;
        // Two limbs by two fill four, including any zero limbs at the top. The size is therefore
        // set to 4 and fromWide trims it.
        mpn_mul_n(w.limb, xs, ys, 2);
        w.size = 4;
        return DecimalAccess::fromWide(w, (a.inl() < 0) != (b.inl() < 0), scale);
    }
    mpz_class p = DecimalAccess::toMpz(a) * DecimalAccess::toMpz(b);
    return DecimalAccess::fromMpz(std::move(p), scale);
}

bool Decimal::equalSlow(const Decimal& a, const Decimal& b) noexcept {
    // Reduced forms are unique, and a big value never fits inline.
    if (a.big_flag_ != b.big_flag_) return false;
    // Both integers are read without testing the flags again, so two inline values have to be
    // compared before this function is called.
    return a.scale_ == b.scale_ && cmp(a.big_->value, b.big_->value) == 0;
}

std::strong_ordering Decimal::compareSlow(const Decimal& a, const Decimal& b) noexcept {
    const int sa = a.sign(), sb = b.sign();
    // Different signs settle the order without scaling, and two zeros are equal. Past this point
    // both values are non-zero and share a sign.
    if (sa != sb || sa == 0) return sa <=> sb;
    if (!a.big_flag_ && !b.big_flag_) {
        i128 x, y;
        if (alignInline(a.inl(), a.scale_, b.inl(), b.scale_, x, y)) return x <=> y;
        // Scaling up left 127 bits: the value of lower scale has the larger magnitude.
        const bool aLarger = a.scale_ < b.scale_;
        if (sa > 0) return aLarger ? std::strong_ordering::greater : std::strong_ordering::less;
        return aLarger ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    mpz_class x = DecimalAccess::toMpz(a);
    mpz_class y = DecimalAccess::toMpz(b);
    const std::int64_t scale = std::max(a.scale_, b.scale_);
    if (a.scale_ < scale) scaleUp(x, scale - a.scale_);
    if (b.scale_ < scale) scaleUp(y, scale - b.scale_);
    return cmp(x, y) <=> 0;
}

std::size_t Decimal::hash() const noexcept {
    // Mixing the scale with the integer is sound because values are reduced: 1.50 and 1.5 are
    // stored alike, so they hash alike.
    std::uint64_t h = mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(scale_)));
    if (!big_flag_) return static_cast<std::size_t>(mix(h ^ lo_) ^ mix(static_cast<std::uint64_t>(hi_) + 0x5bd1e995));
    const mpz_srcptr z = big_->value.get_mpz_t();
    const std::size_t n = mpz_size(z);
    for (std::size_t i = 0; i < n; ++i)
        h = mix(h ^ static_cast<std::uint64_t>(mpz_getlimbn(z, static_cast<mp_size_t>(i))));
    // The limbs hold the magnitude alone, so the sign is mixed in to keep a value and its negative
    // apart.
    return static_cast<std::size_t>(mix(h ^ static_cast<std::uint64_t>(mpz_sgn(z) < 0)));
}

std::string Decimal::toString() const {
    if (!big_flag_) {
        if (isZero()) return "0";
        // An inline magnitude has at most 39 digits, which are written backwards from the end of
        // the buffer.
        char buf[48];
        const i128 v = inl();
        char* end = buf + sizeof buf;
        char* p = writeDigits(magnitude(v), end);
        if (scale_ == 0) {
            std::string out;
            out.reserve(static_cast<std::size_t>(end - p + 1));
            if (v < 0) out.push_back('-');
            out.append(p, end);
            return out;
        }
        return layout(std::string_view(p, static_cast<std::size_t>(end - p)), v < 0, scale_);
    }
    const mpz_srcptr z = big_->value.get_mpz_t();
    // GMP's size estimate can be one too high, and room is needed for a sign and the terminator.
    // The resize below cuts the text to its real length.
    std::string digits(mpz_sizeinbase(z, 10) + 2, '\0');
    const mpz_class m = ::abs(big_->value);
    mpz_get_str(digits.data(), 10, m.get_mpz_t());
    digits.resize(std::strlen(digits.c_str()));
    return layout(digits, mpz_sgn(z) < 0, scale_);
}

double Decimal::toDouble() const {
    // Integers below 2^53 and powers of ten up to 10^22 are exact as doubles, so a single division
    // or multiplication rounds just once. Other values go through text, where from_chars picks the
    // nearest double.
    if (!big_flag_ && magnitude(inl()) < (static_cast<u128>(1) << 53)) {
        static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const auto v = static_cast<double>(inl());
        if (scale_ >= 0 && scale_ <= 22) return v / kExact[scale_];
        if (scale_ < 0 && scale_ >= -22) return v * kExact[-scale_];
    }
    const std::string text = toString();
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::optional<std::int64_t> Decimal::toInt64() const {
    // In reduced form a positive scale means there is a fraction, so 2.5 gives nothing. A scale of
    // -2 with integer 5 is 500, rebuilt by the multiplication below.
    if (big_flag_ || scale_ > 0 || -static_cast<std::int64_t>(scale_) > 38) return std::nullopt;
    i128 r;
    if (__builtin_mul_overflow(inl(), static_cast<i128>(kPow10.v[-scale_]), &r)) return std::nullopt;
    if (r < INT64_MIN || r > INT64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

Decimal Decimal::round(std::int32_t places, RoundingMode mode) const {
    // A value with few enough places comes back unchanged, without padding zeros. Negative places
    // round left of the point: 1234 at -2 keeps 12 and drops 34, giving 1200.
    if (scale_ <= places) return *this;
    const std::int64_t drop = static_cast<std::int64_t>(scale_) - places;
    if (!big_flag_) {
        const i128 v = inl();
        const bool negative = v < 0;
        if (drop <= 38) return roundedQuotient128(negative, magnitude(v), kPow10.v[drop], places, mode);
        // Dividing by 10^39 or more leaves nothing, and the dropped part is below one half.
        const bool away = bumpAway(mode, negative, -1, true, false);
        return DecimalAccess::inlineValue(away ? (negative ? -1 : 1) : 0, places);
    }
    const mpz_srcptr z = big_->value.get_mpz_t();
    const auto nn = static_cast<mp_size_t>(mpz_size(z));
    if (nn <= 4 && drop <= 38) {
        // Values of up to 256 bits round without allocating.
        const u128 d = kPow10.v[drop];
        const mp_limb_t dp[2] = {static_cast<mp_limb_t>(d), static_cast<mp_limb_t>(d >> 64)};
        // GMP requires the divisor's top limb to be non-zero. Powers up to 10^19 fit one limb, and
        // 10^20 is the first to need two.
        const mp_size_t dn = dp[1] != 0 ? 2 : 1;
        mp_limb_t rp[2] = {0, 0};
        Wide q;
        mpn_tdiv_qr(q.limb, rp, 0, mpz_limbs_read(z), nn, dp, dn);
        // The division writes this many quotient limbs, and the top one may be zero. It is trimmed
        // before the oddness test and the increment.
        q.size = nn - dn + 1;
        q.normalize();
        const u128 r = (static_cast<u128>(rp[1]) << 64) | rp[0];
        const bool negative = mpz_sgn(z) < 0;
        const bool remainder = r != 0;
        const int half = remainder ? cmpInt(r * 2, d) : -1;  // r < 10^38, no overflow
        if (bumpAway(mode, negative, half, remainder, q.size > 0 && (q.limb[0] & 1) != 0)) {
            // An empty quotient has no limb to add to, so the carry itself becomes its first limb.
            const mp_limb_t carry = q.size > 0 ? mpn_add_1(q.limb, q.limb, q.size, 1) : 1;
            if (carry != 0) q.limb[q.size++] = carry;  // q < 2^256 / 10, room remains
        }
        return DecimalAccess::fromWide(q, negative, places);
    }
    const mpz_class* cached = cachedPow10(drop);
    return roundedQuotient(big_->value, cached != nullptr ? *cached : pow10(drop), places, mode);
}

// --- Rational ---

Rational Rational::quotient(const Decimal& dividend, const Decimal& divisor) {
    if (divisor.isZero()) throw std::domain_error("division by zero");
    Rational r;
    // The minus sign moves to the dividend, so 3 / -4 is kept as -3 / 4. A positive divisor is
    // what the rounding and the unsigned casts below depend on.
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
        const i128 nv = num_.inl();
        u128 n = magnitude(nv), d = static_cast<u128>(den_.inl());
        // The power goes to the numerator for positive k and to the denominator for negative k, so
        // both stay integers. The shift tests hold them below 2^127, which roundedQuotient128
        // needs to double its remainder.
        bool fits = true;
        if (k > 0)
            fits = !__builtin_mul_overflow(n, kPow10.v[k], &n) && (n >> 127) == 0;
        else if (k < 0)
            fits = !__builtin_mul_overflow(d, kPow10.v[-k], &d) && (d >> 127) == 0;
        if (fits) return roundedQuotient128(nv < 0, n, d, places, mode);
    }
    mpz_class n = DecimalAccess::toMpz(num_);
    mpz_class d = DecimalAccess::toMpz(den_);
    if (k > 0)
        scaleUp(n, k);
    else if (k < 0)
        scaleUp(d, -k);
    return roundedQuotient(n, d, places, mode);
}

namespace {
// Removes the factors 2 and 5 from a positive integer, counting them.
u128 stripTwosAndFives(u128 d, std::int64_t& twos, std::int64_t& fives) {
    const auto lo = static_cast<std::uint64_t>(d);
    // Counting trailing zero bits is undefined for zero, so an empty low half adds 64 and the
    // count continues in the high half. d must not be zero. For 160 this yields five twos, then
    // one five, and leaves 1.
    twos = lo != 0 ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(static_cast<std::uint64_t>(d >> 64));
    d >>= twos;
    fives = 0;
    // Works in 128 bits only until the number fits 64, then the cheaper loop below takes over.
    while ((d >> 64) != 0 && d % 5 == 0) {
        d /= 5;
        ++fives;
    }
    auto d64 = static_cast<std::uint64_t>(d);
    if ((d >> 64) == 0) {
        while (d64 % 5 == 0) {
            d64 /= 5;
            ++fives;
        }
        return d64;
    }
    return d;
}
}  // namespace

bool Rational::terminates() const {
    // The reduced denominator is free of other primes exactly when the divisor's part without
    // 2s and 5s divides the dividend's unscaled integer (powers of ten only add 2s and 5s).
    if (!num_.big_flag_ && !den_.big_flag_) {
        std::int64_t twos, fives;
        const u128 rest = stripTwosAndFives(static_cast<u128>(den_.inl()), twos, fives);
        // For 12 the part left over is 3: 3 / 12 terminates because 3 divides 3, and 1 / 12 does
        // not. A leftover of 1 divides any dividend, so the answer is known at once.
        if (rest == 1) return true;
        const u128 n = magnitude(num_.inl());
        if ((n >> 64) == 0 && (rest >> 64) == 0)
            return static_cast<std::uint64_t>(n) % static_cast<std::uint64_t>(rest) == 0;
        return n % rest == 0;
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
        stripTwosAndFives(static_cast<u128>(den_.inl()), twos, fives);
    } else {
        mpz_class d = den_.big_->value;
        static const mpz_class two = 2, five = 5;
        twos = static_cast<std::int64_t>(mpz_remove(d.get_mpz_t(), d.get_mpz_t(), two.get_mpz_t()));
        fives = static_cast<std::int64_t>(mpz_remove(d.get_mpz_t(), d.get_mpz_t(), five.get_mpz_t()));
    }
    // For 1 / 160 the divisor is stored as 16 at scale -1: four twos, no fives, so 4 + 0 + 1 = 5
    // places, matching 0.00625.
    const std::int64_t needed = std::max(twos, fives) + num_.scale_ - den_.scale_;
    // Negative needs are raised to zero places, and surplus zeros are stripped later. Since the
    // division then leaves no remainder, the rounding mode has no effect.
    return toDecimal(checkedScale(std::max<std::int64_t>(needed, 0)), RoundingMode::towardZero);
}

double Rational::toDouble() const {
    if (num_.isZero()) return 0.0;
    // Enough places for about 20 significant digits, whatever the magnitudes.
    auto digits = [](const Decimal& d) -> std::int64_t {
        if (const mpz_class* b = DecimalAccess::bigValue(d))
            return static_cast<std::int64_t>(mpz_sizeinbase(b->get_mpz_t(), 10));
        u128 m = magnitude(DecimalAccess::inl(d));
        std::int64_t n = 0;
        while (m != 0) {
            m /= 10;
            ++n;
        }
        return n;
    };
    // Estimates the power of ten of the quotient from digit counts. For 1 / 3 it is 0, so 22
    // places are taken; a tiny quotient gets more places and a huge one fewer. GMP's count may be
    // one too high, which the spare digits absorb.
    const std::int64_t exponent = (digits(num_) - num_.scale_) - (digits(den_) - den_.scale_);
    // The limits lie beyond the range of a double on both sides, and they bound the work when
    // scales are extreme.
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
    // A single sign is accepted here, and no blanks: whatever the steps below do not consume fails
    // the length test after the exponent.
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
            // Stops adding once the limit is passed, so a long run of exponent digits cannot
            // overflow. The loop still consumes them, and the value is refused afterwards.
            if (exponent <= static_cast<std::int64_t>(kMaxTextLength)) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == expBegin || exponent > static_cast<std::int64_t>(kMaxTextLength)) return std::nullopt;
        if (expNegative) exponent = -exponent;
    }
    if (i != len) return std::nullopt;
    const std::size_t intDigits = intEnd - intBegin, fracDigits = fracEnd - fracBegin;
    // One digit on either side of the point is enough, so "5." and ".5" are read while "." and
    // "e5" are refused.
    if (intDigits + fracDigits == 0) return std::nullopt;

    // The digits of both parts form one integer; find its significant span.
    auto digitAt = [&](std::size_t k) { return k < intDigits ? s[intBegin + k] : s[fracBegin + (k - intDigits)]; };
    const std::size_t total = intDigits + fracDigits;
    std::size_t first = 0;
    while (first < total && digitAt(first) == '0') ++first;
    // Zeros alone give plain zero whatever the sign or exponent, so "-0.00" loses its minus.
    if (first == total) return Decimal();
    std::size_t last = total;  // one past the last non-zero digit
    while (digitAt(last - 1) == '0') --last;
    const auto n = static_cast<std::int64_t>(last - first);
    // "12.500e1" has three fraction digits, exponent 1 and two trailing zeros, so the scale is 3 -
    // 1 - 2 = 0 and the digits 125 stand as they are.
    const std::int64_t scale =
        static_cast<std::int64_t>(fracDigits) - exponent - static_cast<std::int64_t>(total - last);
    // Short input can name a very long number through its exponent. The limit therefore also
    // applies to the text the value would print as.
    if (canonicalLength(n, scale, negative) > static_cast<std::int64_t>(kMaxTextLength)) return std::nullopt;

    if (n <= 38) {
        std::uint64_t head = 0;
        std::size_t k = first;
        // Nineteen digits stay below 10^19 and fit 64 bits, so the slower 128-bit steps are left
        // for the rest.
        const std::size_t headEnd = first + static_cast<std::size_t>(std::min<std::int64_t>(n, 19));
        for (; k < headEnd; ++k) head = head * 10 + static_cast<std::uint64_t>(digitAt(k) - '0');
        u128 u = head;
        for (; k < last; ++k) u = u * 10 + static_cast<unsigned>(digitAt(k) - '0');
        const auto v = static_cast<i128>(u);  // below 10^38 < 2^127
        // The span ends in a non-zero digit, so the integer is already reduced and can skip
        // inlineValue.
        return Decimal(negative ? -v : v, static_cast<std::int32_t>(scale), RawTag{});
    }
    std::string digits;
    digits.reserve(static_cast<std::size_t>(n));
    for (std::size_t k = first; k < last; ++k) digits.push_back(digitAt(k));
    mpz_class u(digits, 10);
    if (negative) u = -u;
    // A 39-digit number may still fit 127 bits; fromMpz decides and stores it inline if so.
    return DecimalAccess::fromMpz(std::move(u), scale);
}

// Accepts exactly what parse accepts, but reports refusal by throwing, with long input shortened
// in the message.
Decimal Decimal::fromText(std::string_view text) {
    if (auto d = parse(text)) return *std::move(d);
    throw DecimalFormatError(text);
}

}  // namespace qv
