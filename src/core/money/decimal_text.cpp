#include "core/money/decimal_text.h"

#include <cstdint>

namespace qv {

namespace {

// Length in bytes of the white-space character at the start of `s`, or 0. The set is Unicode's
// White_Space plus the byte-order mark, as user input may carry any of them.
std::size_t leadingSpace(std::string_view s) {
    if (s.empty()) return 0;
    const auto c0 = static_cast<unsigned char>(s[0]);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
    if (c0 == 0xC2 && s.size() >= 2) {
        const auto c1 = static_cast<unsigned char>(s[1]);
        return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
    }
    if (s.size() < 3) return 0;
    const auto c1 = static_cast<unsigned char>(s[1]), c2 = static_cast<unsigned char>(s[2]);
    const std::uint32_t cp = ((c0 & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
    if ((c0 & 0xF0) != 0xE0 || (c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return 0;
    const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
    return space ? 3 : 0;
}

std::size_t trailingSpace(std::string_view s) {
    if (s.empty()) return 0;
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80) return (last == ' ' || (last >= 0x09 && last <= 0x0D)) ? 1 : 0;
    for (std::size_t n : {std::size_t{2}, std::size_t{3}}) {
        if (s.size() >= n && leadingSpace(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (std::size_t n = leadingSpace(s)) s.remove_prefix(n);
    while (std::size_t n = trailingSpace(s)) s.remove_suffix(n);
    return s;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// With commas present, the integer part must be 1-3 digits followed by groups of ",ddd" and no
// comma may appear anywhere else. Returns the text without its commas, or absent.
std::optional<std::string> removeGroupingCommas(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t lead = 0;
    while (i + lead < s.size() && isDigit(s[i + lead])) ++lead;
    if (lead < 1 || lead > 3) return std::nullopt;
    i += lead;
    bool grouped = false;
    while (i < s.size() && s[i] == ',') {
        if (i + 4 > s.size() || !isDigit(s[i + 1]) || !isDigit(s[i + 2]) || !isDigit(s[i + 3])) return std::nullopt;
        if (i + 4 < s.size() && isDigit(s[i + 4])) return std::nullopt;
        i += 4;
        grouped = true;
    }
    if (!grouped || s.substr(i).find(',') != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ',') out.push_back(c);
    return out;
}

}  // namespace

std::optional<Decimal> tryParseDecimal(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    if (text->size() > 4 * Decimal::kMaxTextLength) return std::nullopt;
    const std::string_view t = trim(*text);
    if (t.empty()) return std::nullopt;
    if (t.find(',') == std::string_view::npos) return Decimal::parse(t);
    const auto plain = removeGroupingCommas(t);
    if (!plain) return std::nullopt;
    return Decimal::parse(*plain);
}

std::string plainDecimal(const Decimal& value) {
    // The canonical text never has trailing fractional zeros or a trailing point.
    return value.toString();
}

Decimal quotientToDecimal(const Rational& quotient, std::int32_t places) {
    if (auto exact = quotient.exact()) return *std::move(exact);
    return quotient.toDecimal(places, RoundingMode::towardZero);
}

}  // namespace qv
