#pragma once

// The columns a quote list keeps its rows in, and the small codecs of its ids; only the list and its
// builder use them.

#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace detail {

// An id: the 16 bytes of a UUID in its lowercase text form; or the row's asset id followed by a short
// shared text (ids made of the asset and the day), the index of that text in `a`; or else where its text
// lies in `idText`.
struct QuoteIdSlot {
    std::uint64_t a = 0;  // UUID bytes 0..7, the index of the text after the asset id, or the offset of the text
    std::uint64_t b = 0;  // UUID bytes 8..15, or the length of the text
};

struct QuoteColumns {
    static constexpr std::uint32_t kNoText = std::numeric_limits<std::uint32_t>::max();
    enum Flag : std::uint8_t { kIdIsText = 1, kAdjusted = 2, kCreatedUtc = 4, kDayUtc = 8, kIdAfterAsset = 16 };

    // Texts many rows share, each once: asset ids, currencies, sources, notes.
    std::vector<std::string> texts;
    std::string idText;

    std::vector<QuoteIdSlot> id;
    std::vector<std::uint32_t> assetId;
    std::vector<std::int64_t> day;  // microseconds; the zone kind is a flag
    std::vector<Decimal> close;
    std::vector<std::uint32_t> currency;
    std::vector<std::uint32_t> source;
    std::vector<std::int64_t> createdAt;  // microseconds; the zone kind is a flag
    std::vector<std::uint8_t> flags;
    // Columns most rows leave empty: made only once a row has a value, then one entry a row.
    std::vector<std::optional<Decimal>> open, high, low, volume, adjClose;
    std::vector<std::optional<DateTime>> updatedAt, deletedAt;
    std::vector<std::uint32_t> adjustmentNote;

    // Unique within the process; set as the list is finished.
    std::uint64_t serial = 0;
    // Set on a list patched from another (Builder::setPatchOf).
    std::uint64_t patchedFrom = 0;
    std::vector<std::string> patchedAssets;

    // A list made by putting rows in front of another shares that one's rows rather than copying them:
    // the rows from ownRows() on are those of `tail`, which has no tail of its own. The texts and the id
    // texts here begin with the tail's, so that keys and id slots mean the same in both.
    std::shared_ptr<const QuoteColumns> tail;

    std::size_t ownRows() const { return day.size(); }
    std::size_t size() const { return day.size() + (tail ? tail->day.size() : 0); }

    template <class Self, class F>
    static void forEachRowColumn(Self& self, F&& f) {
        f(self.id), f(self.assetId), f(self.day), f(self.close), f(self.currency), f(self.source);
        f(self.createdAt), f(self.flags), f(self.open), f(self.high), f(self.low), f(self.volume);
        f(self.adjClose), f(self.updatedAt), f(self.deletedAt), f(self.adjustmentNote);
    }
};

}  // namespace detail

namespace quote_columns {

using detail::QuoteColumns;
using detail::QuoteIdSlot;
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The 16 bytes of a lowercase UUID text ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"); any other text is kept
// as text, so that the id reads back as the very text stored.
inline std::optional<QuoteIdSlot> packedUuid(std::string_view s) {
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 36;) {
        if (s[i] == '-') {
            ++i;
            continue;
        }
        const int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[at++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    QuoteIdSlot slot;
    for (int k = 0; k < 8; ++k) {
        slot.a = slot.a << 8 | bytes[k];
        slot.b = slot.b << 8 | bytes[8 + k];
    }
    return slot;
}

inline std::string unpackedUuid(const QuoteIdSlot& slot) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(36, '-');
    std::size_t at = 0;
    for (int k = 0; k < 16; ++k) {
        if (at == 8 || at == 13 || at == 18 || at == 23) ++at;  // the dashes
        const std::uint64_t word = k < 8 ? slot.a : slot.b;
        const auto byte = static_cast<std::uint8_t>(word >> (8 * (7 - k % 8)));
        s[at++] = kHex[byte >> 4];
        s[at++] = kHex[byte & 15];
    }
    return s;
}

template <class T>
inline void fillTo(std::vector<T>& column, std::size_t n, const T& value) {
    if (column.size() < n) column.resize(n, value);
}

// The columns that hold row `i` of a list, and its index there.
struct RowAt {
    const QuoteColumns* c;
    std::size_t i;
};
inline RowAt rowAt(const QuoteColumns* c, std::size_t i) {
    if (c->tail && i >= c->day.size()) return {c->tail.get(), i - c->day.size()};
    return {c, i};
}

}  // namespace quote_columns

}  // namespace qv
