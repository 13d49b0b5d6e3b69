/*
 * Maps currency codes quoted in a minor unit to their major code and the number of minor units in
 * it. Lookups go through currencyRuleFor, which trims the code, tries it as written and then tries
 * it in upper case. The other functions derive their answers from that result, so they agree on
 * what counts as a minor unit.
 */
#include "core/money/currency_rules.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

namespace qv {

namespace {

struct Entry {
    std::string_view code;
    std::string_view major;
    std::int64_t multiplier;
};

// Searched before upper-casing because case carries meaning: "GBp" is pence, yet in upper case it
// becomes "GBP", the major unit, and the rule would be lost.
constexpr std::array<Entry, 4> kExactCase = {{
    {"GBp", "GBP", 100},
    {"GBx", "GBP", 100},
    {"ZAc", "ZAR", 100},
    {"Zac", "ZAR", 100},
}};

constexpr std::array<Entry, 5> kUpperCase = {{
    {"GBX", "GBP", 100},
    {"ZAC", "ZAR", 100},
    {"ILA", "ILS", 100},
    {"USX", "USD", 100},
    {"KWF", "KWD", 1000},
}};

bool isBlank(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Codes are trimmed like any other text field; non-ASCII blanks are handled by ICU below.
std::string trimmed(std::string_view code) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())));
    // Both ends move inwards and stop when they meet, so text made of blanks alone becomes an
    // empty string.
    int32_t begin = 0, end = s.length();
    auto blank = [&](int32_t i) {
        const char16_t c = s.charAt(i);
        return isBlank(static_cast<unsigned char>(c < 0x80 ? c : 0)) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000 || c == 0xFEFF;
    };
    while (begin < end && blank(begin)) ++begin;
    while (end > begin && blank(end - 1)) --end;
    std::string out;
    s.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

std::string upper(const std::string& text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the mapping independent of the machine's language; Turkish rules, for
    // example, would turn "i" into a dotted capital.
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::optional<CurrencyNormalizationRule> currencyRuleFor(std::string_view code) {
    const std::string t = trimmed(code);
    for (const Entry& e : kExactCase)
        if (e.code == t) return CurrencyNormalizationRule{std::string(e.major), e.multiplier};
    // Reached when the exact spelling has no rule, so "gbx" is found as "GBX" while "gbp" becomes
    // plain "GBP" and matches nothing.
    const std::string u = upper(t);
    for (const Entry& e : kUpperCase)
        if (e.code == u) return CurrencyNormalizationRule{std::string(e.major), e.multiplier};
    return std::nullopt;
}

std::int64_t minorUnitMultiplier(std::string_view code) {
    const auto rule = currencyRuleFor(code);
    return rule ? rule->multiplier : 1;
}

bool isMinorUnit(std::string_view code) {
    return currencyRuleFor(code).has_value();
}

std::string normalizeCurrencyCode(std::string_view code) {
    if (auto rule = currencyRuleFor(code)) return std::move(rule->majorCode);
    return upper(trimmed(code));
}

}  // namespace qv
