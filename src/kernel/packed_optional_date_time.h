#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/time/date_time.h"

namespace qv {

// An optional DateTime in nine bytes aligned to one, read and written like std::optional<DateTime>
// (24 bytes): a record kept by the million places it in the padding of its smaller members.
class PackedOptionalDateTime {
public:
    PackedOptionalDateTime() noexcept = default;
    PackedOptionalDateTime(std::nullopt_t) noexcept {}                    // NOLINT
    PackedOptionalDateTime(const DateTime& value) noexcept { set(value); }  // NOLINT
    PackedOptionalDateTime(const std::optional<DateTime>& value) noexcept {  // NOLINT
        if (value) set(*value);
    }

    bool has_value() const noexcept { return form_ != kAbsent; }
    explicit operator bool() const noexcept { return has_value(); }
    // Like std::optional's: read only when a value is present.
    DateTime operator*() const noexcept {
        std::int64_t micros = 0;
        std::memcpy(&micros, micros_, sizeof micros);
        return DateTime::fromMicrosecondsSinceEpoch(micros, form_ == kUtc);
    }
    DateTime value_or(const DateTime& otherwise) const noexcept { return has_value() ? **this : otherwise; }
    operator std::optional<DateTime>() const {  // NOLINT
        return has_value() ? std::optional<DateTime>(**this) : std::nullopt;
    }

    // What operator-> points into: the value is made on reading.
    struct Arrow {
        DateTime value;
        const DateTime* operator->() const noexcept { return &value; }
    };
    Arrow operator->() const noexcept { return Arrow{**this}; }

    void reset() noexcept { *this = PackedOptionalDateTime(); }

    friend bool operator==(const PackedOptionalDateTime& a, const PackedOptionalDateTime& b) noexcept {
        return a.form_ == b.form_ && (a.form_ == kAbsent || std::memcmp(a.micros_, b.micros_, sizeof a.micros_) == 0);
    }
    friend bool operator==(const PackedOptionalDateTime& a, const std::optional<DateTime>& b) {
        return std::optional<DateTime>(a) == b;
    }
    friend bool operator==(const PackedOptionalDateTime& a, const DateTime& b) { return a.has_value() && *a == b; }
    friend bool operator==(const PackedOptionalDateTime& a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    static constexpr std::uint8_t kAbsent = 0;
    static constexpr std::uint8_t kLocal = 1;
    static constexpr std::uint8_t kUtc = 2;

    void set(const DateTime& value) noexcept {
        const std::int64_t micros = value.microsecondsSinceEpoch();
        std::memcpy(micros_, &micros, sizeof micros);
        form_ = value.isUtc() ? kUtc : kLocal;
    }

    unsigned char micros_[8] = {};
    std::uint8_t form_ = kAbsent;
};

static_assert(sizeof(PackedOptionalDateTime) == 9 && alignof(PackedOptionalDateTime) == 1);

}  // namespace qv
