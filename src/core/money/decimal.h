#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

namespace detail {
struct BigInt;  // reference-counted GMP integer, defined in decimal.cpp
}

// How a value is brought to fewer fractional places.
enum class RoundingMode {
    halfAwayFromZero,  // 0.5 -> 1, -0.5 -> -1
    towardZero,        // truncation
    floor,             // toward negative infinity
    ceiling,           // toward positive infinity
    halfEven,          // ties to the even neighbour
};

// Raised by the strict reader; the message is the text followed by " is not a valid format".
class DecimalFormatError : public std::invalid_argument {
public:
    explicit DecimalFormatError(std::string_view text);
};

class Rational;

// An exact decimal number: an unscaled integer of any size times ten to the power of minus the
// scale. Values whose unscaled integer fits 127 bits are held inline; larger ones share one
// immutable GMP integer, so a copy never allocates.
//
// Values are always held reduced (no trailing zeros in the unscaled integer, zero is 0 at scale
// 0), so `scale()` is the number of fractional places the value needs (negative for multiples of
// ten). Equality, ordering and hashing are by value.
class Decimal {
public:
    // Bounds on outside text: longer texts, and texts whose value would need a longer canonical
    // text, are not valid formats. They keep hostile input ("1e999999999") from exhausting memory.
    static constexpr std::size_t kMaxTextLength = 10'000;

    constexpr Decimal() noexcept : lo_(0), hi_(0), scale_(0), big_flag_(false) {}

    template <std::integral T>
    requires(!std::same_as<T, bool>) Decimal(T value)
        : hi_(0), scale_(0), big_flag_(false) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_signed_v<T>)
            setInline(static_cast<Int128>(static_cast<std::int64_t>(value)));
        else
            setInline(static_cast<Int128>(static_cast<std::uint64_t>(value)));
        if (value != 0 && value % 10 == 0) reduceInPlace();
    }

    // The value unscaled * 10^-scale.
    static Decimal fromUnscaled(std::int64_t unscaled, std::int32_t scale);

    // Strict reader: optional sign, digits, optional point and digits, optional exponent; no
    // blanks or separators. Absent for any other text (and beyond the length bound).
    static std::optional<Decimal> parse(std::string_view text);
    // The same reader, raising DecimalFormatError instead of returning absent.
    static Decimal fromText(std::string_view text);
    explicit Decimal(std::string_view text) : Decimal(fromText(text)) {}
    explicit Decimal(const char* text) : Decimal(fromText(text)) {}
    explicit Decimal(const std::string& text) : Decimal(fromText(text)) {}

    Decimal(const Decimal& other) noexcept
        : lo_(other.lo_), hi_(other.hi_), scale_(other.scale_), big_flag_(other.big_flag_) {
        if (big_flag_) retain(big_);
    }
    Decimal(Decimal&& other) noexcept
        : lo_(other.lo_), hi_(other.hi_), scale_(other.scale_), big_flag_(other.big_flag_) {
        other.big_flag_ = false;
        other.lo_ = 0;
        other.hi_ = 0;
        other.scale_ = 0;
    }
    Decimal& operator=(const Decimal& other) noexcept {
        if (other.big_flag_) retain(other.big_);
        if (big_flag_) release(big_);
        lo_ = other.lo_;
        hi_ = other.hi_;
        scale_ = other.scale_;
        big_flag_ = other.big_flag_;
        return *this;
    }
    Decimal& operator=(Decimal&& other) noexcept {
        if (this != &other) {
            if (big_flag_) release(big_);
            lo_ = other.lo_;
            hi_ = other.hi_;
            scale_ = other.scale_;
            big_flag_ = other.big_flag_;
            other.big_flag_ = false;
            other.lo_ = 0;
            other.hi_ = 0;
            other.scale_ = 0;
        }
        return *this;
    }
    ~Decimal() {
        if (big_flag_) release(big_);
    }

    // Canonical text: no exponent, no trailing fractional zeros, "0" for zero, "-" for negatives.
    std::string toString() const;
    // For display and statistics only; never feed the result back into amounts.
    double toDouble() const;
    // The value as an integer when it is one and fits 64 bits.
    std::optional<std::int64_t> toInt64() const;

    std::int32_t scale() const noexcept { return scale_; }
    // Fractional digits of the canonical text (the scale, never below zero).
    std::int32_t places() const noexcept { return scale_ > 0 ? scale_ : 0; }
    int sign() const noexcept;
    bool isZero() const noexcept { return !big_flag_ && lo_ == 0 && hi_ == 0; }
    bool isNegative() const noexcept { return sign() < 0; }
    bool isInteger() const noexcept { return scale_ <= 0; }
    // True when held inline (no GMP); exposed for tests and benchmarks.
    bool isInline() const noexcept { return !big_flag_; }
    // For exact fast paths on 128-bit integers: the unscaled integer of an inline value (the value is
    // it times 10^-scale()), never the most negative 128-bit integer; false for a value held big.
    bool unscaled128(__int128& out) const noexcept {
        if (big_flag_) return false;
        out = inl();
        return true;
    }
    // The value unscaled * 10^-scale, reduced. `unscaled` must not be the most negative 128-bit integer.
    static Decimal fromUnscaled128(__int128 unscaled, std::int32_t scale);

    Decimal abs() const { return sign() < 0 ? -*this : *this; }
    Decimal operator-() const;

    // The value at no more than `places` fractional digits (negative places round to tens,
    // hundreds, ...). A value that already fits is returned unchanged, never padded.
    Decimal round(std::int32_t places, RoundingMode mode = RoundingMode::halfAwayFromZero) const;
    Decimal truncate(std::int32_t places) const { return round(places, RoundingMode::towardZero); }

    friend Decimal operator+(const Decimal& a, const Decimal& b) {
        if (!a.big_flag_ && !b.big_flag_ && a.scale_ == b.scale_) {
            Int128 r;
            if (!__builtin_add_overflow(a.inl(), b.inl(), &r) && r != kInt128Min && !endsInZero(r))
                return Decimal(r, a.scale_, RawTag{});
        }
        return addSlow(a, b, false);
    }
    friend Decimal operator-(const Decimal& a, const Decimal& b) {
        if (!a.big_flag_ && !b.big_flag_ && a.scale_ == b.scale_) {
            Int128 r;
            if (!__builtin_sub_overflow(a.inl(), b.inl(), &r) && r != kInt128Min && !endsInZero(r))
                return Decimal(r, a.scale_, RawTag{});
        }
        return addSlow(a, b, true);
    }
    friend Decimal operator*(const Decimal& a, const Decimal& b) {
        if (!a.big_flag_ && !b.big_flag_ && a.fits64() && b.fits64()) {
            // 64 x 64 bits always fits the inline range.
            const Int128 r = static_cast<Int128>(static_cast<std::int64_t>(a.lo_)) * static_cast<std::int64_t>(b.lo_);
            const std::int64_t s = static_cast<std::int64_t>(a.scale_) + b.scale_;
            if (!endsInZero(r) && s == static_cast<std::int32_t>(s))
                return Decimal(r, static_cast<std::int32_t>(s), RawTag{});
        }
        return mulSlow(a, b);
    }
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
    Decimal& operator*=(const Decimal& o) { return *this = *this * o; }

    friend bool operator==(const Decimal& a, const Decimal& b) noexcept {
        if (!a.big_flag_ && !b.big_flag_) return a.lo_ == b.lo_ && a.hi_ == b.hi_ && a.scale_ == b.scale_;
        return equalSlow(a, b);
    }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
        if (!a.big_flag_ && !b.big_flag_ && a.scale_ == b.scale_) return a.inl() <=> b.inl();
        return compareSlow(a, b);
    }

    std::size_t hash() const noexcept;

private:
    friend class Rational;
    friend struct DecimalAccess;
    using Int128 = __int128;
    using UInt128 = unsigned __int128;
    static constexpr Int128 kInt128Min = static_cast<Int128>(static_cast<UInt128>(1) << 127);
    struct RawTag {};
    // Already reduced inline value (never the most negative 128-bit integer).
    Decimal(Int128 unscaled, std::int32_t scale, RawTag) noexcept : hi_(0), scale_(scale), big_flag_(false) {
        setInline(unscaled);
    }

    Int128 inl() const noexcept { return static_cast<Int128>((static_cast<UInt128>(hi_) << 64) | lo_); }
    void setInline(Int128 v) noexcept {
        lo_ = static_cast<std::uint64_t>(v);
        hi_ = static_cast<std::int64_t>(v >> 64);
    }
    bool fits64() const noexcept { return hi_ == (static_cast<std::int64_t>(lo_) >> 63); }
    // Whether the last decimal digit is 0 (2^64 leaves 6 modulo 10).
    static bool endsInZero(Int128 v) noexcept {
        const UInt128 m = v < 0 ? -static_cast<UInt128>(v) : static_cast<UInt128>(v);
        const auto lo = static_cast<std::uint64_t>(m), hi = static_cast<std::uint64_t>(m >> 64);
        return ((hi % 10) * 6 + lo % 10) % 10 == 0;
    }

    void reduceInPlace();
    static void retain(detail::BigInt* b) noexcept;
    static void release(detail::BigInt* b) noexcept;
    static Decimal addSlow(const Decimal& a, const Decimal& b, bool subtract);
    static Decimal mulSlow(const Decimal& a, const Decimal& b);
    static bool equalSlow(const Decimal& a, const Decimal& b) noexcept;
    static std::strong_ordering compareSlow(const Decimal& a, const Decimal& b) noexcept;

    // Inline: the two's-complement halves of the unscaled integer. Big: `big_` in place of `lo_`.
    union {
        std::uint64_t lo_;
        detail::BigInt* big_;
    };
    std::int64_t hi_;
    std::int32_t scale_;
    bool big_flag_;
};

// An exact quotient of two decimals. It is never rounded until asked for a decimal.
class Rational {
public:
    Rational() = default;
    Rational(const Decimal& value) : num_(value), den_(1) {}  // NOLINT(google-explicit-constructor)
    // Raises std::domain_error when the divisor is zero.
    static Rational quotient(const Decimal& dividend, const Decimal& divisor);

    int sign() const noexcept { return num_.sign(); }
    bool isZero() const noexcept { return num_.isZero(); }

    // True when the quotient has a finite decimal expansion (its reduced denominator has no
    // prime factors other than 2 and 5).
    bool terminates() const;
    // The exact decimal when the expansion ends, however many places it needs.
    std::optional<Decimal> exact() const;
    // The quotient at no more than `places` fractional digits, rounded by `mode`.
    Decimal toDecimal(std::int32_t places, RoundingMode mode) const;
    double toDouble() const;

    // As given, not reduced; the divisor is positive.
    const Decimal& dividend() const noexcept { return num_; }
    const Decimal& divisor() const noexcept { return den_; }

    friend bool operator==(const Rational& a, const Rational& b) { return a.num_ * b.den_ == b.num_ * a.den_; }
    friend std::strong_ordering operator<=>(const Rational& a, const Rational& b) {
        return a.num_ * b.den_ <=> b.num_ * a.den_;
    }

private:
    Decimal num_;
    Decimal den_{1};
};

// The exact quotient; raises std::domain_error when the divisor is zero.
inline Rational divide(const Decimal& dividend, const Decimal& divisor) {
    return Rational::quotient(dividend, divisor);
}
inline Rational operator/(const Decimal& dividend, const Decimal& divisor) {
    return Rational::quotient(dividend, divisor);
}

}  // namespace qv

template <>
struct std::hash<qv::Decimal> {
    std::size_t operator()(const qv::Decimal& d) const noexcept { return d.hash(); }
};
