/*
 * Parses an option symbol such as "AAPL  240119C00190000" into expiry, side, strike and
 * underlying, or returns nothing when a part is malformed. The text is trimmed and upper-cased,
 * then split from its end, since only the tail has a fixed length. Digits are checked before
 * `digitsValue` converts them, as it does no checking itself.
 */
#include "core/domain/occ_symbol.h"

#include "core/text/strings.h"

#include <array>

namespace qv {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Lower case needs no test because the parser upper-cases the text first.
bool isUnderlyingChar(char c) {
    return (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-';
}

// Length of the white-space character at the start of `s` (the pattern language's \s), or 0.
std::size_t whitespaceLength(std::string_view s) {
    static constexpr std::array<std::string_view, 22> kSpaces{
        "\t",           "\n",           "\v",           "\f",           "\r",           " ",
        "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    };
    static constexpr std::array<std::string_view, 3> kMoreSpaces{"\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
    // The result counts bytes, not characters, so the caller can skip a whole multi-byte space: 2
    // for NBSP.
    for (std::string_view w : kSpaces)
        if (s.starts_with(w)) return w.size();
    for (std::string_view w : kMoreSpaces)
        if (s.starts_with(w)) return w.size();
    return 0;
}

std::int64_t digitsValue(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

std::optional<OccSymbol> parseOccSymbol(std::string_view text) {
    const std::string upper = toUpperCase(trimView(text));
    const std::string_view s = upper;

    // Underlying, optional blanks, then a fixed tail of six date digits, C or P, eight strike digits.
    constexpr std::size_t kTail = 6 + 1 + 8;
    // The extra one leaves room for at least one underlying character.
    if (s.size() < kTail + 1) return std::nullopt;
    const std::string_view tail = s.substr(s.size() - kTail);
    for (std::size_t i = 0; i < kTail; ++i) {
        const bool ok = i == 6 ? (tail[i] == 'C' || tail[i] == 'P') : isDigit(tail[i]);
        if (!ok) return std::nullopt;
    }
    std::string_view head = s.substr(0, s.size() - kTail);
    std::size_t underlyingLength = 0;
    while (underlyingLength < head.size() && isUnderlyingChar(head[underlyingLength])) ++underlyingLength;
    if (underlyingLength == 0) return std::nullopt;
    // Only white space may stand between underlying and tail; any other character rejects the
    // symbol.
    for (std::string_view rest = head.substr(underlyingLength); !rest.empty();) {
        const std::size_t n = whitespaceLength(rest);
        if (n == 0) return std::nullopt;
        rest.remove_prefix(n);
    }

    const int year = 2000 + static_cast<int>(digitsValue(tail.substr(0, 2)));
    const int month = static_cast<int>(digitsValue(tail.substr(2, 2)));
    const int day = static_cast<int>(digitsValue(tail.substr(4, 2)));
    const DateTime expiry = DateTime::local(year, month, day);
    // An impossible date cannot read back unchanged, so 240230 is rejected.
    if (expiry.year() != year || expiry.month() != month || expiry.day() != day) return std::nullopt;

    // Strike digits count thousandths: 00190000 becomes 190000 at scale 3, or 190. The underlying
    // is copied because `head` views the local `upper`.
    return OccSymbol{expiry, tail[6] == 'C' ? "call" : "put", Decimal::fromUnscaled(digitsValue(tail.substr(7)), 3),
                     std::string(head.substr(0, underlyingLength))};
}

}  // namespace qv
