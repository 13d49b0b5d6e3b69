#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// How a minor-unit currency code (pence, cents, fils) maps to its major unit.
struct CurrencyNormalizationRule {
    std::string majorCode;
    std::int64_t multiplier = 1;  // minor units in one major unit

    friend bool operator==(const CurrencyNormalizationRule&, const CurrencyNormalizationRule&) = default;
};

// The rule for a code: first by its exact (trimmed) text, then by its upper-cased text.
std::optional<CurrencyNormalizationRule> currencyRuleFor(std::string_view code);

// The rule's multiplier, or 1 without a rule.
std::int64_t minorUnitMultiplier(std::string_view code);

bool isMinorUnit(std::string_view code);

// The rule's major code, or the trimmed code in upper case.
std::string normalizeCurrencyCode(std::string_view code);

}  // namespace qv
